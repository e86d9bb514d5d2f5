// Singles and doubles terms linear in a singles or a doubles array through
// the Fock blocks and the three-virtual and three-occupied integral blocks.
//
// Conventions of every in-core kernel: dense row-major arrays (last index
// fastest); i, j, k, l, m occupied (o), a, b, c, d virtual (v); integral
// element [p][q][r][s] = <pq|rs> = (pr|qs): Roooo[i][j][k][l] = (ik|jl),
// Rvooo[i][j][k][a] = (ik|ja), Rvvoo[i][j][a][b] = (ia|jb), Rvovo[i][a][j][b]
// = (ij|ab), Rvvvo[i][a][b][c] = (ib|ac), Rvvvv[a][b][c][d] = (ac|bd);
// Fvo[i][a] is the occupied-virtual Fock block. Outputs are added to; no
// symmetry of any array is assumed.
#pragma once

namespace talvero {

// R1[i][a] += sum_c X1[i][c] Fvv[a][c] (Fvv may be null) - sum_k Foo[i][k]
// X1[k][a] (Foo may be null) + sum_kc X1[k][c] (2 Rvvoo[k][i][c][a] -
// Rvovo[k][a][i][c]).
void ick_t1_residual_t1_linear(double* R1, const double* X1, const double* Foo, const double* Fvv,
                               const double* Rvovo, const double* Rvvoo, int o, int v);
// Both Fock terms and - sum_kc X1[k][c] Rvovo[k][a][i][c]; the sixth array
// is not read.
void ick_t1_residual_t1_linear_coulomb(double* R1, const double* X1, const double* Foo,
                                       const double* Fvv, const double* Rvovo, const double* unused,
                                       int o, int v);
// The two Fock terms only (the singles operator of the non-canonical solver).
void ick_t1_fock_action(double* R1, const double* X1, const double* Foo, const double* Fvv, int o,
                        int v);
// With T~[k][i][c][a] = 2 T2[k][i][c][a] - T2[k][i][a][c]: R1[i][a] +=
// sum_kc T~[k][i][c][a] Fvo[k][c] + sum_kcd T~[k][i][c][d] Rvvvo[k][a][c][d]
// - sum_klc T~[l][k][a][c] Rvooo[l][k][i][c].
void ick_t1_residual_from_t2(double* R1, const double* T2, const double* Fvo, const double* Rvooo,
                             const double* Rvvvo, int o, int v);
// The same without the Fvo term.
void ick_t1_residual_from_t2_ints(double* R1, const double* T2, const double* Rvooo,
                                  const double* Rvvvo, int o, int v);
// R2[i][j][a][b] += Fvo[i][a] X1[j][b] + X1[i][a] Fvo[j][b] + sum_c (X1[i][c]
// Rvvvo[j][c][b][a] + X1[j][c] Rvvvo[i][c][a][b]) - sum_k (Rvooo[j][i][k][a]
// X1[k][b] + Rvooo[i][j][k][b] X1[k][a]).
void ick_t2_residual_from_t1(double* R2, const double* X1, const double* Fvo, const double* Rvooo,
                             const double* Rvvvo, int o, int v);
// The same without the two Fvo terms.
void ick_t2_residual_from_t1_ints(double* R2, const double* X1, const double* Rvooo,
                                  const double* Rvvvo, int o, int v);

} // namespace talvero
