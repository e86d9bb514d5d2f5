// The zeroth-order operator steps of the MMP2 words: the trust-region
// Newton minimisation of an objective over the lower triangles of Hoo (and
// Hvv), its objectives and Hessian products, and the two-coefficient
// amplitude fit of MMP2C(CCD).
#include "correlation/incore/incore_mmp2.hpp"

#include "correlation/incore/incore_common.hpp"
#include "correlation/incore/incore_solvers.hpp"
#include "correlation/incore_kernels/incore_kernels.hpp"
#include "numeric/kernels/trust_steps.hpp"
#include "numeric/linear_algebra/matrix_vector.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "report/matrix_printers.hpp"

#include <cmath>
#include <cstdio>
#include <vector>

namespace talvero {

using icc::i64;

namespace {

struct dims {
  int o, v;
  icc::sizes n;
  explicit dims(const icc_mmp2_inputs& in) : o(in.no), v(in.nv), n(in.no, in.nv) {}
};

double pair(const dims& d, const double* X, const double* Y) {
  double e = 0.0;
  return ick_energy_t2_closed(X, Y, &e, d.o, d.v);
}

// Adds dens(X, Y), the oo and vv blocks of the pair densities.
void dens(const dims& d, const double* X, const double* Y, double* Doo, double* Dvv) {
  ick_densities_from_t2_pair(X, Y, Doo, Dvv, nullptr, nullptr, nullptr, nullptr, d.o, d.v);
}

// T = D(H)^-1 Y, iteratively (the functionals) or in the eigenbases of H
// (the fits).
void solve_iterative(const dims& d, double* T, const double* Y, const double* Hoo,
                     const double* Hvv) {
  icc::first_order_doubles(T, Y, Hoo, Hvv, d.o, d.v);
}
void solve_direct(const dims& d, double* T, const double* Y, const double* Hoo,
                  const double* Hvv) {
  ick_t2_divide_noncanonical(T, Y, Hoo, Hvv, d.o, d.v);
}

// Y += L(X): the linear doubles terms with the Fock blocks.
void linear(const icc_mmp2_inputs& in, const dims& d, double* Y, const double* X) {
  ick_t2_residual_rings_gemm(Y, X, in.Foo, in.Fvv, in.Roooo, in.Rvovo, in.K, in.Rvvvv, d.o, d.v);
}

void zero_pair(const dims& d, double* oo, double* vv) {
  icc::zero(oo, d.n.oo);
  icc::zero(vv, d.n.vv);
}

void scale_pair(const dims& d, double* oo, double* vv, double x) {
  for (i64 k = 0; k < d.n.oo; ++k) oo[k] *= x;
  for (i64 k = 0; k < d.n.vv; ++k) vv[k] *= x;
}

void print(const char* label, const double* x, int rows, int cols) {
  std::printf("%s\n", label);
  out_print_matrix(x, rows, cols, 0);
}

} // namespace

double icc_mmp2_functional(const icc_mmp2_inputs& in, const double* Hoo, const double* Hvv,
                           double* Goo, double* Gvv) {
  const dims d(in);
  const i64 m = d.n.oovv;
  icc::work_block w({m, m, m});
  double *T = w[0], *R = w[1], *Z = w[2];
  icc::zero(T, m);
  solve_iterative(d, T, in.K, Hoo, Hvv);
  const double N = pair(d, T, T), E2 = pair(d, in.K, T);
  icc::say(" E2=%12.8lf, T2=%12.8lf\n", E2, icc::root(N));
  icc::copy(R, in.K, m);
  linear(in, d, R, T);
  const double GT = pair(d, R, T), f = E2 + GT;
  icc::zero(Z, m);
  solve_iterative(d, Z, R, Hoo, Hvv);
  const double GA = pair(d, R, Z);
  icc::say(" GT=%12.8lf\n E =%12.8lf\n GA=%12.8lf\n", GT, E2 + GT, GA);
  if (Goo) {
    zero_pair(d, Goo, Gvv);
    dens(d, Z, T, Goo, Gvv);
    scale_pair(d, Goo, Gvv, 2.0);
  }
  return f;
}

void icc_mmp2_hessian_product(const icc_mmp2_inputs& in, const double* Hoo, const double* Hvv,
                              const double* Xoo, const double* Xvv, double* Yoo, double* Yvv) {
  const dims d(in);
  const i64 m = d.n.oovv;
  icc::work_block w({m, m, m, m, m, m});
  double *T = w[0], *P = w[1], *U = w[2], *R = w[3], *Q = w[4], *Z = w[5];
  solve_iterative(d, T, in.K, Hoo, Hvv);
  icc::zero(P, m);
  ick_t2_fock_action(P, T, Xoo, Xvv, d.o, d.v, 1.0);
  solve_iterative(d, U, P, Hoo, Hvv);
  icc::copy(R, in.K, m);
  linear(in, d, R, T);
  icc::zero(Q, m);
  linear(in, d, Q, U);
  solve_iterative(d, Z, R, Hoo, Hvv);
  ick_t2_fock_action(Q, Z, Xoo, Xvv, d.o, d.v, 1.0);
  double* S = P; // the change of Z
  solve_iterative(d, S, Q, Hoo, Hvv);
  zero_pair(d, Yoo, Yvv);
  dens(d, Z, U, Yoo, Yvv);
  dens(d, S, T, Yoo, Yvv);
  scale_pair(d, Yoo, Yvv, 2.0);
}

double icc_mmp2_residual_norm_functional(const icc_mmp2_inputs& in, const double* Hoo,
                                         const double* Hvv, double* Goo, double* Gvv) {
  const dims d(in);
  const i64 m = d.n.oovv;
  icc::work_block w({m, m, m, m, m});
  double *T = w[0], *W = w[1], *Z = w[2], *P = w[3], *E = w[4];
  icc::zero(T, m);
  solve_iterative(d, T, in.K, Hoo, Hvv);
  const double N = pair(d, T, T), E2 = pair(d, in.K, T);
  icc::say(" E2=%12.8lf, T2=%12.8lf\n", E2, icc::root(N));
  icc::copy(W, in.K, m);
  linear(in, d, W, T);
  ick_t2_residual_quadratic_ccd_gemm(W, T, T, in.K, d.o, d.v, 1.0);
  icc::axpy(W, T, m, -E2);
  const double GT = pair(d, W, T);
  icc::zero(Z, m);
  solve_iterative(d, Z, W, in.Foo, in.Fvv);
  const double GA = pair(d, W, Z);
  icc::say(" GT=%12.8lf\n GA=%12.8lf\n", GT, GA);
  if (Goo) {
    const double mz = pair(d, Z, T);
    icc::zero(P, m);
    icc::axpy(P, in.K, m, -mz);
    linear(in, d, P, Z);
    ick_t2_residual_quadratic_ccd_gemm(P, in.K, Z, T, d.o, d.v, 1.0);
    ick_t2_residual_quadratic_ccd_gemm(P, Z, in.K, T, d.o, d.v, 1.0);
    icc::axpy(P, Z, m, -E2);
    solve_iterative(d, E, P, Hoo, Hvv);
    zero_pair(d, Goo, Gvv);
    dens(d, E, T, Goo, Gvv);
    scale_pair(d, Goo, Gvv, -2.0);
  }
  return -GA;
}

namespace {

// E = dens(T, T) - Dref over both blocks.
void density_error(const icc_mmp2_inputs& in, const dims& d, const double* T, double* Eoo,
                   double* Evv) {
  for (i64 k = 0; k < d.n.oo; ++k) Eoo[k] = -in.Dref_oo[k];
  for (i64 k = 0; k < d.n.vv; ++k) Evv[k] = -in.Dref_vv[k];
  dens(d, T, T, Eoo, Evv);
}

} // namespace

double icc_mmp2_density_fit(const icc_mmp2_inputs& in, const double* Hoo, const double* Hvv,
                            double* Goo, double* Gvv) {
  const dims d(in);
  const i64 m = d.n.oovv;
  icc::work_block w({d.n.oo, d.n.vv, m, m, m});
  double *Eoo = w[0], *Evv = w[1], *T = w[2], *P = w[3], *Z = w[4];
  solve_direct(d, T, in.K, Hoo, Hvv);
  density_error(in, d, T, Eoo, Evv);
  double f = 0.0;
  for (i64 k = 0; k < d.n.oo; ++k) f += Eoo[k] * Eoo[k];
  for (i64 k = 0; k < d.n.vv; ++k) f += Evv[k] * Evv[k];
  if (Goo) {
    icc::zero(P, m);
    ick_t2_fock_action(P, T, Eoo, Evv, d.o, d.v, 4.0);
    solve_direct(d, Z, P, Hoo, Hvv);
    zero_pair(d, Goo, Gvv);
    dens(d, Z, T, Goo, Gvv);
  }
  return f;
}

void icc_mmp2_density_fit_hessian_product(const icc_mmp2_inputs& in, const double* Hoo,
                                          const double* Hvv, const double* Xoo,
                                          const double* Xvv, double* Yoo, double* Yvv) {
  const dims d(in);
  const i64 m = d.n.oovv;
  icc::work_block w({d.n.oo, d.n.vv, d.n.oo, d.n.vv, m, m, m, m, m, m});
  double *Eoo = w[0], *Evv = w[1], *dEoo = w[2], *dEvv = w[3];
  double *T = w[4], *dT = w[5], *A = w[6], *Q = w[7], *Z = w[8], *dZ = w[9];
  solve_direct(d, T, in.K, Hoo, Hvv);
  icc::zero(A, m);
  ick_t2_fock_action(A, T, Xoo, Xvv, d.o, d.v, 1.0);
  solve_direct(d, dT, A, Hoo, Hvv);
  density_error(in, d, T, Eoo, Evv);
  zero_pair(d, dEoo, dEvv);
  dens(d, T, dT, dEoo, dEvv);
  scale_pair(d, dEoo, dEvv, 2.0);
  icc::zero(A, m);
  ick_t2_fock_action(A, T, Eoo, Evv, d.o, d.v, 4.0);
  icc::zero(Q, m);
  ick_t2_fock_action(Q, dT, Eoo, Evv, d.o, d.v, 4.0);
  ick_t2_fock_action(Q, T, dEoo, dEvv, d.o, d.v, 4.0);
  solve_direct(d, Z, A, Hoo, Hvv);
  ick_t2_fock_action(Q, Z, Xoo, Xvv, d.o, d.v, 1.0);
  solve_direct(d, dZ, Q, Hoo, Hvv);
  zero_pair(d, Yoo, Yvv);
  dens(d, Z, dT, Yoo, Yvv);
  dens(d, dZ, T, Yoo, Yvv);
}

double icc_mmp2_amplitude_fit(const icc_mmp2_inputs& in, const double* Hoo, const double* Hvv,
                              double* Goo, double* Gvv) {
  const dims d(in);
  const i64 m = d.n.oovv;
  icc::work_block w({m, m, m});
  double *T = w[0], *P = w[1], *Z = w[2];
  solve_direct(d, T, in.K, Hoo, Hvv);
  icc::zero(P, m);
  ick_t2_fock_action(P, T, in.Foo, in.Fvv, d.o, d.v, 1.0);
  ick_t2_fock_action(P, in.Tccd, in.Foo, in.Fvv, d.o, d.v, -1.0);
  const double f = pair(d, T, P) - pair(d, in.Tccd, P);
  if (Goo) {
    solve_direct(d, Z, P, Hoo, Hvv);
    zero_pair(d, Goo, Gvv);
    dens(d, Z, T, Goo, Gvv);
    scale_pair(d, Goo, Gvv, 2.0);
  }
  return f;
}

void icc_mmp2_amplitude_fit_hessian_product(const icc_mmp2_inputs& in, const double* Hoo,
                                            const double* Hvv, const double* Xoo,
                                            const double* Xvv, double* Yoo, double* Yvv) {
  const dims d(in);
  const i64 m = d.n.oovv;
  icc::work_block w({m, m, m, m, m, m});
  double *T = w[0], *dT = w[1], *P = w[2], *Q = w[3], *Z = w[4], *dZ = w[5];
  solve_direct(d, T, in.K, Hoo, Hvv);
  icc::zero(P, m);
  ick_t2_fock_action(P, T, Xoo, Xvv, d.o, d.v, 1.0);
  solve_direct(d, dT, P, Hoo, Hvv);
  icc::zero(P, m);
  ick_t2_fock_action(P, T, in.Foo, in.Fvv, d.o, d.v, 1.0);
  ick_t2_fock_action(P, in.Tccd, in.Foo, in.Fvv, d.o, d.v, -1.0);
  icc::zero(Q, m);
  ick_t2_fock_action(Q, dT, in.Foo, in.Fvv, d.o, d.v, 1.0);
  solve_direct(d, Z, P, Hoo, Hvv);
  ick_t2_fock_action(Q, Z, Xoo, Xvv, d.o, d.v, 1.0);
  solve_direct(d, dZ, Q, Hoo, Hvv);
  zero_pair(d, Yoo, Yvv);
  dens(d, Z, dT, Yoo, Yvv);
  dens(d, dZ, T, Yoo, Yvv);
  scale_pair(d, Yoo, Yvv, 2.0);
}

void icc_mmp2_ccd_gradient_check(const icc_mmp2_inputs& in, double* Hoo, double* Hvv,
                                 double* Goo, double* Gvv) {
  constexpr double s = 1e-4;
  const dims d(in);
  auto run = [&](double* H, double* G, int n, const char* format) {
    for (int i = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j) {
        double& hij = H[i64(i) * n + j];
        double& hji = H[i64(j) * n + i];
        const double h = hij;
        hij = hji = h + s;
        const double fp = icc_mmp2_density_fit(in, Hoo, Hvv, nullptr, nullptr);
        hij = hji = h - s;
        const double fm = icc_mmp2_density_fit(in, Hoo, Hvv, nullptr, nullptr);
        hij = hji = h;
        const double g = (fp - fm) / (2.0 * s) * (i != j ? 0.5 : 1.0);
        G[i64(i) * n + j] = G[i64(j) * n + i] = g;
        icc::say(format, j, i, g);
      }
  };
  run(Hoo, Goo, d.o, "Goo(%2d,%2d)=%12.8lf\n");
  run(Hvv, Gvv, d.v, "Gvv(%2d,%2d)=%12.8lf\n");
  print("Goo:", Goo, d.o, d.o);
  print("Gvv:", Gvv, d.v, d.v);
  icc_mmp2_density_fit(in, Hoo, Hvv, Goo, Gvv);
  print("Goo:", Goo, d.o, d.o);
  print("Gvv:", Gvv, d.v, d.v);
  std::fflush(stdout);
}

void icc_mmp2c_basis(const double* Foo, int o, double* B1, double* B2) {
  double mean = 0.0;
  for (int i = 0; i < o; ++i) mean += Foo[i64(i) * o + i];
  mean /= o;
  for (i64 k = 0; k < i64(o) * o; ++k) {
    B1[k] = 0.0;
    B2[k] = Foo[k];
  }
  for (int i = 0; i < o; ++i) {
    B1[i64(i) * o + i] = 1.0;
    B2[i64(i) * o + i] -= mean;
  }
  // Unit length in the element norm, so that the trust radius bounds the
  // change of H itself (the spread of a core level is many hartree).
  for (double* B : {B1, B2}) {
    double s = 0.0;
    for (i64 k = 0; k < i64(o) * o; ++k) s += B[k] * B[k];
    if (s > 0.0)
      for (i64 k = 0; k < i64(o) * o; ++k) B[k] /= std::sqrt(s);
  }
}

namespace {

// The settings of one run of the optimisation engine.
struct engine_settings {
  icc_mmp2_objective objective;
  icc_mmp2_hessian hessian;
  bool vary_vv;   // both blocks vary (with the gauge term and the trace kept)
  bool fit_lines; // the per-iteration lines of the fits (objective first)
};

constexpr double kRadius = 0.25, kStepThreshold = 1e-6;
constexpr int kIterations = 64;

i64 packed(int n) { return i64(n) * (n + 1) / 2; }

// The packed lower triangle of the symmetric n x n matrix A into x.
void pack(const double* A, int n, double* x) {
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) *x++ = A[i64(i) * n + j];
}

// x into both (i, j) and (j, i) of A.
void unpack(const double* x, int n, double* A) {
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      A[i64(i) * n + j] = A[i64(j) * n + i] = *x;
      ++x;
    }
}

