// Gauss-Newton fit of the block rotations and orbital energies.
#include "analysis/mbf_fock/oos_rotation_solver.hpp"

#include "runtime/run.hpp"

namespace talvero {

int oos_newton_rotation_solve(double*, double*, const double*, const double*, const int*, int,
                              double, double, double, int, int, int) {
  run_not_available("Newton rotation solver of the block model");
}

int oos_newton_rotation_solve_serial(double*, double*, const double*, const double*, const int*,
                                     int, double, double, double, int, int) {
  run_not_available_alone("Newton rotation solver of the block model");
}

} // namespace talvero
