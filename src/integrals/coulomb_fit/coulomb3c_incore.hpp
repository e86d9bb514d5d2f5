// All three-index Coulomb integrals (P|mn) of a small orbital and fit basis
// in one in-core array, and the rows of each process's own orbital
// functions written to a scratch record.
#pragma once

#include "integrals/pairs/shell_pairs.hpp"

namespace talvero {

struct basis_rec;
struct shell_set_rec;

// out: nfit x nbf(nbf+1)/2 doubles, zeroed and filled: (P|mn), m >= n, at
// (m(m+1)/2 + n) nfit + P. Primitive pairs below `threshold` are dropped.
// One process only: with more, the run stops. Timer "Coulomb-type
// Integrals".
void int2e_coulomb3c_full_incore(const basis_rec* orbital, const basis_rec* fit, double* out,
                                 double threshold);

// Record `name` on every process: the count h of the process's own orbital
// functions (int; atoms rank, rank + nproc, ...), their indices (h ints),
// then per own function m a dense nbf x nfit block, (P|mn) at n nfit + P.
void int2e_coulomb3c_rows_to_record(const basis_rec* orbital, const basis_rec* fit,
                                    const char* name, double threshold);

// (P|mn) for the functions m of orbital atom h and every function n of the
// listed partner atoms (all atoms when partners is null): out[a][n][P]
// (nf_h x nbf x nfit, zeroed first; unlisted partners stay zero). dual != 0:
// over the scalar-relativistic pair densities (the product of the two
// functions plus 1/4 the scalar product of their gradients, each with its
// own contraction).
void int2e_coulomb3c_atom_rows(const basis_rec* orbital, const basis_rec* fit, int h,
                               const int* partners, int npartners, double threshold, double* out,
                               int dual = 0);

// Atom-triple block: out (zeroed first) = (P|ab) at [a][b][P] for the
// functions a of atom A (set_a), b of atom B (set_b) and P of one fit atom.
// fit_by_l / fit_counts: the fit atom's one-centre lists by L
// (gint_onecentre_by_l with gint_onecentre_sph_by_l); pairs_by_slot /
// pair_counts: the (LB, LA) pair lists of atoms (B, A) at slot LB + 10 LA
// (gint_pairs_by_l, expanded by gint_pairexp_by_l). No screening inside.
void int2e_coulomb3c_block_kernel(double* out, prim_centre_rec* const* fit_by_l,
                                  const int* fit_counts, prim_pair_rec* const* pairs_by_slot,
                                  const int* pair_counts, const shell_set_rec* fit_set,
                                  const shell_set_rec* set_a, const shell_set_rec* set_b);

} // namespace talvero
