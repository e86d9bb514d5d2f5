/*
 * Localises functions grouped by atom by driving the dipole elements between atoms, projected on
 * the bond, towards zero. One route minimises the sum of squares with an outer loop over rotations
 * and an inner conjugate-direction solve for the angles; the other applies plane rotations pair by
 * pair. In the first the master holds the matrices and the other processes pass empty buffers, yet
 * all of them must reach the same products and broadcasts in the same order. The second runs
 * wholly on the calling process.
 */
#include "analysis/mbf/bond_dipoles.hpp"

#include "analysis/mbf/mbf_index.hpp"

#include "numeric/linear_algebra/jacobi.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/plane_rotations.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

using dvec = std::vector<double>;

// Pairs (1,0), (2,0), (2,1), (3,0) map to 0, 1, 2, 3. Valid for i > j only, as the diagonal has no
// slot.
std::size_t strict_bond_dipoles(int i, int j) { return static_cast<std::size_t>(i) * (i - 1) / 2 + j; }

// Largest angle one outer iteration may apply, 1/32: the inner solve stops once an angle passes
// it, and the angles are then scaled back.
constexpr double step_cap = 0.03125;
// Added under a square root, so the divisor of the inner step length cannot fall below 2^-12.
constexpr double curvature_floor = 5.9604644775390625e-08; // 2^-24

// The atom of every function.
std::vector<int> owners(const int* nA, int natoms) {
  // nA = {2, 0, 1} gives {0, 0, 2}: the length of the list is the number of functions, and a
  // negative count adds none.
  std::vector<int> a;
  for (int k = 0; k < natoms; ++k) a.insert(a.end(), static_cast<std::size_t>(std::max(nA[k], 0)), k);
  return a;
}

void bond_vector(double e[3], const double* R, int A, int B) {
  double d[3], r2 = 0.0;
  for (int c = 0; c < 3; ++c) {
    d[c] = R[3 * A + c] - R[3 * B + c];
    r2 += d[c] * d[c];
  }
  // Dividing by the squared distance leaves a vector of length 1/distance: atoms 2 apart along x
  // give (0.5, 0, 0). The two positions must differ.
  for (int c = 0; c < 3; ++c) e[c] = d[c] / r2;
}

// T_c(i, j) = (Y_ij . e) e_c over inter-atom pairs, 0 in the atom blocks.
void project_pairs(double* F, double* T, const double* Y, const double* R,
                   const std::vector<int>& atom, int n) {
  const std::size_t p = mbf_packed(n);
  // T is cleared before Y is read, so the two must not share storage. The atom blocks, diagonal
  // included, keep these zeros.
  std::fill(T, T + 3 * p, 0.0);
  double f = 0.0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < i; ++j) {
      if (atom[i] == atom[j]) continue;
      double e[3];
      bond_vector(e, R, atom[i], atom[j]);
      const std::size_t q = mbf_packed(i) + j;
      const double y = Y[q] * e[0] + Y[p + q] * e[1] + Y[2 * p + q] * e[2];
      f += 0.5 * y * y;
      for (int c = 0; c < 3; ++c) T[c * p + q] = y * e[c];
    }
  if (F) *F = f;
}

// lower(sum_c A_c B_c - (sum_c A_c B_c)^T) over inter-atom pairs, strictly
// packed; collective products (every process passes the same second).
void antisymmetric_lower(double* out, const double* A1, const double* B1, const double* A2,
                         const double* B2, bool second, const std::vector<int>& atom, int n) {
  const bool master = run_state.master != 0;
  const std::size_t p = mbf_packed(n);
  dvec W(master ? static_cast<std::size_t>(n) * n : 0);
  for (int c = 0; c < 3; ++c) {
    // Only the master has storage behind these pointers, so elsewhere the offset stays 0.
    const std::size_t o = master ? c * p : 0;
    // beta = 0 on the first component discards the old W; beta = 1 then adds the y and z products
    // to it.
    const double beta = c == 0 ? 0.0 : 1.0;
    mat_mult(A1 + o, B1 + o, W.data(), n, n, n, 1.0, beta, 0, 0, 1);
    if (second) mat_mult(A2 + o, B2 + o, W.data(), n, n, n, 1.0, 1.0, 0, 0, 1);
  }
  if (!master) return;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < i; ++j)
      out[strict_bond_dipoles(i, j)] = atom[i] == atom[j]
                              ? 0.0
                              : W[i + static_cast<std::size_t>(j) * n] - W[j + static_cast<std::size_t>(i) * n];
}

