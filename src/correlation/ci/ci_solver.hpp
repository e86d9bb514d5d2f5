// Full CI in an active space: a Davidson iteration over every determinant of
// the active orbitals, and the active-space CI step of a restricted
// reference (frozen-core operator, active integrals, states, report).
#pragma once

#include "correlation/ci/ci_strings.hpp"
#include "runtime/record_name.hpp"

#include <cstdint>
#include <vector>

namespace talvero {

struct dci_full_ci_args {
  const double* h = nullptr; // master: packed active one-electron operator
  const double* g = nullptr; // master: active (ij|kl) packed twice
  int na = 0, nb = 0, n = 0; // active electrons and orbitals
  int M = 1;                 // roots
  double threshold = 1e-6;   // on the residual norm of each root
  double core_energy = 0.0;  // added to the eigenvalues
  int print = 1;
  // Master, optional: the iteration runs in this subspace of the full space
  // (vectors in its order and phases); H is the full-space Hamiltonian
  // restricted to it.
  const dci_level_space_map* space = nullptr;
  // Every process, instead of `space`: with level_limit >= 0 the iteration
  // runs in the level-truncated space of that excitation limit through the
  // level-blocked kernels (vectors in its block order and phases); the full
  // space is never formed.
  int level_limit = -1;
};

// Master: total energies, <S^2> and the M vectors (vector k at k D, D the
// dimension of the space); converged (every process): 1 when every root's
// residual is below the threshold, 0 when the subspace of 64 vectors per
// root filled first.
struct dci_full_ci_result {
  std::vector<double> energies, spin_square, vectors;
  int converged = 0;
};

// Start vectors from an explicit Hamiltonian, on the master: the selected
// determinants (positions in the space of the iteration), H among them
// (packed, without a.core_energy), its M lowest eigenvalues and the
// eigenvectors expanded into the whole space (vector k at k F).
struct dci_explicit_start_result {
  std::vector<std::int64_t> selected;
  std::vector<double> hamiltonian, eigenvalues, vectors;
};

// Collective. Selects the min(F, limit) determinants of lowest diagonal
// (ascending, lower index first among equal values; the whole space in index
// order when it has at most limit determinants).
dci_explicit_start_result mcscf_dci_explicit_start(const dci_full_ci_args& a, int limit);

// Collective. Stops the run with a message naming the space and the memory
// it needs when the vectors do not fit the memory stack.
dci_full_ci_result mcscf_full_ci_davidson(const dci_full_ci_args& a);

// Collective. Frozen core of the first nc columns of "Ca": the core energy
// E0 = E_nuc + 2 Tr(Dc h) + Tr(Dc G(Dc)) (printed), and on the master the
// packed core Fock operator h and the packed-twice integrals g over the
// orbitals nc..N-1.
struct corr_ci_core_rec {
  double E0 = 0.0;
  std::vector<double> h, g;
};
corr_ci_core_rec corr_ci_core_and_integrals(const char* eri, int N, int nc, double e_nuc);

struct corr_ci_args {
  record_name<mixed_layout> integrals{}; // every process's stored AO integral record
  int K = 0;                       // excitation limit of the theory word
  int nc = 0;                      // frozen core orbitals
  int na = 0, nb = 0;              // electrons of the molecule
  int N = 0;                       // basis functions = orbitals
  int states = 1;                  // roots wanted
  int state = 0;                   // the state whose energy is the result
  double e_nuc = 0.0;
  double threshold = 1e-6;
};

// Collective. Returns on the master the state energies (total) and prints
// the CI report; the energy of the selected state is the result of the
// theory word.
std::vector<double> corr_ci_active_space(const corr_ci_args& a);

} // namespace talvero
