// Hermite expansions of one-centre primitives. A primitive
// S_lm(r - C) exp(-a |r - C|^2), S_lm a real solid harmonic, equals
// (2a)^-l S_lm applied to the Hermite Gaussians of order l (derivatives of
// exp(-a |r - C|^2) with respect to C), so its set is zero except at the
// order-l terms, which hold the scaled Cartesian coefficients of S_lm (the
// spherical-to-Cartesian mode of gint_cart_to_sph).
//
// Exponent records of a shell set (built here): one per distinct exponent e
// in exponent order, p = a_e, K = 1, P = the centre, Lsum = L_e (the
// highest angular momentum e serves), ia = e. Tail record of e: K = 1,
// P = the centre, Lsum = T_e = max(L_e, ..., L_last), buffer the sum of the
// exponent records e ... last. Coefficient vectors: nsets vectors of the
// set's functions in shell order (2l+1 per shell).
#pragma once

#include "integrals/pairs/shell_pairs.hpp"

namespace talvero {

struct shell_set_rec;

// For each of count records of angular momentum L (records whose K holds
// a^(-3/2)): 2L+1 sets, set m the expansion of S_Lm with scale (2a)^(-L).
// Sets are ncomp(Lsum) long (Lsum >= L; ncomp(L) when Lsum < L). The centre
// argument is not used.
void gint_onecentre_sph(prim_centre_rec* records, int count, const shell_set_rec* set,
                        const double* centre, int L);

// The same for the per-L lists of gint_onecentre_by_l: lists[L] with
// counts[L] records, L = 0 ... lmax of the set.
void gint_onecentre_sph_by_l(prim_centre_rec* const* lists, const int* counts,
                             const shell_set_rec* set);

// The same for the per-shell lists of gint_onecentre_by_shell (shell i from
// starts[i] to starts[i+1]), each set further multiplied by the shell's
// first-set contraction coefficient at the record's exponent.
void gint_onecentre_sph_coef(prim_centre_rec* const* starts, const shell_set_rec* set);

// Exponent records with buffers: for l from the lowest to the highest
// angular momentum exponent e serves (outer) and m = 0 ... 2l (inner), one
// set of ncomp(L_e) values holding S_lm with scale a^(-3/2) (2a)^(-l). The
// records (ne + 1, the spare one's buf the end) and then the buffers come
// from the memory stack.
void gint_shell_sph_tables(prim_centre_rec** list_out, const double* centre,
                           const shell_set_rec* set);

// Exponent records and tail records (each with nsets zeroed sets of
// ncomp(Lsum)) in one record block (exponent records, spare, tail records,
// spare), then one buffer block (exponent buffers first). *count_out = ne;
// tails_out may be null. With coefs (nsets coefficient vectors) the
// exponent records receive the Hermite sets of the fitted functions, scale
// a^(-3/2) (2a)^(-l) and the shells' first-set coefficients applied, and
// every tail the sum of its exponent records.
void gint_shell_blocks(prim_centre_rec** list_out, prim_centre_rec** tails_out, int* count_out,
                       const double* centre, const shell_set_rec* set, const double* coefs,
                       int nsets);

// Adjoint of the filling step of gint_shell_blocks: from Hermite-space sets
// in the exponent records (and the tail records when tails is non-null)
// computes the nsets coefficient vectors out (zeroed first). Adds the
// tails into the exponent records on the way.
void gint_pair_screen(prim_centre_rec* records, const prim_centre_rec* tails,
                      const shell_set_rec* set, double* out, int nsets);

} // namespace talvero
