// Radial and Newton searches of a rigid dimer.
#include "geometry/dimer/dimer_search.hpp"

#include "geometry/dimer/dimer_config.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/kernels/trust_steps.hpp"
#include "numeric/linear_algebra/jacobi.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

// Energy and radial derivative at separation r along the unit ray u.
struct RadialPoint {
  double E = 0.0, gr = 0.0;
};

// An energy, a gradient or a Hessian of the surface that is not finite ends
// a search (its code -3): no verdict and no step rests on it.
bool finite(const double* x, int n) { return vec_all_finite(x, n); }

// Places B at distance r along u by writing q[0..2] and leaves the other entries of q alone, so
// the orientation is fixed during a radial search. Because q is written before the evaluation, it
// holds the offending configuration when false is returned.
bool radial_eval(RadialPoint& p, double r, const double* u, double* q, const DimerSystem& sys,
                 const DimerSurface& surface) {
  for (int i = 0; i < 3; ++i) q[i] = r * u[i];
  const int npar = opt_dimer_param_count(sys.kA, sys.kB);
  double a[6], basis[16], gE[6];
  // Mode -1 reads the parameters a and the basis from q; the Newton iterations later use mode 0
  // for the way back from a to q.
  opt_rigid_rotation_with_derivatives(nullptr, nullptr, nullptr, nullptr, q, basis, a, sys.kA,
                                      sys.kB, -1);
  if (opt_dimer_evaluate({.E = &p.E, .gE = gE}, a, basis, sys, nullptr, surface) < 0) return false;
  // Chain rule with the first kA parameters taken as proportional to r: da_i/dr = a_i / r. With gE
  // = (0, 0, 2), a = (0, 0, 6) and r = 6 the slope is 12 / 6 = 2.
  double s = 0.0;
  for (int i = 0; i < sys.kA && i < npar; ++i) s += gE[i] * a[i];
  p.gr = s / r;
  return true;
}

// Splits the position in q[0..2] into a unit direction and a length. The position must not be the
// origin, since the division by r would leave u without numbers.
double ray(double* u, const double* q) {
  const double r = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2]);
  for (int i = 0; i < 3; ++i) u[i] = q[i] / r;
  return r;
}

} // namespace

// Keeps two ends: ra with a derivative above the target and rb with one at or below it. The state
// tells which are known: 0 none, 1 only ra (walking inward), -1 only rb (walking outward), 3 both.
int opt_dimer_press_search(double Fp, double s, double tol, double* E, double* q,
                           const DimerSystem& sys, const DimerSurface& surface) {
  double u[3], r = ray(u, q);
  // The cap grows with the distance so that small steps can still walk far: r = 20 and s = 0.5
  // allow 80 evaluations, twice the 40 needed to reach the centre.
  const int nmax = std::max(32, static_cast<int>(2.0 * r / s));
  const double target = -Fp;
  double ra = 0, ga = 0, rb = 0, gb = 0;
  int state = 0;
  auto bracket_line = [&] {
    opt_dimer_print(" r0=%12.10lf,%12.10lf g0=%13.10lf,%13.10lf\n", rb, ra, gb, ga);
  };
  for (int it = 0; it < nmax; ++it) {
    RadialPoint p;
    if (!radial_eval(p, r, u, q, sys, surface)) return -2;
    if (!std::isfinite(p.E) || !std::isfinite(p.gr)) return -3;
    *E = p.E;
    const double gr = p.gr;
    bool converged = false;
    auto interpolate = [&] {
      // Linear interpolation between the ends. The divisor is positive because ga > target >= gb.
      // With rb = 5, gb = -0.03, ra = 5.5, ga = -0.01 and target -0.02 the result is 5.25.
      const double rn = rb + (target - gb) * (ra - rb) / (ga - gb);
      converged = std::fabs(rn - r) <= tol;
      bracket_line();
      if (!converged) r = rn;
      state = 3;
    };
    if (state == 0) {
      // The point is recorded as an end before r moves. A derivative above the target sends the
      // walk inward, otherwise it goes outward, until an evaluation falls on the other side.
      if (gr > target) state = 1, ra = r, ga = gr, r -= s;
      else state = -1, rb = r, gb = gr, r += s;
      bracket_line();
    } else if (state == 1) {
      if (gr > target) ra = r, ga = gr, r -= s, bracket_line();
      else rb = r, gb = gr, interpolate();
    } else if (state == -1) {
      if (gr > target) ra = r, ga = gr, interpolate();
      else rb = r, gb = gr, r += s, bracket_line();
    } else {
      // Secant through the current point and the nearer end. This must come before the ends are
      // updated: once r has become ra or rb, the differences in that formula would be zero.
      const double rn = std::fabs(r - ra) < std::fabs(r - rb)
                            ? ra + (target - ga) * (r - ra) / (gr - ga)
                            : rb + (target - gb) * (r - rb) / (gr - gb);
      // Replacing the end on the same side of the target preserves ga > target >= gb.
      if (gr > target) ra = r, ga = gr;
      else rb = r, gb = gr;
      converged = std::fabs(rn - r) <= tol;
      opt_dimer_print(" %cr=%12.10lf g=%13.10lf E=%15.10lf\n", converged ? '*' : ' ', r, gr, p.E);
      if (!converged) r = rn;
    }
    std::fflush(stdout);
    // On success r has not been moved, so q and *E both belong to the point just evaluated, not to
    // the proposed one within tol of it.
    if (converged) return 0;
  }
  return -1;
}

