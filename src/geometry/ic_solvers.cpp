// Placeholder bodies until the implementation lands.
#include "geometry/ic_solvers.hpp"

#include "runtime/run.hpp"

namespace talvero {

// No iteration starts, so the tolerance and the limits have no effect.
int ic_solve_bbt(double*, const double*, const double*, const double*, const int*, int, double, int,
                 int) {
  run_not_available("ic solve bbt (ic_solve_bbt)");
}

// Reports separately from ic_solve_bbt and does not fall back on it.
int ic_solve_bbt_mixed(double*, const double*, const double*, const double*, const int*, int,
                       double, int, int) {
  run_not_available("ic solve bbt mixed (ic_solve_bbt_mixed)");
}

// Both output arrays are left unchanged, whatever the other arguments are.
int ic_solve_newton_system(double*, double*, const double*, const double*, const double*,
                           const double*, double, const double*, const int*, int, int, int) {
  run_not_available("ic solve newton system (ic_solve_newton_system)");
}

} // namespace talvero
