#include "integrals/eri/eri_drivers.hpp"

#include "integrals/eri/eri_kernels.hpp"
#include "integrals/eri/eri_record.hpp"
#include "integrals/hermite/pair_hermite.hpp"
#include "integrals/pairs/pair_records.hpp"
#include "molecule/basis_record.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/timers.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

constexpr const char* kTimerDrivers = "Two-Electron Integrals";

inline i64 pair_index_drivers(i64 x, i64 y) { return x * (x + 1) / 2 + y; }

// The record stream of one driver call with its counts and keep rule.
class BlockSink final : public int2e_quartet_sink {
public:
  // strict: keep a quartet when its largest |value| > thr (else >= thr);
  // canonical: write each block with the larger shell pair as (a, b).
  BlockSink(const char* name, const basis_rec* basis, std::int64_t* integral_counts,
            std::int64_t* block_counts, double thr, bool strict, bool canonical)
      : icounts_(integral_counts), bcounts_(block_counts), first_(basis->shell_first), thr_(thr),
        strict_(strict), canonical_(canonical) {
    timer_op(kTimerDrivers, '-');
    const int lmax = std::max(basis->lmax, 0);
    const i64 side = 2 * lmax + 1;
    maxblock_ = side * side * side * side;
    me_ = run_state.rank;
    nproc_ = run_state.nproc;
    eri_record_create(&writer_, name, static_cast<int>(maxblock_), basis->nshell, first_,
                      block_counts[me_], integral_counts[me_]);
    values_ = mem_take_doubles(maxblock_);
    quartet_ = mem_take_doubles(maxblock_);
    for (int p = 0; p < nproc_; ++p) icounts_[p] = bcounts_[p] = 0;
  }

  // Scratch of maxblock doubles for one contracted quartet.
  double* quartet_buffer() { return quartet_; }

  // Quartet (a b | c d): n values in the stored order, unweighted.
  void put(const double* src, int a, int b, int c, int d, double weight) override {
    const i64 nab = static_cast<i64>(nf(a)) * nf(b), ncd = static_cast<i64>(nf(c)) * nf(d);
    const i64 n = nab * ncd;
    double m = 0.0;
    for (i64 x = 0; x < n; ++x) m = std::max(m, std::fabs(src[x]));
    if (strict_ ? !(m > thr_) : thr_ > m) return;
    if (canonical_ && pair_index_drivers(c, d) > pair_index_drivers(a, b)) {
      // Same quartet as (c d | a b): the value order is transposed.
      for (i64 x = 0; x < nab; ++x)
        for (i64 y = 0; y < ncd; ++y) values_[y * nab + x] = weight * src[x * ncd + y];
      eri_record_append(&writer_, c, d, a, b, values_, n);
    } else {
      for (i64 x = 0; x < n; ++x) values_[x] = weight * src[x];
      eri_record_append(&writer_, a, b, c, d, values_, n);
    }
    bcounts_[me_] += 1;
    icounts_[me_] += n;
  }

  // Final transfer, header counts, count sums onto the master.
  void finish() {
    eri_record_finish(&writer_);
    icounts_[nproc_] = icounts_[me_];
    bcounts_[nproc_] = bcounts_[me_];
    message(bcounts_, nproc_ + 1, MSG_LONG, 0, '+');
    message(icounts_, nproc_ + 1, MSG_LONG, 0, '+');
    eri_record_release(&writer_);
    timer_op(kTimerDrivers, '+');
  }

  int nf(int shell) const { return first_[shell + 1] - first_[shell]; }
  int rank() const { return me_; }

private:
  eri_record_writer writer_{};
  std::int64_t* icounts_;
  std::int64_t* bcounts_;
  const int* first_;
  double thr_;
  bool strict_, canonical_;
  i64 maxblock_ = 1;
  int me_ = 0, nproc_ = 1;
  double* values_ = nullptr;
  double* quartet_ = nullptr;
};

// Canonical block weight.
inline double block_weight_drivers(int a, int b, int c, int d) {
  double w = 1.0;
  if (a == b) w *= 0.5;
  if (c == d) w *= 0.5;
  if (a == c && b == d) w *= 0.5;
  return w;
}

// One side of a group quartet: atom, L, shell set, position, first global
// shell of the L block and its shell count.
struct SideDrivers {
  int atom, L;
  const shell_set_rec* set;
  const double* pos;
  int first, n;
};

