// Minimisers and linear solvers of the DM objective.
#include "models/dm_pair/dm_solvers.hpp"

#include "models/dm/dm_atoms.hpp"
#include "models/dm_blocks/dm_bond_amp_fit.hpp"
#include "models/dm_blocks/dm_density_blocks.hpp"
#include "models/dm_blocks/dm_hybrid_angles.hpp"
#include "numeric/kernels/trust_steps.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace talvero {
namespace {

// Minimises the DM objective over the variable vector x, which is updated in place, and solves the
// linear equations of its response. The iterative searches take a direction from the gradient or
// from a fitted proposal, choose a step length along it and repeat; the Newton and direct solvers
// build the full Hessian from unit products and work in its eigenbasis. Objective, Hessian-vector
// and eigen-solver calls pass through small wrappers that feed one shared set of counters. In
// three of the loops the iteration number turns negative after a small enough step, which grants
// one last pass at the final point before success is returned.
constexpr double kSmallCurvature = 1.52587890625e-05; // 2^-16
// Floor that keeps divisions by eigenvalues finite: the Newton search lifts values of smaller
// magnitude to it, the direct solve lifts everything below it.
constexpr double kFlatEigenvalue = 5.9604644775390625e-08; // 2^-24
// An eigenvalue must lie below this before the Newton search treats a direction without gradient
// as a way down; weaker negative values count as noise.
constexpr double kNegativeCurvature = -0.00390625;      // -2^-8
constexpr double kDmSolversStartAngle = 1.0471975511965976;       // pi/3

dm_solver_profile g_profile;

// Adds the calls and seconds of f to the counters while they are on.
template <class F>
void counted(long& calls, double& seconds, const F& f) {
  // With the counters off, f runs without any clock reading; in both branches it runs exactly
  // once.
  if (!g_profile.enabled) {
    f();
    return;
  }
  const auto t0 = std::chrono::steady_clock::now();
  f();
  seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  ++calls;
}
void count_iteration() {
  if (g_profile.enabled) ++g_profile.iterations;
}

void dm_solvers_objective(int layout, double* F, double* g, const double* x, const dm_objective_context& c) {
  counted(g_profile.objective_calls, g_profile.objective_seconds,
          [&] { (layout ? dm_objective_ph : dm_objective_ah)(F, g, x, c); });
}
void dm_solvers_hessvec(int layout, double* h, const double* x, const double* v,
             const dm_objective_context& c) {
  counted(g_profile.hessvec_calls, g_profile.hessvec_seconds,
          [&] { (layout ? dm_hessvec_ph : dm_hessvec_ah)(h, x, v, c); });
}
// After the call h[k] is an eigenvalue and its eigenvector is the L values from V + k * L on,
// which is how the Newton and direct solvers read them.
void eigen_solve(double* Hp, double* V, double* h, int L) {
  counted(g_profile.solves, g_profile.solve_seconds, [&] { eig_sym(Hp, V, h, L); });
}

void axpy(double* y, double a, const double* x, int n) {
  for (int k = 0; k < n; ++k) y[k] += a * x[k];
}

// A proposal from the settings replaces the built-in one in both searches that use it. y must hold
// a copy of x on entry.
void propose(const dm_solver_settings& s, double* y, const double* x,
             const dm_objective_context& c, double weight, bool line_step) {
  (s.proposal ? s.proposal : dm_fixed_point_proposal)(y, x, c, weight, line_step,
                                                      s.proposal_user);
}

// Weight of the atom variables in the proposal: 0 with fixed traces, else
// the inverse of the coefficient (0 for a zero coefficient: no pull).
double atom_weight(int e, double coefficient) {
  if (e & 8) return 0.0;
  return coefficient != 0 ? 1.0 / coefficient : 0.0;
}

// Symmetrised full Hessian of the layout in packed storage from L unit
// Hessian-vector products; full (L x L) is work.
void packed_hessian(double* Hp, double* full, double* unit, const double* x,
                    const dm_objective_context& c, int layout, int L) {
  // The caller may hand in any scratch vector as unit, so it is cleared first. Each pass sets one
  // entry and resets it.
  vec_fill(unit, L, 0.0);
  for (int k = 0; k < L; ++k) {
    unit[k] = 1.0;
    dm_solvers_hessvec(layout, full + static_cast<std::int64_t>(k) * L, x, unit, c);
    unit[k] = 0.0;
  }
  // Products for p and q can differ by rounding, so the two are averaged. Packed storage holds the
  // lower triangle by rows: p = 2, q = 1 lands at 3 + 1 = 4.
  for (int p = 0; p < L; ++p)
    for (int q = 0; q <= p; ++q)
      Hp[static_cast<std::int64_t>(p) * (p + 1) / 2 + q] =
          0.5 * (full[static_cast<std::int64_t>(p) * L + q] +
                 full[static_cast<std::int64_t>(q) * L + p]);
}

// Pair values of the atom-hybrid pair part made non-negative (the blocks
// and the fit depend on t^2 only).
void pair_values_non_negative(double* Q, const int* flags, int n) {
  int k = 0;
  for (int i = 1; i < n; ++i)
    for (int j = 0; j < i; ++j) {
      // Only the first value of a pair changes sign. For two flagged atoms the other three are
      // skipped, so with flags 1, 1, 0 the pairs start at 0, 4 and 5.
      Q[k] = std::fabs(Q[k]);
      k += flags[i] && flags[j] ? 4 : 1;
    }
}

// Stops the run with a message naming the need when the full Hessian of L
// variables (packed and square) and `vectors` more doubles do not fit into
// the memory left; the Hessian-vector products take four block vectors.
void require_hessian_space(const char* who, int L, std::int64_t vectors,
                           const dm_objective_context& c) {
  // Length of one block vector: a plain atom has 1 value and a flagged one 10, hence n plus 9 per
  // flagged atom. Three atoms with two flagged give 3 + 18 = 21.
  const std::int64_t blocks = c.n + 9 * static_cast<std::int64_t>(dm_count_nonzero(c.flags, c.n));
  // Counted in doubles and in 64 bits, since L * L can exceed an int. For L = 1000 the packed and
  // square matrices alone take 1,500,500 doubles, about 11.4 MB.
  const std::int64_t need = static_cast<std::int64_t>(L) * (L + 1) / 2 +
                            static_cast<std::int64_t>(L) * L + vectors + 4 * blocks;
  std::int64_t left = 0;
  mem(&left, 0, 'm');
  if (8 * need <= left) return;
  std::printf("\n DM pair coordinates, %s: the Hessian of %d variables needs %.1f MB of work"
              " space, %.1f MB are left; raise `$system memory=`\n",
              who, L, 8 * need / 1048576.0, left / 1048576.0);
  run_abort();
}

} // namespace

