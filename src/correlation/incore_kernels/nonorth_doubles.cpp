// The non-orthogonal MP2 doubles operator and its group-pair preconditioner.
#include "correlation/incore_kernels/nonorth_doubles.hpp"

#include "numeric/linear_algebra/eigen_sort.hpp"
#include "numeric/linear_algebra/jacobi.hpp"
#include "numeric/linear_algebra/matrix_vector.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Out[i][j] (over the o x o blocks of w doubles) = sum_m In[i][m] M[m][j]
// (right = true) or sum_m M[m][i] In[m][j] (right = false).
void occupied_step(double* out, const double* in, const double* M, int o, i64 w, bool right) {
  // The output is cleared before the input is read, so the two must be different arrays. Both
  // cases sum over the row index of M, so right = false applies its transpose from the left.
  std::fill(out, out + i64(o) * o * w, 0.0);
  for (int i = 0; i < o; ++i)
    for (int j = 0; j < o; ++j) {
      double* dst = out + (i64(i) * o + j) * w;
      for (int m = 0; m < o; ++m) {
        // In either case m replaces the occupied index being transformed, and the other one stays
        // fixed.
        const double f = right ? M[i64(m) * o + j] : M[i64(m) * o + i];
        if (f == 0.0) continue;
        const double* src = right ? in + (i64(i) * o + m) * w : in + (i64(m) * o + j) * w;
        for (i64 x = 0; x < w; ++x) dst[x] += f * src[x];
      }
    }
}

// Moves the leading index (extent d0, the rest r doubles) to the end while
// transforming it by M (m x d0): out[rest][k] = sum_l M[k][l] in[l][rest].
void transform_leading(double* out, const double* in, const double* M, int m, int d0, i64 r) {
  // Because the new index goes to the end, four calls in a row transform all four indices and
  // restore their order: [k][l][a][b] becomes [l][a][b][r], then [a][b][r][s], and so on. The
  // output needs r * m doubles and must not overlap the input.
  std::fill(out, out + r * m, 0.0);
  for (int l = 0; l < d0; ++l) {
    const double* src = in + i64(l) * r;
    for (i64 x = 0; x < r; ++x) {
      const double s = src[x];
      if (s == 0.0) continue;
      double* dst = out + x * m;
      for (int k = 0; k < m; ++k) dst[k] += M[i64(k) * d0 + l] * s;
    }
  }
}

// The orthonormal pseudo-canonical vectors (rows of len coefficients) of one
// local orbital list: overlap eigenvalues >= 0.1 kept, then diagonal in the
// Fock matrix. Returns their number; e receives the energies.
int pseudo_canonical(std::vector<double>& vec, std::vector<double>& e, const double* S,
                     const double* F, const std::vector<int>& list, int full) {
  // Works in the local numbering of list, where position k stands for orbital list[k] of the full
  // matrices with row length full. On return vec holds the kept vectors as rows of len
  // coefficients; if none pass the overlap cut, vec and e are empty and the result is 0.
  const int len = int(list.size());
  std::vector<double> packed(i64(len) * (len + 1) / 2), w(len);
  for (int k = 0; k < len; ++k)
    for (int l = 0; l <= k; ++l)
      packed[i64(k) * (k + 1) / 2 + l] = S[i64(list[k]) * full + list[l]];
  vec.assign(i64(len) * len, 0.0);
  eig_jacobi(packed.data(), vec.data(), w.data(), len, 0);
  eig_sort_vectors(vec.data(), w.data(), len, len, -1);
  // The count ends at the first overlap eigenvalue below 0.1, which is only right with the
  // eigenvalues sorted from the largest down.
  int kept = 0;
  while (kept < len && w[kept] >= 0.1) ++kept;
  mat_scale_rows_pow(vec.data(), w.data(), len, kept, 1);
  // The half-transformed product is stored so that each element of the small Fock matrix below
  // costs one sum over len instead of a double sum.
  std::vector<double> fx(i64(kept) * len, 0.0);  // (F X)[r][l] with X's rows
  for (int r = 0; r < kept; ++r)
    for (int k = 0; k < len; ++k) {
      double s = 0.0;
      for (int l = 0; l < len; ++l) s += F[i64(list[k]) * full + list[l]] * vec[i64(r) * len + l];
      fx[i64(r) * len + k] = s;
    }
  std::vector<double> fp(i64(kept) * (kept + 1) / 2);
  // Only s <= r is formed, as the packed solver takes the lower triangle; element (2, 1) goes to
  // position 2 * 3 / 2 + 1 = 4.
  for (int r = 0; r < kept; ++r)
    for (int s = 0; s <= r; ++s) {
      double t = 0.0;
      for (int k = 0; k < len; ++k) t += vec[i64(s) * len + k] * fx[i64(r) * len + k];
      fp[i64(r) * (r + 1) / 2 + s] = t;
    }
  e.assign(kept, 0.0);
  // This call passes len as the row length, where the first one passed 0, because the rows already
  // in vec are to be rotated into the Fock eigenvectors.
  eig_jacobi(fp.data(), vec.data(), e.data(), kept, len);
  // The kept vectors are the leading rows, so shortening the row-major array drops exactly the
  // rejected ones.
  vec.resize(i64(kept) * len);
  return kept;
}

