// Molecular C6 coefficient of the nonlocal kernels and the C6 spectrum
// histogram of the C6 report.
#include "dft/dispersion/c6_forms.hpp"

#include "numeric/linear_algebra/matrix_storage.hpp"
#include "runtime/memory_stack.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace talvero {

namespace {

using v4 = double __attribute__((vector_size(32), aligned(8), may_alias));

// Sum over a full J block (kC6Block points, staged as contiguous columns q
// and g, q = 0 for points that take no part) of the pair terms
// q_j q_i/((g_j + g_i)(g_j g_i)) of the points i of an I block, in eight
// lanes (j mod 8) held as two four-wide halves.
[[gnu::target_clones("avx2", "default")]]
double coefficient_block_full(const double* qj, const double* gj, const double* Q, int stride,
                              int I, int nI) {
  v4 lo = {0.0, 0.0, 0.0, 0.0}, hi = lo;
  for (int i = I; i < I + nI; ++i) {
    const double qi = Q[stride * i], gi = Q[stride * i + 1];
    if (qi <= 0.0) continue;
    for (int j = 0; j < kC6Block; j += 8) {
      const v4 g0 = *reinterpret_cast<const v4*>(gj + j);
      const v4 g1 = *reinterpret_cast<const v4*>(gj + j + 4);
      lo += *reinterpret_cast<const v4*>(qj + j) * qi / ((g0 + gi) * (g0 * gi));
      hi += *reinterpret_cast<const v4*>(qj + j + 4) * qi / ((g1 + gi) * (g1 * gi));
    }
  }
  return ((lo[0] + lo[1]) + (lo[2] + lo[3])) + ((hi[0] + hi[1]) + (hi[2] + hi[3]));
}

// -(3/2) sum over the ordered pairs of the block pair of q_i q_j/(g_i g_j
// (g_i + g_j)), points with q > 0; stride values per point (q, g, ...).
void coefficient_pairs(double* out, const double* Q, int stride, int J, int I, int nJ, int nI) {
  if (nI <= 0) return;
  double S = 0.0;
  if (I >= J + nJ && nJ == kC6Block) {
    // An off-diagonal block pair with a full J block: the J block staged
    // and the sum over it vectorised.
    alignas(64) double qj[kC6Block], gj[kC6Block];
    for (int j = 0; j < kC6Block; ++j) {
      const double q = Q[stride * (J + j)];
      qj[j] = q > 0.0 ? q : 0.0;
      // A point that takes no part gets a harmless positive g.
      gj[j] = q > 0.0 ? Q[stride * (J + j) + 1] : 1.0;
    }
    S = -coefficient_block_full(qj, gj, Q, stride, I, nI);
  } else {
    for (int i = I; i < I + nI; ++i) {
      const double qi = Q[stride * i], gi = Q[stride * i + 1];
      if (qi <= 0.0) continue;
      const int jend = std::min(i, J + nJ);
      for (int j = J; j < jend; ++j) {
        const double qj = Q[stride * j], gj = Q[stride * j + 1];
        if (qj <= 0.0) continue;
        S = S - qj * qi / ((gj + gi) * (gj * gi));
      }
      if (J == I) S = S - qi * 0.5 * qi / (gi * gi * (2.0 * gi));
    }
  }
  *out = *out + 3.0 * S;
}

// Bin of a value: -ln(value/top)/e truncated, clamped to 0 .. m - 1. A
// value that is not positive (or not a number) lands in the last bin, the
// bin of the smallest values.
int bin_of(double value, double top, double e, int m) {
  if (!(value > 0.0)) return m - 1;
  const double t = -std::log(value / top) / e;
  if (!(t < static_cast<double>(m - 1))) return m - 1;
  if (t < 0.0) return 0;
  return static_cast<int>(t);
}

} // namespace

