// Small numerical utilities.
#include "numeric/kernels/small_utilities.hpp"

#include "numeric/kernels/special_functions.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"

#include <array>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <utility>

namespace talvero {

namespace {

constexpr double kAngstromPerBohr = 0.529177249;

// Element radii in angstrom by atomic number 0..105.
constexpr std::array<double, 106> kElementRadiusAngstrom = {
    0.00, 0.35, 0.20, 1.45, 1.05, 0.85, 0.70, 0.65, 0.60, 0.50, // 0-9
    0.40, 1.80, 1.50, 1.25, 1.10, 1.00, 1.00, 1.00, 0.90, 2.20, // 10-19
    1.80, 1.60, 1.40, 1.35, 1.40, 1.40, 1.40, 1.35, 1.35, 1.35, // 20-29
    1.35, 1.30, 1.25, 1.15, 1.15, 1.15, 1.00, 2.35, 2.00, 1.80, // 30-39
    1.55, 1.45, 1.45, 1.35, 1.30, 1.35, 1.40, 1.60, 1.55, 1.55, // 40-49
    1.45, 1.45, 1.40, 1.40, 1.30, 2.35, 1.98, 1.69, 1.65, 1.65, // 50-59
    1.64, 1.65, 1.66, 1.85, 1.61, 1.59, 1.59, 1.58, 1.57, 1.56, // 60-69
    1.70, 1.56, 1.44, 1.34, 1.30, 1.28, 1.26, 1.26, 1.29, 1.34, // 70-79
    1.44, 1.55, 1.54, 1.52, 1.53, 1.53, 1.50, 2.70, 2.23, 1.87, // 80-89
    1.78, 1.61, 1.40, 1.40, 1.40, 1.40, 1.40, 1.40, 1.40, 1.40, // 90-99
    1.40, 1.40, 1.40, 1.40, 1.40, 1.40};                        // 100-105

// Pins entries far apart in the table, so that a value inserted or dropped before one of them
// stops the build instead of shifting the radii.
static_assert(kElementRadiusAngstrom[19] == 2.20 && kElementRadiusAngstrom[91] == 1.61 &&
              kElementRadiusAngstrom[105] == 1.40);

// Clamps to the table ends: a negative number reads entry 0, whose radius is 0, and anything above
// 105 reads entry 105.
int table_index(int Z) { return Z < 0 ? 0 : (Z > 105 ? 105 : Z); }

double element_radius(int Z) { return kElementRadiusAngstrom[table_index(Z)] / kAngstromPerBohr; }

// Hydrogen-bond distance of the partner element (bohr); zero for most.
double hbond_distance(int Z) {
  double d = 0.0;
  switch (table_index(Z)) {
  case 7: d = 1.91; break;
  case 8: d = 1.89; break;
  case 9: d = 1.78; break;
  case 16: d = 2.44; break;
  default: break;
  }
  return d / kAngstromPerBohr;
}

} // namespace

double spf_bond_threshold(int Zi, int Zj, int hbond, double x) {
  if (hbond != 0) {
    const double a = element_radius(Zi), b = element_radius(Zj);
    if (a + b == 0.0) return 0.0; // two atoms of radius 0
    return a + b + 4.0 * x * a * b / (a + b);
  }
  const int lo = Zi < Zj ? Zi : Zj;
  const int hi = Zi < Zj ? Zj : Zi;
  if (lo != 1 || hi <= 1) return 0.0;
  return 2.0 * x * element_radius(1) + hbond_distance(hi);
}

int spf_depressed_cubic_roots(double* roots, double p, double q) {
  // From |p| = 2^-320 upwards g^3 stays near or above 2^-965, still a normal double. Smaller |p|
  // counts as zero and the root is the plain cube root of -q.
  const double eps = std::ldexp(1.0, -320);
  if (p >= eps) {
    const double h = 0.5 * q, g = p / 3.0;
    const double u = std::cbrt(std::sqrt(h * h + g * g * g) + std::fabs(h));
    // The textbook form u - g/u subtracts nearly equal numbers when q is small. Here the
    // denominator is a sum of positive terms, so nothing cancels. For p = 3, q = -4: u = 1.618,
    // the denominator is 1 + 2.618 + 0.382 = 4 and the root is 1.
    roots[0] = -q / (g + u * u + g * g / (u * u));
    return 1;
  }
  if (p >= -eps) {
    roots[0] = std::cbrt(-q);
    return 1;
  }
  const double h = -0.5 * q, g = -p / 3.0;
  // This condition keeps the acos argument within -1 and 1 up to rounding. phi then lies between 0
  // and pi/3, so the roots come out in descending order: p = -7, q = 6 gives 2, 1, -3.
  if (h * h < g * g * g) {
    const double s = std::sqrt(g);
    const double phi = std::acos(h / (g * s)) / 3.0;
    const double third = 2.0 * std::numbers::pi / 3.0;
    roots[0] = 2.0 * s * std::cos(phi);
    roots[1] = 2.0 * s * std::cos(phi - third);
    roots[2] = 2.0 * s * std::cos(phi + third);
    return 3;
  }
  // g is positive here, so g/u and u add without cancellation and the root takes the sign opposite
  // to q. For p = -3, q = 2, u = 1 and the result is -2; the double root at 1 is not returned.
  const double u = std::cbrt(std::sqrt(h * h - g * g * g) + std::fabs(h));
  roots[0] = q < 0.0 ? g / u + u : -(g / u + u);
  return 1;
}

int spf_cubic_roots(double* roots, double a0, double a1, double a2, double a3) {
  // Substituting x = t - f removes the square term, and the shift is undone on the roots at the
  // end. For (x-1)(x-2)(x-3), f = -2, p = -1 and q = 0, so t = 1, 0, -1 becomes 3, 2, 1. The
  // divisions need a3 nonzero.
  const double f = a2 / (3.0 * a3);
  const double p = a1 / a3 - a2 * f / a3;
  const double q = a0 / a3 - (a1 / a3 - 2.0 * f * f) * f;
  const int k = spf_depressed_cubic_roots(roots, p, q);
  for (int i = 0; i < k; ++i) roots[i] -= f;
  return k;
}

// Mode 0 takes p and q positive, mode 1 makes p negative, a negative mode makes both negative, and
// modes above 1 place q just past the double-root boundary. Both index ranges include their ends.
void spf_test_cubic_roots(int i0, int j0, int i1, int j1, int mode) {
  for (int i = i0; i <= i1; ++i) {
    const double p = mode == 0 ? std::ldexp(1.0, i) : -std::ldexp(1.0, i);
    std::printf("p=%a\n", p);
    double fmax = 0.0, emax = 0.0;
    for (int j = j0; j <= j1; ++j) {
      double q;
      if (mode < 0) q = -std::ldexp(1.0, j);
      else if (mode <= 1) q = std::ldexp(1.0, j);
      else {
        const double g = -p / 3.0;
        // Makes h = (2^j + 1) g^(3/2) in the solver, so negative j approaches the switch between
        // three roots and one from the one-root side.
        q = -2.0 * (std::ldexp(1.0, j) + 1.0) * g * std::sqrt(g);
      }
      double roots[3];
      const int k = spf_depressed_cubic_roots(roots, p, q);
      for (int r = 0; r < k; ++r) {
        const double x = roots[r];
        const double f = (x * x + p) * x + q;
        // One Newton step from the returned root. Comparing f with e, the residual after the step,
        // shows how much accuracy the solver left to gain.
        const double d = -f / (3.0 * x * x + p);
        const double y = x + d;
        const double e = (y * y + p) * y + q;
        std::printf("q=%a k=%d x=%a f=%a d=%a e=%a\n", q, r + 1, x, f, d, e);
        fmax = std::fmax(fmax, std::fabs(f));
        emax = std::fmax(emax, std::fabs(e));
      }
    }
    std::printf(" p=%a fmax=%a emax=%a\n", p, fmax, emax);
  }
}

void vec_random_in_unit_ball(double* x, int n) {
  if (n <= 0) return;
  if (n <= 4) {
    // Rejection from the cube [-1, 1]^n: accepts at least 30 % of the draws.
    for (;;) {
      double s = 0.0;
      for (int i = 0; i < n; ++i) {
        x[i] = 2.0 * spf_random_uniform48(0) - 1.0;
        s += x[i] * x[i];
      }
      // The test s > 0 rejects the origin, which the cube draw could otherwise return.
      if (s > 0.0 && s <= 1.0) return;
    }
  }
  // Isotropic Gaussian direction (Box-Muller) and radius U^(1/n) with U in
  // (0, 1]: uniform in the ball, and never the origin.
  double s = 0.0;
  while (!(s > 0.0)) {
    s = 0.0;
    for (int i = 0; i < n; i += 2) {
      // Taking 1 - u keeps the logarithm away from zero. Each pass yields two Gaussian values, and
      // for odd n the sine partner of the last pair is dropped.
      const double r = std::sqrt(-2.0 * std::log(1.0 - spf_random_uniform48(0)));
      const double t = 2.0 * std::numbers::pi * spf_random_uniform48(0);
      x[i] = r * std::cos(t);
      if (i + 1 < n) x[i + 1] = r * std::sin(t);
    }
    for (int i = 0; i < n; ++i) s += x[i] * x[i];
  }
  // The fraction of the ball inside radius r is r^n, hence the n-th root: for n = 6 a draw of 0.5
  // gives radius 0.891.
  const double radius = std::pow(1.0 - spf_random_uniform48(0), 1.0 / n);
  const double scale = radius / std::sqrt(s);
  for (int i = 0; i < n; ++i) x[i] *= scale;
}

double spf_radial_map(double m, double r, double s) {
  // For tiny r/s, such as 1e-17, exp rounds to 1 and 1 - exp would be 0, while expm1 keeps the
  // small value.
  return std::pow(-std::expm1(-r / s), 1.0 / m);
}

// The first pass only reads, so labels change solely when no selected item has one. Labels 3, -1,
// 3 return -1 and labels 3, 5 return -2, both leaving the array as it was. An all-zero mask
// returns 0 and writes nothing.
int vec_label_group(const int* idx, int* label, const int* mask, int n, int value) {
  if (n <= 0) return 0;
  int seen = -1;
  bool unlabelled = false, labelled = false, differ = false;
  for (int j = 0; j < n; ++j) {
    if (!mask[j]) continue;
    const int l = label[idx[j]];
    if (l < 0) {
      unlabelled = true;
    } else {
      // Comparing with the last label seen is enough: if two labels differ anywhere, some
      // neighbouring pair in the scan differs too.
      if (labelled && l != seen) differ = true;
      labelled = true;
      seen = l;
    }
  }
  if (!labelled) {
    for (int j = 0; j < n; ++j)
      if (mask[j]) label[idx[j]] = value;
    return 0;
  }
  if (differ) return -2;
  return unlabelled ? -1 : 1;
}

// After pass k, idx[k] names the largest of the values not yet placed. Only indices move, and the
// cost grows as n squared.
void vec_index_sort_descending(const double* x, int* idx, int n) {
  if (n < 1) return;
  for (int k = 0; k < n; ++k) idx[k] = k;
  for (int k = 0; k + 1 < n; ++k)
    for (int j = k + 1; j < n; ++j)
      if (x[idx[j]] > x[idx[k]]) std::swap(idx[j], idx[k]);
}

int vec_linear_angle_test(const double* a, const double* b, const double* c, double x) {
  double u[3], v[3];
  for (int k = 0; k < 3; ++k) u[k] = b[k] - a[k], v[k] = c[k] - b[k];
  const double uu = u[0] * u[0] + u[1] * u[1] + u[2] * u[2];
  const double vv = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
  const double cs = (u[0] * v[0] + u[1] * v[1] + u[2] * v[2]) / std::sqrt(uu * vv);
  // 1 - cos^2 is the squared sine of the angle between the two steps, so x is a sine: x = 0.1
  // accepts about 5.7 degrees off the line.
  if (1.0 - cs * cs > x * x) return 0;
  return cs > 0.0 ? 1 : -1;
}

int vec_planarity_test(const double* a, const double* b, const double* c, const double* d,
                       double x) {
  double u[3], v[3], w[3];
  for (int k = 0; k < 3; ++k) u[k] = b[k] - a[k], v[k] = c[k] - b[k], w[k] = d[k] - c[k];
  const double cr[3] = {v[1] * w[2] - v[2] * w[1], v[2] * w[0] - v[0] * w[2],
                        v[0] * w[1] - v[1] * w[0]};
  const double len = std::sqrt((u[0] * u[0] + u[1] * u[1] + u[2] * u[2]) *
                               (v[0] * v[0] + v[1] * v[1] + v[2] * v[2]) *
                               (w[0] * w[0] + w[1] * w[1] + w[2] * w[2]));
  const double e = (u[0] * cr[0] + u[1] * cr[1] + u[2] * cr[2]) / len;
  if (e > x) return 0;
  return e > 0.0 ? 1 : -1;
}

// The master holds g = Q + B X - X A, which starts as Q because X starts at zero, and drives it to
// zero. All processes must enter with the same m, n and maxit, since they share the products and
// the convergence flag. An empty system counts as solved; maxit <= 0 leaves X zero and returns
// false.
bool mat_solve_sylvester_pcg(double* X, const double* Q, const double* A, const double* B, int m,
                             int n, double tol, int maxit, double* residual) {
  const i64 N = static_cast<i64>(m) * n;
  if (residual) *residual = 0.0;
  if (N < 1) return true;
  int converged = 0;
  const bool master = run_state.master != 0;
  double* g = nullptr;
  double* p = nullptr;
  double* Lp = nullptr;
  double* pold = nullptr;
  if (master) {
    g = static_cast<double*>(mem(nullptr, 4 * N * 8, 1));
    p = g + N;
    Lp = p + N;
    pold = Lp + N;
    vec_copy(g, Q, N);
    vec_fill(X, N, 0.0);
  }
  for (int it = 0; it < maxit; ++it) {
    if (master) {
      // Preconditioned residual, then conjugation against the last direction.
      for (int i = 0; i < m; ++i) {
        // Diagonal i of a packed triangle sits at i(i+3)/2, so i = 0, 1, 2 read entries 0, 2, 5.
        // The division below needs each A_ii to differ from each B_jj.
        const double ai = A[static_cast<i64>(i) * (i + 3) / 2];
        for (int j = 0; j < n; ++j) {
          const double bj = B[static_cast<i64>(j) * (j + 3) / 2];
          p[j + static_cast<i64>(n) * i] = g[j + static_cast<i64>(n) * i] / (ai - bj);
        }
      }
      if (it > 0) {
        // Lp still holds L of the previous direction here, so this must run before the products
        // overwrite it. Subtracting beta pold makes p orthogonal to L(pold).
        const double beta = vec_dot(p, Lp, N) / vec_dot(pold, Lp, N);
        vec_axpy(p, pold, N, -beta);
      }
    }
    // L(p) = B p - p A.
    mat_mult(B, p, Lp, n, n, m, 1.0, 0.0, 0, 1, 1);
    mat_mult(p, A, Lp, n, m, m, -1.0, 1.0, 1, 0, 1);
    if (master) {
      vec_copy(pold, p, N);
      // The step length that makes the new g orthogonal to p. Updating g with the same alpha and
      // Lp keeps it equal to Q + L(X) without forming L(X) again.
      const double alpha = -vec_dot(p, g, N) / vec_dot(p, Lp, N);
      vec_axpy(X, p, N, alpha);
      vec_axpy(g, Lp, N, alpha);
      const double gmax = vec_max_abs(g, N);
      converged = gmax <= tol;
      if (residual) *residual = gmax;
      std::printf(" it=%2d: g=%14.12lf\n", it, gmax);
      std::fflush(stdout);
    }
    // Only the master computes the flag; sharing it makes all processes leave the loop in the same
    // iteration and return the same answer.
    message(&converged, 1, MSG_INT, 0, 'b');
    if (converged) break;
  }
  // p, Lp and pold point into the block that starts at g, so this one release covers them.
  if (master) mem(g, 0, -1);
  return converged != 0;
}

namespace {

// Position of a second derivative (a, b) in a 20-value derivative block.
constexpr int kSecond[3][3] = {{4, 7, 8}, {7, 5, 9}, {8, 9, 6}};

// Position of a third derivative (a, b, c): by the powers of x, y and z.
int third_index(int a, int b, int c) {
  int nx = 0, ny = 0, nz = 0;
  for (int t : {a, b, c}) (t == 0 ? nx : (t == 1 ? ny : nz)) += 1;
  // Each power is at most 3, so two bits apiece give a key that ignores the order of a, b and c.
  // Both (0, 1, 0) and (0, 0, 1) give 32 + 4 = 36, slot 13.
  const int key = 16 * nx + 4 * ny + nz;
  switch (key) {
  case 48: return 10; // xxx
  case 12: return 11; // yyy
  case 3: return 12;  // zzz
  case 36: return 13; // xxy
  case 33: return 14; // xxz
  case 24: return 15; // xyy
  case 9: return 16;  // yyz
  case 18: return 17; // xzz
  case 6: return 18;  // yzz
  default: return 19; // xyz
  }
}

} // namespace

// Each entry adds its value to v and its position derivatives to the blocks of the atom that owns
// it. first needs natom + 1 elements, since the last atom's entries end at first[natom].
void vec_grid_density_atom_derivs(double* v, double* G, double* H, const double* c, const double* F,
                                  const int* idx, const int* first, int stride, int natom,
                                  int gradient) {
  for (int k = 0; k < 4; ++k) v[k] = 0.0;
  if (natom <= 0) return;
  const int nk = gradient ? 4 : 1; // used slots of every group of 8
  const i64 row = 24 * static_cast<i64>(natom);
  if (G) vec_fill(G, row, 0.0);
  if (H)
    for (i64 r = 0; r < 3 * static_cast<i64>(natom); ++r)
      for (i64 grp = 0; grp < 3 * static_cast<i64>(natom); ++grp)
        for (int k = 0; k < nk; ++k) H[r * row + 8 * grp + k] = 0.0;
  int third[3][3][3];
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 3; ++b)
      for (int d = 0; d < 3; ++d) third[a][b][d] = third_index(a, b, d);

