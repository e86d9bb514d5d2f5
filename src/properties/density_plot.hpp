// Electron density and four derived quantities on a regular grid laid along
// the principal axes of the molecule, printed as "f>" lines for plotting.
#pragma once

namespace talvero {

struct basis_rec;

// Point record of the evaluators, in this order.
struct prop_density_point {
  double rho;
  double grad[3];
  double hess[6];  // packed xx, xy, yy, xz, yz, zz
  double t;        // sum D(m, n) grad phi_m . grad phi_n (0 for a fitted density)
};

// The five printed columns of a point: rho, |grad rho| rho^(-4/3),
// (laplacian rho) rho^(-5/3), (g^T H g) rho^(-13/3) and |grad rho|^2 / (rho t).
// Where rho <= 0 the powers are undefined and columns 2 ... 5 are 0; where
// t <= 0 (a fitted density has no orbital kinetic term) column 5 is 0.
void prop_density_columns(const prop_density_point& p, double* out);

// The contraction for one point over m listed functions: phi holds 10
// entries per function (value, x, y, z, xx, yy, zz, xy, xz, yz), numbers
// their global function numbers, D the packed density over the basis.
// want_t nonzero also forms t.
void prop_density_derivatives_at_point(prop_density_point* out, const double* D,
                                       const double* phi, const int* numbers, int m, int want_t);

// rho and its derivatives at a point from fit coefficients c (t = 0), resp.
// from the packed density matrix D. The basis cut-off radii must be set.
void prop_density_point_fitted(const basis_rec* fit, const double* c, const double* point,
                               prop_density_point* out);
void prop_density_point_ao(const basis_rec* basis, const double* D, const double* point,
                           prop_density_point* out);

// Grid of the plot: origin, three unit axes and the point counts n_a per
// half-axis, and the step (bohr).
struct prop_plot_frame {
  double origin[3];
  double axes[9];
  int n[3];
  double step;
};

// The frame for n atoms (coordinates 3n): two or more atoms the principal
// box of their positions widened by 2 bohr along each non-flat axis; one
// atom a line from the coordinate origin along x, 8 bohr each way. Step
// 0.005 bohr, doubled until the grid holds at most max_points points.
prop_plot_frame prop_density_plot_frame(const double* coords, int n, long long max_points);

// Collective. mode 1: the fitted density (basis_name the fit basis, rec1 and
// rec2 the alpha and beta coefficients, summed); mode 2: the packed density
// matrix rec1 over the orbital basis (rec2 unused). Prints "DeNSiTy PLoT:",
// the header "f># nx=.. ny=.. nz=.. nf=5" and one "f>" line per point,
// slice by slice; for one atom the half line k >= 0 only. Grids larger
// than 250000 points are sampled with a larger step, which is then
// printed.
void prop_density_plot(const char* molecule_name, const char* basis_name, const char* rec1,
                       const char* rec2, int mode);

} // namespace talvero
