#include "integrals/eri/direct_coulomb.hpp"

#include "integrals/hermite/boys.hpp"
#include "integrals/shells/cartesian_tables.hpp"
#include "integrals/hermite/hermite_codes.hpp"
#include "integrals/eri/direct_exchange.hpp"
#include "integrals/eri/hermite_rows.hpp"
#include "integrals/hermite/hermite_coulomb.hpp"
#include "integrals/hermite/hermite_lanes.hpp"
#include "integrals/pairs/pair_densities.hpp"
#include "integrals/pairs/potential_matrices.hpp"
#include "integrals/pairs/shell_pairs.hpp"
#include "molecule/basis_record.hpp"
#include "numeric/linear_algebra/matrix_storage.hpp"
#include "numeric/linear_algebra/packed_matrix.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/timers.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

constexpr double kInvTwoPi52DirectCoulomb = 1.0 / kTwoPi52;

inline int hsize_direct_coulomb(int L) { return L < 0 ? 0 : gint_ncomp(L); }

// Work of one kernel call: Boys values, the table, a signed copy of a
// list-2 record's blocks and the list-2 record's unsigned sums.
struct WorkDirectCoulomb {
  double* seq;
  double* table;
  double* sgn;
  double* sum;
};

WorkDirectCoulomb take_work_direct_coulomb(int blocks, int L2) {
  const i64 h = hsize_direct_coulomb(L2);
  double* w = mem_take_doubles(48 + HERMITE_TABLE_DOUBLES + 2 * blocks * h);
  return {w, w + 48, w + 48 + HERMITE_TABLE_DOUBLES, w + 48 + HERMITE_TABLE_DOUBLES + blocks * h};
}

// Boys values and table of a couple; false when screened out.
bool couple_direct_coulomb(const WorkDirectCoulomb& w, const prim_pair_rec& a, const prim_pair_rec& b, int n, double thr) {
  const double mu = a.p * b.p / (a.p + b.p);
  if (thr > std::fabs(a.magnitude * b.magnitude * a.K * b.K * std::sqrt(mu))) return false;
  const double PQ[3] = {a.P[0] - b.P[0], a.P[1] - b.P[1], a.P[2] - b.P[2]};
  const double R2 = PQ[0] * PQ[0] + PQ[1] * PQ[1] + PQ[2] * PQ[2];
  gint_boys(w.seq, n, R2, mu, a.K * b.K * kInvTwoPi52DirectCoulomb);
  irec_hermite_r(w.table, w.seq, PQ, n);
  return true;
}

// dst[k] = (-1)^|k| src[k] over blocks of h, orders up to L in each.
void signed_copy_direct_coulomb(double* dst, const double* src, int blocks, int h, int L) {
  vec_copy(dst, src, static_cast<i64>(blocks) * h);
  for (int b = 0; b < blocks; ++b) irec_negate_odd(dst + static_cast<i64>(b) * h, L);
}

// out (count terms) += R gathered with the weights w (nterms).
inline void gather_direct_coulomb(double* out, const WorkDirectCoulomb& w, const double* weights, int count, int nterms) {
  if (count > 0 && nterms > 0)
    irec_gather_dot(out, w.table, weights, gint_hermite_codes(), count, nterms);
}

// Largest Lsum of a list (its records may differ).
int list_order(const prim_pair_rec* list, int n) {
  int L = 0;
  for (int k = 0; k < n; ++k) L = std::max(L, list[k].Lsum);
  return L;
}

} // namespace

