// Electron density of a packed density matrix at single points, with its
// gradient, Hessian and third derivatives.
//
// D is packed symmetric over all basis functions ((i, j), i >= j, at
// i(i+1)/2 + j); rho(r) = sum over i, j of D_ij v_i(r) v_j(r). A value block
// holds n rows of s doubles (s = 1, 4, 10, 20), the row of a function being
// its value; x, y, z; xx, yy, zz, xy, xz, yz; xxx, yyy, zzz, xxy, xxz, xyy,
// yyz, xzz, yzz, xyz (the order of bfg_basis_values_d3). idx holds the
// global function number of each row, strictly ascending.
//
// Outputs: gradient x, y, z; Hessian packed xx, xy, yy, xz, yz, zz; third
// derivatives xxx, xxy, xyy, yyy, xxz, xyz, yyz, xzz, yzz, zzz. A kernel of
// order k reads only the first 1, 4, 10 or 20 entries of each row. Serial;
// work space from the memory stack.
#pragma once

namespace talvero {

struct basis_rec;

void prop_density_values_d0(double* rho, const double* D, const double* v, const int* idx, int s,
                            int n);
void prop_density_values_d1(double* rho, double* g, const double* D, const double* v,
                            const int* idx, int s, int n);
void prop_density_values_d2(double* rho, double* g, double* H, const double* D, const double* v,
                            const int* idx, int s, int n);
void prop_density_values_d3(double* rho, double* g, double* H, double* T, const double* D,
                            const double* v, const int* idx, int s, int n);

// Density and gradient at p over every atom of the basis, and the Hessian
// when H is not null. a <= 0: the plain density; a > 0: sum over i, j of
// D_ij S_i(p) S_j(p) with S_i(p) the overlap of function i with the
// Gaussian exp(-a |r - p|^2) (not the density convolved with it). The
// basis's cut-off radii must have been set.
void prop_density_at_point(double* rho, double* g, double* H, const double* p,
                           const basis_rec* basis, const double* D, double a);

// Adds to rho and g (no Hessian) the small components of the density of a
// relativistic Hamiltonian at p: for a <= 0, 1/4 sum D_mn grad S_m . grad S_n
// over small, the small-component copy of the basis (cut-off radii set);
// for a > 0, 1/4 sum over c of D_mn s_mc s_nc with s_mc the overlap of
// d_c S_m with exp(-a |r - p|^2), the counterpart of the large-component
// overlaps of prop_density_at_point.
void prop_small_density_at_point(double* rho, double* g, const double* p, const basis_rec* small,
                                 const double* D, double a);

// Density, gradient, Hessian and third derivatives at p over every atom of
// the basis (third-order basis values).
void prop_density_d3_at_point(double* rho, double* g, double* H, double* T, const double* p,
                              const basis_rec* basis, const double* D);

} // namespace talvero
