// Integral-direct Coulomb and exchange matrices. The quartets of a bra atom
// pair and a ket atom pair are computed per (atom, L) group quartet from the
// primitive pair lists of the two atom pairs (one primitive quartet serves
// every contracted shell quartet of the group quartet), and only the shell
// quartets that pass the density-weighted test are contracted.
#include "integrals/eri/direct_jk.hpp"

#include "integrals/eri/eri_kernels.hpp"
#include "integrals/eri/jk_contraction_kernels.hpp"
#include "integrals/hermite/pair_hermite.hpp"
#include "integrals/pairs/integral_estimates.hpp"
#include "integrals/pairs/pair_records.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"
#include "numeric/kernels/sorting.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/matrix_vector.hpp"
#include "numeric/linear_algebra/segment_layouts.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/record_name.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

inline i64 pair_index_direct_jk(i64 x, i64 y) { return x >= y ? x * (x + 1) / 2 + y : y * (y + 1) / 2 + x; }

struct ListDirectJk {
  prim_pair_rec* head = nullptr;
  int n = 0;
};

// All (L, L') lists of an atom pair (first atom y, second atom x): slot
// 10 L(x) + L(y); released through `base` (null when nothing survives).
struct ByLDirectJk {
  prim_pair_rec* table[100];
  int counts[100];
  prim_pair_rec* base = nullptr;
  ListDirectJk at(int Lx, int Ly) const {
    if (base == nullptr) return {};
    return {table[10 * Lx + Ly], counts[10 * Lx + Ly]};
  }
};

void build_by_l_direct_jk(ByLDirectJk& t, const basis_rec* basis, int x, int y, double tp) {
  const shell_set_rec* sx = basis->sets[x];
  const shell_set_rec* sy = basis->sets[y];
  const double* px = basis->coords + 3 * x;
  const double* py = basis->coords + 3 * y;
  std::fill(t.counts, t.counts + 100, 0);
  t.base = nullptr;
  if (sx->lmax < 0 || sy->lmax < 0) return;
  gint_pairs_by_l(t.table, t.counts, sy, sx, py, px, tp, 0, 1);
  t.base = t.table[0];
  if (t.base == nullptr) return;
  gint_pairexp_by_l(t.table, t.counts, sy, sx, py, px);
}

// The shells of one (atom, L) group.
struct SideDirectJk {
  const shell_set_rec* set;
  int L, first, n;
};

SideDirectJk side_of_direct_jk(const basis_rec* basis, int atom, int L) {
  const shell_set_rec* set = basis->sets[atom];
  SideDirectJk s{set, L, 0, 0};
  if (L <= set->lmax) {
    s.first = basis->atom_first_shell[atom] + set->l_first[L];
    s.n = set->l_count[L];
  }
  return s;
}

// Atom-pair lists kept for the whole pass, built in index order while they
// take at most half of the memory stack left at the start and leave room for
// one more list and the work of a group quartet; the others are built at
// each use.
struct PairCache {
  std::vector<ByLDirectJk> lists;
  std::vector<char> built;
  prim_pair_rec* first = nullptr;

  PairCache(const basis_rec* basis, const int* owner, double tp, i64 reserve) {
    const int N = basis->natom;
    lists.resize(static_cast<std::size_t>(pair_index_direct_jk(N, 0)));
    built.assign(lists.size(), 0);
    std::int64_t left = 0;
    mem(&left, 0, 'm');
    const std::int64_t start = left;
    std::int64_t largest = 0;
    for (int i = 0; i < N; ++i)
      for (int j = 0; j <= i; ++j) {
        const i64 x = pair_index_direct_jk(i, j);
        if (owner[x] == -1) continue;
        ByLDirectJk& t = lists[x];
        build_by_l_direct_jk(t, basis, i, j, tp);
        if (t.base != nullptr) {
          const std::int64_t before = left;
          mem(&left, 0, 'm');
          largest = std::max(largest, before - left);
          if (start - left > start / 2 || left < reserve + 4 * largest) {
            mem(t.base, 0, -1);
            t.base = nullptr;
            return;
          }
          if (first == nullptr) first = t.base;
        }
        built[x] = 1;
      }
  }
  ~PairCache() {
    if (first != nullptr) mem(first, 0, -1);
  }
  PairCache(const PairCache&) = delete;
  PairCache& operator=(const PairCache&) = delete;
};