double max_abs(const dvec& v) {
  double m = 0.0;
  for (double x : v) m = std::max(m, std::fabs(x));
  return m;
}

double dot(const dvec& a, const dvec& b) {
  double s = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
  return s;
}

} // namespace

void mbf_bond_dipole_objective(double* F, double* G, const double* X, const double* R_atoms,
                               const int* nA, int natoms) {
  const std::vector<int> atom = owners(nA, natoms);
  project_pairs(F, G, X, R_atoms, atom, static_cast<int>(atom.size()));
}

void mbf_bond_dipole_start_angles(double* angles, const double* X, const double* R_atoms,
                                  const int* nA, int natoms) {
  const std::vector<int> atom = owners(nA, natoms);
  const int n = static_cast<int>(atom.size());
  const std::size_t p = mbf_packed(n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < i; ++j) {
      double& a = angles[strict_bond_dipoles(i, j)];
      a = 0.0;
      if (atom[i] == atom[j]) continue;
      double e[3];
      bond_vector(e, R_atoms, atom[i], atom[j]);
      // e is not a unit vector, but its length scales all three elements of the 2 x 2 problem
      // alike and so leaves the rotation angle unchanged.
      auto proj = [&](std::size_t q) { return X[q] * e[0] + X[p + q] * e[1] + X[2 * p + q] * e[2]; };
      double app = proj(mbf_pk(j, j)), aqq = proj(mbf_pk(i, i));
      const double apq = proj(mbf_pk(i, j));
      // A pair that is already diagonal with equal diagonal elements defines no angle and keeps 0.
      if (apq == 0.0 && app == aqq) continue;
      double s = 0.0, c = 1.0;
      eig_jacobi_2x2(s, c, app, aqq, apq);
      a = -s;
    }
}