namespace {

bool coulomb_lanes = true;

// Whether every record of a list has Hermite order <= 4 (the lane path).
bool lane_orders(const prim_pair_rec* list, int n) {
  for (int k = 0; k < n; ++k)
    if (list[k].Lsum > 4) return false;
  return true;
}

using CoulombLanes = double __attribute__((vector_size(8 * HERMITE_LANES)));
using CoulombSlot =
    double __attribute__((vector_size(8 * HERMITE_LANES), aligned(8), may_alias));
using CoulombMask = std::int64_t __attribute__((vector_size(8 * HERMITE_LANES)));

inline CoulombSlot& lanes_at(double* x) { return *reinterpret_cast<CoulombSlot*>(x); }
inline const CoulombSlot& lanes_at(const double* x) {
  return *reinterpret_cast<const CoulombSlot*>(x);
}

// HERMITE_LANES list-1 records of one order, held across the lanes: their
// exponents, factors, magnitudes and centres, the density expansions and
// the potentials (accumulated here and handed back at the end), entry k of
// lane l at k * HERMITE_LANES + l. Lanes past `used` repeat the last
// record and are never kept.
struct LaneBlock {
  int L = 0, used = 0;
  prim_pair_rec* rec[HERMITE_LANES] = {};
  double* data = nullptr; // p, K, magnitude, X, Y, Z, valid; then buf, then buf2
};

constexpr int kBlockScalars = 7;

// Packs list 1 into lane blocks by order (records in list order within an
// order); the block data is taken from the memory stack (one area); where[p]
// = block * HERMITE_LANES + lane of record p.
std::vector<LaneBlock> pack_lane_blocks(prim_pair_rec* list, int n1, int sets, double*& area,
                                        std::vector<int>& where) {
  constexpr int W = HERMITE_LANES;
  std::vector<LaneBlock> blocks;
  std::vector<int> by_order[5];
  for (int p = 0; p < n1; ++p) by_order[list[p].Lsum].push_back(p);
  i64 total = 0;
  for (int L = 0; L <= 4; ++L) {
    const i64 per = (kBlockScalars + 2 * static_cast<i64>(sets) * hsize_direct_coulomb(L)) * W;
    total += per * static_cast<i64>((by_order[L].size() + W - 1) / W);
  }
  area = mem_take_doubles(total + 1);
  double* at = area;
  for (int L = 0; L <= 4; ++L) {
    const int h = hsize_direct_coulomb(L);
    const i64 hs = static_cast<i64>(sets) * h;
    for (std::size_t first = 0; first < by_order[L].size(); first += W) {
      LaneBlock b;
      b.L = L;
      b.used = static_cast<int>(std::min<std::size_t>(W, by_order[L].size() - first));
      b.data = at;
      at += (kBlockScalars + 2 * hs) * W;
      for (int l = 0; l < W; ++l) {
        const int p = by_order[L][first + (l < b.used ? l : b.used - 1)];
        prim_pair_rec* r = &list[p];
        b.rec[l] = r;
        if (l < b.used) where[static_cast<std::size_t>(p)] = static_cast<int>(blocks.size()) * W + l;
        double* d = b.data + l;
        d[0 * W] = r->p;
        d[1 * W] = r->K;
        d[2 * W] = r->magnitude;
        d[3 * W] = r->P[0];
        d[4 * W] = r->P[1];
        d[5 * W] = r->P[2];
        d[6 * W] = l < b.used ? 1.0 : 0.0;
        for (i64 k = 0; k < hs; ++k) {
          d[(kBlockScalars + k) * W] = r->buf[k];
          d[(kBlockScalars + hs + k) * W] = r->buf2[k];
        }
      }
      blocks.push_back(b);
    }
  }
  return blocks;
}

// Hands the accumulated potentials back to the records.
void unpack_lane_blocks(const std::vector<LaneBlock>& blocks, int sets) {
  constexpr int W = HERMITE_LANES;
  for (const LaneBlock& b : blocks) {
    const i64 hs = static_cast<i64>(sets) * hsize_direct_coulomb(b.L);
    for (int l = 0; l < b.used; ++l)
      for (i64 k = 0; k < hs; ++k) b.rec[l]->buf2[k] = b.data[(kBlockScalars + hs + k) * W + l];
  }
}

// The couples of one list-2 record with the lanes of a block: the screen
// (kept[l]), the Boys values and Hermite tables lane by lane, the list-1
// potentials added where the couple is kept, and (flag) each lane's
// contribution to the list-2 potential in part (lane vectors of n h2).
[[gnu::target_clones("avx512f", "avx2", "default")]]
void lane_couples(const LaneBlock& blk, const prim_pair_rec& b, int sets, const double* sgn,
                  bool flag, double* part, char* kept, double thr, double* seq, double* table) {
  constexpr int C = HERMITE_LANE_COMPONENTS, W = HERMITE_LANES;
  const double* d = blk.data;
  const CoulombLanes ap = lanes_at(d), aK = lanes_at(d + W), am = lanes_at(d + 2 * W);
  const CoulombLanes mu = ap * b.p / (ap + b.p);
  CoulombLanes root;
  for (int l = 0; l < W; ++l) root[l] = std::sqrt(mu[l]);
  CoulombLanes bound = am * b.magnitude * aK * b.K * root;
  for (int l = 0; l < W; ++l) bound[l] = std::fabs(bound[l]);
  // Kept unless thr > |bound| (a NaN bound is kept, as in the scalar kernel).
  const CoulombMask keep = ((bound >= thr) | (bound != bound)) & (lanes_at(d + 6 * W) > 0.0);
  bool any = false;
  for (int l = 0; l < W; ++l) {
    kept[l] = keep[l] != 0 ? 1 : 0;
    any = any || keep[l] != 0;
  }
  if (!any) return;
  alignas(64) double R2[W], X[W], Y[W], Z[W], dd[W], mm[W];
  {
    const CoulombLanes x = lanes_at(d + 3 * W) - b.P[0], y = lanes_at(d + 4 * W) - b.P[1],
                       z = lanes_at(d + 5 * W) - b.P[2];
    lanes_at(X) = x;
    lanes_at(Y) = y;
    lanes_at(Z) = z;
    lanes_at(R2) = x * x + y * y + z * z;
    lanes_at(dd) = aK * b.K * kInvTwoPi52DirectCoulomb;
    lanes_at(mm) = mu;
  }
  const int L1 = blk.L, L2 = b.Lsum;
  gint_boys_lanes(seq, L1 + L2, R2, mm, dd);
  irec_hermite_lanes(table, seq, X, Y, Z, L1 + L2);
  const CoulombSlot* T = reinterpret_cast<const CoulombSlot*>(table);
  const std::int16_t* sums = irec_hermite_lane_sums();
  const int h1 = hsize_direct_coulomb(L1), h2 = hsize_direct_coulomb(L2);
  const i64 hs = static_cast<i64>(sets) * h1;
  const double* dens = d + kBlockScalars * W;
  double* pot = blk.data + (kBlockScalars + hs) * W;
  for (int s = 0; s < sets; ++s) {
    const double* ws = sgn + static_cast<i64>(s) * h2;
    for (int i = 0; i < h1; ++i) {
      const std::int16_t* row = sums + i * C;
      CoulombLanes v = ws[0] * T[row[0]];
      for (int k = 1; k < h2; ++k) v += ws[k] * T[row[k]];
      CoulombSlot& out = lanes_at(pot + (static_cast<i64>(s) * h1 + i) * W);
      out = keep ? out + v : out;
    }
    if (!flag) continue;
    const double* ds = dens + static_cast<i64>(s) * h1 * W;
    for (int i = 0; i < h2; ++i) {
      const std::int16_t* row = sums + i * C;
      CoulombLanes v = lanes_at(ds) * T[row[0]];
      for (int k = 1; k < h1; ++k) v += lanes_at(ds + k * W) * T[row[k]];
      lanes_at(part + (static_cast<i64>(s) * h2 + i) * W) = v;
    }
  }
}

// The scalar kernel's results bit for bit: list 1 packed into lane blocks
// once, every list-2 record against every block; the list-1 potentials take
// their terms in the scalar kernel's order, and the list-2 potential its
// lanes' parts in list-1 order.
void direct_coulomb_kernel_lanes(prim_pair_rec* list1, prim_pair_rec* list2, int n1, int n2,
                                 int n, int flag, double thr) {
  constexpr int W = HERMITE_LANES;
  double* area = nullptr;
  std::vector<int> where(static_cast<std::size_t>(n1), -1);
  const std::vector<LaneBlock> blocks = pack_lane_blocks(list1, n1, n, area, where);
  const i64 nb = static_cast<i64>(blocks.size());
  const int h2max = hsize_direct_coulomb(list_order(list2, n2));
  const i64 per = static_cast<i64>(n) * h2max * W; // parts of one block
  double* sgn = mem_take_doubles(2 * static_cast<i64>(n) * h2max + nb * per +
                                 (HERMITE_LANE_ENTRIES + HERMITE_LANE_MAX_ORDER + 1) * W);
  double* sum = sgn + static_cast<i64>(n) * h2max;
  double* part = sum + static_cast<i64>(n) * h2max;
  double* table = part + nb * per;
  double* seq = table + HERMITE_LANE_ENTRIES * W;
  std::vector<char> kept(static_cast<std::size_t>(nb * W), 0);
  for (int q = 0; q < n2; ++q) {
    prim_pair_rec& b = list2[q];
    const int L2 = b.Lsum, h2 = hsize_direct_coulomb(L2);
    const i64 hs2 = static_cast<i64>(n) * h2;
    signed_copy_direct_coulomb(sgn, b.buf, n, h2, L2);
    std::fill(kept.begin(), kept.end(), 0);
    for (i64 k = 0; k < nb; ++k)
      lane_couples(blocks[k], b, n, sgn, flag != 0, part + k * hs2 * W, kept.data() + k * W, thr,
                   seq, table);
    if (!flag) continue;
    vec_fill(sum, hs2, 0.0);
    for (int p = 0; p < n1; ++p) {
      const int at = where[static_cast<std::size_t>(p)];
      if (!kept[static_cast<std::size_t>(at)]) continue;
      const double* v = part + (at / W) * hs2 * W + at % W;
      for (i64 i = 0; i < hs2; ++i) sum[i] += v[i * W];
    }
    for (int s = 0; s < n; ++s) {
      double* acc = sum + static_cast<i64>(s) * h2;
      irec_negate_odd(acc, L2);
      vec_axpy(b.buf2 + static_cast<i64>(s) * h2, acc, h2, 1.0);
    }
  }
  mem(sgn, 0, -1);
  unpack_lane_blocks(blocks, n);
  mem(area, 0, -1);
}

} // namespace

