// Integral-direct two-electron gradient over shell quartets: densities laid
// out by shell pairs, atom pairs dealt over the processes by their
// estimated work, density-weighted Schwarz screening, the quartet's
// two-particle density block contracted with its twelve derivative blocks.
#include "scf/gradient/two_electron_gradient.hpp"

#include "integrals/eri/eri_derivatives.hpp"
#include "integrals/eri/tpdm_kernels.hpp"
#include "integrals/hermite/pair_hermite.hpp"
#include "integrals/pairs/integral_estimates.hpp"
#include "integrals/pairs/pair_records.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"
#include "numeric/kernels/sorting.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/segment_layouts.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"
#include "runtime/record_name.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

constexpr const char* kTimerTwoElectronGradient = "Two-Electron Gradient";

// Work bins of the two-electron gradient: fixed, so that the bin sums and
// their order do not depend on the process count; enough that the last
// draws of 4 to 16 processes are small.
constexpr i64 kGradientBins = 512;

i64 packed_index(i64 a, i64 b) { return a >= b ? a * (a + 1) / 2 + b : b * (b + 1) / 2 + a; }

// All (L1, L2) pair lists of atom x (first centre, L1) and atom y (L2)
// with the value and the six centre derivatives of their Hermite
// expansions; slot L1 + 10 L2. Null base: no pairs.
struct PairLists {
  prim_pair_rec* table[100];
  int counts[100];
  prim_pair_rec* base = nullptr;
  const prim_pair_rec* list(int L1, int L2, int* n) const {
    *n = base == nullptr ? 0 : counts[L1 + 10 * L2];
    return *n > 0 ? table[L1 + 10 * L2] : nullptr;
  }
};

void build_lists(PairLists& t, const basis_rec* basis, int x, int y, double tp) {
  const shell_set_rec* sx = basis->sets[x];
  const shell_set_rec* sy = basis->sets[y];
  std::fill(t.counts, t.counts + 100, 0);
  t.base = nullptr;
  if (sx->lmax < 0 || sy->lmax < 0) return;
  const double* px = basis->coords + 3 * x;
  const double* py = basis->coords + 3 * y;
  gint_pairs_by_l(t.table, t.counts, sx, sy, px, py, tp, 1, 7);
  t.base = t.table[0];
  if (t.base != nullptr) gint_pairexp_by_l_grad(t.table, t.counts, sx, sy, px, py);
}

// The quartets of one bra atom pair (i, j) with one ket atom pair (k, l),
// grouped by the angular momenta of the four atoms: for each (La, Lb, Lc,
// Ld) the weighted two-particle density blocks of every shell quartet go
// into one block, which the derivative kernel contracts primitive couple by
// primitive couple. Shell quartets outside the canonical set or below the
// screening threshold keep zero blocks.
struct QuartetWalk {
  const scf_grad_2e_input& in;
  const basis_rec* basis;
  int S, m;
  double tp;
  double* P; // density block of one angular-momentum quartet
  bool exchange_only = false; // the exchange terms alone, times scale,
  double scale = 1.0;         // without the estimate screening
  const double* op = nullptr; // operator parameters (null: 1/r)

  const double* block(int x, int y) const {
    return in.density + m * in.boff[static_cast<i64>(y) * S + x];
  }
  double norm(int x, int y) const { return in.norms[packed_index(x, y)]; }

