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

// Holds the orbital counts and block sizes that the helpers below share, so that every work block
// and loop of one call is measured by the same in.no and in.nv.
struct dims {
  int o, v;
  icc::sizes n;
  explicit dims(const icc_mmp2_inputs& in) : o(in.no), v(in.nv), n(in.no, in.nv) {}
};

// Serves as the inner product <X, Y> of the formulas below. The kernel needs e as an output
// argument, but the value used here is the one it returns.
double pair_mmp2(const dims& d, const double* X, const double* Y) {
  double e = 0.0;
  return ick_energy_t2_closed(X, Y, &e, d.o, d.v);
}

// Adds dens(X, Y), the oo and vv blocks of the pair densities.
void dens_mmp2(const dims& d, const double* X, const double* Y, double* Doo, double* Dvv) {
  // The kernel accumulates into Doo and Dvv, so a caller clears them first, or presets them as
  // density_error does. The null arguments are the density blocks no objective needs.
  ick_densities_from_t2_pair(X, Y, Doo, Dvv, nullptr, nullptr, nullptr, nullptr, d.o, d.v);
}

// T = D(H)^-1 Y, iteratively (the functionals) or in the eigenbases of H
// (the fits).
void solve_iterative(const dims& d, double* T, const double* Y, const double* Hoo,
                     const double* Hvv) {
  // The convention is Y + W(H) T = 0, and the derivative formulas rest on it: differentiating
  // along X gives W(X) T + W(H) dT = 0, so dT comes from the same solve with W(X) T as its
  // right-hand side and no extra sign.
  icc::first_order_doubles(T, Y, Hoo, Hvv, d.o, d.v);
}
void solve_direct(const dims& d, double* T, const double* Y, const double* Hoo,
                  const double* Hvv) {
  ick_t2_divide_noncanonical(T, Y, Hoo, Hvv, d.o, d.v);
}

// Y += L(X): the linear doubles terms with the Fock blocks.
void linear_mmp2(const icc_mmp2_inputs& in, const dims& d, double* Y, const double* X) {
  // Adds to Y rather than replacing it. A caller seeds Y with K to get the full residual K + L(X),
  // or with zeros to get L(X) alone.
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

// With R = K + L(T), the value is <K, T> + <R, T>, which equals 2<K, T> + <L(T), T>. Its change is
// 2<R, dT>. Moving the inverse from dT onto R gives Z = D(H)^-1 R, so a single further solve
// yields the gradient 2 dens(Z, T) for all elements of H at once.
double icc_mmp2_functional(const icc_mmp2_inputs& in, const double* Hoo, const double* Hvv,
                           double* Goo, double* Gvv) {
  const dims d(in);
  const i64 m = d.n.oovv;
  icc::work_block w({m, m, m});
  double *T = w[0], *R = w[1], *Z = w[2];
  icc::zero(T, m);
  solve_iterative(d, T, in.K, Hoo, Hvv);
  const double N = pair_mmp2(d, T, T), E2 = pair_mmp2(d, in.K, T);
  icc::say(" E2=%12.8lf, T2=%12.8lf\n", E2, icc::root(N));
  icc::copy(R, in.K, m);
  linear_mmp2(in, d, R, T);
  const double GT = pair_mmp2(d, R, T), f = E2 + GT;
  icc::zero(Z, m);
  solve_iterative(d, Z, R, Hoo, Hvv);
  // GA is only printed. Z, however, also feeds the gradient, so its solve is needed whenever Goo
  // is given.
  const double GA = pair_mmp2(d, R, Z);
  icc::say(" GT=%12.8lf\n E =%12.8lf\n GA=%12.8lf\n", GT, E2 + GT, GA);
  if (Goo) {
    zero_pair(d, Goo, Gvv);
    dens_mmp2(d, Z, T, Goo, Gvv);
    scale_pair(d, Goo, Gvv, 2.0);
  }
  return f;
}

// Differentiates G = 2 dens(Z, T) by the product rule. U is the change of T along X, Q starts as
// L(U), the change of R, and S is the change of Z. The result is 2 (dens(Z, U) + dens(S, T)).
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
  linear_mmp2(in, d, R, T);
  icc::zero(Q, m);
  linear_mmp2(in, d, Q, U);
  solve_iterative(d, Z, R, Hoo, Hvv);
  // Z = D(H)^-1 R depends on H directly as well as through R. This term carries the direct part
  // and has to be in Q before S is solved for.
  ick_t2_fock_action(Q, Z, Xoo, Xvv, d.o, d.v, 1.0);
  // P can be reused from here because its only reader, the solve for U, is done.
  double* S = P; // the change of Z
  solve_iterative(d, S, Q, Hoo, Hvv);
  zero_pair(d, Yoo, Yvv);
  dens_mmp2(d, Z, U, Yoo, Yvv);
  dens_mmp2(d, S, T, Yoo, Yvv);
  scale_pair(d, Yoo, Yvv, 2.0);
}