int opt_dimer_energy_search(double E0, double s, double tol, double* E, double* q,
                            const DimerSystem& sys, const DimerSurface& surface) {
  double u[3], r = ray(u, q);
  for (int it = 0; it < 16; ++it) {
    RadialPoint p;
    if (!radial_eval(p, r, u, q, sys, surface)) return -2;
    if (!std::isfinite(p.E) || !std::isfinite(p.gr)) return -3;
    *E = p.E;
    double sr = (E0 - p.E) / p.gr; // gr = 0: +-inf, limited below
    // Must precede the clamp, which passes NaN through; the convergence test would then fail and r
    // would be lost. A zero step ends the search here instead.
    if (std::isnan(sr)) sr = 0.0;  // at the target energy with no slope
    // With E0 = 0, E = 0.02 and gr = -0.1 the raw step is +0.2, which s = 0.1 cuts to +0.1.
    sr = std::clamp(sr, -s, s);
    // The limited step is what is tested, so s has to be larger than tol for convergence to mean
    // anything.
    const bool converged = std::fabs(sr) <= tol;
    opt_dimer_print(" it=%2d %cr=%12.10lf E=%15.10lf\n", it, converged ? '*' : ' ', r, p.E);
    std::fflush(stdout);
    if (converged) return 0;
    r += sr;
  }
  return -1;
}

