// Atomic fragments fitted on the grid: the molecular density as a sum of
// atom-centred spherical expansions in 200 radial functions per atom,
//   chi_i(r) = N0 e^(-x/2) L_i^(2)(x) / sqrt((i+1)(i+2)), x = 34 r,
// N0 = 34^(3/2)/sqrt(4 pi) (orthonormal over space), fitted by weighted
// least squares sum_p w_p (rho_m - rho)^2 / (2 rho) on the Becke-weighted
// fragment grid with Newton steps and an eigenvalue-filtered inverse
// Hessian.
#pragma once

#include <vector>

namespace talvero {

inline constexpr int kFragmentRadialFunctions = 200;

// The 200 values chi_i at the distance of point from centre.
void prop_fragment_radial_basis(double* out, const double* point, const double* centre);

// What the fit leaves on the master: the coefficients (200 per atom), the
// integrated electron count and the last functional value.
struct fragment_fit_result {
  std::vector<double> c;
  double electrons = 0.0;
  double E = 0.0;
};

// Collective: the fit on the named records (packed total density); prints
// the electron count, every Newton step's blocks and the coefficients.
// four != 0: the density of a relativistic Hamiltonian, with its small
// components.
void prop_fit_fragments_grid(const char* molecule, const char* basis, const char* density,
                             int four, fragment_fit_result* result = nullptr);

} // namespace talvero