// One bra atom pair against its kets.
class Pass {
public:
  Pass(const gint_direct_jk_work& w, double tp)
      : w_(w), basis_(w.basis), S_(w.basis->nshell), tp_(tp), me_(run_state.rank) {}

  void set_block(double* block) { block_ = block; }

  // Quartets of the bra atom pair (i, j) with the ket atom pair (k, l).
  void atom_quartet(int i, int j, int k, int l, const ByLDirectJk& bra, const ByLDirectJk& ket) {
    const bool same = k == i && l == j;
    bra_index_ = pair_index_direct_jk(i, j);
    const shell_set_rec* si = basis_->sets[i];
    const shell_set_rec* sj = basis_->sets[j];
    const shell_set_rec* sk = basis_->sets[k];
    const shell_set_rec* sl = basis_->sets[l];
    for (int la = 0; la <= si->lmax; ++la)
      for (int lb = 0; lb <= (i == j ? la : sj->lmax); ++lb) {
        const ListDirectJk bl = bra.at(la, lb);
        if (bl.n == 0) continue;
        const SideDirectJk a = side_of_direct_jk(basis_, i, la), b = side_of_direct_jk(basis_, j, lb);
        if (a.n == 0 || b.n == 0) continue;
        for (int lc = 0; lc <= sk->lmax; ++lc)
          for (int ld = 0; ld <= (k == l ? lc : sl->lmax); ++ld) {
            const ListDirectJk kl = ket.at(lc, ld);
            if (kl.n == 0) continue;
            const SideDirectJk c = side_of_direct_jk(basis_, k, lc), d = side_of_direct_jk(basis_, l, ld);
            if (c.n == 0 || d.n == 0) continue;
            group_quartet(a, b, c, d, bl, kl, same);
          }
      }
  }

private:
  double q(int x, int y) const { return w_.Q[pair_index_direct_jk(x, y)]; }
  double dm(int x, int y) const { return w_.Dm[pair_index_direct_jk(x, y)]; }

  // The density-weighted test of the shell quartet (a b | c d).
  bool significant(int a, int b, int c, int d) const {
    const double s = dm(a, b) + dm(c, d) + dm(a, c) + dm(a, d) + dm(b, c) + dm(b, d);
    return q(a, b) * q(c, d) * s > w_.threshold;
  }

  // Calls f(a, b, c, d, index) for the canonical shell quartets of a group
  // quartet that pass the test; index counts quartets in the block order.
  template <class F>
  void for_each_quartet(const SideDirectJk& i, const SideDirectJk& j, const SideDirectJk& k, const SideDirectJk& l, bool same,
                        F&& f) const {
    for (int ai = 0; ai < i.n; ++ai) {
      const int a = i.first + ai;
      for (int bj = 0; bj < j.n; ++bj) {
        const int b = j.first + bj;
        if (b > a) break;
        const i64 ab = pair_index_direct_jk(a, b);
        for (int ck = 0; ck < k.n; ++ck) {
          const int c = k.first + ck;
          for (int dl = 0; dl < l.n; ++dl) {
            const int d = l.first + dl;
            if (d > c) break;
            if (same && pair_index_direct_jk(c, d) > ab) continue;
            if (!significant(a, b, c, d)) continue;
            if (!f(a, b, c, d, ((static_cast<i64>(ai) * j.n + bj) * k.n + ck) * l.n + dl)) return;
          }
        }
      }
    }
  }

