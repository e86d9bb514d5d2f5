// Joint rank-one decomposition of symmetric matrices.
#include "numeric/linear_algebra/joint_decompose.hpp"

#include "numeric/linear_algebra/jacobi.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/scratch_store.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;
using vec = std::vector<double>;

// Serves both as the length of a packed triangle of order n and as the offset of row n, so element
// (i, j) with j <= i sits at tri(i) + j: (2, 1) is slot 3 + 1 = 4.
i64 tri_joint_decompose(i64 n) { return n * (n + 1) / 2; }

// V grows as terms are appended, but C and E match it again only after refit and then residuals
// have run, in that order.
struct state {
  int count, n;
  vec R;      // full matrices, P after P (n*n each)
  vec E;      // residuals, same layout
  vec V;      // term vectors, n each
  vec C;      // coefficients C_P,l at P + count l
  int terms = 0;
};

// G = sum_P E_P E_P, packed.
vec residual_moment(const state& s) {
  const int n = s.n;
  vec G(static_cast<std::size_t>(tri_joint_decompose(n)), 0.0);
  for (int P = 0; P < s.count; ++P) {
    const double* e = s.E.data() + i64(n) * n * P;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j) {
        double v = 0.0;
        // E_P is symmetric, so E_P E_P equals E_P E_P^T: G is positive semidefinite up to
        // rounding, and its eigenvalue for a unit v is sum_P |E_P v|^2.
        for (int k = 0; k < n; ++k) v += e[i + i64(n) * k] * e[k + i64(n) * j];
        G[tri_joint_decompose(i) + j] += v;
      }
  }
  return G;
}

bool parallel_to_term(const state& s, const double* v) {
  for (int l = 0; l < s.terms; ++l) {
    double d = 0.0;
    for (int k = 0; k < s.n; ++k) d += v[k] * s.V[k + i64(s.n) * l];
    // The sign is ignored because v and -v give the same v v^T. For unit vectors the bound means
    // an angle below about 1.4e-4 rad; a term that close would make q nearly singular.
    if (std::fabs(d) > 1.0 - 1e-8) return true;
  }
  return false;
}

// Least-squares coefficients of all terms for every matrix: q C_P = b_P with
// q_kl = (v_k.v_l)^2 and b_P,l = v_l^T R_P v_l, by the eigen-decomposition
// of q (directions below 1e-12 of its largest eigenvalue dropped). Returns
// the smallest and largest eigenvalue of q.
std::pair<double, double> refit(state& s) {
  // Needs at least one term, since w[m - 1] is read. Two unit vectors at 45 degrees give an
  // off-diagonal q of 0.5, hence eigenvalues 0.5 and 1.5.
  const int n = s.n, m = s.terms;
  vec q(static_cast<std::size_t>(tri_joint_decompose(m)));
  for (int k = 0; k < m; ++k)
    for (int l = 0; l <= k; ++l) {
      double d = 0.0;
      for (int i = 0; i < n; ++i) d += s.V[i + i64(n) * k] * s.V[i + i64(n) * l];
      q[tri_joint_decompose(k) + l] = d * d;
    }
  vec U(static_cast<std::size_t>(i64(m) * m)), w(static_cast<std::size_t>(m));
  eig_jacobi(q.data(), U.data(), w.data(), m, 0);
  const double cut = 1e-12 * w[m - 1];
  // The stride is count and the width m, so C is rebuilt whole for the new term count; the zeros
  // matter because the solve below accumulates into it.
  s.C.assign(static_cast<std::size_t>(i64(s.count) * m), 0.0);
  vec b(static_cast<std::size_t>(m)), Rv(static_cast<std::size_t>(n));
  for (int P = 0; P < s.count; ++P) {
    const double* r = s.R.data() + i64(n) * n * P;
    for (int l = 0; l < m; ++l) {
      const double* v = s.V.data() + i64(n) * l;
      for (int i = 0; i < n; ++i) {
        double t = 0.0;
        for (int j = 0; j < n; ++j) t += r[i + i64(n) * j] * v[j];
        Rv[i] = t;
      }
      double t = 0.0;
      for (int i = 0; i < n; ++i) t += v[i] * Rv[i];
      b[l] = t;
    }
    for (int k = 0; k < m; ++k) {
      // Skipping these directions avoids dividing by a tiny or slightly negative eigenvalue and
      // gives the minimum-norm coefficients when the v_l v_l^T are linearly dependent.
      if (w[k] <= cut) continue;
      const double* u = U.data() + i64(m) * k;
      double t = 0.0;
      for (int l = 0; l < m; ++l) t += u[l] * b[l];
      t /= w[k];
      for (int l = 0; l < m; ++l) s.C[P + i64(s.count) * l] += t * u[l];
    }
  }
  return {w[0], w[m - 1]};
}

