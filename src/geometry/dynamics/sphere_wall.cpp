// Soft spherical wall: per-point terms, sums over the points, the volume
// and pressure forms, and the finite-difference self-checks.
#include "geometry/dynamics/sphere_wall.hpp"

#include "molecule/point_sets.hpp"
#include "numeric/kernels/trust_steps.hpp"
#include "numeric/linear_algebra/jacobi.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>

namespace talvero {

namespace {

constexpr double kFourPiSphereWall = 12.566370614359172;

// e, e' and e'' of the wall profile at x > 0.
void profile(double x, double w, double& e, double& e1, double& e2) {
  // A softness of 0 leaves x < w false for every x > 0, so the wall is then purely harmonic.
  // Inside the band, x = 1 and w = 2 give d = 1, e = 1, e' = 3 and e'' = 8.
  if (x < w) {
    const double d = w - x;
    e = x * x * w / (2 * d);
    e1 = x * w * (w - 0.5 * x) / (d * d);
    e2 = (w / d) * (w / d) * (w / d);
  } else {
    e = 0.5 * x * x;
    e1 = x;
    e2 = 1.0;
  }
}

double radius_of_volume(double V) { return std::cbrt(3.0 * V / kFourPiSphereWall); }

} // namespace

int opt_wall_point_hessian(double* triple, double* gradient, double* hessian, const double* point,
                           const double* centre, double R, double w) {
  const double d[3] = {point[0] - centre[0], point[1] - centre[1], point[2] - centre[2]};
  const double r = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  const double x = r - R;
  // Written as a negation so that a NaN distance also returns -1. For R >= 0 it also makes r
  // positive, which the divisions by r below need.
  if (!(x > 0)) return -1;
  double e, e1, e2;
  profile(x, w, e, e1, e2);
  // The triple holds derivatives with respect to R: since x = r - R, the first one changes sign
  // and the second does not.
  triple[0] = e, triple[1] = -e1, triple[2] = e2;
  if (gradient) {
    for (int c = 0; c < 3; ++c) gradient[c] = e1 * d[c] / r;
    if (hessian) {
      // A radial function curves by e'' along d and by e' / r across it; the 1 / r^2 in a makes up
      // for d not being a unit vector. With d = (2, 0, 0), R = 1 and w = 0, a = 0.125 and b = 0.5,
      // so xx = 1 = e'' and yy = 0.5 = e' / r.
      const double a = (e2 - e1 / r) / (r * r), b = e1 / r;
      int p = 0;
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j <= i; ++j) hessian[p++] = a * d[i] * d[j] + (i == j ? b : 0.0);
    }
  }
  return 0;
}

int opt_wall_point(double* triple, double* gradient, const double* point, const double* centre,
                   double R, double w) {
  return opt_wall_point_hessian(triple, gradient, nullptr, point, centre, R, w);
}

void opt_wall_terms(double* triple, double* gradients, const double* points, const double* centre,
                    int n, double R, double w, double k) {
  triple[0] = triple[1] = triple[2] = 0;
  for (int i = 0; i < n; ++i) {
    double t[3], g[3];
    double* gi = gradients ? gradients + 3 * i : nullptr;
    if (opt_wall_point(t, gi ? g : nullptr, points + 3 * i, centre, R, w) != 0) {
      // opt_wall_point writes nothing for an inside point, so the caller's old values have to be
      // cleared here.
      if (gi) gi[0] = gi[1] = gi[2] = 0;
      continue;
    }
    for (int c = 0; c < 3; ++c) triple[c] += k * t[c];
    if (gi)
      for (int c = 0; c < 3; ++c) gi[c] = k * g[c];
  }
}

void opt_wall_radius_terms(double* triple, const double* points, const double* centre, int n,
                           double R, double w, double k) {
  opt_wall_terms(triple, nullptr, points, centre, n, R, w, k);
}

int opt_wall_centre_terms(double* energy, double* gradient, double* hessian, const double* points,
                          const double* centre, int n, double R, double w, double k) {
  *energy = 0;
  std::fill(gradient, gradient + 3, 0.0);
  std::fill(hessian, hessian + 6, 0.0);
  int outside = 0;
  for (int i = 0; i < n; ++i) {
    double t[3], g[3], h[6];
    if (opt_wall_point_hessian(t, g, h, points + 3 * i, centre, R, w) != 0) continue;
    ++outside;
    *energy += k * t[0];
    // The energy depends only on point minus centre: moving the centre reverses the gradient,
    // while the second derivatives keep their sign.
    for (int c = 0; c < 3; ++c) gradient[c] -= k * g[c];
    for (int c = 0; c < 6; ++c) hessian[c] += k * h[c];
  }
  return outside;
}

