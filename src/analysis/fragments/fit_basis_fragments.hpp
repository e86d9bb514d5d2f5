// Atomic fragments in the density-fitting basis: the molecular density is
// expanded in the atom-centred fit basis on the Becke-weighted fragment
// grid, and each atom owns the share l_A / sum_B l_B of the density that its
// part l_A of the expansion holds (a stockholder partition). Three fits:
// the basis trimmed to its s shells (free), to its s and p shells and the
// full basis, the last two with every share's dipole held at zero. Each fit
// ends with the charge, dipole and quadrupole table.
//
// Fit functional: the first Newton step minimises the 1/rho-weighted
// squares sum_p w_p (rho_m - rho)^2 / (2 rho); later steps the extended
// Kullback-Leibler divergence sum_p w_p (rho_m - rho - rho ln(rho_m/rho))
// wherever rho_m >= rho / 10, continued below as its second-order expansion
// there (smooth and convex). A point's density is shared where rho_m >=
// rho / 10 (where the expansion describes it); elsewhere it stays with its
// shell's atom. A fit that does not converge prints no charges.
#pragma once

#include "analysis/fragments/fragment_grids.hpp"

#include <vector>

namespace talvero {

struct shell_set_rec;

// A copy of one shell set (on the memory stack) keeping only the shells of
// angular momentum <= lmax; the exponent list is kept whole, exponents left
// without a shell get the range 0..0. A set already within the limit is
// copied unchanged.
shell_set_rec* prop_shell_set_trim(const shell_set_rec* set, int lmax);
// A new basis record (on the memory stack) with every atom's set trimmed to
// lmax and its offset tables rebuilt; prints every set before and after
// (master).
basis_rec* prop_basis_trim_lmax(const basis_rec* basis, int lmax);

// This process's E, gradient g and packed Hessian H of the fit functional at
// the coefficients c over its own points; logarithmic selects the
// Kullback-Leibler form (continued below rho / 10 as above).
void prop_fit_density_terms(double* E, double* g, double* H, const double* c,
                            const basis_rec* fit, const fragment_points_rec& pts, int logarithmic);
// Points are grouped by shell (nr radii per atom). Where the expansion is
// below a tenth of the density no share is taken (the shares l_A / sum l_B
// have a pole where the sum vanishes) and the point's density stays with its
// shell's atom, so that the charges always sum to the molecular charge.
//
// This process's share dipoles d (3 per atom, x y z, electrons counted
// positive) and, when A is given, their derivatives with respect to c:
// A[j + n (3 atom + axis)], column-major n x 3N.
void prop_fit_share_dipoles(double* d, double* A, const double* c, const double* coords,
                            const basis_rec* fit, const fragment_points_rec& pts, int nr);
// This process's share moments: 9 per atom, the solid harmonics of degree
// <= 2 at the displacement from the atom, weighted by its share of rho.
void prop_fit_share_multipoles(double* M, const double* c, const double* coords,
                               const basis_rec* fit, const fragment_points_rec& pts, int nr);

// Newton steps of the analysis' fits at most.
inline constexpr int kFitSteps = 150;

// Collective damped Newton iterations (at most maxit, until the Newton
// decrement is at most tol) from c = 0, each step shortened by a line search
// until the functional (constrained: plus a penalty of the violation) falls.
// constrained != 0 holds the share dipoles at zero once the free fit is near
// its minimum, with the constraints' curvature in the Hessian. The final c
// is left on the master; returns 1 when converged, else 0 (with a line).
int prop_fit_basis_solve(double* c, const double* coords, const basis_rec* fit,
                         const fragment_points_rec& pts, int nr, int constrained, double tol = 1e-8,
                         int maxit = kFitSteps);

// What the analysis leaves on the master: the integrated electron count and
// the three tables (9 values per atom, charge first) of the s, s+p and full
// fits.
struct fit_basis_fragments_result {
  double electrons = 0.0;
  std::vector<double> tables[3];
};

// Collective: the whole analysis on the named records (orbital basis, fit
// basis, packed total density). four != 0: the density of a relativistic
// Hamiltonian, with its small components.
void prop_fit_basis_fragments(const char* molecule, const char* basis, const char* fit_basis,
                              const char* density, int four,
                              fit_basis_fragments_result* result = nullptr);

} // namespace talvero
