// Boys localisation response: Hessian of the criterion in the pair
// rotations, its conjugate-gradient solution and the back-transformation
// of the energy derivative to the canonical orbitals.
#include "scf/local/localization_response.hpp"

#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"
#include "runtime/record_name.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace talvero {

namespace {

using i64 = std::int64_t;

// A Hessian diagonal element below this is not used to scale: degenerate
// pairs (equal centroids, no coupling) have a zero diagonal.
constexpr double kSmallDiagonal = 1e-14;

i64 packed_size_localization_response(int n) { return static_cast<i64>(n) * (n + 1) / 2; }
i64 pk_localization_response(int p, int q) {
  return p >= q ? static_cast<i64>(p) * (p + 1) / 2 + q : static_cast<i64>(q) * (q + 1) / 2 + p;
}
i64 pair_localization_response(int p, int q) { return static_cast<i64>(p) * (p - 1) / 2 + q; }

double dot(const double* a, const double* b, i64 m) {
  double s = 0.0;
  for (i64 k = 0; k < m; ++k) s += a[k] * b[k];
  return s;
}

// kappa(j, l) of the pair vector: v(j, l) for j > l, -v(l, j) for j < l.
double kappa(const double* v, int j, int l) {
  if (j == l) return 0.0;
  return j > l ? v[pair_localization_response(j, l)] : -v[pair_localization_response(l, j)];
}

// D(j, k, l) of the Hessian product.
double hessian_term(const double* X, i64 P, int j, int k, int l) {
  double s = 0.0;
  for (int c = 0; c < 3; ++c) {
    const double* x = X + c * P;
    s += (x[pk_localization_response(j, j)] - 0.5 * x[pk_localization_response(k, k)] - 0.5 * x[pk_localization_response(l, l)]) * x[pk_localization_response(k, l)] +
         2.0 * x[pk_localization_response(j, k)] * x[pk_localization_response(j, l)];
  }
  return s;
}

} // namespace

void lri_boys_hessian_diag(double* diag, const double* X, int n) {
  const i64 P = packed_size_localization_response(n);
  for (int p = 1; p < n; ++p)
    for (int q = 0; q < p; ++q) {
      double d = 0.0, o = 0.0;
      for (int c = 0; c < 3; ++c) {
        const double* x = X + c * P;
        const double e = x[pk_localization_response(q, q)] - x[pk_localization_response(p, p)];
        d += e * e;
        o += x[pk_localization_response(p, q)] * x[pk_localization_response(p, q)];
      }
      diag[pair_localization_response(p, q)] = d - 4.0 * o;
    }
}

void lri_boys_hessian_times(double* out, const double* v, const double* X, int n) {
  const i64 P = packed_size_localization_response(n);
  for (int p = 1; p < n; ++p)
    for (int q = 0; q < p; ++q) {
      double s = 0.0;
      for (int l = 0; l < n; ++l) {
        const double kq = kappa(v, q, l), kp = kappa(v, p, l);
        if (kq != 0.0) s += kq * hessian_term(X, P, q, p, l);
        if (kp != 0.0) s -= kp * hessian_term(X, P, p, q, l);
      }
      out[pair_localization_response(p, q)] = s;
    }
}

void lri_boys_dipole_response(double* W, const double* X, const double* v, int n) {
  const i64 P = packed_size_localization_response(n);
  for (i64 k = 0; k < 3 * P; ++k) W[k] = 0.0;
  for (int p = 1; p < n; ++p)
    for (int q = 0; q < p; ++q) {
      const double g = v[pair_localization_response(p, q)];
      for (int c = 0; c < 3; ++c) {
        const double* x = X + c * P;
        double* w = W + c * P;
        w[pk_localization_response(q, q)] += x[pk_localization_response(p, q)] * g;
        w[pk_localization_response(p, p)] -= x[pk_localization_response(p, q)] * g;
        w[pk_localization_response(p, q)] += 0.5 * (x[pk_localization_response(q, q)] - x[pk_localization_response(p, p)]) * g;
      }
    }
}

void lri_boys_response_solve(const double* X, double* W, const double* rhs, int n, double tol) {
  const i64 m = static_cast<i64>(n) * (n - 1) / 2;
  MemDoubles x(m), r(m), diag(m), z(m), Ap(m), p_prev(m), Ap_prev(m);
  for (int p = 1; p < n; ++p)
    for (int q = 0; q < p; ++q) r[pair_localization_response(p, q)] = 2.0 * rhs[pk_localization_response(p, q)];
  for (i64 k = 0; k < m; ++k) x[k] = 0.0;
  lri_boys_hessian_diag(diag.data(), X, n);
  for (i64 k = 0; k < m; ++k)
    if (std::fabs(diag[k]) < kSmallDiagonal) diag[k] = 1.0;
  // A vanishing right-hand side has the solution 0 (and would give 0/0).
  const bool zero = std::sqrt(dot(r.data(), r.data(), m)) == 0.0;
  for (i64 it = 0; !zero && it < 2 * m; ++it) {
    for (i64 k = 0; k < m; ++k) z[k] = r[k] / diag[k];
    if (it >= 1) {
      const double b = dot(z.data(), Ap_prev.data(), m) / dot(p_prev.data(), Ap_prev.data(), m);
      for (i64 k = 0; k < m; ++k) z[k] -= b * p_prev[k];
    }
    lri_boys_hessian_times(Ap.data(), z.data(), X, n);
    const double pAp = dot(z.data(), Ap.data(), m);
    if (pAp == 0.0) break;
    const double alpha = -dot(z.data(), r.data(), m) / pAp;
    for (i64 k = 0; k < m; ++k) {
      x[k] += alpha * z[k];
      r[k] += alpha * Ap[k];
    }
    const double g = std::sqrt(dot(r.data(), r.data(), m));
    std::printf(" it=%3d: g=%7.1e\n", static_cast<int>(it), g);
    if (g < tol) break;
    for (i64 k = 0; k < m; ++k) {
      p_prev[k] = z[k];
      Ap_prev[k] = Ap[k];
    }
  }
  for (i64 k = 0; k < m; ++k) x[k] = -x[k];
  lri_boys_dipole_response(W, X, x.data(), n);
}