dm_solver_profile& dm_solver_counters() { return g_profile; }

void dm_solver_counters_reset() {
  // The switch is saved because assigning a fresh profile would turn counting off.
  const bool on = g_profile.enabled;
  g_profile = dm_solver_profile{};
  g_profile.enabled = on;
}

void dm_fixed_point_proposal(double* y, const double* x, const dm_objective_context& c,
                             double weight, bool line_step, void* /*user*/) {
  const int b = dm_count_nonzero(c.flags, c.n);
  // P covers the b hybrid angles and the pair part together, so the pairs begin at y + b and the
  // atom variables, present only when e is nonzero, at y + P.
  const int P = dm_pair_count(c.n, b, 0);
  double* pairs = y + b;
  double* atom_vars = c.e ? y + P : nullptr;
  // Angles first: with the atom variables of the line search they are
  // fitted together with the density blocks, otherwise to the atom blocks
  // of the pair part (plus (A - I)^2 of the atom variables A).
  if (line_step && c.e)
    dm_angle_density_scf(y, atom_vars, pairs, c.z, c.R, c.w, kDmSolversStartAngle, weight, c.flags, c.n);
  else
    dm_angle_start(y, atom_vars, pairs, c.R, c.w, c.flags, kDmSolversStartAngle, c.n, c.e ? 1 : 0);
  // This runs after the angle step because y then carries the new hybrid angles.
  dm_bond_amp_update(y, c.S, c.z, c.R, c.w, c.fit_weights, c.flags, c.n, c.e);
  // Keep the pi vectors on the side of the current point, so the proposed
  // change is small where the fit is sign-blind.
  dm_bond_params_canonical(pairs, x + b, c.R, c.flags, c.n);
  // In the line search the atom variables were already fitted together with the angles, so only
  // the other variant fits them here, after the pair part is final.
  if (!line_step && c.e) dm_density_blocks(atom_vars, y, c.z, c.R, c.w, c.flags, weight, c.n);
}