int opt_dimer_point_iterate(const DimerPointSettings& set, double* E, double* q,
                            const DimerSystem& sys, const DimerSurface& surface) {
  const int n = opt_dimer_param_count(sys.kA, sys.kB);
  const bool useF = set.objective_F;
  for (int it = 0; it < set.max_iterations; ++it) {
    double a[6], basis[16], gE[6], HE[21], F = 0.0, gF[6], HF[21];
    opt_rigid_rotation_with_derivatives(nullptr, nullptr, nullptr, nullptr, q, basis, a, sys.kA,
                                        sys.kB, -1);
    DimerEvalOut out{.E = E, .gE = gE, .HE = HE};
    // The outputs for F are requested only when F is the objective; the energy, its gradient and
    // its Hessian are needed in either case.
    if (useF) out.F = &F, out.gF = gF, out.HF = HF;
    if (opt_dimer_evaluate(out, a, basis, sys, set.delta, surface) < 0) return -2;
    const int np = n * (n + 1) / 2;
    if (!std::isfinite(*E) || !finite(gE, n) || !finite(HE, np) ||
        (useF && (!std::isfinite(F) || !finite(gF, n) || !finite(HF, np))))
      return -3;
    double V[36], lam[6], gt[6], st[6], step[6], hw[21], hv[36], he[6];
    // The energy Hessian is diagonalised from a copy, because HE itself may be the matrix handed
    // to the second diagonalisation below.
    std::copy(HE, HE + 21, hw);
    eig_jacobi(hw, hv, he, n, 0);
    // Counts the negative modes of the energy even when F is the objective; m2 below counts those
    // of the objective's own Hessian.
    const int m1 = static_cast<int>(std::count_if(he, he + n, [](double v) { return v < 0.0; }));
    const double* g = useF ? gF : gE;
    eig_jacobi(useF ? HF : HE, V, lam, n, 0);
    int m2 = 0;
    double diag[6], grad[6];
    for (int k = 0; k < n; ++k) {
      if (lam[k] < 0.0) ++m2;
      gt[k] = 0.0;
      // Component of the gradient along eigenvector k, which is stored as row k of V. In this
      // basis the Hessian is diagonal and the trust step separates by mode.
      for (int i = 0; i < n; ++i) gt[k] += V[k * n + i] * g[i];
      // Squared model: a Gauss-Newton step toward a zero of the gradient.
      grad[k] = set.squared ? lam[k] * gt[k] : gt[k];
      // Unrestricted, the squared model gives -gt / lam whatever the sign of lam: lam = -2 and gt
      // = 0.4 make grad = -0.8, diag = 4 and a step of +0.2. That is the Newton step to a
      // stationary point, so negative modes are climbed.
      diag[k] = set.squared ? lam[k] * lam[k] : lam[k];
    }
    vec_trust_step_diag(st, grad, diag, nullptr, nullptr, n, set.trust);
    double gn = 0.0, sn = 0.0;
    for (int i = 0; i < n; ++i) {
      step[i] = 0.0;
      for (int k = 0; k < n; ++k) step[i] += V[k * n + i] * st[k];
      gn += g[i] * g[i], sn += step[i] * step[i];
    }
    gn = std::sqrt(gn), sn = std::sqrt(sn);
    if (!std::isfinite(sn)) return -3;
    // The test is on the step length, not on the gradient. On convergence the step is not applied,
    // so q and *E still match.
    const bool converged = sn <= set.tolerance;
    const char mark = converged ? '*' : ' ';
    if (useF)
      opt_dimer_print(" it=%2d %cE=%15.10lf f=%12.10lf g=%12.10lf d=%12.10lf m=%d,%d\n", it, mark, *E,
                  F, gn, sn, m1, m2);
    else
      opt_dimer_print(" it=%2d %cE=%15.10lf g=%12.10lf d=%12.10lf m=%d\n", it, mark, *E, gn, sn, m1);
    std::fflush(stdout);
    if (converged) return 0;
    for (int i = 0; i < n; ++i) a[i] += step[i];
    // Mode 0 turns the moved parameters back into q and relies on the basis that the mode -1 call
    // filled in this same iteration.
    opt_rigid_rotation_with_derivatives(nullptr, nullptr, nullptr, nullptr, q, basis, a, sys.kA,
                                        sys.kB, 0);
  }
  // The last step has already been applied to q here, so *E belongs to the configuration before
  // it.
  return -1;
}

namespace {

// Full symmetric n x n from packed storage, and back.
void unpack(double* M, const double* P, int n) {
  for (int i = 0, ij = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j, ++ij) M[i * n + j] = M[j * n + i] = P[ij];
}
void pack(double* P, const double* M, int n) {
  for (int i = 0, ij = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j, ++ij) P[ij] = M[i * n + j];
}
void mat_vec(double* y, const double* M, const double* x, int n) {
  for (int i = 0; i < n; ++i) {
    y[i] = 0.0;
    for (int j = 0; j < n; ++j) y[i] += M[i * n + j] * x[j];
  }
}
double dotn(const double* x, const double* y, int n) {
  double s = 0.0;
  for (int i = 0; i < n; ++i) s += x[i] * y[i];
  return s;
}
int negatives(const double* Hp, int n) {
  double w[21], V[36], e[6];
  std::copy(Hp, Hp + n * (n + 1) / 2, w);
  eig_jacobi(w, V, e, n, 0);
  return static_cast<int>(std::count_if(e, e + n, [](double v) { return v < 0.0; }));
}

} // namespace

