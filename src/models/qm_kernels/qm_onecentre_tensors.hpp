// One-centre tensors of the QM model. The two-electron tensor [AA|AA] of
// every atom (8-fold over its first-set functions, parameters "za"), atoms
// back to back. The third-order tensors: per atom a tensor over
// three products of its own first-set functions, symmetric in the three
// pairs and stored once for pair numbers P >= Q >= R at
// P(P+1)(P+2)/6 + Q(Q+1)/2 + R (pairs p(x, y) = M(M+1)/2 + min, M = max).
// The tensor depends on the atom's type only.
#pragma once

#include "models/qm_params/qm_record.hpp"

#include <cstdint>

namespace talvero {

// Every atom's [AA|AA] tensor; returns the number of doubles written.
std::int64_t qm_onecentre_tensors_first(double* out, const double* pos, const int* elem, const qmdata_rec* q,
                                        int n);
// The mixed-set [A1A1|A1A2] tensors (parameters "z10a"; the atom's
// first-set pair, then its first-set function, its second-set function
// fastest); atoms without second-set functions contribute nothing. Returns
// the count.
std::int64_t qm_onecentre_tensors_mixed(double* out, const double* pos, const int* elem, const qmdata_rec* q,
                                        int n);
// Both stores back to back; returns the count of the mixed one.
std::int64_t qm_onecentre_tensors(double* out, const double* pos, const int* elem, const qmdata_rec* q, int n);
// Lengths of both stores from the block starts s (2 n + 1 entries).
void qm_onecentre_tensor_sizes(std::int64_t* size1, std::int64_t* size2, const int* s, int n);
// tau of the [AA|AA] store as a packed four-index array over the s[n]
// functions (s[2 n] with the second-set flag, when the mixed store behind
// it is placed as well; zeroed first).
void qm_export_onecentre_blocks(double* out, const double* store, const int* s, int n, int second);

// One atom's tensor from its "ha" list (tuples in the list's order);
// nothing for L < 0.
void qm_three_pair_tensor(double* out, const double* params, int L);
// Every atom's tensor, atoms in order, when the set holds "ha" lines (and
// nothing otherwise); returns the number of doubles written.
std::int64_t qm_cubic_tensors(double* out, const double* pos, const int* elem, const qmdata_rec* q, int n);
// Length of the store from the block starts s (n + 1 entries); 0 for n < 1.
void qm_cubic_tensor_size(std::int64_t* size, const int* s, int n);
// F_ij += sum over ordered pairs (kl), (mn) of the atom's T[(ij)][(kl)][(mn)]
// P_mn R_kl for i, j of one atom (R = P when null); nothing for a null
// tensor.
void qm_fock_cubic_onecentre(double* F, const double* P, const double* R, const double* tensor, const int* s,
                             int n);

// Adds to every atom's (aa|aa) block of the packed four-index array out
// the atom's cubic tensor contracted with its block of the packed density
// change dD: (pq|rs) += sum over all (t, u) of T[(pq)][(rs)][(tu)] dD_tu.
// Nothing for a null tensor.
void qm_export_cubic_blocks(double* out, const double* dD, const double* cubic, const int* s, int n);

} // namespace talvero
