// Analyses of the density in the fit basis: a scan of fits whose
// higher-angular-momentum functions are penalised, with the resulting
// atomic charges and multipole norms; and the uncoupled response of a
// closed-shell density to unit charges in the fit functions and to a
// uniform field, projected on the fit basis.
#pragma once
#include "runtime/record_name.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"

namespace talvero {

// M(i, j) += w X(i, j) (packed Nfit x Nfit) for every pair j <= i whose two
// fit functions belong to one group and both have l != 0; fit_l holds four
// ints per function (group, l, unused, component).
void prop_fit_penalty_add(double* M, const double* X, const int* fit_l, int Nfit, double w);

// Per group (1-based) the charge and the norms of its multipole components
// l = 1 ... L, the sum of the charges, then the table (Nr rows of (L+1)^2
// values; entry (l, k) of group g at l^2 + k + (L+1)^2 g).
void prop_print_fit_multipoles(const double* table, int L, int Nr);

// The scan over penalty weights w = 0, 2^-16 ... 2^8 of the fits of the
// records of the density-fit set-up: metric A and second metric B ("fit_A",
// two packed matrices), projections "fit_v", group charges "fit_Q",
// multipole factors "fit_q" and function labels "fit_l"; x the set-up's
// reference value; flag 1 penalises with A, 0 with B. Collective; printing
// on the master.
void prop_fit_multipole_scan(record_name<double> fit_A, record_name<double> fit_v, record_name<double> fit_Q,
                             record_name<double> fit_q, record_name<int> fit_l, int Nfit, double x, int flag);

// Closed-shell uncoupled response (orbitals and energies records, Na doubly
// occupied orbitals) in the fit basis "Basis2": writes the Coulomb metric
// ("fit_A", packed), the integral and first moments of each fit function
// ("fit_s", 4 Nfit), the projections (P|rho) of the density with those of
// its responses to the three field components ("fit_v", Nfit x 4) and the
// projections of the responses to unit charges in the fit functions
// ("fit_W", packed); prints the response sum a = -4 sum U Z of every
// perturbation. four != 0 takes the scalar-relativistic integrals.
// Collective.
void prop_fit_response(record_name<molecule_rec> molecule, record_name<basis_rec> basis, record_name<basis_rec> fit_basis,
                       record_name<double> orbitals, record_name<double> energies, record_name<double> fit_A,
                       record_name<double> fit_v, record_name<double> fit_s, record_name<double> fit_W, int Na, int four);

} // namespace talvero
