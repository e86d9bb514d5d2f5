// The (atom, L) shell blocks of a basis and their primitive pair lists, as
// walked by the stored spinor integrals and their gradient.
#pragma once

#include "integrals/pairs/shell_pairs.hpp"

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

} // namespace talvero
