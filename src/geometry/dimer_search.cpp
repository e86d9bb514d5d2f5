// Radial and Newton searches of a rigid dimer.
#include "geometry/dimer_search.hpp"

#include "geometry/dimer_config.hpp"
#include "numeric/jacobi.hpp"
#include "numeric/trust_steps.hpp"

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

// Only the first three entries of q are overwritten, so the orientation in the rest is kept. When
// the evaluation rejects the point, q still holds it for the caller.
bool radial_eval(RadialPoint& p, double r, const double* u, double* q, const DimerSystem& sys,
                 const DimerSurface& surface) {
  for (int i = 0; i < 3; ++i) q[i] = r * u[i];
  const int npar = opt_dimer_param_count(sys.kA, sys.kB);
  double a[6], basis[16], gE[6];
  opt_rigid_rotation_with_derivatives(nullptr, nullptr, nullptr, nullptr, q, basis, a, sys.kA,
                                      sys.kB, -1);
  if (opt_dimer_evaluate({.E = &p.E, .gE = gE}, a, basis, sys, nullptr, surface) < 0) return false;
  double s = 0.0;
  // Chain rule: the first kA parameters are taken to grow in proportion to r, so da[i]/dr =
  // a[i]/r. The division by r follows below.
  for (int i = 0; i < sys.kA && i < npar; ++i) s += gE[i] * a[i];
  p.gr = s / r;
  return true;
}

// Splits the first three entries of q into length and unit direction; the length must not be zero,
// since it divides.
double ray(double* u, const double* q) {
  const double r = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2]);
  for (int i = 0; i < 3; ++i) u[i] = q[i] / r;
  return r;
}

} // namespace

int opt_dimer_press_search(double Fp, double s, double tol, double* E, double* q,
                           const DimerSystem& sys, const DimerSurface& surface) {
  double u[3], r = ray(u, q);
  // The cap grows with the distance to walk: r=10 and s=0.25 allow 80 evaluations, and short walks
  // still get 32.
  const int nmax = std::max(32, static_cast<int>(2.0 * r / s));
  const double target = -Fp;
  double ra = 0, ga = 0, rb = 0, gb = 0;
  int state = 0;
  auto bracket_line = [&] {
    std::printf(" r0=%12.10lf,%12.10lf g0=%13.10lf,%13.10lf\n", rb, ra, gb, ga);
  };
  for (int it = 0; it < nmax; ++it) {
    RadialPoint p;
    if (!radial_eval(p, r, u, q, sys, surface)) return -2;
    *E = p.E;
    const double gr = p.gr;
    bool converged = false;
    auto interpolate = [&] {
      // Linear interpolation of the derivative between the ends: target -0.01, rb=5 with gb=-0.03
      // and ra=6 with ga=0.01 give rn=5.5.
      const double rn = rb + (target - gb) * (ra - rb) / (ga - gb);
      converged = std::fabs(rn - r) <= tol;
      bracket_line();
      if (!converged) r = rn;
      state = 3;
    };
    if (state == 0) {
      // ra is the end whose derivative lies above the target, rb the one at or below it. The walk
      // goes inward from ra or outward from rb until the other end is found.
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
      // Secant through the current point and the nearer end. It must come before the ends are
      // updated, or r could coincide with the end used and give 0/0.
      const double rn = std::fabs(r - ra) < std::fabs(r - rb)
                            ? ra + (target - ga) * (r - ra) / (gr - ga)
                            : rb + (target - gb) * (r - rb) / (gr - gb);
      if (gr > target) ra = r, ga = gr;
      else rb = r, gb = gr;
      // r stays at the evaluated point on convergence, so q and E belong together.
      converged = std::fabs(rn - r) <= tol;
      std::printf(" %cr=%12.10lf g=%13.10lf E=%15.10lf\n", converged ? '*' : ' ', r, gr, p.E);
      if (!converged) r = rn;
    }
    std::fflush(stdout);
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
    *E = p.E;
    double sr = (E0 - p.E) / p.gr; // gr = 0: +-inf, limited below
    // 0/0 arises where the curve is flat and the energy already equals E0; a zero step then ends
    // the search. clamp would let a NaN through.
    if (std::isnan(sr)) sr = 0.0;
    sr = std::clamp(sr, -s, s);
    const bool converged = std::fabs(sr) <= tol;
    std::printf(" it=%2d %cr=%12.10lf E=%15.10lf\n", it, converged ? '*' : ' ', r, p.E);
    std::fflush(stdout);
    if (converged) return 0;
    r += sr;
  }
  return -1;
}