  // Fills the block of (La, Lb, Lc, Ld); false when every quartet is
  // skipped. Block order (b, a, d, c), b fastest: the integral order of the
  // kernel with bra (b, a) and ket (d, c).
  bool fill(int i, int j, int k, int l, int La, int Lb, int Lc, int Ld, bool same_pair) {
    const shell_set_rec* const* sets = basis->sets;
    const int* afs = basis->atom_first_shell;
    const int na = sets[i]->l_count[La], nb = sets[j]->l_count[Lb];
    const int nc = sets[k]->l_count[Lc], nd = sets[l]->l_count[Ld];
    const int a0 = afs[i] + sets[i]->l_first[La], b0 = afs[j] + sets[j]->l_first[Lb];
    const int c0 = afs[k] + sets[k]->l_first[Lc], d0 = afs[l] + sets[l]->l_first[Ld];
    const int fa = 2 * La + 1, fb = 2 * Lb + 1, fc = 2 * Lc + 1, fd = 2 * Ld + 1;
    const i64 h = static_cast<i64>(fa) * fb * fc * fd;
    bool any = false;
    for (int sc = 0; sc < nc; ++sc)
      for (int sd = 0; sd < nd; ++sd)
        for (int sa = 0; sa < na; ++sa)
          for (int sb = 0; sb < nb; ++sb) {
            double* out = P + h * (sb + static_cast<i64>(nb) * (sa + static_cast<i64>(na) * (sd + static_cast<i64>(nd) * sc)));
            std::fill(out, out + h, 0.0);
            const int a = a0 + sa, b = b0 + sb, c = c0 + sc, d = d0 + sd;
            if ((i == j && b > a) || (k == l && d > c)) continue;
            const i64 ab = packed_index(a, b), cd = packed_index(c, d);
            if (same_pair && cd > ab) continue;
            double w = exchange_only ? scale : 1.0;
            if (a == b) w *= 0.5;
            if (c == d) w *= 0.5;
            if (ab == cd) w *= 0.5;
            if (exchange_only) {
              if (m == 1)
                irec_tpdm_k_rhf(out, block(b, d), block(a, d), block(b, c), block(a, c), fb, fa,
                                fd, fc);
              else
                irec_tpdm_k_uhf(out, block(b, d), block(a, d), block(b, c), block(a, c), fb, fa,
                                fd, fc);
              if (w != 1.0) vec_scale(out, h, w);
              any = true;
              continue;
            }
            const double F = norm(a, c) * norm(b, d) + norm(a, b) * norm(c, d) +
                             norm(a, d) * norm(b, c);
            if (in.cut >= F * in.estimates[ab] * in.estimates[cd]) continue;
            if (m == 1) {
              irec_tpdm_rhf(out, block(b, a), block(d, c), block(b, d), block(a, d), block(b, c),
                            block(a, c), fb, fa, fd, fc);
            } else if (m == 2) {
              irec_tpdm_uhf(out, block(b, a), block(d, c), block(b, d), block(a, d), block(b, c),
                            block(a, c), fb, fa, fd, fc);
            } else {
              // The kernel's shells (a, b, c, d) are this quartet's (b, a, d, c).
              const tpdm_excited_blocks x{block(b, a), block(a, b), block(d, c), block(c, d),
                                          block(b, d), block(d, b), block(a, d), block(d, a),
                                          block(b, c), block(c, b), block(a, c), block(c, a)};
              if (m == 3)
                irec_tpdm_rhf_excited(out, x, fb, fa, fd, fc);
              else
                irec_tpdm_uhf_excited(out, x, fb, fa, fd, fc);
            }
            if (w != 1.0) vec_scale(out, h, w);
            any = true;
          }
    return any;
  }

  void run(double* G, int i, int j, int k, int l, const PairLists& bra, const PairLists& ket) {
    const shell_set_rec* const* sets = basis->sets;
    double g[12] = {};
    bool touched = false;
    for (int La = 0; La <= sets[i]->lmax; ++La)
      for (int Lb = 0; Lb <= sets[j]->lmax; ++Lb) {
        int nbra = 0;
        const prim_pair_rec* bl = bra.list(Lb, La, &nbra);
        if (nbra == 0) continue;
        for (int Lc = 0; Lc <= sets[k]->lmax; ++Lc)
          for (int Ld = 0; Ld <= sets[l]->lmax; ++Ld) {
            int nket = 0;
            const prim_pair_rec* kl = ket.list(Ld, Lc, &nket);
            if (nket == 0) continue;
            if (!fill(i, j, k, l, La, Lb, Lc, Ld, i == k && j == l)) continue;
            int2e_grad_density_contract(P, g, op, bl, kl, sets[j], sets[i], sets[l], sets[k],
                                        nbra, nket, Lb, La, Ld, Lc, tp);
            touched = true;
          }
      }
    if (!touched) return;
    const int atoms[4] = {j, i, l, k};
    for (int x = 0; x < 12; ++x) G[3 * atoms[x / 3] + x % 3] += g[x];
  }
};

} // namespace