SideDrivers side_of_drivers(const basis_rec* basis, int atom, int L) {
  const shell_set_rec* set = basis->sets[atom];
  SideDrivers s{atom, L, set, basis->coords + 3 * atom, 0, 0};
  if (L <= set->lmax) {
    s.first = basis->atom_first_shell[atom] + set->l_first[L];
    s.n = set->l_count[L];
  }
  return s;
}

struct ListDrivers {
  prim_pair_rec* head = nullptr;
  int n = 0;
  int2e_pair_terms terms; // found beforehand (non-relativistic lists)
  const int2e_pair_terms* found() const { return terms.start != nullptr ? &terms : nullptr; }
};

// (L1 on the first atom y, L2 on the second atom x) list with its
// expansions; empty when nothing survives.
// found: with the non-zero terms of the records (for a list that meets many
// others; non-relativistic lists only).
ListDrivers lblock_list(const SideDrivers& x, const SideDrivers& y, double tp, bool rel,
                        bool found) {
  ListDrivers l;
  if (x.n == 0 || y.n == 0) return l;
  gint_pairs_lblock(&l.head, &l.n, y.set, x.set, y.pos, x.pos, tp, y.L, x.L, rel ? 2 : 0,
                    rel ? 2 : 1);
  if (l.n == 0) return l;
  if (rel) {
    gint_pairexp_value2(l.head, y.set, x.set, y.pos, x.pos, l.n, tp, y.L, x.L);
  } else {
    gint_pairexp_value(l.head, y.set, x.set, y.pos, x.pos, l.n, tp, y.L, x.L);
    if (found) int2e_pair_terms_build(&l.terms, l.head, l.n, (2 * x.L + 1) * (2 * y.L + 1));
  }
  return l;
}

// Contracts the group quartet (i j | k l) from the bra list (first j, second
// i) and the ket list (first l, second k) and stores its shell quartets:
// b <= a, d <= c and, when `same`, pair (c, d) not above pair (a, b).
// keep_bra (a' nj + b'), keep_ket (c' nl + d'): optional, the shell pairs
// computed; the quartets of the others are not stored.
void contract_groups(int2e_quartet_sink& sink, const SideDrivers& i, const SideDrivers& j, const SideDrivers& k,
                     const SideDrivers& l, const ListDrivers& bra, const ListDrivers& ket, double tp, bool rel,
                     bool same, const unsigned char* keep_bra = nullptr,
                     const unsigned char* keep_ket = nullptr) {
  const int f = (2 * i.L + 1) * (2 * j.L + 1) * (2 * k.L + 1) * (2 * l.L + 1);
  const i64 size = static_cast<i64>(i.n) * j.n * k.n * l.n * f;
  double* block = mem_take_doubles(size);
  if (rel)
    int2e_eri_block_contract_rel(block, ket.head, bra.head, l.set, k.set, tp, j.set, i.set, ket.n,
                                 bra.n, l.L, k.L, j.L, i.L);
  else
    int2e_eri_block_contract(block, nullptr, ket.head, bra.head, l.set, k.set, tp, j.set, i.set,
                             ket.n, bra.n, l.L, k.L, j.L, i.L, ket.found(), bra.found(), keep_ket,
                             keep_bra);
  for (int ai = 0; ai < i.n; ++ai) {
    const int a = i.first + ai;
    for (int bj = 0; bj < j.n; ++bj) {
      const int b = j.first + bj;
      if (b > a) break;
      if (keep_bra != nullptr && !keep_bra[ai * j.n + bj]) continue;
      for (int ck = 0; ck < k.n; ++ck) {
        const int c = k.first + ck;
        for (int dl = 0; dl < l.n; ++dl) {
          const int d = l.first + dl;
          if (d > c) break;
          if (keep_ket != nullptr && !keep_ket[ck * l.n + dl]) continue;
          if (same && pair_index_drivers(c, d) > pair_index_drivers(a, b)) continue;
          const i64 quartet = ((static_cast<i64>(ai) * j.n + bj) * k.n + ck) * l.n + dl;
          const double* src = block + quartet * f;
          sink.put(src, a, b, c, d, block_weight_drivers(a, b, c, d));
        }
      }
    }
  }
  mem(block, 0, -1);
}

inline double q_of_drivers(const double* Q, int x, int y) {
  return x >= y ? Q[pair_index_drivers(x, y)] : Q[pair_index_drivers(y, x)];
}