bool int2e_direct_coulomb_lanes(bool on) {
  coulomb_lanes = on;
  return coulomb_lanes;
}

void int2e_direct_coulomb_kernel(prim_pair_rec* list1, prim_pair_rec* list2, int n1, int n2, int n,
                                 int flag, double thr) {
  if (n1 <= 0 || n2 <= 0 || n <= 0) return;
  if (coulomb_lanes && lane_orders(list1, n1) && lane_orders(list2, n2)) {
    direct_coulomb_kernel_lanes(list1, list2, n1, n2, n, flag, thr);
    return;
  }
  const WorkDirectCoulomb w = take_work_direct_coulomb(n, list_order(list2, n2));
  for (int q = 0; q < n2; ++q) {
    prim_pair_rec& b = list2[q];
    const int L2 = b.Lsum, h2 = hsize_direct_coulomb(L2);
    signed_copy_direct_coulomb(w.sgn, b.buf, n, h2, L2);
    if (flag) vec_fill(w.sum, static_cast<i64>(n) * h2, 0.0);
    for (int p = 0; p < n1; ++p) {
      prim_pair_rec& a = list1[p];
      const int L1 = a.Lsum, h1 = hsize_direct_coulomb(L1);
      if (!couple_direct_coulomb(w, a, b, L1 + L2, thr)) continue;
      for (int s = 0; s < n; ++s) {
        gather_direct_coulomb(a.buf2 + static_cast<i64>(s) * h1, w, w.sgn + static_cast<i64>(s) * h2, h1, h2);
        if (flag)
          gather_direct_coulomb(w.sum + static_cast<i64>(s) * h2, w, a.buf + static_cast<i64>(s) * h1, h2, h1);
      }
    }
    if (flag)
      for (int s = 0; s < n; ++s) {
        double* acc = w.sum + static_cast<i64>(s) * h2;
        irec_negate_odd(acc, L2);
        vec_axpy(b.buf2 + static_cast<i64>(s) * h2, acc, h2, 1.0);
      }
  }
  mem(w.seq, 0, -1);
}