  void group_quartet(const SideDirectJk& i, const SideDirectJk& j, const SideDirectJk& k, const SideDirectJk& l, const ListDirectJk& bra,
                     const ListDirectJk& ket, bool same) {
    bool any = false;
    for_each_quartet(i, j, k, l, same, [&](int, int, int, int, i64) {
      any = true;
      return false;
    });
    if (!any) return;
    int2e_eri_block_contract(block_, nullptr, ket.head, bra.head, l.set, k.set, tp_, j.set, i.set,
                             ket.n, bra.n, l.L, k.L, j.L, i.L);
    const int na = 2 * i.L + 1, nb = 2 * j.L + 1, nc = 2 * k.L + 1, nd = 2 * l.L + 1;
    const i64 f = static_cast<i64>(na) * nb * nc * nd;
    // The work of the group quartet: its primitive couples times its values.
    if (w_.pair_work) w_.pair_work[bra_index_] += static_cast<i64>(bra.n) * ket.n * f;
    const i64 S = S_;
    for_each_quartet(i, j, k, l, same, [&](int a, int b, int c, int d, i64 index) {
      w_.block_counts[me_] += 1;
      w_.integral_counts[me_] += f;
      if (w_.kind != 1 && w_.kind != 2) return true;
      double wgt = 1.0;
      if (a == b) wgt *= 0.5;
      if (c == d) wgt *= 0.5;
      if (a == c && b == d) wgt *= 0.5;
      const std::int64_t off[6] = {w_.boff[a * S + b], w_.boff[c * S + d], w_.boff[a * S + c],
                                   w_.boff[a * S + d], w_.boff[b * S + c], w_.boff[b * S + d]};
      jk_square_args s;
      s.A = w_.A;
      s.J = w_.J;
      s.KA = w_.KA;
      if (w_.kind == 2) {
        s.B = w_.B;
        s.KB = w_.KB;
      }
      s.fJ = wgt;
      s.fK = -wgt;
      irec_jk_square_block(block_ + index * f, na, nb, nc, nd, off, s);
      return true;
    });
  }

  const gint_direct_jk_work& w_;
  const basis_rec* basis_;
  int S_;
  double tp_;
  int me_;
  double* block_ = nullptr;
  i64 bra_index_ = 0;
};

// Largest number of values of one group quartet.
i64 largest_group_block(const basis_rec* basis) {
  i64 side = 1;
  for (int a = 0; a < basis->natom; ++a) {
    const shell_set_rec* set = basis->sets[a];
    for (int L = 0; L <= set->lmax; ++L)
      side = std::max<i64>(side, static_cast<i64>(set->l_count[L]) * (2 * L + 1));
  }
  return side * side * side * side;
}

} // namespace

void gint_direct_jk_blocks(const gint_direct_jk_work& w) {
  const basis_rec* basis = w.basis;
  const int N = basis->natom, S = basis->nshell, me = run_state.rank;
  const i64 nq = static_cast<i64>(S) * (S + 1) / 2;
  const double qmax = nq > 0 ? vec_max_abs(w.Q, nq) : 0.0;
  const double dmax = nq > 0 ? vec_max_abs(w.Dm, nq) : 0.0;
  if (!(qmax > 0.0) || !(dmax > 0.0)) return;
  const double tp = w.threshold / (8.0 * qmax * std::max(dmax, w.density_floor));

  const i64 block_size = largest_group_block(basis);
  double* block = mem_take_doubles(block_size);
  Pass pass(w, tp);
  pass.set_block(block);
  {
    // Room one group quartet needs besides the kept lists: its block is
    // taken; the kernel's work space (2 MiB covers the Hermite table).
    const PairCache cache(basis, w.owner, tp, i64{4} << 20);
    for (int i = 0; i < N; ++i)
      for (int j = 0; j <= i; ++j) {
        const i64 bra_index = pair_index_direct_jk(i, j);
        if (w.owner[bra_index] != me) continue;
        ByLDirectJk own_bra;
        const bool bra_kept = cache.built[bra_index] != 0;
        if (!bra_kept) build_by_l_direct_jk(own_bra, basis, i, j, tp);
        const ByLDirectJk& bra = bra_kept ? cache.lists[bra_index] : own_bra;
        if (bra.base != nullptr) {
          for (int k = 0; k <= i; ++k)
            for (int l = 0; l <= (k == i ? j : k); ++l) {
              const i64 ket_index = pair_index_direct_jk(k, l);
              if (w.owner[ket_index] == -1) continue;
              const bool ket_kept = cache.built[ket_index] != 0;
              if (ket_index == bra_index) {
                pass.atom_quartet(i, j, k, l, bra, bra);
                continue;
              }
              ByLDirectJk own_ket;
              if (!ket_kept) build_by_l_direct_jk(own_ket, basis, k, l, tp);
              const ByLDirectJk& ket = ket_kept ? cache.lists[ket_index] : own_ket;
              if (ket.base != nullptr) pass.atom_quartet(i, j, k, l, bra, ket);
              if (!ket_kept && own_ket.base != nullptr) mem(own_ket.base, 0, -1);
            }
        }
        if (!bra_kept && own_bra.base != nullptr) mem(own_bra.base, 0, -1);
      }
  }
  mem(block, 0, -1);
}

