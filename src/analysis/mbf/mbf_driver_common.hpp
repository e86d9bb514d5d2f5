// What the projection and MPBF analysis drivers share: the state of one
// analysis (inputs, shell classes, free-atom tables and the SCF matrices on
// the master), its loading, the Fock and moment matrices, the congruence
// transforms to a function set, the final Fock matrices, the polar
// alignment of localised valence functions and the phase timers.
#pragma once

#include "analysis/mbf/class_tables.hpp"
#include "analysis/mbf/contraction_newton.hpp"
#include "analysis/mbf/element_blocks.hpp"
#include "analysis/mbf/free_atoms.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/ecp_record.hpp"
#include "molecule/molecule_record.hpp"
#include "runtime/record_name.hpp"
#include "runtime/run.hpp"

#include <cstddef>
#include <vector>

namespace talvero {

struct mbf_driver_state {
  bool master = run_state.master != 0;
  int closed = 0; // one set of orbitals
  molecule_rec* mol = nullptr;
  basis_rec* basis = nullptr;
  std::vector<ecp_atom_rec> ecp;
  mbf_class_tables cls;
  int K = 0, N = 0, Nc = 0, No = 0, M = 0;
  int q = 3; // moment matrices held in X
  std::vector<int> Z;
  std::vector<double> Zd;
  mbf_block_table Cat, SA, HA, e, r; // free-atom tables (Cat: the atomic functions)
  double E0 = 0.0, E0s[2] = {0.0, 0.0};
  int nocc[2] = {0, 0};
  std::vector<double> S, C[2], eps[2], occ[2], F[2], X; // AO matrices (master)
  int nspin() const { return closed ? 1 : 2; }
  // A buffer of m elements on the master, empty elsewhere.
  std::vector<double> work(std::size_t m) const { return master ? std::vector<double>(m) : std::vector<double>(); }
  // An offset into a master buffer (0 elsewhere).
  std::size_t off(std::size_t x) const { return master ? x : 0; }
  // The loaded inputs as the free-atom steps read them.
  mbf_free_atom_system free_atom_system() const {
    return {mol, basis, ecp.empty() ? nullptr : ecp.data(), Z.data(), K};
  }
  mbf_free_atom_blocks free_atom_blocks() { return {&Cat, &SA, &HA, &e, &r}; }
};

// Master: reads the packed overlap into S and the alpha orbitals into C[0],
// and returns the orbital-energy sum of the occupied orbitals: twice the na
// lowest alpha energies for one set of orbitals, else those plus the nb
// lowest beta ones (both counts taken within 0..N).
double mbf_driver_read_reference(mbf_driver_state& s, const mbf_scf_inputs& in);

// Loads the molecule, basis and pseudopotentials and builds the shell
// classes on every process; fills Z and Zd.
void mbf_driver_load(mbf_driver_state& s, record_name<molecule_rec> molecule,
                     record_name<basis_rec> basis, record_name<ecp_atom_rec> ecp);

// The contraction step over the atomic functions Cat, the SCF matrices and
// the shell classes; the caller sets the weight, tolerance, energies and
// iteration limit.
mbf_contract_args mbf_driver_contract_args(const mbf_driver_state& s);

// Master: the line " <label>: Nc=.. No=.. Na=.. Nb=.. N=.." and the atoms'
// shell classes.
void mbf_driver_print_classes(const mbf_driver_state& s, const char* label, int na, int nb);

// Collective: packed B^T A B (m x m) of the packed AO matrix A (N x N).
std::vector<double> mbf_driver_transform(const mbf_driver_state& s, const double* A,
                                         const double* B, int m);

// Collective: the first nq moment matrices of X transformed by B, packed
// blocks one after another.
std::vector<double> mbf_driver_transform_moments(const mbf_driver_state& s, const double* B,
                                                 int m, int nq);

// Collective: F = S C diag(e) C^T S per spin (the second spin a copy when
// closed), and on the master the q packed moment matrices read into X.
void mbf_driver_fock_and_moments(mbf_driver_state& s, record_name<double> moments);

// Collective: the Fock matrices in each spin's set Bs (N x M) written to the
// named records (none: not written).
void mbf_driver_write_fock(const mbf_driver_state& s, const std::vector<double>* Bs,
                           record_name<double> fock_a, record_name<double> fock_b);

// Collective: Bv (N x No, master) <- Bv R W, W the per-atom polar rotation
// (counts: valence functions per atom) of (Bv R)^T S Ref, which turns each
// atom's localised functions to the largest overlap with Ref (N x No).
void mbf_driver_align_valence(const mbf_driver_state& s, double* Bv, const double* R,
                              const double* Ref, const int* counts);

// Times one phase under a named timer (collective); the run summary lists
// the totals.
struct mbf_phase_timer {
  const char* name;
  explicit mbf_phase_timer(const char* n);
  ~mbf_phase_timer();
  mbf_phase_timer(const mbf_phase_timer&) = delete;
  mbf_phase_timer& operator=(const mbf_phase_timer&) = delete;
};

} // namespace talvero
