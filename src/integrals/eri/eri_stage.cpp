// Two-electron integral stage of the conventional path.
#include "integrals/eri/eri_stage.hpp"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "integrals/eri/eri_drivers.hpp"
#include "integrals/eri/eri_record.hpp"
#include "integrals/eri/magnetic_eri.hpp"
#include "integrals/pairs/integral_estimates.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"
#include "runtime/record_name.hpp"

namespace talvero {

void int2e_print_counts(const std::int64_t* block_counts, const std::int64_t* integral_counts,
                        int nproc, int nbf) {
  if (nproc > 1)
    for (int p = 0; p < nproc; ++p)
      std::printf(" %11lld blocks, %12lld integrals on node %2d\n",
                  static_cast<long long>(block_counts[p]),
                  static_cast<long long>(integral_counts[p]), p);
  std::printf(" %11lld blocks, %12lld integrals total\n",
              static_cast<long long>(block_counts[nproc]),
              static_cast<long long>(integral_counts[nproc]));
  // Without any integral the ratio has no meaning; the line is left out.
  if (nbf > 0 && integral_counts[nproc] > 0) {
    const double F = 0.5 * double(nbf) * (nbf + 1);
    std::printf(" sparsity=%3.1lf\n", 0.5 * F * (F + 1) / double(integral_counts[nproc]));
  }
}

namespace {

constexpr double kMiB = 1048576.0;

// Collective: whether every process's predicted record fits into the
// scratch space it has left; when not, the master says which process falls
// short.
bool stored_record_fits(const std::int64_t* block_counts, const std::int64_t* integral_counts,
                        int S, std::int64_t reserve) {
  const int P = run_state.nproc, me = run_state.rank;
  std::vector<std::int64_t> sizes(2 * static_cast<std::size_t>(P), 0);
  sizes[2 * me] = eri_record_bytes(block_counts[me], S, integral_counts[me]);
  sizes[2 * me + 1] = std::max<std::int64_t>(rec_free_space() - reserve, 0);
  message(sizes.data(), 2 * P, MSG_LONG, 0, '+');
  message(sizes.data(), 2 * P, MSG_LONG, 0, 'b');
  for (int p = 0; p < P; ++p)
    if (sizes[2 * p] > sizes[2 * p + 1]) {
      if (run_state.master)
        std::printf("\n stored integrals need %.1lf MiB on node %d, the scratch space has "
                    "%.1lf MiB left: integral-direct Fock builds\n",
                    sizes[2 * p] / kMiB, p, sizes[2 * p + 1] / kMiB);
      return false;
    }
  return true;
}

// The budgets of the default driver for a caller that can take deferred
// quartets: predicted work per group pair, this process's record budget
// and the bra pairs it leaves out beforehand.
struct StorePlan {
  std::vector<std::int64_t> integrals, blocks;
  std::vector<char> skip;     // per group pair: deferred beforehand
  std::vector<std::int64_t> deferred; // this process's pairs deferred beforehand
  std::int64_t budget = -1;   // this process's record bytes
  bool fallback = false;      // not even half fits: integral-direct
  std::int64_t need = 0;      // predicted bytes of all records
};

// Collective. The owner table and the predicted per-process counts are
// those of gint_screen_pairs (already filled).
StorePlan plan_budgets(const double* Q, const basis_rec* basis, const int* group_first,
                       const int* owner, std::int64_t* block_counts,
                       std::int64_t* integral_counts, double thr, int G) {
  const int P = run_state.nproc, S = basis->nshell, me = run_state.rank;
  const std::int64_t ngp = std::int64_t(G) * (G + 1) / 2;
  StorePlan d;
  d.integrals.assign(static_cast<std::size_t>(ngp + 1), 0);
  d.blocks.assign(static_cast<std::size_t>(ngp + 1), 0);
  d.skip.assign(static_cast<std::size_t>(ngp + 1), 0);
  gint_screen_pair_costs(Q, basis->shell_first, group_first, d.integrals.data(), thr, S, G, 1,
                         d.blocks.data());
  d.need = 8 * (block_counts[P] + integral_counts[P]);
  // Each process stores while its own space lasts; when the processes
  // together hold less than half of the integrals, recomputing the rest in
  // every iteration would cost more than the integral-direct builds.
  d.budget = std::max<std::int64_t>(rec_free_space() - int2e_scf_reserve_bytes(basis->nf) -
                                        eri_record_bytes(0, S, 0),
                                    0);
  std::vector<std::int64_t> room_of(static_cast<std::size_t>(P), 0);
  room_of[static_cast<std::size_t>(me)] = d.budget;
  message(room_of.data(), P, MSG_LONG, 0, '+');
  message(room_of.data(), P, MSG_LONG, 0, 'b');
  std::int64_t room = 0;
  int tightest = 0;
  const auto shortfall = [&](int p) {
    return 8 * (block_counts[p] + integral_counts[p]) - room_of[static_cast<std::size_t>(p)];
  };
  for (int p = 0; p < P; ++p) {
    room += room_of[static_cast<std::size_t>(p)];
    if (shortfall(p) > shortfall(tightest)) tightest = p;
  }
  if (2 * room < d.need) {
    if (run_state.master)
      std::printf("\n stored integrals need %.1lf MiB on node %d, the scratch space has %.1lf "
                  "MiB left: integral-direct Fock builds\n",
                  eri_record_bytes(block_counts[tightest], S, integral_counts[tightest]) / kMiB,
                  tightest, room_of[static_cast<std::size_t>(tightest)] / kMiB);
    d.fallback = true;
    return d;
  }
  // Deferred beforehand: of this process's bra pairs those with the most
  // integrals per quartet, which cost the least to compute again per byte
  // not stored, until the rest fits with a margin.
  const std::int64_t excess = 8 * (block_counts[me] + integral_counts[me]) - d.budget;
  if (excess > 0) {
    std::vector<std::int64_t> mine;
    for (std::int64_t x = 0; x < ngp; ++x)
      if (owner[x] == me) mine.push_back(x);
    std::stable_sort(mine.begin(), mine.end(), [&](std::int64_t a, std::int64_t b) {
      return d.integrals[a] * std::max<std::int64_t>(d.blocks[b], 1) >
             d.integrals[b] * std::max<std::int64_t>(d.blocks[a], 1);
    });
    std::int64_t bytes = 0;
    for (const std::int64_t x : mine) {
      if (bytes >= excess + d.budget / 50) break;
      d.skip[static_cast<std::size_t>(x)] = 1;
      d.deferred.push_back(x);
      bytes += 8 * (d.blocks[x] + d.integrals[x]);
    }
    // The record starts no larger than the budget.
    const double f = double(d.budget) / double(8 * (block_counts[me] + integral_counts[me]));
    block_counts[me] = static_cast<std::int64_t>(f * double(block_counts[me]));
    integral_counts[me] = static_cast<std::int64_t>(f * double(integral_counts[me]));
  }
  return d;
}

// Collective: the deferred bra group pairs of all processes, in index order,
// on every process.
std::vector<std::int64_t> gather_deferred(const std::vector<std::int64_t>& mine,
                                          std::int64_t ngp) {
  std::vector<int> flag(static_cast<std::size_t>(ngp + 1), 0);
  for (const std::int64_t x : mine) flag[static_cast<std::size_t>(x)] = 1;
  message_long(flag.data(), ngp, MSG_INT, 0, '+');
  message_long(flag.data(), ngp, MSG_INT, 0, 'b');
  std::vector<std::int64_t> all;
  for (std::int64_t x = 0; x < ngp; ++x)
    if (flag[static_cast<std::size_t>(x)]) all.push_back(x);
  return all;
}

// Collective: the deferred quartets of every process into *out, and the
// master's line on them.
void record_deferred(int2e_deferred_quartets* out, const StorePlan& plan,
                     const std::vector<std::int64_t>& mine, const int* owner, const double* Q,
                     std::int64_t nq, double thr, double tp, int G, const char* molecule_name,
                     const char* basis_name) {
  const std::int64_t ngp = std::int64_t(G) * (G + 1) / 2;
  out->bras = gather_deferred(mine, ngp);
  if (out->bras.empty()) return;
  out->costs.clear();
  for (const std::int64_t x : out->bras) out->costs.push_back(plan.integrals[static_cast<std::size_t>(x)]);
  out->molecule = molecule_name;
  out->basis = basis_name;
  out->owner.assign(owner, owner + ngp);
  out->Q.assign(Q, Q + nq);
  out->thr = thr;
  out->tp = tp;
  std::int64_t deferred = 0, total = 0;
  for (const std::int64_t x : out->bras) deferred += plan.integrals[static_cast<std::size_t>(x)];
  for (std::int64_t x = 0; x < ngp; ++x) total += plan.integrals[static_cast<std::size_t>(x)];
  out->fraction = total > 0 ? double(deferred) / double(total) : 0.0;
  if (run_state.master)
    std::printf(" stored integrals need %.1lf MiB, more than the scratch space holds: %.1lf%% "
                "of them are recomputed in every Fock build\n",
                plan.need / kMiB, 100.0 * out->fraction);
}

} // namespace

std::int64_t int2e_scf_reserve_bytes(int nbf) {
  return 8 * 40 * std::int64_t(nbf) * nbf + (1 << 20);
}

void int2e_stored_driver(record_name<molecule_rec> molecule_name, record_name<basis_rec> basis_name,
                         record_name<mixed_layout> estimate_name, record_name<mixed_layout> integral_name,
                         record_name<mixed_layout> magnetic_name, int four, double thr, int storage,
                         int routine, int* direct_fallback, int2e_deferred_quartets* deferred) {
  molecule_rec* mol = mol_load(1, molecule_name);
  basis_rec* basis = bas_load(1, basis_name, mol);
  const int P = run_state.nproc;
  const int S = basis->nshell;
  if (S > 65536) {
    // The record keeps shell numbers in 16-bit fields.
    if (run_state.master)
      std::printf("\n %d shells: the stored integral record holds at most 65536\n", S);
    run_stop_all();
  }
  auto* counts = static_cast<std::int64_t*>(mem(nullptr, 16 * std::int64_t(P + 1), 1));
  std::int64_t* block_counts = counts;
  std::int64_t* integral_counts = counts + P + 1;

  // Shell groups: (atom, L) blocks with routine 1, otherwise atoms. The
  // full-layout driver deals atom pairs, so storage 2 always uses atoms.
  const bool lblocks = routine == 1 && storage != 2;
  int G;
  int* owner;
  const int* group_first;
  if (lblocks) {
    G = bas_block_offsets(nullptr, basis->sets, basis->natom);
    owner = static_cast<int*>(mem(nullptr, 4 * (std::int64_t(G) * (G + 1) / 2 + G + 1), 1));
    int* offsets = owner + std::int64_t(G) * (G + 1) / 2;
    bas_block_offsets(offsets, basis->sets, basis->natom);
    group_first = offsets;
  } else {
    G = basis->natom;
    owner = static_cast<int*>(mem(nullptr, 4 * (std::int64_t(G) * (G + 1) / 2 + 1), 1));
    group_first = basis->atom_first_shell;
  }

  timer_op("integral estimates", '0');
  timer_op("integral estimates", '-');
  const std::int64_t nq = std::int64_t(S) * (S + 1) / 2;
  double* Q = mem_take_doubles(nq > 0 ? nq : 1);
  gint_schwarz_estimates(basis, Q, thr);
  message(Q, static_cast<int>(nq), MSG_DOUBLE, 0, 'b');
  gint_screen_pairs(Q, basis->shell_first, group_first, owner, block_counts, integral_counts, thr,
                    S, G, storage != 2 ? 1 : 0);
  // The default driver can fill the records as far as they fit when the
  // caller takes the rest as deferred quartets.
  const bool budgets = integral_name && lblocks && four == 0 && direct_fallback != nullptr &&
                       deferred != nullptr;
  StorePlan plan;
  if (budgets)
    plan = plan_budgets(Q, basis, group_first, owner, block_counts, integral_counts, thr, G);
  if (run_state.master)
    rec_write(estimate_name, 0, Q, 8 * nq);
  timer_op("integral estimates", '+');
  timer_op("integral estimates", 'r');

  if (integral_name && direct_fallback) {
    // With budgets the plan has decided; otherwise the predicted records
    // must fit.
    const bool fits = budgets ? !plan.fallback
                              : stored_record_fits(block_counts, integral_counts, S,
                                                   int2e_scf_reserve_bytes(basis->nf));
    *direct_fallback = fits ? 0 : 1;
    if (*direct_fallback) integral_name = no_record;
  }

  if (integral_name) {
    timer_op("Two-Electron Integrals", '0');
    if (storage == 2 && four != 0) {
      if (run_state.master)
        std::printf("\n the full integral layout ($integral storage=2) has no relativistic form"
                    " (four=%d): leave out storage= for the stored integrals of this"
                    " Hamiltonian\n", four);
      run_stop_all();
    }
    const double qmax = vec_max_abs(Q, nq);
    const double tp = qmax > 0.0 ? thr / (8.0 * qmax) : thr;
    if (storage == 2)
      int2e_eri_store_full(integral_name, basis, Q, owner, integral_counts, block_counts, thr, tp);
    else if (four != 0 && routine == 1)
      int2e_eri_store_lblock_rel(integral_name, basis, owner, integral_counts, block_counts, thr,
                                 tp);
    else if (four != 0)
      int2e_eri_store_atompair_rel(integral_name, basis, owner, integral_counts, block_counts, thr,
                                   tp);
    else if (routine == 1) {
      // Group quartets screened by the estimates; with budgets the records
      // are filled as far as they fit.
      std::vector<std::int64_t> mine = plan.deferred;
      int2e_store_limits limits;
      limits.Q = Q;
      if (budgets) {
        limits.predicted = plan.integrals.data();
        limits.predicted_blocks = plan.blocks.data();
        limits.skip = plan.skip.data();
        limits.budget = plan.budget;
        limits.deferred = &mine;
      }
      int2e_eri_store_lblock(integral_name, basis, owner, integral_counts, block_counts, thr, tp,
                             &limits);
      if (budgets)
        record_deferred(deferred, plan, mine, owner, Q, nq, thr, tp, G, molecule_name,
                        basis_name);
    }
    else if (basis->type != 0)
      int2e_eri_store_atompair(integral_name, basis, owner, integral_counts, block_counts, thr, tp);
    else
      int2e_eri_store_shellpair(integral_name, basis, Q, owner, integral_counts, block_counts, thr,
                                tp);
    if (run_state.master)
      int2e_print_counts(block_counts, integral_counts, P, storage != 2 ? basis->nf : 0);
    timer_op("Two-Electron Integrals", 'r');
  }

  if (magnetic_name) {
    timer_op("Magnetic Two-Electron Integrals", '0');
    if (four != 0 || storage == 2) {
      if (run_state.master)
        std::printf("\n the magnetic two-electron integrals have %s: the NMR shieldings over"
                    " stored integrals are those of four=0 without storage=2\n",
                    four != 0 ? "no relativistic form" : "no full layout ($integral storage=2)");
      run_stop_all();
    }
    int2e_eri_store_magnetic(magnetic_name, nullptr, basis, integral_counts, block_counts, thr);
    if (run_state.master) int2e_print_counts(block_counts, integral_counts, P, 0);
    timer_op("Magnetic Two-Electron Integrals", 'r');
  }

  mem(mol, 0, -1);
}

} // namespace talvero
