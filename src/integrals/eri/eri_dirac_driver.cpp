// Stored spinor two-electron integrals: the driver over (atom, L) block
// quartets and the item stream of its record.
#include "integrals/eri/eri_dirac.hpp"
#include "integrals/eri/eri_dirac_blocks.hpp"

#include "integrals/hermite/pair_hermite.hpp"
#include "integrals/pairs/pair_records.hpp"
#include "molecule/basis_record.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

constexpr const char* kTimerDiracDriver = "Two-Electron Integrals";
constexpr i64 kUnitDiracDriver = 16; // bytes of one stream unit (complex value or item header)

inline i64 pair_index_dirac_driver(i64 x, i64 y) { return x * (x + 1) / 2 + y; }

// The item stream of one record: a staging buffer of W units written whole
// when full. The record grows to the bytes needed when the estimates that
// sized it were short.
class ItemStream {
public:
  ItemStream(const char* name, i64 W, i64 position, i64 capacity)
      : name_(name), W_(W), position_(position), capacity_(capacity) {
    buffer_ = mem_take_doubles(2 * W);
  }
  ~ItemStream() { mem(buffer_, 0, -1); }
  ItemStream(const ItemStream&) = delete;
  ItemStream& operator=(const ItemStream&) = delete;

  // Appends n units; a buffer filled exactly is written at once.
  void put(const double* units, i64 n) {
    i64 done = 0;
    while (done < n) {
      const i64 take = std::min(n - done, W_ - used_);
      std::memcpy(buffer_ + 2 * used_, units + 2 * done, static_cast<std::size_t>(take) * kUnitDiracDriver);
      used_ += take;
      done += take;
      if (used_ == W_) flush();
    }
  }
  // Room for n units at the end of the buffer, or null when they do not
  // fit in what is left (put them then); commit(n) takes them in.
  double* room(i64 n) { return n <= W_ - used_ ? buffer_ + 2 * used_ : nullptr; }
  void commit(i64 n) {
    used_ += n;
    if (used_ == W_) flush();
  }
  void flush() {
    if (used_ == 0) return;
    const i64 end = position_ + used_ * kUnitDiracDriver;
    if (end > capacity_) {
      rec_alloc(name_, end);
      capacity_ = end;
    }
    rec_write(name_, position_, buffer_, used_ * kUnitDiracDriver);
    position_ = end;
    used_ = 0;
  }

private:
  const char* name_;
  i64 W_, position_, capacity_;
  i64 used_ = 0;
  double* buffer_ = nullptr;
};

using Block = eri_dirac_block;
using ListDiracDriver = eri_dirac_list;

struct Counts {
  i64 items = 0, values = 0;
};

// Screens, weights and streams the shell quartets of one block quartet.
void store_quartets(ItemStream& out, Counts& counts, const double* block, double* item,
                    const Block& A, const Block& B, const Block& C, const Block& D, bool same,
                    double thr) {
  const i64 Q = 4 * static_cast<i64>(4 * A.L + 2) * (4 * B.L + 2) * (4 * C.L + 2) *
                (4 * D.L + 2); // doubles of one quartet
  for (int ia = 0; ia < A.n; ++ia) {
    const int a = A.first + ia;
    for (int ib = 0; ib < B.n; ++ib) {
      const int b = B.first + ib;
      if (b > a) break;
      for (int ic = 0; ic < C.n; ++ic) {
        const int c = C.first + ic;
        for (int id = 0; id < D.n; ++id) {
          const int d = D.first + id;
          if (d > c) break;
          if (same && pair_index_dirac_driver(c, d) > pair_index_dirac_driver(a, b)) continue;
          const double* src = block + (((static_cast<i64>(ia) * B.n + ib) * C.n + ic) * D.n + id) * Q;
          // Kept when some value's modulus exceeds thr. The modulus lies
          // between max(|re|, |im|) and |re| + |im|, so hypot is needed only
          // in between, and the scan stops at the first value that decides.
          bool keep = false;
          for (i64 k = 0; k < Q && !keep; k += 2) {
            const double x = std::fabs(src[k]), y = std::fabs(src[k + 1]);
            keep = x > thr || y > thr || (x + y > thr && std::hypot(x, y) > thr);
          }
          if (!keep) continue;
          double w = 1.0;
          if (a == b) w *= 0.5;
          if (c == d) w *= 0.5;
          if (a == c && b == d) w *= 0.5;
          // Header and weighted values straight into the staging buffer
          // when they fit in what is left of it.
          double* room = out.room(1 + Q / 2);
          double* dst = room != nullptr ? room : item;
          const std::int32_t head[4] = {d, c, b, a};
          std::memcpy(dst, head, sizeof head);
          for (i64 k = 0; k < Q; ++k) dst[2 + k] = w * src[k];
          if (room != nullptr)
            out.commit(1 + Q / 2);
          else
            out.put(item, 1 + Q / 2);
          counts.items += 1;
          counts.values += Q / 2;
        }
      }
    }
  }
}

