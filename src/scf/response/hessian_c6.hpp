// The nonlocal C6 correlation in the analytic second derivatives of the
// fitted-density SCF: its explicit nuclear Hessian, its derivative
// potential matrices (added to the first-order Fock matrices) and the
// response of its potential to the first-order orbitals (added to the
// response products). Nothing happens for a functional without the term.
#pragma once

#include "dft/functionals/functional_names.hpp"
#include "scf/response/hessian_chain.hpp"
#include "scf/scf_data.hpp"

#include <cstdint>
#include <vector>

namespace talvero {

// Adds the explicit C6 Hessian to the Hessian record. Collective.
void scf_hess_c6_setup(const scf_hessian_records& r, const scf_data_rec& scf,
                       const functional_rec& functional);
// The 3N derivative potential matrices of the stored functional's C6 term
// (packed, coordinate k at k np) on the master; empty without the term.
// Collective.
std::vector<double> scf_hess_c6_deriv_matrices(const scf_hessian_records& r,
                                               const scf_data_rec& scf);
// Adds matrices p0 .. p0 + b - 1 of F (when not empty) to the nspin blocks
// of b packed matrices of M (spin s, coordinate p0 + j at (s b + j) np).
void scf_hess_c6_deriv_add(double* M, const std::vector<double>& F, int p0, int b, int nspin,
                           std::int64_t np);
// Adds (F1 C_occ) of the C6 potential's response to the first-order
// orbitals of the count perturbations (blocks of Ca1/Cb1) to F1Ca/F1Cb.
// Collective.
void scf_hess_c6_response(const scf_hessian_records& r, const scf_data_rec& scf, int count);

} // namespace talvero
