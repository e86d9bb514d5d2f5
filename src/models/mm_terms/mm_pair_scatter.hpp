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

// Element (p, q) of a packed symmetric 3 x 3 block (xx, xy, yy, xz, yz, zz).
inline double mm_sym3_at(const double* S, int p, int q) {
  return S[p >= q ? p * (p + 1) / 2 + q : q * (q + 1) / 2 + p];
}

// Adds x S (symmetric, packed xx, xy, yy, xz, yz, zz) to the block of atoms
// a and b: all nine elements for a != b (rows from the higher-index atom),
// the six lower ones for a == b.
inline void mm_hess_add_sym_block(double* H, const double* S, int a, int b, double x) {
  if (a == b) {
    for (int p = 0; p < 3; ++p)
      for (int q = 0; q <= p; ++q) H[mm_packed_at(3 * a + p, 3 * a + q)] += x * mm_sym3_at(S, p, q);
    return;
  }
  const int hi = a > b ? a : b, lo = a > b ? b : a;
  for (int p = 0; p < 3; ++p)
    for (int q = 0; q < 3; ++q) H[mm_packed_at(3 * hi + p, 3 * lo + q)] += x * mm_sym3_at(S, p, q);
}

// Adds x B, B[i + 3j] the derivative by component i of atom a and component
// j of atom b; for a == b the symmetrised block x (B + B^T).
inline void mm_hess_add_block(double* H, const double* B, int a, int b, double x) {
  if (a == b) {
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j <= i; ++j)
        H[mm_packed_at(3 * a + i, 3 * a + j)] += x * (B[i + 3 * j] + B[j + 3 * i]);
    return;
  }
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) H[mm_packed_at(3 * a + i, 3 * b + j)] += x * B[i + 3 * j];
}

// x times the second derivatives of an angular result (blocks AA packed at
// 7, the A-B cross block B[i + 3j] at 13, BB packed at 22) over the
// distinct atoms A, B and the apex M, whose derivatives follow from
// translation invariance, added to the packed Hessian.
inline void mm_angle_hessian_add(double* H, const double* v, int A, int B, int M, double x) {
  const double* AA = v + 7;
  const double* AB = v + 13;
  const double* BB = v + 22;
  double AM[9], BM[9];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      AM[i + 3 * j] = -(mm_sym3_at(AA, i, j) + AB[i + 3 * j]);
      BM[i + 3 * j] = -(mm_sym3_at(BB, i, j) + AB[j + 3 * i]);
    }
  mm_hess_add_sym_block(H, AA, A, A, x);
  mm_hess_add_sym_block(H, BB, B, B, x);
  mm_hess_add_block(H, AB, A, B, x);
  mm_hess_add_sym_block(H, AA, M, M, x);
  mm_hess_add_sym_block(H, BB, M, M, x);
  mm_hess_add_block(H, AB, M, M, x);
  mm_hess_add_block(H, AM, A, M, x);
  mm_hess_add_block(H, BM, B, M, x);
}

} // namespace talvero
