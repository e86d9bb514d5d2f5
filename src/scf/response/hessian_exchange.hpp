// Two-electron terms of the analytic second derivatives of the Hartree-Fock
// energy over four-centre integrals, for the chain of scf/response/hessian_chain.hpp
// with hartree_fock set. Spin Fock matrices F_s = h + J[D] - K[D_s]
// (closed shell: D_a = D/2 for both spins); the exchange stages form -K
// themselves, so they run with scale 1 over Da (and Db when open).
// Kohn-Sham over the same integrals (the functional of the records named):
// F_s = h + J[D] - x K[D_s] + V_xc,s with x the exact-exchange fraction;
// every stage below then adds the exchange-correlation term of the grid
// (and a fraction 0 forms no exchange at all).
#pragma once

#include "scf/gradient/derivative_stages.hpp"
#include "scf/response/hessian_chain.hpp"
#include "scf/scf_data.hpp"

namespace talvero {

// The exchange stage settings of the chain (scale: the exchange fraction of
// r, the integral threshold cutij[0], the screening records of r).
scf_exchange_stage scf_hess_hf_exchange(const scf_hessian_records& r, const scf_data_rec& scf);

// Collective. Computes the exchange screening records, adds the Coulomb and
// exchange second derivatives at fixed densities to the nuclear block of
// the second-derivative record and allocates the work records Fax (Fbx),
// max(3N, batch) packed matrices, and Dax (Dbx), batch packed matrices
// (the beta ones when open). The screening records are allocated unless
// they exist.
void scf_hess_hf_setup(const scf_hessian_records& r, const scf_data_rec& scf);

// Master: frees, newest first, X and Y of the chain and the work records of
// the set-up.
void scf_hess_hf_release(const scf_hessian_records& r, const scf_data_rec& scf);

// Collective. Fax (Fbx) := dJ[D]/dX - dK[D_s]/dX for the 3N coordinates,
// matrix p of perturbation p.
void scf_hess_hf_deriv_matrices(const scf_hessian_records& r, const scf_data_rec& scf);

// Collective. F1C_j = (J[D1_a + D1_b] - K[D1_s]) C_occ for the count slots
// of Ca1 (Cb1), D1_s = C_occ C1_j^T + C1_j C_occ^T (closed: D1_b = D1_a),
// from the stored integrals r.eri when named, else integral-direct.
void scf_hess_hf_response(const scf_hessian_records& r, const scf_data_rec& scf, int count);

} // namespace talvero
