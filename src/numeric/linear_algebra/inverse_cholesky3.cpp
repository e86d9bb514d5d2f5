// Inverse Cholesky factor of a packed symmetric 3 x 3 matrix with the pivots
// in descending order of the diagonal, and its first and mixed second
// derivatives. With F' the inverse factor in pivot order, F' M' F'^T = I
// gives dF' = X F' with X + X^T = -F' dM' F'^T, X lower triangular.
#include "numeric/linear_algebra/inverse_cholesky3.hpp"

#include <algorithm>
#include <cmath>

namespace talvero {
namespace {

using M3 = double[3][3];

void unpack(const double* p, M3 out) {
  out[0][0] = p[0];
  out[1][0] = out[0][1] = p[1];
  out[1][1] = p[2];
  out[2][0] = out[0][2] = p[3];
  out[2][1] = out[1][2] = p[4];
  out[2][2] = p[5];
}

// C = A B over the leading r x r block.
void mul_inverse_cholesky3(const M3 A, const M3 B, M3 C, int r) {
  for (int i = 0; i < r; ++i)
    for (int j = 0; j < r; ++j) {
      double s = 0.0;
      for (int k = 0; k < r; ++k)
        s += A[i][k] * B[k][j];
      C[i][j] = s;
    }
}

// C = A B A^T... as A S B^T over the block.
void sandwich(const M3 A, const M3 S, const M3 B, M3 C, int r) {
  M3 t = {};
  for (int i = 0; i < r; ++i)
    for (int j = 0; j < r; ++j) {
      double s = 0.0;
      for (int k = 0; k < r; ++k)
        s += S[i][k] * B[j][k];
      t[i][j] = s;
    }
  mul_inverse_cholesky3(A, t, C, r);
}

// X = -(strict lower part of S + half its diagonal).
void lower_half(const M3 S, M3 X, int r) {
  for (int i = 0; i < r; ++i)
    for (int j = 0; j < r; ++j)
      X[i][j] = i > j ? -S[i][j] : i == j ? -0.5 * S[i][i] : 0.0;
}

// Writes the block (pivot order) back in the original order, rows of
// unretained pivots zero.
void store(const M3 A, const int* perm, int r, double* out) {
  std::fill(out, out + 9, 0.0);
  for (int i = 0; i < r; ++i)
    for (int j = 0; j < r; ++j)
      out[3 * i + perm[j]] = A[i][j];
}

} // namespace

void mat_inverse_cholesky3(double threshold, double* F, double* dF1, double* dF2, double* d2F,
                           const double* M, const double* dM1, const double* dM2,
                           const double* d2M) {
  M3 full;
  unpack(M, full);
  int perm[3] = {0, 1, 2};
  std::stable_sort(perm, perm + 3, [&](int a, int b) { return full[a][a] > full[b][b]; });
  M3 Mp;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      Mp[i][j] = full[perm[i]][perm[j]];
  // Cholesky factor L of the permuted matrix up to the first small pivot.
  M3 L = {};
  int r = 0;
  for (; r < 3; ++r) {
    double d = Mp[r][r];
    for (int k = 0; k < r; ++k)
      d -= L[r][k] * L[r][k];
    if (!(d > threshold))
      break;
    L[r][r] = std::sqrt(d);
    for (int i = r + 1; i < 3; ++i) {
      double s = Mp[i][r];
      for (int k = 0; k < r; ++k)
        s -= L[i][k] * L[r][k];
      L[i][r] = s / L[r][r];
    }
  }
  // G = L^-1 on the retained block.
  M3 G = {};
  for (int i = 0; i < r; ++i) {
    G[i][i] = 1.0 / L[i][i];
    for (int j = 0; j < i; ++j) {
      double s = 0.0;
      for (int k = j; k < i; ++k)
        s += L[i][k] * G[k][j];
      G[i][j] = -s / L[i][i];
    }
  }
  if (F)
    store(G, perm, r, F);
  auto permuted = [&](const double* p, M3 out) {
    M3 u;
    unpack(p, u);
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        out[i][j] = u[perm[i]][perm[j]];
  };
  // First derivative along dM: X F' with X from F' dM F'^T.
  auto first = [&](const double* dM, M3 dG, M3 X) {
    M3 dMp, S;
    permuted(dM, dMp);
    sandwich(G, dMp, G, S, r);
    lower_half(S, X, r);
    mul_inverse_cholesky3(X, G, dG, r);
  };
  M3 dG1 = {}, dG2 = {}, X1 = {}, X2 = {};
  if (dF1 && dM1) {
    first(dM1, dG1, X1);
    store(dG1, perm, r, dF1);
  }
  if (dF2 && dM2) {
    first(dM2, dG2, X2);
    store(dG2, perm, r, dF2);
  }
  if (d2F && dM1 && dM2 && d2M) {
    // d2F' = -Phi(dF'_2 dM1 F'^T + F' d2M F'^T + F' dM1 dF'_2^T) F' + X_1 dF'_2.
    M3 dM1p, d2Mp, a, b, c, S, X, t, u;
    permuted(dM1, dM1p);
    permuted(d2M, d2Mp);
    sandwich(dG2, dM1p, G, a, r);
    sandwich(G, d2Mp, G, b, r);
    sandwich(G, dM1p, dG2, c, r);
    for (int i = 0; i < r; ++i)
      for (int j = 0; j < r; ++j)
        S[i][j] = a[i][j] + b[i][j] + c[i][j];
    lower_half(S, X, r);
    mul_inverse_cholesky3(X, G, t, r);
    mul_inverse_cholesky3(X1, dG2, u, r);
    M3 d2 = {};
    for (int i = 0; i < r; ++i)
      for (int j = 0; j < r; ++j)
        d2[i][j] = t[i][j] + u[i][j];
    store(d2, perm, r, d2F);
  }
}

} // namespace talvero
