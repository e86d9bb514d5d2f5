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

// x times the second derivatives of an angular result (blocks AA, B-A
// cross at 13 + 3 i + j, BB) over the distinct atoms A, B and the apex M,
// whose derivatives follow from translation invariance, added to the
// packed Hessian.
inline void mm_angle_hessian_add(double* H, const double* v, int A, int B, int M, double x) {
  const int atoms[3] = {A, B, M};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      const double AA = v[7 + mm_packed_at(i, j)], BB = v[22 + mm_packed_at(i, j)];
      const double AB = v[13 + 3 * j + i], BA = v[13 + 3 * i + j];
      const double blocks[3][3] = {{AA, AB, -(AA + AB)},
                                   {BA, BB, -(BA + BB)},
                                   {-(AA + BA), -(AB + BB), AA + AB + BA + BB}};
      for (int P = 0; P < 3; ++P)
        for (int C = 0; C < 3; ++C) {
          const std::size_t gr = 3 * static_cast<std::size_t>(atoms[P]) + i;
          const std::size_t gc = 3 * static_cast<std::size_t>(atoms[C]) + j;
          if (gr >= gc) H[mm_packed_at(gr, gc)] += x * blocks[P][C];
        }
    }
}

} // namespace talvero
