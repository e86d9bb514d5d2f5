// Plane-rotation sequences: objectives, angle gradients, search, orbitals
// and new pairs.
#include "analysis/mbf_rotations/mbfx_rotation_sequences.hpp"

#include "numeric/kernels/sorting.hpp"
#include "numeric/linear_algebra/jacobi.hpp"
#include "numeric/linear_algebra/plane_rotations.hpp"
#include "numeric/linear_algebra/traces.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Floor on the curvature a secant step divides by, so that a nearly flat line cannot blow the step
// up.
constexpr double kRotseqMinCurvature = 9.5367431640625e-7; // 2^-20
// Limits on the step along a direction whose largest component is scaled to 1, so they bound the
// change of every angle, in radians.
constexpr double kRotseqFirstStep = 9.765625e-4;           // 2^-10
constexpr double kRotseqLaterStep = 0.25;
constexpr double kRotseqFdStep = 2.44140625e-4; // 2^-12

// Accepts the indices in either order: (3,1) and (1,3) both give 3*4/2 + 1 = 7.
inline i64 rotseq_at(i64 i, i64 j) { return i >= j ? i * (i + 1) / 2 + j : j * (j + 1) / 2 + i; }

// Four bytes per int and never an empty request. The callers take these ints after their block of
// doubles and release only that block at the end, so the order of taking matters.
int* rotseq_take_ints(i64 n) { return static_cast<int*>(mem(nullptr, (n > 0 ? n : 1) * 4, 1)); }

// The adjoint of the mode in A (from B, both packed of order n); returns
// the objective. sortw: 2n ints of scratch for mode > 0.
double rotseq_adjoint(double* A, const double* B, const int* offs, int n, int mode, int* sortw) {
  // In each mode A is scaled so that df = (1/2) sum_ij A_ij dB_ij over the full symmetric matrix,
  // the form mbfx_rotseq_angle_derivative expects.
  const i64 np = i64{n} * (n + 1) / 2;
  if (mode > 0) {
    // The diagonal of B sorted ascending: f is the sum of the m smallest,
    // and A holds 2 at their positions.
    double* diag = mem_take_doubles(n > 0 ? n : 1);
    int* idx = sortw;
    for (int i = 0; i < n; ++i) diag[i] = B[rotseq_at(i, i)];
    vec_sort_index_double(diag, idx, sortw + n, n);
    // A mode above n sums the whole diagonal. For the diagonal (3, -2, 1) and mode 2, f = -1 and A
    // gets 2 at positions 1 and 2.
    const int m = mode < n ? mode : n;
    double f = 0.0;
    for (int k = 0; k < m; ++k) f += diag[idx[k]];
    mem(diag, 0, -1);
    for (i64 k = 0; k < np; ++k) A[k] = 0.0;
    for (int k = 0; k < m; ++k) A[rotseq_at(idx[k], idx[k])] = 2.0;
    return f;
  }
  for (i64 k = 0; k < np; ++k) A[k] = B[k];
  if (mode == 0) {
    // With the diagonal cleared, f = (1/2) sum_{i>j} B_ij^2 is a quarter of the full sum of A_ij
    // B_ij, since that sum meets each pair twice.
    for (int i = 0; i < n; ++i) A[rotseq_at(i, i)] = 0.0;
    return 0.25 * mat_trace_product(A, B, n, 0, 0);
  }
  // Inter-block couplings only: the cube of every element outside the
  // diagonal blocks, negated.
  int b = 0;
  // Block b holds row i and only moves forward, past empty blocks too. As j <= i, a column from
  // offs[b] on lies in the same block: with offs = 0, 2, 5 row 3 keeps columns 0 and 1 and clears
  // 2 and 3.
  for (int i = 0; i < n; ++i) {
    while (offs[b + 1] <= i) ++b;
    double* row = A + i64{i} * (i + 1) / 2;
    for (int j = 0; j <= i; ++j) {
      if (j >= offs[b]) {
        row[j] = 0.0;
      } else {
        const double x = row[j];
        row[j] = -(x * x * x);
      }
    }
  }
  return 0.125 * mat_trace_product(A, B, n, 0, 0);
}

} // namespace