// H enters only through T, since Z is solved with the Fock blocks and not with H. The gradient
// therefore needs the derivative of <W, Z> by T, collected in P, and one solve with H that carries
// it over to the elements of H.
double icc_mmp2_residual_norm_functional(const icc_mmp2_inputs& in, const double* Hoo,
                                         const double* Hvv, double* Goo, double* Gvv) {
  const dims d(in);
  const i64 m = d.n.oovv;
  icc::work_block w({m, m, m, m, m});
  double *T = w[0], *W = w[1], *Z = w[2], *P = w[3], *E = w[4];
  icc::zero(T, m);
  solve_iterative(d, T, in.K, Hoo, Hvv);
  const double N = pair_mmp2(d, T, T), E2 = pair_mmp2(d, in.K, T);
  icc::say(" E2=%12.8lf, T2=%12.8lf\n", E2, icc::root(N));
  icc::copy(W, in.K, m);
  linear_mmp2(in, d, W, T);
  ick_t2_residual_quadratic_ccd_gemm(W, T, T, in.K, d.o, d.v, 1.0);
  // W already holds K and the linear and quadratic terms. Taking off E2 T makes W depend on T
  // through E2 as well, which is why the gradient below has two E2 terms.
  icc::axpy(W, T, m, -E2);
  const double GT = pair_mmp2(d, W, T);
  icc::zero(Z, m);
  solve_iterative(d, Z, W, in.Foo, in.Fvv);
  const double GA = pair_mmp2(d, W, Z);
  icc::say(" GT=%12.8lf\n GA=%12.8lf\n", GT, GA);
  if (Goo) {
    // mz weighs the change of E2 = <K, T>: the term -E2 T in W contributes -<K, dT> <T, Z>, hence
    // -mz K in P, while its explicit T contributes -E2 Z.
    const double mz = pair_mmp2(d, Z, T);
    icc::zero(P, m);
    icc::axpy(P, in.K, m, -mz);
    linear_mmp2(in, d, P, Z);
    ick_t2_residual_quadratic_ccd_gemm(P, in.K, Z, T, d.o, d.v, 1.0);
    ick_t2_residual_quadratic_ccd_gemm(P, Z, in.K, T, d.o, d.v, 1.0);
    icc::axpy(P, Z, m, -E2);
    solve_iterative(d, E, P, Hoo, Hvv);
    zero_pair(d, Goo, Gvv);
    dens_mmp2(d, E, T, Goo, Gvv);
    scale_pair(d, Goo, Gvv, -2.0);
  }
  return -GA;
}

namespace {

// E = dens(T, T) - Dref over both blocks.
void density_error(const icc_mmp2_inputs& in, const dims& d, const double* T, double* Eoo,
                   double* Evv) {
  // dens_mmp2 adds to its targets, so starting from -Dref leaves dens(T, T) - Dref without a
  // further block.
  for (i64 k = 0; k < d.n.oo; ++k) Eoo[k] = -in.Dref_oo[k];
  for (i64 k = 0; k < d.n.vv; ++k) Evv[k] = -in.Dref_vv[k];
  dens_mmp2(d, T, T, Eoo, Evv);
}

} // namespace