namespace {

// Bra atom pairs of the atom-pair index x.
void pair_atoms(i64 x, int* i, int* j) {
  int a = 0;
  while (static_cast<i64>(a + 1) * (a + 2) / 2 <= x) ++a;
  *i = a;
  *j = static_cast<int>(x - static_cast<i64>(a) * (a + 1) / 2);
}

// The pair lists of the significant atom pairs (i >= j, built as (j, i)),
// built once in pair order while they fit in the budget (a quarter of the
// memory left unless given), so that a ket pair's lists are not rebuilt for
// every bra pair; the pairs past the budget are built where they are used.
class PairListCache {
public:
  PairListCache(const scf_grad_2e_input& in, double tp) : in_(in), tp_(tp) {
    const int N = in.basis->natom;
    const i64 na = static_cast<i64>(N) * (N + 1) / 2;
    slot_.assign(static_cast<std::size_t>(na), kBuildHere);
    std::int64_t budget = in.keep_bytes;
    if (budget < 0) {
      mem(&budget, 0, 'm');
      budget /= 4;
    }
    mark_ = mem_take_doubles(1);
    std::int64_t used = 0;
    for (i64 x = 0; x < na; ++x) {
      if (in.owner[x] == -1) continue;
      int i = 0, j = 0;
      pair_atoms(x, &i, &j);
      std::int64_t before = 0, after = 0;
      mem(&before, 0, 'm');
      PairLists t;
      build_lists(t, in.basis, j, i, tp);
      if (t.base == nullptr) {
        slot_[static_cast<std::size_t>(x)] = kEmpty;
        continue;
      }
      mem(&after, 0, 'm');
      used += before - after;
      if (used > budget) {
        mem(t.base, 0, -1);
        break;
      }
      slot_[static_cast<std::size_t>(x)] = static_cast<int>(lists_.size());
      lists_.push_back(t);
    }
  }
  ~PairListCache() { mem(mark_, 0, -1); }
  PairListCache(const PairListCache&) = delete;
  PairListCache& operator=(const PairListCache&) = delete;

  // The lists of atoms (i, j), i >= j: the kept ones, or built into own
  // (whose base the caller releases); null when the pair has none.
  const PairLists* get(int i, int j, PairLists& own) const {
    const int s = slot_[static_cast<std::size_t>(packed_index(i, j))];
    if (s >= 0) return &lists_[static_cast<std::size_t>(s)];
    if (s == kEmpty) return nullptr;
    build_lists(own, in_.basis, j, i, tp_);
    return own.base != nullptr ? &own : nullptr;
  }

private:
  static constexpr int kBuildHere = -1;
  static constexpr int kEmpty = -2;
  const scf_grad_2e_input& in_;
  double tp_;
  std::vector<int> slot_;
  std::vector<PairLists> lists_;
  double* mark_ = nullptr;
};

// The work of one bra atom pair (i, j): its quartets with every ket atom
// pair not following it, added into G (3N).
struct BraPairWork {
  const scf_grad_2e_input& in;
  QuartetWalk& walk;
  const PairListCache& cache;
  void operator()(double* G, int i, int j) const {
    PairLists own_bra;
    const PairLists* bra = cache.get(i, j, own_bra);
    if (bra == nullptr) return;
    for (int k = 0; k <= i; ++k) {
      const int lmax = k < i ? k : j;
      for (int l = 0; l <= lmax; ++l) {
        if (in.owner[packed_index(k, l)] == -1) continue;
        PairLists own_ket;
        const PairLists* ket = cache.get(k, l, own_ket);
        if (ket == nullptr) continue;
        walk.run(G, i, j, k, l, *bra, *ket);
        if (ket == &own_ket) mem(own_ket.base, 0, -1);
      }
    }
    if (bra == &own_bra) mem(own_bra.base, 0, -1);
  }
};

} // namespace