int opt_dimer_extremal_iterate(const DimerPointSettings& set, double* E, double* F, double* q,
                               const DimerSystem& sys, const DimerSurface& surface) {
  const int n = opt_dimer_param_count(sys.kA, sys.kB), nt = n - 1;
  const double R0 = set.trust;
  // The reference level is saved before the loop because each evaluation overwrites *E. R is the
  // current radius and gp the tangential gradient norm of the previous iteration.
  double Eref = *E, R = R0, gp = 0.0;
  for (int it = 0; it < set.max_iterations; ++it) {
    double a[6], basis[16], gE[6], HEp[21], gF[6], HFp[21];
    opt_rigid_rotation_with_derivatives(nullptr, nullptr, nullptr, nullptr, q, basis, a, sys.kA,
                                        sys.kB, -1);
    if (opt_dimer_evaluate({.E = E, .gE = gE, .HE = HEp, .F = F, .gF = gF, .HF = HFp}, a, basis,
                           sys, set.delta, surface) < 0)
      return -1;
    const int np = n * (n + 1) / 2;
    if (!std::isfinite(*E) || !std::isfinite(*F) || !finite(gE, n) || !finite(gF, n) ||
        !finite(HEp, np) || !finite(HFp, np))
      return -3;
    if (it == 0 && Eref == 0.0) Eref = *E;
    double HE[36], HF[36];
    unpack(HE, HEp, n), unpack(HF, HFp, n);
    // Level step back onto the surface along gE, at most R0 long.
    const double dE = *E - Eref, gg = dotn(gE, gE, n);
    double tau = 0.0;
    if (gg > 0.0) {
      // To first order a step tau gE changes the energy by tau gg, so tau = -dE / gg cancels the
      // offset. With |gE| = 0.1, dE = 0.05 and R0 = 0.25 that step would be 0.5 long, so tau
      // becomes -2.5 instead of -5. A zero gradient leaves tau at 0.
      if (R0 * R0 < dE * dE / gg) tau = (dE > 0.0 ? -R0 : R0) / std::sqrt(gg);
      else tau = -dE / gg;
    }
    double sl[6], g1[6], f1[6], t[6];
    for (int i = 0; i < n; ++i) sl[i] = tau * gE[i];
    // Both gradients are carried to the end of the level step with their Hessians, so the tangent
    // step is planned from there without another evaluation.
    mat_vec(t, HE, sl, n);
    for (int i = 0; i < n; ++i) g1[i] = gE[i] + t[i];
    mat_vec(t, HF, sl, n);
    for (int i = 0; i < n; ++i) f1[i] = gF[i] + t[i];
    const double g1n = std::sqrt(dotn(g1, g1, n));
    if (!(g1n > 0.0)) return -1; // no surface normal
    double nu[6];
    for (int i = 0; i < n; ++i) nu[i] = g1[i] / g1n;
    const int m1 = negatives(HEp, n);
    // Tangent basis: HE with the normal made an eigenvector above the rest.
    double h[6], lo = 0, hi = 0, evE[6], wE[21], VE[36];
    // With h = HE nu, the matrix A below satisfies A nu = (nh + Dl) nu. Since nh >= lo, that
    // eigenvalue is at least hi, while the tangent ones stay within lo..hi. For a spectrum of -1
    // to 3 and nh = 0.5 it is 4.5. The normal therefore comes last in the ascending order, and
    // rows 0 to nt - 1 of Q span the tangent space.
    mat_vec(h, HE, nu, n);
    std::copy(HEp, HEp + n * (n + 1) / 2, wE);
    eig_jacobi(wE, VE, evE, n, 0);
    lo = evE[0], hi = evE[n - 1];
    const double Dl = hi - lo, nh = dotn(nu, h, n);
    double A[36], Ap[21], Q[36], lA[6];
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j)
        A[i * n + j] = HE[i * n + j] - (nu[i] * h[j] + h[i] * nu[j]) + (2 * nh + Dl) * nu[i] * nu[j];
    pack(Ap, A, n);
    eig_jacobi(Ap, Q, lA, n, 0); // vector k at Q + k n
    lA[n - 1] -= Dl;
    if (dotn(Q + nt * n, nu, n) < 0.0)
      for (int i = 0; i < n; ++i) Q[nt * n + i] = -Q[nt * n + i];
    // Reduced Lagrangian Hessian in the tangent space.
    const double mu = dotn(nu, f1, n) / g1n;
    double Bp[21], lk[6], W[36], Qt[36], gt[6], st[6], grad[6], diag[6];
    for (int k = 0, kl = 0; k < nt; ++k)
      for (int l = 0; l <= k; ++l, ++kl) {
        mat_vec(t, HF, Q + l * n, n);
        // Projection of HF - mu HE. The rows of Q already diagonalise the tangent part of HE, so
        // that term enters only on the diagonal, through lA.
        Bp[kl] = dotn(Q + k * n, t, n) - (k == l ? mu * lA[k] : 0.0);
      }
    eig_jacobi(Bp, W, lk, nt, 0);
    int m2 = 0;
    for (int k = 0; k < nt; ++k) {
      // Keeps the eigenvalue away from zero but retains its sign, so the count of negative modes
      // is unaffected.
      if (std::fabs(lk[k]) < 1e-10) lk[k] = lk[k] < 0.0 ? -1e-10 : 1e-10;
      if (lk[k] < 0.0) ++m2;
      for (int i = 0; i < n; ++i) {
        Qt[k * n + i] = 0.0;
        for (int l = 0; l < nt; ++l) Qt[k * n + i] += W[k * nt + l] * Q[l * n + i];
      }
      // The rows of Qt are tangent vectors, so the part of f1 along the normal drops out.
      gt[k] = dotn(Qt + k * n, f1, n);
    }
    const double gtn = std::sqrt(dotn(gt, gt, nt));
    // The radius shrinks in proportion when the tangential gradient grows and recovers by the
    // square root when it falls: 0.01 to 0.04 gives a factor 0.25, 0.04 to 0.01 a factor 2. The
    // first iteration is skipped, as gp is still 0.
    if (it > 0 && gtn > 0.0) {
      if (gtn > gp) R *= gp / gtn;
      else if (gtn < gp) R *= std::sqrt(gp / gtn);
      R = std::max(std::min(R, R0), 0.1 * R0);
    }
    gp = gtn;
    for (int k = 0; k < nt; ++k) grad[k] = lk[k] * gt[k], diag[k] = lk[k] * lk[k];
    vec_trust_step_diag(st, grad, diag, nullptr, nullptr, nt, R);
    // Tangent step with the curvature correction along the normal, halved
    // until it lies inside the radius; a step that is not finite never does
    // (derivatives of the surface that are not numbers).
    double s[6], Hs[6];
    for (;;) {
      for (int i = 0; i < n; ++i) {
        s[i] = 0.0;
        for (int k = 0; k < nt; ++k) s[i] += Qt[k * n + i] * st[k];
      }
      mat_vec(Hs, HE, s, n);
      const double den = 2.0 * (dotn(nu, Hs, n) + g1n);
      // Second-order condition for staying on the energy level, without the c squared term: c (g1n
      // + nu.Hs) + s.Hs / 2 = 0. With s.Hs = 0.02, nu.Hs = 0 and g1n = 0.1 this gives c = -0.1.
      const double c = den != 0.0 ? -dotn(s, Hs, n) / den : 0.0;
      for (int i = 0; i < n; ++i) s[i] += c * nu[i];
      const double length = std::sqrt(dotn(s, s, n));
      // Has to come before the radius test: a length that is NaN would fail that test on each pass
      // and the halving would not end.
      if (!std::isfinite(length)) return -3;
      if (length <= R) break;
      // Only the tangent coefficients are halved; s and its normal correction are rebuilt from
      // them, since c depends on s nonlinearly.
      for (int k = 0; k < nt; ++k) st[k] *= 0.5;
    }
    double d[6];
    for (int i = 0; i < n; ++i) d[i] = s[i] + sl[i];
    const double dn = std::sqrt(dotn(d, d, n));
    if (!std::isfinite(dn)) return -3;
    // The length includes the level step, so a remaining energy offset counts against convergence
    // as well as the tangential part.
    const bool converged = dn <= set.tolerance;
    opt_dimer_print(" it=%2d %cE=%15.10lf F=%12.10lf g=%12.10lf d=%12.10lf n=%d,%d\n", it,
                converged ? '*' : ' ', *E, *F, gtn, dn, m1, m2);
    std::fflush(stdout);
    if (converged) return 0;
    for (int i = 0; i < n; ++i) a[i] += d[i];
    opt_rigid_rotation_with_derivatives(nullptr, nullptr, nullptr, nullptr, q, basis, a, sys.kA,
                                        sys.kB, 0);
  }
  return -1;
}

