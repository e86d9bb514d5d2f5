// Fock builds of the QM model from the dense block tensor (layout in
// qm_block_tensor.hpp). With tau the four-index tensor that the block
// tensor stands for (eightfold symmetric, zero outside the stored
// sub-blocks), the Coulomb-type term is J_mn = sum_ls tau(mn|ls) P_ls and
// the exchange-type term K_mn = sum_ls tau(ml|ns) P_ls, sums over ordered
// index pairs. F and P are packed symmetric over the functions; s holds the
// atom block starts (s[n_at] = number of first-set functions). The builds
// add into F and return the number of tensor entries walked (the [AB|AB]
// slots included), 0 for n_at < 1.
#pragma once

#include <cstdint>

namespace talvero {

std::int64_t qm_fock_coulomb_blocks(double* F, const double* P, const double* tensor, const int* s, int n_at);
// F += J(P) over the second-set part (tensor at its first entry; F and P
// packed over both sets, s[2 n_at] functions).
std::int64_t qm_fock_coulomb_blocks_set2(double* F, const double* P, const double* tensor, const int* s,
                                         int n_at);
// F += J(P) over every atom's [A1A1|A1A2] block of the mixed one-centre
// store (atoms back to back, layout of qm_onecentre_tensors_mixed).
std::int64_t qm_fock_coulomb_onecentre_set2(double* F, const double* P, const double* tensor, const int* s,
                                            int n_at);
// First-set part; second > 0 also the second-set part behind it. Returns
// the count of the part read last.
std::int64_t qm_fock_coulomb(double* F, const double* P, const double* tensor, const int* s, int n_at,
                             int second);
// F += f K(P) over the first-set part.
std::int64_t qm_fock_exchange(double* F, const double* P, const double* tensor, const int* s, int n_at,
                              double f);
// F += f K(P) over the second-set part.
std::int64_t qm_fock_exchange_blocks_set2(double* F, const double* P, const double* tensor, const int* s,
                                          int n_at, double f);
std::int64_t qm_fock_exchange_full(double* F, const double* P, const double* tensor, const int* s, int n_at,
                                   int second, double f);

// Prints "N=%d" (both sets), then for every unit density P(c, d) = P(d, c)
// = 1 and every element (r, i) of the exchange build over both parts
// "%2d %2d %2d %2d %12.8lf
// (%11.8lf)" with i, r, d, c, the element and its difference from
// tau(id|rc) + tau(rd|ic) (one term for c = d) of the expanded tensor, and
// last "max=%12.8lf n=%d" with the largest difference and the count of
// differences above 1e-8. s holds 2 n_at + 1 block starts.
void qm_fock_exchange_check(const double* tensor, const int* s, int n_at);

// tau of the first-set part as a packed four-index array over the n =
// s[n_at] functions: element (mn|ls) at p(p(m, n), p(l, s)), p(x, y) =
// M(M+1)/2 + min(x, y), M = max(x, y); out is zeroed first. With the
// second-set flag over n = s[2 n_at] functions, the second-set part behind
// the first placed as well: all of it for mode >= 2, the part linear in the
// second set (level 1) for mode <= 1.
void qm_export_coulomb_blocks(double* out, const double* tensor, const int* s, int n_at, int mode, int second);

} // namespace talvero
