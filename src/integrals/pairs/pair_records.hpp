// Builders of primitive pair lists (two shell sets or two explicit exponent
// lists) and one-centre primitive lists, grouped by contracted shell pair, by
// angular-momentum pair, or for one angular-momentum block, each record with
// its Gaussian-product data and an (uninitialised) expansion buffer.
//
// Pair records (prim_pair_rec of shell_pairs.hpp): p = a1 + a2,
// K = 2 pi^(5/2) exp(-a1 a2 |R1-R2|^2/p)/p^(3/2), P = (a1 R1 + a2 R2)/p,
// Lsum = L1 + L2 + extra, ia / ib the exponent indices in set (list) 1 / 2,
// buf. One-centre records: p = a, K = 2 pi^(5/2)/a^(3/2), P = the position,
// Lsum = L, ia = the exponent index, buf. No other field is written.
//
// Buffers: a pair record of (L1, L2) owns (2L1+1)(2L2+1) t(Lsum) copies
// doubles, t(n) = (n+1)(n+2)(n+3)/6; a one-centre record of L owns
// (2L+1) t(L + extra) copies doubles (by shell) or (2L+1) t(L) copies (by L,
// L block). All buffers of a list lie back to back in record order.
//
// Screening of every pair builder: u_max = -ln(threshold) (50 when threshold
// <= 0); a pair with u = a1 a2 R^2/(a1 + a2) > u_max is skipped, otherwise it
// survives when |m1 m2 K| >= threshold, m the coefficient measures (the shell
// pair's own coefficients, the largest |coefficient| over the shells of L, or
// the caller's measures). The by-L and L-block builders also keep every pair
// with R^2 <= 1e-16.
//
// Memory: each builder takes, in this order, its address table (where it
// allocates one), the records block, its counts (where it allocates them)
// and the buffer block; the caller releases the list by releasing the first
// of these. Second-set exponents are the outer loop, first-set ones the inner.
#pragma once

#include "integrals/pairs/shell_pairs.hpp"

namespace talvero {

struct shell_set_rec;

// *table_out: nsh1 nsh2 + 1 record addresses, entry s2 nsh1 + s1 the first
// record of shell pair (s1 of set 1, s2 of set 2) and the next entry its
// end; *counts_out: nsh1 nsh2 record counts. Records block room
// Npz1 Npz2 + 1 (Npz: nonzero coefficients of a set); the spare record's buf
// is the end of the buffer block.
void gint_pairs_by_shell(prim_pair_rec*** table_out, int** counts_out, const shell_set_rec* set1,
                         const shell_set_rec* set2, const double* pos1, const double* pos2,
                         double threshold, int extra, int copies);

// table[10 L2 + L1] (first record of the (L1, L2) group) and counts[10 L2 +
// L1], for L2 = 0 ... Lmax2, L1 = 0 ... Lmax1, in caller arrays; the groups
// lie back to back in that order. No surviving record: table[0] = null and
// nothing stays on the memory stack.
void gint_pairs_by_l(prim_pair_rec** table, int* counts, const shell_set_rec* set1,
                     const shell_set_rec* set2, const double* pos1, const double* pos2,
                     double threshold, int extra, int copies);

// The one block (L1, L2); a null head and count 0 (nothing left on the stack)
// when no pair survives.
void gint_pairs_lblock(prim_pair_rec** head, int* count, const shell_set_rec* set1,
                       const shell_set_rec* set2, const double* pos1, const double* pos2,
                       double threshold, int L1, int L2, int extra, int copies);

// All pairs of two explicit exponent lists (N1 and N2 entries) with the
// caller's measures, no same-centre exception; the spare record's buf is the
// end of the buffer block. A null head and count 0 when N2 < 1 or nothing
// survives.
void gint_pairs_from_arrays(prim_pair_rec** head, int* count, const double* pos1,
                            const double* pos2, const double* exps1, const double* exps2,
                            double threshold, const double* measures1, const double* measures2,
                            int N1, int N2, int L1, int L2, int extra, int copies);

// One record per (shell, exponent with nonzero coefficient): *table_out has
// nshell + 1 addresses (start of each shell's records, the last the end),
// *counts_out nshell counts.
void gint_onecentre_by_shell(prim_centre_rec*** table_out, int** counts_out,
                             const shell_set_rec* set, const double* position, int extra,
                             int copies);

// One record per (L, exponent with nonzero measure for L): table (Lmax + 2
// entries) table[L] the first record of L, table[L+1] its end; counts
// (Lmax + 1 entries).
void gint_onecentre_by_l(prim_centre_rec** table, int* counts, const shell_set_rec* set,
                         const double* position, int copies);

// The exponents with nonzero measure for one L.
void gint_onecentre_lblock(prim_centre_rec** head, int* count, const shell_set_rec* set,
                           const double* position, int L, int copies);

} // namespace talvero