// Lists the orbitals of group q followed by those of group p, where group k covers first[k] up to
// but not including first[k + 1]. With first = {0, 2, 5}, p = 0 and q = 1 the list is 2, 3, 4, 0,
// 1. A group paired with itself is listed once, since repeated functions would make the overlap
// singular.
std::vector<int> group_list(const int* first, int p, int q) {
  std::vector<int> list;
  for (int k = first[q]; k < first[q + 1]; ++k) list.push_back(k);
  if (p != q)
    for (int k = first[p]; k < first[p + 1]; ++k) list.push_back(k);
  return list;
}

// Rows of y (m x len) transposed (len x m).
std::vector<double> transposed(const std::vector<double>& y, int m, int len) {
  std::vector<double> t(i64(len) * m);
  for (int r = 0; r < m; ++r)
    for (int k = 0; k < len; ++k) t[i64(k) * m + r] = y[i64(r) * len + k];
  return t;
}

} // namespace

// Computes the operator of ick_t2_nonorth_action_direct by transforming one index at a time, which
// replaces the sum over m, n, c and d for each element by a few matrix products. It takes the
// exchanged half of the terms from the block of pair (j, i), so it agrees with the direct form
// only if T[i][j][a][b] = T[j][i][b][a]. G is overwritten, not added to.
void ick_t2_nonorth_action(double* G, const double* T, const double* So, const double* Sv,
                           const double* Fo, const double* Fv, int o, int v) {
  const i64 vv = i64(v) * v, n = i64(o) * o * vv;
  std::vector<double> U(n), X(n), Y(n);
  // U = So^T T is shared by X and Y, so both must be formed before U is reused as an output below.
  occupied_step(U.data(), T, So, o, vv, false);        // U = So^T T
  occupied_step(X.data(), U.data(), So, o, vv, true);  // X = U So
  occupied_step(Y.data(), U.data(), Fo, o, vv, true);  // Y = U Fo
  // X' = Sv^T X_ij into U, Y' = Sv^T Y_ij into X (per pair block).
  auto left_sv = [&](double* out, const double* in) {
    for (i64 ij = 0; ij < i64(o) * o; ++ij) {
      double* dst = out + ij * vv;
      const double* src = in + ij * vv;
      std::fill(dst, dst + vv, 0.0);
      for (int a = 0; a < v; ++a)
        for (int c = 0; c < v; ++c) {
          const double s = Sv[i64(c) * v + a];
          for (int b = 0; b < v; ++b) dst[i64(a) * v + b] += s * src[i64(c) * v + b];
        }
    }
  };
  // The order of these two calls matters: the first consumes X and overwrites U, and only then may
  // X receive the transformed Y.
  left_sv(U.data(), X.data());
  left_sv(X.data(), Y.data());
  const double* Xp = U.data();
  const double* Yp = X.data();
  // For a pair with the exchange symmetry, xji[b][c] equals the element that has its first virtual
  // index still open, so one left transformation by Sv serves both Fv terms, and likewise both Fo
  // terms.
  for (int i = 0; i < o; ++i)
    for (int j = 0; j < o; ++j) {
      const double* xij = Xp + (i64(i) * o + j) * vv;
      const double* xji = Xp + (i64(j) * o + i) * vv;
      const double* yij = Yp + (i64(i) * o + j) * vv;
      const double* yji = Yp + (i64(j) * o + i) * vv;
      double* g = G + (i64(i) * o + j) * vv;
      for (int a = 0; a < v; ++a)
        for (int b = 0; b < v; ++b) {
          double s = 0.0;
          for (int c = 0; c < v; ++c)
            s += xji[i64(b) * v + c] * Fv[i64(c) * v + a] +
                 xij[i64(a) * v + c] * Fv[i64(c) * v + b] -
                 Sv[i64(c) * v + b] * yij[i64(a) * v + c] -
                 Sv[i64(c) * v + a] * yji[i64(b) * v + c];
          g[i64(a) * v + b] = s;
        }
    }
}

// Evaluates every element straight from the definition, with cost o^4 v^4 and no symmetry of T
// assumed. T is reread for each element, so G must not overlap it.
void ick_t2_nonorth_action_direct(double* G, const double* T, const double* So,
                                  const double* Sv, const double* Fo, const double* Fv, int o,
                                  int v) {
  auto at = [](const double* M, int n, int r, int c) { return M[i64(r) * n + c]; };
  for (int i = 0; i < o; ++i)
    for (int j = 0; j < o; ++j)
      for (int a = 0; a < v; ++a)
        for (int b = 0; b < v; ++b) {
          double s = 0.0;
          for (int m = 0; m < o; ++m)
            for (int nn = 0; nn < o; ++nn) {
              const double oo = at(So, o, m, i) * at(So, o, nn, j);
              // The occupied Fock matrix acts on one hole at a time while the overlap covers the
              // other, which gives two products per hole pair.
              const double of = at(So, o, m, i) * at(Fo, o, nn, j) + at(Fo, o, m, i) * at(So, o, nn, j);
              for (int c = 0; c < v; ++c)
                for (int d = 0; d < v; ++d) {
                  const double t = T[((i64(m) * o + nn) * v + c) * v + d];
                  s += t * (oo * (at(Sv, v, c, a) * at(Fv, v, d, b) +
                                  at(Fv, v, c, a) * at(Sv, v, d, b)) -
                            at(Sv, v, c, a) * at(Sv, v, d, b) * of);
                }
            }
          G[((i64(i) * o + j) * v + a) * v + b] = s;
        }
}

