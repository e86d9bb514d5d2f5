// Relaxed density and gradient quantities of the closed-shell local-fit
// MP2 (plain pair fit or robust form) over the records the local-exchange
// reference keeps.
//
// Every two-electron integral of the reference and of the MP2 energy is
//   (x|y) = c_x^T V c_y + c_x^T E_y + E_x^T c_y,   E = R - V c,
// x, y ordered AO pairs, c^P_x the pair-fit coefficients, R^P_x = (P|x) the
// stored three-index integrals (robust form; the plain fit has E = 0) and
// V the fit metric. The Lagrangian L = E(HF) + E2 + z-vector terms has the
// two-particle part 1/2 sum_xy Gamma_xy (x|y) with
//   Gamma = J-type of (D0, D2) + K-type of (D0, D2) + 4 t~ back-transformed,
// D0 the SCF density, D2 = 2 P - D0, P the relaxed total density and
// t~ = (2K - K^T) / D. With U^P = sum_y Gamma_xy c^P_y and T^P the same
// with E, the derivatives the gradient code contracts are
//   plain:  dL/dc = V U,  dL/dV = +1/2 sym(c^T U);
//   robust: dL/dc = T,    dL/dR = U,  dL/dV = -1/2 sym(c^T U).
// The orbital relaxation follows the RI-MP2 gradient (rimp2_gradient.hpp):
// the Lagrangian L_pq = (C^T dE2/dC)_pq, the density and energy-weighted
// density of ri_mp2_density_and_weighted_density and the z-vector
// equations of the reference's orbital Hessian with G[X] = 2 J[X] - K[X].
//
// The response products and the exchange-type gradient densities run over
// the occupied half transforms of the pair fit ("Smna") and, robust form,
// of the stored integrals ("Rmna") with the kernels of
// local_fit_exchange_kernels.hpp; the pair energies, the Lagrangian and the
// Coulomb-type and amplitude parts hold the three-index quantities dense
// (nfit x nbf^2, a few copies on every process; a run whose work memory is
// too small for them stops with a message), with the fit functions dealt
// over the processes for the Fock-type builds and the occupied orbitals for
// the pair loop.
#pragma once

namespace talvero {

struct lri_le_mp2_gradient_args {
  const char* layout = nullptr;  // pair-fit layout ("ICmnn")
  const char* values = nullptr;  // pair-fit coefficients ("Cmnn"); overwritten with dL/dc
  const char* layout3 = nullptr; // robust form: stored integrals ("IMNN"/"VMNN"; values
  const char* values3 = nullptr; //   overwritten with dL/dR), else null
  const char* metric = nullptr;  // "VMM" (metric in its third packed block)
  const char* PMM = nullptr;     // created by the master: packed dL/dV
  const char* Ca = nullptr;      // all nbf orbitals, occupied first
  const char* ea = nullptr;
  const char* Da = nullptr;      // written: half the relaxed total density (packed)
  const char* D = nullptr;       // written: the relaxed total density (packed)
  const char* W = nullptr;       // written: the energy-weighted density (packed, negated)
  double conv = 1e-9;            // largest residual element of the z-vector equations
  double eemin = 1e-6;           // orbital-energy difference guard of the density quotients
  int ncore = 0, na = 0, nbf = 0, nfit = 0;
};

// Collective. Writes the records named above for the gradient step of the
// local-fit reference and returns E2 (every process). Timer "HF response";
// prints " HF response:" and one line per response iteration.
double lri_le_mp2_gradient_densities(const lri_le_mp2_gradient_args& a);

} // namespace talvero
