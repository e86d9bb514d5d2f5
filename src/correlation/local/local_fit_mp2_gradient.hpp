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
// Everything runs over three-index records: it follows the energy step
// (lri_le_mp2_energy with keep set), whose occupied half transforms
// ("Smna", robust "Rmna"), occupied-virtual slices ("Smva", "Rmva"),
// amplitude contractions ("Qmva", robust "Pmva"), density diagonal and
// two-index term it takes over and frees. The Lagrangian comes from the
// virtual back transforms of the amplitude contractions
// (local_fit_mp2_records.hpp), the Fock-type products of densities from
// the occupied slices back-transformed with the density, the response
// products and the exchange-type gradient densities from the kernels of
// local_fit_exchange_kernels.hpp, the Coulomb-type parts from the fit
// vectors of the densities. No array of nfit x nbf^2 is formed; a run
// whose work memory is too small for the kernels' row slices stops with a
// message.
#pragma once

#include "runtime/record_name.hpp"

namespace talvero {

struct lri_le_mp2_gradient_args {
  record_name<int> layout{};  // pair-fit layout ("ICmnn")
  record_name<double> values{};  // pair-fit coefficients ("Cmnn"); overwritten with dL/dc
  record_name<mixed_layout> layout3{}; // robust form: stored integrals ("IMNN"/"VMNN"; values
  record_name<double> values3{}; //   overwritten with dL/dR), else null
  record_name<double> metric{};  // "VMM" (metric in its third packed block)
  record_name<double> PMM{};     // created by the master: packed dL/dV
  record_name<double> Ca{};      // all nbf orbitals, occupied first
  record_name<double> ea{};
  record_name<double> pa{};      // density diagonal of the energy step (freed)
  record_name<double> Da{};      // written: half the relaxed total density (packed)
  record_name<double> D{};       // written: the relaxed total density (packed)
  record_name<double> W{};       // written: the energy-weighted density (packed, negated)
  double conv = 1e-9;            // largest residual element of the z-vector equations
  double eemin = 1e-6;           // orbital-energy difference guard of the density quotients
  int ncore = 0, na = 0, nbf = 0, nfit = 0;
};

// Collective. Writes the records named above for the gradient step of the
// local-fit reference; "PMM" stays, the taken-over records go. Timer "HF response";
// prints " HF response:" and one line per response iteration.
void lri_le_mp2_gradient_densities(const lri_le_mp2_gradient_args& a);

// The local-fit MP2 after the local-exchange reference over its kept
// records: the energy step and, in gradient mode, the relaxed densities and
// gradient records (the three-index records then hold the derivatives).
struct lri_le_mp2_driver_args {
  record_name<int> layout{};  // "ICmnn"
  record_name<double> values{};  // "Cmnn"
  record_name<mixed_layout> layout3{}; // "IMNN" (robust driver)
  record_name<double> values3{}; // "VMNN" (robust driver)
  record_name<double> metric{};  // "VMM"
  record_name<double> PMM{};
  record_name<double> Ca{};
  record_name<double> ea{};
  record_name<double> pa{};      // "ri.pa"
  record_name<double> Da{};
  record_name<double> D{};
  record_name<double> W{};
  double conv = 1e-9;            // residual bound of the response equations
  double eemin = 1e-6;           // orbital-energy difference guard
  double* energy = nullptr;      // master: the SCF energy in, the total out
  int ncore = 0, na = 0, nbf = 0, nfit = 0;
  int closed = 1;                // restricted reference with na = nb
  int gradient = 0;              // 1: gradient mode
};

// Collective. Robust pair fitting with the stored integrals (LE2MP2_N3) and
// the pair fit alone (LEMP2_N3). An open-shell reference stops the run.
void lri_le2_mp2_driver(const lri_le_mp2_driver_args& a);
void lri_le_mp2_driver(const lri_le_mp2_driver_args& a);

} // namespace talvero
