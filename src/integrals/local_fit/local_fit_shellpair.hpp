// The shell-pair engine of the stored local-fit records: the same index and
// values records as the writers of local_fit_writers.hpp, computed per
// contracted shell pair (no partner lists: every atom with a non-empty
// primitive pair list is a partner) from a given owner table.
#pragma once

#include "integrals/pairs/shell_pairs.hpp"

#include <cstdint>
#include <vector>

namespace talvero {

struct basis_rec;

// out[v nP + u] (overwritten) = (pair function v | fit function u) of one
// contracted orbital shell pair (m2 primitive pairs of gint_pairs_by_shell
// filled by gint_pairexp_shellpairs, nPair = 2l+1 times 2l'+1 functions,
// v = row function (2l'+1) + partner function) against one fit shell (m1
// one-centre records with coefficients, nP functions).
void int2e_fit3c_shellpair_kernel(double* out, const prim_centre_rec* fits,
                                  const prim_pair_rec* pairs, int m1, int m2, int nP, int nPair);

// The orbital shells of the atoms owned by rank (rows), and room = their
// functions times all orbital functions.
void int2e_fit3c_owned_rows(const basis_rec* orbital, const int* owner, int rank,
                            std::vector<int>& rows, std::int64_t& room);

// Allocates the index record for the given rows and writes its header;
// returns the header length in ints.
std::int64_t int2e_fit3c_write_index_header(const char* indexName, const basis_rec* orbital,
                                            const basis_rec* fit, const std::vector<int>& rows);

// One row entry of the index record at int position index_at (advanced):
// nA, the orbital shell list (nS slots), nB, the fit shell list.
void int2e_fit3c_write_entry(const char* indexName, std::int64_t& index_at, int nS,
                             std::vector<std::int32_t>& entry, const int* listA, int nA,
                             const int* listB, int nB);

// This process's block and integral counts into its slot and the total
// slot nproc of blocks and integrals, summed on the master. Collective.
void int2e_fit3c_sum_counts(std::int64_t* blocks, std::int64_t* integrals, std::int64_t nblocks,
                            std::int64_t nints);

// How the shared row walk of the shell-pair writers forms its integrals:
// values per integral, the primitive pair lists (extra order, sets) and
// their expansion, the kernel of one fit shell against one shell pair, and
// whether the integral count grows by every row function written or by one
// per row shell.
struct fit3c_row_walk {
  int components;
  int extra_order, sets;
  void (*expand)(prim_pair_rec* const*, const shell_set_rec*, const shell_set_rec*,
                 const double*, const double*);
  void (*kernel)(double*, const prim_centre_rec*, const prim_pair_rec*, int, int, int, int);
  bool count_every_row_function;
};

// The rows of the atoms owner gives this process: index and values records
// (values sized for C x nfit x the larger of integrals[rank] and every
// function of the own atoms with every orbital function), primitive pairs
// screened at thr_p, a fit shell (and the orbital shell) listed when its
// block exceeds thr; per row function the components' blocks. Counts as
// int2e_fit3c_sum_counts. Collective.
void int2e_fit3c_write_rows(const char* valuesName, const char* indexName,
                            const basis_rec* orbital, const basis_rec* fit, const int* owner,
                            std::int64_t* integrals, double thr, double thr_p,
                            std::int64_t* blocks, const fit3c_row_walk& w);

// Collective writer: owner as Kpr; integrals[rank] on entry the predicted
// count (the values record is sized for every function of every atom with
// every fit function when that is larger). Primitive pairs screened at
// 0.001 thr; a fit shell (and the orbital shell) is listed when its block
// exceeds thr. On return the master holds the counts per process and the
// totals at index nproc. Timer "Coulomb-type Integrals".
void int2e_fit3c_store_shellpair(const char* valuesName, const char* indexName,
                                 const basis_rec* orbital, const basis_rec* fit, const int* owner,
                                 std::int64_t* integrals, double thr, std::int64_t* blocks);

} // namespace talvero