// E_P = R_P - sum_l C_P,l v_l v_l^T; returns the Frobenius norm over all P
// and the largest element.
std::pair<double, double> residuals(state& s) {
  const int n = s.n;
  // Restarts from R because refit changes the old coefficients too, not just those of new terms.
  // With no terms C is not read and E is simply R.
  s.E = s.R;
  double f = 0.0, big = 0.0;
  for (int P = 0; P < s.count; ++P) {
    double* e = s.E.data() + i64(n) * n * P;
    for (int l = 0; l < s.terms; ++l) {
      const double c = s.C[P + i64(s.count) * l];
      const double* v = s.V.data() + i64(n) * l;
      for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) e[i + i64(n) * j] -= c * v[i] * v[j];
    }
    for (i64 k = 0; k < i64(n) * n; ++k) {
      f += e[k] * e[k];
      big = std::max(big, std::fabs(e[k]));
    }
  }
  return {std::sqrt(f), big};
}

} // namespace

joint_decomposition mat_joint_decompose_incore(const double* packed, int count, int n, int L,
                                               double threshold) {
  joint_decomposition out;
  if (count <= 0 || n <= 0) return out;
  state s{count, n, {}, {}, {}, {}, 0};
  s.R.assign(static_cast<std::size_t>(i64(n) * n * count), 0.0);
  for (int P = 0; P < count; ++P)
    for (int i = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j)
        s.R[i + i64(n) * j + i64(n) * n * P] = s.R[j + i64(n) * i + i64(n) * n * P] =
            packed[tri_joint_decompose(i) + j + tri_joint_decompose(n) * P];
  s.E = s.R;
  // A negative L counts as 0; for n = 3, L = 10 is cut to 6.
  const int limit = static_cast<int>(std::min<i64>(std::max(L, 0), tri_joint_decompose(n)));
  vec w(static_cast<std::size_t>(n)), U(static_cast<std::size_t>(i64(n) * n));
  for (int it = 0; it < 32; ++it) {
    vec G = residual_moment(s);
    eig_jacobi(G.data(), U.data(), w.data(), n, 0);
    // Rounding can leave an eigenvalue of G slightly below zero, so it is clamped before the root.
    out.largest_mode = std::sqrt(std::max(w[n - 1], 0.0));
    std::printf("iter=%d L=%d\n", it, s.terms);
    std::printf("vv:\n");
    out_print_matrix(w.data(), 1, n, 0);
    if (out.largest_mode <= threshold) break;
    const int before = s.terms;
    // Eigenvalues ascend, so walking down takes the strongest directions first, and the first one
    // at or under the threshold ends the batch.
    for (int k = n - 1; k >= 0 && s.terms < limit; --k) {
      if (std::sqrt(std::max(w[k], 0.0)) <= threshold) break;
      const double* v = U.data() + i64(n) * k;
      if (parallel_to_term(s, v)) continue;
      // Copied because U is overwritten by the next iteration's eigenvectors.
      s.V.insert(s.V.end(), v, v + n);
      ++s.terms;
    }
    // Either the limit is reached or every candidate repeats a term; another refit would reproduce
    // the same residual.
    if (s.terms == before) break;
    out.iterations = it + 1;
    const auto [qmin, qmax] = refit(s);
    const double qv[2] = {qmin, qmax};
    std::printf("q:\n");
    out_print_matrix(qv, 1, 2, 0);
    const auto [f, big] = residuals(s);
    out.residual = f;
    const double fv[2] = {f, big};
    std::printf("f:\n");
    out_print_matrix(fv, 1, 2, 0);
    std::fflush(stdout);
  }
  // No refit ran, so there are no terms and the residual is the norm of the input matrices.
  if (out.iterations == 0) out.residual = residuals(s).first;
  out.terms = s.terms;
  vec norms(static_cast<std::size_t>(s.terms), 0.0);
  for (int l = 0; l < s.terms; ++l) {
    for (int P = 0; P < count; ++P) norms[l] += s.C[P + i64(count) * l] * s.C[P + i64(count) * l];
    norms[l] = std::sqrt(norms[l]);
  }
  std::printf("C:\n");
  if (s.terms > 0) out_print_matrix(norms.data(), 1, s.terms, 0);
  std::fflush(stdout);
  return out;
}

joint_decomposition mat_joint_decompose(const char* name, int count, int n, int L,
                                        double threshold) {
  vec packed(static_cast<std::size_t>(tri_joint_decompose(n) * count));
  rec_read(name, 0, packed.data(), 8 * static_cast<i64>(packed.size()));
  return mat_joint_decompose_incore(packed.data(), count, n, L, threshold);
}

} // namespace talvero
