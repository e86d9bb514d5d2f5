// Listings: slices travel to the master by point-to-point messages; the
// doubles listing keeps on each process the largest entries of its own
// slices and merges the processes' lists on the master.
#include "correlation/cc_kernels/cc_listings.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "correlation/cc_kernels/kernel_support.hpp"
#include "numeric/kernels/sorting.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "report/matrix_printers.hpp"

namespace talvero {

using cck::i64;
using cck::slices;

void dcc_print_distributed_record(const char* name, int a, int b, int m, int n) {
  const i64 block = b > 0 ? i64(a) * b : i64(a) * (a + 1) / 2, S = block * m;
  MemDoubles slice(S);
  for (int i = 0; i < n; ++i) {
    cck::slice_to_master(slices{name, S, n}, i, slice.data());
    if (!run_state.master) continue;
    for (int j = 0; j < m; ++j) {
      std::printf("%s(%d,%d):\n", name, j, i);
      out_print_matrix(slice.data() + j * block, a, b, 0);
    }
  }
  if (run_state.master) std::fflush(stdout);
}

namespace {

// The order in which a listing prints its entries: by the magnitude as
// printed (seven decimals), equal ones by position. Amplitudes that are
// equal up to their last bits (a pair and its mirror image) differ in those
// bits with the order of the sums, and so with the process count; without
// this their lines would swap from one count to another. NaN goes last.
std::vector<int> printed_order(const double* vals, const long long* pos, int n) {
  std::vector<double> key(static_cast<std::size_t>(std::max(n, 0)));
  for (int e = 0; e < n; ++e) {
    const double k = std::nearbyint(std::fabs(vals[e]) * 1e7);
    key[e] = std::isnan(k) ? -1.0 : k;
  }
  std::vector<int> order(key.size());
  for (int e = 0; e < n; ++e) order[e] = e;
  std::sort(order.begin(), order.end(), [&](int a, int b) {
    return key[a] != key[b] ? key[a] > key[b] : pos[a] < pos[b];
  });
  return order;
}

// The k entries of largest magnitude of n values, in decreasing magnitude,
// with their positions.
int select_largest(const double* x, i64 n, int k, double* vals, int* idx) {
  const int kk = static_cast<int>(std::min<i64>(k, n));
  if (kk <= 0) return 0;
  vec_select_largest_abs(x, vals, idx, static_cast<int>(n), kk);
  return kk;
}

void list_vector(const char* name, i64 n, int K, double t, void (*line)(i64, double, const int*),
                 const int* ctx) {
  if (!run_state.master) return;
  MemDoubles x(n);
  rec_read(name, 0, x.data(), 8 * n);
  const int k = static_cast<int>(std::min<i64>(K, n));
  std::vector<double> vals(std::max(k, 1));
  std::vector<int> idx(std::max(k, 1), -1);
  const int got = select_largest(x.data(), n, k, vals.data(), idx.data());
  const std::vector<long long> pos(idx.begin(), idx.begin() + got);
  for (int e : printed_order(vals.data(), pos.data(), got))
    if (std::fabs(vals[e]) >= t) line(idx[e], vals[e], ctx);
  std::fflush(stdout);
}

} // namespace

void dcc_list_largest_singles(const char* name, int h, int No, int Nv, int K, double t) {
  const int ctx[3] = {h, No, Nv};
  list_vector(name, i64(No) * Nv, K, t,
              [](i64 e, double v, const int* c) {
                const i64 i = e / c[2], a = e % c[2];
                std::printf(" %2d    -> %3d     : %10.7lf\n", int(c[0] + i + 1), int(c[0] + c[1] + a + 1), v);
              },
              ctx);
}

void dcc_list_largest_ionization(const char* name, int h, int n, int K, double t) {
  const int ctx[1] = {h};
  list_vector(name, n, K, t,
              [](i64 e, double v, const int* c) { std::printf(" %2d    -> *     : %10.7lf\n", int(c[0] + e + 1), v); },
              ctx);
}

namespace {

// A list of at most K (value, global position) pairs of largest magnitude.
struct largest_list {
  int K;
  std::vector<double> vals;
  std::vector<long long> pos;
  // Keeps the K largest of the union with n more entries.
  void merge(const double* v, const long long* p, int n) {
    std::vector<double> uv(vals);
    std::vector<long long> up(pos);
    uv.insert(uv.end(), v, v + n);
    up.insert(up.end(), p, p + n);
    const int k = std::min<int>(K, static_cast<int>(uv.size()));
    std::vector<double> sv(std::max(k, 1));
    std::vector<int> si(std::max(k, 1), -1);
    if (k > 0) vec_select_largest_abs(uv.data(), sv.data(), si.data(), static_cast<int>(uv.size()), k);
    vals.assign(sv.begin(), sv.begin() + k);
    pos.resize(k);
    for (int e = 0; e < k; ++e) pos[e] = up[si[e]];
  }
};

} // namespace

void dcc_list_largest_doubles(const char* name, int h, int No, int Nv, int K, double t) {
  const i64 V2 = i64(Nv) * Nv, S = V2 * No, total = S * No;
  largest_list keep{static_cast<int>(std::min<i64>(K, total)), {}, {}};
  MemDoubles slice(S);
  const int ks = static_cast<int>(std::min<i64>(keep.K, S));
  std::vector<double> sv(std::max(ks, 1));
  std::vector<int> si(std::max(ks, 1), -1);
  std::vector<long long> sp(std::max(ks, 1));
  for (int j = 0; j < No; ++j) {
    if (!drec_owns(j) || ks <= 0) continue;
    slices{name, S, No}.read(j, slice.data());
    vec_select_largest_abs(slice.data(), sv.data(), si.data(), static_cast<int>(S), ks);
    for (int e = 0; e < ks; ++e) sp[e] = si[e] + static_cast<long long>(j) * S;
    keep.merge(sv.data(), sp.data(), ks);
  }
  // The other processes' lists, merged on the master in process order.
  for (int p = 1; p < run_state.nproc; ++p) {
    int count = static_cast<int>(keep.vals.size());
    if (run_state.rank == p) {
      message(&count, 1, MSG_INT, 0, 's');
      if (count > 0) {
        message(keep.vals.data(), count, MSG_DOUBLE, 0, 's');
        message(keep.pos.data(), count, MSG_LONG, 0, 's');
      }
    } else if (run_state.master) {
      message(&count, 1, MSG_INT, p, 'r');
      std::vector<double> v(std::max(count, 1));
      std::vector<long long> q(std::max(count, 1));
      if (count > 0) {
        message(v.data(), count, MSG_DOUBLE, p, 'r');
        message(q.data(), count, MSG_LONG, p, 'r');
      }
      keep.merge(v.data(), q.data(), count);
    }
  }
  if (!run_state.master) return;
  const int kept = static_cast<int>(keep.vals.size());
  for (int e : printed_order(keep.vals.data(), keep.pos.data(), kept)) {
    if (!(std::fabs(keep.vals[e]) >= t)) continue;
    const long long g = keep.pos[e], tt = g / V2, o = g % V2;
    const int i = int(tt % No), j = int(tt / No), a = int(o % Nv), b = int(o / Nv);
    std::printf(" %2d,%2d -> %3d,%3d : %10.7lf\n", h + i + 1, h + j + 1, h + No + a + 1, h + No + b + 1,
                keep.vals[e]);
  }
  std::fflush(stdout);
}

int dcc_compare_descending(const void* x, const void* y) {
  const double a = *static_cast<const double*>(x), b = *static_cast<const double*>(y);
  const bool na = std::isnan(a), nb = std::isnan(b);
  if (na || nb) return na == nb ? 0 : (na ? 1 : -1);
  return a > b ? -1 : (a < b ? 1 : 0);
}

void dcc_print_pair_diagonals_sorted(const char* name, const char* title, int m, int n) {
  const i64 n2 = i64(n) * n;
  MemDoubles buf(n2 + i64(n) * m);
  double* blk = buf.data();
  double* D = blk + n2;
  vec_fill(D, i64(n) * m, 0.0);
  for (int i = 0; i < m; ++i) {
    if (!drec_owns(i)) continue;
    slices{name, n2 * m, m}.read_part(i, i * n2, n2, blk);
    for (int p = 0; p < n; ++p) D[p + i64(n) * i] = blk[p + i64(n) * p];
  }
  cck::reduce(D, i64(n) * m, 0);
  if (!run_state.master) return;
  for (int i = 0; i < m; ++i) std::qsort(D + i64(n) * i, n, sizeof(double), dcc_compare_descending);
  std::printf("%s:\n", title);
  out_print_matrix(D, n, m, 0);
  std::fflush(stdout);
}

} // namespace talvero