// Each pass evaluates the gradient, picks a direction, makes it conjugate to the last one if that
// step was a full Newton step, and moves x by a Newton length along it. When -1 is returned for
// the iteration limit, x keeps the steps taken so far.
int dm_opt_cg(double* x, const dm_objective_context& c, const dm_solver_settings& s) {
  if (s.max_iterations < 1) return -1;
  const int L = dm_variable_count(c.flags, c.n, s.layout, c.e);
  MemDoubles g(L), Hd(L), d(L), dp(L);
  // The pair-hybrid layout follows the gradient and makes no proposal, so it needs no real buffer
  // here.
  MemDoubles y(s.layout ? 1 : L);
  bool conjugate = false;
  double q_prev = 0;
  const double weight = atom_weight(c.e, c.a2);
  for (int it = 0;;) {
    count_iteration();
    double f = 0;
    dm_solvers_objective(s.layout, &f, g.data(), x, c);
    const double gmax = vec_max_abs(g.data(), L);
    if (s.print) std::printf("it=%4d: f=%15.10lf g=%11.8lf", it, f, gmax);
    // A negative number marks the pass after a step within the tolerance; the objective above was
    // evaluated once more so that the printed value belongs to the final x.
    if (it < 0 || gmax <= 0) {
      if (s.print) std::printf(" 0\n");
      return 0;
    }
    if (s.layout == 0) {
      vec_copy(y.data(), x, L);
      propose(s, y.data(), x, c, weight, false);
      for (int k = 0; k < L; ++k) d[k] = y[k] - x[k];
      const double gd = vec_dot(g.data(), d.data(), L);
      const double gg = vec_dot(g.data(), g.data(), L), dd = vec_dot(d.data(), d.data(), L);
      // The proposal is dropped for the gradient when the cosine between them is below 1/16, as
      // such a direction hardly changes the value. With a zero proposal both sides are 0, the test
      // fails, and the check of dmax below returns convergence.
      if (std::sqrt(gg * dd) > 16.0 * std::fabs(gd)) {
        vec_copy(d.data(), g.data(), L);
        if (s.print) std::printf(" #");
      } else if (s.print) {
        std::printf("  ");
      }
      const double dmax = vec_max_abs(d.data(), L);
      if (dmax <= 0) {
        if (s.print) std::printf(" 0\n");
        return 0;
      }
      // Scaling makes the largest entry 1, so a step length is the largest change of a variable.
      // The sign of d is free, because the step below takes its sign from -g . d.
      vec_scale(d.data(), L, -1.0 / dmax);
    } else {
      for (int k = 0; k < L; ++k) d[k] = g[k] / gmax;
    }
    if (conjugate) {
      const double t = vec_dot(d.data(), Hd.data(), L);
      // Removes the part of d that is not conjugate to the last direction. Hd and q_prev are still
      // those of the last step, so they must not be overwritten before this point.
      const double beta = q_prev > kSmallCurvature ? -t / q_prev : 0.0;
      axpy(d.data(), beta, dp.data(), L);
      const double dmax = vec_max_abs(d.data(), L);
      // The combination can cancel completely; the gradient then takes over, and gmax is positive
      // here because zero has already returned.
      if (dmax <= 0)
        for (int k = 0; k < L; ++k) d[k] = g[k] / gmax;
      else
        vec_scale(d.data(), L, 1.0 / dmax);
    }
    dm_solvers_hessvec(s.layout, Hd.data(), x, d.data(), c);
    const double q = vec_dot(d.data(), Hd.data(), L);
    // The floor keeps the step downhill where the curvature is zero or negative. With g . d =
    // 0.001 and q = -0.5 it gives -0.001 * 65536 = -65.5, which the limit below cuts to -s.step.
    double step = -vec_dot(g.data(), d.data(), L) / std::max(q, kSmallCurvature);
    if (std::fabs(step) > s.step) {
      step = std::copysign(s.step, step);
      // A cut step does not end at the minimum along d, so the next direction starts afresh
      // without the conjugate term.
      conjugate = false;
    } else {
      conjugate = q > kSmallCurvature;
    }
    q_prev = q;
    axpy(x, step, d.data(), L);
    vec_copy(dp.data(), d.data(), L);
    if (s.print) std::printf(" d=%11.8lf\n", -step);
    if (std::fabs(step) > s.tolerance) {
      if (++it >= s.max_iterations) return -1;
    } else {
      // The complement is negative for every count including the first (0 becomes -1), which a
      // plain minus sign would not achieve.
      it = ~it;
    }
  }
}

