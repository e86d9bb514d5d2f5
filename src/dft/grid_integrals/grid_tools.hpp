// Grid routines apart from the integration loops: the fitted density and
// its gradient tabulated at every point of a point set, the distribution of
// the density over s = rho^(-1/3) as a sine series, a symmetric Hessian row
// update and the density of occupied orbitals at a point.
#pragma once

namespace talvero {

struct basis_rec;
struct grid_rec;
struct molecule_rec;

// out[4 g .. 4 g + 3] = (rho, d rho/dx, d rho/dy, d rho/dz) of the fit
// coefficients c at point g (grid-walk order) of the point set of setflag
// (nonzero: point set 0, zero: point set 1); c on the master, out
// (4 npoints doubles) complete on the master. Collective; timer "Numerical
// Integration".
void grid_fit_density_all_points(const molecule_rec* molecule, basis_rec* fit_basis,
                                 const grid_rec* grid, double* out, const double* c, int setflag);

// out[l - 1] = sum over the points of point set 0 with rho > 0 and
// s = rho^(-1/3) <= s_max of w rho sin(l pi s / s_max), l = 1 .. n, rho the
// density of ca and cb (closed: twice that of ca). W, ca, cb on the master,
// out complete on the master. Collective; timer "Numerical Integration".
void grid_density_s_spectrum(const molecule_rec* molecule, basis_rec* fit_basis,
                             const grid_rec* grid, const double* W, const double* ca,
                             const double* cb, double s_max, double* out, int n, int closed);

// H += scale (P^T B + B^T P) on the packed lower triangle over 3 natoms
// coordinates: B holds the 3a x 3 natoms rows of the listed atoms (row
// 3k + t for coordinate t of atoms[k], column-major, leading dimension 3a)
// and P selects their coordinates.
void grid_hess_add_rows_sym(double* H, const int* atoms, const double* B, int a, int natoms,
                            double scale);

// *rho = the sum over the orbitals r < norb with occ[r] != 0 of occ[r]
// phi_r^2, phi_r = sum over the n listed functions i of
// coef[r stride + index_i - offset] values[i step].
void grid_orbital_density_point(double* rho, const double* coef, const double* occ,
                                const double* values, const int* index, int step, int offset,
                                int n, int stride, int norb);

} // namespace talvero
