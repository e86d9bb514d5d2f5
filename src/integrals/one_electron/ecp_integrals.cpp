// Placeholders until the ECP and kinetic-energy correction matrices are
// built: each stops the run naming what is missing.
#include "integrals/one_electron/ecp_integrals.hpp"

#include "runtime/run.hpp"

namespace talvero {

void ecp_local_matrix(double*, const basis_rec*, const ecp_atom_rec*) {
  run_not_available("ECP local term (ecp_local_matrix)");
}

void ecp_semilocal_matrix(double*, const basis_rec*, const ecp_atom_rec*, int) {
  run_not_available("ECP semi-local term (ecp_semilocal_matrix)");
}

void int1e_kinetic_correction(double*, const basis_rec*, const ecp_atom_rec*, double) {
  run_not_available("kinetic-energy corrections (int1e_kinetic_correction)");
}

} // namespace talvero
