// Entry points of the response model for sites with induced multipoles of
// order two or more, at the three places where the permanent field, its
// gradient and its coordinate derivatives are complete. The model has no
// such site terms: each leaves every argument as it is.
#pragma once

#include "models/mm0/mm0_site_matrices.hpp"

namespace talvero {

// After the permanent field at the induced components (field: P values).
void mm0_multipole_site_hook(double* field, const mm0_site_args& site);
// After the gradient (3N) and Hessian (packed 3N, or null) of the
// permanent field contracted with the multipole weights (P values).
void mm0_multipole_site_grad_hook(double* gradient, double* hessian, const double* multipoles,
                                  const mm0_site_args& site);
// After the coordinate derivatives of the field (3N x P rows).
void mm0_multipole_site_deriv_hook(double* derivs, const mm0_site_args& site);

} // namespace talvero