// The change of f is 2 E . dD with dD = 2 dens(T, dT), which makes 4 <W(E) T, dT>. The factor 4 is
// put into P at once, so the gradient dens(Z, T) needs no scaling at the end, unlike in the other
// objectives.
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
    dens_mmp2(d, Z, T, Goo, Gvv);
  }
  return f;
}

// Follows the gradient step by step with each quantity and its change: T and dT, E and dE, the
// right-hand side A and its change Q, Z and dZ. The product is dens(Z, dT) + dens(dZ, T), with the
// factor 4 already inside A and Q.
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
  dens_mmp2(d, T, dT, dEoo, dEvv);
  // dens(T, T) is quadratic in T, so its change along dT is twice dens(T, dT). Dref is constant
  // and drops out.
  scale_pair(d, dEoo, dEvv, 2.0);
  // A held W(X) T for the solve of dT and now takes the gradient's right-hand side. It has to be
  // cleared because the Fock action accumulates.
  icc::zero(A, m);
  ick_t2_fock_action(A, T, Eoo, Evv, d.o, d.v, 4.0);
  icc::zero(Q, m);
  ick_t2_fock_action(Q, dT, Eoo, Evv, d.o, d.v, 4.0);
  ick_t2_fock_action(Q, T, dEoo, dEvv, d.o, d.v, 4.0);
  solve_direct(d, Z, A, Hoo, Hvv);
  // Adds the direct dependence of Z on H. It can come only after Z is solved and must come before
  // the solve for dZ.
  ick_t2_fock_action(Q, Z, Xoo, Xvv, d.o, d.v, 1.0);
  solve_direct(d, dZ, Q, Hoo, Hvv);
  zero_pair(d, Yoo, Yvv);
  dens_mmp2(d, Z, dT, Yoo, Yvv);
  dens_mmp2(d, dZ, T, Yoo, Yvv);
}

// P = W(F)(T - Tccd) is built from two accumulating calls with signs +1 and -1. The value is <T -
// Tccd, P>, and as the form is quadratic its change is 2 <P, dT>, which gives 2 dens(Z, T) with Z
// = D(H)^-1 P.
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
  const double f = pair_mmp2(d, T, P) - pair_mmp2(d, in.Tccd, P);
  if (Goo) {
    solve_direct(d, Z, P, Hoo, Hvv);
    zero_pair(d, Goo, Gvv);
    dens_mmp2(d, Z, T, Goo, Gvv);
    scale_pair(d, Goo, Gvv, 2.0);
  }
  return f;
}

// Tccd and the Fock blocks are fixed, so the change of P is W(F) dT alone. Q adds W(X) Z to it for
// the direct dependence of Z on H.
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
  // P is first the right-hand side for dT and then the weighted difference of the amplitudes;
  // clearing it in between keeps W(X) T out of Z.
  icc::zero(P, m);
  ick_t2_fock_action(P, T, in.Foo, in.Fvv, d.o, d.v, 1.0);
  ick_t2_fock_action(P, in.Tccd, in.Foo, in.Fvv, d.o, d.v, -1.0);
  icc::zero(Q, m);
  ick_t2_fock_action(Q, dT, in.Foo, in.Fvv, d.o, d.v, 1.0);
  solve_direct(d, Z, P, Hoo, Hvv);
  ick_t2_fock_action(Q, Z, Xoo, Xvv, d.o, d.v, 1.0);
  solve_direct(d, dZ, Q, Hoo, Hvv);
  zero_pair(d, Yoo, Yvv);
  dens_mmp2(d, Z, dT, Yoo, Yvv);
  dens_mmp2(d, dZ, T, Yoo, Yvv);
  scale_pair(d, Yoo, Yvv, 2.0);
}

