// Shell-pair integral estimates and the significant-pair bookkeeping that
// deals integral work over the processes.
//
// Estimate matrix: packed lower triangle over the S contracted shells in
// global order, element (s, t), s >= t, at s(s+1)/2 + t, each value >= 0.
// Shell groups: runs of consecutive shells given by G + 1 first-shell
// indices (entry G = S); group pair (g, h), h <= g, has index g(g+1)/2 + h.
// First-function table: S + 1 entries; shell s has first[s+1] - first[s]
// functions. Owner tables hold the computing process of each group pair (or
// row group), -1 when it holds no significant integral. Count arrays: P + 1
// signed 64-bit integers, entry i < P for process i, entry P the total.
#pragma once

#include <cstdint>

#include "integrals/pairs/shell_pairs.hpp"

namespace talvero {

struct basis_rec;
struct shell_set_rec;

// Collective. The master's Q (S(S+1)/2 doubles) receives
// sum over primitive pairs |c c'| sqrt(max |(p|p)|) for every shell pair, from
// (atom pair, LA, LB) blocks dealt cyclically over the processes, each at
// the atoms' own positions with primitive pairs screened at 0.01 tau^2.
// Other processes may pass a null Q.
void gint_schwarz_estimates(const basis_rec* basis, double* Q, double tau);

// One (LA, LB) block: out (nA x nB, element (iA, iB) at iA nB + iB, zeroed
// first) += |cA cB| sqrt(max |(p|p)|) over the primitive pairs p of the list,
// whose first centre is B (record ia: exponent on B, ib: exponent on A) and
// whose expansions are filled without contraction coefficients.
void gint_schwarz_block(double* out, const prim_pair_rec* list, const shell_set_rec* setB,
                        const shell_set_rec* setA, int count, int LB, double tau, int LA);

// Collective; Q present on every process. Significant shell pairs (l <= k,
// Q(k,l) Qmax > tau), dealt as bra pairs j mod P, count for the bra's group
// pair the kets with Q(k',l') Q(k,l) > tau (kets 0 ... j with canonical != 0,
// all kets otherwise) and their integrals n(l) n(k) n(k') n(l'); the master
// gives the group pairs in index order to the process with the fewest
// integrals so far and broadcasts the owner table and both count arrays.
void gint_screen_pairs(const double* Q, const int* first_function, const int* group_first,
                       int* owner, std::int64_t* block_counts, std::int64_t* integral_counts,
                       double tau, int S, int G, int canonical);

// Collective: the integrals (and, when asked, the shell quartets)
// gint_screen_pairs predicts for every group pair as bra (G(G+1)/2 entries,
// 0 for a pair without integrals), on every process: the work by which
// bra pairs are binned or budgeted.
void gint_screen_pair_costs(const double* Q, const int* first_function, const int* group_first,
                            std::int64_t* integrals, double tau, int S, int G, int canonical,
                            std::int64_t* quartets = nullptr);

// Collective: row groups dealt r mod P; the pair (j, l) of a shell j of the
// group and any shell l is significant when Q(j, l) >= tau. Fills the owner
// table of the R row groups and entries 0 ... P-1 of both count arrays.
void gint_screen_rows(const double* Q, const int* first_function, const int* group_first,
                      int* owner, std::int64_t* block_counts, std::int64_t* integral_counts,
                      double tau, int S, int R);

// Collective variant over a full square Q (S x S, Q(i, j) at i S + j): the
// quartets (k l | a b) of group pair (g, h) with partners a of k and b of l
// (Q(i, j) > tau/Qmax) and Q(k, a) Q(l, b) > tau; the master prints one line
// per group pair. Fills entries 0 ... P-1 of both count arrays.
void gint_screen_pairs_full(const double* Q, const int* first_function, const int* group_first,
                            int* owner, std::int64_t* block_counts,
                            std::int64_t* integral_counts, double tau, int S, int G);

} // namespace talvero
