// Stored local-fit three-centre integrals (ab|P): the atom-pair significance
// lists with the dealing of row atoms to processes, and the writers of the
// per-process index and values records.
//
// Owner table Kpr (natom ints): the process of each row atom, -1 for an
// atom without significant shell pairs. Partner lists Krr (natom x natom
// ints): row i the atoms j with a significant pair (shell of i, shell of
// j), ascending, ended by -1 unless full. Count arrays: nproc + 1 signed
// 64-bit entries, entry nproc the total.
//
// Index record (int32): nS, nF, offA (nS + 1), offB (nF + 1), t, rows (nS
// slots, the first t used); then per row shell nA, listA (nS slots), nB,
// listB (nF slots). Values record (doubles): per row shell of width G a
// G x TA x TB block [row function][listed orbital function][listed fit
// function], TA and TB the functions of the listed shells. An orbital
// shell and a fit shell are listed when some |(ab|P)| > thr over the row
// shell's functions a; the stored block is the full product of the lists.
// Integral builders screen at 0.001 thr.
#pragma once

#include <cstdint>

namespace talvero {

struct basis_rec;

// Collective. E: packed nS x nS shell-pair estimates (read on the master
// only). Fills Krr and Kpr on every process and the predicted blocks and
// integrals per process (entries 0 ... nproc-1; entry nproc untouched).
// Pairs with E >= thr (or NaN) are significant; atoms are dealt greedily to
// the process with the fewest predicted integrals, lowest number on ties.
void int2e_sparsity_lists(const double* E, const int* shellFirst, const int* atomFirstShell,
                          int* Krr, int* Kpr, std::int64_t* blocks, double thr,
                          std::int64_t* integrals, int nS, int natom);

// Collective writers of this process's index and values records (the
// values record sized for the largest rows the partner lists allow, at
// least integrals[rank] on entry). On return the
// master's count arrays hold the counts per process and the totals at
// index nproc. dual != 0 takes the two-set (scalar-relativistic) pair
// densities. The three engines give
// the same records: by L block of the row atom, by whole row atom, and by
// atom triples.
void int2e_fit3c_store_lblock(const char* valuesName, const char* indexName,
                              const basis_rec* orbital, const basis_rec* fit, const int* Kpr,
                              const int* Krr, double thr, std::int64_t* integrals,
                              std::int64_t* blocks, int dual);
void int2e_fit3c_store_atom(const char* valuesName, const char* indexName,
                            const basis_rec* orbital, const basis_rec* fit, const int* Kpr,
                            const int* Krr, double thr, std::int64_t* integrals,
                            std::int64_t* blocks, int dual);
void int2e_fit3c_store_atomtriple(const char* valuesName, const char* indexName,
                                  const basis_rec* orbital, const basis_rec* fit, const int* Kpr,
                                  const int* Krr, double thr, std::int64_t* integrals,
                                  std::int64_t* blocks, int dual);

// Copies the shell triples of a kernel block (nA x nB x nC triples, fit
// shell fastest; each wA x wB x wC values, fit component fastest) whose
// largest magnitude exceeds thr into dst (element (a, b, P) at
// P + ld (b + nfB a)), at row a0 + iA wA + a, partner function
// b0 + iB wB + b, fit function P0 + iC wC + c. Other triples leave dst.
void int2e_block_copy4_screened(double* dst, const double* src, int ld, int nfB, int P0,
                                double thr, int b0, int a0, int wC, int wB, int wA, int nC,
                                int nB, int nA);

// Gathers the flagged part of partner j's sub-block src (G x nf(j) x nfit,
// [row function][function of j][fit function]; j's shells s0 ... s0+ns-1)
// into its columns of the G x TA x TB row block dst, TA / TB the functions
// of all flagged orbital / fit shells.
void int2e_fit3c_gather_listed(double* dst, const double* src, const int* fitFlags,
                               const int* orbFlags, const int* offB, const int* offA, int nF,
                               int s0, int ns, int nS, int G);

} // namespace talvero
