// Critical points of the electron density (points where its gradient
// vanishes): Newton searches from every node of a regular grid over the
// principal box of the nuclei (enlarged by 2 bohr), merged over the
// processes; points on nuclei are dropped. Each remaining point is printed
// with its density and the ascending eigenvalues of the density Hessian,
// whose signs tell its kind (- - - maximum, - - + bond, - + + ring,
// + + + cage).
//
// Densities: mode 1, a fitted density sum c_k f_k(r) over the functions of
// the basis (c the sum of two coefficient records); other modes, a packed
// density matrix over the basis.
#pragma once

#include <vector>

namespace talvero {

struct basis_rec;
struct molecule_rec;

// One Newton search from x (in/out): result 1 when it converged to within
// tolerance, 0 when it stopped (non-positive density, a singular Hessian, a
// step or a drift beyond step_limit, or 16 steps). rho and H (packed) get
// the last values. Atoms are screened once by the basis cut-off radii at the
// start point.
int prop_critical_point_newton_fit(const basis_rec* basis, const double* c, double* x, double* rho,
                                   double* H, double tolerance, double step_limit);
int prop_critical_point_newton(const basis_rec* basis, const double* D, double* x, double* rho,
                               double* H, double tolerance, double step_limit);

// Collective: reads the density, searches, merges and prints.
void prop_density_critical_points(const char* molecule, const char* basis, const char* first,
                                  const char* second, int mode);

// Collective search phase of prop_density_critical_points on loaded inputs
// (density present on every process) with node spacing h (bohr): the master
// returns the merged entries (10 doubles each: x, y, z, rho, packed Hessian)
// that lie 0.1 bohr or more from every nucleus; the others get an empty list.
std::vector<double> prop_critical_points_search(const molecule_rec* mol, const basis_rec* basis,
                                                const double* density, int mode, double h);

} // namespace talvero
