// Weighted rigid superposition of a structure onto a reference by
// Gauss-Newton steps on three rotation angles and three translations, and
// the standard orientation on the principal axes of the weighted second
// moments.
#include "geometry/coordinates/structure_superposition.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "numeric/linear_algebra/jacobi.hpp"
#include "report/matrix_printers.hpp"

namespace talvero {
namespace {

// Only the first of each atom's three weights is read. The callers divide by this sum, so it must
// not be zero.
double weight_sum(const double* W, int N) {
  double s = 0.0;
  for (int i = 0; i < N; ++i)
    s += W[3 * i];
  return s;
}

void fit_to_reference(const double* y, double* x, const double* W, int N) {
  const double wsum = weight_sum(W, N);
  double D[3] = {0, 0, 0}, c[3] = {0, 0, 0};
  for (int i = 0; i < N; ++i)
    for (int k = 0; k < 3; ++k) {
      // D is the weighted mean displacement from y; removing it brings both weighted centroids
      // together at c, which then stays the pivot of every rotation below.
      D[k] += W[3 * i] * (x[3 * i + k] - y[3 * i + k]) / wsum;
      c[k] += W[3 * i] * y[3 * i + k] / wsum;
    }
  for (int i = 0; i < N; ++i)
    for (int k = 0; k < 3; ++k)
      x[3 * i + k] -= D[k];
  for (int it = 0; it < 512; ++it) {
    // With J the derivatives of the positions, g is J^T W d and H the packed lower triangle of J^T
    // W J. The six parameters are rotations in the xy, xz and yz planes, then the translations
    // along x, y and z. At zero angles the rotations move a point along (ry, -rx, 0), (rz, 0, -rx)
    // and (0, rz, -ry). Elements not set below, such as H[8], are zero.
    double D2 = 0.0, g[6] = {0, 0, 0, 0, 0, 0}, H[21] = {};
    for (int i = 0; i < N; ++i) {
      const double w = W[3 * i];
      const double dx = x[3 * i] - y[3 * i], dy = x[3 * i + 1] - y[3 * i + 1],
                   dz = x[3 * i + 2] - y[3 * i + 2];
      const double rx = x[3 * i] - c[0], ry = x[3 * i + 1] - c[1], rz = x[3 * i + 2] - c[2];
      D2 += w * (dx * dx + dy * dy + dz * dz);
      g[0] += w * (dx * ry - dy * rx);
      g[1] += w * (dx * rz - dz * rx);
      g[2] += w * (dy * rz - dz * ry);
      g[3] += w * dx;
      g[4] += w * dy;
      g[5] += w * dz;
      H[0] += w * (rx * rx + ry * ry);
      H[1] += w * ry * rz;
      H[2] += w * (rx * rx + rz * rz);
      H[3] -= w * rx * rz;
      H[4] += w * rx * ry;
      H[5] += w * (ry * ry + rz * rz);
      H[6] += w * ry;
      H[7] += w * rz;
      H[9] += w;
      H[10] -= w * rx;
      H[12] += w * rz;
      H[14] += w;
      H[16] -= w * rx;
      H[17] -= w * ry;
      H[20] += w;
    }
    // Pseudo-inverse step.
    double V[36], lambda[6], delta[6] = {0, 0, 0, 0, 0, 0};
    eig_jacobi(H, V, lambda, 6, 0);
    for (int k = 0; k < 6; ++k) {
      // A motion that moves no atom, such as turning a linear structure about its own line, has an
      // eigenvalue near zero; it is left out because dividing by it would give a huge step.
      if (std::fabs(lambda[k]) < 1e-12)
        continue;
      double gv = 0.0;
      for (int p = 0; p < 6; ++p)
        gv += g[p] * V[6 * k + p];
      for (int p = 0; p < 6; ++p)
        delta[p] -= gv / lambda[k] * V[6 * k + p];
    }
    double gmax = 0.0, xmax = 0.0;
    for (int p = 0; p < 6; ++p) {
      gmax = std::max(gmax, std::fabs(g[p]));
      xmax = std::max(xmax, std::fabs(delta[p]));
    }
    // The printed d belongs to the structure before this step is applied.
    std::printf(" iter %3d: d = %16.12lf, g = %16.12lf, x = %16.12lf\n", it, std::sqrt(D2), gmax,
                xmax);
    // Tested on the full step, before any shortening; a step below the limit is not applied.
    if (xmax < 1e-10)
      break;
    // Scaling all six parameters together keeps the direction: a largest component of 0.4
    // multiplies each by 0.25.
    if (xmax > 0.1)
      for (double& d : delta)
        d *= 0.1 / xmax;
    // Sines and cosines, rather than the linearised angles, make each update an exact rotation, so
    // interatomic distances are kept.
    const double s1 = std::sin(delta[0]), c1 = std::cos(delta[0]);
    const double s2 = std::sin(delta[1]), c2 = std::cos(delta[1]);
    const double s3 = std::sin(delta[2]), c3 = std::cos(delta[2]);
    for (int i = 0; i < N; ++i) {
      const double rx = x[3 * i] - c[0], ry = x[3 * i + 1] - c[1], rz = x[3 * i + 2] - c[2];
      const double u = c1 * rx + s1 * ry, v = -s1 * rx + c1 * ry;
      const double w = -s2 * u + c2 * rz;
      x[3 * i] = c2 * u + s2 * rz + (c[0] + delta[3]);
      x[3 * i + 1] = c3 * v + s3 * w + (c[1] + delta[4]);
      x[3 * i + 2] = -s3 * v + c3 * w + (c[2] + delta[5]);
    }
  }
}

void standard_orientation(double* x, const double* W, int N) {
  const double wsum = weight_sum(W, N);
  double S[3] = {0, 0, 0};
  for (int i = 0; i < N; ++i)
    for (int k = 0; k < 3; ++k)
      S[k] += W[3 * i] * x[3 * i + k];
  std::printf("d:\n");
  out_print_matrix(S, 1, 3, 0);
  if (N >= 1)
    for (int i = 0; i < N; ++i)
      for (int k = 0; k < 3; ++k)
        x[3 * i + k] -= S[k] / wsum;
  // Inertia tensor as a packed lower triangle (xx, xy, yy, xz, yz, zz); it refers to the centroid
  // only because x was centred above.
  double I[6] = {0, 0, 0, 0, 0, 0};
  for (int i = 0; i < N; ++i) {
    const double w = W[3 * i], a = x[3 * i], b = x[3 * i + 1], c = x[3 * i + 2];
    I[0] += w * (b * b + c * c);
    I[1] -= w * a * b;
    I[2] += w * (a * a + c * c);
    I[3] -= w * a * c;
    I[4] -= w * b * c;
    I[5] += w * (a * a + b * b);
  }
  std::printf("H:\n");
  out_print_matrix(I, 3, 0, 0);
  double V[9], lambda[3];
  eig_jacobi(I, V, lambda, 3, 0);
  double* v1 = V;
  double* v2 = V + 3;
  double* v3 = V + 6;
  // Axes as close as possible to the current ones.
  if (std::fabs(v2[0]) > std::fabs(v1[0]))
    std::swap_ranges(v1, v1 + 3, v2);
  // After this second comparison v1 has the largest x component in magnitude of the three; the
  // next one then orders the other two by their y component.
  if (std::fabs(v3[0]) > std::fabs(v1[0]))
    std::swap_ranges(v1, v1 + 3, v3);
  if (std::fabs(v3[1]) > std::fabs(v2[1]))
    std::swap_ranges(v2, v2 + 3, v3);
  if (v1[0] < 0)
    std::transform(v1, v1 + 3, v1, [](double a) { return -a; });
  if (v2[1] < 0)
    std::transform(v2, v2 + 3, v2, [](double a) { return -a; });
  if (v3[2] < 0)
    std::transform(v3, v3 + 3, v3, [](double a) { return -a; });
  // The three signs chosen one by one may form a left-handed frame, which
  // would mirror the structure: the third axis then takes the sign that
  // makes the frame a proper rotation.
  const double det = v1[0] * (v2[1] * v3[2] - v2[2] * v3[1]) -
                     v1[1] * (v2[0] * v3[2] - v2[2] * v3[0]) +
                     v1[2] * (v2[0] * v3[1] - v2[1] * v3[0]);
  if (det < 0)
    std::transform(v3, v3 + 3, v3, [](double a) { return -a; });
  std::printf("\n");
  out_print_matrix(V, 3, 3, 0);
  for (int i = 0; i < N; ++i) {
    // p keeps the old position, since x is overwritten one component at a time. The rows of V are
    // the new axes, so each new coordinate is a projection on one row.
    const double p[3] = {x[3 * i], x[3 * i + 1], x[3 * i + 2]};
    for (int k = 0; k < 3; ++k)
      x[3 * i + k] = V[3 * k] * p[0] + V[3 * k + 1] * p[1] + V[3 * k + 2] * p[2];
  }
}

} // namespace

void opt_superimpose_structures(const double* y, double* x, const double* W, int N) {
  if (y)
    fit_to_reference(y, x, W, N);
  else
    standard_orientation(x, W, N);
}

} // namespace talvero