// (atom, L) groups in basis order.
struct Groups {
  std::vector<int> atom, L;
};

Groups lblock_groups(const basis_rec* basis) {
  Groups g;
  for (int a = 0; a < basis->natom; ++a)
    for (int L = 0; L <= basis->sets[a]->lmax; ++L) {
      g.atom.push_back(a);
      g.L.push_back(L);
    }
  return g;
}

// Ket lists kept for the whole call: the group pairs with integrals up to
// the highest bra pair owned here, in index order, built once while they
// take no more than a quarter of the memory stack left at the start and
// leave room for the work of one group quartet; the other lists are built
// at each use.
struct KetCache {
  std::vector<ListDrivers> lists;
  std::vector<char> built;
  prim_pair_rec* first = nullptr; // release point of the kept lists

  // top: the highest bra group pair of the pass.
  KetCache(const basis_rec* basis, const Groups& g, const int* owner, i64 top, double tp,
           bool rel) {
    const int G = static_cast<int>(g.atom.size());
    lists.resize(static_cast<std::size_t>(top + 1));
    built.assign(static_cast<std::size_t>(top + 1), 0);
    std::int64_t left = 0;
    mem(&left, 0, 'm');
    // Kept lists never take the room one group quartet needs without them:
    // its two lists (bounded by the largest list), its block and the
    // kernel's work space (2 MiB covers the Hermite table with margin).
    i64 side = 0;
    for (int x = 0; x < G; ++x) {
      const shell_set_rec* set = basis->sets[g.atom[x]];
      side = std::max<i64>(side, static_cast<i64>(set->l_count[g.L[x]]) * (2 * g.L[x] + 1));
    }
    const std::int64_t quartet = 8 * side * side * side * side + (std::int64_t{2} << 20);
    std::int64_t largest = 0;
    const std::int64_t start = left;
    for (int gk = 0; gk < G; ++gk)
      for (int gl = 0; gl <= gk; ++gl) {
        const i64 x = pair_index_drivers(gk, gl);
        if (x > top) return;
        if (owner[x] == -1) continue;
        const ListDrivers l = lblock_list(side_of_drivers(basis, g.atom[gk], g.L[gk]),
                                   side_of_drivers(basis, g.atom[gl], g.L[gl]), tp, rel, true);
        if (l.n > 0) {
          const std::int64_t before = left;
          mem(&left, 0, 'm');
          largest = std::max(largest, before - left);
          if (start - left > start / 4 || left < quartet + 4 * largest) {
            mem(l.head, 0, -1);
            return;
          }
          if (first == nullptr) first = l.head;
        }
        lists[x] = l;
        built[x] = 1;
      }
  }
  ~KetCache() {
    if (first != nullptr) mem(first, 0, -1);
  }
  KetCache(const KetCache&) = delete;
  KetCache& operator=(const KetCache&) = delete;

  bool has(i64 x) const { return x < static_cast<i64>(built.size()) && built[x]; }
};

// Largest Q of the shell pairs of every group pair: |(ab|cd)| <= Q_ab Q_cd,
// so a group quartet whose two maxima multiply to less than thr holds no
// quartet that the keep rule (largest |value| >= thr) would keep.
std::vector<double> group_pair_maxima(const basis_rec* basis, const Groups& g, const double* Q) {
  const int G = static_cast<int>(g.atom.size());
  std::vector<double> m(static_cast<std::size_t>(pair_index_drivers(G, 0)), 0.0);
  for (int x = 0; x < G; ++x) {
    const SideDrivers sx = side_of_drivers(basis, g.atom[x], g.L[x]);
    for (int y = 0; y <= x; ++y) {
      const SideDrivers sy = side_of_drivers(basis, g.atom[y], g.L[y]);
      double v = 0.0;
      for (int k = sx.first; k < sx.first + sx.n; ++k)
        for (int l = sy.first; l < sy.first + sy.n; ++l) v = std::max(v, q_of_drivers(Q, k, l));
      m[static_cast<std::size_t>(pair_index_drivers(x, y))] = v;
    }
  }
  return m;
}

} // namespace

