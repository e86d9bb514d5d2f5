// The model correlated family (theory words "RN_" and a method word): the
// overlap, core Hamiltonian and every two-electron integral of the basis as
// full arrays ("ci_Snn", "ci_Hnn", "ci_Vnnnn"), a method over them, and the
// derivatives of its energy with respect to the arrays ("ci_Wnn", "ci_Dnn",
// "ci_Pnnnn") handed back as packed "W" and "D" and as the stored integral
// record overwritten with the two-particle density, for the gradient.
//
// Method words: HF (closed or restricted open shell; derivatives), MP2
// (singly occupied orbitals only), CIS (the Fock-operator singles matrix,
// printed; the energy stays the reference's), 01CIS (the coupling of the
// closed-shell reference with its lowest CIS state, which is the energy
// returned; derivatives with the response of the SCF orbitals), CC02 and
// CC0D (orbital-optimised doubles of a closed-shell determinant;
// derivatives), and the test words PRINT (prints the model
// integrals), ATLOC (atom-projected local orbitals and their MP2) and
// RLOCAL (Boys-localised orthogonal basis) and S12 (model-integral
// approximation tests), which end the run.
#pragma once

#include "runtime/record_name.hpp"

#include <string_view>

namespace talvero {

struct mcm_rn_run_args {
  record_name<double> overlap, hamiltonian;   // packed "S", "H"
  record_name<double> w_out, d_out;           // packed "W", "D" (written with derivatives)
  record_name<mixed_layout> eri;              // the stored integral record ("VNNNN")
  record_name<double> orbitals, energies;     // "Ca", "ea"
  record_name<double> dipoles;                // packed x, y, z ("Sxyz"; RLOCAL)
  record_name<int> offsets;                   // first function of each atom ("nr_b"; ATLOC, S12)
  record_name<double> kinetic;                // packed "T" (S12)
  record_name<double> attraction;             // packed per-atom nuclear attraction ("Vq"; S12)
  record_name<double> atomic_density;         // packed atomic density guess ("D0"; S12)
  int natoms = 0;
  double enuc = 0.0;
  std::string_view word;                      // the method word (after "RN_")
  int n = 0, nc = 0, no = 0, ns = 0;          // basis; core, doubly, singly occupied
  bool derivatives = false;                   // hand W, D and P back
};

// Refuses (with a message, exit status 1) a method word that the family
// does not run for this reference: unknown words, MP2 without singly
// occupied orbitals, and the words of closed shells with singly occupied
// orbitals.
// gradient: also refuses words without energy derivatives.
void mcm_check_method_word(std::string_view word, int ns, bool gradient);

// Whether the result of the method word is a matrix element between two
// states (01CIS): its gradient has no nuclear repulsion and its derivative
// densities are no density of a state.
bool mcm_word_is_coupling(std::string_view word);

// One process only. Prints " Nc=.. No=.. Ns=.. Nv=.. N=..", fills the model
// records, runs the method word and returns its total energy (e_reference
// for a word that sets none). The test word PRINT ends the process with
// exit status 0 after its print, as do ATLOC, RLOCAL and S12.
double mcm_rn_run(const mcm_rn_run_args& a, double e_reference);

// Fills "ci_Snn", "ci_Hnn" (expanded from the packed records) and
// "ci_Vnnnn" (n^4, chemists' (pq|rs) at ((p n + q) n + r) n + s, all eight
// copies of each integral, so the same array read with p fastest) from the
// stored integral record. The loader of every family that holds all
// integrals in the basis (also the full-basis unrestricted one). Collective
// over the record's processes; its callers run on one.
void mcm_load_model_integrals(record_name<double> overlap, record_name<double> hamiltonian,
                              record_name<mixed_layout> eri, int n);

// Packs "ci_Wnn" and "ci_Dnn" symmetrised into the packed W and D records,
// and "ci_Pnnnn" summed over the eight permutations of each (pq|rs) into
// the value slots of the stored integral record (unweighted).
void mcm_store_derivative_densities(record_name<double> w_out, record_name<double> d_out,
                                    record_name<mixed_layout> eri, int n);

// Prints the overlap and core-Hamiltonian pairs and the distinct integrals
// above 1e-10, indices from 1.
void mcm_print_model_integrals(int n);

} // namespace talvero
