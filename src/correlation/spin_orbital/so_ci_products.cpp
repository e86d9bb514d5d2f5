// De-excitation contractions of triples and quadruples arrays onto singles
// and doubles, and the doubles CI with squared-doubles quadruples (CIDD_N10).
#include "correlation/spin_orbital/so_ci_products.hpp"

#include "correlation/spin_orbital/so_ccsd.hpp"
#include "correlation/spin_orbital/so_kernels.hpp"
#include "correlation/spin_orbital/so_triples.hpp"
#include "correlation/spin_orbital_solvers/so_diis.hpp"
#include "correlation/spin_orbital_solvers/so_reference_ritz.hpp"

#include "numeric/kernels/vector_kernels.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"

#include <cmath>
#include <cstdio>

namespace talvero {

namespace {

using i64 = std::int64_t;

} // namespace

// Adds x/4 * sum over c, d, k, l of A(cd, kl) Z(a cd, i kl) to Y(a, i). The 1/4 offsets the
// fourfold count of each distinct double when both arrays are antisymmetric. Y is accumulated and
// must not overlap A or Z.
void so_doubles_singles_contract(double* Y, const double* A, const double* Z, double x,
                                 so_dims d) {
  const i64 V = d.nv, O = d.no, VV = d.vv(), OO = d.oo(), V3 = VV * V;
  for (i64 kl = 0; kl < OO; ++kl)
    for (i64 i = 0; i < O; ++i) {
      // The first index runs fastest: with nv = 3 and no = 2, i = 1 and kl = 2 start at 27 * (1 +
      // 2 * 2) = 135, and cd = 4 adds 3 * 4 = 12.
      const double* z = Z + V3 * (i + O * kl);
      double* y = Y + V * i;
      for (i64 cd = 0; cd < VV; ++cd) {
        const double f = 0.25 * x * A[cd + VV * kl];
        if (f == 0.0) continue;
        const double* zc = z + V * cd;
        for (i64 a = 0; a < V; ++a) y[a] += f * zc[a];
      }
    }
}

// Adds x * sum over c, k of B(c, k) T3(ab c, ij k) to Y(ab, ij). Each pair c, k is met once, so
// there is no factor 1/4 here.
void so_vvoo_add_vvvooo_times_vo(double* Y, const double* B, const double* T3, double x,
                                 so_dims d) {
  const i64 V = d.nv, O = d.no, VV = d.vv(), OO = d.oo(), V3 = VV * V;
  for (i64 k = 0; k < O; ++k)
    for (i64 ij = 0; ij < OO; ++ij) {
      double* y = Y + VV * ij;
      for (i64 c = 0; c < V; ++c) {
        const double f = x * B[c + V * k];
        if (f == 0.0) continue;
        const double* t = T3 + VV * c + V3 * (ij + OO * k);
        for (i64 ab = 0; ab < VV; ++ab) y[ab] += f * t[ab];
      }
    }
}

// Y(ab, ij) gains x/4 * sum over c, d, k, l of A(cd, kl) Q(ab cd, ij kl). Q is a full array in
// which ab runs fastest, then cd, ij and kl.
void so_doubles_pair_contract(double* Y, const double* A, const double* Q, double x, so_dims d) {
  const i64 VV = d.vv(), OO = d.oo(), V4 = VV * VV;
  for (i64 kl = 0; kl < OO; ++kl)
    for (i64 ij = 0; ij < OO; ++ij) {
      double* y = Y + VV * ij;
      const double* q = Q + V4 * (ij + OO * kl);
      for (i64 cd = 0; cd < VV; ++cd) {
        const double f = 0.25 * x * A[cd + VV * kl];
        if (f == 0.0) continue;
        const double* qc = q + VV * cd;
        for (i64 ab = 0; ab < VV; ++ab) y[ab] += f * qc[ab];
      }
    }
}

namespace {

constexpr int kIterationsCiProducts = 128;
constexpr double kGradient = 1e-6;

void print_line(double E, double a, double g) {
  std::printf(" E=%14.10lf, T=%14.10lf, G=%14.10lf\n", E, std::sqrt(a), g);
  std::fflush(stdout);
}

// Called after the line is printed, so the bad values stay visible, and before the threshold test,
// which a NaN would fail silently.
void check_finite(const char* name, double E, double g, int it) {
  if (std::isfinite(E) && std::isfinite(g)) return;
  std::printf("\n %s: the energy or the gradient is not a number at iteration %d\n", name, it);
  run_abort();
}

} // namespace

namespace {

// CIDD with the squared-doubles quadruples stored (N10) or replaced by
// doubles contractions of X with X and the integrals.
void run_cidd(const so_call& c, bool stored) {
  const so_dims d = c.dims;
  const i64 N2 = d.vvoo(), N4 = N2 * N2;
  std::printf("\n CIDD: N2=%lld N4=%lld\n", static_cast<long long>(N2),
              static_cast<long long>(N4));
  std::fflush(stdout);
  const so_loaded_blocks blocks(c);
  const so_blocks_view b = blocks.view();
  // Without storage both arrays need only doubles size, because they hold contractions of X with
  // the quadruples: for N2 = 576 that is 576 elements each instead of 331776.
  MemDoubles X(N2), Y(N2), Q(stored ? N4 : N2), S(stored ? N4 : N2);
  auto dot2 = [&](const double* u, const double* v) { return vec_dot(u, v, N2) / 4; };
  vec_fill(X.data(), N2, 0.0);
  so_t2_update_denominators(X.data(), b.V, b.Foo, b.Fvv, 0.0, d);

  // Doubles CI in intermediate normalisation.
  double E = 0.0, g = 0.0;
  bool converged = false;
  so_reference_ritz ritz(N2);
  so_diis diis(N2);
  for (int it = 0; it < kIterationsCiProducts; ++it) {
    vec_copy(Y.data(), b.V, N2);
    so_t2_residual_t2_linear(Y.data(), X.data(), b.Foo, b.Fvv, b.Roooo, b.Rvovo, b.Rvvvv, d);
    const double a = dot2(X.data(), X.data());
    // Y holds V + H X at this point, so the numerator is 2 V.X + X.H X; the residual Y - E X is
    // formed only afterwards.
    E = (dot2(b.V, X.data()) + dot2(Y.data(), X.data())) / (1 + a);
    vec_axpy(Y.data(), X.data(), N2, -E);
    g = std::sqrt(dot2(Y.data(), Y.data()));
    print_line(E, a, g);
    check_finite("CIDD", E, g, it);
    if (g <= kGradient) {
      converged = true;
      break;
    }
    if (g > so_reference_ritz::kResidual)
      ritz.extrapolate(E, {{X.data(), Y.data(), b.V, N2, 0.25}});
    else
      diis.extrapolate({{X.data(), Y.data(), N2, 0.25}});
    so_t2_update_denominators(X.data(), Y.data(), b.Foo, b.Fvv, 0.0, d);
  }
  // This stage only supplies a starting X for the second loop, so reaching the limit gives a
  // message and not a stop.
  if (!converged)
    std::printf(" CIDD: the doubles CI is not converged in %d iterations (G =%10.3le); the"
                " quadruples stage starts from its last amplitudes\n",
                kIterationsCiProducts, g);

  // |0> + X + Q with Q = X^X / 2: the Rayleigh quotient and its gradient.
  // Stored: Q and S, the quadruples of H (X + Q). Otherwise Z = X o Q in
  // the place of Q and W = X o S in the place of S (both in Q, S here).
  converged = false;
  // The kept vectors belong to the plain doubles equations and would not fit the gradients of the
  // quotient with quadruples.
  diis.reset();
  for (int it = 0; it < kIterationsCiProducts; ++it) {
    double a = dot2(X.data(), X.data()), sq = 0.0;
    vec_copy(Y.data(), b.V, N2);
    so_t2_residual_t2_linear(Y.data(), X.data(), b.Foo, b.Fvv, b.Roooo, b.Rvovo, b.Rvvvv, d);
    if (stored) {
      vec_fill(Q.data(), N4, 0.0);
      so_t4_add_scaled_t2_t2_product(Q.data(), X.data(), X.data(), 0.5, d);
      a += vec_dot(Q.data(), Q.data(), N4) / 576;
      so_t2_residual_from_t4(Y.data(), Q.data(), b.V, d);
      vec_fill(S.data(), N4, 0.0);
      // S takes V acting beside X, then the linear action of H on Q, so its product with Q
      // supplies both the <Q|H|X> and the <Q|H|Q> parts of E. The divisor 576 is 4! * 4!.
      so_t4_add_t2_t2_product(S.data(), X.data(), b.V, d);
      so_t4_residual_t4_linear(S.data(), Q.data(), b.Foo, b.Fvv, b.Roooo, b.Rvovo, b.Rvvvv, d);
      sq = vec_dot(S.data(), Q.data(), N4) / 576;
    } else {
      vec_fill(Q.data(), N2, 0.0);
      so_doubles_intermediates(Q.data(), X.data(), X.data(), X.data(), 0.5, d);
      // The 1/8 is the 1/4 of a doubles sum times the 1/2 in Q = X^X / 2, since <Q|Q> is half of
      // X.(X o Q).
      a += vec_dot(Q.data(), X.data(), N2) / 8;
      so_t2_residual_quadratic(Y.data(), X.data(), X.data(), b.V, 1.0, d);
      vec_fill(S.data(), N2, 0.0);
      so_t2_residual_quadratic(S.data(), X.data(), b.V, X.data(), 1.0, d);
      so_t2_residual_quadratic(S.data(), b.V, X.data(), X.data(), 1.0, d);
      so_doubles_pair_product_hamiltonian(S.data(), X.data(), X.data(), X.data(), b.Foo, b.Fvv,
                                          b.Roooo, b.Rvovo, b.Rvvvv, 0.5, d);
      sq = vec_dot(S.data(), X.data(), N2) / 8;
    }
    // E must be formed before X o S is added to Y: dot2 of X with X o S is already 2 sq, so a
    // later Y.X would count the quadruples part again.
    E = (dot2(b.V, X.data()) + dot2(Y.data(), X.data()) + sq) / (1 + a);
    vec_axpy(Y.data(), X.data(), N2, -E);
    // A change dX alters Q by X^dX, so the gradient gains X o (S - E Q), contracted here from the
    // stored arrays or already present in the doubles-sized ones.
    if (stored) {
      so_doubles_pair_contract(Y.data(), X.data(), S.data(), 1.0, d);
      so_doubles_pair_contract(Y.data(), X.data(), Q.data(), -E, d);
    } else {
      vec_axpy(Y.data(), S.data(), N2, 1.0);
      vec_axpy(Y.data(), Q.data(), N2, -E);
    }
    g = std::sqrt(dot2(Y.data(), Y.data()));
    print_line(E, a, g);
    check_finite("CIDD", E, g, it);
    if (g <= kGradient) {
      converged = true;
      break;
    }
    diis.extrapolate({{X.data(), Y.data(), N2, 0.25}});
    so_t2_update_denominators(X.data(), Y.data(), b.Foo, b.Fvv, 0.0, d);
  }
  if (!converged)
    run_stop_not_converged("CIDD equations", kIterationsCiProducts, "iterations",
                           "a fixed limit of the S_ family", g);
  *c.energy = E;
}

} // namespace

// Adds the product of V and W contracted with U, once for each order of the pair. V is an
// amplitude-like argument here, not the integrals. With V = W = X and x = 0.5 the two calls are
// equal and together carry weight 1.
void so_doubles_intermediates(double* Y, const double* U, const double* V, const double* W,
                              double x, so_dims d) {
  so_t2_residual_quadratic(Y, V, W, U, x, d);
  so_t2_residual_quadratic(Y, W, V, U, x, d);
}

void so_run_cidd_n10(const so_call& c) { run_cidd(c, true); }
void so_run_cidd(const so_call& c) { run_cidd(c, false); }

// The count must follow the allocations in run_cidd: the stored variant has X and Y of N2 plus Q
// and S of N2 * N2, the other one four arrays of N2. Both extrapolators are added because they
// exist side by side through the two loops.
std::int64_t so_product_ci_work_doubles(so_method m, so_dims d) {
  const i64 N2 = d.vvoo();
  const i64 blocks = d.oo() + d.vo() + d.vv() + d.oooo() + d.vooo() + 2 * N2 + d.vvvo() +
                     d.vvvv();
  switch (m) {
  case so_method::cidd_n10:
    return blocks + 2 * N2 + 2 * N2 * N2 + so_diis::work_doubles(N2) +
           so_reference_ritz::work_doubles(N2);
  case so_method::cidd:
    return blocks + 4 * N2 + d.oooo() + N2 + d.oo() + d.vv() + so_diis::work_doubles(N2) +
           so_reference_ritz::work_doubles(N2);
  default: return so_cisdsd_work_doubles(m, d);
  }
}

} // namespace talvero