int mbf_minimize_bond_dipoles(double tol, double* R, const double* X, const double* R_atoms,
                              const int* nA, int natoms, int max_outer, int max_inner) {
  // Newton-like scheme: each outer iteration forms the residual at the current rotation, solves
  // roughly for the angles that cancel it to first order, limits them and turns R. Matrices live
  // on the master; n and the loop decisions are broadcast because they steer the collective calls.
  const bool master = run_state.master != 0;
  std::vector<int> atom;
  int n = 0;
  if (master) {
    atom = owners(nA, natoms);
    n = static_cast<int>(atom.size());
  }
  message(&n, 1, 1, 0, 'b');
  const std::size_t p = mbf_packed(n), na = static_cast<std::size_t>(n) * (n > 0 ? n - 1 : 0) / 2;
  auto work = [&](std::size_t m) { return master ? dvec(m) : dvec(); };
  dvec g = work(na), a = work(na), d = work(na), h = work(na), dprev = work(na);
  dvec Xc = work(3 * p), G = work(3 * p), Y = work(3 * p), T = work(3 * p), M = work(static_cast<std::size_t>(n) * n);
  dvec Kd = work(static_cast<std::size_t>(n) * n);
  if (master) {
    std::fill(R, R + static_cast<std::size_t>(n) * n, 0.0);
    for (int i = 0; i < n; ++i) R[i + static_cast<std::size_t>(i) * n] = 1.0;
    std::copy(X, X + 3 * p, Xc.begin());
  }
  int converged = 0;
  for (int it = 0; it < max_outer; ++it) {
    double F = 0.0, gmax = 0.0, s = 0.0;
    if (master) project_pairs(&F, G.data(), Xc.data(), R_atoms, atom, n);
    // Residual g = minus the gradient of F over the angles.
    antisymmetric_lower(g.data(), G.data(), Xc.data(), nullptr, nullptr, false, atom, n);
    if (master) {
      for (double& v : g) v = -v;
      gmax = max_abs(g);
      converged = gmax <= tol;
      // Inner target, loose far from the minimum and tight near it. For tol = 1e-6, gmax = 0.1
      // gives 1e-3, gmax = 0.01 gives 1e-4, and gmax = 1e-4 stops at the lower bound 5e-7.
      s = std::max(std::min(std::sqrt(tol), gmax * gmax), 0.5 * tol);
      std::fill(a.begin(), a.end(), 0.0);
      std::printf(" It=%2d: F=%12.10lf g=%12.10lf\n", it, F, gmax);
      std::fflush(stdout);
    }
    message(&converged, 1, 1, 0, 'b');
    if (converged) break;
    double running_min = gmax;
    for (int k = 0; k < max_inner; ++k) {
      if (master) {
        // The first direction comes from the independent pair rotations; later ones are built from
        // the residual.
        if (k == 0) {
          mbf_bond_dipole_start_angles(d.data(), Xc.data(), R_atoms, nA, natoms);
        } else {
          running_min = std::min(running_min, max_abs(g));
          // h still holds the curvature product of dprev, so this beta makes the new d satisfy d .
          // h = 0. The divisor is the q of the previous step, and the loop went on only because
          // that was positive.
          const double beta = dot(g, h) / dot(dprev, h);
          for (std::size_t q = 0; q < na; ++q) d[q] = g[q] - beta * dprev[q];
        }
        // The largest component becomes 1, which gives q a fixed scale against curvature_floor. A
        // zero direction stays zero, gives q = 0 and ends the inner loop below.
        const double dm = max_abs(d);
        if (dm > 0.0)
          for (double& v : d) v /= dm;
        // K(d): K_ji = d for j < i (the column convention of the rotations), K_ij = -d.
        std::fill(Kd.begin(), Kd.end(), 0.0);
        for (int i = 0; i < n; ++i)
          for (int j = 0; j < i; ++j) {
            Kd[j + static_cast<std::size_t>(i) * n] = d[strict_bond_dipoles(i, j)];
            Kd[i + static_cast<std::size_t>(j) * n] = -d[strict_bond_dipoles(i, j)];
          }
      }
      // Y_c = X_c K - K X_c (packed: the product is symmetric).
      for (int c = 0; c < 3; ++c) {
        const std::size_t o = master ? c * p : 0;
        // X is symmetric and K antisymmetric, so -K X is the transpose of X K; one product M
        // serves both terms as M + M^T.
        mat_mult(Xc.data() + o, Kd.data(), M.data(), n, n, n, 1.0, 0.0, 0, 1, 1);
        if (master)
          for (int i = 0; i < n; ++i)
            for (int j = 0; j <= i; ++j)
              Y[o + mbf_packed(i) + j] = M[i + static_cast<std::size_t>(j) * n] + M[j + static_cast<std::size_t>(i) * n];
      }
      if (master) project_pairs(nullptr, T.data(), Y.data(), R_atoms, atom, n);
      // First-order change of G X along d: T X from the change of G, plus G Y from the change of
      // X. h is thus the curvature applied to d.
      antisymmetric_lower(h.data(), T.data(), Xc.data(), G.data(), Y.data(), true, atom, n);
      int go_on = 0;
      if (master) {
        const double pd = dot(d, g), q = dot(d, h);
        // The root makes the divisor positive even for negative q, so the step keeps the sign of d
        // . g. With pd = 0.5 and q = 0 it is 0.5 * 4096 = 2048, which the cap after the loop
        // brings down.
        const double t = pd / std::sqrt(q * q + curvature_floor);
        for (std::size_t r = 0; r < na; ++r) {
          a[r] += t * d[r];
          g[r] -= t * h[r];
        }
        dprev = d;
        const double gnew = max_abs(g);
        std::printf(" g=%15.13lf\n", gnew);
        // Continue only while the residual is above its target, the curvature along d is positive,
        // no angle exceeds the cap and the residual is not more than twice its smallest earlier
        // value.
        go_on = gnew > s && q > 0.0 && max_abs(a) <= step_cap && !(gnew > 2.0 * running_min);
      }
      message(&go_on, 1, 1, 0, 'b');
      if (!go_on) break;
    }
    if (master) {
      // One common factor keeps the direction: a largest angle of 0.125 scales all angles by 0.25.
      const double am = max_abs(a);
      if (am > step_cap)
        for (double& v : a) v *= step_cap / am;
    }
    mat_rotate_by_angles(R, R, a.data(), n, n, n);
    // Xc = R^T X R is rebuilt from the input X and the accumulated R, so the next residual belongs
    // to exactly the R that would be returned.
    for (int c = 0; c < 3; ++c) {
      const std::size_t o = master ? c * p : 0;
      mat_mult(X + o, R, M.data(), n, n, n, 1.0, 0.0, 0, 1, 1);
      mat_mult(R, M.data(), Xc.data() + o, n, n, n, 1.0, 0.0, -1, 1, 0);
    }
  }
  // The test precedes the rotation, so on -1 R still includes the rotation made after the last
  // failed test.
  return converged ? 0 : -1;
}