double norm(const double* x, int n) {
  double s = 0.0;
  for (int k = 0; k < n; ++k) s += x[k] * x[k];
  return std::sqrt(s);
}

// Minimises the objective over the lower triangles of Hoo (and Hvv), in
// place; the trust-region Newton steps of the exact Hessian.
void optimise(const icc_mmp2_inputs& in, const engine_settings& e, double* Hoo, double* Hvv) {
  const dims d(in);
  const int o = d.o, v = d.v;
  const int no = static_cast<int>(packed(o)), nvar = no + (e.vary_vv ? static_cast<int>(packed(v)) : 0);
  const i64 n = nvar;
  icc::work_block w({d.n.oo, d.n.vv, d.n.oo, d.n.vv, d.n.oo, d.n.vv, packed(nvar), n * n, n, n,
                     n, n, n, n});
  double *Goo = w[0], *Gvv = w[1], *Xoo = w[2], *Xvv = w[3], *Yoo = w[4], *Yvv = w[5];
  double *Hp = w[6], *V = w[7], *h = w[8], *g = w[9], *gc = w[10], *xc = w[11], *x = w[12];
  double* u = w[13];
  if (!e.fit_lines) {
    e.objective(in, Hoo, Hvv, Goo, Gvv);
    print("Goo:", Goo, o, o);
    print("Gvv:", Gvv, v, v);
    std::fflush(stdout);
  }
  for (int it = 0; it < kIterations; ++it) {
    double f = 0.0;
    if (e.fit_lines) f = e.objective(in, Hoo, Hvv, Goo, Gvv);
    // The Hessian by columns: row p of V holds the packed change of the
    // gradient along variable p.
    for (int p = 0; p < nvar; ++p) {
      zero_pair(d, Xoo, Xvv);
      const bool occupied = p < no;
      const int q = occupied ? p : p - no, side = occupied ? o : v;
      int i = 0;
      while (packed(i + 1) <= q) ++i;
      const int j = q - static_cast<int>(packed(i));
      double* X = occupied ? Xoo : Xvv;
      if (i == j) {
        X[i64(i) * side + i] = 1.0;
      } else {
        X[i64(i) * side + j] = X[i64(j) * side + i] = 0.5;
      }
      e.hessian(in, Hoo, Hvv, Xoo, Xvv, Yoo, Yvv);
      pack(Yoo, o, V + p * n);
      if (e.vary_vv) pack(Yvv, v, V + p * n + no);
    }
    for (int p = 0; p < nvar; ++p)
      for (int q = 0; q <= p; ++q) Hp[packed(p) + q] = V[q * n + p];
    if (!e.fit_lines) {
      icc::say("iteration %2d:\n", it);
      e.objective(in, Hoo, Hvv, Goo, Gvv);
      print("Goo:", Goo, o, o);
      print("Gvv:", Gvv, v, v);
    }
    pack(Goo, o, g);
    if (e.vary_vv) pack(Gvv, v, g + no);
    if (e.vary_vv) {
      // A common constant on both diagonals leaves the objective as it is;
      // u u^T lifts that zero eigenvalue.
      for (int p = 0; p < nvar; ++p) u[p] = 0.0;
      const double c = 1.0 / std::sqrt(double(o + v));
      for (int i = 0; i < o; ++i) u[packed(i) + i] = c;
      for (int a = 0; a < v; ++a) u[no + packed(a) + a] = c;
      mat_rank_update(Hp, u, u, nvar, nvar, 0, 1.0, 1.0);
    }
    eig_sym(Hp, V, h, nvar);
    for (int k = 0; k < nvar; ++k) {
      double s = 0.0;
      for (int p = 0; p < nvar; ++p) s += V[k * n + p] * g[p];
      gc[k] = s;
    }
    vec_trust_step_diag(xc, gc, h, nullptr, nullptr, nvar, kRadius);
    for (int p = 0; p < nvar; ++p) {
      double s = 0.0;
      for (int k = 0; k < nvar; ++k) s += V[k * n + p] * xc[k];
      x[p] = s;
    }
    const double gn = norm(g, nvar), xn = norm(x, nvar);
    unpack(x, o, Xoo);
    if (e.vary_vv) unpack(x + no, v, Xvv);
    if (e.fit_lines) {
      std::printf("iteration %2d: f=%18.15lf g=%10.8lf x=%10.8lf\n", it, f, gn, xn);
      print("Goo:", Goo, o, o);
      print("Gvv:", Gvv, v, v);
      print("Xoo:", Xoo, o, o);
      print("Xvv:", Xvv, v, v);
    }
    print("gc:", gc, 1, nvar);
    print("h:", h, 1, nvar);
    print("xc:", xc, 1, nvar);
    print("C:", V, nvar, nvar);
    if (!e.fit_lines) {
      print("Xoo:", Xoo, o, o);
      if (e.vary_vv) print("Xvv:", Xvv, v, v);
      std::printf(" g=%10.8lf x=%10.8lf\n", gn, xn);
    }
    std::fflush(stdout);
    // The variable of an off-diagonal pair moves both of its elements by
    // half its step.
    for (int i = 0; i < o; ++i)
      for (int j = 0; j < o; ++j)
        if (i != j) Xoo[i64(i) * o + j] *= 0.5;
    if (e.vary_vv) {
      for (int a = 0; a < v; ++a)
        for (int b = 0; b < v; ++b)
          if (a != b) Xvv[i64(a) * v + b] *= 0.5;
      double t = 0.0;
      for (int i = 0; i < o; ++i) t += Xoo[i64(i) * o + i];
      for (int i = 0; i < o; ++i) Xoo[i64(i) * o + i] -= t / o;
      for (int a = 0; a < v; ++a) Xvv[i64(a) * v + a] -= t / o;
    }
    icc::axpy(Hoo, Xoo, d.n.oo, 1.0);
    if (e.vary_vv) icc::axpy(Hvv, Xvv, d.n.vv, 1.0);
    if (xn <= kStepThreshold) break;
  }
}

