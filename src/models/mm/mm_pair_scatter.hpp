// Scatter of a pair result (value, gradient with respect to the first
// point, packed second derivatives) into gradients, packed Hessians and
// atom-fastest derivative matrices.
#pragma once

#include <cstddef>

namespace talvero {

// Packed lower-triangle position of (r, c).
inline std::size_t mm_packed_at(std::size_t r, std::size_t c) {
  return r >= c ? r * (r + 1) / 2 + c : c * (c + 1) / 2 + r;
}

// grad(p) += x g, grad(o) -= x g (g the 3 gradient values).
inline void mm_pair_grad_add(double* grad, const double* g, int p, int o, double x) {
  for (int a = 0; a < 3; ++a) {
    grad[3 * p + a] += x * g[a];
    grad[3 * o + a] -= x * g[a];
  }
}

// x S on the blocks (p, p) and (o, o), -x S on the block of p and o, S the
// packed symmetric 3 x 3 second-derivative part.
inline void mm_pair_hess_add(double* H, const double* S, int p, int o, double x) {
  auto s = [&](int a, int b) { return S[a >= b ? a * (a + 1) / 2 + b : b * (b + 1) / 2 + a]; };
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b <= a; ++b) {
      H[mm_packed_at(3 * p + a, 3 * p + b)] += x * s(a, b);
      H[mm_packed_at(3 * o + a, 3 * o + b)] += x * s(a, b);
    }
  const int hi = p > o ? p : o, lo = p > o ? o : p;
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 3; ++b) H[mm_packed_at(3 * hi + a, 3 * lo + b)] -= x * s(a, b);
}

} // namespace talvero
