// Magnetic-perturbation operator matrices.
#include "scf/magnetic_operators.hpp"

#include "runtime/run.hpp"

namespace talvero {

void scf_magnetic_operators(const char* molecule, const char* basis, const char* fit_basis,
                            const char* dipole_out, const char* fock_out,
                            const char* beta_fock_out, double threshold, const char* alpha_fit,
                            const char* beta_fit) {
  (void)molecule;
  (void)basis;
  (void)fit_basis;
  (void)dipole_out;
  (void)fock_out;
  (void)beta_fock_out;
  (void)threshold;
  (void)alpha_fit;
  (void)beta_fit;
  // The Fock-type matrices need the Coulomb term of the fitted densities;
  // without it no set is written.
  run_not_available("Coulomb angular integrals of the fitted density (int2e_coulomb_fit_angular)");
}

} // namespace talvero
