// Placeholders until the relativistic one-electron matrices are built: each
// stops the run naming what is missing.
#include "integrals/one_electron/relativistic_matrices.hpp"

#include "runtime/run.hpp"

namespace talvero {

void int1e_overlap_rel(double*, const basis_rec*, int, double) {
  run_not_available("relativistic overlap matrix (int1e_overlap_rel)");
}

void int1e_kinetic_rel(double*, const basis_rec*, int, double) {
  run_not_available("relativistic kinetic-energy matrix (int1e_kinetic_rel)");
}

void int1e_moments_rel(double*, const basis_rec*, int, double) {
  run_not_available("relativistic dipole matrices (int1e_moments_rel)");
}

} // namespace talvero