void scf_grad_two_electron_kernel(double* G, const scf_grad_2e_input& in) {
  const basis_rec* basis = in.basis;
  const int N = basis->natom;
  const int S = basis->nshell;
  const i64 nq = static_cast<i64>(S) * (S + 1) / 2;
  double qmax = 0.0, nmax = 0.0;
  for (i64 p = 0; p < nq; ++p) {
    qmax = std::max(qmax, in.estimates[p]);
    nmax = std::max(nmax, in.norms[p]);
  }
  if (qmax <= 0.0 || nmax <= 0.0) return;
  const double t = in.cut / (8.0 * qmax * nmax);
  // Largest block: shells of one L on one atom to the fourth, times the
  // components of the largest L to the fourth.
  i64 maxblock = 1;
  for (int a = 0; a < N; ++a) {
    const shell_set_rec* set = basis->sets[a];
    for (int L = 0; L <= set->lmax; ++L) {
      const i64 side = static_cast<i64>(set->l_count[L]) * (2 * L + 1);
      maxblock = std::max(maxblock, side);
    }
  }
  maxblock = maxblock * maxblock * maxblock * maxblock;
  double* P = mem_take_doubles(maxblock);
  {
    // The kept pair lists lie above P and go before it.
    QuartetWalk walk{in, basis, S, (in.closed ? 1 : 2) * (in.excited ? 3 : 1), t, P};
    const PairListCache cache(in, t);
    const BraPairWork work{in, walk, cache};
    if (in.bins == nullptr) {
      for (int i = 0; i < N; ++i)
        for (int j = 0; j <= i; ++j)
          if (in.owner[packed_index(i, j)] == run_state.rank) work(G, i, j);
    } else {
      // Bins from the shared task queue (each process starts with every P-th
      // bin and takes over bins of slower ones), each summed into its own slot.
      const i64 n3 = 3 * static_cast<i64>(N);
      const int nbins = static_cast<int>(in.bins->size());
      std::vector<int> own;
      for (int b = run_state.rank; b < nbins; b += run_state.nproc) own.push_back(b);
      msg_tasks_open(own.data(), static_cast<int>(own.size()), nbins);
      for (int b; (b = msg_tasks_next()) >= 0;)
        for (const i64 x : (*in.bins)[static_cast<std::size_t>(b)]) {
          int i = 0, j = 0;
          pair_atoms(x, &i, &j);
          work(G + b * n3, i, j);
        }
    }
  }
  mem(P, 0, -1);
}

