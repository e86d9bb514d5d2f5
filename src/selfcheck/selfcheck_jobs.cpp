// The TEST_VINV<n> developer tests: the dense factorisation, inversion and
// tridiagonalisation kernels run on the Coulomb metric of the fit basis, with
// the distances from what their results must be printed.
#include "selfcheck/selfcheck_jobs.hpp"

#include "integrals/coulomb_fit/coulomb_metric.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/householder.hpp"
#include "numeric/linear_algebra/ldlt.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/matrix_storage.hpp"
#include "numeric/linear_algebra/packed_matrix.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"
#include "runtime/timers.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Matrices are printed only up to this order.
constexpr int kPrintLimit = 127;

// The master's arrays: packed V, W, T; dense column-major A, B; d, e, q.
struct VinvArrays {
  int n = 0;
  i64 p = 0;
  double *V = nullptr, *W = nullptr, *T = nullptr, *A = nullptr, *B = nullptr, *d = nullptr,
         *e = nullptr, *q = nullptr;
  bool print() const { return n <= kPrintLimit; }
};

// Collective: a timed stage; the timer is reset, run around work and its
// line printed.
template <class Work>
void stage(const char* name, const Work& work) {
  timer_op(name, '0');
  timer_op(name, '-');
  work();
  timer_op(name, '+');
  timer_op(name, 'r');
}

void print_packed(const char* title, const double* a, int n) {
  std::printf("%s\n", title);
  out_print_matrix(a, n, 0, 0);
}

void print_dense(const char* title, const double* a, int n) {
  std::printf("%s\n", title);
  out_print_matrix(a, n, n, 0);
}

void set_identity(double* A, int n) {
  vec_fill(A, i64{n} * n, 0.0);
  mat_add_diag_scalar(A, n, 1, 1.0);
}

// Master: the eigenvalue range of V and, when small, the eigenpairs.
void mode_eigen(VinvArrays& a) {
  const int n = a.n;
  if (run_state.master) vec_copy(a.W, a.V, a.p);
  eig_sym_mpi(a.W, a.A, a.d, n);
  if (!run_state.master || n < 1) return;
  std::printf("vmin=%7.1e\nvmax=%7.1e\n", a.d[0], a.d[n - 1]);
  if (a.print()) {
    std::printf("v:\n");
    out_print_matrix(a.d, 1, -n, 0);
    print_dense("C:", a.A, n);
  }
}

// Three LDL^T factorisations of V (unblocked, panels of 8, collective) and
// the largest differences between consecutive ones.
void mode_factorisations(VinvArrays& a) {
  const int n = a.n;
  const bool master = run_state.master;
  if (master) vec_copy(a.W, a.V, a.p);
  stage("tridec", [&] {
    if (master) mat_packed_ldlt_rows(a.W, n);
  });
  if (master) {
    if (a.print()) print_packed("U:", a.W, n);
    vec_copy(a.A, a.W, a.p);
    vec_copy(a.W, a.V, a.p);
  }
  stage("tridec", [&] {
    if (master) mat_packed_ldlt(a.W, n);
  });
  if (master) {
    if (a.print()) print_packed("U:", a.W, n);
    vec_axpy(a.A, a.W, a.p, -1.0);
    std::printf("d=%5.0e\n", vec_max_abs(a.A, a.p));
    vec_copy(a.A, a.W, a.p);
    vec_copy(a.W, a.V, a.p);
  }
  stage("tridec", [&] { mat_packed_ldlt_mpi(a.W, n); });
  if (master) {
    if (a.print()) print_packed("U:", a.W, n);
    vec_axpy(a.A, a.W, a.p, -1.0);
    std::printf("d=%5.0e\n", vec_max_abs(a.A, a.p));
  }
}

// Master: B holds the product of the matrix and its inverse; reports
// max |B - I| (the inverse printed from inv, packed or dense).
void inverse_report(VinvArrays& a, const double* inv, bool packed) {
  const int n = a.n;
  const i64 nn = i64{n} * n;
  mat_add_diag_scalar(a.B, n, 1, -1.0);
  const double m = vec_max_abs(a.B, nn);
  if (a.print()) {
    if (packed)
      print_packed("inv:", inv, n);
    else
      print_dense("inv:", inv, n);
  }
  std::printf("max=%5.0e\n", m);
  if (!a.print()) return;
  if (m != 0) vec_scale(a.B, nn, 1.0 / m);
  out_print_matrix(a.B, n, n, 0);
}

// V^-1 through the collective LDL^T factor and V V^-1 - I.
void mode_ldlt_inverse(VinvArrays& a) {
  const int n = a.n;
  const bool master = run_state.master;
  if (master) {
    vec_copy(a.W, a.V, a.p);
    set_identity(a.A, n);
  }
  stage("tridec", [&] { mat_packed_ldlt_mpi(a.W, n); });
  if (master && a.print()) print_packed("dec:", a.W, n);
  stage("triinv", [&] { mat_packed_ldlt_mpi2(a.W, a.A, n, n); });
  stage("mul", [&] { mat_mult(a.V, a.A, a.B, n, n, n, 1.0, 0.0, 0, 1, 1); });
  if (master) inverse_report(a, a.A, false);
}

