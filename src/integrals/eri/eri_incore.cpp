// Placeholder until the in-core electron-repulsion integrals are built.
#include "integrals/eri/eri_incore.hpp"

#include "runtime/run.hpp"

namespace talvero {

void int2e_eri_full_incore(const basis_rec*, double*, double) {
  run_not_available("in-core two-electron integrals (int2e_eri_full_incore)");
}

} // namespace talvero
