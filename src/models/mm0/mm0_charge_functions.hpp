// Closed-form charge functions of the MM0 models (the charge dependence of
// a polarisability, the energy of an atom beyond quadratic order in its
// charge, and their per-atom loop), the logistic radial switch, the
// per-atom multipole ranks, and the developer's tables that compare the
// radial functions and the charge energy with central differences.
#pragma once

#include "models/mm0/mm0_params.hpp"

namespace talvero {

// Polarisability of order l (1..3) as a function of the charge q, out[0..n]
// (n = 0, 1, 2 derivatives): c/(2l+1)!! at q = 0, 0 at q = e, linear
// between them (f <= 0) or with a logistic step of height d/(2l+1)!!,
// steepness f and centre g (f > 0).
void mm0_charge_polarisability(double* out, int l, int n, double q, double c, double d,
                               double e, double f, double g);

// (eta/kappa^2)(exp(kappa q) - 1 - kappa q - (kappa q)^2/2), kappa = k/eta,
// out[0..n]; zero for k = 0 (eta must then be nonzero for k != 0).
void mm0_charge_energy_exp(double* out, int n, double q, double chi, double eta, double k);

// exp(-g q^2) (c4 q + c3) q^3 with its first and second derivative (E2 only
// with E1).
void mm0_charge_energy_gauss(double* E, double* E1, double* E2, double q, double g, double c3,
                             double c4);

// Adds every atom's charge energy beyond quadratic order: the Gaussian form
// (avq, v3q, v4q) when v4q is nonzero, else the exponential form (uq, vq,
// 6 v3q). energy += E, first[i] += E', matrix (packed N x N, or null)
// diagonal += E''. A v3q without vq stops the run.
void mm0_atom_charge_terms(double* energy, double* first, double* matrix, const double* q,
                           const int* types, const mm0data_rec* params, int n);

// Prints the exponential charge energy on count + 1 points from z_from to
// z_to with its derivatives and their deviations from central differences.
void mm0_charge_energy_table(int count, double z_from, double z_to, double chi, double eta,
                             double k);

// Logistic switch 1/(1 + e^(a (r - o))), or with a cut-off c > 0 the form
// y/(1 + y), y = (e^(-a(r-o)/4) - e^(-a(c-o)/4))^4, that reaches 0 at r = c
// (0 beyond); f1 and f2 as for the other radial functions.
void mm0_radial_logistic(double* f0, double* f1, double* f2, double r, double a, double o,
                         double c);

// Tabulates one radial function (which > 1: bond-order switch; 0: radial
// weight; otherwise the logistic switch) on 18 points from 0 to 1.0625 s
// (s = c, or 2 o without a cut-off) with its derivatives and their
// deviations from central differences.
void mm0_radial_check(int which, double a, double o, double c);

// Multipole rank of each atom (1, 2 or 3 by the last positive of h11, h22,
// h33, else 0), the number of components (sum of (rank+1)^2 - 1) and the
// packed size of the per-atom blocks (sum of m(m+1)/2).
void mm0_multipole_ranks(int* ranks, int* components, int* block, const int* types,
                         const mm0data_rec* params, int n);

// Per atom: reference charge (the name's colon value plus the type's q0),
// uq and (when given) vq of its type.
void mm0_atom_charge_params(double* q0, double* uq, double* vq, const int* types,
                            const int* colon, const mm0data_rec* params, int n);

// energy += sum of e - uq q0 - vq q0^2 / 2 - F(q0) over the atoms (q0 the
// type's q0, F the charge energy beyond quadratic order): the model energy
// at the reference charge is e.
void mm0_atom_reference_energy(double* energy, const int* types, const mm0data_rec* params,
                               int n);

// out[k N + i] = coordinate k of atom i.
void mm0_coords_transpose(double* out, const double* coords, int n);

// D (3 x G, row-major, zeroed by the caller): for every atom with L_i >= 1
// the block of its order-1 components (z, x, y) at columns f..f+2, f its
// first component: x -> (0, sqrt3, 0), y -> (0, 0, sqrt3), z -> (sqrt3, 0, 0).
void mm0_dipole_map(double* D, const int* levels, int G, int n);

// gradient of atom i += o_i F.
void mm0_field_gradient(double* gradient, const double* o, const double* field, int n);

// Diagonal of atom i's 3 x 3 block of the dipole derivatives += o_i.
void mm0_dipole_deriv_diag(double* dipole_derivs, const double* o, int n);

} // namespace talvero