void scf_grad_two_electron(record_name<molecule_rec> molecule, record_name<basis_rec> basis_name, record_name<double> gradient,
                           record_name<double> Da, record_name<double> Db, record_name<double> DaN, double cut,
                           record_name<double> DbN, record_name<double> DaT, record_name<double> DbT,
                           record_name<mixed_layout> estimates, i64* counters, i64* counters2, int r,
                           int closed, int excited) {
  timer_op(kTimerTwoElectronGradient, '-');
  molecule_rec* mol = mol_load(1, molecule);
  basis_rec* basis = bas_load(1, basis_name, mol);
  const int N = mol->natom;
  const int S = basis->nshell;
  const int n = basis->nf;
  const i64 np = static_cast<i64>(n) * (n + 1) / 2;
  const i64 n2 = static_cast<i64>(n) * n;
  const i64 nq = static_cast<i64>(S) * (S + 1) / 2;
  const i64 na = static_cast<i64>(N) * (N + 1) / 2;

  // The density components in their interleaving order: the reference
  // densities, then for an excited state (number r + 1) its difference
  // densities (packed, slot r) and transition densities (full, slot r; of
  // a closed shell stored for the singlet, scaled to one spin).
  struct Component {
    const char* name;
    i64 offset;
    bool full;
    double scale;
  };
  std::vector<Component> parts;
  const i64 rr = excited ? r : 0;
  const double spin = closed ? 0.7071067811865476 : 1.0;
  if (closed) {
    parts.push_back({Da, 0, false, 1.0});
    if (excited) {
      parts.push_back({DaN, 8 * rr * np, false, 1.0});
      parts.push_back({DaT, 8 * rr * n2, true, spin});
    }
  } else {
    parts.push_back({Da, 0, false, 1.0});
    parts.push_back({Db, 0, false, 1.0});
    if (excited) {
      parts.push_back({DaN, 8 * rr * np, false, 1.0});
      parts.push_back({DbN, 8 * rr * np, false, 1.0});
      parts.push_back({DaT, 8 * rr * n2, true, 1.0});
      parts.push_back({DbT, 8 * rr * n2, true, 1.0});
    }
  }
  const int m = static_cast<int>(parts.size());

  // Block offsets, then the gradient, the densities in block layout, the
  // norms, the estimates, one matrix and the owner table.
  auto* boff = static_cast<i64*>(mem(nullptr, 8 * (static_cast<i64>(S) * S + 1), 1));
  auto* len = static_cast<int*>(mem(nullptr, 4 * (S + 1), 1));
  mat_block_pair_offsets(boff, len, basis->shell_first, S);
  const i64 mlen = excited ? n2 : np;
  double* G = mem_take_doubles(3 * N + m * n2 + 2 * nq + mlen + 1);
  double* D = G + 3 * N;
  double* norms = D + m * n2;
  double* Q = norms + nq;
  double* M = Q + nq;
  auto* owner = static_cast<int*>(mem(nullptr, 4 * (na + 1), 1));
  std::fill(G, G + 3 * N, 0.0);
  std::fill(norms, norms + nq, 0.0);
  if (run_state.master) rec_read(gradient, 0, G, 8 * 3 * static_cast<i64>(N));

  for (int c = 0; c < m; ++c) {
    const Component& q = parts[static_cast<std::size_t>(c)];
    const i64 count = q.full ? n2 : np;
    if (run_state.master) {
      rec_read(q.name, q.offset, M, 8 * count);
      if (q.scale != 1.0) vec_scale(M, count, q.scale);
    }
    message(M, static_cast<int>(count), MSG_DOUBLE, 0, 'b');
    mat_block_layout_copy(M, D, basis->shell_first, boff, c, m, 0, 1, S, q.full ? 1 : 0, 1);
    mat_block_abs_sums(M, norms, basis->shell_first, S, q.full ? 1 : 0);
  }
  if (run_state.master) rec_read(estimates, 0, Q, 8 * nq);
  message(Q, static_cast<int>(nq), MSG_DOUBLE, 0, 'b');

  // The significant bra atom pairs with their predicted integrals; several
  // processes draw bins of nearly equal work while they last, a single one
  // walks the pairs in order.
  const double nmax = nq > 0 ? *std::max_element(norms, norms + nq) : 0.0;
  auto* costs = static_cast<i64*>(mem(nullptr, 8 * (na + 1), 1));
  gint_screen_pair_costs(Q, basis->shell_first, basis->atom_first_shell, costs,
                         nmax > 0.0 ? cut / nmax : cut, S, N, 1);
  for (i64 x = 0; x < na; ++x) owner[x] = costs[x] > 0 ? 0 : -1;
  const std::vector<std::vector<i64>> bins = vec_bins_by_cost(costs, na, kGradientBins);
  const int P = run_state.nproc;
  std::fill(counters, counters + P + 1, 0);
  std::fill(counters2, counters2 + P + 1, 0);
  for (i64 x = 0; x < na; ++x)
    if (costs[x] > 0) {
      counters[P] += 1;
      counters2[P] += costs[x];
    }

  scf_grad_2e_input in;
  in.basis = basis;
  in.density = D;
  in.norms = norms;
  in.estimates = Q;
  in.boff = boff;
  in.owner = owner;
  in.cut = cut;
  in.closed = closed;
  in.excited = excited != 0 ? 1 : 0;
  const i64 n3 = 3 * static_cast<i64>(N);
  if (P == 1) {
    scf_grad_two_electron_kernel(G, in);
  } else {
    in.bins = &bins;
    const i64 nb = static_cast<i64>(bins.size());
    double* slots = mem_take_doubles(std::max<i64>(nb * n3, 1));
    std::fill(slots, slots + nb * n3, 0.0);
    scf_grad_two_electron_kernel(slots, in);
    // Every slot comes from one process: the sum over processes is exact,
    // and the master adds the bins in their order, whatever the process
    // count and whoever drew them.
    message_long(slots, nb * n3, MSG_DOUBLE, 0, '+');
    if (run_state.master)
      for (i64 b = 0; b < nb; ++b) vec_axpy(G, slots + b * n3, n3, 1.0);
  }
  if (run_state.master) rec_write(gradient, 0, G, 8 * n3);
  mem(boff, 0, -1);
  mem(basis, 0, -1);
  mem(mol, 0, -1);
  timer_op(kTimerTwoElectronGradient, '+');
}

