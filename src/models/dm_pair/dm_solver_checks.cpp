// Developer checks of the DM objective's derivatives and of the response of
// its minimum, against central differences.
#include "models/dm_pair/dm_solvers.hpp"

#include "models/dm_pair/dm_switch_vector.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace talvero {
namespace {

// Compares analytic derivatives of the DM objective with central differences and returns the
// largest deviation found, printing the figures on the way. Each check works on a copy of the
// context whose position or switch pointers lead to local buffers, so the caller's data stay
// unchanged while one coordinate at a time is moved up, moved down and put back. The two mixed
// checks share one frame that also recomputes the switch vector at the moved positions. The
// response check goes further and re-optimises the minimum on both sides of each move.
constexpr double kCoordStep = 0.000244140625; // 2^-12

// A nonzero layout selects the pair-hybrid routine, zero the atom-hybrid one; hessvec below
// follows the same rule, so value, gradient and product in one check belong to the same variables.
void objective(int layout, double* F, double* g, const double* x, const dm_objective_context& c) {
  (layout ? dm_objective_ph : dm_objective_ah)(F, g, x, c);
}
void hessvec(int layout, double* h, const double* x, const double* v,
             const dm_objective_context& c) {
  (layout ? dm_hessvec_ph : dm_hessvec_ah)(h, x, v, c);
}

// Prints " %3d: max=%5.0e" and the analytic, numeric and difference
// columns; returns the largest difference.
double print_columns(int k, const double* analytic, const double* numeric, int L) {
  double worst = 0;
  for (int l = 0; l < L; ++l) worst = std::max(worst, std::fabs(analytic[l] - numeric[l]));
  std::printf(" %3d: max=%5.0e\n", k, worst);
  for (int l = 0; l < L; ++l)
    std::printf(" %15.10lf %15.10lf %13.10lf\n", analytic[l], numeric[l], analytic[l] - numeric[l]);
  return worst;
}

} // namespace

double dm_test_objective_grad_dcoord(const double* x, const double* v,
                                     const dm_objective_context& c) {
  const int L = dm_variable_count(c.flags, c.n, 0, c.e), n3 = 3 * c.n;
  dm_objective_context p = c;
  // These coefficients are set on the copy used by both sides of the comparison, so the result
  // does not depend on the a1 and a2 of the caller.
  p.a1 = 0, p.a2 = 1;
  MemDoubles g(n3), R(n3), grad(std::max(L, 1));
  vec_fill(g.data(), n3, 0.0);
  dm_objective_grad_dcoord(g.data(), v, x, p);
  vec_copy(R.data(), c.R, n3);
  // From here the objective reads the local positions through p, so changing R[k] is enough to
  // move the geometry.
  p.R = R.data();
  double worst = 0;
  for (int k = 0; k < n3; ++k) {
    double F = 0, side[2];
    for (int sgn = 0; sgn < 2; ++sgn) {
      // Both sides start from the stored c.R[k], not from the moved value, so no rounding builds
      // up over the loop; sgn 0 is the upper side and sgn 1 the lower.
      R[k] = c.R[k] + (sgn ? -kCoordStep : kCoordStep);
      dm_objective_ah(&F, grad.data(), x, p);
      // The gradient is contracted with v, because the analytic routine gives the position
      // derivative of v . dF/dx and not that of F. The value F itself is not used.
      side[sgn] = vec_dot(v, grad.data(), L);
    }
    R[k] = c.R[k];
    // Central difference over 2 * 2^-12: the factor 0.5 * 4096 = 2048 is the inverse of that
    // width.
    const double numeric = (side[0] - side[1]) * 0.5 * 4096.0;
    std::printf("g(%3d) = %14.10lf (%13.10lf)\n", k, g[k], g[k] - numeric);
    worst = std::max(worst, std::fabs(g[k] - numeric));
  }
  return worst;
}

double dm_test_objective_third(const double* x, const double* d, const dm_objective_context& c) {
  const int L = dm_variable_count(c.flags, c.n, 0, c.e);
  const double h = 1.52587890625e-05; // 2^-16
  MemDoubles a(L), hp(L), hm(L), y(L);
  // Passing d twice gives the third derivative contracted with d and d, one value per variable.
  // This equals the change of H(x) d along d, which the two Hessian-vector products below measure.
  dm_objective_third(a.data(), x, d, d, c);
  for (int k = 0; k < L; ++k) y[k] = x[k] + h * d[k];
  dm_hessvec_ah(hp.data(), y.data(), d, c);
  for (int k = 0; k < L; ++k) y[k] = x[k] - h * d[k];
  dm_hessvec_ah(hm.data(), y.data(), d, c);
  // 32768 = 2^15 is 1 / (2h) for h = 2^-16. The numeric result replaces hp, and hm is not needed
  // afterwards.
  for (int k = 0; k < L; ++k) hp[k] = (hp[k] - hm[k]) * 32768.0;
  double worst = 0;
  for (int k = 0; k < L; ++k) worst = std::max(worst, std::fabs(a[k] - hp[k]));
  std::printf(" max=%5.0e\n", worst);
  for (int k = 0; k < L; ++k)
    std::printf(" %15.10lf %15.10lf %13.10lf\n", a[k], hp[k], a[k] - hp[k]);
  return worst;
}

