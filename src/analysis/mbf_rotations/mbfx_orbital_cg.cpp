// Conjugate-gradient orbital solvers with a secant line search.
#include "analysis/mbf_rotations/mbfx_orbital_cg.hpp"

#include "analysis/mbf_rotations/mbfx_norm_objective.hpp"
#include "analysis/mbf_rotations/mbfx_rotation_objective.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/plane_rotations.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Bounds one move away from a line-search point. Directions are scaled to a measure of 1, so the
// first trial changes no angle, or no column in norm, by more than 0.125.
constexpr double kOcgMaxStep = 0.125;
// Keeps the divisor of a step positive, so flat or negative curvature still gives a step down the
// slope: slope -0.5 over 1e-6 is 5e5, which ocg_clamp cuts to 0.125.
constexpr double kOcgMinCurvature = 1e-6;
constexpr int kOcgMaxTrials = 12;

// One solver: its sizes, stops and the collective operations at X.
struct OcgProblem {
  i64 size = 0;     // parameters: angles or coefficients
  int N = 0, n = 0; // orbitals: n columns of N
  bool rotation = true;
  int limit = 0;         // outer iterations
  // tol is compared with the measure of the gradient, ltol with the slope along the direction,
  // which ends a line search.
  double tol = 0, ltol = 0;
  std::function<void(double* f, double* g, double* X)> value_grad;
  std::function<void(double* h, const double* X, const double* v)> hessvec;
  // Master, at the start of an iteration; false stops the solver.
  std::function<bool(double* X)> prepare;
  std::function<void(double* g)> mask;    // master, after every gradient
};

double ocg_clamp(double t) { return std::clamp(t, -kOcgMaxStep, kOcgMaxStep); }

// Largest |v_p| (rotations) or largest column norm (coefficients).
double ocg_measure(const OcgProblem& p, const double* v) {
  double m = 0.0;
  if (p.rotation) {
    for (i64 k = 0; k < p.size; ++k) m = std::max(m, std::fabs(v[k]));
    return m;
  }
  for (int k = 0; k < p.n; ++k) {
    const double* c = v + i64{k} * p.N;
    m = std::max(m, std::sqrt(vec_dot(c, c, p.N)));
  }
  return m;
}

// Stop decisions are made from master-only data, so they are broadcast: every process has to leave
// the loops at the same point, or the collective calls would no longer pair up.
int ocg_share(int flag) {
  message(&flag, 1, MSG_INT, 0, 'b');
  return flag;
}

void ocg_print_point(double t, double df, double dg) {
  std::printf(" d = %10.8lf f = %13.10lf g = %11.8lf\n", t, df, dg);
  std::fflush(stdout);
}

// The orbitals at step t along d from X0, on the master's arrays; the
// rotation is collective.
void ocg_trial(const OcgProblem& p, double* X, const double* X0, double* s, const double* d,
               double t) {
  const i64 len = i64{p.N} * p.n;
  const bool master = run_state.master;
  // Each trial starts again from X0, so t is the whole step and not an increment.
  if (master) std::copy(X0, X0 + len, X);
  if (p.rotation) {
    // s can serve as work here because the previous direction it held was last needed for the
    // conjugation in ocg_run.
    if (master)
      for (i64 k = 0; k < p.size; ++k) s[k] = t * d[k];
    mat_rotate_by_angles(X, X, s, p.N, p.n, p.n);
  } else if (master) {
    for (i64 k = 0; k < len; ++k) X[k] += t * d[k];
  }
}