// Writes the blocks back into "voo", "vvv" and prints them with their
// change from the blocks the records held.
void write_blocks(const icc_record_set& r, const double* Hoo, const double* Hvv,
                  const double* Foo_start, const double* Fvv_start) {
  const int o = r.no, v = r.nv;
  const icc::sizes n(o, v);
  icc::work_block w({n.oo, n.vv});
  for (i64 k = 0; k < n.oo; ++k) w[0][k] = Hoo[k] - Foo_start[k];
  for (i64 k = 0; k < n.vv; ++k) w[1][k] = Hvv[k] - Fvv_start[k];
  icc::write(r.voo, Hoo, n.oo);
  icc::write(r.vvv, Hvv, n.vv);
  print("Hoo:", Hoo, o, o);
  print("Hvv:", Hvv, v, v);
  print("Voo:", w[0], o, o);
  print("Vvv:", w[1], v, v);
  std::fflush(stdout);
}

} // namespace

void icc_solve_mmp2(const icc_record_set& r) {
  const int o = r.no, v = r.nv;
  const icc::sizes n(o, v);
  icc::work_block w({n.oo, n.vv, n.oooo, n.oovv, n.oovv, n.vvvv, n.oo, n.vv, n.oo, n.vv});
  icc_mmp2_inputs in;
  in.no = o;
  in.nv = v;
  double *Foo = w[0], *Fvv = w[1], *Roooo = w[2], *K = w[3], *Rvovo = w[4], *Rvvvv = w[5];
  double *Hoo = w[6], *Hvv = w[7], *Soo = w[8], *Svv = w[9];
  icc::read(r.foo, Foo, n.oo);
  icc::read(r.fvv, Fvv, n.vv);
  icc::read(r.roooo, Roooo, n.oooo);
  icc::read(r.rvvoo, K, n.oovv);
  icc::read(r.rvovo, Rvovo, n.oovv);
  icc::read(r.rvvvv, Rvvvv, n.vvvv);
  icc::read(r.voo, Hoo, n.oo);
  icc::read(r.vvv, Hvv, n.vv);
  icc::copy(Soo, Hoo, n.oo);
  icc::copy(Svv, Hvv, n.vv);
  in.Foo = Foo, in.Fvv = Fvv, in.Roooo = Roooo, in.K = K, in.Rvovo = Rvovo, in.Rvvvv = Rvvvv;
  optimise(in, {icc_mmp2_functional, icc_mmp2_hessian_product, false, false}, Hoo, Hvv);
  write_blocks(r, Hoo, Hvv, Soo, Svv);
}