void lri_localization_response(record_name<double> dip_rec, record_name<double> can_rec, record_name<double> loc_rec,
                               record_name<double> metric_rec, record_name<double> w_in, record_name<double> w_out,
                               record_name<double> acc_rec, int first, int n, int nbf, int accumulate) {
  timer_op("Localization(1)", '-');
  const bool master = run_state.master;
  const i64 P = packed_size_localization_response(nbf), Pn = packed_size_localization_response(n), cols = static_cast<i64>(nbf) * n;
  const i64 offset = static_cast<i64>(first) * nbf * 8;
  double* Cc = mem_take_doubles_master(cols + 1);
  double* Cl = mem_take_doubles_master(cols + 1);
  double* M = mem_take_doubles_master(P + 1);     // S, then each D_k
  double* Y = mem_take_doubles_master(cols + 1);  // products nbf x n
  double* Q = mem_take_doubles_master(static_cast<i64>(n) * n + 1);
  double* X = mem_take_doubles_master(3 * Pn + 1);
  double* W = mem_take_doubles_master(3 * Pn + 1);
  double* Win = mem_take_doubles_master(cols + 1);
  double* Wout = mem_take_doubles_master(cols + 1);
  double* T = mem_take_doubles_master(static_cast<i64>(n) * n + 1);
  double* B = mem_take_doubles_master(cols + 1);
  double* A = mem_take_doubles_master(P + 1);
  double* Acc = mem_take_doubles_master(P + 1);
  const bool work = n > 0 && nbf > 0;
  // The first block may create the accumulators (all three components).
  if (master && !accumulate && !rec_exists(acc_rec)) rec_alloc(acc_rec, 3 * P * 8);
  if (master) {
    rec_read(can_rec, offset, Cc, cols * 8);
    rec_read(loc_rec, offset, Cl, cols * 8);
    rec_read(metric_rec, 0, M, P * 8);
  }
  // Q = C_can^T S C_loc; X_k = C_loc^T D_k C_loc.
  if (work) {
    mat_mult(M, Cl, Y, nbf, nbf, n, 1.0, 0.0, 0, 1, 1);
    mat_mult(Cc, Y, Q, n, nbf, n, 1.0, 0.0, -1, 1, 1);
  }
  for (int k = 0; k < 3 && work; ++k) {
    if (master) rec_read(dip_rec, k * P * 8, M, P * 8);
    mat_mult(M, Cl, Y, nbf, nbf, n, 1.0, 0.0, 0, 1, 1);
    mat_mult(Cl, Y, master ? X + k * Pn : nullptr, n, nbf, n, 1.0, 0.0, -1, 1, 0);
  }
  // rhs = (C_loc^T W_in - W_in^T C_loc) / 2, packed with a diagonal slot (in X's
  // neighbour W until the solver overwrites it).
  if (master) rec_read(w_in, offset, Win, cols * 8);
  if (work) mat_mult(Cl, Win, T, n, nbf, n, 1.0, 0.0, -1, 1, 1);
  if (master) {
    MemDoubles rhs(Pn);
    for (int p = 0; p < n; ++p)
      for (int q = 0; q <= p; ++q)
        rhs[pk_localization_response(p, q)] = 0.5 * (T[p + static_cast<i64>(q) * n] - T[q + static_cast<i64>(p) * n]);
    lri_boys_response_solve(X, W, rhs.data(), n, 1e-12);
  }
  // W_out = W_in Q^T; per component W'_k = Q W_k Q^T (W_k the derivative of
  // the energy by the localised-basis dipole matrix), B_k = C_can W'_k: the
  // energy changes by Tr(W'_k dM_k) with M_k = C_can^T D_k C_can, so W_out
  // += 2 D_k B_k and A_k = B_k C_can^T (the weight of dD_k) goes to the
  // accumulators.
  if (work) mat_mult(Win, Q, Wout, nbf, n, n, 1.0, 0.0, 1, -1, 1);
  for (int k = 0; k < 3; ++k) {
    if (work) {
      mat_mult(Q, master ? W + k * Pn : nullptr, T, n, n, n, 1.0, 0.0, 1, 0, 1);
      double* Wk = master ? W + k * Pn : nullptr; // W'_k replaces W_k
      mat_mult(T, Q, Wk, n, n, n, 1.0, 0.0, 1, -1, 0);
      mat_mult(Cc, Wk, B, nbf, n, n, 1.0, 0.0, 1, 0, 1);
      if (master) rec_read(dip_rec, k * P * 8, M, P * 8);
      mat_mult(M, B, Wout, nbf, nbf, n, 2.0, 1.0, 0, 1, 1);
      mat_mult(B, Cc, A, nbf, n, nbf, 1.0, 0.0, 1, -1, 0);
    } else if (master) {
      for (i64 e = 0; e < P; ++e) A[e] = 0.0;
    }
    if (!master) continue;
    if (accumulate) {
      rec_read(acc_rec, k * P * 8, Acc, P * 8);
      for (i64 e = 0; e < P; ++e) A[e] += Acc[e];
    }
    rec_write(acc_rec, k * P * 8, A, P * 8);
  }
  if (master) rec_write(w_out, offset, Wout, cols * 8);
  mem_give_master(Cc);
  timer_op("Localization(1)", '+');
}

} // namespace talvero