void mbfx_rotseq_angle_derivative(double* out, const double* A, const double* B, int p, int q,
                                  int n, double s, double c) {
  // With R' = K R, K_pq = 1 and K_qp = -1, the derivative of the rotated
  // matrix X = R B R^T is K X + X K^T, so the derivative of
  // (1/2) sum A_ij X_ij is sum_j (A_pj X_qj - A_qj X_pj).
  double sum = 0.0;
  // Only rows p and q of X differ from B, so they are formed on the fly and one angle costs of
  // order n operations.
  for (int j = 0; j < n; ++j) {
    if (j == p || j == q) continue;
    const double bp = B[rotseq_at(p, j)], bq = B[rotseq_at(q, j)];
    const double xp = c * bp + s * bq, xq = c * bq - s * bp;
    sum += A[rotseq_at(p, j)] * xq - A[rotseq_at(q, j)] * xp;
  }
  const double pp = B[rotseq_at(p, p)], qq = B[rotseq_at(q, q)], pq = B[rotseq_at(q, p)];
  // The plane's own 2 x 2 block needs both sides of the rotation. At s = 1, c = 0 it gives xpp =
  // qq, xqq = pp and xpq = -pq.
  const double xpp = c * c * pp + 2.0 * s * c * pq + s * s * qq;
  const double xqq = c * c * qq - 2.0 * s * c * pq + s * s * pp;
  const double xpq = c * s * (qq - pp) + (c * c - s * s) * pq;
  const double app = A[rotseq_at(p, p)], aqq = A[rotseq_at(q, q)], apq = A[rotseq_at(q, p)];
  // Columns p and q of sum_j (A_pj X_qj - A_qj X_pj).
  sum += app * xpq + apq * xqq - apq * xpp - aqq * xpq;
  *out = sum;
}

void mbfx_rotseq_apply(double* B, const double* theta, const int* pairs, int P, int n) {
  for (int k = 0; k < P; ++k)
    mat_packed_jacobi_rotate(B, pairs[2 * k], pairs[2 * k + 1], n, std::sin(theta[k]),
                             std::cos(theta[k]));
}

void mbfx_rotseq_value_grad(double* f, double* g, const double* theta, const double* F,
                            const int* offs, const int* pairs, int P, int n, int mode) {
  const i64 np = i64{n} * (n + 1) / 2;
  double* B = mem_take_doubles(2 * np > 0 ? 2 * np : 1);
  double* A = B + np;
  int* sortw = rotseq_take_ints(2 * i64{n});
  // F is copied because the rotations work in place; with P = 0 the value is that of F itself and
  // g is not written.
  for (i64 k = 0; k < np; ++k) B[k] = F[k];
  mbfx_rotseq_apply(B, theta, pairs, P, n);
  *f = rotseq_adjoint(A, B, offs, n, mode, sortw);
  // Backward sweep: on entry to step k, B has rotations 0 to k applied and A is the adjoint at
  // that same point. One sweep yields all P derivatives.
  for (int k = P - 1; k >= 0; --k) {
    const int p = pairs[2 * k], q = pairs[2 * k + 1];
    const double s = std::sin(theta[k]), c = std::cos(theta[k]);
    // Undoing rotation k first gives the derivative the matrix before the rotation, while A must
    // still be the adjoint after it. Only then is A carried back through the same rotation for
    // step k - 1.
    mat_packed_jacobi_rotate(B, p, q, n, -s, c);
    mbfx_rotseq_angle_derivative(g + k, A, B, p, q, n, s, c);
    mat_packed_jacobi_rotate(A, p, q, n, -s, c);
  }
  mem(B, 0, -1);
}

