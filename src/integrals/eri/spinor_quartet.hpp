// The two-spinor four-centre integrals of one shell-type quartet (1 2 | 3 4)
// and the 12 centre derivatives of a complex density traced with them: the
// single-quartet form of the stored Dirac-Coulomb integrals (eri_dirac.hpp),
// for callers that hold four shell sets and their positions rather than a
// basis.
#pragma once

#include "integrals/pairs/shell_pairs.hpp"

namespace talvero {

struct shell_set_rec;

// The four shell sets of the quartet, their centres and angular momenta.
struct spinor_quartet_sets {
  const shell_set_rec* set[4];
  const double* pos[4];
  int L[4];
};

// Primitive pair data of the quartet: the bra list has centre 2 first and
// centre 1 second, the ket list centre 4 first and centre 3 second. Value
// lists carry the five Hermite densities per pair component, derivative
// lists the 35 of the gradient kernels.
struct spinor_quartet_pairs {
  prim_pair_rec* bra = nullptr;
  prim_pair_rec* ket = nullptr;
  int nbra = 0, nket = 0;
};

// Builds both lists on the memory stack, the ket list first (mem(p.ket, 0,
// -1) releases both, also when one of them is empty: then nothing of the
// lists stays and the call returns empty lists).
spinor_quartet_pairs int2e_spinor_quartet_pairs(const spinor_quartet_sets& q, double threshold,
                                                bool derivatives);

// Complex values of the quartet: 2W complex numbers, W = (4L1+2)(4L2+2)
// (4L3+2)(4L4+2) K1 K2 K3 K4 with Kj the shells of Lj in set j, laid out
// [shell 1][shell 2][shell 3][shell 4][spinor 1][spinor 2][spinor 3]
// [spinor 4][q] (last fastest): q = 0 the integral with the ket spin
// coupling, q = 1 with the two ket spinors exchanged. Spinors of a shell
// run j = L-1/2 first. Value pair data. Serial.
void int2e_spinor_quartet_block(double* block, const spinor_quartet_pairs& pairs,
                                const spinor_quartet_sets& q, double threshold);

// g[3k + x] += d/d(centre k+1, x) of Re <D, block> = Re sum_i conj(D_i)
// block_i (D laid out as the block, complex). Derivative pair data. Serial.
void int2e_spinor_quartet_grad(const double* D, double* g, const spinor_quartet_pairs& pairs,
                               const spinor_quartet_sets& q, double threshold);

// Complex numbers of the quartet's block (2W above).
long long int2e_spinor_quartet_size(const spinor_quartet_sets& q);

} // namespace talvero
