// Coupled-cluster doubles (CCD_OLD) and CI doubles (CID_OLD) of a
// closed-shell or an unrestricted reference over the stored AO integrals,
// with the amplitudes, residuals and integral pair blocks dealt over the
// processes by occupied orbital. Both solve G = K + D T + (CI terms)
// [+ (CC terms)] with the energy E = (<K|T> + <G|T>) / (1 + <T|T>), G - E T
// driven to zero (closed shell with DIIS over four slots).
#pragma once

#include "runtime/record_name.hpp"

namespace talvero {

struct doubles_driver_args {
  record_name<mixed_layout> integrals{}; // every process's stored AO integral record
  record_name<double> Ca{};        // MO coefficients (N x N) and orbital energies
  record_name<double> Cb{};
  record_name<double> ea{};
  record_name<double> eb{};
  double* energy = nullptr;        // master: reference energy on entry, total on return
  double threshold = 1e-6;         // on the residual norm
  int nc = 0;                      // frozen core orbitals
  int noa = 0, nob = 0;            // correlated occupied orbitals of each spin
  int n = 0;                       // orbitals (basis functions)
  int restricted = 1;              // nonzero: restricted reference
  int iterations = 50;             // iteration limit
  // Closed-shell CID, when all three are named: the one-particle density
  // record of the caller (its correlation part in the orbital basis on the
  // way, the relaxed alpha density afterwards), and the relaxed total
  // density and energy-weighted density the response part writes; the
  // stored integral record then holds the AO two-particle density.
  record_name<double> Da{};
  record_name<double> D{};
  record_name<double> W{};
};

// Collective. Returns the correlation energy (master). For a closed shell
// with the density records named, mcscf_cid_driver also solves the orbital
// response of its energy and leaves the relaxed densities and the
// two-particle density for a gradient.
double mcscf_ccd_old(const doubles_driver_args& a);
double mcscf_cid_driver(const doubles_driver_args& a);

} // namespace talvero
