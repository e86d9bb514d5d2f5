// Coulomb potentials of single fit functions at points: V_P(R) = integral of
// chi_P(r) / |r - R| dr for the functions of one atom, and its derivatives
// with respect to the atom's position; the nuclear attraction of every fit
// function ("vmq") and of point charges, with the gradients of their
// products with a fit coefficient vector.
//
// Tables: the per-exponent records of gint_shell_sph_tables (one atom's
// shell set at its position). Vectors over the fit functions: nfit doubles
// in basis order; gradients: 3 doubles per atom (x, y, z).
#pragma once

#include "integrals/pairs/shell_pairs.hpp"

namespace talvero {

struct basis_rec;
struct molecule_rec;
struct shell_set_rec;

// out (nf of the set, overwritten) = V_P(Rp) for the atom's functions.
void int2e_fit_point_potential(double* out, const prim_centre_rec* tables,
                               const shell_set_rec* set, const double* Rp);

// out (3 nf, overwritten): dV_P(Rp)/dA, the x block, then y, then z; A the
// atom's position.
void int2e_fit_point_field(double* out, const prim_centre_rec* tables, const shell_set_rec* set,
                           const double* Rp);

// The same for a shell set placed at A (the tables are built and released
// here).
void int2e_fit_shell_point_potential(double* out, const shell_set_rec* set, const double* A,
                                     const double* Rp);
void int2e_fit_shell_point_field(double* out, const shell_set_rec* set, const double* A,
                                 const double* Rp);

// out (master, nfit, overwritten) = vmq_P = -sum_j Z_j integral of chi_P
// times the charge distribution of nucleus j (point, or normalised Gaussian
// of the nuclear exponent) over the distance. Collective: fit atoms dealt
// cyclically, summed onto the master.
void int2e_fit_nuclear_potential(const molecule_rec* mol, const basis_rec* fit, double* out);

// grad (master, 3 natom) += the gradient of sum_P c_P vmq_P (c: the master's
// nfit coefficients, broadcast here). Collective.
void int2e_fit_nuclear_potential_grad(const molecule_rec* mol, const basis_rec* fit,
                                      const double* c, double* grad);

// out (master, nfit, overwritten) = -sum_j q_j V_P(R_j) over the point
// charges of the record (its natom positions and charges). Collective.
void int2e_fit_charge_potential(const molecule_rec* charges, const basis_rec* fit, double* out);

// grad (master, 3 doubles per charge and per fit atom, one index space)
// += the gradient of sum_P c_P out_P with respect to the charges' and the
// fit atoms' positions. Collective.
void int2e_fit_charge_potential_grad(const molecule_rec* charges, const basis_rec* fit,
                                     const double* c, double* grad);

} // namespace talvero
