// Doubles residual terms linear in a doubles array: Fock action, particle
// and hole ladders and the ring terms (conventions of linear_coupling.hpp).
#pragma once

namespace talvero {

// R2[i][j][a][b] += sum_e (T2[i][j][a][e] Fvv[b][e] + T2[i][j][e][b] Fvv[a][e])
// (Fvv may be null) - sum_m (Foo[j][m] T2[i][m][a][b] + Foo[i][m] T2[m][j][a][b])
// (Foo may be null) + sum_cd Rvvvv[a][b][c][d] T2[i][j][c][d]
// + sum_me [Rvvoo[i][m][a][e] T~[m][j][e][b] + Rvvoo[j][m][b][e] T~[i][m][a][e]
//   - Rvovo[m][b][j][e] T2[i][m][a][e] - Rvovo[m][b][i][e] T2[m][j][a][e]
//   - Rvovo[m][a][i][e] T2[j][m][b][e] - Rvovo[m][a][j][e] T2[m][i][b][e]]
// + sum_mn Roooo[i][j][m][n] T2[m][n][a][b], T~ = 2 T2 - (T2 with a, b swapped).
// Every element of every array read as the formula names it (no symmetry
// assumed); the ladders and rings are products of whole arrays or of gathered
// (o v) x (o v) pair matrices. Work space 3 o^2 v^2 doubles. A null Rvvvv leaves the particle
// ladder out (a four-virtual block known to be zero).
void ick_t2_residual_t2_linear(double* R2, const double* T2, const double* Foo, const double* Fvv,
                               const double* Roooo, const double* Rvovo, const double* Rvvoo,
                               const double* Rvvvv, int o, int v);

// The same terms (both Fock blocks required) from blocked matrix products.
// Reads T2 only on the pairs i >= j (particle ladder) and a >= b (hole
// ladder): equal to the loop kernel for T2[i][j][a][b] = T2[j][i][b][a],
// symmetric Fock blocks and integrals with their real-orbital symmetries.
// Work space 3 o^2 v^2 doubles.
void ick_t2_residual_rings_gemm(double* R2, const double* T2, const double* Foo, const double* Fvv,
                                const double* Roooo, const double* Rvovo, const double* Rvvoo,
                                const double* Rvvvv, int o, int v);

// s times the two Fock terms of ick_t2_residual_t2_linear (both required).
void ick_t2_fock_action(double* R2, const double* T2, const double* Foo, const double* Fvv, int o,
                        int v, double s);

} // namespace talvero