void int2e_direct_coulomb_grad_kernel(double* out, prim_pair_rec* list1, prim_pair_rec* list2,
                                      int n1, int n2, int flag, double thr) {
  vec_fill(out, 12, 0.0);
  if (n1 <= 0 || n2 <= 0) return;
  for (int p = 0; p < n1; ++p) vec_fill(list1[p].buf2, hsize_direct_coulomb(list1[p].Lsum), 0.0);
  for (int q = 0; q < n2; ++q) vec_fill(list2[q].buf2, hsize_direct_coulomb(list2[q].Lsum), 0.0);
  const WorkDirectCoulomb w = take_work_direct_coulomb(1, list_order(list2, n2));
  for (int q = 0; q < n2; ++q) {
    prim_pair_rec& b = list2[q];
    const int L2 = b.Lsum, h2 = hsize_direct_coulomb(L2);
    signed_copy_direct_coulomb(w.sgn, b.buf, 1, h2, L2 - 1);
    vec_fill(w.sum, h2, 0.0);
    for (int p = 0; p < n1; ++p) {
      prim_pair_rec& a = list1[p];
      const int L1 = a.Lsum;
      if (!couple_direct_coulomb(w, a, b, L1 + L2 - 1, thr)) continue;
      gather_direct_coulomb(a.buf2, w, w.sgn, hsize_direct_coulomb(L1), hsize_direct_coulomb(L2 - 1));
      if (flag) gather_direct_coulomb(w.sum, w, a.buf, h2, hsize_direct_coulomb(L1 - 1));
    }
    if (flag) {
      irec_negate_odd(w.sum, L2);
      vec_copy(b.buf2, w.sum, h2);
    }
  }
  for (int p = 0; p < n1; ++p) {
    const prim_pair_rec& a = list1[p];
    const int h = hsize_direct_coulomb(a.Lsum);
    for (int x = 0; x < 6; ++x)
      out[x] += irec_dot_kernels[a.Lsum](a.buf2, a.buf + static_cast<i64>(1 + x) * h);
  }
  if (flag)
    for (int q = 0; q < n2; ++q) {
      const prim_pair_rec& b = list2[q];
      const int h = hsize_direct_coulomb(b.Lsum);
      for (int x = 0; x < 6; ++x)
        out[6 + x] += irec_dot_kernels[b.Lsum](b.buf2, b.buf + static_cast<i64>(1 + x) * h);
    }
  mem(w.seq, 0, -1);
}

void int2e_direct_coulomb_deriv1_kernel(prim_pair_rec* list1, prim_pair_rec* list2, int n1, int n2,
                                        double thr) {
  for (int p = 0; p < n1; ++p)
    vec_fill(list1[p].buf2, 7 * static_cast<i64>(hsize_direct_coulomb(list1[p].Lsum)), 0.0);
  for (int q = 0; q < n2; ++q)
    vec_fill(list2[q].buf2, 7 * static_cast<i64>(hsize_direct_coulomb(list2[q].Lsum)), 0.0);
  if (n1 <= 0 || n2 <= 0) return;
  const WorkDirectCoulomb w = take_work_direct_coulomb(7, list_order(list2, n2));
  for (int q = 0; q < n2; ++q) {
    prim_pair_rec& b = list2[q];
    const int L2 = b.Lsum, h2 = hsize_direct_coulomb(L2), h2m = hsize_direct_coulomb(L2 - 1);
    // The value block holds orders up to L2 - 1, the derivative blocks up
    // to L2.
    signed_copy_direct_coulomb(w.sgn, b.buf, 1, h2, L2 - 1);
    signed_copy_direct_coulomb(w.sgn + h2, b.buf + h2, 6, h2, L2);
    vec_fill(w.sum, 7 * static_cast<i64>(h2), 0.0);
    for (int p = 0; p < n1; ++p) {
      prim_pair_rec& a = list1[p];
      const int L1 = a.Lsum, h1 = hsize_direct_coulomb(L1), h1m = hsize_direct_coulomb(L1 - 1);
      if (!couple_direct_coulomb(w, a, b, L1 + L2 - 1, thr)) continue;
      gather_direct_coulomb(a.buf2, w, w.sgn, h1, h2m);
      gather_direct_coulomb(w.sum, w, a.buf, h2, h1m);
      for (int x = 1; x <= 6; ++x) {
        gather_direct_coulomb(a.buf2 + static_cast<i64>(x) * h1, w, w.sgn + static_cast<i64>(x) * h2, h1m, h2);
        gather_direct_coulomb(w.sum + static_cast<i64>(x) * h2, w, a.buf + static_cast<i64>(x) * h1, h2m, h1);
      }
    }
    for (int x = 0; x < 7; ++x) irec_negate_odd(w.sum + static_cast<i64>(x) * h2, L2);
    vec_copy(b.buf2, w.sum, 7 * static_cast<i64>(h2));
  }
  mem(w.seq, 0, -1);
}