namespace {

// The bra atom pairs with integrals dealt by the work they took in the
// previous build (deterministic counts of primitive couples times values),
// each to the process with the least so far; without a previous build the
// owner table is left as it is.
void deal_by_work(int* owner, const std::vector<std::int64_t>& previous, i64 na) {
  if (static_cast<i64>(previous.size()) != na) return;
  std::vector<std::int64_t> cost(static_cast<std::size_t>(na), 0);
  std::int64_t total = 0;
  for (i64 x = 0; x < na; ++x)
    if (owner[x] != -1) {
      // A pair that took no work last time still gets a share of one.
      cost[static_cast<std::size_t>(x)] = std::max<std::int64_t>(previous[x], 1);
      total += previous[x];
    }
  if (total == 0) return;
  const std::vector<std::vector<std::int64_t>> shares =
      vec_bins_by_cost(cost.data(), na, run_state.nproc);
  for (std::size_t p = 0; p < shares.size(); ++p)
    for (const std::int64_t x : shares[p])
      if (owner[x] != -1) owner[x] = static_cast<int>(p);
}

// Folds an accumulator into a packed matrix: X(p, q) + X(q, p), the diagonal
// twice its value.
void fold_direct_jk(double* X, double* packed, const int* seg, const std::int64_t* boff, int S, int n) {
  mat_block_layout_copy(packed, X, seg, boff, 0, 1, 0, 1, S, 0, 0);
  mat_packed_scale_diag(packed, n, 2.0);
}

} // namespace

