// Placeholders until the pseudospectral SCF is built.
#include "scf/pseudospectral_scf.hpp"

#include "runtime/run.hpp"

namespace talvero {

// Will place the points and weights of the pseudospectral grid.
int scf_pseudospectral_grid(const char*, const char*, const char*, const char*, const char*) {
  run_not_available("pseudospectral grid (scf_pseudospectral_grid)");
}

// Will run Hartree-Fock with Coulomb and exchange on the grid.
void scf_pseudospectral_driver(const char*, const char*, const char*, const char*, const char*,
                               const char*, const double*, double, const char*, const char*,
                               const char*, const char*, const char*, const char*, const char*,
                               const char*, const char*, const char*, const char*, const char*,
                               const char*, const char*, const char*, const char*, const char*,
                               double*, int, int, int, int, int, int) {
  run_not_available("pseudospectral SCF (scf_pseudospectral_driver)");
}

} // namespace talvero
