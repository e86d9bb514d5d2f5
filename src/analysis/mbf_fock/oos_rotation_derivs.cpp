// Rotation and orbital-energy derivatives of the eigenbasis denominator
// response.
#include "analysis/mbf_fock/oos_rotation_derivs.hpp"

#include "analysis/mbf_fock/mbfx_denominators.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/traces.hpp"
#include "runtime/memory_stack.hpp"

#include <cstdint>

namespace talvero {
namespace {

using i64 = std::int64_t;

i64 pair_count(int n) { return i64{n} * (n - 1) / 2; }

i64 pair_index(int i, int k) { return i64{i} * (i - 1) / 2 + k; }

// C (m x n) = beta C + alpha op(A) op(B), dense.
void mm(const double* A, const double* B, double* C, int m, int k, int n, double alpha,
        double beta, int codeA, int codeB) {
  mat_mult_blocked(A, B, C, m, k, n, alpha, beta, codeA, codeB, 1);
}

// M = R^T Q S (T: n_r x n_c work).
void frame(double* M, double* T, const double* Q, const double* R, const double* S, int nr,
           int nc) {
  mm(Q, S, T, nr, nc, nc, 1.0, 0.0, 1, 1);
  mm(R, T, M, nr, nr, nc, 1.0, 0.0, -1, 1);
}

void oos_rotation_derivs_set_identity(double* X, int n, double d) {
  vec_fill(X, i64{n} * n, 0.0);
  for (i64 p = 0; p < n; ++p) X[p * n + p] = d;
}

void add_identity(double* X, int n, double d) {
  for (i64 p = 0; p < n; ++p) X[p * n + p] += d;
}

double oos_rotation_derivs_trace(const double* X, int n) { return mat_trace(X, n, 1); }

// out[P] += s (A(k, i) - A(i, k)) for every pair P = (i, k) of the n x n A:
// the strictly packed part of A - A^T.
void add_antisym_pairs(double* out, const double* A, int n, double s) {
  for (int i = 1; i < n; ++i)
    for (int k = 0; k < i; ++k)
      out[pair_index(i, k)] += s * (A[k + i64{i} * n] - A[i + i64{k} * n]);
}

// out[P] += -<X, E_P M> over the row pairs (A = M X^T, n_r x n_r work).
void left_contract(double* out, const double* X, const double* M, double* A, int nr, int nc) {
  mm(M, X, A, nr, nc, nr, 1.0, 0.0, 1, -1);
  add_antisym_pairs(out, A, nr, -1.0);
}

// out[P] += -<X, M E_P^T> over the column pairs (A = M^T X, n_c x n_c work).
void right_contract(double* out, const double* X, const double* M, double* A, int nr, int nc) {
  mm(M, X, A, nc, nr, nc, 1.0, 0.0, -1, 1);
  add_antisym_pairs(out, A, nc, -1.0);
}

// X <- X (x) W elementwise over n values.
void scale_by(double* X, const double* W, i64 n) {
  for (i64 k = 0; k < n; ++k) X[k] *= W[k];
}

// Y = A + B over n values.
void sum_into(double* Y, const double* A, const double* B, i64 n) {
  for (i64 k = 0; k < n; ++k) Y[k] = A[k] + B[k];
}

// The symmetric-block parts of the response: Z(Q), and per rotation and
// energy the left and right derivative parts added.
struct SymmetricTerms {
  int n;
  i64 nn, b;
  MemDoubles buf;
  double *Z, *K1, *K2, *E1, *E2;
  explicit SymmetricTerms(int n_)
      : n(n_), nn(i64{n_} * n_), b(pair_count(n_)), buf(nn * (1 + 2 * b + 2 * i64{n_})) {
    Z = buf.data();
    K1 = Z + nn;
    K2 = K1 + b * nn;
    E1 = K2 + b * nn;
    E2 = E1 + n * nn;
  }
  // The first-derivative terms of Q (R = S, e = f); K1 and E1 then hold the
  // summed derivatives.
  void form(const double* Q, const double* R, const double* e) {
    oos_rotation_derivative_terms(Z, K1, K2, E1, E2, Q, R, R, e, e, n, n);
    sum_into(K1, K1, K2, b * nn);
    sum_into(E1, E1, E2, n * nn);
  }
  const double* K(i64 x) const { return K1 + x * nn; }
  const double* E(i64 j) const { return E1 + j * nn; }
};

// The shifted operands of the fixed-trace block: Qp = Q + mu I and
// Gp = G - (<W, G>/tr W) I with W = A(I; 1, 0), mu = (N - tr P0)/tr W.
void fixed_trace_operands(double* Qp, double* Gp, const double* G, const double* Q,
                          const double* R, const double* e, int n, double N) {
  const i64 nn = i64{n} * n;
  MemDoubles work(2 * nn);
  double* W = work.data();
  double* P0 = W + nn;
  oos_rotation_derivs_set_identity(P0, n, 1.0);
  mbfx_apply_denominator(W, P0, R, R, e, e, n, n, 1, 0);
  mbfx_apply_denominator(P0, Q, R, R, e, e, n, n, 1, 0);
  const double inv = mbfx_denominator_trace_inverse(oos_rotation_derivs_trace(W, n), "fixed-trace rotation Hessian");
  const double mu = (N - (oos_rotation_derivs_trace(P0, n) + 0.5 * n)) * inv;
  vec_copy(Qp, Q, nn);
  add_identity(Qp, n, mu);
  vec_copy(Gp, G, nn);
  add_identity(Gp, n, -vec_dot(W, G, nn) * inv);
}

} // namespace

// ---- generators and first derivatives -------------------------------------

void oos_left_rotation_generators(double* ZL, const double* A, int n_r, int n_c) {
  const i64 sz = i64{n_r} * n_c;
  vec_fill(ZL, pair_count(n_r) * sz, 0.0);
  for (int i = 1; i < n_r; ++i)
    for (int k = 0; k < i; ++k) {
      double* Z = ZL + pair_index(i, k) * sz;
      for (i64 c = 0; c < n_c; ++c) {
        Z[k + c * n_r] = -A[i + c * n_r];
        Z[i + c * n_r] = A[k + c * n_r];
      }
    }
}

void oos_right_rotation_generators(double* ZR, const double* A, int n_r, int n_c) {
  const i64 sz = i64{n_r} * n_c;
  vec_fill(ZR, pair_count(n_c) * sz, 0.0);
  for (int i = 1; i < n_c; ++i)
    for (int k = 0; k < i; ++k) {
      double* Z = ZR + pair_index(i, k) * sz;
      for (i64 r = 0; r < n_r; ++r) {
        Z[r + i64{k} * n_r] = -A[r + i64{i} * n_r];
        Z[r + i64{i} * n_r] = A[r + i64{k} * n_r];
      }
    }
}

void oos_rotation_derivative_terms(double* Z, double* ZK1, double* ZK2, double* Ze, double* Zf,
                                   const double* Q, const double* R, const double* S,
                                   const double* e, const double* f, int n_r, int n_c) {
  if (n_r <= 0 || n_c <= 0) return;
  const i64 sz = i64{n_r} * n_c;
  MemDoubles work(sz * (2 + n_r + n_c));
  double* T = work.data();
  double* W = T + sz;
  double* Je = W + sz;
  double* Jf = Je + sz * n_r;
  mbfx_energy_sum_reciprocal_jacobians(W, Je, Jf, e, f, n_r, n_c);
  frame(Z, T, Q, R, S, n_r, n_c); // Z holds M until the end
  oos_left_rotation_generators(ZK1, Z, n_r, n_c);
  oos_right_rotation_generators(ZK2, Z, n_r, n_c);
  for (i64 k = 0; k < sz; ++k) T[k] = -W[k];
  for (i64 p = 0; p < pair_count(n_r); ++p) scale_by(ZK1 + p * sz, T, sz);
  for (i64 p = 0; p < pair_count(n_c); ++p) scale_by(ZK2 + p * sz, T, sz);
  // Je, Jf hold -1/D^2 on row j / column i: Z_e = M/D^2 there.
  for (i64 j = 0; j < n_r; ++j)
    for (i64 k = 0; k < sz; ++k) Ze[j * sz + k] = -Je[j * sz + k] * Z[k];
  for (i64 i = 0; i < n_c; ++i)
    for (i64 k = 0; k < sz; ++k) Zf[i * sz + k] = -Jf[i * sz + k] * Z[k];
  for (i64 k = 0; k < sz; ++k) Z[k] *= T[k];
}

// ---- exact Hessian blocks of L = <G, Z> -----------------------------------

void oos_rotation_hessian_one_sided_add(double* H, const double* A, int n) {
  const i64 b = pair_count(n);
  auto a = [&](int p, int q) { return A[p + i64{q} * n]; };
  for (int hi = 1; hi < n; ++hi)
    for (int lo = 0; lo < hi; ++lo) {
      double* row = H + pair_index(hi, lo) * b;
      for (int k = 0; k < n; ++k) {
        if (k < hi) row[pair_index(hi, k)] += a(lo, k);
        if (k > hi) row[pair_index(k, hi)] -= a(lo, k);
        if (k > lo) row[pair_index(k, lo)] += a(k, hi);
        if (k < lo) row[pair_index(lo, k)] -= a(k, hi);
      }
    }
}

void oos_rotation_hessian_one_sided(double* Hp, double* Hq, const double* G, const double* Q,
                                    const double* R, const double* S, const double* e,
                                    const double* f, int n_r, int n_c) {
  if (n_r <= 0 || n_c <= 0) return;
  const i64 sz = i64{n_r} * n_c;
  MemDoubles work(3 * sz + i64{n_r} * n_r + i64{n_c} * n_c);
  double* T = work.data();
  double* M = T + sz;
  double* F = M + sz;
  double* Ap = F + sz;
  double* Aq = Ap + i64{n_r} * n_r;
  frame(M, T, Q, R, S, n_r, n_c);
  mbfx_energy_sum_reciprocals(F, e, f, n_r, n_c);
  for (i64 k = 0; k < sz; ++k) F[k] *= G[k];
  // The second-order terms of exp(K) give Tr(K^T A K)/2 with A = M F^T
  // (left) and M^T F (right); only their symmetric parts count.
  mm(M, F, Ap, n_r, n_c, n_r, 1.0, 0.0, 1, -1);
  mat_transpose_combine(Ap, Ap, n_r, 0.5, 0.5);
  mm(M, F, Aq, n_c, n_r, n_c, 1.0, 0.0, -1, 1);
  mat_transpose_combine(Aq, Aq, n_c, 0.5, 0.5);
  oos_rotation_hessian_one_sided_add(Hp, Ap, n_r);
  oos_rotation_hessian_one_sided_add(Hq, Aq, n_c);
}

void oos_rotation_hessian_two_sided(double* x1, double* H21, double* x3, double* HeL, double* HeR,
                                    double* HfL, double* HfR, double* Hee, double* Hef,
                                    double* Hff, const double* G, const double* Q,
                                    const double* R, const double* S, const double* e,
                                    const double* f, int n_r, int n_c) {
  (void)x1;
  (void)x3;
  if (n_r <= 0 || n_c <= 0) return;
  const i64 sz = i64{n_r} * n_c, br = pair_count(n_r), bc = pair_count(n_c);
  MemDoubles work(4 * sz + n_r + n_c);
  double* T = work.data();
  double* M = T + sz;
  double* F = M + sz;  // G/D
  double* F2 = F + sz; // G/D^2
  double* v = F2 + sz;
  double* u = v + n_r;
  frame(M, T, Q, R, S, n_r, n_c);
  mbfx_energy_sum_reciprocals(T, e, f, n_r, n_c); // T = 1/D from here on
  for (i64 k = 0; k < sz; ++k) {
    F[k] = G[k] * T[k];
    F2[k] = F[k] * T[k];
  }
  auto m = [&](int r, int c) { return M[r + i64{c} * n_r]; };
  auto fw = [&](int r, int c) { return F[r + i64{c} * n_r]; };
  auto f2 = [&](int r, int c) { return F2[r + i64{c} * n_r]; };

  // d2L/dkappa2_P' dkappa1_P = -<F, E_P M E_P'^T>. With P' = (i, k),
  // A = (M E_P'^T) F^T has A(a, c) = M(a, k) F(c, i) - M(a, i) F(c, k).
  for (int i = 1; i < n_c; ++i)
    for (int k = 0; k < i; ++k) {
      double* row = H21 + pair_index(i, k) * br;
      auto A = [&](int a, int c) { return m(a, k) * fw(c, i) - m(a, i) * fw(c, k); };
      for (int p = 1; p < n_r; ++p)
        for (int q = 0; q < p; ++q) row[pair_index(p, q)] -= A(q, p) - A(p, q);
    }

  // Energy-rotation terms: <G/D^2 on row j (column i), E_P M> and
  // <..., M E_P^T>, each the antisymmetric pair part of a rank-one product.
  for (int j = 0; j < n_r; ++j) {
    for (int a = 0; a < n_r; ++a) {
      double s = 0.0;
      for (int c = 0; c < n_c; ++c) s += m(a, c) * f2(j, c);
      v[a] = s; // column j of M (F2 on row j)^T
    }
    double* rl = HeL + i64{j} * br;
    for (int p = 1; p < n_r; ++p)
      for (int q = 0; q < p; ++q)
        rl[pair_index(p, q)] += (p == j ? v[q] : 0.0) - (q == j ? v[p] : 0.0);
    double* rr = HeR + i64{j} * bc;
    for (int p = 1; p < n_c; ++p)
      for (int q = 0; q < p; ++q) rr[pair_index(p, q)] += m(j, q) * f2(j, p) - m(j, p) * f2(j, q);
  }
  for (int i = 0; i < n_c; ++i) {
    for (int a = 0; a < n_c; ++a) {
      double s = 0.0;
      for (int r = 0; r < n_r; ++r) s += m(r, a) * f2(r, i);
      u[a] = s; // column i of M^T (F2 on column i)
    }
    double* rl = HfL + i64{i} * br;
    for (int p = 1; p < n_r; ++p)
      for (int q = 0; q < p; ++q) rl[pair_index(p, q)] += m(q, i) * f2(p, i) - m(p, i) * f2(q, i);
    double* rr = HfR + i64{i} * bc;
    for (int p = 1; p < n_c; ++p)
      for (int q = 0; q < p; ++q)
        rr[pair_index(p, q)] += (p == i ? u[q] : 0.0) - (q == i ? u[p] : 0.0);
  }

  // Energy-energy terms: -2 G M/D^3.
  for (int i = 0; i < n_c; ++i)
    for (int j = 0; j < n_r; ++j) {
      const i64 k = j + i64{i} * n_r;
      const double h = -2.0 * F2[k] * M[k] * T[k];
      Hee[i64{j} * n_r + j] += h;
      Hff[i64{i} * n_c + i] += h;
      Hef[k] += h;
    }
}

// ---- contractions with seed matrices --------------------------------------

void oos_rotation_hessian_seed_terms(double* HK1K1, double* HK2K1, double* HK2K2, double* HeK1,
                                     double* HeK2, double* HfK1, double* HfK2, double* Hee,
                                     double* Hfe, double* Hff, const double* X_K1,
                                     const double* X_K2, const double* X_e, const double* X_f,
                                     const double* Q, const double* R, const double* S,
                                     const double* e, const double* f, int n_r, int n_c) {
  if (n_r <= 0 || n_c <= 0) return;
  const i64 sz = i64{n_r} * n_c, br = pair_count(n_r), bc = pair_count(n_c);
  const int nmax = n_r > n_c ? n_r : n_c;
  MemDoubles work(4 * sz + i64{nmax} * nmax);
  double* T = work.data();
  double* M = T + sz;
  double* W = M + sz;
  double* Xw = W + sz;
  double* A = Xw + sz;
  frame(M, T, Q, R, S, n_r, n_c);
  mbfx_energy_sum_reciprocals(W, e, f, n_r, n_c);
  // T = -M/D^2: <X, Z_e[j]> is minus the row sum of X (x) T over row j.
  for (i64 k = 0; k < sz; ++k) T[k] = -M[k] * W[k] * W[k];
  // Xw = X/D for the rotation contractions <X, Z_K[P]> = -<X/D, E_P M>.
  auto weighted = [&](const double* X) {
    for (i64 k = 0; k < sz; ++k) Xw[k] = X[k] * W[k];
  };
  auto energy_rows = [&](double* row, const double* X) {
    for (int j = 0; j < n_r; ++j) {
      double s = 0.0;
      for (i64 c = 0; c < n_c; ++c) s += X[j + c * n_r] * T[j + c * n_r];
      row[j] -= s;
    }
  };
  auto energy_cols = [&](double* row, const double* X) {
    for (i64 c = 0; c < n_c; ++c) row[c] -= vec_dot(X + c * n_r, T + c * n_r, n_r);
  };
  for (i64 p = 0; p < br; ++p) {
    weighted(X_K1 + p * sz);
    left_contract(HK1K1 + p * br, Xw, M, A, n_r, n_c);
  }
  for (i64 p = 0; p < bc; ++p) {
    weighted(X_K2 + p * sz);
    left_contract(HK2K1 + p * br, Xw, M, A, n_r, n_c);
    right_contract(HK2K2 + p * bc, Xw, M, A, n_r, n_c);
  }
  for (i64 j = 0; j < n_r; ++j) {
    const double* X = X_e + j * sz;
    weighted(X);
    left_contract(HeK1 + j * br, Xw, M, A, n_r, n_c);
    right_contract(HeK2 + j * bc, Xw, M, A, n_r, n_c);
    energy_rows(Hee + j * n_r, X);
  }
  for (i64 i = 0; i < n_c; ++i) {
    const double* X = X_f + i * sz;
    weighted(X);
    left_contract(HfK1 + i * br, Xw, M, A, n_r, n_c);
    right_contract(HfK2 + i * bc, Xw, M, A, n_r, n_c);
    energy_rows(Hfe + i * n_r, X);
    energy_cols(Hff + i * n_c, X);
  }
}

void oos_energy_hessian_mu_terms(double* H, const double* G, const double* X, const double* e,
                                 int n) {
  const i64 nn = i64{n} * n;
  for (i64 i = 0; i < n; ++i) {
    const double* Xi = X + i * nn;
    for (i64 j = 0; j < n; ++j) {
      double s = 0.0;
      for (i64 k = 0; k < n; ++k) {
        const double d = e[j] + e[k];
        s += G[j + k * n] * Xi[j + k * n] * (-1.0 / (d * d));
      }
      H[i * n + j] += -2.0 * s;
    }
  }
}

// ---- fixed-trace versions for one symmetric block -------------------------

void mbfx_fixed_trace_rotation_derivs(double* P, double* PK, double* Pe, const double* Q,
                                      const double* R, const double* e, double N, int n) {
  if (n <= 0) return;
  const i64 nn = i64{n} * n;
  SymmetricTerms t(n);
  MemDoubles work(2 * nn);
  double* I = work.data();
  double* W = I + nn;
  oos_rotation_derivs_set_identity(I, n, 1.0);
  // The identity response W and its derivatives, kept in PK and Pe.
  t.form(I, R, e);
  vec_copy(W, t.Z, nn);
  vec_copy(PK, t.K1, t.b * nn);
  vec_copy(Pe, t.E1, n * nn);
  t.form(Q, R, e);
  vec_copy(P, t.Z, nn);
  add_identity(P, n, 0.5);
  const double inv =
      mbfx_denominator_trace_inverse(oos_rotation_derivs_trace(W, n), "fixed-trace rotation derivatives");
  const double mu = (N - oos_rotation_derivs_trace(P, n)) * inv;
  vec_axpy(P, W, nn, mu);
  // dP/dx = Z_x(Q) + mu_x W + mu W_x, mu_x = -(mu tr W_x + tr Z_x(Q))/tr W.
  auto finish = [&](double* Px, const double* Zx) {
    const double mux = -(mu * oos_rotation_derivs_trace(Px, n) + oos_rotation_derivs_trace(Zx, n)) * inv;
    vec_scale(Px, nn, mu);
    vec_axpy(Px, Zx, nn, 1.0);
    vec_axpy(Px, W, nn, mux);
  };
  for (i64 x = 0; x < t.b; ++x) finish(PK + x * nn, t.K(x));
  for (i64 j = 0; j < n; ++j) finish(Pe + j * nn, t.E(j));
}

void oos_fixed_trace_rotation_hessian_one_sided(double* H, const double* G, const double* Q,
                                                const double* R, const double* e, int n,
                                                double N) {
  if (n <= 0) return;
  const i64 nn = i64{n} * n;
  MemDoubles work(2 * nn);
  double* Qp = work.data();
  double* Gp = Qp + nn;
  fixed_trace_operands(Qp, Gp, G, Q, R, e, n, N);
  oos_rotation_hessian_one_sided(H, H, Gp, Qp, R, R, e, e, n, n);
}

void oos_fixed_trace_rotation_hessian_two_sided(double* HKK, double* HeK, double* Hee,
                                                const double* G, const double* Q,
                                                const double* R, double N, const double* e,
                                                int n) {
  if (n <= 0) return;
  const i64 nn = i64{n} * n, b = pair_count(n);
  MemDoubles work(3 * nn + b * b);
  double* Qp = work.data();
  double* Gp = Qp + nn;
  double* V = Gp + nn;
  double* T = V + nn;
  fixed_trace_operands(Qp, Gp, G, Q, R, e, n, N);
  vec_fill(V, nn, 0.0);
  vec_fill(T, b * b, 0.0);
  oos_rotation_hessian_two_sided(nullptr, T, nullptr, HeK, HeK, HeK, HeK, Hee, V, Hee, Gp, Qp, R,
                                 R, e, e, n, n);
  // K1 = K2 = K and e = f: the mixed blocks count both ways round.
  mat_transpose_combine(T, T, static_cast<int>(b), 1.0, 1.0);
  vec_axpy(HKK, T, b * b, 1.0);
  mat_transpose_combine(V, V, n, 1.0, 1.0);
  vec_axpy(Hee, V, nn, 1.0);
}

void oos_fixed_trace_rotation_hessian_seed_terms(double* HKK, double* HeK, double* Hee,
                                                 const double* G, const double* GK,
                                                 const double* Ge, double N, const double* Q,
                                                 const double* R, const double* e, int n) {
  if (n <= 0) return;
  const i64 nn = i64{n} * n, b = pair_count(n);
  SymmetricTerms w(n), p(n); // responses of I and of Q
  MemDoubles work(4 * nn + n + 2 * b * n + b * b);
  double* I = work.data();
  double* Qp = I + nn;
  double* Gp = Qp + nn;
  double* dee = Gp + nn; // discarded energy rows
  double* cmu = dee + nn;
  double* deK1 = cmu + n; // discarded rotation blocks
  double* deK2 = deK1 + b * n;
  double* dKK = deK2 + b * n;
  oos_rotation_derivs_set_identity(I, n, 1.0);
  w.form(I, R, e);
  p.form(Q, R, e);
  const double* W = w.Z;
  const double inv =
      mbfx_denominator_trace_inverse(oos_rotation_derivs_trace(W, n), "fixed-trace rotation seed terms");
  const double s = -vec_dot(W, G, nn) * inv;
  const double mu = (N - (oos_rotation_derivs_trace(p.Z, n) + 0.5 * n)) * inv;
  // c_j = -(mu tr W_e + tr P_e)/tr W, the energy derivatives of mu.
  for (i64 j = 0; j < n; ++j) cmu[j] = -(mu * oos_rotation_derivs_trace(w.E(j), n) + oos_rotation_derivs_trace(p.E(j), n)) * inv;
  // Seeds: the derivatives of G' = G + s I, formed in place of the
  // derivatives of W they are built from.
  auto seed = [&](double* X, const double* Gx) {
    const double c = (oos_rotation_derivs_trace(X, n) * s + vec_dot(X, G, nn) + vec_dot(W, Gx, nn)) * inv;
    vec_copy(X, Gx, nn);
    add_identity(X, n, -c);
  };
  for (i64 x = 0; x < b; ++x) seed(w.K1 + x * nn, GK + x * nn);
  for (i64 j = 0; j < n; ++j) seed(w.E1 + j * nn, Ge + j * nn);
  vec_copy(Qp, Q, nn);
  add_identity(Qp, n, mu);
  vec_copy(Gp, G, nn);
  add_identity(Gp, n, s);
  vec_fill(dKK, b * b, 0.0);
  vec_fill(deK1, 2 * b * n, 0.0);
  vec_fill(dee, nn, 0.0);
  // The column-set rows carry the summed left and right parts.
  oos_rotation_hessian_seed_terms(dKK, HKK, HKK, deK1, deK2, HeK, HeK, dee, Hee, Hee, w.K1, w.K1,
                                  w.E1, w.E1, Qp, R, R, e, e, n, n);
  // The mu terms with X_j = c_j I, formed where P_e was.
  for (i64 j = 0; j < n; ++j) oos_rotation_derivs_set_identity(p.E1 + j * nn, n, cmu[j]);
  oos_energy_hessian_mu_terms(Hee, Gp, p.E1, e, n);
}

void oos_unit_trace_response_dot_rotation_derivs(double* gK, double* ge, const double* G,
                                                 const double* GK, const double* Ge,
                                                 const double* R, const double* e, int n) {
  if (n <= 0) return;
  const i64 nn = i64{n} * n;
  SymmetricTerms t(n);
  MemDoubles I(nn);
  oos_rotation_derivs_set_identity(I.data(), n, 1.0);
  t.form(I.data(), R, e);
  const double inv = mbfx_denominator_trace_inverse(oos_rotation_derivs_trace(t.Z, n), "unit-trace response");
  const double wg = vec_dot(t.Z, G, nn);
  auto deriv = [&](const double* Wx, const double* Gx) {
    return (vec_dot(Wx, G, nn) + vec_dot(t.Z, Gx, nn) - wg * oos_rotation_derivs_trace(Wx, n) * inv) * inv;
  };
  for (i64 x = 0; x < t.b; ++x) gK[x] = deriv(t.K(x), GK + x * nn);
  for (i64 j = 0; j < n; ++j) ge[j] = deriv(t.E(j), Ge + j * nn);
}

} // namespace talvero