// Needs a symmetric H, because the lower element is the one saved and put back into both
// positions. One block of side n costs n(n + 1) evaluations of the fit: for n = 3 there are 6
// pairs and 12 evaluations.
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
        // Moving H[i][j] and H[j][i] together changes f by s (G[i][j] + G[j][i]) = 2 s G[i][j], so
        // an off-diagonal quotient is halved to compare with the analytic matrix. If the quotient
        // is 0.6, the element is 0.3; on the diagonal it stays 0.6.
        const double g = (fp - fm) / (2.0 * s) * (i != j ? 0.5 : 1.0);
        G[i64(i) * n + j] = G[i64(j) * n + i] = g;
        icc::say(format, j, i, g);
      }
  };
  run(Hoo, Goo, d.o, "Goo(%2d,%2d)=%12.8lf\n");
  run(Hvv, Gvv, d.v, "Gvv(%2d,%2d)=%12.8lf\n");
  print("Goo:", Goo, d.o, d.o);
  print("Gvv:", Gvv, d.v, d.v);
  // Replaces the numerical blocks, which have been printed by now, with the analytic gradient the
  // caller gets back.
  icc_mmp2_density_fit(in, Hoo, Hvv, Goo, Gvv);
  print("Goo:", Goo, d.o, d.o);
  print("Gvv:", Gvv, d.v, d.v);
  std::fflush(stdout);
}

// For a diagonal Foo of -20 and -1 the mean is -10.5 and the traceless part is (-9.5, 9.5).
// Scaling gives B1 = (0.707, 0.707) and B2 = (-0.707, 0.707). B2 has no trace, so the two are
// orthogonal in the element product, and a step (x1, x2) changes Hoo by exactly its own length.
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
    // s stays zero for a B2 that vanishes, as with one orbital, and the test then leaves the
    // matrix at zero instead of dividing by zero.
    double s = 0.0;
    for (i64 k = 0; k < i64(o) * o; ++k) s += B[k] * B[k];
    if (s > 0.0)
      for (i64 k = 0; k < i64(o) * o; ++k) B[k] /= std::sqrt(s);
  }
}

namespace {

// The settings of one run of the optimisation engine.
struct engine_settings {
  // The two functions must belong together: the engine takes the Hessian as the exact derivative
  // of the gradient that the objective returns.
  icc_mmp2_objective objective;
  icc_mmp2_hessian hessian;
  bool vary_vv;   // both blocks vary (with the gauge term and the trace kept)
  bool fit_lines; // the per-iteration lines of the fits (objective first)
};

// Both limits refer to the length of the step in the packed variables, not to the gradient. A step
// cut back to 0.25 is far above 1e-6, so a cut step does not end the run.
constexpr double kRadius = 0.25, kStepThreshold = 1e-6;
constexpr int kIterationsMmp2 = 64;

// Gives the number of elements in a lower triangle and also the offset of row n in it: element (i,
// j) with i >= j sits at packed_mmp2(i) + j, so (2, 1) is at 3 + 1 = 4.
i64 packed_mmp2(int n) { return i64(n) * (n + 1) / 2; }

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

double norm_mmp2(const double* x, int n) {
  double s = 0.0;
  for (int k = 0; k < n; ++k) s += x[k] * x[k];
  return std::sqrt(s);
}

// The trust-region Newton minimisation of an objective over the lower
// triangles of Hoo (and Hvv), with the exact Hessian built by columns. The
// variables are packed pairs i >= j, the occupied ones first; a step x of
// pair (i, j) moves H[i][i] by x, or H[i][j] and H[j][i] by x/2 each.
class engine {
public:
  // The initialisers depend on one another: nocc_ needs d_, n_ needs nocc_ and w_ needs n_.
  // Members are initialised in the order of their declaration, so that order at the end of the
  // class must be kept.
  engine(const icc_mmp2_inputs& in, const engine_settings& e, double* Hoo, double* Hvv)
      : in_(in), e_(e), d_(in), Hoo_(Hoo), Hvv_(Hvv), nocc_(static_cast<int>(packed_mmp2(d_.o))),
        n_(nocc_ + (e.vary_vv ? static_cast<int>(packed_mmp2(d_.v)) : 0)),
        w_({d_.n.oo, d_.n.vv, d_.n.oo, d_.n.vv, d_.n.oo, d_.n.vv, packed_mmp2(n_), i64(n_) * n_, n_,
            n_, n_, n_, n_, n_}) {
    Goo_ = w_[0], Gvv_ = w_[1], Xoo_ = w_[2], Xvv_ = w_[3], Yoo_ = w_[4], Yvv_ = w_[5];
    // V_ has two uses in each iteration: first the rows of Hessian products, then the
    // eigenvectors. The rows must be in Hp_ before the eigensolver overwrites them.
    Hp_ = w_[6], V_ = w_[7], h_ = w_[8], g_ = w_[9], gc_ = w_[10], xc_ = w_[11], x_ = w_[12];
    u_ = w_[13];
  }

