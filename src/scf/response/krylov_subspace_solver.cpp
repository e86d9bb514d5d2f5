// Record-based subspace solver.
#include "scf/response/krylov_subspace_solver.hpp"

#include <cmath>
#include <cstdint>
#include <vector>

#include "numeric/kernels/trust_steps.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

namespace talvero {

namespace {

using i64 = std::int64_t;
using Vec = std::vector<double>;

void read_vector(const char* name, i64 j, double* v, int n) {
  // Because j is 64-bit, the byte offset 8 j n is formed in 64 bits and does not overflow an int
  // deep inside a long record.
  rec_read(name, 8 * j * n, v, 8 * i64(n));
}

// Subtracts from v its projection on the unit vector u.
void project_out(double* v, const double* u, int n) {
  vec_axpy(v, u, n, -vec_dot(u, v, n));
}

// Accepts v (normalised) into the list when its norm exceeds the threshold.
bool accept(double* v, int n, double threshold) {
  const double norm = std::sqrt(vec_dot(v, v, n));
  // The negated test also rejects a NaN norm. On rejection v stays unscaled, and both callers
  // reuse its slot for the next candidate.
  if (!(norm > threshold)) return false;
  vec_scale(v, n, 1.0 / norm);
  return true;
}

// First call: the preconditioned right-hand sides, orthonormalised.
int first_vectors(const lri_krylov_records& r, double threshold, int m, int n) {
  Vec a(n), z(i64(m) * n);
  rec_read(r.A, 0, a.data(), 8 * i64(n));
  int count = 0;
  for (int s = 0; s < m; ++s) {
    // The slot follows count, not s, so a rejected candidate is overwritten by the next right-hand
    // side and the accepted vectors stay contiguous for the single write below.
    double* v = z.data() + i64(count) * n;
    read_vector(r.Z, s, v, n);
    for (int e = 0; e < n; ++e) v[e] *= a[e];
    for (int q = 0; q < count; ++q) project_out(v, z.data() + i64(q) * n, n);
    if (accept(v, n, threshold)) ++count;
  }
  if (count > 0) rec_write(r.XK, 0, z.data(), 8 * i64(count) * n);
  return count;
}

// Later calls: extend and solve the reduced problem, write the solutions
// and append new trial vectors; returns their count.
int next_vectors(const lri_krylov_records& r, double* xnorm, double* rnorm, double threshold,
                 const double* radius, int old, int k, int m, int n) {
  Vec XY(i64(k) * (k + 1) / 2, 0.0), XZ(i64(k) * m, 0.0);
  // The packed triangle of the old vectors is a prefix of the larger one and is read straight into
  // place. The columns of XZ grow from old to k entries and must be re-spaced: with old = 2 and k
  // = 3, entry (1, 1) moves from index 3 to 4.
  if (old > 0) {
    rec_read(r.XY, 0, XY.data(), 8 * (i64(old) * (old + 1) / 2));
    Vec prev(i64(old) * m);
    rec_read(r.XZ, 0, prev.data(), 8 * i64(old) * m);
    for (int s = 0; s < m; ++s)
      for (int j = 0; j < old; ++j) XZ[j + i64(k) * s] = prev[j + i64(old) * s];
  }
  Vec x(n), y(n), z(i64(m) * n);
  for (int s = 0; s < m; ++s) read_vector(r.Z, s, z.data() + i64(s) * n, n);
  for (int c = old; c < k; ++c) {
    read_vector(r.YK, c, y.data(), n);
    // One triangle is enough because the operator is symmetric, so old products are not read here
    // again. For c = 2, j = 1 the entry lands at 2 * 3 / 2 + 1 = 4.
    for (int j = 0; j <= c; ++j) {
      read_vector(r.XK, j, x.data(), n);
      XY[i64(c) * (c + 1) / 2 + j] = vec_dot(x.data(), y.data(), n);
    }
    read_vector(r.XK, c, x.data(), n);
    for (int s = 0; s < m; ++s) XZ[c + i64(k) * s] = vec_dot(x.data(), z.data() + i64(s) * n, n);
  }
  rec_write(r.XY, 0, XY.data(), 8 * i64(XY.size()));
  rec_write(r.XZ, 0, XZ.data(), 8 * i64(XZ.size()));

  // Reduced solutions in the trial basis, and the level shifts.
  Vec H = XY, V(i64(k) * k), w(k), coef(i64(k) * m), g(k), q(k), mu(m, 0.0);
  eig_sym(H.data(), V.data(), w.data(), k);
  for (int s = 0; s < m; ++s) {
    for (int l = 0; l < k; ++l) g[l] = vec_dot(V.data() + i64(l) * k, XZ.data() + i64(k) * s, k);
    if (radius) {
      vec_trust_step_diag(q.data(), g.data(), w.data(), &mu[s], nullptr, k, *radius);
    } else {
      // In the eigenbasis the reduced system is diagonal, and the sign comes from A x = -z: g = 2
      // with w = 4 gives q = -0.5.
      for (int l = 0; l < k; ++l) q[l] = -g[l] / w[l];
    }
    double* cs = coef.data() + i64(k) * s;
    vec_fill(cs, k, 0.0);
    for (int l = 0; l < k; ++l) vec_axpy(cs, V.data() + i64(l) * k, k, q[l]);
  }
  // Solutions and residuals z + mu x + sum_j c_j y_j.
  Vec X(i64(m) * n, 0.0), R = z;
  for (int j = 0; j < k; ++j) {
    read_vector(r.XK, j, x.data(), n);
    read_vector(r.YK, j, y.data(), n);
    for (int s = 0; s < m; ++s) {
      const double c = coef[j + i64(k) * s];
      vec_axpy(X.data() + i64(s) * n, x.data(), n, c);
      vec_axpy(R.data() + i64(s) * n, y.data(), n, c);
    }
  }
  for (int s = 0; s < m; ++s) {
    double* xs = X.data() + i64(s) * n;
    double* rs = R.data() + i64(s) * n;
    // A shifted solution obeys (A + mu) x = -z. Without this term its residual would tend to -mu x
    // instead of zero, and the system would keep asking for new vectors.
    if (mu[s] != 0.0) vec_axpy(rs, xs, n, mu[s]);
    if (xnorm) xnorm[s] = std::sqrt(vec_dot(xs, xs, n));
    // The norm is taken before R is scaled by the preconditioner below, so convergence is judged
    // on the plain residual.
    rnorm[s] = std::sqrt(vec_dot(rs, rs, n));
  }
  rec_write(r.X, 0, X.data(), 8 * i64(m) * n);

  // Preconditioned residuals orthogonal to the subspace become the new
  // trial vectors of the unconverged systems.
  Vec a(n);
  rec_read(r.A, 0, a.data(), 8 * i64(n));
  for (int s = 0; s < m; ++s) {
    double* rs = R.data() + i64(s) * n;
    for (int e = 0; e < n; ++e) rs[e] *= a[e];
  }
  // This has to follow the scaling by a, which would bring back components along the old trial
  // vectors.
  for (int j = 0; j < k; ++j) {
    read_vector(r.XK, j, x.data(), n);
    for (int s = 0; s < m; ++s) project_out(R.data() + i64(s) * n, x.data(), n);
  }
  int count = 0;
  for (int s = 0; s < m; ++s) {
    if (!(rnorm[s] > threshold)) continue;
    // Since count cannot exceed s, compacting the list overwrites residuals that have already been
    // handled, not ones still to come.
    double* v = R.data() + i64(count) * n;
    if (count != s) vec_copy(v, R.data() + i64(s) * n, n);
    for (int p = 0; p < count; ++p) project_out(v, R.data() + i64(p) * n, n);
    // A residual that depends on the existing vectors is dropped here, so a returned count of 0
    // can go with an rnorm above the threshold; rnorm tells the two cases apart.
    if (accept(v, n, threshold)) ++count;
  }
  if (count > 0) rec_write(r.XK, 8 * i64(k) * n, R.data(), 8 * i64(count) * n);
  return count;
}

} // namespace

void lri_krylov_subspace_solver(const lri_krylov_records& r, double* xnorm, double* rnorm,
                                const double* threshold, const double* radius, int* old_count,
                                int* new_count, int m, int n) {
  int counts[2] = {*old_count, *new_count};
  if (run_state.master) {
    const int k = counts[0] + counts[1];
    if (k == 0) {
      // This call leaves X, xnorm and rnorm unwritten, and gives a count of 0 when no
      // preconditioned right-hand side exceeds the threshold.
      counts[1] = first_vectors(r, *threshold, m, n);
    } else {
      counts[1] = next_vectors(r, xnorm, rnorm, *threshold, radius, counts[0], k, m, n);
      counts[0] = k;
    }
  }
  // The other ranks skip the branch above and learn the counts here, so all of them agree on how
  // many products come next.
  message(counts, 2, MSG_INT, 0, 'b');
  *old_count = counts[0];
  *new_count = counts[1];
}

} // namespace talvero
