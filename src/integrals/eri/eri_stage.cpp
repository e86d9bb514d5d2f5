// Two-electron integral stage of the conventional path.
#include "integrals/eri/eri_stage.hpp"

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

// Collective: whether every process's predicted record fits into the
// scratch space it has left; when not, the master says which process falls
// short.
bool stored_record_fits(const std::int64_t* block_counts, const std::int64_t* integral_counts,
                        int S) {
  const int P = run_state.nproc, me = run_state.rank;
  std::vector<std::int64_t> sizes(2 * static_cast<std::size_t>(P), 0);
  sizes[2 * me] = eri_record_bytes(block_counts[me], S, integral_counts[me]);
  sizes[2 * me + 1] = rec_free_space();
  message(sizes.data(), 2 * P, MSG_LONG, 0, '+');
  message(sizes.data(), 2 * P, MSG_LONG, 0, 'b');
  for (int p = 0; p < P; ++p)
    if (sizes[2 * p] > sizes[2 * p + 1]) {
      if (run_state.master)
        std::printf("\n stored integrals need %.1lf MiB on node %d, the scratch space has "
                    "%.1lf MiB left: integral-direct Fock builds\n",
                    sizes[2 * p] / 1048576.0, p, sizes[2 * p + 1] / 1048576.0);
      return false;
    }
  return true;
}

} // namespace

void int2e_stored_driver(record_name<molecule_rec> molecule_name, record_name<basis_rec> basis_name,
                         record_name<mixed_layout> estimate_name, record_name<mixed_layout> integral_name,
                         record_name<mixed_layout> magnetic_name, int four, double thr, int storage,
                         int routine, int* direct_fallback) {
  molecule_rec* mol = mol_load(1, molecule_name);
  basis_rec* basis = bas_load(1, basis_name, mol);
  const int P = run_state.nproc;
  const int S = basis->nshell;
  if (S > 65536) {
    // The record keeps shell numbers in 16-bit fields.
    if (run_state.master)
      std::printf("\n %d shells: the stored integral record holds at most 65536\n", S);
    run_abort();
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
  if (run_state.master)
    rec_write(estimate_name, 0, Q, 8 * nq);
  timer_op("integral estimates", '+');
  timer_op("integral estimates", 'r');

  if (integral_name && direct_fallback) {
    *direct_fallback = stored_record_fits(block_counts, integral_counts, S) ? 0 : 1;
    if (*direct_fallback) integral_name = no_record;
  }

  if (integral_name) {
    timer_op("Two-Electron Integrals", '0');
    if (storage == 2 && four != 0)
      run_abort();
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
    else if (routine == 1)
      int2e_eri_store_lblock(integral_name, basis, owner, integral_counts, block_counts, thr, tp);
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
    if (four != 0 || storage == 2)
      run_abort();
    int2e_eri_store_magnetic(magnetic_name, nullptr, basis, integral_counts, block_counts, thr);
    if (run_state.master) int2e_print_counts(block_counts, integral_counts, P, 0);
    timer_op("Magnetic Two-Electron Integrals", 'r');
  }

  mem(mol, 0, -1);
}

} // namespace talvero