double mbfx_rotseq_secant_curvature(double gs, double gs_prev, double s, double s_prev,
                                    double h) {
  // Two evaluations at one position give no secant: keep the last curvature
  // instead of dividing by zero.
  if (s == s_prev) return h;
  // The magnitude keeps the step -gs/h downhill even where the curvature is negative. Slopes 0.5
  // at s = 0 and 0.3 at s = -0.1 give h = 2.
  return std::fmax(std::fabs((gs - gs_prev) / (s - s_prev)), kRotseqMinCurvature);
}

int mbfx_rotseq_search(const double* F, double* theta, const int* pairs, const int* offs, int P,
                       int n, int mode, int maxout, int maxin, double tol) {
  const i64 len = P > 0 ? P : 1;
  double* g = mem_take_doubles(5 * len);
  double* d = g + len;
  double* tprev = d + len;
  double* gprev = tprev + len;
  double* dg = gprev + len;
  double f = 0.0;
  bool fresh = false; // g and f belong to the current theta
  int result = -1;
  for (int it = 0; it < maxout && result < 0; ++it) {
    double s = 0.0, s_prev = 0.0, gs_prev = 0.0, h = 1.0, tl = 0.0;
    for (int j = 0; j < maxin; ++j) {
      // A line search that used up its steps leaves theta moved after the
      // last evaluation: the next direction starts from fresh values.
      if (j > 0 || !fresh) mbfx_rotseq_value_grad(&f, g, theta, F, offs, pairs, P, n, mode);
      fresh = true;
      double gm = 0.0;
      for (int k = 0; k < P; ++k) gm = std::fmax(gm, std::fabs(g[k]));
      std::printf("IT=%4d,%2d: E=%15.10lf g=%13.10lf", it, j, f, gm);
      // Tested at every evaluation, also within a line search; theta then stays at the point just
      // evaluated.
      if (gm <= tol) {
        std::printf("*\n");
        std::fflush(stdout);
        result = it;
        break;
      }
      double gs = 0.0;
      if (j == 0) {
        // d points uphill, along the gradient; the descent comes from the negative sign of ds.
        for (int k = 0; k < P; ++k) d[k] = g[k];
        if (it > 0) {
          double den = 0.0, num = 0.0;
          for (int k = 0; k < P; ++k) {
            // Here theta - tprev is the whole displacement of the previous line search. It stands
            // in for the old direction, as its length cancels between beta and the product beta
            // multiplies.
            dg[k] = g[k] - gprev[k];
            den += (theta[k] - tprev[k]) * dg[k];
            num += g[k] * dg[k];
          }
          // Without positive curvature along the last displacement the denominator becomes the
          // squared previous gradient; if that is zero as well, beta is 0 and d is the plain
          // gradient.
          if (!(den > 0.0)) {
            den = 0.0;
            for (int k = 0; k < P; ++k) den += gprev[k] * gprev[k];
          }
          const double beta = den > 0.0 ? num / den : 0.0;
          for (int k = 0; k < P; ++k) d[k] = g[k] - beta * (theta[k] - tprev[k]);
        }
        double dm = 0.0;
        for (int k = 0; k < P; ++k) dm = std::fmax(dm, std::fabs(d[k]));
        if (!(dm > 0.0) || !std::isfinite(dm)) {
          // No usable conjugate direction: fall back to the gradient.
          for (int k = 0; k < P; ++k) d[k] = g[k];
          dm = gm;
        }
        // Scaling the largest component to 1 makes ds the largest angle change. The position and
        // gradient are saved before theta moves, for the next conjugate direction.
        for (int k = 0; k < P; ++k) {
          d[k] /= dm;
          tprev[k] = theta[k];
          gprev[k] = g[k];
        }
        for (int k = 0; k < P; ++k) gs += d[k] * g[k];
        // The line search ends at the stricter of the two bounds: a slope of 0.004 with tol =
        // 0.001 gives 0.0005.
        tl = std::fmin(tol, gs / 8.0);
        s = 0.0;
        h = 1.0;
      } else {
        for (int k = 0; k < P; ++k) gs += d[k] * g[k];
        h = mbfx_rotseq_secant_curvature(gs, gs_prev, s, s_prev, h);
      }
      double ds = -gs / h;
      // At j = 0 h is just the placeholder 1, so the move is a short trial that supplies the
      // second slope for a secant: gs = 0.5 asks for -0.5 and is cut to -2^-10.
      const double cap = j == 0 ? kRotseqFirstStep : kRotseqLaterStep;
      if (std::fabs(ds) > cap) ds = ds > 0.0 ? cap : -cap;
      const bool done = std::fabs(gs) <= tl;
      std::printf("  gs=%11.8lf hs=%12.8lf ds=%11.8lf%s\n", gs, h, ds, done ? " *" : "");
      std::fflush(stdout);
      // At least one step is taken per direction. Leaving here, before theta moves, keeps f and g
      // current, so the next direction needs no new evaluation.
      if (done && j > 0) break;
      for (int k = 0; k < P; ++k) theta[k] += ds * d[k];
      fresh = false;
      gs_prev = gs;
      s_prev = s;
      s += ds;
    }
  }
  mem(g, 0, -1);
  return result;
}

