// Pair-packed quadratic coupled-cluster doubles terms through pair-pair and
// ring intermediates, of order no^3 nv^3 instead of the quadruples.
#include "correlation/pair_packed_ccd.hpp"

#include <cstdint>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Needs p > q >= 0: (1, 0), (2, 0), (2, 1), (3, 0) map to 0, 1, 2, 3.
inline i64 pair(int p, int q) { return i64(p) * (p - 1) / 2 + q; }

// Position and sign of t(i, j; a, b) in the packed array (sign 0: zero).
struct Packed {
  i64 at;
  int sign;
};

// Each swap into descending order flips the sign, so two swaps cancel. With V = 3, (0, 1; 2, 0)
// becomes (1, 0; 2, 0) at position 1 with sign -1.
inline Packed locate(int i, int j, int a, int b, i64 V) {
  if (i == j || a == b) return {0, 0};
  int s = 1;
  if (i < j) {
    const int x = i;
    i = j;
    j = x;
    s = -s;
  }
  if (a < b) {
    const int x = a;
    a = b;
    b = x;
    s = -s;
  }
  return {pair(i, j) * V + pair(a, b), s};
}

inline double ext(const double* T, int i, int j, int a, int b, i64 V) {
  const Packed p = locate(i, j, a, b, V);
  return p.sign == 0 ? 0.0 : p.sign * T[p.at];
}

} // namespace

// Summing over pairs k > l and c > d counts each term once instead of four times, which absorbs
// the factor 1/4. X is completed first, then R accumulates; R must not overlap T, which is still
// being read.
void corr_ccd_quadratic_ladder(double* R, const double* W, const double* T, double* X, int no,
                               int nv) {
  const i64 U = i64(no) * (no - 1) / 2, V = i64(nv) * (nv - 1) / 2;
  for (i64 P = 0; P < U; ++P)
    for (i64 Q = 0; Q < U; ++Q) {
      double s = 0.0;
      const double* t = T + P * V;
      const double* w = W + Q * V;
      for (i64 A = 0; A < V; ++A) s += t[A] * w[A];
      X[P * U + Q] = s;
    }
  for (i64 P = 0; P < U; ++P) {
    double* r = R + P * V;
    for (i64 Q = 0; Q < U; ++Q) {
      const double x = X[P * U + Q];
      if (x == 0.0) continue;
      const double* t = T + Q * V;
      for (i64 A = 0; A < V; ++A) r[A] += x * t[A];
    }
  }
}

// Y4 is built first and its partial traces give Yvv and Yoo, so W is read only in that first step.
// R is added to, while *E is overwritten. For no = nv = 2 with single elements t and w, E = t w,
// the Yoo and Yvv terms give -2 t^2 w each and the ring +2 t^2 w; the total -t^2 w cancels the
// ladder's contribution.
void corr_ccd_quadratic_ring(double* R, const double* W, const double* T, double* Y4, double* Yoo,
                             double* Yvv, double* E, int no, int nv) {
  const i64 V = i64(nv) * (nv - 1) / 2;
  auto y4 = [&](int p, int q, int e, int f) -> double& {
    return Y4[((i64(p) * no + q) * nv + e) * nv + f];
  };
  // Y4(p, q, e, f) = 1/4 sum_kc w(q, k; f, c) t(p, k; e, c).
  for (int p = 0; p < no; ++p)
    for (int q = 0; q < no; ++q)
      for (int e = 0; e < nv; ++e)
        for (int f = 0; f < nv; ++f) {
          double s = 0.0;
          for (int k = 0; k < no; ++k) {
            // These terms vanish by antisymmetry, so skipping them only saves work.
            if (k == p || k == q) continue;
            for (int c = 0; c < nv; ++c) {
              if (c == e || c == f) continue;
              s += ext(W, q, k, f, c, V) * ext(T, p, k, e, c, V);
            }
          }
          y4(p, q, e, f) = 0.25 * s;
        }
  for (int e = 0; e < nv; ++e)
    for (int f = 0; f < nv; ++f) {
      double s = 0.0;
      for (int p = 0; p < no; ++p) s += y4(p, p, e, f);
      Yvv[i64(e) * nv + f] = s;
    }
  for (int p = 0; p < no; ++p)
    for (int q = 0; q < no; ++q) {
      double s = 0.0;
      for (int e = 0; e < nv; ++e) s += y4(p, q, e, e);
      Yoo[i64(p) * no + q] = s;
    }
  // The trace of Yoo closes the last open index pair, giving the full contraction of W with T.
  double energy = 0.0;
  for (int p = 0; p < no; ++p) energy += Yoo[i64(p) * no + p];
  *E = energy;

  for (int i = 1; i < no; ++i)
    for (int j = 0; j < i; ++j)
      for (int a = 1; a < nv; ++a)
        for (int b = 0; b < a; ++b) {
          const i64 at = pair(i, j) * V + pair(a, b);
          double r = energy * T[at];
          // The second term is the first with i and j exchanged, which keeps the residual
          // antisymmetric; the Yvv loop does the same for a and b.
          for (int l = 0; l < no; ++l)
            r -= 2.0 * (Yoo[i64(i) * no + l] * ext(T, l, j, a, b, V) -
                        Yoo[i64(j) * no + l] * ext(T, l, i, a, b, V));
          for (int d = 0; d < nv; ++d)
            r -= 2.0 * (Yvv[i64(a) * nv + d] * ext(T, i, j, d, b, V) -
                        Yvv[i64(b) * nv + d] * ext(T, i, j, d, a, V));
          // Two of the four index exchanges suffice, because swapping (i, a) with (j, b) only
          // relabels the summed indices. The 4 cancels the 1/4 held in Y4.
          for (int l = 0; l < no; ++l)
            for (int d = 0; d < nv; ++d)
              r += 4.0 * (y4(i, l, a, d) * ext(T, j, l, b, d, V) -
                          y4(j, l, a, d) * ext(T, i, l, b, d, V));
          R[at] += r;
        }
}

} // namespace talvero
