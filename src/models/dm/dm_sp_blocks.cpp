// Fixed-size s-p block algebra: every basis matrix is one or two unit
// matrices E_ab, and tr(E_ab X E_cd Y) = X_bc Y_da, so each form is a few
// products of block entries.
#include "models/dm/dm_sp_blocks.hpp"

#include "numeric/linear_algebra/matrix_multiply.hpp"

namespace talvero {

namespace {

constexpr int pk(int i, int j) { return i >= j ? i * (i + 1) / 2 + j : j * (j + 1) / 2 + i; }

// One basis matrix: up to two terms c E_ab.
struct Basis {
  int n;
  int a[2], b[2];
  double c[2];
};

// Entry p = (i, j): E_ij + E_ji, or E_ii on the diagonal.
constexpr Basis entry_basis(int p) {
  int i = 0;
  while ((i + 1) * (i + 2) / 2 <= p) ++i;
  const int j = p - i * (i + 1) / 2;
  if (i == j) return {1, {i, 0}, {i, 0}, {1, 0}};
  return {2, {i, j}, {j, i}, {1, 1}};
}
// Parameter p (entry p + 1): diagonal ones are E_kk - E_00.
constexpr Basis param_basis(int p) {
  Basis e = entry_basis(p + 1);
  if (e.n == 1) return {2, {e.a[0], 0}, {e.a[0], 0}, {1, -1}};
  return e;
}

double at(const double* D, int i, int j) { return D[pk(i, j)]; }

// tr(B X C Y) for packed symmetric X, Y; Y null stands for the identity.
double trace4(const Basis& B, const double* X, const Basis& C, const double* Y) {
  double s = 0;
  for (int u = 0; u < B.n; ++u)
    for (int v = 0; v < C.n; ++v) {
      const int a = B.a[u], b = B.b[u], c = C.a[v], d = C.b[v];
      const double y = Y ? at(Y, d, a) : (d == a ? 1.0 : 0.0);
      s += B.c[u] * C.c[v] * at(X, b, c) * y;
    }
  return s;
}

template <bool Params>
void form_sp_blocks(double* H, const double* X, const double* Y, bool add) {
  const int n = Params ? 9 : 10;
  for (int p = 0; p < n; ++p) {
    const Basis bp = Params ? param_basis(p) : entry_basis(p);
    for (int q = 0; q <= p; ++q) {
      const Basis bq = Params ? param_basis(q) : entry_basis(q);
      const double v = trace4(bp, X, bq, Y);
      H[p * (p + 1) / 2 + q] = (add ? H[p * (p + 1) / 2 + q] : 0.0) + v;
    }
  }
}

} // namespace

void dm_sp_params_to_block(double* D, const double* x) {
  D[0] = -(x[1] + x[4] + x[8]);
  for (int k = 0; k < 9; ++k) D[k + 1] = x[k];
}

void dm_sp_grad_to_params(double* g, const double* G) {
  for (int p = 0; p < 9; ++p) {
    const Basis b = param_basis(p);
    double s = 0;
    for (int u = 0; u < b.n; ++u) s += b.c[u] * at(G, b.b[u], b.a[u]);
    g[p] = s;
  }
}

void dm_sp_s_anticommutator(double* Y, const double* A) {
  for (int k = 0; k < 10; ++k) Y[k] = 0;
  Y[0] = 2 * A[0];
  for (int i = 1; i < 4; ++i) Y[pk(i, 0)] = A[pk(i, 0)];
}

double dm_sp_product_00(const double* A, const double* B) {
  double s = 0;
  for (int k = 0; k < 4; ++k) s += at(A, 0, k) * at(B, k, 0);
  return s;
}

double dm_sp_triple_00(const double* P, const double* Q, const double* S) {
  double s = 0;
  for (int k = 0; k < 4; ++k)
    for (int l = 0; l < 4; ++l) s += at(P, 0, k) * at(S, k, l) * at(Q, l, 0);
  return s;
}

void dm_sp_product(double* Y, const double* A, const double* B) {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      double s = 0;
      for (int k = 0; k < 4; ++k) s += at(A, i, k) * at(B, k, j);
      Y[i + 4 * j] = s;
    }
}

void dm_sp_anticommutator(double* Y, const double* A, const double* B) {
  double ab[16];
  dm_sp_product(ab, A, B);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j <= i; ++j) Y[pk(i, j)] = ab[i + 4 * j] + ab[j + 4 * i];
}

void dm_sp_bilinear_hess10(double* H, const double* D) { form_sp_blocks<false>(H, D, nullptr, false); }
void dm_sp_bilinear_hess9(double* H, const double* D) { form_sp_blocks<true>(H, D, nullptr, false); }
void dm_sp_quartic_hess10(double* H, const double* D) { form_sp_blocks<false>(H, D, D, false); }
void dm_sp_quartic_hess9_add(double* H, const double* D) { form_sp_blocks<true>(H, D, D, true); }
void dm_sp_quartic_hess9_add_mixed(double* H, const double* A, const double* B) {
  form_sp_blocks<true>(H, A, B, true);
}

void dm_sp_hess10_to_params_add(double* H9, const double* H10) {
  // Column r of T: the unit vector of entry r + 1, and -1 in row 0 for the
  // diagonal parameters.
  auto h10 = [H10](int a, int b) { return H10[pk(a, b)]; };
  auto diag = [](int r) { return r == 1 || r == 4 || r == 8; };
  for (int r = 0; r < 9; ++r)
    for (int c = 0; c <= r; ++c) {
      double v = h10(r + 1, c + 1);
      if (diag(r)) v -= h10(0, c + 1);
      if (diag(c)) v -= h10(r + 1, 0);
      if (diag(r) && diag(c)) v += h10(0, 0);
      H9[r * (r + 1) / 2 + c] += v;
    }
}

void dm_sp_hess10_to_params_dense(double* H9, const double* H10) {
  // T column-major 10 x 9; W = H10 T, then H9 += T^T W (packed result).
  double T[90] = {};
  for (int r = 0; r < 9; ++r) {
    T[(r + 1) + 10 * r] = 1.0;
    if (r == 1 || r == 4 || r == 8) T[10 * r] = -1.0;
  }
  double W[90];
  mat_mult_blocked(H10, T, W, 10, 10, 9, 1.0, 0.0, 0, 1, 1);
  mat_mult_blocked(T, W, H9, 9, 10, 9, 1.0, 1.0, -1, 1, 0);
}

void dm_sp_bilinear_hess9_via10(double* H, const double* D) {
  double H10[55];
  dm_sp_bilinear_hess10(H10, D);
  for (int k = 0; k < 45; ++k) H[k] = 0.0;
  dm_sp_hess10_to_params_add(H, H10);
}

void dm_sp_quartic_hess9_via10(double* H, const double* D) {
  double H10[55];
  dm_sp_quartic_hess10(H10, D);
  dm_sp_hess10_to_params_add(H, H10);
}

} // namespace talvero