  for (int i = 0; i < natom; ++i) {
    for (int e = first[i]; e < first[i + 1]; ++e) {
      const double ce = c[idx[e]];
      const double* f = F + static_cast<i64>(e) * stride;
      v[0] += ce * f[0];
      if (gradient)
        for (int a = 0; a < 3; ++a) v[1 + a] += ce * f[1 + a];
      // The function moves with its atom: d/dX_a = -d/da.
      if (G) {
        double* gi = G + 24 * static_cast<i64>(i);
        for (int a = 0; a < 3; ++a) {
          gi[8 * a] -= ce * f[1 + a];
          if (gradient)
            for (int b = 0; b < 3; ++b) gi[8 * a + 1 + b] -= ce * f[kSecond[a][b]];
        }
      }
      // Two derivatives by the atom's position bring two minus signs, so these terms are added. A
      // function depends on its own atom alone, hence blocks between different atoms keep the
      // zeros set above.
      if (H) {
        for (int a = 0; a < 3; ++a) {
          // Row 3i + a, starting at atom i's own columns. With natom = 2, i = 1, a = 2 and b = 1
          // the first slot is 5 * 48 + 24 + 8 = 272.
          double* h = H + (3 * static_cast<i64>(i) + a) * row + 24 * static_cast<i64>(i);
          for (int b = 0; b <= a; ++b) {
            h[8 * b] += ce * f[kSecond[a][b]];
            if (gradient)
              for (int d = 0; d < 3; ++d) h[8 * b + 1 + d] += ce * f[third[a][b][d]];
          }
        }
      }
    }
  }
}

} // namespace talvero
