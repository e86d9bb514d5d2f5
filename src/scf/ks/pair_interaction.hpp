// Interaction matrices between the products of a window of orbitals: the
// fitted Coulomb interaction of all pair densities and, for a functional
// with density-functional exchange, the exchange-correlation kernel between
// them for a spin-restricted and a spin-difference perturbation.
#pragma once

#include "dft/functionals/functional_names.hpp"
#include "runtime/record_name.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/grid_record.hpp"

namespace talvero {

// Names of the records of the step. Outputs and work records are created
// by the master; the work records are freed at the end.
struct scf_pair_interaction_records {
  record_name<molecule_rec> molecule{};
  record_name<basis_rec> basis{};
  record_name<basis_rec> fit_basis{};
  record_name<grid_rec> grid{};
  record_name<double> weights{};   // point weights of the grid's main set
  record_name<double> out_r{};     // packed A x A, R
  record_name<double> out_z{};     // packed A x A, Z (density-functional exchange only)
  record_name<double> orbitals{};  // n x n coefficients
  record_name<double> pair_densities{};
  record_name<double> ground_fit{}; // fitted ground-state (alpha) density
  record_name<double> fitted{};
  record_name<double> fitted_negative{};
  record_name<double> projections{};
  record_name<double> kernel_a{};
  record_name<double> kernel_b{};
};

// Master: pair densities (c_p c_q^T + c_q c_p^T)/2, packed n x n, of the m
// columns from column f of coef_rec, pair p(p+1)/2 + q (q <= p) at element
// (p(p+1)/2 + q) n(n+1)/2 of out_rec.
void scf_orbital_pair_densities(const char* out_rec, const char* coef_rec, int n, int f, int m);

// Collective, timer "V2". U = the fit projections of the A = m(m+1)/2 pair
// densities; R = U^T V^-1 U without density-functional exchange, else
// R = (U + K V^-1 U / 2)^T V^-1 U and Z = (K_s V^-1 U / 2)^T V^-1 U with K
// the restricted and K_s the spin-difference kernel. The inverse metric is
// formed here from the fit basis.
void scf_pair_interaction_matrices(const scf_pair_interaction_records& r, double threshold,
                                   const functional_rec& functional, int f, int m, int four);

} // namespace talvero