// One pass of the (atom, L) scheme: the bra group pairs handed to bra() are
// computed against their kets and every quartet goes to the sink.
class int2e_lblock_pass::Impl {
public:
  Impl(const basis_rec* basis, const int* owner, double thr, double tp, bool rel, const double* Q,
       i64 top)
      : basis_(basis), g_(lblock_groups(basis)), owner_(owner), tp_(tp), rel_(rel),
        cut_(thr * (1.0 - 1e-12)), Q_(rel ? nullptr : Q), cache_(basis, g_, owner, top, tp, rel) {
    if (Q) maxima_ = group_pair_maxima(basis, g_, Q);
    for (int x = 0; x < static_cast<int>(g_.atom.size()); ++x)
      side_ = std::max(side_, side_of_drivers(basis, g_.atom[x], g_.L[x]).n);
  }

  void bra(int2e_quartet_sink& sink, i64 bra_index) const {
    int gi = 0;
    while (pair_index_drivers(gi + 1, 0) <= bra_index) ++gi;
    const int gj = static_cast<int>(bra_index - pair_index_drivers(gi, 0));
    const SideDrivers i = side_of_drivers(basis_, g_.atom[gi], g_.L[gi]);
    const SideDrivers j = side_of_drivers(basis_, g_.atom[gj], g_.L[gj]);
    // The bra list meets every ket, a kept ket list every bra: their terms
    // are found once; a ket list built for one use is left to the kernel.
    const ListDrivers bra = lblock_list(i, j, tp_, rel_, true);
    if (bra.n == 0) return;
    const double bra_max = maxima_.empty() ? 0.0 : maxima_[static_cast<std::size_t>(bra_index)];
    // With the estimates, the shell pairs of each side computed in a group
    // quartet: those whose estimate times the largest of the other side
    // reaches the threshold, and of two equal groups only b <= a (d <= c).
    std::vector<unsigned char> keep(Q_ != nullptr ? 2 * side_ * side_ : 0);
    unsigned char* keep_bra = Q_ != nullptr ? keep.data() : nullptr;
    unsigned char* keep_ket = Q_ != nullptr ? keep.data() + side_ * side_ : nullptr;
    for (int gk = 0; gk <= gi; ++gk) {
      const SideDrivers k = side_of_drivers(basis_, g_.atom[gk], g_.L[gk]);
      for (int gl = 0; gl <= gk; ++gl) {
        const i64 ket_index = pair_index_drivers(gk, gl);
        if (ket_index > bra_index) break;
        if (owner_[ket_index] == -1) continue;
        if (!maxima_.empty() && bra_max * maxima_[static_cast<std::size_t>(ket_index)] < cut_)
          continue;
        const SideDrivers l = side_of_drivers(basis_, g_.atom[gl], g_.L[gl]);
        const bool kept = cache_.has(ket_index);
        const ListDrivers ket =
            kept ? cache_.lists[ket_index] : lblock_list(k, l, tp_, rel_, false);
        if (ket.n == 0) continue;
        if (Q_ != nullptr) {
          const double ket_max = maxima_[static_cast<std::size_t>(ket_index)];
          pair_mask(keep_bra, i, j, gi == gj, ket_max);
          pair_mask(keep_ket, k, l, gk == gl, bra_max);
        }
        contract_groups(sink, i, j, k, l, bra, ket, tp_, rel_, ket_index == bra_index, keep_bra,
                        keep_ket);
        if (!kept) mem(ket.head, 0, -1);
      }
    }
    mem(bra.head, 0, -1);
  }

private:
  // keep[x' y.n + y'] for the shell pairs of groups x and y (equal: only
  // y' <= x'): whether estimate times other_max reaches the cut.
  void pair_mask(unsigned char* keep, const SideDrivers& x, const SideDrivers& y, bool equal,
                 double other_max) const {
    for (int a = 0; a < x.n; ++a)
      for (int b = 0; b < y.n; ++b)
        keep[a * y.n + b] = (!equal || b <= a) &&
                            !(q_of_drivers(Q_, x.first + a, y.first + b) * other_max < cut_);
  }

  const basis_rec* basis_;
  Groups g_;
  const int* owner_;
  double tp_;
  bool rel_;
  double cut_;
  const double* Q_;
  int side_ = 0;
  std::vector<double> maxima_;
  KetCache cache_;
};

int2e_lblock_pass::int2e_lblock_pass(const basis_rec* basis, const int* owner, double thr,
                                     double tp, const double* Q, std::int64_t top)
    : impl_(std::make_unique<Impl>(basis, owner, thr, tp, false, Q, top)) {}

