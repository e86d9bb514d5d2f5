// Davidson solver of the level-truncated determinant CI in an active space,
// with every vector kept in records (vector v of a record at double v*NK,
// blocks in the order of the level tables of ci_strings.hpp).
#pragma once

#include "runtime/record_name.hpp"

namespace talvero {

struct dci_solver_args {
  record_name<double> h_record{};   // packed active one-electron operator
  record_name<double> eri_record{}; // active (tu|vw) packed twice
  // Density records (alpha, beta, total one-particle, two-particle).
  record_name<double> da_record{};
  record_name<double> db_record{};
  record_name<double> d_record{};
  record_name<double> p_record{};
  // On each residual norm; also the least part of a unit-length correction
  // that must remain after its projection on the subspace (at least 1e-8).
  double threshold = 1e-6;
  // At least M NK doubles: receives the Ritz vectors; with restart set it
  // also supplies M orthonormal start vectors.
  record_name<double> vector_record{};
  record_name<double> energy_record{}; // M total energies
  const double* core_energy = nullptr; // master
  const double* weights = nullptr;     // master: M state weights, or null
  int na = 0, nb = 0, n = 0, K = 0, M = 1;
  int bra_state = 0, ket_state = 0; // density pair without weights
  int restart = 0;
  int print = 0;
};

// Collective: the M lowest states of the level space (1 <= M <= NK), their
// total energies, Ritz vectors and (state-averaged with weights) densities.
// Cycles of at most 24 subspace diagonalisations without collapse (at most
// min(24 M, NK) trial vectors); while roots stay above the threshold and a
// cycle roughly halves their largest residual, the next cycle starts from
// the Ritz vectors (at most 8 cycles). Roots left open are reported.
// Without restart the start vectors are the M lowest eigenvectors of H
// among the 8 M determinants of lowest diagonal and, when the space is
// larger, one vector spread over every determinant. The correction of a root
// divides its residual by the level-space diagonal minus its eigenvalue. Returns the number of
// roots left above the threshold (every process).
int mcscf_determinant_ci_solver(const dci_solver_args& a);

} // namespace talvero
