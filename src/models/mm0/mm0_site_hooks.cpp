#include "models/mm0/mm0_site_hooks.hpp"

namespace talvero {

void mm0_multipole_site_hook(double* /*field*/, const mm0_site_args& /*site*/) {}

void mm0_multipole_site_grad_hook(double* /*gradient*/, double* /*hessian*/,
                                  const double* /*multipoles*/, const mm0_site_args& /*site*/) {}

void mm0_multipole_site_deriv_hook(double* /*derivs*/, const mm0_site_args& /*site*/) {}

} // namespace talvero