void ocg_run(const OcgProblem& p, double* X) {
  if (p.limit < 1) return;
  const bool master = run_state.master;
  // A rotation problem with n = 1 has no angles; the floor of 1 keeps the request non-empty.
  const i64 len = i64{p.N} * p.n, sz = p.size > 0 ? p.size : 1;
  double* area = mem_take_doubles_master(4 * sz + (len > 0 ? len : 1));
  double *g = area, *d = nullptr, *Hd = nullptr, *s = nullptr, *X0 = nullptr;
  if (master) {
    d = g + sz;
    Hd = d + sz;
    s = Hd + sz;
    X0 = s + sz;
  }
  double f = 0.0;
  for (int it = 0; it < p.limit; ++it) {
    if (p.prepare && !ocg_share(master ? (p.prepare(X) ? 1 : 0) : 0)) break;
    p.value_grad(&f, g, X);
    int go = 0;
    double gm = 0.0;
    if (master) {
      // Masking before measuring keeps frozen coefficients out of both the convergence test and
      // the direction.
      if (p.mask) p.mask(g);
      gm = ocg_measure(p, g);
      std::printf("It=%4d: f=%16.12lf g=%13.10lf\n", it, f, gm);
      std::fflush(stdout);
      go = gm > p.tol ? 1 : 0; // a zero or non-finite measure stops too
      if (go)
        for (i64 k = 0; k < p.size; ++k) d[k] = -g[k] / gm;
    }
    if (!ocg_share(go)) break;
    // Removes from the steepest descent the part that is not conjugate to the last direction s,
    // using the Hessian at the current X: beta = d.Hs / s.Hs makes s.Hd = 0. For d.Hs = 2 and s.Hs
    // = 4, half of s is subtracted. If s.Hs is zero, d stays the steepest descent.
    if (it > 0) {
      p.hessvec(Hd, X, s);
      if (master) {
        const double sHs = vec_dot(s, Hd, p.size);
        if (sHs != 0.0) {
          const double beta = vec_dot(d, Hd, p.size) / sHs;
          for (i64 k = 0; k < p.size; ++k) d[k] -= beta * s[k];
        }
        const double dm = ocg_measure(p, d);
        if (dm > 0.0)
          for (i64 k = 0; k < p.size; ++k) d[k] /= dm;
      }
    }
    // Hd held H s until now; the first step length needs H d for the final, rescaled direction.
    p.hessvec(Hd, X, d);
    double t = 0.0, f0 = f;
    mbfx_secant_search ls;
    if (master) {
      const double d1 = vec_dot(d, g, p.size);
      const double q = std::max(vec_dot(d, Hd, p.size), kOcgMinCurvature);
      // Newton step along d: slope -0.3 and curvature 2 give 0.15, cut to 0.125.
      t = ocg_clamp(-d1 / q);
      std::copy(X, X + len, X0);
      ocg_print_point(0.0, 0.0, d1);
      ls = {{0.0, f0, d1}, {}, false, f0};
    }
    for (int trial = 0; trial < kOcgMaxTrials; ++trial) {
      ocg_trial(p, X, X0, s, d, t);
      p.value_grad(&f, g, X);
      int more = 0;
      if (master) {
        if (p.mask) p.mask(g);
        const double dd = vec_dot(d, g, p.size);
        ocg_print_point(t, f - f0, dd);
        if (std::fabs(dd) > p.ltol) more = mbfx_secant_next_step(&t, &ls, {t, f, dd}) ? 1 : 0;
      }
      if (!ocg_share(more)) break;
    }
    // The length of s does not matter, since beta s is unchanged when s is scaled; d is stored
    // without the step t.
    if (master) std::copy(d, d + p.size, s);
  }
  mem_give_master(area);
}

} // namespace

bool mbfx_secant_next_step(double* t, mbfx_secant_search* s, mbfx_secant_point trial) {
  mbfx_secant_point &A = s->A, &B = s->B;
  // While A is still the starting point, a trial above the starting value is not recorded; the
  // step is halved towards zero instead.
  if (A.t == 0.0 && trial.f > s->f0) {
    *t *= 0.5;
    return true;
  }
  // The new trial replaces the point with the higher value, so the lower one survives as the base
  // of the next step.
  if (!s->have_b || A.f <= B.f) {
    B = trial;
    s->have_b = true;
  } else {
    A = trial;
  }
  if (B.t == A.t) {
    std::printf(" line search: both bracket points at step %.10lf, no secant; the search ends\n",
                A.t);
    std::fflush(stdout);
    return false;
  }
  // The change of slope between the points estimates the curvature, and the step starts from the
  // lower point. With slopes -1 at 0 and -0.2 at 0.1, q = 8; if B is lower, t = 0.1 + 0.2/8 =
  // 0.125.
  const double q = std::max((B.g - A.g) / (B.t - A.t), kOcgMinCurvature);
  *t = B.f > A.f ? A.t + ocg_clamp(-A.g / q) : B.t + ocg_clamp(-B.g / q);
  if (*t < 0.0) *t = 0.5 * (A.t + B.t);
  return true;
}

