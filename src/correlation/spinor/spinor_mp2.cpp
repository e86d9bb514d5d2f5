// Two-spinor MP2 energy.
#include "correlation/spinor/spinor_mp2.hpp"

#include "runtime/run.hpp"

namespace talvero {

void mcm_mp2_half_transform(const char*, const char*, const char*, int, int, int) {
  run_not_available("two-spinor MP2 (mcm_mp2_half_transform)");
}
void mcm_mp2_pair_energies(const char*, const char*, const char*, double*, int, int, int) {
  run_not_available("two-spinor MP2 (mcm_mp2_pair_energies)");
}
void mcm_spinor_mp2(const char*, const char*, const char*, const char*, const char*, double*,
                    double, int, int, int, int) {
  run_not_available("two-spinor MP2 (mcm_spinor_mp2)");
}

} // namespace talvero