int dm_opt_newton(double* x, const dm_objective_context& c, const dm_solver_settings& s) {
  if (s.max_iterations < 1) return -1;
  const int L = dm_variable_count(c.flags, c.n, s.layout, c.e);
  if (L < 1) return 0; // nothing to optimise
  const std::int64_t LL = static_cast<std::int64_t>(L) * L;
  // The seven vectors of length L allocated next are counted here, and the check comes first so
  // that a shortage ends in a clear message.
  require_hessian_space("Newton minimisation", L, 7 * static_cast<std::int64_t>(L), c);
  MemDoubles Hp(static_cast<std::int64_t>(L) * (L + 1) / 2), V(LL), h(L), hs(L), gp(L), qs(L),
      g(L), unit(L), step(L);
  for (int it = 0; it < s.max_iterations;) {
    count_iteration();
    double f = 0;
    dm_solvers_objective(s.layout, &f, g.data(), x, c);
    const double gmax = vec_max_abs(g.data(), L);
    // V holds the full Hessian until the eigen-decomposition overwrites it.
    packed_hessian(Hp.data(), V.data(), unit.data(), x, c, s.layout, L);
    eigen_solve(Hp.data(), V.data(), h.data(), L);
    // Projects the gradient on each eigenvector, so every direction can be treated on its own
    // below.
    for (int k = 0; k < L; ++k) gp[k] = vec_dot(V.data() + static_cast<std::int64_t>(k) * L, g.data(), L);
    // At a saddle the gradient part along a falling direction can vanish; the step would then be
    // zero and pass as converged. Giving it the size of the tolerance avoids that: h = -0.01 with
    // gp = 0 and tolerance 1e-6 continues with gp = 1e-6.
    for (int k = 0; k < L; ++k) {
      // hs is the working copy; h keeps the true eigenvalues for the test above the floor and for
      // printing. Larger negative values stay negative in hs.
      hs[k] = h[k];
      // Along negative curvature without a gradient component: step anyway.
      if (h[k] < kNegativeCurvature && std::fabs(gp[k]) < s.tolerance)
        gp[k] = gp[k] < 0 ? -s.tolerance : s.tolerance;
      if (std::fabs(hs[k]) < kFlatEigenvalue) hs[k] = kFlatEigenvalue;
    }
    vec_trust_step_eigbasis(step.data(), qs.data(), gp.data(), hs.data(), V.data(), nullptr,
                            s.step, L, L, 1);
    const double dmax = vec_max_abs(step.data(), L);
    if (s.print) {
      std::printf("it=%4d: f=%15.10lf g=%10.8lf h=%6.0e,%5.0e d=%10.8lf\n", it, f, gmax, h[0],
                  h[L - 1], dmax);
      if (it < 0 || it + 1 >= s.max_iterations) {
        std::printf("g:\n");
        out_print_matrix(gp.data(), 1, L, 0);
        std::printf("d:\n");
        out_print_matrix(qs.data(), 1, L, 0);
        std::printf("h:\n");
        out_print_matrix(h.data(), 1, L, 0);
        std::printf("C:\n");
        out_print_matrix(V.data(), L, L, 0);
      }
    }
    // The pass after a small step computes everything again for the printed lines but leaves x
    // unchanged.
    if (it < 0) return 0;
    axpy(x, 1.0, step.data(), L);
    if (dmax <= s.tolerance)
      it = ~it;
    else
      ++it;
  }
  return -1;
}

