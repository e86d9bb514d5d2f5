// The (atom, L) shell blocks of a basis and their primitive pair lists, as
// walked by the stored spinor integrals and their gradient.
#pragma once

#include "integrals/pairs/shell_pairs.hpp"

#include <cstdint>
#include <vector>

namespace talvero {

struct shell_set_rec;
struct basis_rec;

struct eri_dirac_block {
  int atom, L;
  const shell_set_rec* set;
  const double* pos;
  int first, n; // first global shell of the block, shells in it
};

struct eri_dirac_list {
  prim_pair_rec* head = nullptr;
  int n = 0;
};

// Every (atom, L) block, atoms in order and L rising (empty ones included).
std::vector<eri_dirac_block> eri_dirac_blocks_of(const basis_rec* basis);

// Pair list with x as first and y as second centre (empty when either block
// is): five densities (gint_pairexp_stl, order raised by 2) or, with
// derivatives, the 35 sets of gint_pairexp_stl_grad (order raised by 3).
eri_dirac_list eri_dirac_pair_list(const eri_dirac_block& x, const eri_dirac_block& y, double cut,
                                   bool derivatives);

// Shells per centre of the runs in which a quartet of blocks is contracted
// (a long series on one atom would not fit at once): the largest run whose
// contracted block of run^4 shell quartets of q doubles each stays within
// a fixed chunk, at least 1. The writer stores the quartets of a block
// quartet run by run, and the gradient regroups them in the same runs.
int eri_dirac_shell_run(std::int64_t q);

} // namespace talvero