int2e_lblock_pass::~int2e_lblock_pass() = default;

void int2e_lblock_pass::bra(int2e_quartet_sink& sink, std::int64_t bra_index) const {
  impl_->bra(sink, bra_index);
}

namespace {

void store_lblock(const char* name, const basis_rec* basis, const int* owner,
                  std::int64_t* integral_counts, std::int64_t* block_counts, double thr,
                  double tp, bool rel, const int2e_store_limits* limits = nullptr) {
  BlockSink sink(name, basis, integral_counts, block_counts, thr, rel, true);
  const Groups g = lblock_groups(basis);
  const i64 ngp = pair_index_drivers(static_cast<i64>(g.atom.size()), 0);
  const int me = sink.rank();
  i64 top = -1;
  for (i64 x = 0; x < ngp; ++x)
    if (owner[x] == me) top = x;
  {
    // The kept ket lists go before the record buffers are released.
    const int2e_lblock_pass::Impl pass(basis, owner, thr, tp, rel, limits ? limits->Q : nullptr,
                                       top);
    std::int64_t left = limits ? limits->budget : -1;
    for (i64 x = 0; x < ngp; ++x) {
      if (owner[x] != me) continue;
      if (limits && limits->budget >= 0) {
        // Deferred: a pair left out beforehand, or one whose predicted
        // record bytes no longer fit into what is left of the budget.
        const std::int64_t bytes = 8 * (limits->predicted_blocks[x] + limits->predicted[x]);
        if (limits->skip[x] || bytes > left) {
          if (!limits->skip[x]) limits->deferred->push_back(x);
          continue;
        }
        left -= bytes;
      }
      pass.bra(sink, x);
    }
  }
  sink.finish();
}

// All (LA, LB) lists of an atom pair (first atom y, second atom x): slot
// 10 L(x) + L(y); released through `base` (null when nothing survives).
struct ByLDrivers {
  prim_pair_rec* table[100];
  int counts[100];
  prim_pair_rec* base = nullptr;
  ListDrivers at(int Lx, int Ly) const {
    if (base == nullptr) return {};
    return {table[10 * Lx + Ly], counts[10 * Lx + Ly], {}};
  }
};

void build_by_l_drivers(ByLDrivers& t, const basis_rec* basis, int x, int y, double tp, bool rel) {
  const shell_set_rec* sx = basis->sets[x];
  const shell_set_rec* sy = basis->sets[y];
  const double* px = basis->coords + 3 * x;
  const double* py = basis->coords + 3 * y;
  std::fill(t.counts, t.counts + 100, 0);
  t.base = nullptr;
  if (sx->lmax < 0 || sy->lmax < 0) return;
  gint_pairs_by_l(t.table, t.counts, sy, sx, py, px, tp, rel ? 2 : 0, rel ? 2 : 1);
  t.base = t.table[0];
  if (t.base == nullptr) return;
  if (rel)
    gint_pairexp_by_l_stl(t.table, t.counts, sy, sx, py, px);
  else
    gint_pairexp_by_l(t.table, t.counts, sy, sx, py, px);
}

void store_atompair(const char* name, const basis_rec* basis, const int* owner,
                    std::int64_t* integral_counts, std::int64_t* block_counts, double thr,
                    double tp, bool rel) {
  BlockSink sink(name, basis, integral_counts, block_counts, thr, rel, true);
  const int N = basis->natom, me = sink.rank();
  ByLDrivers bra, ket;
  for (int i = 0; i < N; ++i)
    for (int j = 0; j <= i; ++j) {
      if (owner[pair_index_drivers(i, j)] != me) continue;
      build_by_l_drivers(bra, basis, i, j, tp, rel);
      if (bra.base == nullptr) continue;
      for (int k = 0; k <= i; ++k)
        for (int l = 0; l <= (k == i ? j : k); ++l) {
          if (owner[pair_index_drivers(k, l)] == -1) continue;
          build_by_l_drivers(ket, basis, k, l, tp, rel);
          if (ket.base == nullptr) continue;
          const bool same = k == i && l == j;
          for (int la = 0; la <= basis->sets[i]->lmax; ++la)
            for (int lb = 0; lb <= (i == j ? la : basis->sets[j]->lmax); ++lb) {
              const ListDrivers bl = bra.at(la, lb);
              if (bl.n == 0) continue;
              const SideDrivers si = side_of_drivers(basis, i, la), sj = side_of_drivers(basis, j, lb);
              if (si.n == 0 || sj.n == 0) continue;
              for (int lc = 0; lc <= basis->sets[k]->lmax; ++lc)
                for (int ld = 0; ld <= (k == l ? lc : basis->sets[l]->lmax); ++ld) {
                  const ListDrivers kl = ket.at(lc, ld);
                  if (kl.n == 0) continue;
                  const SideDrivers sk = side_of_drivers(basis, k, lc), sl = side_of_drivers(basis, l, ld);
                  if (sk.n == 0 || sl.n == 0) continue;
                  contract_groups(sink, si, sj, sk, sl, bl, kl, tp, rel, same);
                }
            }
          mem(ket.base, 0, -1);
        }
      mem(bra.base, 0, -1);
    }
  sink.finish();
}

// Shell-pair lists of an atom pair (first atom y, second atom x): entry
// sx ns(y) + sy.
struct ByShellDrivers {
  prim_pair_rec** table = nullptr;
  int* counts = nullptr;
  int nsy = 0;
  ListDrivers at(int sx, int sy) const {
    if (table == nullptr) return {};
    const i64 slot = static_cast<i64>(sx) * nsy + sy;
    return {table[slot], counts[slot], {}};
  }
};

ByShellDrivers build_by_shell_drivers(const basis_rec* basis, int x, int y, double tp) {
  ByShellDrivers t;
  const shell_set_rec* sx = basis->sets[x];
  const shell_set_rec* sy = basis->sets[y];
  if (sx->ns == 0 || sy->ns == 0) return t;
  const double* px = basis->coords + 3 * x;
  const double* py = basis->coords + 3 * y;
  gint_pairs_by_shell(&t.table, &t.counts, sy, sx, py, px, tp, 0, 1);
  gint_pairexp_shellpairs(t.table, sy, sx, py, px);
  t.nsy = sy->ns;
  return t;
}

// One shell quartet through the pair-list kernel into the sink.
void shell_quartet(BlockSink& sink, const ListDrivers& bra, const ListDrivers& ket, int a, int b, int c, int d,
                   double thr, double weight) {
  double* out = sink.quartet_buffer();
  const int m1 = sink.nf(c) * sink.nf(d), m2 = sink.nf(a) * sink.nf(b);
  int2e_eri_pairlist_kernel(out, ket.head, bra.head, ket.n, bra.n, m1, thr, m2);
  sink.put(out, a, b, c, d, weight);
}

} // namespace

