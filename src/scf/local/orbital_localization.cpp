// Boys localisation: orbital-basis dipole matrices, Jacobi sweeps with a
// shrinking angle threshold, and the rotated orbitals.
#include "scf/local/orbital_localization.hpp"

#include "numeric/linear_algebra/eigen_sort.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Turns a set of vectors into localised combinations by 2 x 2 rotations that raise the sum of
// squared diagonals of several packed matrices at once. The localising callers first project their
// operators onto the vectors; jacobi_sweeps then rotates these small matrices in place and
// collects the same rotations in U, and the long vectors are multiplied by U at the end. The
// matrices are thus overwritten by the sweeps. In the record-based routines the master reads,
// sweeps and writes, while the matrix products are entered by the ranks together.
constexpr int kMaxSweepsOrbitalLocalization = 1024;
// Bound on |A| + |B| in boys_sweep: at or below it both arguments of atan2 are rounding noise and
// the angle would be arbitrary.
constexpr double kPairSkipOrbitalLocalization = 1e-15;

i64 packed_size_orbital_localization(int n) { return static_cast<i64>(n) * (n + 1) / 2; }

// Either index order reaches the same element, so rotate_packed can ask for (m, i) without knowing
// which is larger: (1, 3) and (3, 1) both give 3*4/2 + 1 = 7.
i64 pk_orbital_localization(int p, int q) {
  return p >= q ? static_cast<i64>(p) * (p + 1) / 2 + q : static_cast<i64>(q) * (q + 1) / 2 + p;
}

// Sum over the m matrices of the squared diagonal elements.
double diagonal_square_sum(const double* M, int n, int m) {
  const i64 P = packed_size_orbital_localization(n);
  double s = 0.0;
  for (int k = 0; k < m; ++k)
    for (int i = 0; i < n; ++i) s += M[k * P + pk_orbital_localization(i, i)] * M[k * P + pk_orbital_localization(i, i)];
  return s;
}

// Rotates vectors i and j of one packed matrix: new i = c i + s j,
// new j = c j - s i.
void rotate_packed(double* X, int n, int i, int j, double c, double s) {
  // Saved first because each new element of the (i, j) block mixes all three old ones; i and j
  // must differ.
  const double xii = X[pk_orbital_localization(i, i)], xjj = X[pk_orbital_localization(j, j)], xij = X[pk_orbital_localization(i, j)];
  for (int m = 0; m < n; ++m) {
    if (m == i || m == j) continue;
    const double a = X[pk_orbital_localization(m, i)], b = X[pk_orbital_localization(m, j)];
    X[pk_orbital_localization(m, i)] = c * a + s * b;
    X[pk_orbital_localization(m, j)] = c * b - s * a;
  }
  X[pk_orbital_localization(i, i)] = c * c * xii + 2.0 * c * s * xij + s * s * xjj;
  X[pk_orbital_localization(j, j)] = s * s * xii - 2.0 * c * s * xij + c * c * xjj;
  X[pk_orbital_localization(i, j)] = c * s * (xjj - xii) + (c * c - s * s) * xij;
}

// One sweep over the pairs (column by column of the strict lower triangle);
// returns the rotation count and sets amax to the largest angle met.
int boys_sweep(double* M, double* U, int n, int m, double t, double& S, double& amax) {
  const i64 P = packed_size_orbital_localization(n);
  int rotations = 0;
  amax = 0.0;
  for (int j = 1; j < n; ++j) {
    for (int i = 0; i < j; ++i) {
      double A = 0.0, dd = 0.0, oo = 0.0;
      for (int k = 0; k < m; ++k) {
        const double* X = M + k * P;
        const double d = X[pk_orbital_localization(j, j)] - X[pk_orbital_localization(i, i)];
        const double o = X[pk_orbital_localization(i, j)];
        A += o * d;
        dd += d * d;
        oo += o * o;
      }
      const double B = 0.25 * dd - oo;
      if (std::fabs(A) + std::fabs(B) <= kPairSkipOrbitalLocalization) continue;
      // Up to a constant, the sum of squared diagonals after the rotation is B cos(4 theta) - A
      // sin(4 theta), so its maximum lies at 4 theta = -atan2(A, B). The two-argument form tells
      // the maximum from the minimum. One matrix with xii = xjj = 0 and xij = 1 gives A = 0, B =
      // -1 and theta = -pi/4; the diagonals become -1 and 1 and the sum rises from 0 to 2.
      const double theta = -0.25 * std::atan2(A, B);
      // Recorded before the threshold test, so angles too small to rotate still steer the next
      // threshold in jacobi_sweeps.
      amax = std::max(amax, std::fabs(theta));
      if (std::fabs(theta) < t) continue;
      const double c = std::cos(theta), s = std::sin(theta);
      for (int k = 0; k < m; ++k) {
        double* X = M + k * P;
        // Exchanging the two affected diagonals keeps S current without a full resummation, since
        // the rotation leaves the other diagonals alone.
        S -= X[pk_orbital_localization(i, i)] * X[pk_orbital_localization(i, i)] + X[pk_orbital_localization(j, j)] * X[pk_orbital_localization(j, j)];
        rotate_packed(X, n, i, j, c, s);
        S += X[pk_orbital_localization(i, i)] * X[pk_orbital_localization(i, i)] + X[pk_orbital_localization(j, j)] * X[pk_orbital_localization(j, j)];
      }
      // The columns of U take the same combination as the matrix vectors, which keeps each matrix
      // equal to U^T X U of its starting value.
      double* ui = U + static_cast<i64>(i) * n;
      double* uj = U + static_cast<i64>(j) * n;
      for (int r = 0; r < n; ++r) {
        const double a = ui[r], b = uj[r];
        ui[r] = c * a + s * b;
        uj[r] = c * b - s * a;
      }
      ++rotations;
    }
  }
  return rotations;
}