namespace {

// Unit vector along R_A - R_B.
void unit_bond_vector(double u[3], const double* R, int A, int B) {
  double r2 = 0.0;
  for (int c = 0; c < 3; ++c) {
    u[c] = R[3 * A + c] - R[3 * B + c];
    r2 += u[c] * u[c];
  }
  const double r = std::sqrt(r2);
  // Length 1 here, unlike bond_vector: for atoms 2 apart a pair adds four times as much to the F
  // of the sweeps as to that of the minimiser.
  for (int c = 0; c < 3; ++c) u[c] /= r;
}

double unit_projected(const double* X, std::size_t p, std::size_t q, const double u[3]) {
  return X[q] * u[0] + X[p + q] * u[1] + X[2 * p + q] * u[2];
}

} // namespace

int mbf_jacobi_bond_dipole_sweeps(double* X, double* C, const double* R_atoms, const int* nA,
                                  int natoms, int max_sweeps, double thr) {
  const std::vector<int> atom = owners(nA, natoms);
  const int n = static_cast<int>(atom.size());
  const std::size_t p = mbf_packed(n);
  int total = 0, last = 0;
  for (int sweep = 0; sweep < max_sweeps; ++sweep) {
    double F = 0.0;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < i; ++j) {
        if (atom[i] == atom[j]) continue;
        double u[3];
        unit_bond_vector(u, R_atoms, atom[i], atom[j]);
        const double y = unit_projected(X, p, mbf_packed(i) + j, u);
        F += 0.5 * y * y;
      }
    // With n = 2 and one element 0.6, F = 0.18 and the threshold is sqrt(0.18/3) = 0.245, so the
    // pair is rotated. The largest element exceeds this root whenever F > 0, so a sweep without
    // rotations means that none is above thr.
    const double t = std::max(p > 0 ? std::sqrt(F / static_cast<double>(p)) : 0.0, thr);
    last = 0;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < i; ++j) {
        if (atom[i] == atom[j]) continue;
        double u[3];
        unit_bond_vector(u, R_atoms, atom[i], atom[j]);
        const double apq = unit_projected(X, p, mbf_packed(i) + j, u);
        if (!(std::fabs(apq) > t)) continue;
        double app = unit_projected(X, p, mbf_pk(j, j), u), aqq = unit_projected(X, p, mbf_pk(i, i), u);
        double s = 0.0, c = 1.0;
        eig_jacobi_2x2(s, c, app, aqq, apq);
        // The order j, i matches app and aqq above. X and C must take the same s and c, or the
        // coefficients no longer describe the functions of X; later pairs of the sweep already see
        // the rotated X.
        for (int k = 0; k < 3; ++k) mat_packed_jacobi_rotate(X + k * p, j, i, n, s, c);
        vec_plane_rotate(C + static_cast<std::size_t>(j) * n, C + static_cast<std::size_t>(i) * n, n, s, c);
        ++last;
      }
    total += last;
    std::printf("it=%2d: xx=%20.16lf nt=%5d,%6d\n", sweep, F, last, total);
    std::fflush(stdout);
    if (last == 0) return 0;
  }
  return -last;
}

} // namespace talvero