[[gnu::target_clones("avx2", "default")]] void
int2e_direct_coulomb_hess_kernel(double* out, prim_pair_rec* list1, prim_pair_rec* list2, int n1,
                                 int n2, double thr) {
  vec_fill(out, 78, 0.0);
  if (n1 <= 0 || n2 <= 0) return;
  for (int p = 0; p < n1; ++p)
    vec_fill(list1[p].buf2, 7 * static_cast<i64>(hsize_direct_coulomb(list1[p].Lsum)), 0.0);
  for (int q = 0; q < n2; ++q)
    vec_fill(list2[q].buf2, 7 * static_cast<i64>(hsize_direct_coulomb(list2[q].Lsum)), 0.0);
  // The mixed potentials go to the list with the smaller first-derivative
  // blocks.
  i64 size1 = 0, size2 = 0;
  for (int p = 0; p < n1; ++p) size1 += hsize_direct_coulomb(list1[p].Lsum - 1);
  for (int q = 0; q < n2; ++q) size2 += hsize_direct_coulomb(list2[q].Lsum - 1);
  const bool mixed_on_1 = size1 <= size2;
  // Besides the kernel work, the dense couple matrix N[x ld + y] = R(x + y)
  // of the largest couple, so that every product runs over contiguous rows.
  const i64 ldmax = std::max(hsize_direct_coulomb(list_order(list1, n1)), hsize_direct_coulomb(list_order(list2, n2)));
  const WorkDirectCoulomb w = take_work_direct_coulomb(7, list_order(list2, n2));
  double* N = mem_take_doubles(ldmax * ldmax);
  const int* codes = gint_hermite_codes();
  for (int q = 0; q < n2; ++q) {
    prim_pair_rec& b = list2[q];
    const int L2 = b.Lsum, h2 = hsize_direct_coulomb(L2), h2m = hsize_direct_coulomb(L2 - 1), h2mm = hsize_direct_coulomb(L2 - 2);
    // Density orders up to L2 - 2, first derivatives up to L2 - 1.
    signed_copy_direct_coulomb(w.sgn, b.buf, 1, h2, L2 - 2);
    signed_copy_direct_coulomb(w.sgn + h2, b.buf + h2, 6, h2, L2 - 1);
    vec_fill(w.sum, 7 * static_cast<i64>(h2), 0.0);
    for (int p = 0; p < n1; ++p) {
      prim_pair_rec& a = list1[p];
      const int L1 = a.Lsum, h1 = hsize_direct_coulomb(L1), h1m = hsize_direct_coulomb(L1 - 1), h1mm = hsize_direct_coulomb(L1 - 2);
      if (!couple_direct_coulomb(w, a, b, L1 + L2 - 2, thr)) continue;
      // Rows x of N over the columns the products below read: the list-2
      // density (x < h2mm) against list 1 (h1), the list-1 density (x <
      // h1mm) against list 2 (h2), and the first derivatives of the list
      // without the mixed potentials against those of the other.
      const int ld = std::max(h1, h2);
      const int hm = mixed_on_1 ? h2m : h1m, hc = mixed_on_1 ? h1m : h2m;
      const int rows = std::max({h2mm, h1mm, hm});
      for (int x = 0; x < rows; ++x) {
        const double* t = w.table + codes[x];
        double* row = N + static_cast<i64>(x) * ld;
        const int n = std::max({x < h2mm ? h1 : 0, x < h1mm ? h2 : 0, x < hm ? hc : 0});
        for (int y = 0; y < n; ++y) row[y] = t[codes[y]];
      }
      irec_rows_combine(a.buf2, w.sgn, N, h2mm, ld, h1);
      irec_rows_combine(w.sum, a.buf, N, h1mm, ld, h2);
      for (int x = 1; x <= 6; ++x) {
        if (mixed_on_1)
          irec_rows_combine(a.buf2 + static_cast<i64>(x) * h1, w.sgn + static_cast<i64>(x) * h2, N,
                            h2m, ld, h1m);
        else
          irec_rows_combine(w.sum + static_cast<i64>(x) * h2, a.buf + static_cast<i64>(x) * h1, N,
                            h1m, ld, h2m);
      }
    }
    irec_negate_odd(w.sum, L2);
    for (int x = 1; x <= 6; ++x) irec_negate_odd(w.sum + static_cast<i64>(x) * h2, L2 - 1);
    vec_copy(b.buf2, w.sum, 7 * static_cast<i64>(h2));
  }
  mem(N, 0, -1);
  // Each list's own second derivatives: its potential against its 21
  // second-derivative densities (first centre, second centre, mixed).
  const auto own = [&](const prim_pair_rec* list, int n, int first, int second, int mixed) {
    for (int k = 0; k < n; ++k) {
      const prim_pair_rec& r = list[k];
      const int h = hsize_direct_coulomb(r.Lsum);
      const auto dot = irec_dot_kernels[r.Lsum];
      for (int x = 0; x < 21; ++x) {
        const double v = dot(r.buf2, r.buf + static_cast<i64>(7 + x) * h);
        out[x < 6 ? first + x : x < 12 ? second + x - 6 : mixed + x - 12] += v;
      }
    }
  };
  own(list1, n1, 0, 6, 24);
  own(list2, n2, 12, 18, 69);
  // Mixed terms between the lists: (c1, c3), (c2, c3), (c1, c4), (c2, c4),
  // value 3 d' + d for direction d of the list-1 centre and d' of the list-2
  // centre.
  const prim_pair_rec* side = mixed_on_1 ? list1 : list2;
  const int n = mixed_on_1 ? n1 : n2;
  for (int k = 0; k < n; ++k) {
    const prim_pair_rec& r = side[k];
    if (r.Lsum < 1) continue;
    const int h = hsize_direct_coulomb(r.Lsum);
    const auto dot = irec_dot_kernels[r.Lsum - 1];
    for (int x = 0; x < 6; ++x)     // the side's own derivative density
      for (int y = 0; y < 6; ++y) { // the potential of the other's derivative density
        const double v =
            dot(r.buf2 + static_cast<i64>(1 + y) * h, r.buf + static_cast<i64>(1 + x) * h);
        // Centre (0 or 1) and direction on list 1 and list 2.
        const int x1 = mixed_on_1 ? x : y, x2 = mixed_on_1 ? y : x;
        const int c1 = x1 / 3, d = x1 % 3, c2 = x2 / 3, dp = x2 % 3;
        out[33 + 18 * c2 + 9 * c1 + 3 * dp + d] += v;
      }
  }
  mem(w.seq, 0, -1);
}