  // Each iteration takes gradient and Hessian at the same H, then the step, then the update. The
  // two output styles differ in when the objective is called, since the functional prints lines of
  // its own; f stays 0 in that style and is not printed.
  void run() {
    if (!e_.fit_lines) {
      e_.objective(in_, Hoo_, Hvv_, Goo_, Gvv_);
      print_gradient();
    }
    for (int it = 0; it < kIterationsMmp2; ++it) {
      double f = 0.0;
      if (e_.fit_lines) f = e_.objective(in_, Hoo_, Hvv_, Goo_, Gvv_);
      hessian_by_columns();
      if (!e_.fit_lines) {
        icc::say("iteration %2d:\n", it);
        e_.objective(in_, Hoo_, Hvv_, Goo_, Gvv_);
        print_gradient();
      }
      const double xn = newton_step();
      print_iteration(it, f, xn);
      // The step is applied before the test, so the last, tiny step is part of the final H, while
      // the gradient printed last belongs to the H before it.
      apply_step();
      if (xn <= kStepThreshold) break;
    }
  }

private:
  void print_gradient() const {
    print("Goo:", Goo_, d_.o, d_.o);
    print("Gvv:", Gvv_, d_.v, d_.v);
    std::fflush(stdout);
  }

  // Row p of V receives the packed change of the gradient along the unit
  // change of variable p; the packed Hessian takes (p, q), p >= q, from
  // row q.
  void hessian_by_columns() {
    const int o = d_.o, v = d_.v;
    const i64 n = n_;
    for (int p = 0; p < n_; ++p) {
      // Both blocks are cleared because the product reads both, and because only one pair may be
      // set. Without vary_vv every variable is occupied and Xvv stays zero.
      zero_pair(d_, Xoo_, Xvv_);
      const bool occupied = p < nocc_;
      const int q = occupied ? p : p - nocc_, side = occupied ? o : v;
      // Recovers row and column from the packed index. For q = 4 the loop passes the offsets 1 and
      // 3 and stops at 6, so i = 2 and j = 4 - 3 = 1.
      int i = 0;
      while (packed_mmp2(i + 1) <= q) ++i;
      const int j = q - static_cast<int>(packed_mmp2(i));
      double* X = occupied ? Xoo_ : Xvv_;
      if (i == j) {
        X[i64(i) * side + i] = 1.0;
      } else {
        // One half in each position makes the derivative along this variable equal to G[i][j]
        // itself, so gradients and products can be packed without a factor of 2 for off-diagonal
        // pairs.
        X[i64(i) * side + j] = X[i64(j) * side + i] = 0.5;
      }
      e_.hessian(in_, Hoo_, Hvv_, Xoo_, Xvv_, Yoo_, Yvv_);
      pack(Yoo_, o, V_ + p * n);
      if (e_.vary_vv) pack(Yvv_, v, V_ + p * n + nocc_);
    }
    for (int p = 0; p < n_; ++p)
      for (int q = 0; q <= p; ++q) Hp_[packed_mmp2(p) + q] = V_[q * n + p];
  }