void int2e_eri_store_lblock(const char* name, const basis_rec* basis, const int* owner,
                            std::int64_t* integral_counts, std::int64_t* block_counts, double thr,
                            double tp, const int2e_store_limits* limits) {
  store_lblock(name, basis, owner, integral_counts, block_counts, thr, tp, false, limits);
}

void int2e_eri_store_lblock_rel(const char* name, const basis_rec* basis, const int* owner,
                                std::int64_t* integral_counts, std::int64_t* block_counts,
                                double thr, double tp) {
  store_lblock(name, basis, owner, integral_counts, block_counts, thr, tp, true);
}

void int2e_eri_store_atompair(const char* name, const basis_rec* basis, const int* owner,
                              std::int64_t* integral_counts, std::int64_t* block_counts,
                              double thr, double tp) {
  store_atompair(name, basis, owner, integral_counts, block_counts, thr, tp, false);
}

void int2e_eri_store_atompair_rel(const char* name, const basis_rec* basis, const int* owner,
                                  std::int64_t* integral_counts, std::int64_t* block_counts,
                                  double thr, double tp) {
  store_atompair(name, basis, owner, integral_counts, block_counts, thr, tp, true);
}

void int2e_eri_store_shellpair(const char* name, const basis_rec* basis, const double* Q,
                               const int* owner, std::int64_t* integral_counts,
                               std::int64_t* block_counts, double thr, double tp) {
  BlockSink sink(name, basis, integral_counts, block_counts, thr, false, true);
  const int N = basis->natom, me = sink.rank();
  const int* fs = basis->atom_first_shell;
  for (int i = 0; i < N; ++i)
    for (int j = 0; j <= i; ++j) {
      if (owner[pair_index_drivers(i, j)] != me) continue;
      const ByShellDrivers bra = build_by_shell_drivers(basis, i, j, tp);
      if (bra.table == nullptr) continue;
      for (int k = 0; k <= i; ++k)
        for (int l = 0; l <= (k == i ? j : k); ++l) {
          if (owner[pair_index_drivers(k, l)] == -1) continue;
          const ByShellDrivers ket = build_by_shell_drivers(basis, k, l, tp);
          if (ket.table == nullptr) continue;
          const bool same = k == i && l == j;
          for (int sa = 0; sa < basis->sets[i]->ns; ++sa) {
            const int a = fs[i] + sa;
            for (int sb = 0; sb < basis->sets[j]->ns; ++sb) {
              const int b = fs[j] + sb;
              if (b > a) break;
              const ListDrivers bl = bra.at(sa, sb);
              if (bl.n == 0) continue;
              const double qab = q_of_drivers(Q, a, b);
              for (int sc = 0; sc < basis->sets[k]->ns; ++sc) {
                const int c = fs[k] + sc;
                for (int sd = 0; sd < basis->sets[l]->ns; ++sd) {
                  const int d = fs[l] + sd;
                  if (d > c) break;
                  if (same && pair_index_drivers(c, d) > pair_index_drivers(a, b)) continue;
                  if (!(qab * q_of_drivers(Q, c, d) > thr)) continue;
                  const ListDrivers kl = ket.at(sc, sd);
                  if (kl.n == 0) continue;
                  shell_quartet(sink, bl, kl, a, b, c, d, thr, block_weight_drivers(a, b, c, d));
                }
              }
            }
          }
          mem(ket.table, 0, -1);
        }
      mem(bra.table, 0, -1);
    }
  sink.finish();
}

