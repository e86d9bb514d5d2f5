// Coulomb and exchange matrices from a pair-packed two-electron supermatrix
// (the pairs (i, j), j <= i, numbered i(i+1)/2 + j; element ((ij),(kl)),
// (kl) <= (ij), at ij(ij+1)/2 + kl holds (ij|kl)), the two-particle
// densities whose contraction with the supermatrix gives the two-electron
// energy, and the print of shell populations and bond indices. Densities
// and results are packed lower triangles holding the plain matrix.
#pragma once

namespace talvero {

// J = J[Pa + Pb], Ka = -K[Pa], Kb = -K[Pb] with J_ab = sum (ab|cd) P_cd and
// K_ab = sum (ac|bd) P_cd, in one pass over the supermatrix; results
// overwritten. Ka == Kb: that array receives the alpha exchange only.
void nddo_fock_jk_supermatrix(double* J, double* Ka, double* Kb, const double* Pa,
                              const double* Pb, const double* V, int n);
// J = J[P].
void nddo_fock_j_supermatrix(double* J, const double* P, const double* V, int n);

// Gamma((ij),(kl)) = 1/8 [2 (C+D)_kl (A+B)_ij + 2 (A+B)_kl (C+D)_ij
//   - C_jl A_ik - A_il C_jk - D_jl B_ik - B_il D_jk - A_jl C_ik - C_il A_jk
//   - B_jl D_ik - D_il B_jk], packed like the supermatrix: with A = C = Pa,
// B = D = Pb the sum over all index quadruples of Gamma (ij|kl) is the
// two-electron energy.
void nddo_pair_density_jk(double* Gamma, const double* A, const double* B, const double* C,
                          const double* D, int n);
// Gamma = 1/4 (A_ij B_kl + B_ij A_kl).
void nddo_pair_density_j(double* Gamma, const double* A, const double* B, int n);

// " pop:" with the shell populations of every atom (" %8.5lf" per shell),
// " bond:" and the packed matrix of bond indices 2 sum (Da_mn^2 + Db_mn^2)
// over the functions of two atoms; first: natom + 1 function offsets.
void nddo_print_bond_population(const double* Da, const double* Db, const int* first, int natom);

} // namespace talvero