void mbfx_rotseq_fd_check(const double* F, double* theta, const int* pairs, const int* offs,
                          int P, int n, int mode) {
  const i64 len = P > 0 ? P : 1;
  // Four vectors: the gradient at theta, those at the two displaced points, and one row of the
  // difference Hessian.
  double* g = mem_take_doubles(4 * len);
  double* gp = g + len;
  double* gm = gp + len;
  double* hrow = gm + len;
  double f = 0.0, fp = 0.0, fm = 0.0;
  mbfx_rotseq_value_grad(&f, g, theta, F, offs, pairs, P, n, mode);
  std::printf("F=%12.8lf\n", f);
  std::printf("g:\n");
  out_print_matrix(g, P, 1, 0);
  const double inv2h = 0.5 / kRotseqFdStep; // 2048
  for (int k = 0; k < P; ++k) {
    const double t0 = theta[k];
    theta[k] = t0 + kRotseqFdStep;
    mbfx_rotseq_value_grad(&fp, gp, theta, F, offs, pairs, P, n, mode);
    theta[k] = t0 - kRotseqFdStep;
    mbfx_rotseq_value_grad(&fm, gm, theta, F, offs, pairs, P, n, mode);
    // Restored from the saved value, not by adding the step back, so theta leaves without rounding
    // drift.
    theta[k] = t0;
    // The bracketed number is the analytic derivative minus the central difference, so it should
    // be close to zero.
    std::printf("g(%2d,%2d) = %12.8lf (%12.8lf)\n", pairs[2 * k], pairs[2 * k + 1], g[k],
                g[k] - (fp - fm) * inv2h);
    for (int l = 0; l < P; ++l) hrow[l] = (gp[l] - gm[l]) * inv2h;
    std::printf("h:\n");
    out_print_matrix(hrow, 1, P, 0);
  }
  std::fflush(stdout);
  mem(g, 0, -1);
}

void mbfx_rotseq_orbitals(double* C, const double* theta, int* K, const int* offs,
                          const int* pairs, int P, int nb) {
  const int n = offs[nb];
  const i64 nn = i64{n} * n;
  for (i64 k = 0; k < nn; ++k) C[k] = 0.0;
  // The stride n + 1 walks the diagonal of the column-major matrix.
  for (int i = 0; i < n; ++i) C[i64{i} * (n + 1)] = 1.0;
  for (int b = 0; b < nb; ++b)
    for (int i = offs[b]; i < offs[b + 1]; ++i)
      for (int a = 0; a < nb; ++a) K[i64{i} * nb + a] = a == b ? 1 : 0;
  for (int k = 0; k < P; ++k) {
    const int p = pairs[2 * k], q = pairs[2 * k + 1];
    // Columns p and q are turned in list order, the order mbfx_rotseq_apply uses, so C belongs to
    // the same rotated matrix.
    vec_plane_rotate(C + i64{p} * n, C + i64{q} * n, n, std::sin(theta[k]), std::cos(theta[k]));
    for (int a = 0; a < nb; ++a) {
      // Both orbitals take the union of their atoms, whatever the angle, even zero: rows 1 0 0 and
      // 0 1 0 both become 1 1 0, and later pairs spread that further.
      const int v = K[i64{p} * nb + a] | K[i64{q} * nb + a];
      K[i64{p} * nb + a] = K[i64{q} * nb + a] = v;
    }
  }
}