namespace {

// Shared frame of the two mixed checks: the analytic matrix (3n rows of L)
// from `analytic` at the switch vector and Jacobian of the positions, the
// numeric rows from `vector` at moved positions with the switch vector
// recomputed.
template <class Analytic, class Vector>
double mixed_check(const dm_objective_context& c, const int* types, const dmdata_rec* params,
                   Analytic analytic, Vector vector) {
  const int L = dm_variable_count(c.flags, c.n, 0, c.e), n3 = 3 * c.n;
  const int T = dm_switch_vector_length(c.flags, c.n);
  // T can be zero when there is no switch value, so the buffers of S and J keep at least one
  // element.
  MemDoubles S(std::max(T, 1)), J(std::max<std::int64_t>(1, static_cast<std::int64_t>(n3) * T)),
      M(static_cast<std::int64_t>(n3) * L), R(n3), vp(L), vm(L);
  dm_objective_context p = c;
  // S and R are handed over by pointer, so each recomputation in the loop below reaches the
  // objective through p without setting p again.
  p.S = S.data();
  p.R = R.data();
  vec_copy(R.data(), c.R, n3);
  dm_pair_switch_vector(S.data(), R.data(), c.flags, types, params, c.n);
  dm_pair_switch_vector_dgeom(J.data(), R.data(), c.flags, types, params, c.n);
  vec_fill(M.data(), static_cast<std::int64_t>(n3) * L, 0.0);
  // This must run before the loop: S and J still belong to the unmoved positions here, and the
  // loop overwrites S.
  analytic(M.data(), J.data(), p);
  double worst = 0;
  for (int k = 0; k < n3; ++k) {
    R[k] = c.R[k] + kCoordStep;
    // The switch vector follows the moved position, so the difference holds the direct position
    // dependence plus the part that goes through S. The analytic side gets that second part from
    // the Jacobian J.
    dm_pair_switch_vector(S.data(), R.data(), c.flags, types, params, c.n);
    vector(vp.data(), p);
    R[k] = c.R[k] - kCoordStep;
    dm_pair_switch_vector(S.data(), R.data(), c.flags, types, params, c.n);
    vector(vm.data(), p);
    R[k] = c.R[k];
    // 2048 = 1 / (2 * 2^-12). The difference replaces vp and is compared with row k of M, which
    // starts at k * L.
    for (int l = 0; l < L; ++l) vp[l] = (vp[l] - vm[l]) * 2048.0;
    worst = std::max(worst, print_columns(k, M.data() + static_cast<std::int64_t>(k) * L,
                                          vp.data(), L));
  }
  return worst;
}

} // namespace

double dm_test_objective_cross(const double* x, const dm_objective_context& c, const int* types,
                               const dmdata_rec* params) {
  return mixed_check(
      c, types, params,
      [&](double* M, const double* J, const dm_objective_context& p) {
        dm_objective_cross(M, x, J, p);
      },
      [&](double* g, const dm_objective_context& p) {
        // The objective needs a place for its value, but only the gradient g enters the
        // difference.
        double F = 0;
        dm_objective_ah(&F, g, x, p);
      });
}

double dm_test_objective_cross_dcoord(const double* x, const double* v,
                                      const dm_objective_context& c, const int* types,
                                      const dmdata_rec* params) {
  return mixed_check(
      c, types, params,
      [&](double* M, const double* J, const dm_objective_context& p) {
        dm_objective_cross_dcoord(M, x, v, J, p);
      },
      [&](double* h, const dm_objective_context& p) { dm_hessvec_ah(h, x, v, p); });
}

