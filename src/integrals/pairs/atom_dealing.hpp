// Dealing of orbital atoms to processes from shell-pair estimates, the load
// being the predicted number of stored integrals of each atom's rows.
#pragma once

#include <cstdint>

namespace talvero {

// E: the packed nS x nS shell-pair estimates (every process's copy read).
// Each process counts, for its atoms i mod nproc, the shell pairs (shell of
// i, any shell) with E >= thr (a NaN estimate counts) and the sum of their
// function products (shellFirst: nS + 1 first functions; atomFirstShell:
// natom + 1 first shells); the counts are summed onto the master, which
// deals the atoms in order, each to the process with the smallest predicted
// integral count so far (the lowest number on ties): owner[i] = that
// process, or -1 for an atom without significant pairs. owner (natom ints),
// blocks and integrals (nproc 64-bit counts each: the predictions per
// process) are broadcast. Collective.
void gint_deal_atoms_by_estimates(const double* E, const int* shellFirst,
                                  const int* atomFirstShell, int* owner, std::int64_t* blocks,
                                  std::int64_t* integrals, double thr, int nS, int natom);

} // namespace talvero