namespace {

// The density expansion of one atom pair: list of first atom b (the
// smaller) and second atom a, screened only between distinct atoms.
struct AtomPair {
  prim_pair_rec* list = nullptr;
  int n = 0;
  int a = -1, b = -1;
};

enum class Expansion { value, grad, deriv, hess };

// Frame of one driver: basis, densities on every process, result copy.
struct FrameDirectCoulomb {
  const basis_rec* basis;
  int nsets;
  i64 U;
  const double* D = nullptr; // nsets packed densities
  double* density_copy = nullptr;
  double* result = nullptr;
  double* own_result = nullptr;
  i64 result_size;
  double* blocks =
      nullptr; // densities, then Coulomb or derivative blocks: 2 nsets + 13 of nf_max^2
  double threshold;

  FrameDirectCoulomb(const basis_rec* b, const double* dens, double* res, int sets, i64 rsize, double thr)
      : basis(b), nsets(sets), U(static_cast<i64>(b->nf) * (b->nf + 1) / 2), result_size(rsize),
        threshold(thr) {
    if (run_state.master) {
      D = dens;
      result = res;
    } else {
      density_copy = mem_take_doubles(nsets * U + 1);
      own_result = mem_take_doubles(rsize + 1);
      vec_fill(own_result, rsize, 0.0);
      D = density_copy;
      result = own_result;
    }
    message(const_cast<double*>(D), static_cast<int>(nsets * U), MSG_DOUBLE, 0, 'b');
    const i64 nb = static_cast<i64>(b->nf_max) * b->nf_max;
    blocks = mem_take_doubles((2 * nsets + 13) * nb + 1);
  }
  void finish() {
    mem(blocks, 0, -1);
    message(result, static_cast<int>(result_size), MSG_DOUBLE, 0, '+');
    if (density_copy != nullptr) mem(density_copy, 0, -1);
  }

