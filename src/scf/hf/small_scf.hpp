// Small in-core SCF: Roothaan (closed shell) or Pople-Nesbet (unrestricted)
// Hartree-Fock with every integral in memory, on one process, for the small
// drivers that need a reference without records. The DIIS-extrapolated Fock
// matrix is diagonalised in the fixed orthonormal basis U of the starting
// orbitals; at most 48 iterations, converged when the norm of the newest
// commutator error is below 1e-6 (not in the first iteration). Without
// convergence the run stops through run_stop_not_converged ("small SCF
// equations not converged in 48 iterations, residual ...").
//
// Arrays are the caller's: packed symmetric matrices hold n(n+1)/2 doubles
// (element (p, q), p >= q, at p(p+1)/2 + q), orbitals are column-major n x n.
// Ca (and Cb when not closed) hold the starting orbitals on entry and the
// final ones on return; ea (eb) receive the n orbital energies; e_elec the
// electronic energy without nuclear repulsion. Each iteration prints
// " %3d%18.10lf%15.10lf%13.8lf%9.1lf" (iteration, energy, change, error
// norm, CPU seconds of "SCF Equations"). More than one process: the run
// stops with a message.
#pragma once

namespace talvero {

// The start of scf_small_loop for the drivers whose reference is
// Hartree-Fock over the in-core integrals (the small-system path, the
// density-fitting optimisation): the quasi-Newton orbital-rotation loop of
// the conventional path (scf_hf_loop_hooked, the settings of "scf_data")
// over them, from the orbitals in "Ca" ("Cb" unless closed), which it
// overwrites (records "S" and "H" receive S and H). The DIIS loop from the
// model-density guess may never settle where this loop converges (the CN
// radical UHF/STO-3G: 48 iterations with the error near 0.02, against 16
// here); from the converged orbitals it ends in its second iteration. A
// loop that does not converge leaves its last orbitals, and the small loop
// decides. Collective (one process on these paths).
void scf_small_quasi_newton_start(const double* S, const double* H, const double* eri,
                                  double e_nuc, int n, int Na, int Nb, int closed);

// eri: the in-core array of int2e_eri_full_incore.
void scf_small_loop(const double* S, const double* H, const double* eri, double* Ca, double* Cb,
                    double* ea, double* eb, double* e_elec, int n, int Na, int Nb, int closed);

// Density-fitted: B the three-index array (pair mn packed, element
// (mn, P) at mn naux + P) and M the packed inverse fit metric (naux x naux),
// (mn|ls) ~ sum_PQ B(mn, P) M(P, Q) B(ls, Q). Also prints "EJ=%12.8lf" with
// the Coulomb energy in every iteration.
void scf_small_loop_ri(const double* S, const double* H, const double* M, const double* B,
                       double* Ca, double* Cb, double* ea, double* eb, double* e_elec, int n,
                       int Na, int Nb, int closed, int naux);

// Closed shell, C the occupied orbitals (n x nocc): J = 2 sum_P (mn|P) d_P
// and K = -sum_i Q_i^T M Q_i (packed), Q_i(P, m) = sum_v (P|m v) C(v, i),
// d = sum_i M Q_i c_i. Prints "FK:" and K (packed lower triangle).
void scf_small_ri_fock(double* J, double* K, const double* C, const double* B, const double* M,
                       int n, int nocc, int naux);

// Unrestricted: J of both spins' occupied orbitals (factor 1), Ka and Kb of
// each spin's own.
void scf_small_ri_fock_uhf(double* J, double* Ka, double* Kb, const double* Ca, const double* Cb,
                           const double* B, const double* M, int n, int Na, int Nb, int naux);

} // namespace talvero
