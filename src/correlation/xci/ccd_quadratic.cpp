// Quadratic doubles terms through pair-pair and ring intermediates (cost of
// order no^3 nv^3), and the slow form through the quadruples.
#include "correlation/xci/ccd_quadratic.hpp"

#include "correlation/xci/xci_tuple_kernels.hpp"

#include <cstdint>
#include <vector>

namespace talvero {
namespace {

using i64 = std::int64_t;

i64 pair_of_ccd_quadratic(int p, int q) { return i64{p} * (p - 1) / 2 + q; }

// Antisymmetric extension of a pair-packed array: x(p,q;r,s) for any order.
struct Ext {
  const double* a;
  int nv;
  i64 V;
  double operator()(int p, int q, int r, int s) const {
    if (p == q || r == s) return 0.0;
    double sign = 1.0;
    if (p < q) std::swap(p, q), sign = -sign;
    if (r < s) std::swap(r, s), sign = -sign;
    return sign * a[pair_of_ccd_quadratic(p, q) * V + pair_of_ccd_quadratic(r, s)];
  }
};

} // namespace

void corr_ccd_quadratic_ladder(double* R, const double* W, const double* T, double* X, int no,
                               int nv) {
  const i64 U = i64{no} * (no - 1) / 2, V = i64{nv} * (nv - 1) / 2;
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
  const i64 V = i64{nv} * (nv - 1) / 2, t = i64{no} * nv;
  const Ext w{W, nv, V}, tt{T, nv, V};
  // Dense forms over compounds (p, e): Wx[(q,f)][(k,c)] = w(q,k;f,c),
  // Tx[(p,e)][(k,c)] = t(p,k;e,c); then Z[(p,e)][(q,f)] = Y4(p,q,e,f) is a
  // product of the two (the ext forms vanish where an index repeats).
  std::vector<double> Wx(t * t), Tx(t * t), Z(t * t);
  for (int p = 0; p < no; ++p)
    for (int e = 0; e < nv; ++e)
      for (int k = 0; k < no; ++k)
        for (int c = 0; c < nv; ++c) {
          Wx[(i64{p} * nv + e) * t + i64{k} * nv + c] = w(p, k, e, c);
          Tx[(i64{p} * nv + e) * t + i64{k} * nv + c] = tt(p, k, e, c);
        }
  auto row_dot = [&](const std::vector<double>& A, i64 x, const std::vector<double>& B, i64 y) {
    const double* a = &A[x * t];
    const double* b = &B[y * t];
    double s = 0.0;
    for (i64 z = 0; z < t; ++z) s += a[z] * b[z];
    return s;
  };
  for (i64 x = 0; x < t; ++x)
    for (i64 y = 0; y < t; ++y) Z[x * t + y] = 0.25 * row_dot(Tx, x, Wx, y);
  for (int p = 0; p < no; ++p)
    for (int q = 0; q < no; ++q)
      for (int e = 0; e < nv; ++e)
        for (int f = 0; f < nv; ++f)
          Y4[((i64{p} * no + q) * nv + e) * nv + f] = Z[(i64{p} * nv + e) * t + i64{q} * nv + f];
  auto y4 = [&](int p, int q, int e, int f) { return Z[(i64{p} * nv + e) * t + i64{q} * nv + f]; };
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
  double energy = 0.0;
  for (int p = 0; p < no; ++p) energy += Yoo[i64{p} * no + p];
  *E = energy;
  for (int i = 1; i < no; ++i)
    for (int j = 0; j < i; ++j)
      for (int a = 1; a < nv; ++a)
        for (int b = 0; b < a; ++b) {
          double r = energy * T[pair_of_ccd_quadratic(i, j) * V + pair_of_ccd_quadratic(a, b)];
          for (int l = 0; l < no; ++l)
            r -= 2.0 * (Yoo[i64{i} * no + l] * tt(l, j, a, b) -
                        Yoo[i64{j} * no + l] * tt(l, i, a, b));
          for (int d = 0; d < nv; ++d)
            r -= 2.0 * (Yvv[i64{a} * nv + d] * tt(i, j, d, b) -
                        Yvv[i64{b} * nv + d] * tt(i, j, d, a));
          // sum_ld Y4(i,l,a,d) t(j,l;b,d) = row (i,a) of Z . row (j,b) of Tx
          r += 4.0 * (row_dot(Z, i64{i} * nv + a, Tx, i64{j} * nv + b) -
                      row_dot(Z, i64{j} * nv + a, Tx, i64{i} * nv + b));
          R[pair_of_ccd_quadratic(i, j) * V + pair_of_ccd_quadratic(a, b)] += r;
        }
}

void xci_doubles_quadratic_oovv(double* R, const double* W, const double* T, int no, int nv) {
  const i64 nq = xci_level_size(no, nv, 4);
  if (nq <= 0) return;
  std::vector<double> Q(nq, 0.0);
  xci_quadruples_from_doubles_product(Q.data(), T, no, nv);
  // The product counts every pair of amplitudes twice: T^2 / 2 is half of it.
  for (double& q : Q) q *= 0.5;
  xci_level_sigma_oovv_from_upper2(R, W, Q.data(), no, nv, 4);
}

} // namespace talvero
