// Starting orbitals of the SCF: the driver that chooses the kind of guess
// from "guess.type", the guesses themselves (model atomic densities, minimal
// basis model Hamiltonian, given overlap and Fock matrices, stored or input
// orbitals, atomic orbitals with an input valence block) and the column
// routines over the per-element atomic orbitals stored in "Basis".
//
// Atomic orbitals of one atom (shell set fields): nf functions, ncore =
// nf_core core orbitals, nmin = nf_active occupied orbitals, lv = l_star the
// top angular momentum of the valence shell (the last (lv+1)^2 occupied
// orbitals); orbitals nmin .. nf-1 are the virtual complement. Ranges are
// given by boundary numbers: 0 start, 1 after the core (ncore), 2 start of
// the valence shell (nmin - (lv+1)^2), 3 end of the occupied set (nmin),
// 4 end (nf).
//
// Orderings ("guess_na", "guess_nb"): 0-based, ordered orbital i is the
// computed orbital order[i].
#pragma once
#include "runtime/record_name.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/ecp_record.hpp"
#include "molecule/molecule_record.hpp"

namespace talvero {

struct basis_rec;
struct InpGroupTable;
// The keys of the groups `ca` and `cb` (orbitals of `$guess read=1` with
// `$control save=.`) and `fmatrix` (`$guess type=f`).
extern const InpGroupTable inp_table_ca;
extern const InpGroupTable inp_table_cb;
extern const InpGroupTable inp_table_fmatrix;

// Collective, no arguments: builds "Ca", "Cb", "ea", "eb", "C_core" and
// "scf_Gmax" according to "guess.type" (2 model density, 1 minimal basis,
// 0 none, -1 stored orbitals, -2 atomic orbitals with the input valence
// block, -3 given overlap and Fock matrices). Timer "Initial Guess".
void scf_initial_guess();

// Collective, no arguments: the model-density guess (guess.type 2) in the
// outside field of the record "field", over "Molecule" and "Basis" with the
// orderings "guess_na" and "guess_nb", its degenerate levels along the
// basis functions, and "scf_Gmax" of a built guess (the atomic
// calculations and "C_core" of the first guess are kept). The fresh start
// of a point of a job that steps through fields. Timer "Initial Guess".
void scf_guess_in_field();

// Master, serial. For every atom in turn places its atomic orbitals of the
// range (from, to) into the atom's rows of consecutive columns of M (n rows,
// zero elsewhere) and, with e given, their energies into consecutive
// elements of e. Range (2, 3) puts each valence shell in angular-momentum
// order first (scf_order_valence_shell). Returns the number of columns.
int scf_atomic_orbital_columns(double* M, double* e, const basis_rec* basis, int from, int to);

// Master, serial. The same over the doubled four-component atomic orbitals
// (2 nf per atom, class boundaries doubled): M has 2n rows of complex
// numbers (real, imaginary), the real coefficients widened with zero
// imaginary parts; no valence reordering. Returns the number of columns.
int scf_atomic_spinor_columns(double* M, double* e, const basis_rec* basis, int from, int to);

// Serial. The (lv+1)^2 valence orbitals (columns of nf) with their energies
// are split into runs of degenerate energies; a run of 2l+1 orbitals is
// assigned angular momentum l and the runs are written in the order
// l = 0, 1, ..., lv. Energies count as degenerate when they agree to a
// relative 1e-10 (the atomic solver separates the components of one level
// by a few units of 1e-13). A run of even length or a missing l stops the
// run.
void scf_order_valence_shell(double* c_out, double* e_out, const double* c_in, const double* e_in,
                             int nf, int lv);

// Serial. Packed model Hamiltonian over the m atomic orbitals from their
// packed overlap S: orbital i (index j within its atom) has the energy
// e_i = eps_i + j 1e-7 and class 1 for the atom's first min(ncore, nmin)
// orbitals, 0 otherwise; an atom with negative atomic number gives
// e_i = |e_i| + 10 and class -1. F_ij = 2 e_i e_j S_ij / (e_i + e_j) within a
// class, 0 across classes. z: the molecule's atomic numbers.
void scf_minimal_model_fock(double* F, const double* S, const basis_rec* basis, const int* z);

// Serial. The complex counterpart over the 2m atomic spinors: S and F
// packed Hermitian of order 2m (complex_matrix.hpp); spinor i of an atom has
// its stored energy e_i (no shift) and class 1 among the atom's first
// min(2 ncore, 2 nmin) spinors, 0 otherwise; an atom with negative atomic
// number gives e_i = |e_i| + 10 and class -1. F_ij = 2 e_i e_j S_ij /
// (e_i + e_j) within a class, 0 across classes.
void scf_minimal_model_fock_4c(double* F, const double* S, const basis_rec* basis, const int* z);

// Serial. M (n x m) = per atom, its coefficient block (nf x nmin) times the
// rows of U (m x m) of the atom's atomic orbitals, in the atom's rows.
void scf_expand_minimal_vectors(double* M, const double* U, const basis_rec* basis);

// Serial. The complex counterpart: M (2n x 2m complex, column-major) = per
// atom its real spinor block (2 nf x 2 nmin) times the rows of U (2m x 2m
// complex, column-major) of the atom's spinors, in the atom's 2 nf rows.
void scf_expand_minimal_spinors(double* M, const double* U, const basis_rec* basis);

// Collective. guess.type 1 over "Molecule" and "Basis" (atomic calculations
// done): writes "Ca", "ea", "Cb", "eb". print != 0 prints the minimal-basis
// vectors.
void scf_guess_minimal_basis(int print);

// Collective. guess.type 1 of the four-component Hamiltonian: the model
// Hamiltonian over the atomic spinors, its eigenvectors expanded in the
// two-spinor functions and completed by every atom's virtual spinors,
// orthonormal in their metric; writes the complex "Ca" and "ea".
void scf_guess_minimal_basis_4c(int print);

// Collective. guess.type 2: eigenvectors of h + J(model density) in the
// canonically orthogonalised basis. Record names: coefficients and energies
// of both spins, the two orderings, molecule, basis, ECP (or null). thr:
// integral threshold; a: the 102 model-density exponents (master's copy
// used); four: 0 or 1. align_levels: every degenerate level turned within
// itself to point along the basis functions (the field-point guess), in
// place of the eigensolver's arbitrary orientation.
void scf_guess_model_density(record_name<double> ca, record_name<double> cb, record_name<double> ea, record_name<double> eb,
                             record_name<int> order_a, record_name<int> order_b, double thr,
                             record_name<molecule_rec> molecule, record_name<basis_rec> basis, record_name<ecp_atom_rec> ecp,
                             const double* a, int four, int print, bool align_levels = false);

// Collective. guess.type -3: orbitals of the overlap and Fock matrices of
// the input group `fmatrix`; the overlap is written to s_rec. n: basis size.
void scf_guess_fmatrix(record_name<double> ca, record_name<double> cb, record_name<double> ea, record_name<double> eb,
                       record_name<double> s_rec, record_name<int> order_a, record_name<int> order_b, int n,
                       int print);

// Collective. out = the n x n record ao with columns k0 .. k0+k1-1 replaced
// by their product with the k1 x k1 matrix of record valence.
void scf_guess_valence_transform(const char* out, const char* ao, const char* valence, int n,
                                 int k0, int k1);

// Master only. Reads orbitals from the file at path (int32 n, then per spin
// n energies and n x n coefficients), or for path "." from the input groups
// `ca` and `cb`; reorders them with the orderings (record names, or null for
// none) and writes them. Returns 0 on success, 1 on any failure.
int scf_guess_read_vectors(const char* path, record_name<double> ca, record_name<double> cb, record_name<double> ea,
                           record_name<double> eb, record_name<int> order_a, record_name<int> order_b, int n);

// Master only. Four-component orbitals from the file at path: int32 count
// (must be m = 2n), m energies and m x m complex coefficients (real and
// imaginary part); reordered with the ordering record (null: none) and
// written to the first m doubles of e_rec and to c_rec. Returns 0, or 1 on
// any failure.
int scf_guess_read_vectors_4c(const char* path, const char* c_rec, const char* e_rec,
                              const char* order, int m);

} // namespace talvero
