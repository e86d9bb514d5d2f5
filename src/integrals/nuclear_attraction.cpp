// Placeholders until the nuclear-attraction matrices are built: each stops
// the run naming what is missing.
#include "integrals/nuclear_attraction.hpp"

#include "runtime/run.hpp"

namespace talvero {

void int1e_nuclear_attraction(double*, const basis_rec*, const molecule_rec*, double) {
  run_not_available("nuclear-attraction matrix (int1e_nuclear_attraction)");
}

void int1e_nuclear_attraction_rel(double*, const basis_rec*, const molecule_rec*, int, double) {
  run_not_available("relativistic nuclear-attraction matrix (int1e_nuclear_attraction_rel)");
}

void int1e_nuclear_angular(double*, const basis_rec*, const molecule_rec*, double) {
  run_not_available("magnetic nuclear-attraction matrices (int1e_nuclear_angular)");
}

} // namespace talvero
