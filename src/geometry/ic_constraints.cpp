// Placeholder bodies until the implementation lands.
#include "geometry/ic_constraints.hpp"

#include "runtime/run.hpp"

namespace talvero {

// Hands its name to run_not_available; the output array is not written.
int opt_constraint_solve(double*, const double*, const double*, const int*, int, int, double, int,
                         int) {
  run_not_available("opt constraint solve (opt_constraint_solve)");
}

// No return statement follows the call, so the call must not come back.
int opt_constraint_project(double*, const double*, const int*, int, int, double) {
  run_not_available("opt constraint project (opt_constraint_project)");
}

// Neither the coordinates nor the constraint list is examined before the report.
int opt_constraint_solve_alternating(double*, const double*, const int*, int, int, int, double) {
  run_not_available("opt constraint solve alternating (opt_constraint_solve_alternating)");
}

// Reports under its own name, which tells it apart from the alternating variant.
int opt_constraint_solve_newton(double*, const double*, const int*, int, int, int, double) {
  run_not_available("opt constraint solve newton (opt_constraint_solve_newton)");
}

// Gives no iteration count or status to a caller.
int opt_constraint_solve_frozen(double*, const double*, const int*, int, int, int, double) {
  run_not_available("opt constraint solve frozen (opt_constraint_solve_frozen)");
}

} // namespace talvero
