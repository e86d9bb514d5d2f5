// Conventional Hartree-Fock SCF loops: the quasi-Newton orbital-rotation
// solver with Fock matrices from the stored two-electron integral record
// (scf_hf_loop) or from integrals recomputed in every iteration
// (scf_hf_loop_direct). Closed shell (restricted, Na == Nb), restricted open
// shell (restricted, Na > Nb) and unrestricted orbitals, exact exchange.
//
// Both are collective: every process calls with the same settings; record
// names matter on the master only. The master prints the iteration
// table and reads and writes the records; its energies are returned on
// every process. The first iteration and the last one canonicalise the orbitals
// within their closed, open and virtual blocks and rebuild the diagonal
// preconditioner; the iterations in between take BFGS steps. After the
// largest orbital-gradient element has fallen strictly below the threshold
// one more iteration is run with the rotated orbitals.
//
// Records written: the orbitals (Ca, and Cb when unrestricted), the orbital
// energies, the spin and total densities, the Fock matrices, H + J (FJ) and
// the energy-weighted density (W). The rotation-vector records G (3 L),
// X_step (L) and Z ((2 maxit + 1) L stored, 2 maxit L direct) are created
// and freed by the loop.
//
// Ground state: unless the guess orderings ask for another state
// (scf_aufbau_wanted), converged orbitals are checked against aufbau
// (scf_aufbau.hpp). A virtual orbital below an occupied one of the same
// spin is re-occupied (" aufbau: ... orbitals re-occupied") and the loop
// iterates on from the re-occupied orbitals as from a new start, at most
// SCF_AUFBAU_MAX_REOCCUPATIONS times and within maxit iterations.
//
// Result: the status of both loops is SCF_HF_CONVERGED (1) when the orbital
// gradient met the threshold (and the orbitals obey aufbau where checked),
// SCF_HF_NOT_GROUND_STATE (2) when converged orbitals still break aufbau
// (" aufbau: ... not the ground state" printed) and SCF_HF_NOT_CONVERGED (0)
// otherwise, the same value on every process. A loop that ran maxit
// iterations without converging prints " SCF not converged after %d
// iterations". Either way the last orbitals, energies and matrices are left
// in the records; the caller must not report that energy as a converged
// result.
#pragma once

#include "molecule/record_names.hpp"
#include "scf/record_names.hpp"

#include <functional>

