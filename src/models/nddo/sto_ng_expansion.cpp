// STO-nG expansions: the tables are not part of this version.
#include "models/nddo/sto_ng_expansion.hpp"

#include "runtime/run.hpp"

namespace talvero {

void nddo_sto_ng_expansion(double*, double*, int, int, int, double) {
  run_not_available("STO-nG expansion of Slater shells (nddo_sto_ng_expansion)");
}

} // namespace talvero