  // Builds and expands the list of atoms (a, b), a >= b.
  AtomPair prepare(int a, int b, Expansion e) {
    AtomPair ap;
    ap.a = a;
    ap.b = b;
    const int* first = basis->atom_first;
    const int nfa = first[a + 1] - first[a], nfb = first[b + 1] - first[b];
    if (nfa == 0 || nfb == 0) return ap;
    const double* A = basis->coords + 3 * a;
    const double* B = basis->coords + 3 * b;
    const int extra = e == Expansion::value ? 0 : (e == Expansion::hess ? 2 : 1);
    const int nb1 = e == Expansion::value ? nsets : (e == Expansion::hess ? 28 : 7);
    const int nb2 = e == Expansion::value ? nsets : (e == Expansion::grad ? 1 : 7);
    gint_pairs_by_exponent(&ap.list, &ap.n, B, A, basis->sets[b], basis->sets[a], threshold, extra,
                           nb1, nb2, a - b);
    if (ap.n == 0) return ap;
    const i64 size = static_cast<i64>(nfa) * nfb;
    const int n = basis->nf;
    for (int s = 0; s < nsets; ++s) {
      mat_block_copy(const_cast<double*>(D + s * U), blocks + s * size, n, n, 0, first[b], first[a],
                     nfb, nfa, 1);
      if (a != b) vec_scale(blocks + s * size, size, 2.0);
    }
    if (e == Expansion::value)
      gint_prim_2c_value(ap.list, nullptr, B, A, basis->sets[b], basis->sets[a], blocks, ap.n,
                         nsets);
    else if (e == Expansion::hess)
      gint_prim_2c_hess(ap.list, B, A, basis->sets[b], basis->sets[a], blocks, ap.n, 1, 1);
    else
      gint_prim_2c_grad(ap.list, nullptr, B, A, basis->sets[b], basis->sets[a], blocks, ap.n, 1, 1);
    return ap;
  }

  // Adds the potentials of a list as Coulomb blocks to the result matrices.
  void add_coulomb_blocks(const AtomPair& ap) {
    const int* first = basis->atom_first;
    const int a = ap.a, b = ap.b;
    const int nfa = first[a + 1] - first[a], nfb = first[b + 1] - first[b];
    const i64 size = static_cast<i64>(nfa) * nfb;
    double* J = blocks + nsets * size;
    double* cur = J + nsets * size;
    gint_prim_2c_value_b(ap.list, nullptr, basis->coords + 3 * b, basis->coords + 3 * a,
                         basis->sets[b], basis->sets[a], J, ap.n, nsets);
    const int n = basis->nf;
    for (int s = 0; s < nsets; ++s) {
      double* Js = result + s * U;
      mat_block_copy(Js, cur, n, n, 0, first[b], first[a], nfb, nfa, 1);
      vec_axpy(cur, J + s * size, size, 1.0);
      mat_block_copy(Js, cur, n, n, 0, first[b], first[a], nfb, nfa, 0);
    }
  }

  // Adds the 12 derivative blocks of a list (its own atoms b, a, then the
  // partner's atoms pb, pa) to the derivative matrices.
  void add_derivative_blocks(const AtomPair& ap, int pb, int pa) {
    const int* first = basis->atom_first;
    const int a = ap.a, b = ap.b;
    const int nfa = first[a + 1] - first[a], nfb = first[b + 1] - first[b];
    const i64 size = static_cast<i64>(nfa) * nfb;
    double* out = blocks + nsets * size;
    gint_prim_2c_deriv_b(ap.list, basis->coords + 3 * b, basis->coords + 3 * a, basis->sets[b],
                         basis->sets[a], out, ap.n, 1, 6);
    const int atoms[4] = {b, a, pb, pa};
    for (int x = 0; x < 12; ++x)
      mat_add_block_scaled(result + (3 * static_cast<i64>(atoms[x / 3]) + x % 3) * U,
                           out + x * size, first[b], first[a], nfb, nfa, 1.0, 0);
  }
};

inline void release_direct_coulomb(const AtomPair& ap) {
  if (ap.list != nullptr) mem(ap.list, 0, -1);
}

// Batched sweep of the matrix and gradient drivers: outer pairs (i, j) of
// an owned atom i collected until they hold more than 255 primitive pairs
// (or the row ends), then every inner pair (k, l) not after the batch's last
// member meets the members with couple(inner, member, flag); after all
// inner pairs, done_member(member).
template <class Couple, class InnerDone, class MemberDone>
void batched_sweep(FrameDirectCoulomb& F, Expansion e, Couple&& couple_fn, InnerDone&& inner_done,
                   MemberDone&& member_done) {
  const int N = F.basis->natom;
  std::vector<AtomPair> batch;
  for (int i = run_state.rank; i < N; i += run_state.nproc) {
    int total = 0;
    for (int j = 0; j <= i; ++j) {
      batch.push_back(F.prepare(i, j, e));
      total += batch.back().n;
      if (total <= 255 && j != i) continue;
      for (int k = 0; k <= i; ++k)
        for (int l = 0; l <= (k < i ? k : j); ++l) {
          AtomPair inner = F.prepare(k, l, e);
          if (inner.n == 0) continue;
          for (AtomPair& m : batch)
            if (k < i || m.b >= l) couple_fn(inner, m, !(k == i && l == m.b));
          inner_done(inner);
          release_direct_coulomb(inner);
        }
      for (AtomPair& m : batch) member_done(m);
      for (const AtomPair& m : batch)
        if (m.list != nullptr) {
          release_direct_coulomb(m); // the oldest member releases the batch
          break;
        }
      batch.clear();
      total = 0;
    }
  }
}

} // namespace