  // The level-shifted Newton step within the trust radius, in the
  // eigenbasis of the Hessian; returns its length. X holds the step as
  // symmetric matrices (one value per variable in both positions).
  double newton_step() {
    const int o = d_.o, v = d_.v;
    const i64 n = n_;
    pack(Goo_, o, g_);
    if (e_.vary_vv) pack(Gvv_, v, g_ + nocc_);
    if (e_.vary_vv) {
      // A common constant on both diagonals leaves the objective as it is;
      // u u^T lifts that zero eigenvalue.
      for (int p = 0; p < n_; ++p) u_[p] = 0.0;
      // u has o + v equal entries at the packed diagonal positions and unit length; with o = 2 and
      // v = 3 each is 1/sqrt(5). The zero eigenvalue thus becomes 1, and since the gradient has no
      // component along u, the step is not pushed that way.
      const double c = 1.0 / std::sqrt(double(o + v));
      for (int i = 0; i < o; ++i) u_[packed_mmp2(i) + i] = c;
      for (int a = 0; a < v; ++a) u_[nocc_ + packed_mmp2(a) + a] = c;
      mat_rank_update(Hp_, u_, u_, n_, n_, 0, 1.0, 1.0);
    }
    // Eigenvector k is row k of V_. The gradient is projected on these rows, the bounded step is
    // found one component per eigenvalue, and the second loop turns it back into packed variables.
    eig_sym(Hp_, V_, h_, n_);
    for (int k = 0; k < n_; ++k) {
      double s = 0.0;
      for (int p = 0; p < n_; ++p) s += V_[k * n + p] * g_[p];
      gc_[k] = s;
    }
    vec_trust_step_diag(xc_, gc_, h_, nullptr, nullptr, n_, kRadius);
    for (int p = 0; p < n_; ++p) {
      double s = 0.0;
      for (int k = 0; k < n_; ++k) s += V_[k * n + p] * xc_[k];
      x_[p] = s;
    }
    // Off-diagonal entries now hold the full variable in both positions, twice the actual change
    // of H. They are printed in this form and halved in apply_step.
    unpack(x_, o, Xoo_);
    if (e_.vary_vv) unpack(x_ + nocc_, v, Xvv_);
    return norm_mmp2(x_, n_);
  }

  void print_iteration(int it, double f, double xn) const {
    const int o = d_.o, v = d_.v;
    const double gn = norm_mmp2(g_, n_);
    if (e_.fit_lines) {
      std::printf("iteration %2d: f=%18.15lf g=%10.8lf x=%10.8lf\n", it, f, gn, xn);
      print("Goo:", Goo_, o, o);
      print("Gvv:", Gvv_, v, v);
      print("Xoo:", Xoo_, o, o);
      print("Xvv:", Xvv_, v, v);
    }
    print("gc:", gc_, 1, n_);
    print("h:", h_, 1, n_);
    print("xc:", xc_, 1, n_);
    print("C:", V_, n_, n_);
    if (!e_.fit_lines) {
      print("Xoo:", Xoo_, o, o);
      if (e_.vary_vv) print("Xvv:", Xvv_, v, v);
      std::printf(" g=%10.8lf x=%10.8lf\n", gn, xn);
    }
    std::fflush(stdout);
  }

  // H += X with the off-diagonal elements halved; when both blocks vary,
  // the diagonal shift that keeps the trace of Hoo is taken off both.
  void apply_step() {
    // Halving matches the unit changes used for the Hessian columns. It must happen once per step,
    // after printing, as Xoo_ and Xvv_ are changed in place.
    const int o = d_.o, v = d_.v;
    for (int i = 0; i < o; ++i)
      for (int j = 0; j < o; ++j)
        if (i != j) Xoo_[i64(i) * o + j] *= 0.5;
    if (e_.vary_vv) {
      for (int a = 0; a < v; ++a)
        for (int b = 0; b < v; ++b)
          if (a != b) Xvv_[i64(a) * v + b] *= 0.5;
      // With occupied diagonal steps 0.1 and 0.3, t / o is 0.2: they become -0.1 and 0.1, and each
      // virtual diagonal step drops by 0.2. The same constant leaves both blocks, so the objective
      // does not change.
      double t = 0.0;
      for (int i = 0; i < o; ++i) t += Xoo_[i64(i) * o + i];
      for (int i = 0; i < o; ++i) Xoo_[i64(i) * o + i] -= t / o;
      for (int a = 0; a < v; ++a) Xvv_[i64(a) * v + a] -= t / o;
    }
    icc::axpy(Hoo_, Xoo_, d_.n.oo, 1.0);
    if (e_.vary_vv) icc::axpy(Hvv_, Xvv_, d_.n.vv, 1.0);
  }