void scf_grad_exchange_lblocks(double* gradient, const double* density, const basis_rec* basis,
                               const i64* boff, const int* owner, const double* op, double scale,
                               double thr, int closed) {
  timer_op(kTimerTwoElectronGradient, '-');
  const int N = basis->natom;
  const shell_set_rec* const* sets = basis->sets;
  // Units (atom, L) in basis order.
  std::vector<int> unit_atom, unit_L;
  for (int a = 0; a < N; ++a)
    for (int L = 0; L <= sets[a]->lmax; ++L) {
      unit_atom.push_back(a);
      unit_L.push_back(L);
    }
  const int U = static_cast<int>(unit_atom.size());
  i64 maxblock = 1;
  for (int u = 0; u < U; ++u)
    maxblock = std::max<i64>(maxblock, static_cast<i64>(sets[unit_atom[u]]->l_count[unit_L[u]]) *
                                           (2 * unit_L[u] + 1));
  maxblock = maxblock * maxblock * maxblock * maxblock;
  double* G = mem_take_doubles(3 * static_cast<i64>(N) + maxblock);
  std::fill(G, G + 3 * N, 0.0);
  scf_grad_2e_input in;
  in.basis = basis;
  in.density = density;
  in.boff = boff;
  in.owner = owner;
  in.cut = thr;
  in.closed = closed;
  QuartetWalk walk{in, basis, basis->nshell, closed ? 1 : 2, thr, G + 3 * N};
  walk.exchange_only = true;
  walk.scale = scale;
  walk.op = op;
  const auto list = [&](int first, int second, prim_pair_rec** head) {
    const int x = unit_atom[first], y = unit_atom[second];
    const int Lx = unit_L[first], Ly = unit_L[second];
    int n = 0;
    *head = nullptr;
    if (sets[x]->l_count[Lx] == 0 || sets[y]->l_count[Ly] == 0) return 0;
    const double* px = basis->coords + 3 * x;
    const double* py = basis->coords + 3 * y;
    gint_pairs_lblock(head, &n, sets[x], sets[y], px, py, thr, Lx, Ly, 1, 7);
    if (n > 0) gint_pairexp_grad(*head, sets[x], sets[y], px, py, n, thr, Lx, Ly);
    return n;
  };
  for (int g1 = 0; g1 < U; ++g1)
    for (int g2 = 0; g2 <= g1; ++g2) {
      const i64 bra_index = packed_index(g1, g2);
      if (owner[bra_index] != run_state.rank) continue;
      prim_pair_rec* bl = nullptr;
      const int nbra = list(g2, g1, &bl);
      if (nbra == 0) continue;
      const int i = unit_atom[g1], j = unit_atom[g2];
      for (int g3 = 0; g3 <= g1; ++g3)
        for (int g4 = 0; g4 <= g3; ++g4) {
          const i64 ket_index = packed_index(g3, g4);
          if (ket_index > bra_index || owner[ket_index] == -1) continue;
          prim_pair_rec* kl = nullptr;
          const int nket = list(g4, g3, &kl);
          if (nket == 0) continue;
          const int k = unit_atom[g3], l = unit_atom[g4];
          if (walk.fill(i, j, k, l, unit_L[g1], unit_L[g2], unit_L[g3], unit_L[g4],
                        ket_index == bra_index)) {
            double g[12] = {};
            int2e_grad_density_contract(walk.P, g, op, bl, kl, sets[j], sets[i], sets[l], sets[k],
                                        nbra, nket, unit_L[g2], unit_L[g1], unit_L[g4],
                                        unit_L[g3], thr);
            const int atoms[4] = {j, i, l, k};
            for (int x = 0; x < 12; ++x) G[3 * atoms[x / 3] + x % 3] += g[x];
          }
          mem(kl, 0, -1);
        }
      mem(bl, 0, -1);
    }
  message(G, 3 * N, MSG_DOUBLE, 0, '+');
  if (run_state.master)
    for (int x = 0; x < 3 * N; ++x) gradient[x] += G[x];
  mem(G, 0, -1);
  timer_op(kTimerTwoElectronGradient, '+');
}

} // namespace talvero