void mbfx_rot_penalty_cg(double* X, const int* offs, int nb, int n, double a, double b, double c) {
  if (nb < 1 || n < 1) return;
  OcgProblem p;
  p.size = i64{n} * (n - 1) / 2;
  p.N = offs[nb];
  p.n = n;
  p.limit = 8192;
  p.tol = 1e-8;
  p.ltol = 1.25e-9;
  p.value_grad = [&](double* f, double* g, double* Xc) {
    mbfx_rot_penalty_value_grad(f, g, Xc, offs, nb, n, a, b, c);
  };
  p.hessvec = [&](double* h, const double* Xc, const double* v) {
    // No Fock matrix is needed, as its weight is passed as 0.
    mbfx_rot_objective_hessvec(h, nullptr, Xc, v, offs, nb, 0.0, a, b, c, n, 0);
  };
  ocg_run(p, X);
}

void mbfx_rot_objective_cg(const double* F, double* X, const int* offs, int nb, int n, int e,
                           int maxit, double w, double a, double b, double c, double tol) {
  if (nb < 1 || n < 1) return;
  OcgProblem p;
  p.size = i64{n} * (n - 1) / 2;
  p.N = offs[nb];
  p.n = n;
  p.limit = maxit;
  p.tol = tol;
  p.ltol = 0.125 * tol;
  p.value_grad = [&](double* f, double* g, double* Xc) {
    mbfx_rot_objective_value_grad(f, g, F, Xc, offs, nb, w, a, b, c, n, e);
  };
  p.hessvec = [&](double* h, const double* Xc, const double* v) {
    mbfx_rot_objective_hessvec(h, F, Xc, v, offs, nb, w, a, b, c, n, e);
  };
  ocg_run(p, X);
}

void mbfx_norm_objective_cg(const double* F, double* X, const double* mask, const int* offs,
                            int nb, int n, int maxit, double a0, double a1, double a2, double a,
                            double b, double c, double tol) {
  if (nb < 1 || n < 1) return;
  OcgProblem p;
  p.N = offs[nb];
  p.n = n;
  p.size = i64{p.N} * n;
  p.rotation = false;
  p.limit = maxit;
  p.tol = tol;
  p.ltol = 0.125 * tol;
  const i64 len = p.size;
  const int N = p.N;
  p.value_grad = [&](double* f, double* g, double* Xc) {
    mbfx_norm_value_grad_select(f, g, F, Xc, offs, nb, a0, a1, a2, a, b, c, n);
  };
  p.hessvec = [&](double* h, const double* Xc, const double* v) {
    mbfx_norm_hessvec_select(h, F, Xc, v, offs, nb, a0, a1, a2, a, b, c, n);
  };
  // The mask comes before the normalisation, so the unit length refers to the coefficients that
  // remain. Trials are not renormalised, so a run that ends at the iteration limit can leave norms
  // other than 1.
  p.prepare = [&](double* Xc) {
    if (mask)
      for (i64 k = 0; k < len; ++k) Xc[k] *= mask[k];
    for (int k = 0; k < n; ++k) {
      double* x = Xc + i64{k} * N;
      const double r = std::sqrt(vec_dot(x, x, N));
      // Written as a negation so that a NaN norm stops the solver as well.
      if (!(r > 0.0)) {
        // A column without direction has no normalised form.
        std::printf(" orbital %d is zero%s; it cannot be normalised, the solver stops\n", k + 1,
                    mask ? " under the mask" : "");
        std::fflush(stdout);
        return false;
      }
      for (int q = 0; q < N; ++q) x[q] /= r;
    }
    return true;
  };
  // With masked gradients the directions stay zero in the frozen places. The Hessian products need
  // no mask, since they enter only through dot products with those directions.
  if (mask)
    p.mask = [&](double* g) {
      for (i64 k = 0; k < len; ++k) g[k] *= mask[k];
    };
  ocg_run(p, X);
}

} // namespace talvero