int dm_opt_quartic(double* x, const dm_objective_context& c, const dm_solver_settings& s) {
  if (s.max_iterations < 1) return -1;
  const int b = dm_count_nonzero(c.flags, c.n);
  const int P = dm_pair_count(c.n, b, 0);
  const int L = dm_variable_count(c.flags, c.n, 0, c.e);
  // Number of pair values and pi vector entries, the only part that moves by the line step.
  const int nq = P - b;
  const double weight = atom_weight(c.e, s.block_coefficient);
  MemDoubles y(L);
  for (int it = 0;;) {
    count_iteration();
    vec_copy(y.data(), x, L);
    propose(s, y.data(), x, c, weight, true);
    // From here y is the change and no longer the proposed point.
    for (int k = 0; k < L; ++k) y[k] -= x[k];
    // Angles and atom variables take the proposal at once; the pair part
    // moves along it by the line step.
    axpy(x, 1.0, y.data(), b);
    if (c.e) axpy(x + P, 1.0, y.data() + P, L - P);
    const double dmax = vec_max_abs(y.data() + b, nq);
    double cf[5];
    counted(g_profile.objective_calls, g_profile.objective_seconds, [&] {
      dm_objective_line(cf, x + b, y.data() + b, x, c.e ? x + P : nullptr, c);
    });
    if (s.print) std::printf("it=%3d: f=%20.15lf d=%17.15lf\n", it, cf[0], dmax);
    // The pair part has settled. The angles and atom variables already hold the last proposal.
    if (dmax <= s.tolerance) return 0;
    // cf holds derivatives at s = 0, so dividing by 2, 6 and 24 gives the coefficients of s^2, s^3
    // and s^4. The slope of a quartic is cubic, hence at most three stationary points.
    const double c1 = cf[1], c2 = cf[2] / 2, c3 = cf[3] / 6, c4 = cf[4] / 24;
    double roots[3];
    const int nr = dm_line_stationary_points(roots, c1, c2, c3, c4);
    if (nr == 0) {
      std::printf(" DM pair coordinates: the objective has no minimum along the proposed step\n");
      return -1;
    }
    double df[3];
    int best = 0;
    for (int k = 0; k < nr; ++k) {
      const double z = roots[k];
      // Change of the objective relative to s = 0, without the constant term. With c1 = -2, c2 = 1
      // and the others 0, the point s = 1 gives (1 - 2) * 1 = -1.
      df[k] = (((c4 * z + c3) * z + c2) * z + c1) * z;
      // Comparing values picks the lowest stationary point, and the first one on a tie.
      if (df[k] < df[best]) best = k;
    }
    const double sbest = roots[best];
    axpy(x + b, sbest, y.data() + b, nq);
    pair_values_non_negative(x + b, c.flags, c.n);
    if (s.print) {
      const double cs[4] = {c1, c2, c3, c4};
      // Dividing by powers of dmax expresses the coefficients per unit of the largest pair change;
      // dmax is above the tolerance here.
      for (int i = 1; i <= 4; ++i) std::printf("f%d = %15.10lf\n", i, cs[i - 1] / std::pow(dmax, i));
      for (int k = 0; k < nr; ++k)
        std::printf("%cs = %11.8lf df = %18.15lf\n", k == best ? '*' : ' ', roots[k], df[k]);
    }
    // The direction is not normalised in this search, so the real change is s times dmax: s = 0.8
    // with dmax = 0.25 moves a pair value by at most 0.2.
    if (std::fabs(sbest) * dmax <= s.tolerance) return 0;
    if (++it >= s.max_iterations) return -1;
  }
}