struct block_quartet {
  Block A, B, C, D;
};
struct block_lists {
  const ListDiracDriver* bra;
  const ListDiracDriver* ket;
};

// The part of block x holding its shells lo .. lo + n - 1.
Block part_of(const Block& x, int lo, int n) { return {x.atom, x.L, x.set, x.pos, x.first + lo, n}; }

// Contracts and stores one block quartet, in runs of at most `run` shells
// per centre. Runs whose shells all break the canonical order a >= b or
// c >= d (same bra or ket group) hold nothing and are passed over.
void store_block_quartet(ItemStream& out, Counts& counts, double* item, const block_quartet& q,
                         const block_lists& l, bool bra_same, bool ket_same, bool same,
                         double thr, double cut) {
  const i64 Q = 4 * static_cast<i64>(4 * q.A.L + 2) * (4 * q.B.L + 2) * (4 * q.C.L + 2) *
                (4 * q.D.L + 2);
  const int run = eri_dirac_shell_run(Q);
  double* block = mem_take_doubles(std::min<i64>(
      static_cast<i64>(std::min(q.A.n, run)) * std::min(q.B.n, run) * std::min(q.C.n, run) *
          std::min(q.D.n, run) * Q,
      static_cast<i64>(q.A.n) * q.B.n * q.C.n * q.D.n * Q));
  for (int a0 = 0; a0 < q.A.n; a0 += run)
    for (int b0 = 0; b0 < q.B.n && !(bra_same && b0 > a0 + run - 1); b0 += run)
      for (int c0 = 0; c0 < q.C.n; c0 += run)
        for (int d0 = 0; d0 < q.D.n && !(ket_same && d0 > c0 + run - 1); d0 += run) {
          const int na = std::min(run, q.A.n - a0), nb = std::min(run, q.B.n - b0);
          const int nc = std::min(run, q.C.n - c0), nd = std::min(run, q.D.n - d0);
          eri_dirac_sides sides{l.ket->head, l.bra->head, q.D.set, q.C.set, q.B.set, q.A.set,
                                l.ket->n,    l.bra->n,    q.D.L,   q.C.L,   q.B.L,   q.A.L};
          sides.range_a = {a0, na};
          sides.range_b = {b0, nb};
          sides.range_c = {c0, nc};
          sides.range_d = {d0, nd};
          int2e_eri_dirac_contract(block, sides, cut);
          store_quartets(out, counts, block, item, part_of(q.A, a0, na), part_of(q.B, b0, nb),
                         part_of(q.C, c0, nc), part_of(q.D, d0, nd), same, thr);
        }
  mem(block, 0, -1);
}

} // namespace

int eri_dirac_shell_run(std::int64_t q) {
  // Doubles of the largest contracted block of shell quartets held at once.
  constexpr i64 kChunkDoubles = i64{1} << 19;
  int run = 1;
  while (i64{run + 1} * (run + 1) * (run + 1) * (run + 1) * q <= kChunkDoubles) ++run;
  return run;
}

std::vector<eri_dirac_block> eri_dirac_blocks_of(const basis_rec* basis) {
  std::vector<eri_dirac_block> out;
  for (int a = 0; a < basis->natom; ++a) {
    const shell_set_rec* set = basis->sets[a];
    for (int L = 0; L <= set->lmax; ++L)
      out.push_back({a, L, set, basis->coords + 3 * a,
                     basis->atom_first_shell[a] + set->l_first[L], set->l_count[L]});
  }
  return out;
}

eri_dirac_list eri_dirac_pair_list(const eri_dirac_block& x, const eri_dirac_block& y, double cut,
                                   bool derivatives) {
  eri_dirac_list l;
  if (x.n == 0 || y.n == 0) return l;
  gint_pairs_lblock(&l.head, &l.n, x.set, y.set, x.pos, y.pos, cut, x.L, y.L, derivatives ? 3 : 2,
                    derivatives ? 35 : 5);
  if (l.n == 0) return l;
  if (derivatives)
    gint_pairexp_stl_grad(l.head, x.set, y.set, x.pos, y.pos, l.n, cut, x.L, y.L);
  else
    gint_pairexp_stl(l.head, x.set, y.set, x.pos, y.pos, l.n, cut, x.L, y.L);
  return l;
}