void opt_wall_at_volume(double* triple, double* gradients, const double* points,
                        const double* centre, int n, double V, double w, double k) {
  const double R = radius_of_volume(V);
  double t[3];
  opt_wall_terms(t, gradients, points, centre, n, R, w, k);
  // A = dV/dR turns radius derivatives into volume derivatives; the term -2 t[1] / R below comes
  // from A itself growing as R^2. One point at r = 3 with R = 2, w = 0, k = 1 has t = (0.5, -1, 1)
  // and A = 50.27, so P = 0.0199.
  const double A = kFourPiSphereWall * R * R;
  triple[0] = t[0];
  triple[1] = -t[1] / A;
  triple[2] = (t[2] - 2 * t[1] / R) / (A * A);
}

void opt_wall_at_pressure(double* pair, double* gradients, const double* points,
                          const double* centre, int n, double target, double w, double k) {
  double rmax = 0;
  mol_farthest_point(&rmax, centre, points, n);
  // With only the farthest point outside, on the harmonic branch, the condition is k (rmax - R) =
  // 4 pi R^2 target, or d R^2 + R = rmax. For d = 2 and rmax = 3 the root taken below is 6 / (5 +
  // 1) = 1.
  const double d = kFourPiSphereWall * target / k;
  // (sqrt(1 + 4 d rmax) - 1) / (2 d), written without the cancellation that
  // gives 0 for a small d.
  const double first = d > 0 ? 2 * rmax / (std::sqrt(1 + 4 * d * rmax) + 1) : rmax;
  // At hi no point is outside, so the pressure there is 0; the cap rmax - w puts the farthest
  // point on the harmonic branch at lo.
  double lo = std::min(first, rmax - w), hi = rmax;
  auto pressure = [&](double R, double* t) {
    opt_wall_radius_terms(t, points, centre, n, R, w, k);
    return -t[1] / (kFourPiSphereWall * R * R);
  };
  double t[3];
  double plo = pressure(lo, t), phi = pressure(hi, t);
  // The search starts from the end whose pressure is nearer the target.
  double R = plo - target < target - phi ? lo : hi;
  double P = R == lo ? plo : phi;
  double slope = 0; // the first step is never a Newton step
  for (int failed = 0;;) {
    double next = R, size = 0;
    bool newton = false;
    // A Newton step is taken only where the pressure falls with R and the step lands inside the
    // bracket; otherwise the false-position or bisection step below is used.
    if (slope < 0) {
      const double u = (target - P) / slope;
      if (R + u >= lo && R + u <= hi) next = R + u, size = std::abs(u), newton = true;
    }
    if (!newton) {
      // G leads from R to the false-position point. If it is shorter than a quarter of the
      // bracket, the midpoint is taken instead: lo = R = 1, hi = 3 and G = 0.3 give next = 2.
      const double G = phi != plo ? (target - plo) * (hi - lo) / (phi - plo) + lo - R : 0.0;
      next = 0.25 * (hi - lo) > std::abs(G) ? 0.5 * (lo + hi) : R + G;
      size = std::abs(next - R);
    }
    R = next;
    P = pressure(R, t);
    const double A = kFourPiSphereWall * R * R;
    // This is dP/dR of P = -t[1] / A, from the same triple that gave P, so it costs no further
    // evaluation.
    slope = (2 * t[1] / R - t[2]) / A;
    if (P > target)
      lo = R, plo = P;
    else
      hi = R, phi = P;
    // Convergence is judged by the length of the step just taken, before the counter, so the 33rd
    // evaluation can still succeed.
    if (size <= 1e-8) break;
    if (++failed >= 33) {
      std::printf("itp=%2d\n", 33);
      std::printf("\n the radius at which the spherical wall (force constant %g, softness %g)"
                  " exerts the pressure %g was not found in 33 steps (last radius %g bohr, the"
                  " farthest atom at %g): give another pressure or force constant\n",
                  k, w, target, R, rmax);
      std::fflush(stdout);
      run_abort();
    }
  }
  opt_wall_terms(t, gradients, points, centre, n, R, w, k);
  pair[0] = t[0];
  pair[1] = kFourPiSphereWall * R * R * R / 3;
}