// After -1 with at least one iteration done, q has already taken the last step, while E belongs to
// the point before it.
int opt_dimer_point_iterate(const DimerPointSettings& set, double* E, double* q,
                            const DimerSystem& sys, const DimerSurface& surface) {
  const int n = opt_dimer_param_count(sys.kA, sys.kB);
  const bool useF = set.objective_F;
  for (int it = 0; it < set.max_iterations; ++it) {
    double a[6], basis[16], gE[6], HE[21], F = 0.0, gF[6], HF[21];
    opt_rigid_rotation_with_derivatives(nullptr, nullptr, nullptr, nullptr, q, basis, a, sys.kA,
                                        sys.kB, -1);
    DimerEvalOut out{.E = E, .gE = gE, .HE = HE};
    if (useF) out.F = &F, out.gF = gF, out.HF = HF;
    if (opt_dimer_evaluate(out, a, basis, sys, set.delta, surface) < 0) return -2;
    double V[36], lam[6], gt[6], st[6], step[6], hw[21], hv[36], he[6];
    // The energy Hessian is diagonalized on a copy because HE may be needed again below for the
    // step.
    std::copy(HE, HE + 21, hw);
    eig_jacobi(hw, hv, he, n, 0);
    // Negative curvatures of the energy itself, whichever objective drives the step: 0 is expected
    // at a minimum, 1 at a first-order saddle point.
    const int m1 = static_cast<int>(std::count_if(he, he + n, [](double v) { return v < 0.0; }));
    const double* g = useF ? gF : gE;
    eig_jacobi(useF ? HF : HE, V, lam, n, 0);
    int m2 = 0;
    double diag[6], grad[6];
    for (int k = 0; k < n; ++k) {
      if (lam[k] < 0.0) ++m2;
      gt[k] = 0.0;
      // Eigenvectors are the rows of V; in their basis the quadratic model separates into one term
      // per direction.
      for (int i = 0; i < n; ++i) gt[k] += V[k * n + i] * g[i];
      // Squared model: a Gauss-Newton step toward a zero of the gradient.
      grad[k] = set.squared ? lam[k] * gt[k] : gt[k];
      // Squaring removes the sign of the curvature, so a saddle point can attract too: lam=-2,
      // gt=0.4 give grad=-0.8, diag=4 and an unrestricted step of 0.2, which is -gt/lam.
      diag[k] = set.squared ? lam[k] * lam[k] : lam[k];
    }
    vec_trust_step_diag(st, grad, diag, nullptr, nullptr, n, set.trust);
    double gn = 0.0, sn = 0.0;
    for (int i = 0; i < n; ++i) {
      step[i] = 0.0;
      // Back to parameter space with the transpose of V.
      for (int k = 0; k < n; ++k) step[i] += V[k * n + i] * st[k];
      gn += g[i] * g[i], sn += step[i] * step[i];
    }
    gn = std::sqrt(gn), sn = std::sqrt(sn);
    // Only the step length decides; the gradient norm is just printed. The test precedes the
    // update, so a converged q is the point evaluated.
    const bool converged = sn <= set.tolerance;
    const char mark = converged ? '*' : ' ';
    if (useF)
      std::printf(" it=%2d %cE=%15.10lf f=%12.10lf g=%12.10lf d=%12.10lf m=%d,%d\n", it, mark, *E,
                  F, gn, sn, m1, m2);
    else
      std::printf(" it=%2d %cE=%15.10lf g=%12.10lf d=%12.10lf m=%d\n", it, mark, *E, gn, sn, m1);
    std::fflush(stdout);
    if (converged) return 0;
    for (int i = 0; i < n; ++i) a[i] += step[i];
    // Mode 0 turns the updated parameters into q, the reverse of the -1 call that opens each
    // iteration.
    opt_rigid_rotation_with_derivatives(nullptr, nullptr, nullptr, nullptr, q, basis, a, sys.kA,
                                        sys.kB, 0);
  }
  return -1;
}

} // namespace talvero