namespace {

// x = A^-1 b for the packed symmetric n x n A through its eigenvectors;
// eigenvalues below 1e-10 in size are held at +-1e-10.
void solve_eigen(double* x, const double* Ap, const double* b, int n) {
  double w[21], V[36], e[6];
  std::copy(Ap, Ap + n * (n + 1) / 2, w);
  eig_jacobi(w, V, e, n, 0);
  for (int i = 0; i < n; ++i) x[i] = 0.0;
  for (int k = 0; k < n; ++k) {
    double l = e[k];
    // Bounds the division for a singular matrix: a component of 1e-6 along a zero mode yields 1e4
    // rather than infinity.
    if (std::fabs(l) < 1e-10) l = l < 0.0 ? -1e-10 : 1e-10;
    const double c = dotn(V + k * n, b, n) / l;
    for (int i = 0; i < n; ++i) x[i] += c * V[k * n + i];
  }
}

} // namespace

int opt_dimer_path_tangent(double* r0, double* D, const double* q, const double* delta,
                           const DimerSystem& sys, const DimerSurface& surface) {
  const int n = opt_dimer_param_count(sys.kA, sys.kB), l = n * (n + 1) / 2;
  double qw[7], a[6], basis[16], E = 0.0, F = 0.0, gE[6], HE[21], gF[6], HF[21];
  // Works on a copy so that the caller's configuration stays as it was.
  std::copy_n(q, 7, qw);
  opt_rigid_rotation_with_derivatives(nullptr, nullptr, nullptr, nullptr, qw, basis, a, sys.kA,
                                      sys.kB, -1);
  if (opt_dimer_evaluate({.E = &E, .gE = gE, .HE = HE, .F = &F, .gF = gF, .HF = HF}, a, basis, sys,
                         delta, surface) < 0)
    return -1;
  const double gg = dotn(gE, gE, n);
  // Written as a negation so that a NaN norm also returns 0, before r0 or D is touched.
  if (!(gg > 0.0)) return 0;
  double x[6];
  if (r0) {
    solve_eigen(x, HF, gF, n);
    *r0 = std::sqrt(dotn(x, x, n));
  }
  const double ef = dotn(gE, gF, n);
  double M[21], b[6];
  // Along the curve gF = (ef / gg) gE holds. Differentiating it gives ((ef / gg) HE - HF) x
  // parallel to gE, and multiplying by gg gives M without a division.
  for (int k = 0; k < l; ++k) M[k] = ef * HE[k] - gg * HF[k];
  for (int i = 0; i < n; ++i) b[i] = gE[i] / std::sqrt(gg);
  solve_eigen(x, M, b, n);
  const double len = std::sqrt(dotn(x, x, n));
  // Only the direction matters, so the scale of b has no effect on D.
  for (int i = 0; i < n; ++i) x[i] /= len;
  // Mode -2 maps the parameter direction x to the seven configuration values, using the basis from
  // the mode -1 call above.
  opt_rigid_rotation_with_derivatives(nullptr, nullptr, nullptr, nullptr, D, basis, x, sys.kA,
                                      sys.kB, -2);
  return 1;
}

