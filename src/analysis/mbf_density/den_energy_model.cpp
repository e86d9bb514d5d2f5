// Denominator energy model: the energy terms of the model density, their
// partial derivatives by X and e, the total gradient through the implicit
// denominators, and the Hessian-vector product (every partial differentiated
// once more along the response of X and e, plus the second-order adjoint).
//
// Every matrix product goes into packed storage; each accumulated sum of
// products (D D, Qt D + D Qt, H - H D - D H, H Qt + Qt H, K D + D K and
// their derivatives) is symmetric, so the lower triangle holds it exactly.
#include "analysis/mbf_density/den_energy_model.hpp"

#include "analysis/mbf_density/den_energy_implicit.hpp"
#include "analysis/mbf_density/den_energy_work.hpp"
#include "analysis/mbf_fock/mbfx_block_helpers.hpp"
#include "analysis/mbf_fock/mbfx_denominator_blocks.hpp"
#include "analysis/mbf_fock/oos_gauss_newton.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/packed_matrix.hpp"
#include "numeric/linear_algebra/traces.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/run.hpp"

#include <cstdint>
#include <cstdio>

namespace talvero {

namespace {

using i64 = std::int64_t;

struct EnergyModel {
  const double* H;
  const double* V;
  const double* U;
  double N, wQ, wq, wa;
  const int* offs;
  int count, ctype, level;
  int n;
  i64 P; // packed length
  bool odd() const { return level % 2 != 0; }
};

// Collective packed product C = beta C + alpha A B.
void prod(const EnergyModel& m, const double* A, const double* B, double* C, double alpha,
          double beta) {
  mat_mult(A, B, C, m.n, m.n, m.n, alpha, beta, 0, 0, 0);
}

// Master: every block pair of X multiplied by its factor (nothing for null V).
void scale_v(const EnergyModel& m, double* X) {
  if (m.V != nullptr) mbfx_scale_block_pairs(X, m.V, m.offs, 1, m.count);
}
// Master: Z = U o X (zero for null U).
void scale_u(const EnergyModel& m, double* Z, const double* X) {
  if (m.U == nullptr) {
    vec_fill(Z, m.P, 0.0);
    return;
  }
  vec_copy(Z, X, m.P);
  mbfx_scale_block_pairs(Z, m.U, m.offs, 1, m.count);
}

void print_term(int print, const char* fmt, double value) {
  if (print != 0) std::printf(fmt, value);
}

// The model density X of F for the denominators e (trace N).
void model_density(const EnergyModel& m, double* X, const double* F, const double* e) {
  mbfx_block_denominator_fixed_trace(X, F, e, m.V, m.U, m.offs, m.N, m.count, 1);
}

int energy(const EnergyModel& m, double* Dout, double* E, double* G, const double* F, double* e,
           double tol, int maxit, int print) {
  const int rc = oos_gauss_newton_fit(e, F, m.V, m.U, nullptr, m.offs, m.N, 0.0, tol, m.count,
                                      m.ctype, maxit, -1);
  const bool master = run_state.master != 0;
  DenEnergyWork w(6 * m.P + m.n);
  double* X = w.at(0, m.P);
  double* D = w.at(1, m.P);
  double* Q = w.at(2, m.P);
  double* M = w.at(3, m.P);
  double* K = w.at(4, m.P);
  double* Gd = w.at(5, m.P);
  double* ga = w.at(6, m.P);
  double Et = 0.0;
  if (master) {
    model_density(m, X, F, e);
    vec_copy(D, X, m.P);
    scale_v(m, D);
    Et = mat_trace_product(m.H, D, m.n, 0, 0);
    print_term(print, "E0=%12.8lf\n", Et);
    if (Dout != nullptr) vec_copy(Dout, D, m.P);
    vec_copy(Gd, m.H, m.P);
  }
  if (m.level >= 1) {
    // Q = D^2 - D (Qt its scaled form), EQ = wQ Tr(Q Qt), dEQ/dD = 2 wQ M.
    prod(m, D, D, Q, 1.0, 0.0);
    if (master) {
      vec_axpy(Q, D, m.P, -1.0);
      if (print > 1) {
        std::printf("Q:\n");
        out_print_matrix(Q, m.n, 0, 0);
      }
      vec_copy(M, Q, m.P);
      if (m.odd()) scale_v(m, Q);
      const double EQ = m.wQ * mat_trace_product(M, Q, m.n, 0, 0);
      Et += EQ;
      print_term(print, "EQ=%12.8lf\n", EQ);
    }
    prod(m, Q, D, M, 1.0, 0.0);
    prod(m, D, Q, M, 1.0, 1.0);
    if (master) {
      vec_axpy(M, Q, m.P, -1.0);
      vec_axpy(Gd, M, m.P, 2.0 * m.wQ);
    }
    if (m.level >= 3) {
      // E3 = -Tr(H M); dE3/dD = -(H Qt + Qt H) + Kt D + D Kt - Kt with
      // K = H - H D - D H and Kt its scaled form.
      if (master) {
        const double E3 = -mat_trace_product(m.H, M, m.n, 0, 0);
        Et += E3;
        print_term(print, "E3=%12.8lf\n", E3);
        if (Dout != nullptr) vec_axpy(Dout, M, m.P, -1.0);
        vec_copy(K, m.H, m.P);
      }
      prod(m, m.H, D, K, -1.0, 1.0);
      prod(m, D, m.H, K, -1.0, 1.0);
      prod(m, m.H, Q, Gd, -1.0, 1.0);
      prod(m, Q, m.H, Gd, -1.0, 1.0);
      if (master) {
        if (m.odd()) scale_v(m, K);
        vec_axpy(Gd, K, m.P, -1.0);
      }
      prod(m, K, D, Gd, 1.0, 1.0);
      prod(m, D, K, Gd, 1.0, 1.0);
    }
  }
  if (master) {
    // Ea and ga = dE/de; Ez = 1/2 Tr(X (U o X)); Gd = dE/dX.
    for (int k = 0; k < m.n; ++k) ga[k] = e[k] - 0.5;
    const double Ea = m.wa * vec_dot(ga, ga, m.n);
    Et += Ea;
    print_term(print, "Ea=%12.8lf\n", Ea);
    vec_scale(ga, m.n, 2.0 * m.wa);
    scale_u(m, K, X);
    const double Ez = 0.5 * mat_trace_product(K, X, m.n, 0, 0);
    Et += Ez;
    print_term(print, "Ez=%12.8lf\n", Ez);
    scale_v(m, Gd);
    vec_axpy(Gd, K, m.P, 1.0);
  }
  oos_denominator_total_gradient(G, e, ga, Gd, F, m.V, m.N, m.U, m.offs, m.count, m.ctype);
  if (master) {
    const double t = m.N + mat_trace(F, m.n, 0);
    const double Eq = (m.wq / m.n) * t * t;
    Et += Eq;
    print_term(print, "Eq=%12.8lf\n", Eq);
    mat_add_diag_scalar(G, m.n, 0, 2.0 * (m.wq / m.n) * t);
    *E = Et;
    if (print != 0) std::fflush(stdout);
  }
  return rc;
}

EnergyModel energy_model_of(const double* H, const double* V, const double* U, double N, double wQ,
                            double wq, double wa, const int* offs, int count, int ctype,
                            int level) {
  const int n = count > 0 ? offs[count] : 0;
  return {H, V, U, N, wQ, wq, wa, offs, count, ctype, level, n, i64{n} * (n + 1) / 2};
}

} // namespace

int oos_denominator_energy(double* Dout, double* E, double* G, const double* F, const double* H,
                           double* e, double N, double wQ, double wq, double wa, double tol,
                           const double* V, const double* U, const int* offsets, int count,
                           int ctype, int level, int maxit, int print) {
  const EnergyModel m = energy_model_of(H, V, U, N, wQ, wq, wa, offsets, count, ctype, level);
  return energy(m, Dout, E, G, F, e, tol, maxit, print);
}

int oos_denominator_energy_basic(double* E, double* G, const double* F, const double* H, double* e,
                                 double N, double wQ, double wq, double wa, double tol,
                                 const double* V, const double* U, const int* offsets, int count,
                                 int ctype, int level, int print) {
  const EnergyModel m = energy_model_of(H, V, U, N, wQ, wq, wa, offsets, count, ctype, level);
  return energy(m, nullptr, E, G, F, e, tol, 1024, print);
}

void oos_denominator_energy_hessian_vector(double* out, const double* F, const double* S,
                                           const double* H, double* e, const double* V, double N,
                                           double wQ, double wq, double wa, const double* U,
                                           const int* offsets, int count, int ctype, int level) {
  const EnergyModel m = energy_model_of(H, V, U, N, wQ, wq, wa, offsets, count, ctype, level);
  if (m.n < 1) return;
  const bool master = run_state.master != 0;
  DenEnergyWork w(12 * m.P + 3 * m.n);
  double* X = w.at(0, m.P);
  double* dX = w.at(1, m.P);
  double* D = w.at(2, m.P);
  double* dD = w.at(3, m.P);
  double* Q = w.at(4, m.P);
  double* dQ = w.at(5, m.P);
  double* M = w.at(6, m.P);
  double* dM = w.at(7, m.P);
  double* K = w.at(8, m.P);
  double* dK = w.at(9, m.P);
  double* Gd = w.at(10, m.P);
  double* dGd = w.at(11, m.P);
  double* ga = w.at(12, m.P);
  double* dga = ga ? ga + m.n : nullptr;
  double* de = ga ? dga + m.n : nullptr;
  if (master) model_density(m, X, F, e);
  oos_denominator_response(dX, de, e, S, F, V, N, U, offsets, count, ctype);
  if (master) {
    vec_copy(D, X, m.P);
    vec_copy(dD, dX, m.P);
    scale_v(m, D);
    scale_v(m, dD);
    vec_copy(Gd, H, m.P);
    vec_fill(dGd, m.P, 0.0);
  }
  if (m.level >= 1) {
    prod(m, D, D, Q, 1.0, 0.0);
    prod(m, dD, D, dQ, 1.0, 0.0);
    prod(m, D, dD, dQ, 1.0, 1.0);
    if (master) {
      vec_axpy(Q, D, m.P, -1.0);
      vec_axpy(dQ, dD, m.P, -1.0);
      if (m.odd()) {
        scale_v(m, Q);
        scale_v(m, dQ);
      }
    }
    prod(m, Q, D, M, 1.0, 0.0);
    prod(m, D, Q, M, 1.0, 1.0);
    prod(m, dQ, D, dM, 1.0, 0.0);
    prod(m, D, dQ, dM, 1.0, 1.0);
    prod(m, Q, dD, dM, 1.0, 1.0);
    prod(m, dD, Q, dM, 1.0, 1.0);
    if (master) {
      vec_axpy(M, Q, m.P, -1.0);
      vec_axpy(dM, dQ, m.P, -1.0);
      vec_axpy(Gd, M, m.P, 2.0 * wQ);
      vec_axpy(dGd, dM, m.P, 2.0 * wQ);
    }
    if (m.level >= 3) {
      if (master) {
        vec_copy(K, H, m.P);
        vec_fill(dK, m.P, 0.0);
      }
      prod(m, H, D, K, -1.0, 1.0);
      prod(m, D, H, K, -1.0, 1.0);
      prod(m, H, dD, dK, -1.0, 1.0);
      prod(m, dD, H, dK, -1.0, 1.0);
      prod(m, H, Q, Gd, -1.0, 1.0);
      prod(m, Q, H, Gd, -1.0, 1.0);
      prod(m, H, dQ, dGd, -1.0, 1.0);
      prod(m, dQ, H, dGd, -1.0, 1.0);
      if (master) {
        if (m.odd()) {
          scale_v(m, K);
          scale_v(m, dK);
        }
        vec_axpy(Gd, K, m.P, -1.0);
        vec_axpy(dGd, dK, m.P, -1.0);
      }
      prod(m, K, D, Gd, 1.0, 1.0);
      prod(m, D, K, Gd, 1.0, 1.0);
      prod(m, dK, D, dGd, 1.0, 1.0);
      prod(m, D, dK, dGd, 1.0, 1.0);
      prod(m, K, dD, dGd, 1.0, 1.0);
      prod(m, dD, K, dGd, 1.0, 1.0);
    }
  }
  if (master) {
    // The partials ga = dE/de, Gd = dE/dX and their changes along S.
    for (int k = 0; k < m.n; ++k) {
      ga[k] = 2.0 * wa * (e[k] - 0.5);
      dga[k] = 2.0 * wa * de[k];
    }
    scale_v(m, Gd);
    scale_u(m, K, X);
    vec_axpy(Gd, K, m.P, 1.0);
    scale_v(m, dGd);
    scale_u(m, K, dX);
    vec_axpy(dGd, K, m.P, 1.0);
  }
  oos_denominator_total_gradient_deriv(out, e, ga, Gd, F, S, N, V, U, offsets, count, ctype);
  oos_denominator_total_gradient(K, e, dga, dGd, F, V, N, U, offsets, count, ctype);
  if (master) {
    vec_axpy(out, K, m.P, 1.0);
    mat_add_diag_scalar(out, m.n, 0, 2.0 * (wq / m.n) * mat_trace(S, m.n, 0));
  }
}

} // namespace talvero