void int2e_eri_dirac(const char* name, const basis_rec* basis, const int* owner,
                     std::int64_t* integral_counts, std::int64_t* block_counts, double thr,
                     double cut) {
  timer_op(kTimerDiracDriver, '-');
  const int me = run_state.rank, nproc = run_state.nproc;
  const int nshell = basis->nshell;
  const int side = 4 * std::max(basis->lmax, 0) + 2;
  const i64 M = 2 * static_cast<i64>(side) * side * side * side;
  const i64 W = std::max<i64>(32766, M) + 2;

  // Header: counts (estimates for now), largest item, shells, spinor starts.
  const i64 est_blocks = block_counts[me], est_values = integral_counts[me];
  const i64 capacity = (est_blocks + nshell + 5 + 32 * est_values) * kUnitDiracDriver;
  rec_alloc(name, capacity);
  const i64 counts0[2] = {est_blocks, est_values};
  rec_write(name, 0, counts0, 16);
  const std::int32_t sizes[2] = {static_cast<std::int32_t>(M), nshell};
  rec_write(name, 16, sizes, 8);
  std::vector<std::int32_t> first(static_cast<std::size_t>(nshell) + 1);
  for (int s = 0; s <= nshell; ++s) first[s] = 2 * basis->shell_first[s];
  rec_write(name, 24, first.data(), 4 * (static_cast<i64>(nshell) + 1));
  for (int p = 0; p < nproc; ++p) integral_counts[p] = block_counts[p] = 0;

  Counts counts;
  {
    ItemStream stream(name, W, 24 + 4 * (static_cast<i64>(nshell) + 1), capacity);
    double* item = mem_take_doubles(2 * (M + 1));
    const std::vector<Block> g = eri_dirac_blocks_of(basis);
    const int G = static_cast<int>(g.size());
    // The pair list of every significant block pair, built once: a bra pair
    // meets every ket pair up to it. Pairs after this process's last bra
    // pair are not needed.
    i64 last_bra = -1;
    for (i64 x = 0; x < i64{G} * (G + 1) / 2; ++x)
      if (owner[x] == me) last_bra = x;
    std::vector<ListDiracDriver> lists(static_cast<std::size_t>(last_bra + 1));
    for (int k1 = 0; k1 < G; ++k1)
      for (int k2 = 0; k2 <= k1; ++k2) {
        const i64 x = pair_index_dirac_driver(k1, k2);
        if (x <= last_bra && owner[x] != -1)
          lists[static_cast<std::size_t>(x)] = eri_dirac_pair_list(g[k2], g[k1], cut, false);
      }
    for (int g1 = 0; g1 < G; ++g1)
      for (int g2 = 0; g2 <= g1; ++g2) {
        const i64 bra_index = pair_index_dirac_driver(g1, g2);
        if (owner[bra_index] != me) continue;
        const ListDiracDriver& bra = lists[static_cast<std::size_t>(bra_index)];
        if (bra.n == 0) continue;
        for (int k1 = 0; k1 <= g1; ++k1)
          for (int k2 = 0; k2 <= k1; ++k2) {
            const i64 ket_index = pair_index_dirac_driver(k1, k2);
            if (ket_index > bra_index) break;
            if (owner[ket_index] == -1) continue;
            const ListDiracDriver& ket = lists[static_cast<std::size_t>(ket_index)];
            if (ket.n == 0) continue;
            store_block_quartet(stream, counts, item, {g[g1], g[g2], g[k1], g[k2]},
                                {&bra, &ket}, g1 == g2, k1 == k2, ket_index == bra_index, thr,
                                cut);
          }
      }
    for (auto l = lists.rbegin(); l != lists.rend(); ++l)
      if (l->head != nullptr) mem(l->head, 0, -1);
    stream.flush();
    mem(item, 0, -1);
  }
  const i64 actual[2] = {counts.items, counts.values};
  rec_write(name, 0, actual, 16);
  block_counts[me] = counts.items;
  integral_counts[me] = counts.values;
  block_counts[nproc] = counts.items;
  integral_counts[nproc] = counts.values;
  message(block_counts, nproc + 1, MSG_LONG, 0, '+');
  message(integral_counts, nproc + 1, MSG_LONG, 0, '+');
  timer_op(kTimerDiracDriver, '+');
}

} // namespace talvero