void gint_coulomb_4c_matrix(double* J, const double* D, const basis_rec* basis, int nsets,
                            double threshold) {
  timer_op("Coulomb-type Integrals", '-');
  const i64 U = static_cast<i64>(basis->nf) * (basis->nf + 1) / 2;
  FrameDirectCoulomb F(basis, D, J, nsets, nsets * U, threshold);
  batched_sweep(
      F, Expansion::value,
      [&](AtomPair& inner, AtomPair& m, bool two_way) {
        if (m.n > 0)
          int2e_direct_coulomb_kernel(inner.list, m.list, inner.n, m.n, nsets, two_way, threshold);
      },
      [&](AtomPair& inner) { F.add_coulomb_blocks(inner); },
      [&](AtomPair& m) {
        if (m.n > 0) F.add_coulomb_blocks(m);
      });
  F.finish();
  timer_op("Coulomb-type Integrals", '+');
}

void gint_coulomb_4c_gradient(double* G, const double* D, const basis_rec* basis,
                              double threshold) {
  timer_op("Coulomb-type Gradient", '-');
  FrameDirectCoulomb F(basis, D, G, 1, 3 * static_cast<i64>(basis->natom), threshold);
  batched_sweep(
      F, Expansion::grad,
      [&](AtomPair& inner, AtomPair& m, bool two_way) {
        if (m.n == 0) return;
        double out[12];
        int2e_direct_coulomb_grad_kernel(out, inner.list, m.list, inner.n, m.n, two_way, threshold);
        const int atoms[4] = {inner.b, inner.a, m.b, m.a};
        for (int x = 0; x < 4; ++x) vec_axpy(F.result + 3 * atoms[x], out + 3 * x, 3, 1.0);
      },
      [](AtomPair&) {}, [](AtomPair&) {});
  F.finish();
  timer_op("Coulomb-type Gradient", '+');
}

void gint_coulomb_4c_matrix_deriv(double* dJ, const double* D, const basis_rec* basis,
                                  double threshold) {
  timer_op("Coulomb-type 1st Derivatives", '-');
  const i64 U = static_cast<i64>(basis->nf) * (basis->nf + 1) / 2;
  const int N = basis->natom;
  FrameDirectCoulomb F(basis, D, dJ, 1, 3 * static_cast<i64>(N) * U, threshold);
  for (int i = run_state.rank; i < N; i += run_state.nproc)
    for (int j = 0; j <= i; ++j) {
      AtomPair outer = F.prepare(i, j, Expansion::deriv);
      if (outer.n == 0) continue;
      for (int k = 0; k <= i; ++k)
        for (int l = 0; l <= (k < i ? k : j); ++l) {
          AtomPair inner = F.prepare(k, l, Expansion::deriv);
          if (inner.n == 0) continue;
          int2e_direct_coulomb_deriv1_kernel(inner.list, outer.list, inner.n, outer.n, threshold);
          F.add_derivative_blocks(inner, j, i);
          if (k != i || l != j) F.add_derivative_blocks(outer, l, k);
          release_direct_coulomb(inner);
        }
      release_direct_coulomb(outer);
    }
  F.finish();
  timer_op("Coulomb-type 1st Derivatives", '+');
}

void gint_coulomb_4c_hessian(double* H, const double* D, const basis_rec* basis,
                             double threshold) {
  timer_op("Coulomb-type 2nd Derivatives", '-');
  const i64 n3 = 3 * static_cast<i64>(basis->natom);
  FrameDirectCoulomb F(basis, D, H, 1, n3 * (n3 + 1) / 2, threshold);
  batched_sweep(
      F, Expansion::hess,
      [&](AtomPair& inner, AtomPair& m, bool two_way) {
        if (m.n == 0) return;
        double out[78];
        int2e_direct_coulomb_hess_kernel(out, inner.list, m.list, inner.n, m.n, threshold);
        // A pair list with itself: both lists carry the same density, and
        // the couple enters the energy once with the weight 1/2.
        if (!two_way) vec_scale(out, 78, 0.5);
        const int atoms[4] = {inner.b, inner.a, m.b, m.a};
        for (int x = 0; x < 4; ++x) gint_hess_add_atom_block(F.result, out + 6 * x, atoms[x]);
        const int pairs[6][2] = {{0, 1}, {0, 2}, {1, 2}, {0, 3}, {1, 3}, {2, 3}};
        for (int x = 0; x < 6; ++x)
          gint_hess_add_atom_pair_block(F.result, out + 24 + 9 * x, atoms[pairs[x][0]],
                                        atoms[pairs[x][1]]);
      },
      [](AtomPair&) {}, [](AtomPair&) {});
  F.finish();
  timer_op("Coulomb-type 2nd Derivatives", '+');
}

} // namespace talvero