void int2e_eri_store_full(const char* name, const basis_rec* basis, const double* Q,
                          const int* owner, std::int64_t* integral_counts,
                          std::int64_t* block_counts, double thr, double tp) {
  BlockSink sink(name, basis, integral_counts, block_counts, thr, true, false);
  const int N = basis->natom, me = sink.rank();
  const int* fs = basis->atom_first_shell;
  // Shell-pair lists of every atom pair with integrals, built once.
  std::vector<ByShellDrivers> lists(static_cast<std::size_t>(pair_index_drivers(N, 0)));
  void* first_taken = nullptr;
  for (int k = 0; k < N; ++k)
    for (int l = 0; l <= k; ++l) {
      if (owner[pair_index_drivers(k, l)] == -1) continue;
      ByShellDrivers& t = lists[pair_index_drivers(k, l)];
      t = build_by_shell_drivers(basis, k, l, tp);
      if (first_taken == nullptr && t.table != nullptr) first_taken = t.table;
    }
  for (int i = 0; i < N; ++i)
    for (int j = 0; j <= i; ++j) {
      if (owner[pair_index_drivers(i, j)] != me) continue;
      const ByShellDrivers& bra = lists[pair_index_drivers(i, j)];
      if (bra.table == nullptr) continue;
      for (int sa = 0; sa < basis->sets[i]->ns; ++sa) {
        const int a = fs[i] + sa;
        for (int sb = 0; sb < basis->sets[j]->ns; ++sb) {
          const int b = fs[j] + sb;
          if (b > a) break;
          const ListDrivers bl = bra.at(sa, sb);
          if (bl.n == 0) continue;
          const double qab = q_of_drivers(Q, a, b);
          for (int k = 0; k < N; ++k)
            for (int l = 0; l <= k; ++l) {
              if (owner[pair_index_drivers(k, l)] == -1) continue;
              const ByShellDrivers& ket = lists[pair_index_drivers(k, l)];
              if (ket.table == nullptr) continue;
              for (int sc = 0; sc < basis->sets[k]->ns; ++sc) {
                const int c = fs[k] + sc;
                for (int sd = 0; sd < basis->sets[l]->ns; ++sd) {
                  const int d = fs[l] + sd;
                  if (d > c) break;
                  if (!(qab * q_of_drivers(Q, c, d) > thr)) continue;
                  const ListDrivers kl = ket.at(sc, sd);
                  if (kl.n == 0) continue;
                  const double w = (a == b ? 0.5 : 1.0) * (c == d ? 0.5 : 1.0) * 0.5;
                  shell_quartet(sink, bl, kl, a, b, c, d, thr, w);
                }
              }
            }
        }
      }
    }
  if (first_taken != nullptr) mem(first_taken, 0, -1);
  sink.finish();
}

} // namespace talvero
