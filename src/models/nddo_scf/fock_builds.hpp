// Coulomb and exchange matrices from a pair-packed two-electron supermatrix
// (the pairs (i, j), j <= i, numbered i(i+1)/2 + j; element ((ij),(kl)),
// (kl) <= (ij), at ij(ij+1)/2 + kl holds (ij|kl)), the two-particle
// densities whose contraction with the supermatrix gives the two-electron
// energy, and the print of shell populations and bond indices. Densities
// and results are packed lower triangles holding the plain matrix.
#pragma once

namespace talvero {

struct nddo_eri_blocks;

// The supermatrix (and the two-particle densities) are packed over all n
// functions, or, with blocks, kept by atoms and atom pairs in that layout
// (models/nddo_integrals/eri_blocks.hpp): the same matrices either way.

// J = J[Pa + Pb], Ka = -K[Pa], Kb = -K[Pb] with J_ab = sum (ab|cd) P_cd and
// K_ab = sum (ac|bd) P_cd, in one pass over the supermatrix; results
// overwritten. Ka == Kb: that array receives the alpha exchange only.
void nddo_fock_jk_supermatrix(double* J, double* Ka, double* Kb, const double* Pa,
                              const double* Pb, const double* V, int n,
                              const nddo_eri_blocks* blocks = nullptr);
// J = J[P].
void nddo_fock_j_supermatrix(double* J, const double* P, const double* V, int n,
                             const nddo_eri_blocks* blocks = nullptr);

// Kernels over the compact NDDO integral list (bra pair on one atom A, ket
// pair on one atom B <= A, in the order A, B <= A, i, j <= i of A, k, l <=
// k of B while (kl) <= (ij); first: natom + 1 function offsets): J += the
// Coulomb matrix and K += minus the exchange matrix of P over the listed
// integrals; the densities whose contraction with the list gives the
// Coulomb energy 1/2 tr(P J[P]) (overwritten) and, subtracted, the exchange
// energy 1/2 tr(P K[P]) of a spin density P (each entry its derivative).
void nddo_compact_coulomb_build(double* J, const double* P, const double* list, const int* first,
                                int natom);
void nddo_compact_exchange_build(double* K, const double* P, const double* list, const int* first,
                                 int natom);
void nddo_compact_coulomb_density(double* out, const double* P, const int* first, int natom);
void nddo_compact_exchange_density(double* out, const double* P, const int* first, int natom);

// The program's DIIS SCF over a unit overlap on the supermatrix expanded
// from the compact list, from the orbitals C (n x n) and energies e (kept
// unchanged); prints "e:" and "C:" (closed shell) or "ea:", "Ca:", "eb:",
// "Cb:".
void nddo_scf_small_loop_test(const double* H, const double* list, const double* C, const double* e,
                              const int* first, int na, int nb, int n, int natom);

// Gamma((ij),(kl)) = 1/8 [2 (C+D)_kl (A+B)_ij + 2 (A+B)_kl (C+D)_ij
//   - C_jl A_ik - A_il C_jk - D_jl B_ik - B_il D_jk - A_jl C_ik - C_il A_jk
//   - B_jl D_ik - D_il B_jk], packed like the supermatrix: with A = C = Pa,
// B = D = Pb the sum over all index quadruples of Gamma (ij|kl) is the
// two-electron energy.
void nddo_pair_density_jk(double* Gamma, const double* A, const double* B, const double* C,
                          const double* D, int n, const nddo_eri_blocks* blocks = nullptr);
// Gamma = 1/4 (A_ij B_kl + B_ij A_kl).
void nddo_pair_density_j(double* Gamma, const double* A, const double* B, int n,
                         const nddo_eri_blocks* blocks = nullptr);

// " pop:" with the shell populations of every atom (" %8.5lf" per shell),
// " bond:" and the packed matrix of bond indices 2 sum (Da_mn^2 + Db_mn^2)
// over the functions of two atoms; first: natom + 1 function offsets.
void nddo_print_bond_population(const double* Da, const double* Db, const int* first, int natom);

} // namespace talvero
