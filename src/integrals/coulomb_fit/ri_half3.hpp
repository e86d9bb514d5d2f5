// Half-transformed three-index records (`ri_half3_rec`) and the exchange
// builds that read them.
//
// ri_half3_rec (per process): the layout header of the ri_sparse3_rec it
// came from (5 + 2 nS + nSf int32), then per row nB and listB (1 + nSf
// int32) followed by one block per function of the row shell, NB x n
// doubles, element (P, i) at P + NB i: (P|m i) = sum_n (P|m n) C(n, c0 + i)
// over the n orbital columns c0 ... c0+n-1 of a coefficient record (dense
// Nbf x Ncol, column-major).
//
// Exchange: K_rs = - sum_i sum_PQ (P|r i) (V^-1)_PQ (Q|s i), V^-1 the
// packed inverse fit metric record. All operations are collective; the
// master writes the outputs (over the record, or added to its previous
// content with the accumulate flag).
#pragma once

namespace talvero {

// Writes this process's ri_half3_rec from its ri_sparse3_rec pair.
void ri_transform_first_index(const char* out_rec, const char* layout_rec, const char* value_rec,
                              const char* coef_rec, int c0, int n);

// Packed K over the n columns of the half-transformed record.
void ri_exchange_matrix(const char* K_rec, const char* half_rec, const char* Vinv_rec, int n,
                        int accumulate);

// K1 over all n columns and K2 over the first nsub (restricted open shell).
void ri_exchange_matrix_uhf(const char* K1_rec, const char* K2_rec, const char* half_rec,
                            const char* Vinv_rec, int n, int nsub, int accumulate);

// K Co (dense Nbf x a) with Co the first a columns of the orbital record,
// without forming K.
void ri_exchange_from_orbitals(const char* out_rec, const char* orb_rec, const char* half_rec,
                               const char* Vinv_rec, int a, int n, int accumulate);

} // namespace talvero