void xc_c6_coefficient(double* out, const double* Q, int n, int np, int ne) {
  if (np == 1 || np == 4 || (np == 2 && ne != 0)) {
    if (!run_state.master) return;
    const double S = vec_sum_strided(Q, np, n);
    *out = (np == 1 ? -1.0 : -0.75) * S * S;
    return;
  }
  if (np != 2 && np != 3) return;
  if (n <= 0) return;
  const std::int64_t P = run_state.nproc, rank = run_state.rank;
  std::int64_t c = 0;
  for (int I = 0; I < n; I += kC6Block) {
    const int nI = std::min(kC6Block, n - I);
    for (int J = 0; J <= I; J += kC6Block) {
      if (c % P == rank) {
        const int nJ = std::min(kC6Block, n - J);
        if (np == 2) xc_c6_coefficient_pairs2(out, Q, J, I, nJ, nI);
        else xc_c6_coefficient_pairs3(out, Q, J, I, nJ, nI);
      }
      ++c;
    }
  }
}

void xc_c6_coefficient_pairs2(double* out, const double* Q, int J, int I, int nJ, int nI) {
  coefficient_pairs(out, Q, 2, J, I, nJ, nI);
}

void xc_c6_coefficient_pairs3(double* out, const double* Q, int J, int I, int nJ, int nI) {
  coefficient_pairs(out, Q, 3, J, I, nJ, nI);
}

void xc_c6_separable_weight(double* pair) {
  const double q = pair[0], g = pair[1];
  if (q <= 0.0) return;
  pair[0] = q * std::sqrt(0.75) / (g * std::sqrt(g));
  pair[1] = 1.0 / g;
}

// ---------------------------------------------------------------- histogram

void xc_c6_spectrum_range(double* out_min, double* out_max, const double* pairs, int count,
                          double threshold) {
  double vmax = 0.0;
  for (int k = 0; k < count; ++k)
    if (pairs[2 * k] > threshold && pairs[2 * k + 1] > vmax) vmax = pairs[2 * k + 1];
  double vmin = vmax;
  for (int k = 0; k < count; ++k)
    if (pairs[2 * k] > threshold && pairs[2 * k + 1] < vmin) vmin = pairs[2 * k + 1];
  *out_min = count > 0 ? vmin : 0.0;
  *out_max = count > 0 ? vmax : 0.0;
}

void xc_c6_spectrum_bins(double* bins, int m, const double* pairs, int count, double e,
                         double top, double threshold) {
  for (int t = 0; t < m; ++t) bins[t] = 0.0;
  if (m <= 0) return;
  for (int k = 0; k < count; ++k)
    if (pairs[2 * k] > threshold) bins[bin_of(pairs[2 * k + 1], top, e, m)] += pairs[2 * k];
}

void xc_c6_spectrum_print(const double* bins, int m, double e, double top) {
  int first = 0;
  while (first < m && bins[first] < 1e-8) ++first;
  if (first == m && m == 1) {
    std::printf("\n\n");
    return;
  }
  int last = 0;
  for (int t = m - 1; t >= 1; --t) {
    if (bins[t] >= 1e-8) {
      last = t;
      break;
    }
  }
  std::printf("\n");
  for (int t = last; t >= first; --t)
    std::printf(" %15.10lf %14.8lf\n", top * std::exp(-t * e), bins[t]);
  std::printf("\n");
}

void xc_c6_spectrum_histogram(const double* pairs, int count, int a, int m) {
  if (count < 1 || a < 1 || m < 1) return;
  double vmin, vmax;
  xc_c6_spectrum_range(&vmin, &vmax, pairs, count, 0.0);
  if (!(vmax > 0.0) || !std::isfinite(vmax)) return;
  const double e = 0.6931471805599453 / a;
  const double f = std::log(vmax) / e;
  double c = f;
  if (std::fabs(f) < 4503599627370496.0) { // 2^52
    c = std::trunc(f);
    if (c < f) c += 1.0;
  }
  const double top = std::exp(c * e);
  int nb = m;
  if (vmin > 0.0) {
    const double k = std::trunc(std::log(top / vmin) / e);
    if (k < m) nb = static_cast<int>(k) + 1;
  }
  MemDoubles bins(nb);
  xc_c6_spectrum_bins(bins.data(), nb, pairs, count, e, top, 0.0);
  xc_c6_spectrum_print(bins.data(), nb, e, top);
}

} // namespace talvero
