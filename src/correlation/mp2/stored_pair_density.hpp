// Rewriting of the stored AO integral records into the two-particle
// density of a correlated gradient: every stored value (same blocks, labels
// and positions; see integrals/eri/eri_record.hpp) is replaced by, or
// receives, the density element of its four functions, without the block
// weight, for the two-electron gradient stage that walks the same blocks.
#pragma once
#include "runtime/record_name.hpp"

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
void mcscf_stored_pair_density_spin(record_name<mixed_layout> record, record_name<double> A1, record_name<double> B1,
                                    record_name<double> A2, record_name<double> B2, int n);

// Collective. CAS-SCF: C0, C1 the two packed matrices of first_density,
// E0, E1 those of second_density, c_t the na active orbitals (coefficient
// record columns nc .. nc+na-1), X_tu = (c_t c_u^T + c_u c_t^T) / 2 and P_tu
// the packed pair matrices of pair_matrices (t >= u, pair t(t+1)/2 + u):
// G = sum over k of [4 (Ck_mn Ek_ls + Ck_ls Ek_mn)
//     - (Ck_ns Ek_ml + Ck_nl Ek_ms + Ck_ml Ek_ns + Ck_ms Ek_nl)]
//     + 4 sum over t >= u of [X_tu(l,s) P_tu(m,n) + X_tu(m,n) P_tu(l,s)].
void mcscf_stored_pair_density_casscf(record_name<double> first_density, record_name<double> second_density,
                                      record_name<double> pair_matrices, record_name<double> coef,
                                      record_name<mixed_layout> record, int n, int nc, int na);

// Collective. With size_out: the number of full n x n matrix pairs that fit
// beside one matrix in the master's free memory, on every process, and
// nothing else. Otherwise adds to a record that holds a density the
// products of the count pairs (X_k, Y_k) of the pair record (X_k at double
// 2 k n^2, Y_k at (2k + 1) n^2, M(a, b) at a n + b), read on the master:
// dG = sum over k of Z_k(m,l; n,s) + Z_k(m,s; n,l), Z(a,b; c,d) =
// X(a,b) Y(c,d) + Y(a,b) X(c,d) + X(b,a) Y(d,c) + Y(b,a) X(d,c).
void mcscf_stored_pair_density_add(const char* pairs, const char* record, int* size_out,
                                   int count);

// Collective. The same addition for matrix pairs dealt over the processes:
// pairs (u, w), u <= w < a (mode != 0) or u < a, w < b (mode 0), w outer;
// those of w on process w mod P at double n^2 ((w div P) a + u) of its
// X and Y records. X is doubled for u != w when mode != 0; Y is scaled and,
// with mode 2, replaced by 2 Y - Y^T. The pairs go in batches as large as
// the free memory of every process allows (at least one).
void mcscf_stored_pair_density_add_dist(const char* Y, const char* X, const char* record, int a,
                                        int b, int mode, double scale);

// Collective. Adds to the stored values the back-transformation of a
// first-index record (the layout of first_index_transform.hpp) of the
// orbitals first .. first+count-1 of coef: with H(z; x >= y) twice the
// slab element of each orbital m, V(mn|ls) += sum_m [H(m; ls) c(n, m) +
// H(n; ls) c(m, m) + H(l; mn) c(s, m) + H(s; mn) c(l, m)].
void icc_transform_ao_eri_batches(const char* dens, const char* quartets, const char* coef, int N,
                                  int first, int count);

} // namespace talvero