int mbfx_rotseq_add_pairs(const double* F, const double* theta, int* pairs, int P, int n, int No,
                          double thr) {
  const i64 np = i64{n} * (n + 1) / 2;
  const i64 ncand_max = i64{n} * (n - 1) / 2;
  double* W = mem_take_doubles(np + n + ncand_max + 1);
  double* dia = W + np;
  double* val = dia + n;
  // Five blocks of known size take 3n + 3 ncand_max ints; the remaining 2n + ncand_max are the
  // scratch that serves both sorts.
  int* ints = rotseq_take_ints(5 * i64{n} + 4 * ncand_max);
  int* occ = ints;
  int* taken = occ + n;
  int* order = taken + n;
  int* cand = order + n;                // candidate (j, i) pairs
  int* idx = cand + 2 * ncand_max;      // their order
  int* sortw = idx + ncand_max;         // scratch of the sorts (at least 2n)
  for (i64 k = 0; k < np; ++k) W[k] = F[k];
  mbfx_rotseq_apply(W, theta, pairs, P, n);
  for (int i = 0; i < n; ++i) {
    dia[i] = W[rotseq_at(i, i)];
    occ[i] = 0;
    taken[i] = 0;
  }
  vec_sort_index_double(dia, order, sortw, n);
  // Marks the No functions with the lowest rotated diagonal elements; No above n marks them all,
  // and then no pair qualifies.
  for (int k = 0; k < No && k < n; ++k) occ[order[k]] = 1;
  std::printf("F:\n");
  out_print_int_matrix(occ, 1, n, 11);
  out_print_matrix(W, n, 0, 0);
  // Zeroing the couplings of existing pairs lets the test for w == 0 below drop them together with
  // true zeros.
  for (int k = 0; k < P; ++k) W[rotseq_at(pairs[2 * k], pairs[2 * k + 1])] = 0.0;
  int nc = 0;
  for (int i = 1; i < n; ++i)
    for (int j = 0; j < i; ++j) {
      const double w = W[rotseq_at(i, j)];
      if (w == 0.0) continue;
      if (No >= 1 && occ[i] == occ[j]) continue;
      cand[2 * nc] = j;
      cand[2 * nc + 1] = i;
      // The sort is ascending, so negated magnitudes put the strongest coupling first.
      val[nc] = -std::fabs(w);
      ++nc;
    }
  vec_sort_index_double(val, idx, sortw, nc);
  int added = 0;
  for (int r = 0; r < nc; ++r) {
    const int c = idx[r];
    const double w = -val[c];
    // Candidates come in falling strength, so the first one below thr ends the search.
    if (w < thr) break;
    const int j = cand[2 * c], i = cand[2 * c + 1];
    // Greedy choice: with couplings 0.5 for (0,1), 0.4 for (1,2) and 0.3 for (2,3), the first and
    // third are taken and the second is skipped. At most n/2 pairs are added per call.
    if (taken[i] || taken[j]) continue;
    std::printf(" ij = %4d,%4d F = %12.8lf\n", j + 1, i + 1, w);
    // j < i keeps the smaller index first, as the pair list requires. The printed indices count
    // from 1, the stored ones from 0, and theta gets no entry here for the new pairs.
    pairs[2 * (P + added)] = j;
    pairs[2 * (P + added) + 1] = i;
    taken[i] = taken[j] = 1;
    ++added;
  }
  std::fflush(stdout);
  mem(W, 0, -1);
  return added;
}

} // namespace talvero
