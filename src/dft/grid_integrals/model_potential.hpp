// The model exchange potentials of the polynomial-expansion forms "VGGA",
// "VGGA#1" and "VT2" on the stored grid: their potential matrices and the
// integrals of their parameter derivatives against a second density. The
// loop is that of the XC matrices (dft/grid_integrals/xc_matrices.hpp): collective, inputs
// broadcast from the master, points dealt k mod P within every shell,
// results complete on the master. Timer "Numerical Integration".
//
// Density blocks by the functional: type 0 the density; without the
// expansion flag the density and its gradient; type 1 with the flag also
// the kinetic term t; type 2 with the flag also the Laplacian terms l1, l2
// (basis values to second order). The potential of a spin is that of the
// form at the spin's block (xc_poly_value).
#pragma once

#include "dft/functionals/functional_names.hpp"

namespace talvero {

struct basis_rec;
struct grid_rec;
struct molecule_rec;

// Fa (and Fb) = sum over the points of w v_spin chi_k chi_l, packed over the
// basis functions, for the densities Da (and Db). restricted != 0: closed
// shell, only Da and Fa are used. setflag != 0: point set 0, else point set
// 1 (W holds that set's weights, master). The atom positions are the
// molecule's. Results overwritten on the master.
void grid_model_potential_matrices(const molecule_rec* molecule, basis_rec* basis,
                                   const grid_rec* grid, const double* W, const double* Da,
                                   const double* Db, double* Fa, double* Fb,
                                   functional_rec functional, int restricted, int setflag);

// out[k] (poly_count doubles, overwritten on the master) = the sum over the
// points of the derivative of the potential with respect to parameter k at
// the density of D, times the weighted density of P: closed shell 2 w rho(Pa)
// with the alpha block, open shell w rho(Pa) and w rho(Pb) with the alpha
// and beta blocks. Points where a spin density of D is below 1e-10 add
// nothing for that spin.
void grid_model_potential_coeff_integrals(const molecule_rec* molecule, basis_rec* basis,
                                          const grid_rec* grid, const double* W, const double* Da,
                                          const double* Db, const double* Pa, const double* Pb,
                                          double* out, functional_rec functional, int restricted,
                                          int setflag);

} // namespace talvero
