/*
 * Finds a hybrid angle for each p-atom, alone or together with its density block. Bond parameters
 * and coordinates are first summed into the blocks A and B of each atom. For a fixed matrix M the
 * angle is then a root of a three-coefficient equation solved by Newton steps, and angle_density
 * alternates that solve with a density solve until the angle stops moving. Block vectors hold 10
 * packed entries for a p-atom and 1 for an s-atom; S holds two blocks per atom, so its offsets are
 * 2 * o[a].
 */
#include "models/dm_blocks/dm_hybrid_angles.hpp"
#include "models/dm_blocks/dm_density_blocks.hpp"

#include "runtime/run.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

constexpr int kSP[3] = {1, 3, 6};        // packed (1,0), (2,0), (3,0)
constexpr int kPPdiag[3] = {2, 5, 9};    // (1,1), (2,2), (3,3)
constexpr int kPPoff[3] = {4, 7, 8};     // (2,1), (3,1), (3,2)

// Sum of products over the full symmetric 3 x 3 p block: packed storage holds an off-diagonal
// entry once, so it counts twice.
double pp_dot(const double* M, const double* B) {
  double s = 0;
  for (int k : kPPdiag) s += M[k] * B[k];
  for (int k : kPPoff) s += 2 * M[k] * B[k];
  return s;
}

// Offsets of every atom in a block vector.
std::vector<int> block_offsets(const int* L, int n) {
  std::vector<int> o(n + 1, 0);
  // For L = {1, 0, 1} this gives 0, 10, 11, 21; the extra last entry is the total length and sizes
  // S.
  for (int a = 0; a < n; ++a) o[a + 1] = o[a] + (L[a] ? 10 : 1);
  return o;
}

// The angle restraint weight w[n + p] / w[a] of p-atom p (atom a): 0 when
// both vanish; a restraint on an atom of weight 0 stops the run.
double restraint(const double* w, int n, int p, int a) {
  if (w[a] != 0) return w[n + p] / w[a];
  if (w[n + p] == 0) return 0.0;
  std::printf("dm: angle restraint %g on atom %d, whose block weight is 0\n", w[n + p], a + 1);
  run_abort();
}

[[noreturn]] void unsettled_stop(int atom, double theta) {
  std::printf("a(%d) = %10.8lf\n", atom + 1, theta);
  run_abort();
}

// One alternating angle and density iteration with the secant guard.
int angle_density(double* theta, double* D, const double* A, const double* B, int count,
                  double n_el, double theta0, double y, double penalty, double tol, double guard,
                  double* d_prev) {
  double theta_prev = *theta, dp = d_prev ? *d_prev : 0.0;
  for (int k = 0; k < count; ++k) {
    double H[10], X[10], M[10];
    dm_hybrid_block(H, A, B, *theta);
    // The solver works on D - I, hence the trace n_el - 4 here and the four unit diagonals added
    // back below.
    dm_block_density(X, H, n_el - 4, penalty);
    for (int e = 0; e < 10; ++e) D[e] = X[e];
    D[0] += 1, D[2] += 1, D[5] += 1, D[9] += 1;
    // M = A + X^2.
    for (int i = 0, at = 0; i < 4; ++i)
      for (int j = 0; j <= i; ++j, ++at) {
        double s = 0;
        for (int m = 0; m < 4; ++m) {
          const double xi = i >= m ? X[i * (i + 1) / 2 + m] : X[m * (m + 1) / 2 + i];
          const double xj = j >= m ? X[j * (j + 1) / 2 + m] : X[m * (m + 1) / 2 + j];
          s += xi * xj;
        }
        M[at] = A[at] + s;
      }
    double next = *theta;
    dm_angle_stationary(&next, M, B, theta0, y);
    const double d = next - *theta;
    // On this exit theta keeps the value that H and D were built from, so angle and block match;
    // next is dropped.
    if (std::fabs(d) <= tol) {
      if (d_prev) *d_prev = d;
      return 0;
    }
    const double start = *theta;
    // Secant step to the zero of the change d as a function of theta: 0.9 with dp = 0.2 and 1.0
    // with d = 0.1 give l = 0.1, so theta = 1.1. The guard keeps a vanishing d - dp out of the
    // division.
    if (k >= 2 && std::fabs(d - dp) > guard) {
      const double l = std::clamp((theta_prev - start) * d / (d - dp), -0.25, 0.25);
      *theta = start + l;
    } else {
      *theta = next;
    }
    theta_prev = start;
    dp = d;
    if (d_prev) *d_prev = d;
  }
  return -1;
}

} // namespace

void dm_bond_unit_zxy(double* u, const double* R_from, const double* R_to) {
  const double d[3] = {R_to[0] - R_from[0], R_to[1] - R_from[1], R_to[2] - R_from[2]};
  const double r = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  // Written as a negation so that a NaN distance stops the run as well as a zero one.
  if (!(r > 0)) {
    std::printf("dm: two atoms at the same position\n");
    run_abort();
  }
  u[0] = d[2] / r, u[1] = d[0] / r, u[2] = d[1] / r;
}

