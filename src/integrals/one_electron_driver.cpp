// Placeholder until the one-electron integral driver is built.
#include "integrals/one_electron_driver.hpp"

#include "runtime/run.hpp"

namespace talvero {

// Will compute the one-electron matrices over the basis of the molecule.
void int1e_stv_driver(const char*, const char*, const char*, const char*, const char*,
                      const char*, const double*, const char*, const char*, const char*,
                      const char*, const char*, double*, const double*, double*, int) {
  run_not_available("one-electron integrals (int1e_stv_driver)");
}

} // namespace talvero
