// Exchange-type contractions of a dense four-index block T[i][j][k][l]
// (l fastest) with a two-index block D (rows by the first contracted index,
// second index fastest). The kernels add into out and read T once in
// storage order; arguments are the dimensions innermost first.
#pragma once

namespace talvero {

// out[j][l] += sum_ik D[i][k] T[i][j][k][l]
void qm_contract_exchange_rows(const double* t, const double* d, double* out, int nl, int nk, int nj, int ni);
// out[i][k] += sum_jl T[i][j][k][l] D[j][l]
void qm_contract_exchange_dots(const double* t, const double* d, double* out, int nl, int nk, int nj, int ni);
// out[i][l] += sum_jk D[j][k] T[i][j][k][l]
void qm_contract_exchange_cross_rows(const double* t, const double* d, double* out, int nl, int nk, int nj,
                                     int ni);
// out[j][k] += sum_il T[i][j][k][l] D[i][l]
void qm_contract_exchange_cross_dots(const double* t, const double* d, double* out, int nl, int nk, int nj,
                                     int ni);

} // namespace talvero