// The s-p entries are linear in u and change sign with it, so each atom of a bond needs its own
// direction. For t = 0.5 and u = (0, 0, 1), 0.25 is added to the packed entries 0, 6 and 9.
void dm_sigma_part_add(double* X, double t, const double* u) {
  const double w[4] = {1, u[0], u[1], u[2]}, t2 = t * t;
  for (int i = 0, at = 0; i < 4; ++i)
    for (int j = 0; j <= i; ++j, ++at) X[at] += t2 * w[i] * w[j];
}

// Even in u, so both atoms of a bond can take the same vector. Row and column 0 (s) stay
// untouched: i = j = 0 lands on packed index 2.
void dm_pi_part_add(double* X, const double* a, const double* u) {
  const double au = a[0] * u[0] + a[1] * u[1] + a[2] * u[2];
  double ap[3];
  for (int k = 0; k < 3; ++k) ap[k] = a[k] - au * u[k];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j <= i; ++j)
      X[(i + 1) * (i + 2) / 2 + j + 1] +=
          au * au * ((i == j ? 1.0 : 0.0) - u[i] * u[j]) + ap[i] * ap[j];
}

void dm_hybrid_pair_sums(double* S, const double* t, const double* R, const int* L, int n) {
  const std::vector<int> o = block_offsets(L, n);
  int k = 0;
  for (int i = 1; i < n; ++i)
    for (int j = 0; j < i; ++j) {
      double* Ai = S + 2 * o[i];
      double* Aj = S + 2 * o[j];
      const int bi = L[i] ? 10 : 1, bj = L[j] ? 10 : 1;
      const double tt = t[k];
      double uij[3], uji[3];
      // A direction is needed only when a p-atom takes part, so a pair of s-atoms does not reach
      // the coincidence check.
      if (L[i] || L[j]) {
        dm_bond_unit_zxy(uij, R + 3 * i, R + 3 * j);
        for (int m = 0; m < 3; ++m) uji[m] = -uij[m];
      }
      if (L[i] && L[j]) {
        dm_pi_part_add(Ai, t + k + 1, uij);
        dm_pi_part_add(Aj, t + k + 1, uij);
        dm_sigma_part_add(Ai + bi, tt, uij);
        dm_sigma_part_add(Aj + bj, tt, uji);
        // A p-p pair uses four parameters and any other pair one; this stride must match the
        // layout of t, or later pairs read wrong entries.
        k += 4;
        continue;
      }
      if (L[i]) {
        dm_sigma_part_add(Ai + bi, tt, uij);
        Aj[0] += tt * tt;
      } else if (L[j]) {
        dm_sigma_part_add(Aj + bj, tt, uji);
        Ai[0] += tt * tt;
      } else {
        Ai[0] += tt * tt;
        Aj[0] += tt * tt;
      }
      k += 1;
    }
}

void dm_hybrid_block(double* H, const double* A, const double* B, double theta) {
  const double c = std::cos(theta), s = std::sin(theta);
  const double T[4] = {c, s, s, s};
  for (int i = 0, at = 0; i < 4; ++i)
    for (int j = 0; j <= i; ++j, ++at) H[at] = A[at] + T[i] * B[at] * T[j];
}

int dm_angle_newton(double* x, double p1, double p2, double p3) {
  if (p1 == 0 && p2 == 0 && p3 == 0) return 1;
  for (int step = 0; step < 12; ++step) {
    const double s = std::sin(*x), c = std::cos(*x);
    const double f = p2 * s - p1 * c - p3 * s * c;
    const double g = p2 * c + p1 * s - p3 * (c * c - s * s);
    if (f == 0) return 0;
    // A vanishing slope takes the largest step, downhill in |f|.
    const double d = g != 0 ? -f / g : (f > 0 ? -1.0 : 1.0);
    if (step == 11)
      std::printf("it=%d: x=%17.15lf f=%18.15lf g=%18.15lf d=%18.15lf\n", 11, *x, f, g, d);
    // A capped step skips the convergence test. Twelve steps move x by at most 3, which is 1.5 in
    // the angle, since dm_angle_stationary passes x = 2 theta.
    if (std::fabs(d) > 0.25) {
      *x += d > 0 ? 0.25 : -0.25;
      continue;
    }
    *x += d;
    if (std::fabs(d) <= 3.552713678800501e-15) return 0;
  }
  return 0;
}