// Former contents of U are discarded. The first sweep already uses tol, so input localised to that
// accuracy ends after one pass, as does n of 0 or 1, which has no pairs.
void jacobi_sweeps(double* M, double* U, int n, int m, double tol) {
  for (i64 k = 0; k < static_cast<i64>(n) * n; ++k) U[k] = 0.0;
  for (int i = 0; i < n; ++i) U[static_cast<i64>(i) * n + i] = 1.0;
  const double S0 = diagonal_square_sum(M, n, m);
  double S = S0, t = tol;
  int total = 0;
  for (int sweep = 0; sweep < kMaxSweepsOrbitalLocalization; ++sweep) {
    double amax = 0.0;
    const int r = boys_sweep(M, U, n, m, t, S, amax);
    total += r;
    // A sweep without rotations at a coarse threshold says nothing about smaller angles, so it
    // ends the loop only once t has come down to tol.
    if (r == 0 && t <= tol) break;
    // Large angles go first: amax = 0.16 gives t = 0.01, and smaller angles wait for a later
    // sweep. After a sweep without rotations amax is below t, so the threshold falls further.
    t = std::max(amax / 16.0, tol / 4.0);
  }
  std::printf(" localize: xx=%12.10lf,%12.10lf nij=%d t=%7.1e\n", S, S0, total, t);
}

// Master: X (packed n x n) = C^T D C for the packed nbf x nbf D; Y is work
// space of nbf x n. Collective through the products.
void orbital_basis_matrix(const double* D, const double* C, double* Y, double* X, int nbf, int n) {
  mat_mult(D, C, Y, nbf, nbf, n, 1.0, 0.0, 0, 1, 1);
  // The result fits packed storage because C^T D C is symmetric for a symmetric D.
  mat_mult(C, Y, X, n, nbf, n, 1.0, 0.0, -1, 1, 0);
}

} // namespace

void lri_boys_jacobi_sweeps(double* X, double* U, double* centroids, int n, double tol) {
  jacobi_sweeps(X, U, n, 3, tol);
  if (!centroids) return;
  const i64 P = packed_size_orbital_localization(n);
  for (int i = 0; i < n; ++i)
    for (int k = 0; k < 3; ++k) centroids[3 * i + k] = X[k * P + pk_orbital_localization(i, i)];
}

void lri_joint_jacobi_sweeps(double* M, double* U, int n, int m, double tol) {
  jacobi_sweeps(M, U, n, m, tol);
}

void lri_localize_orbitals_boys(const char* out_rec, const char* rot_rec, const char* in_rec,
                                const char* dip_rec, int first, int n, int nbf) {
  timer_op("Localization", '-');
  const bool master = run_state.master;
  const i64 P = packed_size_orbital_localization(nbf), Pn = packed_size_orbital_localization(n);
  const i64 cols = static_cast<i64>(nbf) * n;
  // Record offsets count bytes: first = 2 with nbf = 10 starts at 2*10*8 = 160.
  const i64 offset = static_cast<i64>(first) * nbf * 8;
  double* C = mem_take_doubles_master(cols > 0 ? cols : 1);
  double* Y = mem_take_doubles_master(cols > 0 ? cols : 1);
  double* D = mem_take_doubles_master(P > 0 ? P : 1);
  double* X = mem_take_doubles_master(3 * Pn + 1);
  double* U = mem_take_doubles_master(static_cast<i64>(n) * n + 1);
  if (master) rec_read(in_rec, offset, C, cols * 8);
  for (int k = 0; k < 3; ++k) {
    if (master) rec_read(dip_rec, k * P * 8, D, P * 8);
    // The condition uses only n and nbf, so ranks called with the same sizes agree on entering the
    // collective products.
    if (n > 0 && nbf > 0) orbital_basis_matrix(D, C, Y, master ? X + k * Pn : nullptr, nbf, n);
  }
  if (master) {
    lri_boys_jacobi_sweeps(X, U, nullptr, n, 1e-12);
    if (rot_rec) rec_write(rot_rec, 0, U, static_cast<i64>(n) * n * 8);
  }
  // Y is free after the last projection and takes the rotated columns, as C is still an input
  // here. The result is written after in_rec has been read, which lets both records be the same.
  if (n > 0 && nbf > 0) mat_mult(C, U, Y, nbf, n, n, 1.0, 0.0, 1, 1, 1);
  if (master) rec_write(out_rec, offset, Y, cols * 8);
  mem_give_master(C);
  timer_op("Localization", '+');
}

