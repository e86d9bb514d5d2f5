// Finite-difference self-checks of the SCF derivative stages: an analytic
// derivative of one stage against central differences (steps of 1e-4 bohr)
// of the quantity it differentiates, computed by the value stage at
// displaced geometries. They print the analytic result, "max=%5.0e" of
// analytic minus numeric for every coordinate and the differences, and
// leave the stored data as they found it: the molecule record ends with
// the reference coordinates, the temporary records ("G_tmp", "H_tmp",
// "Hx_tmp", "Sx_tmp", "S_tmp", "Fa_tmp", "Fb_tmp", "Fax_tmp", "Fbx_tmp",
// "Ex_tmp", "wg_tmp", "Da_tmp", "Db_tmp", "Dax_tmp", "Dbx_tmp") are freed. They need
// the records of a converged SCF ("Molecule", "Basis", the densities).
// Collective; only the master prints and touches records. Each returns the
// largest difference (every process).
#pragma once

#include "scf/gradient/derivative_stages.hpp"
#include "runtime/record_name.hpp"

namespace talvero {

struct ecp_atom_rec;

// Coulomb derivative matrices dJ[D]/dX against differences of J[D].
double scf_check_coulomb_deriv_matrices(const char* density, double cut, int nbf);
// Exchange derivative matrices against differences of the exchange
// matrices (scale 1, one density set, the reference geometry's estimates
// and owner table at every displacement; the master scales them).
double scf_check_exchange_deriv_matrices(const char* density_a, const char* density_b,
                                         const scf_exchange_stage& x, int nbf);
// Exact-exchange gradient against differences of the exchange energy
// x.scale sum_s tr(D_s K_s) (halved for two spins), K from the exchange
// matrices stage; report "Ex(%2d) = numeric (analytic - numeric)".
double scf_check_exchange_gradient(const char* density_a, const char* density_b,
                                   const scf_exchange_stage& x, int nbf);
// Coulomb and exact-exchange Hessians against differences of their
// gradient stages (the exchange one with the estimates and owner table of
// the reference geometry at every step). Report: "H:" and the analytic
// Hessian (packed), "d:", per coordinate the row of analytic minus numeric
// and "max=%5.0e", then "H:" and the numeric Hessian (column q the
// derivative by coordinate q).
double scf_check_coulomb_hessian(const char* density, double cut);
double scf_check_exchange_hessian(record_name<double> density_a, const char* density_b,
                                  const scf_exchange_stage& x);

// XC Hessian against differences of the XC gradient stage (the grid points
// and weights following the displaced atoms), with the same report.
double scf_check_xc_hessian(record_name<double> density_a, record_name<double> density_b, const scf_xc_stage& s);
// The one-electron Hamiltonian derivative matrices (kinetic and nuclear
// attraction with the core-potential terms, non-relativistic, no field)
// against differences of the one-electron Hamiltonian; reports "H(%d):".
double scf_check_one_electron_derivs(record_name<molecule_rec> molecule, record_name<ecp_atom_rec> ecp,
                                     record_name<basis_rec> basis, double cut, int nbf);
// Its comparison phase: the 3N packed derivative matrices held in the record
// hx against central differences of the Hamiltonian of the displaced
// "Molecule"; returns the largest difference on every process.
double scf_check_one_electron_deriv_matrices(record_name<molecule_rec> molecule,
                                             record_name<ecp_atom_rec> ecp, record_name<basis_rec> basis,
                                             record_name<double> hx, double cut, int nbf);
// XC derivative matrices against differences of the XC potential matrices,
// the grid weights recomputed (not stored) at every displaced geometry;
// reports "Fa(%d):" (and "Fb(%d):" when unrestricted).
double scf_check_xc_deriv_matrices(const char* density_a, const char* density_b,
                                   const scf_xc_stage& s, int nbf);
// The nonlocal C6 correlation checks of the densities (closed shell when
// s.restricted: the total density is 2 density_a) on the main point set.
// Hessian: the C6 second derivatives against differences of the C6
// gradient (Hessian report). Gradient: against differences of E6, the
// partition weights of each displaced geometry formed by the XC potential
// stage into "wg_tmp"; report "Ex:" (3 x natoms), then
// "Ex(%2d) = numeric (analytic - numeric)". Derivative matrices: against
// differences of the C6 potential matrices with the same weights; reports
// "Fa(%d):" (and "Fb(%d):" when unrestricted).
double scf_check_c6_hessian(const char* density_a, const char* density_b, const scf_xc_stage& s);
double scf_check_c6_gradient(const char* density_a, const char* density_b, const scf_xc_stage& s);
double scf_check_c6_deriv_matrices(const char* density_a, const char* density_b,
                                   const scf_xc_stage& s, int nbf);
// The closed-shell C6 potential of density against differences of E6 in
// each packed element of "Da_tmp" (a copy of density; steps 1e-4 on the
// diagonal, 5e-5 off it); report "F:", then per element
// "F(%2d,%2d) = numeric (analytic - numeric)".
double scf_check_c6_potential(const char* density, const scf_xc_stage& s, int nbf);
// The closed-shell C6 response to each of the k perturbed densities
// (packed, one after another in perturbed) against differences of the
// potential along them; report "F1(%d):" with each response, then
// "F1(%d): max=%5.0e" and the differences.
double scf_check_c6_response(const char* density, const char* perturbed, const scf_xc_stage& s,
                             int nbf, int k);

// The checks of the stages, on the densities of the SCF just run: Coulomb derivative matrices of the total density "D" and
// exact-exchange derivative matrices and gradient of "Da" (and "Db" when
// the SCF was not a closed shell) and, with dft != 0 (a density-functional
// theory), the XC derivative matrices of the same densities on "Grid" with
// the stored "functional", with the settings of "scf_data"; a functional
// with a nonlocal C6 term adds the five C6 checks (the potential and the
// response of "Da", the latter along "D"). Prints the largest difference of
// each.
void scf_derivative_checks_run(int dft);

} // namespace talvero
