// Special points of an isodensity surface rho = c, a self-test of the
// analytic density derivatives against finite differences, and a
// least-squares fit of a vector field on points by real solid harmonics.
// Serial; they print their progress and store nothing. Derivatives are taken
// over every atom of the basis (whose cut-off radii must be set) with
// third-order basis values; layouts as in density_points.hpp.
#pragma once

namespace talvero {

struct basis_rec;

// f = |g|^2 / 2 with its gradient H g and packed Hessian H H + T.g.
void prop_density_gradnorm_derivs(double* rho, double* g, double* H, double* f, double* gf,
                                  double* Hf, const double* x, const basis_rec* basis,
                                  const double* D);

// Moves x to a point of rho = c where f is stationary within the surface;
// 1 when the step fell to the tolerance, else 0.
int prop_isodensity_gradnorm_search(const basis_rec* basis, const double* D, double* x, int maxit,
                                    double c, double tolerance);

// Moves x to a point of rho = target where g is an eigenvector of H; 1 when
// converged, else 0.
int prop_isodensity_eigen_gradient_search(const basis_rec* basis, const double* D, double* x,
                                          int maxit, int print, double target, double tolerance);

// Prints the density and its first to third derivatives at x with their
// differences from central differences (step 1e-4 bohr).
void prop_density_derivative_selftest(const basis_rec* basis, const double* D, const double* x);

// Fits the field F (3 per point) at n weighted points by the (L+1)^2 real
// solid harmonics of degrees 0 .. L (L <= 9) and prints the normal matrix,
// projections, eigenvalues, coefficients, field and residuals. Directions
// with eigenvalues at most 1e-12 of the largest are left out of the inverse.
void prop_solid_harmonic_field_fit(const double* F, const double* x, const double* w, int n,
                                   int L);

} // namespace talvero