// (V + sigma I)^-1 through the Householder tridiagonal form and a shifted
// tridiagonal solve: mode 1 in one call with a residual check, mode 2 in
// blocks of 64 columns with one refinement step.
void mode_tridiagonal_inverse(VinvArrays& a, int mode) {
  const int n = a.n;
  const i64 nn = i64{n} * n;
  const bool master = run_state.master;
  const double sigma = mode == 1 ? std::ldexp(1.0, -32) : std::ldexp(1.0, -16);
  if (master) {
    std::printf("v=%8.1e\n", sigma);
    vec_copy(a.W, a.V, a.p);
  }
  stage("red", [&] { eig_householder_tridiag_mpi(a.W, a.d, a.e, n); });
  if (master) set_identity(a.A, n);
  stage("ref", [&] { eig_householder_back_mpi(a.W, a.A, n, -1); });
  if (master) vec_copy(a.B, a.A, nn);
  stage("solv", [&] {
    if (!master) return;
    if (mode == 1) {
      mat_tridiag_solve(a.d, a.e, a.A, n, n, sigma);
      return;
    }
    for (int m = 0; m < n; m += 64)
      mat_tridiag_solve_refined(a.d, a.e, a.A + i64{n} * m, n, std::min(64, n - m), sigma);
  });
  if (master && mode == 1) {
    vec_scale(a.B, nn, -1.0);
    for (int j = 0; j < n; ++j) mat_tridiag_mult_add(a.d, a.e, a.A + i64{n} * j, a.B + i64{n} * j, n);
    vec_axpy(a.B, a.A, nn, sigma);
    std::printf("solv3: max=%5.0e\n", vec_max_abs(a.B, nn));
  }
  stage("ref", [&] { eig_householder_back_mpi(a.W, a.A, n, 1); });
  if (master) mat_block_copy(a.W, a.A, n, n, 0, 0, 0, n, n, 0);
  mat_mult(a.V, a.W, a.B, n, n, n, 1.0, 0.0, 0, 0, 1);
  if (!master) return;
  if (mode == 1) vec_axpy(a.B, a.A, nn, sigma);
  inverse_report(a, a.W, true);
}

// Q^T V Q against the tridiagonal form, row by row, and Q^T Q - I.
void mode_tridiagonal_check(VinvArrays& a) {
  const int n = a.n;
  const i64 nn = i64{n} * n;
  const bool master = run_state.master;
  if (master) vec_copy(a.W, a.V, a.p);
  eig_householder_tridiag_mpi(a.W, a.d, a.e, n);
  if (master) set_identity(a.A, n);
  eig_householder_back_mpi(a.W, a.A, n, 1);
  mat_mult(a.A, a.A, a.T, n, n, n, 1.0, 0.0, -1, 1, 0);
  if (master && a.print()) print_packed("CC:", a.T, n);
  mat_mult(a.V, a.A, a.B, n, n, n, 1.0, 0.0, 0, 1, 1);
  mat_mult(a.A, a.B, a.T, n, n, n, 1.0, 0.0, -1, 1, 0);
  if (master) {
    double largest = 0;
    for (int i = 0; i < n; ++i) {
      const double* row = a.T + i64{i} * (i + 1) / 2;
      double qi = std::fabs(row[i] - a.d[i]);
      std::printf("%4d |%5.0e", i + 1, qi);
      if (i == 0) std::printf("|\n");
      if (i >= 1) {
        const double u = std::fabs(row[i - 1] - a.e[i]);
        qi = std::max(qi, u);
        std::printf(" %5.0e|", u);
        if (i == 1) std::printf("\n");
      }
      if (i >= 2) {
        double w = 0;
        for (int j = 0; j < i - 1; ++j) w = std::max(w, std::fabs(row[j]));
        qi = std::max(qi, w);
        std::printf(" %5.0e\n", w);
      }
      a.q[i] = qi;
      largest = std::max(largest, qi);
    }
    std::printf("max=%5.0e\n", largest);
    if (a.print()) print_packed("V3:", a.T, n);
  }
  eig_householder_back_mpi(a.W, a.A, n, -1);
  if (!master) return;
  mat_add_diag_scalar(a.A, n, 1, -1.0);
  if (a.print()) print_dense("1:", a.A, n);
  std::printf("1: max=%5.0e\n", vec_max_abs(a.A, nn));
}

} // namespace

void test_vinv_metric_inverse(const char* molecule, const char* fit_basis, int n) {
  molecule_rec* mol = mol_load(1, molecule);
  basis_rec* fit = bas_load(1, fit_basis, mol);
  VinvArrays a;
  a.n = fit->nf;
  a.p = i64{a.n} * (a.n + 1) / 2;
  const i64 nn = i64{a.n} * a.n;
  if (run_state.master) {
    double* block = mem_take_doubles(3 * a.p + 2 * nn + 3 * i64{a.n} + 1);
    a.V = block;
    a.W = a.V + a.p;
    a.T = a.W + a.p;
    a.A = a.T + a.p;
    a.B = a.A + nn;
    a.d = a.B + nn;
    a.e = a.d + a.n;
    a.q = a.e + a.n;
  }
  int2e_aux_coulomb_metric(a.V, fit, 0, 0.0);
  if (run_state.master) {
    std::printf("\n\n Vinv(%d): N = %d\n", n, a.n);
    if (a.print()) print_packed("V:", a.V, a.n);
    std::fflush(stdout);
  }
  switch (n) {
  case -8: mode_eigen(a); break;
  case -3: mode_factorisations(a); break;
  case -1: mode_tridiagonal_check(a); break;
  case 1:
  case 2: mode_tridiagonal_inverse(a, n); break;
  case 3: mode_ldlt_inverse(a); break;
  default: break;
  }
  if (run_state.master) std::fflush(stdout);
  mem(mol, 0, -1);
}

} // namespace talvero
