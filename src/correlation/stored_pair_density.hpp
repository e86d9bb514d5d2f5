// Rewriting of the stored AO integral records into the two-particle
// density of a correlated gradient: every stored value (same blocks, labels
// and positions; see integrals/eri/eri_record.hpp) is replaced by, or
// receives, the density element of its four functions, without the block
// weight, for the two-electron gradient stage that walks the same blocks.
#pragma once

namespace talvero {

// Collective. Closed shell, from the packed densities D1 and D2 (records
// read on the master), D2' = 2 D2 - D1:
// G = 8 (D1_mn D2'_ls + D2'_mn D1_ls)
//     - 2 (D1_ns D2'_ml + D1_nl D2'_ms + D1_ms D2'_nl + D1_ml D2'_ns);
// with D1 = D2 = D the Hartree-Fock density 16 D D - 4 (D D + D D).
void mcscf_stored_pair_density(const char* record, const char* D1, const char* D2, int n);

// Collective. Alpha and beta: X2' = 2 X2 - X1 for X = A, B, S1 = A1 + B1,
// S2 = A2' + B2': G = 2 (S1_mn S2_ls + S1_ls S2_mn) - sum over X of
// (X1_ns X2_ml + X1_nl X2_ms + X1_ms X2_nl + X1_ml X2_ns).
void mcscf_stored_pair_density_spin(const char* record, const char* A1, const char* B1,
                                    const char* A2, const char* B2, int n);

// Collective. Adds to the stored values the back-transformation of a
// first-index record (the layout of first_index_transform.hpp) of the
// orbitals first .. first+count-1 of coef: with H(z; x >= y) twice the
// slab element of each orbital m, V(mn|ls) += sum_m [H(m; ls) c(n, m) +
// H(n; ls) c(m, m) + H(l; mn) c(s, m) + H(s; mn) c(l, m)].
void icc_transform_ao_eri_batches(const char* dens, const char* quartets, const char* coef, int N,
                                  int first, int count);

} // namespace talvero