void dm_angle_stationary(double* theta, const double* M, const double* B, double theta0,
                         double y) {
  double sp = 0, b2 = 0;
  for (int k : kSP) {
    sp += M[k] * B[k];
    b2 += B[k] * B[k];
  }
  const double bpp = pp_dot(B, B);
  // In x = 2 theta the derivative of the target by theta is the f of dm_angle_newton with these
  // coefficients. For B = 0 and y = 1 they are sin 2 theta0, cos 2 theta0 and 0, so f = sin(x - 2
  // theta0) and theta0 is a root.
  const double p1 = y * std::sin(2 * theta0) - 4 * sp;
  const double p2 = y * std::cos(2 * theta0) - (2 * M[0] * B[0] + B[0] * B[0]) + 2 * pp_dot(M, B) + bpp;
  const double p3 = B[0] * B[0] + bpp - 2 * b2;
  double x = 2 * *theta;
  if (dm_angle_newton(&x, p1, p2, p3)) {
    std::printf("dm: p-atom without sigma bonds and without angle weight: its hybrid angle is "
                "free and stays at %.8f\n",
                *theta);
    return;
  }
  *theta = 0.5 * x;
}

int dm_angle_density_iter(double* theta, double* D, const double* A, const double* B, int count,
                          double n_el, double theta0, double y, double b, double tol,
                          double* d_prev) {
  return angle_density(theta, D, A, B, count, n_el, theta0, y, 2 * b, tol, tol * tol, d_prev);
}

void dm_angle_update_all(double* theta, const double* D, const double* S, const double* w,
                         const int* L, int n, double theta0) {
  const std::vector<int> o = block_offsets(L, n);
  for (int a = 0, p = 0; a < n; ++a) {
    if (!L[a]) continue;
    const double* A = S + 2 * o[a];
    double M[10];
    std::copy(A, A + 10, M);
    if (D) {
      double X[10];
      std::copy(D + o[a], D + o[a] + 10, X);
      X[0] -= 1, X[2] -= 1, X[5] -= 1, X[9] -= 1;
      for (int i = 0, at = 0; i < 4; ++i)
        for (int j = 0; j <= i; ++j, ++at)
          for (int m = 0; m < 4; ++m)
            M[at] += (i >= m ? X[i * (i + 1) / 2 + m] : X[m * (m + 1) / 2 + i]) *
                     (j >= m ? X[j * (j + 1) / 2 + m] : X[m * (m + 1) / 2 + j]);
    }
    // The search restarts from theta0, so the incoming angle has no influence.
    theta[p] = theta0;
    dm_angle_stationary(theta + p, M, A + 10, theta0, restraint(w, n, p, a));
    ++p;
  }
}

void dm_angle_start(double* theta, const double* D, const double* t, const double* R,
                    const double* w, const int* L, double theta0, int n, int use_D) {
  const std::vector<int> o = block_offsets(L, n);
  std::vector<double> S(2 * o[n], 0.0);
  dm_hybrid_pair_sums(S.data(), t, R, L, n);
  dm_angle_update_all(theta, use_D ? D : nullptr, S.data(), w, L, n, theta0);
}

void dm_angles_and_blocks(double* theta, double* D, const double* S, const double* n_el,
                          const double* w, const int* L, double theta0, double b, double tol,
                          int n, int count) {
  const std::vector<int> o = block_offsets(L, n);
  for (int a = 0, p = 0; a < n; ++a) {
    const double* A = S + 2 * o[a];
    if (L[a]) {
      double dp = 0;
      // Starts from the angle already in theta, unlike dm_angle_update_all, so the caller must set
      // it first.
      if (angle_density(theta + p, D + o[a], A, A + 10, count, n_el[a], theta0, restraint(w, n, p, a),
                        2 * b * w[a], tol, tol * tol, &dp) != 0)
        unsettled_stop(a, theta[p]);
      ++p;
    } else {
      // One-function form of the same shift: the solver gets one electron less and 1 is added
      // back.
      D[o[a]] = 1 + dm_scalar_density(D + o[a], A, n_el[a] - 1, 2 * b * w[a]);
    }
  }
}

void dm_angle_density_scf(double* theta, double* D, const double* t, const double* n_el,
                          const double* R, const double* w, double theta0, double bw,
                          const int* L, int n) {
  const std::vector<int> o = block_offsets(L, n);
  std::vector<double> S(2 * o[n], 0.0);
  dm_hybrid_pair_sums(S.data(), t, R, L, n);
  for (int a = 0, p = 0; a < n; ++a) {
    const double* A = S.data() + 2 * o[a];
    if (L[a]) {
      double dp = 0;
      // The guard is the square of the tolerance, so the two constants must change together.
      if (angle_density(theta + p, D + o[a], A, A + 10, 16, n_el[a], theta0, restraint(w, n, p, a),
                        2 * bw * w[a], 2.3283064365386963e-10, 5.421010862427522e-20, &dp) != 0)
        unsettled_stop(a, theta[p]);
      ++p;
    } else {
      D[o[a]] = 1 + dm_scalar_density(D + o[a], A, n_el[a] - 1, 2 * bw * w[a]);
    }
  }
}

} // namespace talvero
