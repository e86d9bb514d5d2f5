// Quadratic doubles terms through pair-pair and ring intermediates (cost of
// order no^3 nv^3), and the slow form through the quadruples.
#include "correlation/ccd_quadratic.hpp"

#include "correlation/xci_tuple_kernels.hpp"

#include <cstdint>
#include <vector>

namespace talvero {
namespace {

using i64 = std::int64_t;

// Needs p > q >= 0: (3,1) gives 3 + 1 = 4. Equal indices would hit another pair's slot, as (2,2)
// gives 3, which belongs to (3,0).
i64 pair_of(int p, int q) { return i64{p} * (p - 1) / 2 + q; }

// Antisymmetric extension of a pair-packed array: x(p,q;r,s) for any order.
struct Ext {
  // Borrowed, not copied: the array must outlive this view. Rows are occupied pairs, each V
  // virtual pairs long.
  const double* a;
  int nv;
  i64 V;
  double operator()(int p, int q, int r, int s) const {
    // Equal indices have no packed slot, so they must be caught before pair_of. Otherwise each
    // swap flips the sign: x(1,3;0,2) swaps twice and returns +a[4 V + 1].
    if (p == q || r == s) return 0.0;
    double sign = 1.0;
    if (p < q) std::swap(p, q), sign = -sign;
    if (r < s) std::swap(r, s), sign = -sign;
    return sign * a[pair_of(p, q) * V + pair_of(r, s)];
  }
};

} // namespace

void corr_ccd_quadratic_ladder(double* R, const double* W, const double* T, double* X, int no,
                               int nv) {
  const i64 U = i64{no} * (no - 1) / 2, V = i64{nv} * (nv - 1) / 2;
  // X = T W^T over virtual pairs, an U x U scratch matrix that is overwritten; the second loop
  // nest adds X T to R. Forming X first avoids a nested sum over both pair indices for each
  // element of R.
  for (i64 P = 0; P < U; ++P)
    for (i64 Q = 0; Q < U; ++Q) {
      double s = 0.0;
      for (i64 A = 0; A < V; ++A) s += T[P * V + A] * W[Q * V + A];
      X[P * U + Q] = s;
    }
  for (i64 P = 0; P < U; ++P)
    for (i64 Q = 0; Q < U; ++Q) {
      const double x = X[P * U + Q];
      for (i64 A = 0; A < V; ++A) R[P * V + A] += x * T[Q * V + A];
    }
}

void corr_ccd_quadratic_ring(double* R, const double* W, const double* T, double* Y4, double* Yoo,
                             double* Yvv, double* E, int no, int nv) {
  const i64 V = i64{nv} * (nv - 1) / 2;
  const Ext w{W, nv, V}, t{T, nv, V};
  auto y4 = [&](int p, int q, int e, int f) -> double& {
    return Y4[((i64{p} * no + q) * nv + e) * nv + f];
  };
  for (int p = 0; p < no; ++p)
    for (int q = 0; q < no; ++q)
      for (int e = 0; e < nv; ++e)
        for (int f = 0; f < nv; ++f) {
          double s = 0.0;
          for (int k = 0; k < no; ++k) {
            // Such terms vanish by antisymmetry, so skipping them only saves work.
            if (k == p || k == q) continue;
            for (int c = 0; c < nv; ++c)
              if (c != e && c != f) s += w(q, k, f, c) * t(p, k, e, c);
          }
          y4(p, q, e, f) = 0.25 * s;
        }
  // Both smaller intermediates are partial traces of Y4, so Y4 must be complete first: Yvv sums
  // over equal occupied indices, Yoo over equal virtual ones.
  for (int e = 0; e < nv; ++e)
    for (int f = 0; f < nv; ++f) {
      double s = 0.0;
      for (int p = 0; p < no; ++p) s += y4(p, p, e, f);
      Yvv[i64{e} * nv + f] = s;
    }
  for (int p = 0; p < no; ++p)
    for (int q = 0; q < no; ++q) {
      double s = 0.0;
      for (int e = 0; e < nv; ++e) s += y4(p, q, e, e);
      Yoo[i64{p} * no + q] = s;
    }
  // The trace runs over ordered indices, meeting each product of packed elements four times with
  // cancelling signs; the factor 0.25 in Y4 therefore leaves the plain dot product of W and T.
  double energy = 0.0;
  for (int p = 0; p < no; ++p) energy += Yoo[i64{p} * no + p];
  *E = energy;
  // Only i > j and a > b are stored, so the terms below carry their index exchanges explicitly. T
  // is read throughout while R is written, so the two must not overlap.
  for (int i = 1; i < no; ++i)
    for (int j = 0; j < i; ++j)
      for (int a = 1; a < nv; ++a)
        for (int b = 0; b < a; ++b) {
          double r = energy * T[pair_of(i, j) * V + pair_of(a, b)];
          for (int l = 0; l < no; ++l)
            r -= 2.0 * (Yoo[i64{i} * no + l] * t(l, j, a, b) - Yoo[i64{j} * no + l] * t(l, i, a, b));
          for (int d = 0; d < nv; ++d)
            r -= 2.0 * (Yvv[i64{a} * nv + d] * t(i, j, d, b) - Yvv[i64{b} * nv + d] * t(i, j, d, a));
          // Exchanging i and j is enough here: the product is unchanged when (i,a) and (j,b) trade
          // places, so the result is antisymmetric in a and b as well. The 4 cancels the 0.25 in
          // Y4.
          for (int l = 0; l < no; ++l)
            for (int d = 0; d < nv; ++d)
              r += 4.0 * (y4(i, l, a, d) * t(j, l, b, d) - y4(j, l, a, d) * t(i, l, b, d));
          R[pair_of(i, j) * V + pair_of(a, b)] += r;
        }
}

void xci_doubles_quadratic_oovv(double* R, const double* W, const double* T, int no, int nv) {
  const i64 nq = xci_level_size(no, nv, 4);
  // Without quadruples there is no contribution, and R stays as it was.
  if (nq <= 0) return;
  std::vector<double> Q(nq, 0.0);
  xci_quadruples_from_doubles_product(Q.data(), T, no, nv);
  // The product counts every pair of amplitudes twice: T^2 / 2 is half of it.
  for (double& q : Q) q *= 0.5;
  xci_level_sigma_oovv_from_upper2(R, W, Q.data(), no, nv, 4);
}

} // namespace talvero