  const icc_mmp2_inputs& in_;
  // Only a reference is kept. The callers pass a braced temporary, which lives until the call of
  // optimise returns, so an engine must not outlive that call.
  const engine_settings& e_;
  const dims d_;
  double *Hoo_, *Hvv_;
  const int nocc_, n_; // occupied variables, all variables
  icc::work_block w_;
  double *Goo_, *Gvv_, *Xoo_, *Xvv_, *Yoo_, *Yvv_;
  double *Hp_, *V_, *h_, *g_, *gc_, *xc_, *x_, *u_;
};

void optimise(const icc_mmp2_inputs& in, const engine_settings& e, double* Hoo, double* Hvv) {
  engine(in, e, Hoo, Hvv).run();
}

// Writes the blocks back into "voo", "vvv" and prints them with their
// change from the blocks the records held.
void write_blocks(const icc_record_set& r, const double* Hoo, const double* Hvv,
                  const double* Foo_start, const double* Fvv_start) {
  const int o = r.no, v = r.nv;
  const icc::sizes n(o, v);
  icc::work_block w({n.oo, n.vv});
  // The start blocks are the copies taken from "voo" and "vvv" before the optimisation, not the
  // Fock blocks.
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
  // Hoo and Hvv are updated in place. Only Hoo varies here, so Hvv goes back as it was read and
  // the printed Vvv is zero.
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
  // Both blocks vary, starting from the records, so the number of variables is o(o + 1)/2 + v(v +
  // 1)/2, and each iteration needs one Hessian product for each of them.
  optimise(in, {icc_mmp2_density_fit, icc_mmp2_density_fit_hessian_product, true, true}, Hoo,
           Hvv);
  write_blocks(r, Hoo, Hvv, Soo, Svv);
}

// Keeps H = F + c1 B1 + c2 B2 and runs Newton steps in the two coefficients alone. It starts from
// the Fock blocks and not from "voo" and "vvv", which are only written at the end.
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
  // The virtual parts of both directions are zero, so Hvv stays equal to Fvv; the terms with Bvv
  // below keep the general form.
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
        Hp[packed_mmp2(k) + l] = dot(Boo + k * n.oo, Yoo + l * n.oo, n.oo) +
                            dot(Bvv + k * n.vv, Yvv + l * n.vv, n.vv);
    print("g:", g, 1, p);
    print("H:", Hp, p, 0);
    eig_sym(Hp, V, h, p);
    // Written out for p = 2, like the back-transformation of x below; a third direction would need
    // loops in both places.
    for (int k = 0; k < p; ++k) gc[k] = V[k * p] * g[0] + V[k * p + 1] * g[1];
    vec_trust_step_diag(xc, gc, h, nullptr, nullptr, p, radius);
    for (int q = 0; q < p; ++q) x[q] = V[q] * xc[0] + V[p + q] * xc[1];
    const double gn = norm_mmp2(g, p), xn = norm_mmp2(x, p);
    std::printf("iteration %2d: f=%18.15lf g=%10.8lf x=%10.8lf\n", it, f, gn, xn);
    print("gc:", gc, 1, p);
    print("h:", h, 1, p);
    print("xc:", xc, 1, p);
    print("C:", V, p, p);
    std::fflush(stdout);
    // Unlike in the engine, the test comes before the update: a step within the threshold is
    // dropped, and the last printed f belongs to the H that is written.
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
  // The gradient blocks are no longer needed and take the change from the Fock blocks for
  // printing.
  for (i64 k = 0; k < n.oo; ++k) Goo[k] = Hoo[k] - Foo[k];
  for (i64 k = 0; k < n.vv; ++k) Gvv[k] = Hvv[k] - Fvv[k];
  print("Voo:", Goo, o, o);
  print("Vvv:", Gvv, v, v);
  std::fflush(stdout);
}

} // namespace talvero
