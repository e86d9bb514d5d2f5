// Placeholder until the kinetic-energy correction matrices are built: it
// stops the run naming what is missing.
#include "integrals/one_electron/ecp_integrals.hpp"

#include "runtime/run.hpp"

namespace talvero {

void int1e_kinetic_correction(double*, const basis_rec*, const ecp_atom_rec*, double) {
  run_not_available("kinetic-energy corrections (int1e_kinetic_correction)");
}

} // namespace talvero