void opt_wall_optimize_centre(double* triple, double* gradients, const double* points,
                              const double* params, int n) {
  const double R = params[0], w = params[1], k = params[2];
  triple[0] = 0;
  std::fill(gradients, gradients + 3 * static_cast<std::ptrdiff_t>(std::max(n, 0)), 0.0);
  if (R <= 0 || k <= 0) return;
  double c[3];
  mol_centroid(c, const_cast<double*>(points), n);
  // Newton steps in the eigenbasis of the centre Hessian, each bounded to a
  // trust radius of 1 bohr.
  for (int it = 0; it < 16; ++it) {
    double E, g[3], h[6];
    // With no point outside there is no force on the centre, and the zeros set above are the
    // result, even after earlier steps.
    if (opt_wall_centre_terms(&E, g, h, points, c, n, R, w, k) == 0) return;
    double V[9], lam[3], q[3], x[3];
    eig_jacobi(h, V, lam, 3, 0);
    // Row a of V is eigenvector a. The step is found along these rows and turned back into
    // Cartesian components when c is updated.
    for (int a = 0; a < 3; ++a) q[a] = V[3 * a] * g[0] + V[3 * a + 1] * g[1] + V[3 * a + 2] * g[2];
    vec_trust_step_diag(x, q, lam, nullptr, nullptr, 3, 1.0);
    const double d = std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
    std::printf("%02d: f=%12.10lf d=%12.10lf\n", it, E, d);
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b < 3; ++b) c[b] += x[a] * V[3 * a + b];
    if (d <= 1e-8) break;
  }
  opt_wall_terms(triple, gradients, points, c, n, R, w, k);
}

void opt_wall_point_check(const double* point, const double* centre, double R, double w) {
  double t[3], g[3], h[6];
  if (opt_wall_point_hessian(t, g, h, point, centre, R, w) != 0) return;
  const char axis[3] = {'x', 'y', 'z'};
  for (int a = 0; a < 3; ++a) {
    double p[3] = {point[0], point[1], point[2]}, tp[3], tm[3], gp[3] = {}, gm[3] = {};
    p[a] += 1e-4;
    opt_wall_point(tp, gp, p, centre, R, w);
    // Goes from +1e-4 to -1e-4 around the point, hence the divisor 2e-4 and the factor 5000 = 1 /
    // 2e-4 below.
    p[a] -= 2e-4;
    opt_wall_point(tm, gm, p, centre, R, w);
    std::printf("g%c=%11.8lf (%11.8lf)\n", axis[a], g[a], g[a] - (tp[0] - tm[0]) / 2e-4);
    for (int b = 0; b < 3; ++b) {
      // Only the lower triangle is packed, so the larger index must come first: x and z give i =
      // 2, j = 0 and element 3, which is zx.
      const int i = std::max(a, b), j = std::min(a, b);
      const double hab = h[i * (i + 1) / 2 + j];
      std::printf("g%c%c=%11.8lf (%11.8lf)\n", axis[a], axis[b], hab,
                  hab - (gp[b] - gm[b]) * 5000);
    }
  }
}

void opt_wall_volume_check(const double* points, const double* centre, int n, double V, double w,
                           double k) {
  const double step = 1e-5 * V;
  double t[3], tp[3], tm[3];
  opt_wall_at_volume(t, nullptr, points, centre, n, V, w, k);
  opt_wall_at_volume(tp, nullptr, points, centre, n, V + step, w, k);
  opt_wall_at_volume(tm, nullptr, points, centre, n, V - step, w, k);
  // Minus before plus, because t[1] is -dE/dV; the next line does the same, as t[2] is -dP/dV. The
  // parentheses show analytic minus numerical.
  std::printf("E1=%18.12lf (%15.12lf)\n", t[1], t[1] - (tm[0] - tp[0]) / (2 * step));
  std::printf("E2=%18.12lf (%15.12lf)\n", t[2], t[2] - (tm[1] - tp[1]) / (2 * step));
}

} // namespace talvero
