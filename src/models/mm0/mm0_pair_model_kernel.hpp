// Charge moved between the two atoms of a pair by the MM0 bond
// charge-transfer model: electronegativity difference, hardnesses and
// reference charges coupled through the Coulomb interaction of the two
// charge clouds, a distance-dependent conductance and a direct flux, with
// the pair's coupling factor and four switch values.
#pragma once

#include "models/mm0/mm0_params.hpp"

namespace talvero {

struct mm0_pair_model_args {
  const double* pos_a = nullptr;  // 3
  const double* pos_b = nullptr;  // 3
  const double* type_a = nullptr; // atom entry of a (24 doubles)
  const double* type_b = nullptr; // atom entry of b
  const mm0_bond_entry* bond = nullptr;
  const double* Bf = nullptr; // pair entry giving F1, F2 (or null)
  const double* Bp = nullptr; // pair entry giving P1, P2 (or null)
  double x_a = 0.0, x_b = 0.0; // per-atom values compared with the flux thresholds
  int nv = 0;                  // order of the charge cloud
  int order = 0;               // sign of type(a) - type(b)
  int deriv = 0;               // 0, 1 or 2
};

// Values in the order dq, F1, P1, F2, P2, s; gradients by pos_a (deriv >= 1)
// and packed Hessians xx, xy, yy, xz, yz, zz (deriv = 2).
struct mm0_pair_model_result {
  double value[6] = {};
  double grad[6][3] = {};
  double hess[6][6] = {};
};
enum : int { MM0_PM_DQ = 0, MM0_PM_F1, MM0_PM_P1, MM0_PM_F2, MM0_PM_P2, MM0_PM_S };

void mm0_pair_model_kernel(mm0_pair_model_result& out, const mm0_pair_model_args& in);

} // namespace talvero
