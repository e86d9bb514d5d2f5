// Placeholder bodies until the implementation lands.
#include "geometry/ic_hessian.hpp"

#include "runtime/run.hpp"

namespace talvero {

// The array of force constants keeps whatever the caller had in it.
void ic_model_force_constants(const int*, const double*, const int*, double*) {
  run_not_available("ic model force constants (ic_model_force_constants)");
}

// Forms no product: the output vector is left as it was.
void ic_hessian_vector_product(double*, const double*, const double*, const double*, const double*,
                               const double*, const double*, const double*, const double*,
                               const int*, int, int) {
  run_not_available("ic hessian vector product (ic_hessian_vector_product)");
}

// Both derivative sets are taken by reference and neither is read.
void ic_hessian_transport(double*, const double*, const double*, const double*,
                          const ic_geometry_derivs&, const ic_geometry_derivs&, const double*,
                          const int*, int, int) {
  run_not_available("ic hessian transport (ic_hessian_transport)");
}

// The matrix passed first is not projected or otherwise changed.
void ic_project_cartesian_matrix(double*, const double*, const double*, const double*,
                                 const double*, const int*, int, int) {
  run_not_available("ic project cartesian matrix (ic_project_cartesian_matrix)");
}

// Compares nothing and prints no differences; both output arrays stay as they are, and only the
// name is reported.
void ic_hessian_transform_test(double*, double*, const double*, const double*, const double*,
                               const double*, const double*, const double*, const int*, int, int) {
  run_not_available("ic hessian transform test (ic_hessian_transform_test)");
}

} // namespace talvero