void gint_direct_jk(record_name<molecule_rec> molecule_name, record_name<basis_rec> basis_name, record_name<double> alpha_name,
                    record_name<double> beta_name, record_name<double> j_name, record_name<double> ka_name,
                    double threshold, record_name<double> kb_name, record_name<mixed_layout> estimate_name,
                    std::int64_t* block_counts, std::int64_t* integral_counts, int closed,
                    double density_floor, std::vector<std::int64_t>* work_model) {
  molecule_rec* mol = mol_load(1, molecule_name);
  basis_rec* basis = bas_load(1, basis_name, mol);
  const int P = run_state.nproc, me = run_state.rank;
  const int n = basis->nf, S = basis->nshell, N = basis->natom;
  const int c = closed ? 1 : 2;
  const i64 n2 = static_cast<i64>(n) * n, np = static_cast<i64>(n) * (n + 1) / 2;
  const i64 nq = static_cast<i64>(S) * (S + 1) / 2;
  const int* seg = basis->shell_first;

  auto* boff = static_cast<std::int64_t*>(mem(nullptr, 8 * (static_cast<i64>(S) * S + 1), 1));
  int* len = static_cast<int*>(mem(nullptr, 4 * std::max(S, 1), 1));
  mat_block_pair_offsets(boff, len, seg, S);
  int* owner = static_cast<int*>(mem(nullptr, 4 * (pair_index_direct_jk(N, 0) + 1), 1));
  double* Q = mem_take_doubles(std::max<i64>(nq, 1));
  double* Dm = mem_take_doubles(std::max<i64>(nq, 1));
  double* dens = mem_take_doubles(c * n2);
  double* acc = mem_take_doubles((c + 1) * n2);
  double* packed = mem_take_doubles((c + 1) * np);

  // Densities into the layout, their magnitudes into Dm.
  vec_fill(Dm, nq, 0.0);
  for (int t = 0; t < c; ++t) {
    if (run_state.master) rec_read(t == 0 ? alpha_name : beta_name, 0, packed, 8 * np);
    message(packed, static_cast<int>(np), MSG_DOUBLE, 0, 'b');
    mat_block_layout_copy(packed, dens + t * n2, seg, boff, 0, 1, 0, 1, S, 0, 1);
    mat_block_abs_sums(packed, Dm, seg, S, 0);
  }
  vec_fill(acc, (c + 1) * n2, 0.0);
  if (run_state.master) rec_read(estimate_name, 0, Q, 8 * nq);
  message(Q, static_cast<int>(nq), MSG_DOUBLE, 0, 'b');

  const double dmax = nq > 0 ? vec_max_abs(Dm, nq) : 0.0;
  for (int p = 0; p <= P; ++p) block_counts[p] = integral_counts[p] = 0;
  if (dmax > 0.0) {
    gint_screen_pairs(Q, seg, basis->atom_first_shell, owner, block_counts, integral_counts,
                      threshold / dmax, S, N, 1);
    for (int p = 0; p <= P; ++p) block_counts[p] = integral_counts[p] = 0;
    const i64 na = pair_index_direct_jk(N, 0);
    const bool model = work_model != nullptr && P > 1;
    if (model) deal_by_work(owner, *work_model, na);
    std::vector<std::int64_t> work(model ? static_cast<std::size_t>(na + 1) : 0, 0);
    gint_direct_jk_work w;
    w.basis = basis;
    w.Q = Q;
    w.Dm = Dm;
    w.boff = boff;
    w.owner = owner;
    w.A = dens;
    w.B = closed ? nullptr : dens + n2;
    w.J = acc;
    w.KA = acc + n2;
    w.KB = closed ? nullptr : acc + 2 * n2;
    w.threshold = threshold;
    w.density_floor = density_floor;
    w.kind = closed ? 1 : 2;
    w.block_counts = block_counts;
    w.integral_counts = integral_counts;
    w.pair_work = model ? work.data() : nullptr;
    gint_direct_jk_blocks(w);
    if (model) {
      message_long(work.data(), na, MSG_LONG, 0, '+');
      message_long(work.data(), na, MSG_LONG, 0, 'b');
      work_model->assign(work.begin(), work.begin() + na);
    }
  }
  block_counts[P] = block_counts[me];
  integral_counts[P] = integral_counts[me];
  message(block_counts, P + 1, MSG_LONG, 0, '+');
  message(integral_counts, P + 1, MSG_LONG, 0, '+');
  message(block_counts, P + 1, MSG_LONG, 0, 'b');
  message(integral_counts, P + 1, MSG_LONG, 0, 'b');

  // J (scaled to the total density), then the exchange matrices.
  for (int t = 0; t <= c; ++t) fold_direct_jk(acc + t * n2, packed + t * np, seg, boff, S, n);
  vec_scale(packed, np, closed ? 4.0 : 2.0);
  message(packed, static_cast<int>((c + 1) * np), MSG_DOUBLE, 0, '+');
  if (run_state.master) {
    rec_write(j_name, 0, packed, 8 * np);
    rec_write(ka_name, 0, packed + np, 8 * np);
    if (!closed) rec_write(kb_name, 0, packed + 2 * np, 8 * np);
  }
  mem(mol, 0, -1);
}

} // namespace talvero