// Keeps r = B + H X and reduces it along conjugate directions, starting from X = 0 where r = B.
// For H = 2 and B = 4 the first step has d = 1 and alpha = -2, so X = -2 and r = 4 - 4 = 0. On a
// return of -1 after the start, X holds the partial solution.
int dm_solve_cg(double* X, const double* B, const double* x, const dm_objective_context& c,
                double tolerance, int max_iterations, int print) {
  const int L = dm_variable_count(c.flags, c.n, 0, c.e);
  if (L < 1) return 0;
  vec_fill(X, L, 0.0);
  if (max_iterations < 1) return -1;
  dm_objective_context h = c;
  // Changed on a copy, so the s share is absent from these products while the context of the
  // caller keeps it.
  h.a1 = 0;
  MemDoubles r(L), d(L), dp(L), Hd(L);
  vec_copy(r.data(), B, L);
  for (int it = 0;;) {
    count_iteration();
    const double rmax = vec_max_abs(r.data(), L);
    if (print) std::printf("it=%4d: g=%14.12lf", it, rmax);
    if (it < 0 || rmax <= 0) {
      if (print) std::printf("\n");
      return 0;
    }
    vec_copy(d.data(), r.data(), L);
    if (it > 0) {
      // Hd still holds H d_prev.
      const double q_prev = vec_dot(dp.data(), Hd.data(), L);
      // Dividing is possible because the previous pass returned unless its curvature was positive.
      axpy(d.data(), -vec_dot(d.data(), Hd.data(), L) / q_prev, dp.data(), L);
    }
    const double dmax = vec_max_abs(d.data(), L);
    if (dmax <= 0) {
      if (print) std::printf(" 0 !\n");
      return -1;
    }
    vec_scale(d.data(), L, 1.0 / dmax);
    dm_solvers_hessvec(0, Hd.data(), x, d.data(), h);
    const double q = vec_dot(d.data(), Hd.data(), L);
    if (q <= 0) {
      if (print) std::printf(" h=%14.12lf !\n", q);
      return -1;
    }
    const double alpha = -vec_dot(d.data(), r.data(), L) / q;
    axpy(X, alpha, d.data(), L);
    // The residual is carried forward with the product already at hand, which saves a second
    // Hessian-vector product per pass.
    axpy(r.data(), alpha, Hd.data(), L);
    vec_copy(dp.data(), d.data(), L);
    if (print) std::printf(" d=%14.12lf\n", -alpha);
    if (std::fabs(alpha) > tolerance) {
      if (++it >= max_iterations) return -1;
    } else {
      it = ~it;
    }
  }
}

// Uses the context as given, including a1, unlike dm_solve_cg. One decomposition serves all m
// columns.
int dm_solve_direct(double* X, const double* B, const double* x, const dm_objective_context& c,
                    int m, int layout) {
  const int L = dm_variable_count(c.flags, c.n, layout, c.e);
  if (L < 1) return 0;
  const std::int64_t LL = static_cast<std::int64_t>(L) * L;
  require_hessian_space("direct response solve", L, 2 * static_cast<std::int64_t>(L), c);
  MemDoubles Hp(static_cast<std::int64_t>(L) * (L + 1) / 2), V(LL), lambda(L), t(L);
  // lambda serves as the unit vector here and receives the eigenvalues only in the next call, so
  // two vectors of length L are enough.
  packed_hessian(Hp.data(), V.data(), lambda.data(), x, c, layout, L);
  eigen_solve(Hp.data(), V.data(), lambda.data(), L);
  // Negative eigenvalues are raised to the floor as well, so the solution is that of a positive
  // definite matrix.
  for (int k = 0; k < L; ++k) lambda[k] = std::max(lambda[k], kFlatEigenvalue);
  // X = -V diag(1/lambda) V^T B, column by column.
  for (int col = 0; col < m; ++col) {
    const double* b = B + static_cast<std::int64_t>(col) * L;
    double* xc = X + static_cast<std::int64_t>(col) * L;
    for (int k = 0; k < L; ++k)
      t[k] = vec_dot(V.data() + static_cast<std::int64_t>(k) * L, b, L) / lambda[k];
    // All of t is computed before xc is cleared, so a column of B is read completely before its
    // solution is written.
    vec_fill(xc, L, 0.0);
    for (int k = 0; k < L; ++k) axpy(xc, -t[k], V.data() + static_cast<std::int64_t>(k) * L, L);
  }
  return L;
}

} // namespace talvero