int opt_dimer_check_tangent(double* result, double* q, const double* delta,
                            const DimerSystem& sys, const DimerSurface& surface) {
  DimerPointSettings set;
  set.trust = 0.1, set.tolerance = 1e-8, set.max_iterations = 20, set.delta = delta;
  // Each start converges on the iso-energy surface through itself.
  auto converge = [&](double* at, double* E, double* F) {
    *E = 0.0;
    // Any nonzero code becomes a plain failure, so the caller sees -1 whatever the cause.
    return opt_dimer_extremal_iterate(set, E, F, at, sys, surface) == 0;
  };
  double E = 0.0, F = 0.0, D[7];
  if (!converge(q, &E, &F)) return -1;
  if (opt_dimer_path_tangent(nullptr, D, q, delta, sys, surface) <= 0) return -1;
  double qp[7], qm[7], Ep = 0.0, Fp = 0.0, Em = 0.0, Fm = 0.0;
  // q was converged in place above, so the displaced starts lie on either side of the extremal
  // point, not of the caller's original configuration.
  for (int k = 0; k < 7; ++k) qp[k] = q[k] + 1e-3 * D[k], qm[k] = q[k] - 1e-3 * D[k];
  if (!converge(qp, &Ep, &Fp) || !converge(qm, &Em, &Fm)) return -1;
  double chord[7];
  for (int k = 0; k < 7; ++k) chord[k] = qp[k] - qm[k];
  const double norms = std::sqrt(dotn(chord, chord, 7) * dotn(D, D, 7));
  // Near 1 when the chord runs along D; the sign counts, and coinciding results give 0 instead of
  // a division by zero.
  const double cosine = norms > 0.0 ? dotn(chord, D, 7) / norms : 0.0;
  // Central differences over a total displacement of 2e-3: an energy difference of 4e-5 gives a
  // rate of 0.02.
  const double rE = (Ep - Em) * 0.5 / 1e-3, rF = (Fp - Fm) * 0.5 / 1e-3;
  opt_dimer_print("a=%13.10lf g=%13.10lf,%13.10lf\n", cosine, rE, rF);
  std::fflush(stdout);
  if (result) result[0] = cosine, result[1] = rE, result[2] = rF;
  return 0;
}

} // namespace talvero