namespace talvero {

struct int2e_deferred_quartets;

inline constexpr int SCF_HF_NOT_CONVERGED = 0;
inline constexpr int SCF_HF_CONVERGED = 1;
inline constexpr int SCF_HF_NOT_GROUND_STATE = 2;

// Record names of one loop call; the defaults are the names the
// conventional dispatcher uses. X: a one-electron term acting with opposite
// signs on the two spins (null: none; stored loop only). eri: the stored
// integral record of every process (stored loop). Molecule, Basis,
// pair_estimate (shell-pair estimates), FKa, FKb (exchange matrices) and
// Da1, Db1 (two further work records): direct loop only. G, X_step and Z
// are the rotation-vector work records, created and freed by the loop.
struct scf_hf_records {
  record_name<double> S = rec::S;
  record_name<double> H = rec::H;
  record_name<double> X{};
  record_name<mixed_layout> eri = rec::VNNNN;
  record_name<molecule_rec> Molecule = rec::Molecule;
  record_name<basis_rec> Basis = rec::Basis;
  record_name<mixed_layout> pair_estimate = rec::QNN;
  record_name<double> Ca = rec::Ca;
  record_name<double> Cb = rec::Cb;
  record_name<double> ea = rec::ea;
  record_name<double> eb = rec::eb;
  record_name<double> Da = rec::Da;
  record_name<double> Db = rec::Db;
  record_name<double> Fa = rec::Fa;
  record_name<double> Fb = rec::Fb;
  record_name<double> D = rec::D;
  record_name<double> W = rec::W;
  record_name<double> FJ = rec::FJ;
  record_name<double> FKa = rec::FKa;
  record_name<double> FKb = rec::FKb;
  record_name<double> Da1 = rec::scfDa1;
  record_name<double> Db1 = rec::scfDb1;
  record_name<double> G = rec::scfG;
  record_name<double> X_step = rec::scfX;
  record_name<double> Z = rec::scfZ;
  // Quartets the stored record could not hold (stored loop; null or empty:
  // none), recomputed in every Fock build.
  const int2e_deferred_quartets* deferred = nullptr;
};

// Scalar settings of one loop call, the same on every process.
// threshold: convergence threshold on the largest orbital-gradient element.
// integral_threshold: screening threshold of the direct loop. e_nuc: the
// nuclear repulsion, added to the total energy. n: basis size. restricted
// != 0: one orbital set (Ca) for both spins. keep_virtuals != 0 (stored
// loop): only the first Na (Nb) columns of Ca (Cb) are replaced by the new
// orbitals, the remaining columns being those of the input record
// orthonormalised against them. At most maxit iterations are run (one when
// maxit < 2).
struct scf_hf_settings {
  double threshold = 0.0;
  double integral_threshold = 0.0;
  double e_nuc = 0.0;
  int Na = 0;
  int Nb = 0;
  int n = 0;
  int restricted = 0;
  int keep_virtuals = 0;
  int maxit = 0;
};

// Outcome of one loop call, the same on every process: SCF_HF_CONVERGED or
// SCF_HF_NOT_CONVERGED, the total energy (with e_nuc), the one-electron,
// Coulomb and exchange energies.
struct scf_hf_result {
  int status = SCF_HF_NOT_CONVERGED;
  double e_total = 0.0;
  double e_one = 0.0;
  double e_coul = 0.0;
  double e_exch = 0.0;
};

// A Fock build that replaces the loop's own (stored loop only), for the
// Kohn-Sham theories that run the same rotation iterations. build
// (collective) receives the orbitals iterated (the occupied columns of
// Ca, Cb; Cb is Ca when restricted) and the densities already written to
// rec.Da (rec.Db unless closed); it writes the Coulomb matrix of the total
// density to rec.FJ and, when exchange_scale is nonzero, minus the exchange
// matrices to rec.Fa (rec.Fb unless closed). The assembly adds
// exchange_scale times these. finish (master, after the assembly) adds
// what else the Fock matrices hold to rec.Fa (rec.Fb) and returns the energy
// that goes with it, added to the total. max_step bounds the rotation step;
// title is printed above the table.
struct scf_hf_fock_hook {
  std::function<void(record_name<double> Ca, record_name<double> Cb, int closed)> build;
  std::function<double()> finish;
  double exchange_scale = 1.0;
  double max_step = 0.5;
  const char* title = nullptr;
  // When set, 1 is stored there before the build of the loop's final pass
  // (the one whose diagonalisation gives the answer), 0 before the others.
  int* last_pass = nullptr;
};

// The stored loop with the Fock build of the hook.
scf_hf_result scf_hf_loop_hooked(const scf_hf_records& rec, const scf_hf_settings& set,
                                 const scf_hf_fock_hook& hook);

// Stored-integral loop over rec.eri.
scf_hf_result scf_hf_loop(const scf_hf_records& rec, const scf_hf_settings& set);

// Integral-direct loop: the same iterations with Coulomb and exchange from
// integrals recomputed every iteration (gint_direct_jk, screened with the
// shell-pair estimates of rec.pair_estimate, the density and
// set.integral_threshold), exchange matrices in rec.FKa / rec.FKb and the
// integrals computed per iteration as last column of the table. The first
// iteration, the one after a re-occupation, the last one, every eighth and
// those whose previous gradient has fallen a thousandfold below that of the
// last full build build all matrices anew; the others add the matrices of
// the density change since the previous iteration (rec.Da1, rec.Db1) to the
// previous ones (Coulomb kept in "scfJ1"), the change screened at a
// thousandth of the smallest gradient they may meet before the next full
// build (set.threshold, or a thousandth of the gradient of the last full
// build), at most a tenth of set.integral_threshold. A threshold met on
// such a build that the full build of the last iteration does not meet
// lets the iterations go on, every build a full one (" gradient of the full
// Fock build above the threshold: ..."). The orbitals are orthonormalised
// and rotated in place; keep_virtuals and X are not used. Returns
// SCF_HF_NOT_CONVERGED at once when maxit < 1.
scf_hf_result scf_hf_loop_direct(const scf_hf_records& rec, const scf_hf_settings& set);

} // namespace talvero
