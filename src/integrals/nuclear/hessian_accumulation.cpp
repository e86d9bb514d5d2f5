#include "integrals/nuclear/hessian_accumulation.hpp"

#include <cstdint>

namespace talvero {

namespace {

inline std::int64_t packed(int p, int q) {
  return static_cast<std::int64_t>(p) * (p + 1) / 2 + q;
}

// Index of (i, j) in a packed symmetric 3 x 3 block.
inline int sym_index(int i, int j) { return i >= j ? i * (i + 1) / 2 + j : j * (j + 1) / 2 + i; }

// Adds the full block Y (Y[3i + j] = d2/dU_i dW_j) of atoms u and w. On
// the diagonal (u = w) the element (i, j), i >= j, receives Y_ij + Y_ji.
void add_block(double* H, const double* Y, int u, int w) {
  if (u > w) {
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) H[packed(u + i, w + j)] += Y[3 * i + j];
  } else if (u < w) {
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) H[packed(w + j, u + i)] += Y[3 * i + j];
  } else {
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j <= i; ++j) H[packed(u + i, u + j)] += Y[3 * i + j] + Y[3 * j + i];
  }
}

// Adds a symmetric packed block to the diagonal block of atom u.
void add_diagonal(double* H, const double* S, int u) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j <= i; ++j) H[packed(u + i, u + j)] += S[sym_index(i, j)];
}

} // namespace

void gint_hess_add_pair_sym(double* H, const double* S, int a, int b) {
  add_diagonal(H, S, a);
  add_diagonal(H, S, b);
  double Y[9];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) Y[3 * i + j] = -S[sym_index(i, j)];
  add_block(H, Y, b, a);
}

void gint_hess_add_pair_full(double* H, const double* s, int a, int b, int t) {
  const double* AA = s;
  const double* BB = s + 6;
  const double* X = s + 12;
  double TA[9], TB[9], TT[6];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      const int k = sym_index(i, j);
      TA[3 * i + j] = -(AA[k] + X[3 * i + j]);
      TB[3 * i + j] = -(X[3 * j + i] + BB[k]);
    }
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j <= i; ++j) TT[sym_index(i, j)] =
        AA[sym_index(i, j)] + BB[sym_index(i, j)] + X[3 * i + j] + X[3 * j + i];
  // Symmetric diagonal blocks: only the lower-triangle elements are added.
  add_diagonal(H, AA, a);
  add_diagonal(H, BB, b);
  add_diagonal(H, TT, t);
  add_block(H, X, b, a);
  add_block(H, TA, t, a);
  add_block(H, TB, t, b);
}

} // namespace talvero