void icc_solve_mmp2_ccd(const icc_record_set& r) {
  const int o = r.no, v = r.nv;
  const icc::sizes n(o, v);
  icc::work_block w({n.oovv, n.oovv, n.oo, n.vv, n.oo, n.vv, n.oo, n.vv, n.oo, n.vv});
  double *K = w[0], *T = w[1], *Doo = w[2], *Dvv = w[3], *Foo = w[4], *Fvv = w[5];
  double *Hoo = w[6], *Hvv = w[7], *Soo = w[8], *Svv = w[9];
  icc::read(r.rvvoo, K, n.oovv);
  icc::read(r.tvvoo, T, n.oovv);
  icc::read(r.doo, Doo, n.oo);
  icc::read(r.dvv, Dvv, n.vv);
  icc::read(r.foo, Foo, n.oo);
  icc::read(r.fvv, Fvv, n.vv);
  icc::read(r.voo, Hoo, n.oo);
  icc::read(r.vvv, Hvv, n.vv);
  icc::copy(Soo, Hoo, n.oo);
  icc::copy(Svv, Hvv, n.vv);
  icc_mmp2_inputs in;
  in.no = o, in.nv = v, in.K = K, in.Tccd = T, in.Dref_oo = Doo, in.Dref_vv = Dvv;
  in.Foo = Foo, in.Fvv = Fvv;
  optimise(in, {icc_mmp2_density_fit, icc_mmp2_density_fit_hessian_product, true, true}, Hoo,
           Hvv);
  write_blocks(r, Hoo, Hvv, Soo, Svv);
}