void lri_orbital_moments(const char* mom_rec, const char* orb_rec, const char* out_rec, int first,
                         int n, int nbf, int m) {
  const bool master = run_state.master;
  const i64 P = packed_size_orbital_localization(nbf);
  const i64 cols = static_cast<i64>(nbf) * n;
  double* C = mem_take_doubles_master(cols > 0 ? cols : 1);
  double* Y = mem_take_doubles_master(cols > 0 ? cols : 1);
  double* M = mem_take_doubles_master(P > 0 ? P : 1);
  double* v = mem_take_doubles_master(static_cast<i64>(m) * n + 1);
  if (master) rec_read(orb_rec, static_cast<i64>(first) * nbf * 8, C, cols * 8);
  for (int k = 0; k < m; ++k) {
    if (master) rec_read(mom_rec, k * P * 8, M, P * 8);
    if (n > 0 && nbf > 0) mat_mult(M, C, Y, nbf, nbf, n, 1.0, 0.0, 0, 1, 1);
    // The other ranks leave the iteration only after the product, which they have to join.
    if (!master) continue;
    for (int j = 0; j < n; ++j) {
      const double* c = C + static_cast<i64>(j) * nbf;
      const double* y = Y + static_cast<i64>(j) * nbf;
      double s = 0.0;
      // The dot product of c_j with column j of M C gives the diagonal element directly, so the n
      // x n matrix is not formed.
      for (int mu = 0; mu < nbf; ++mu) s += c[mu] * y[mu];
      v[k + static_cast<i64>(j) * m] = s;
    }
  }
  if (master) {
    rec_write(out_rec, 0, v, static_cast<i64>(m) * n * 8);
    std::printf("xo:\n");
    out_print_matrix(v, m, n, 0);
  }
  mem_give_master(C);
}

void lri_localize_cartesian_modes(double* V, const double* coords, double* weights, int natoms,
                                  int n) {
  if (n <= 0) return;
  const int len = 3 * natoms;
  const i64 Pn = packed_size_orbital_localization(n);
  MemDoubles X(3 * Pn);
  MemDoubles U(static_cast<i64>(n) * n);
  MemDoubles W(static_cast<i64>(len) * n);
  // X_c(i, j) = sum over components of r_c V_i V_j, r_c the atom's coordinate.
  for (int c = 0; c < 3; ++c)
    for (int j = 0; j < n; ++j)
      for (int i = 0; i <= j; ++i) {
        const double* vi = V + static_cast<i64>(i) * len;
        const double* vj = V + static_cast<i64>(j) * len;
        double s = 0.0;
        for (int a = 0; a < natoms; ++a) {
          double t = 0.0;
          for (int d = 0; d < 3; ++d) t += vi[3 * a + d] * vj[3 * a + d];
          // For orthonormal vectors, a shift of the coordinate origin adds one constant to the
          // diagonal of X_c and nothing elsewhere, so the rotation angles do not depend on the
          // origin.
          s += coords[3 * a + c] * t;
        }
        X[c * Pn + pk_orbital_localization(i, j)] = s;
      }
  lri_boys_jacobi_sweeps(X.data(), U.data(), nullptr, n, 1e-12);
  if (weights) {
    MemDoubles w(n);
    for (int k = 0; k < n; ++k) {
      double s = 0.0;
      // Expectation value of the diagonal matrix of old weights in new vector k: weights 1 and 3
      // mixed at 45 degrees both become 2. The old weights are needed for each k, hence the
      // separate w.
      for (int j = 0; j < n; ++j) s += U[j + static_cast<i64>(k) * n] * U[j + static_cast<i64>(k) * n] * weights[j];
      w[k] = s;
    }
    // Reorders the columns of U along with w, so it must come before the product that forms the
    // new V; otherwise vectors and weights would not match.
    eig_sort_vectors(U.data(), w.data(), n, n, 1);
    for (int k = 0; k < n; ++k) weights[k] = w[k];
  }
  std::printf(" C:\n");
  out_print_matrix(U.data(), n, n, 0);
  mat_mult_blocked(V, U.data(), W.data(), len, n, n, 1.0, 0.0, 1, 1, 1);
  for (i64 k = 0; k < static_cast<i64>(len) * n; ++k) V[k] = W[k];
}

} // namespace talvero
