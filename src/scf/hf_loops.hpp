// Conventional Hartree-Fock SCF loops: the quasi-Newton orbital-rotation
// solver with Fock matrices from the stored two-electron integral record
// (scf_hf_loop) or from integrals recomputed in every iteration
// (scf_hf_loop_direct). Closed shell (restricted, Na == Nb), restricted open
// shell (restricted, Na > Nb) and unrestricted orbitals, exact exchange.
//
// Both are collective: every process calls with the same scalar arguments;
// record names matter on the master only. The master prints the iteration
// table and reads and writes the records; the energies are set on the
// master. The first iteration and the last one canonicalise the orbitals
// within their closed, open and virtual blocks and rebuild the diagonal
// preconditioner; the iterations in between take BFGS steps. After the
// largest orbital-gradient element has fallen strictly below the threshold
// one more iteration is run with the rotated orbitals.
//
// Records written: the orbitals (Ca_rec, and Cb_rec when unrestricted), the
// orbital energies, the spin and total densities, the Fock matrices, H + J
// (FJ_rec) and the energy-weighted density (W_rec). The rotation-vector
// records G_rec (3 L), X_step_rec (L) and Z_rec ((2 maxit + 1) L stored,
// 2 maxit L direct) are created and freed by the loop.
//
// Result: both loops return SCF_HF_CONVERGED (1) when the orbital gradient
// met the threshold, and SCF_HF_NOT_CONVERGED (0) otherwise, the same value
// on every process. A loop that ran maxit iterations without converging
// prints " SCF not converged after %d iterations" and leaves its last
// orbitals, energies and matrices in the records; the caller must not
// report that energy as a converged result.
#pragma once

namespace talvero {

inline constexpr int SCF_HF_NOT_CONVERGED = 0;
inline constexpr int SCF_HF_CONVERGED = 1;

// Stored-integral loop. X_rec: a one-electron term acting with opposite
// signs on the two spins (null: none). eri_rec: the stored integral record
// of every process (the dispatcher passes "VNNNN"). threshold: convergence
// threshold on the largest orbital-gradient element. e_nuc: the nuclear
// repulsion, added to the total energy. keep_virtuals != 0: only the first
// Na (Nb) columns of Ca_rec (Cb_rec) are replaced by the new orbitals, the
// remaining columns being those of the input record orthonormalised against
// them. restricted != 0: one orbital set (Ca_rec) for both spins. At most
// maxit iterations are run (one when maxit < 2).
int scf_hf_loop(const char* S_rec, const char* H_rec, const char* X_rec, const char* eri_rec,
                const char* Ca_rec, const char* Cb_rec, double threshold, const char* ea_rec,
                const char* eb_rec, const char* Da_rec, const char* Db_rec, const char* Fa_rec,
                const char* Fb_rec, const char* D_rec, const char* W_rec, const char* FJ_rec,
                const char* G_rec, const char* X_step_rec, const char* Z_rec, double* e_total,
                double* e_one, double* e_coul, double* e_exch, double e_nuc, int Na, int Nb,
                int n, int keep_virtuals, int restricted, int maxit);

// Integral-direct loop: the same iterations with Coulomb and exchange from
// integrals recomputed every iteration (screened with the shell-pair
// estimates of pair_estimate_rec and integral_threshold), exchange matrices
// in FKa_rec / FKb_rec and the integrals computed per iteration as last
// column of the table. The orbitals are orthonormalised and rotated in place.
// Da1_rec, Db1_rec name two further work records of the loop. Returns
// SCF_HF_NOT_CONVERGED at once when maxit < 1. The integral-direct Coulomb
// and exchange builder is not part of this version: the run stops through
// run_not_available at the first Fock build.
int scf_hf_loop_direct(const char* Molecule_rec, const char* Basis_rec, const char* S_rec,
                       const char* H_rec, const char* pair_estimate_rec, const char* Ca_rec,
                       double integral_threshold, double threshold, const char* Cb_rec,
                       const char* ea_rec, const char* eb_rec, const char* Da_rec,
                       const char* Db_rec, const char* Fa_rec, const char* Fb_rec,
                       const char* D_rec, const char* W_rec, const char* FJ_rec,
                       const char* FKa_rec, const char* FKb_rec, const char* Da1_rec,
                       const char* Db1_rec, const char* G_rec, const char* X_step_rec,
                       const char* Z_rec, double* e_total, double* e_one, double* e_coul,
                       double* e_exch, double e_nuc, int Na, int Nb, int n, int restricted,
                       int maxit);

} // namespace talvero
