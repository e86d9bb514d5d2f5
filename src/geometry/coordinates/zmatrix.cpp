// Atom placement from distances, bond angles and torsions.
#include "geometry/coordinates/zmatrix.hpp"

#include <algorithm>
#include <cmath>

namespace talvero {

namespace {

double dot_zmatrix(const double* x, const double* y) { return x[0] * y[0] + x[1] * y[1] + x[2] * y[2]; }

void cross_zmatrix(double* out, const double* x, const double* y) {
  out[0] = x[1] * y[2] - x[2] * y[1];
  out[1] = x[2] * y[0] - x[0] * y[2];
  out[2] = x[0] * y[1] - x[1] * y[0];
}

void unit_from(double* u, const double* to, const double* from) {
  for (int k = 0; k < 3; ++k) u[k] = to[k] - from[k];
  const double len = std::sqrt(dot_zmatrix(u, u));
  for (int k = 0; k < 3; ++k) u[k] /= len;
}

// A unit vector perpendicular to the unit vector u: built from the Cartesian
// axis along the smallest component of u.
void any_perpendicular(double* n, const double* u) {
  double e[3] = {0.0, 0.0, 0.0};
  int small = 0;
  for (int k = 1; k < 3; ++k)
    if (std::fabs(u[k]) < std::fabs(u[small])) small = k;
  e[small] = 1.0;
  const double p = dot_zmatrix(e, u);
  for (int k = 0; k < 3; ++k) n[k] = e[k] - p * u[k];
  const double len = std::sqrt(dot_zmatrix(n, n));
  for (int k = 0; k < 3; ++k) n[k] /= len;
}

// Law of cosines: the angle at a vertex between sides l and d opposite side
// o, clamped so that inconsistent lengths give 0 or pi.
double angle_from_sides(double l, double d, double o) {
  const double c = (l * l + d * d - o * o) / (2.0 * d * l);
  return std::acos(std::clamp(c, -1.0, 1.0));
}

double distance_zmatrix(const double* x, const double* y) {
  const double v[3] = {x[0] - y[0], x[1] - y[1], x[2] - y[2]};
  return std::sqrt(dot_zmatrix(v, v));
}

} // namespace

void path_place_zmatrix(double* p, const double* a, const double* b, const double* dref,
                        double d, double theta, double phi) {
  if (!dref) {
    const double dz = a[2] > b[2] ? -d : d;
    p[0] = a[0] + d * std::sin(theta);
    p[1] = a[1];
    p[2] = a[2] + dz * std::cos(theta);
    return;
  }
  double u[3];
  unit_from(u, b, a);
  const double ct = std::cos(theta);
  if (ct == -1.0) {
    for (int k = 0; k < 3; ++k) p[k] = a[k] - d * u[k];
    return;
  }
  double v[3];
  for (int k = 0; k < 3; ++k) v[k] = dref[k] - b[k];
  const double dlen = std::sqrt(dot_zmatrix(v, v));
  const double vu = dot_zmatrix(v, u);
  for (int k = 0; k < 3; ++k) v[k] -= vu * u[k];
  const double vlen = std::sqrt(dot_zmatrix(v, v));
  double n[3];
  if (vlen > 1e-10 * dlen) {
    for (int k = 0; k < 3; ++k) n[k] = v[k] / vlen;
  } else {
    // The torsion reference lies on the a-b axis (to rounding): any plane
    // through the axis will do.
    any_perpendicular(n, u);
  }
  double un[3];
  cross_zmatrix(un, u, n);
  const double st = std::sin(theta);
  const double cp = std::cos(phi);
  const double sp = std::sin(phi);
  for (int k = 0; k < 3; ++k) p[k] = a[k] + d * (ct * u[k] + st * cp * n[k] + st * sp * un[k]);
}

void path_place_two_angles(double* p, const double* a, const double* b, const double* dref,
                           double d, double theta1, double theta2) {
  double u[3], w[3];
  unit_from(u, b, a);
  unit_from(w, dref, a);
  const double k = dot_zmatrix(u, w);
  const double s = std::sqrt(1.0 - k * k);
  double v[3];
  for (int i = 0; i < 3; ++i) v[i] = (w[i] - k * u[i]) / s;
  const double c1 = std::cos(theta1);
  const double beta = (std::cos(theta2) - k * c1) / s;
  // Angles that cannot both be met leave no out-of-plane component.
  const double g2 = 1.0 - c1 * c1 - beta * beta;
  const double gamma = g2 > 0.0 ? std::sqrt(g2) : 0.0;
  double uv[3];
  cross_zmatrix(uv, u, v);
  for (int i = 0; i < 3; ++i) p[i] = a[i] + d * (c1 * u[i] + beta * v[i] + gamma * uv[i]);
}

void path_place_two_distances(double* p, const double* a, const double* b, const double* dref,
                              double d, double db, double phi) {
  const double theta = angle_from_sides(distance_zmatrix(b, a), d, db);
  path_place_zmatrix(p, a, b, dref, d, theta, phi);
}

void path_place_three_distances(double* p, const double* a, const double* b, const double* dref,
                                double d, double db, double dd) {
  const double theta1 = angle_from_sides(distance_zmatrix(b, a), d, db);
  const double theta2 = angle_from_sides(distance_zmatrix(dref, a), d, dd);
  path_place_two_angles(p, a, b, dref, d, theta1, theta2);
}

} // namespace talvero