// Approximately inverts the doubles operator by treating each pair of orbital groups as a small
// separate problem. The arrays no and nv hold g + 1 offsets each, and their last entries are the
// total occupied and virtual counts. For each group pair the block of D is gathered, taken to
// pseudo-canonical orbitals, divided by energy differences and transformed back.
void ick_group_pair_precondition(double* F, const double* D, const double* So,
                                 const double* Sv, const double* Fo, const double* Fv,
                                 const int* no, const int* nv, int g) {
  const int o = no[g], v = nv[g];
  std::fill(F, F + i64(o) * o * v * v, 0.0);
  std::vector<double> y, z, ey, ez;
  for (int p = 0; p < g; ++p)
    for (int q = 0; q < g; ++q) {
      const std::vector<int> lo = group_list(no, p, q), lv = group_list(nv, p, q);
      const int n_o = int(lo.size()), n_v = int(lv.size());
      const int ko = pseudo_canonical(y, ey, So, Fo, lo, o);
      const int kv = pseudo_canonical(z, ez, Sv, Fv, lv, v);
      const i64 nb = i64(n_o) * n_o * n_v * n_v;
      // At most n_o and n_v vectors are kept, so no intermediate shape exceeds the full local
      // block, and two buffers used in turn hold every stage.
      std::vector<double> B(std::max<i64>(nb, i64(ko) * ko * kv * kv)), W(B.size());
      if (ko > 0 && kv > 0) {
        for (int k = 0; k < n_o; ++k)
          for (int l = 0; l < n_o; ++l)
            for (int a = 0; a < n_v; ++a)
              for (int b = 0; b < n_v; ++b)
                B[((i64(k) * n_o + l) * n_v + a) * n_v + b] =
                    D[((i64(lo[k]) * o + lo[l]) * v + lv[a]) * v + lv[b]];
        // Forward: each step moves the transformed index to the end.
        transform_leading(W.data(), B.data(), y.data(), ko, n_o, i64(n_o) * n_v * n_v);
        // At this point the order is [l][a][b][r], so the length of the rest is n_v * n_v * ko.
        transform_leading(B.data(), W.data(), y.data(), ko, n_o, i64(n_v) * n_v * ko);
        transform_leading(W.data(), B.data(), z.data(), kv, n_v, i64(n_v) * ko * ko);
        transform_leading(B.data(), W.data(), z.data(), kv, n_v, i64(ko) * ko * kv);
        // After four steps the order is [r][s][al][be] again. The divisor is occupied minus
        // virtual energies: with -0.5 twice, 0.3 and 0.7 it is -2, and an element 0.04 becomes
        // -0.02.
        for (int r = 0; r < ko; ++r)
          for (int s = 0; s < ko; ++s)
            for (int al = 0; al < kv; ++al)
              for (int be = 0; be < kv; ++be)
                B[((i64(r) * ko + s) * kv + al) * kv + be] /= ey[r] + ey[s] - ez[al] - ez[be];
        // The rows of y and z are vectors over the local orbitals, so returning to those orbitals
        // takes the transposes, with input and output extents exchanged.
        const std::vector<double> yt = transposed(y, ko, n_o), zt = transposed(z, kv, n_v);
        transform_leading(W.data(), B.data(), yt.data(), n_o, ko, i64(ko) * kv * kv);
        transform_leading(B.data(), W.data(), yt.data(), n_o, ko, i64(kv) * kv * n_o);
        transform_leading(W.data(), B.data(), zt.data(), n_v, kv, i64(kv) * n_o * n_o);
        transform_leading(B.data(), W.data(), zt.data(), n_v, kv, i64(n_o) * n_o * n_v);
      } else {
        // With no occupied or no virtual vectors left there is nothing to solve, and the gathered
        // block was never filled.
        std::fill(B.begin(), B.end(), 0.0);
      }
      for (int k = 0; k < n_o; ++k)
        for (int l = 0; l < n_o; ++l)
          for (int a = 0; a < n_v; ++a)
            for (int b = 0; b < n_v; ++b)
              F[((i64(lo[k]) * o + lo[l]) * v + lv[a]) * v + lv[b]] =
                  B[((i64(k) * n_o + l) * n_v + a) * n_v + b];
    }
}

} // namespace talvero
