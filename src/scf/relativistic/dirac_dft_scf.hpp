// Kohn-Sham SCF with the Dirac-Coulomb Hamiltonian in the kinetically
// balanced two-block form: every orbital has a large-component and a
// small-component coefficient block over the n functions of "Basis" (the
// small component being (1/2) sigma.p of the basis function's small
// contraction). The metric is block diagonal (S_LL, S_SS), the one-electron
// Hamiltonian couples the blocks:
//   H_LL = V_L,  H_SS = W/4 - 2 c^2 S_SS,  H_LS = c T_LS,
// and the Coulomb and exchange-correlation terms act through the fitted
// density of both components.
//
// Records: "S" (S_LL, S_SS packed), "H0" (H_LL, H_SS packed, H_LS dense
// n x n), "Ca"/"Cb" (C_L n x n then C_S n x n, column j is orbital j),
// "Da"/"Db" (D_LL, D_SS packed), "Fa"/"Fb" (two-electron plus XC blocks LL,
// SS packed), "D" (D_LL, D_SS packed, D_LS dense) and "W" (W_LL, W_SS - 2 c^2
// D_SS packed) at the end.
#pragma once

namespace talvero {

struct scf_data_rec;
struct functional_rec;

// One Fock build of the two-block Kohn-Sham model, or its set-up. mode -1:
// nuclear repulsion "Enn", the one-electron blocks "S", "H0" and the
// factored fit metric "invA". mode >= 0: fits the densities "Da" ("Db"),
// writes "da", "db", "d", "EJ", builds the grid when rebuild != 0 (then the
// weights are recomputed), recomputes the weights "grid_W" when mode is 0
// (reads them otherwise), integrates the exchange-correlation potential
// ("Ex", "Ec") and writes the combined fit vectors "fa", "fb" and the
// matrices "Fa", "Fb". Collective.
void grid_rel_scf_step(const scf_data_rec& scf, const functional_rec& functional, int rebuild,
                       int mode);

// The DIIS-accelerated SCF loop over "Ca" ("Cb" unless closed), which must
// hold orbitals in the two-block layout; see the records above. Collective.
// Returns 1 when converged, 0 after " no convergence!" (every process).
int scf_dirac_dft_iterations(const scf_data_rec& scf, const functional_rec& functional);

// Starting orbitals of the loop: the positive-energy solutions of the
// one-electron problem (H0, S) written to "Ca" ("Cb" unless closed) and
// "ea" ("eb") in the two-block layout, replacing whatever the records held.
// Runs the set-up of grid_rel_scf_step. Collective.
void scf_dirac_dft_core_start(const scf_data_rec& scf, const functional_rec& functional);

// Master, serial: the positive-energy eigenvectors of the block Fock
// operator. F_LL, F_SS packed n x n, F_LS dense n x n; Co holds
// S_LL^(-1/2), S_SS^(-1/2) packed, S the overlap blocks S_LL, S_SS packed.
// Writes the upper n of the 2n eigenvalues to e and their vectors to C (C_L
// n x n, then C_S), normalised in the block metric. The pairs solve the
// block equations to round-off of the orbital energies at any speed of
// light: the full diagonalisation is refined by a solve of the
// small-component row for each vector and a Rayleigh-Ritz step in their
// span.
void scf_dirac_dft_eigen(const double* F_LL, const double* F_SS, const double* F_LS,
                         const double* Co, const double* S, double* C, double* e, int n);

} // namespace talvero
