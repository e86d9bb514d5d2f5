#include "models/nddo_integrals/two_centre_blocks.hpp"

#include "models/nddo/two_centre_fitted.hpp"
#include "models/nddo_integrals/angular_blocks.hpp"
#include "models/nddo_integrals/fitted_radial.hpp"

#include <cmath>

namespace talvero {

int nddo_two_centre_block(double* block, const double* A, const double* B,
                          const nddo_fit_term_rec* terms, int la, int lb, int mode, int deriv) {
  if (la != 0 || lb != 0)
    return nddo_two_centre_block_fitted(block, A, B, terms, la, lb, mode, deriv);
  const double r[3] = {A[0] - B[0], A[1] - B[1], A[2] - B[2]};
  const double R = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
  double f = 0.0, df = 0.0, X = 0.0, Xd = 0.0;
  nddo_radial_fit_eval(&f, deriv ? &df : nullptr, terms, R);
  // The bond-frame element (the axial or the multipole form of l1 = l2 = 0).
  auto bond_element = [mode](double* x, const double* value) {
    if (mode == NDDO_BLOCK_AXIAL)
      nddo_axial_block_expand(x, value, 0, 0);
    else
      nddo_axial_block_from_multipoles(x, value, 0, 0, 0);
  };
  bond_element(&X, &f);
  if (!deriv) {
    // The rotation of l = 0 is 1: the element itself (the product's sums
    // start from zero, which turns -0 into +0).
    block[0] = 0.0 + X;
    return 1;
  }
  // Only the distance moves: f'(R) r_c / R (the rotation's derivatives vanish).
  bond_element(&Xd, &df);
  for (int c = 0; c < 3; ++c)
    block[c] = 0.0 + (0.0 + Xd) * r[c] / R;
  return 1;
}

} // namespace talvero
