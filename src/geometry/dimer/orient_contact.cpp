/*
 * Places two rigid molecules on a common z axis and moves them until their exponential repulsion
 * reaches a target. A caller first runs path_orient_place on each molecule, which turns its atoms
 * into frame coordinates with the axis along z, and then hands both coordinate sets to
 * path_orient_separate. That search changes them in place and calls path_orient_contact_energy at
 * every step for the energy and slope. The remaining functions print orientations in Angstrom and
 * write the finished dimer.
 */
#include "geometry/dimer/orient_contact.hpp"

#include "numeric/kernels/special_functions.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace talvero {

namespace {

constexpr double kBohrToAngstrom = 0.529177249;
constexpr double kPiOrientContact = 3.141592653589793;

void print_point(int z, const double* p) {
  std::printf("  %2d   %12.8lf %12.8lf %12.8lf\n", z, p[0] * kBohrToAngstrom,
              p[1] * kBohrToAngstrom, p[2] * kBohrToAngstrom);
}

} // namespace

void path_orient_contact_energy(double* E, double* g, double* h, const double* a, const double* b,
                                const int* za, const int* zb, const double* R, int na, int nb) {
  double e = 0.0, gz = 0.0, hz = 0.0;
  for (int j = 0; j < nb; ++j)
    for (int i = 0; i < na; ++i) {
      // Coincident atoms (molecules placed centre on centre): the value at
      // the cusp, no slope, so the search still moves them apart.
      const double* p = a + 3 * i;
      const double* q = b + 3 * j;
      const bool apart = p[0] != q[0] || p[1] != q[1] || p[2] != q[2];
      double f, grad[3] = {0.0, 0.0, 0.0}, hess[6] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
      spf_exp_pair(&f, grad, hess, p, q, apart ? 2 : 0, 2.0, 0.5 * (R[za[i]] + R[zb[j]]));
      e += f;
      gz += grad[2];
      hz += hess[5];
    }
  *E = e;
  *g = gz;
  h[0] = hz;
  h[1] = 0.0;
  h[2] = 0.0;
}

int path_orient_separate(double* z, double* a, double* b, const int* za, const int* zb,
                         const double* R, int na, int nb, const OrientSearch& s) {
  *z = 0.0;
  bool converged = false;
  for (int it = 0; it < s.limit; ++it) {
    double E, g, h[3];
    path_orient_contact_energy(&E, &g, h, a, b, za, zb, R, na, nb);
    // Newton step on the energy. With target 0.015625, E = 0.115625 and g = 0.2 the step is -0.5,
    // so A moves down by 0.25, B up by 0.25, and z grows by 0.5. A flat or negative slope is
    // replaced by min_slope, and the clipping then bounds the resulting large step.
    double step = (s.target - E) / std::max(g, s.min_slope);
    step = std::clamp(step, -s.max_step, s.max_step);
    const char mark = converged ? '*' : (it == s.limit - 1 ? '?' : ':');
    if (s.print > 1 || (s.print == 1 && mark != ':'))
      std::printf("it=%2d%c z=%11.8lf f=%10.8lf g=%10.8lf d=%11.8lf\n", it, mark, *z, E, g, step);
    // Convergence is acted on one pass after the small step, so the last line printed shows the
    // energy at the final position. A small step in the last allowed pass still succeeds through
    // the return below.
    if (converged) return 0;
    for (int i = 0; i < na; ++i) a[3 * i + 2] += 0.5 * step;
    for (int j = 0; j < nb; ++j) b[3 * j + 2] -= 0.5 * step;
    *z -= step;
    converged = std::fabs(step) <= s.tolerance;
  }
  return converged ? 0 : -1;
}

void path_orient_place(double* out, const double* atoms, const double* centre,
                       const double* frame, int n, int flip, double angle) {
  double f[9];
  for (int r = 0; r < 9; ++r) f[r] = frame[r];
  // Negating two rows is a half turn about the first row, so the frame keeps its handedness and
  // the molecule is not mirrored.
  if (flip)
    for (int r = 3; r < 9; ++r) f[r] = -f[r];
  const double c = std::cos(angle), s = std::sin(angle);
  for (int r = 0; r < 3; ++r) {
    // Both old values are needed for both new rows, hence the copies. At 90 degrees row 1 becomes
    // the old row 2, and row 2 the negated old row 1.
    const double e1 = f[r], e2 = f[3 + r];
    f[r] = c * e1 + s * e2;
    f[3 + r] = c * e2 - s * e1;
  }
  for (int a = 0; a < n; ++a) {
    const double d[3] = {atoms[3 * a] - centre[0], atoms[3 * a + 1] - centre[1],
                         atoms[3 * a + 2] - centre[2]};
    for (int r = 0; r < 3; ++r)
      out[3 * a + r] = f[3 * r] * d[0] + f[3 * r + 1] * d[1] + f[3 * r + 2] * d[2];
  }
}

void path_orient_show_axes(const int* Z, const double* x, const double* centres,
                           const double* frames, const int* orders, int n, double s, int m) {
  std::printf("\n Atomic Coordinates:\n");
  for (int a = 0; a < n; ++a) print_point(Z[a], x + 3 * a);
  for (int o = 0; o < m; ++o) {
    const double* c = centres + 3 * o;
    const double* f = frames + 9 * o;
    print_point(0, c);
    double p[3];
    for (int r = 0; r < 3; ++r) p[r] = c[r] + 2.0 * s * f[6 + r];
    print_point(0, p);
    // Order 3 gives points at 0, 120 and 240 degrees, starting along row 1; order 0 gives none.
    for (int i = 0; i < orders[o]; ++i) {
      const double t = 2.0 * kPiOrientContact * i / orders[o];
      for (int r = 0; r < 3; ++r) p[r] = c[r] + s * std::cos(t) * f[r] + s * std::sin(t) * f[3 + r];
      print_point(0, p);
    }
  }
  std::printf(" #\n");
  std::fflush(stdout);
}

void path_orient_write_dimer(std::FILE* f, const int* Z, const double* x, const char* set,
                             int n1, int n2) {
  std::fprintf(f, "$molecule\n un=b\n cart\n");
  if (set && set[0] != '\0') std::fprintf(f, " %s\n", set);
  for (int a = 0; a < n1 + n2; ++a) {
    if (a == n1) std::fprintf(f, "/\n");
    std::fprintf(f, " %3d %12.8lf %12.8lf %12.8lf\n", Z[a], x[3 * a], x[3 * a + 1], x[3 * a + 2]);
  }
  std::fprintf(f, "$end\n");
}

} // namespace talvero