void icc_solve_mmp2c_ccd(const icc_record_set& r) {
  constexpr int p = 2, kMost = 256;
  constexpr double radius = 0.5;
  const int o = r.no, v = r.nv;
  const icc::sizes n(o, v);
  icc::work_block w({n.oovv, n.oovv, n.oo, n.vv, n.oo, n.vv, n.oo, n.vv, p * n.oo, p * n.vv,
                     p * n.oo, p * n.vv, 3, 4, p, p, p, p, p, p});
  double *K = w[0], *T = w[1], *Foo = w[2], *Fvv = w[3], *Hoo = w[4], *Hvv = w[5];
  double *Goo = w[6], *Gvv = w[7], *Boo = w[8], *Bvv = w[9], *Yoo = w[10], *Yvv = w[11];
  double *Hp = w[12], *V = w[13], *h = w[14], *g = w[15], *gc = w[16], *xc = w[17], *x = w[18];
  double* c = w[19];
  icc::read(r.rvvoo, K, n.oovv);
  icc::read(r.tvvoo, T, n.oovv);
  icc::read(r.foo, Foo, n.oo);
  icc::read(r.fvv, Fvv, n.vv);
  icc::copy(Hoo, Foo, n.oo);
  icc::copy(Hvv, Fvv, n.vv);
  icc_mmp2c_basis(Foo, o, Boo, Boo + n.oo);
  icc::zero(Bvv, p * n.vv);
  for (int k = 0; k < p; ++k) c[k] = 0.0;
  icc_mmp2_inputs in;
  in.no = o, in.nv = v, in.K = K, in.Tccd = T, in.Foo = Foo, in.Fvv = Fvv;
  auto dot = [](const double* a, const double* b, i64 m) {
    double s = 0.0;
    for (i64 k = 0; k < m; ++k) s += a[k] * b[k];
    return s;
  };
  for (int it = 0; it < kMost; ++it) {
    const double f = icc_mmp2_amplitude_fit(in, Hoo, Hvv, Goo, Gvv);
    for (int k = 0; k < p; ++k)
      icc_mmp2_amplitude_fit_hessian_product(in, Hoo, Hvv, Boo + k * n.oo, Bvv + k * n.vv,
                                             Yoo + k * n.oo, Yvv + k * n.vv);
    for (int k = 0; k < p; ++k)
      g[k] = dot(Boo + k * n.oo, Goo, n.oo) + dot(Bvv + k * n.vv, Gvv, n.vv);
    for (int k = 0; k < p; ++k)
      for (int l = 0; l <= k; ++l)
        Hp[packed(k) + l] = dot(Boo + k * n.oo, Yoo + l * n.oo, n.oo) +
                            dot(Bvv + k * n.vv, Yvv + l * n.vv, n.vv);
    print("g:", g, 1, p);
    print("H:", Hp, p, 0);
    eig_sym(Hp, V, h, p);
    for (int k = 0; k < p; ++k) gc[k] = V[k * p] * g[0] + V[k * p + 1] * g[1];
    vec_trust_step_diag(xc, gc, h, nullptr, nullptr, p, radius);
    for (int q = 0; q < p; ++q) x[q] = V[q] * xc[0] + V[p + q] * xc[1];
    const double gn = norm(g, p), xn = norm(x, p);
    std::printf("iteration %2d: f=%18.15lf g=%10.8lf x=%10.8lf\n", it, f, gn, xn);
    print("gc:", gc, 1, p);
    print("h:", h, 1, p);
    print("xc:", xc, 1, p);
    print("C:", V, p, p);
    std::fflush(stdout);
    if (xn <= kStepThreshold) break;
    for (int k = 0; k < p; ++k) {
      c[k] += x[k];
      icc::axpy(Hoo, Boo + k * n.oo, n.oo, x[k]);
      icc::axpy(Hvv, Bvv + k * n.vv, n.vv, x[k]);
    }
  }
  icc::write(r.voo, Hoo, n.oo);
  icc::write(r.vvv, Hvv, n.vv);
  print("Hoo:", Hoo, o, o);
  print("Hvv:", Hvv, v, v);
  print("p:", c, p, 1);
  for (i64 k = 0; k < n.oo; ++k) Goo[k] = Hoo[k] - Foo[k];
  for (i64 k = 0; k < n.vv; ++k) Gvv[k] = Hvv[k] - Fvv[k];
  print("Voo:", Goo, o, o);
  print("Vvv:", Gvv, v, v);
  std::fflush(stdout);
}

} // namespace talvero
