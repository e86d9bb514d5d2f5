// Coupled-perturbed Kohn-Sham equations of the fitted-density model,
//   (e_a - e_i) x_ai + [F1(x)]_ai = -y_ai,
// for many right-hand sides, F1(x) the fitted Coulomb plus
// exchange-correlation response (or, for Hartree-Fock, the four-centre
// Coulomb and exact-exchange response) to the density change of the
// rotation x.
// Response vectors: the alpha block nva x Na (virtual index fastest), then
// for an open shell the beta block nvb x Nb.
#pragma once

#include "scf/response/hessian_chain.hpp"
#include "scf/scf_data.hpp"

#include <cstdint>

namespace talvero {

// Collective. Solves for the count right-hand sides of r.Y (one response
// vector after another) and writes the solutions to r.X, which must have
// room for count vectors. Blocks of scf_hessian_batch perturbations share
// one orthonormal trial space (records r.leX, r.leAX) of at most
// K = scf.iterations[1] vectors per perturbation; the last three
// perturbations (the field components) form a block of their own. The
// products with the response operator come from scf_hessian_response_products
// over r.Ca1/r.Cb1 -> r.F1Ca/r.F1Cb, which uses r.da1 ... r.fb1 as work
// space. Converged when every residual norm is below
// scf.convergence[1]; a block whose subspace fills up (or whose new
// vectors are all dependent) with a residual still above it stops the run
// through run_stop_not_converged, with no solution written. K below 3
// leaves no room for an iteration and stops the run with a message.
void scf_cpks_solve(const scf_hessian_records& r, const scf_data_rec& scf, int four, int count);

} // namespace talvero