double dm_test_response(const double* x, const dm_objective_context& c,
                        const dm_solver_settings& s) {
  const int L = dm_variable_count(c.flags, c.n, 0, c.e), n3 = 3 * c.n;
  dm_objective_context p = c;
  p.a1 = 0, p.a2 = 1;
  dm_solver_settings q = s;
  // The minima must be much sharper than the coordinate step: an error of 2^-36 in one of them
  // grows by 2048 to 2^-25, about 3e-8, in the quotient.
  q.tolerance = 0x1p-36;
  // A zero coefficient gives the atom variables the weight 0 in the proposal.
  q.block_coefficient = 0;
  q.max_iterations = 128;
  q.print = 0;
  MemDoubles M(static_cast<std::int64_t>(n3) * L), X(L), R(n3), xp(L), xm(L);
  vec_fill(M.data(), static_cast<std::int64_t>(n3) * L, 0.0);
  // A null Jacobian leaves out the switch part. This matches the numeric side, where moved keeps
  // the S of the caller while R changes.
  dm_objective_cross(M.data(), x, nullptr, p);
  vec_copy(R.data(), c.R, n3);
  dm_objective_context moved = p;
  moved.R = R.data();
  double worst = 0;
  for (int k = 0; k < n3; ++k) {
    // At a minimum the gradient stays zero as the positions move, so dx/dR_k = -H^-1 d2F/(dx
    // dR_k). Row k of M is therefore the right-hand side, and x must already be a minimum for the
    // comparison to hold.
    dm_solve_cg(X.data(), M.data() + static_cast<std::int64_t>(k) * L, x, p, 0x1p-36, 1024, 0);
    // Both searches start from the unmoved minimum, so they have only a short way to go and tend
    // to stay in the same valley.
    vec_copy(xp.data(), x, L);
    vec_copy(xm.data(), x, L);
    R[k] = c.R[k] + kCoordStep;
    dm_opt_quartic(xp.data(), moved, q);
    R[k] = c.R[k] - kCoordStep;
    dm_opt_quartic(xm.data(), moved, q);
    R[k] = c.R[k];
    for (int l = 0; l < L; ++l) xp[l] = (xp[l] - xm[l]) * 2048.0;
    worst = std::max(worst, print_columns(k, X.data(), xp.data(), L));
  }
  return worst;
}

double dm_test_objective(const double* x, const dm_objective_context& c, int layout) {
  const int L = dm_variable_count(c.flags, c.n, layout, c.e);
  const double h = 1.52587890625e-05; // 2^-16
  std::printf("n = %d\n", L);
  MemDoubles y(L), g(L), gp(L), gm(L), Ha(std::max<std::int64_t>(1, static_cast<std::int64_t>(L) * L)),
      Hn(std::max<std::int64_t>(1, static_cast<std::int64_t>(L) * L)), unit(L);
  double f = 0, fp = 0, fm = 0;
  objective(layout, &f, g.data(), x, c);
  std::printf("f = %15.10lf\n", f);
  vec_copy(y.data(), x, L);
  vec_fill(unit.data(), L, 0.0);
  double worst = 0;
  for (int k = 0; k < L; ++k) {
    y[k] = x[k] + h;
    objective(layout, &fp, gp.data(), y.data(), c);
    y[k] = x[k] - h;
    objective(layout, &fm, gm.data(), y.data(), c);
    y[k] = x[k];
    const double numeric = (fp - fm) * 32768.0;
    std::printf("g(%3d) = %15.10lf (%13.10lf)\n", k, g[k], numeric - g[k]);
    worst = std::max(worst, std::fabs(numeric - g[k]));
    // Row k is the change of the whole gradient when variable k moves, so the two gradient
    // evaluations serve the value check and this row at once.
    for (int m = 0; m < L; ++m) Hn[static_cast<std::int64_t>(k) * L + m] = (gp[m] - gm[m]) * 32768.0;
    unit[k] = 1.0;
    // The product with unit vector k is row k of the analytic Hessian. The unit entry is reset
    // afterwards, so the next product sees a single 1 again.
    hessvec(layout, Ha.data() + static_cast<std::int64_t>(k) * L, x, unit.data(), c);
    unit[k] = 0.0;
  }
  double asym = 0, dmax = 0;
  for (int p = 0; p < L; ++p)
    for (int q = 0; q < L; ++q) {
      const std::int64_t pq = static_cast<std::int64_t>(p) * L + q,
                         qp = static_cast<std::int64_t>(q) * L + p;
      // The asymmetry is measured before the averaging below, which would otherwise remove it from
      // the result.
      asym = std::max(asym, std::fabs(Ha[pq] - Ha[qp]));
    }
  for (int p = 0; p < L; ++p)
    for (int q = 0; q < p; ++q) {
      const std::int64_t pq = static_cast<std::int64_t>(p) * L + q,
                         qp = static_cast<std::int64_t>(q) * L + p;
      // Averaging over q < p handles each pair once and leaves the diagonal as it is.
      Ha[pq] = Ha[qp] = 0.5 * (Ha[pq] + Ha[qp]);
    }
  std::printf("H: a=%5.0e\n", asym);
  out_print_matrix(Ha.data(), L, L, 0);
  std::printf("Hn:\n");
  out_print_matrix(Hn.data(), L, L, 0);
  for (std::int64_t k = 0; k < static_cast<std::int64_t>(L) * L; ++k) {
    // Hn turns into the difference matrix here, so the numeric Hessian has to be printed before
    // this loop.
    Hn[k] -= Ha[k];
    dmax = std::max(dmax, std::fabs(Hn[k]));
  }
  std::printf("d: max=%5.0e\n", dmax);
  out_print_matrix(Hn.data(), L, L, 0);
  return std::max({worst, dmax, asym});
}

} // namespace talvero
