// The spin-blocked correlated driver: the correlated methods of an
// unrestricted reference over the stored AO integrals. It creates the
// family's start records, transforms the integrals, runs the method's
// amplitude solver and frees every record in reverse order.
#pragma once

#include "correlation/spin_blocked/record_set.hpp"
#include "methods/method_table.hpp"

namespace talvero {

struct sbcc_driver_args {
  const char* eri = nullptr; // stored AO two-electron integrals ("VNNNN")
  const char* Fa = nullptr;  // packed AO Fock matrices
  const char* Fb = nullptr;
  const char* Ca = nullptr;  // N x N MO coefficients
  const char* Cb = nullptr;
  double e_ref = 0.0;        // the SCF energy (master)
  double* e_out = nullptr;   // master: the total energy of the method
  dcc_method method = dcc_method::none;
  sbcc_dims dims{};
  int iterations = 0;        // `ci` iterations, at least 1
  int v4 = 0;                // `ci` v4: 1 keeps the vvvv integrals, 0 the AO ladder
  double thresholds[2] = {1e-6, 1e-6}; // [0] orbital response, [1] amplitudes
  // Gradient runs: the densities of the method, the orbital response and
  // the AO two-particle density written over the stored integral record.
  int derivatives = 0;
  const char* ea = nullptr;  // all N orbital energies of each spin
  const char* eb = nullptr;
  const char* Da = nullptr;  // out: relaxed AO densities (packed) of each spin, total
  const char* Db = nullptr;
  const char* D = nullptr;
  const char* W = nullptr;   // out: total energy-weighted AO density (packed)
  double eemin = 1e-6;       // `scf` eemin: orbital energies closer count as degenerate
};

// Whether the method's energy is built for unrestricted references.
bool sbcc_energy_available(dcc_method m);

// Whether the gradient of a method of the family runs.
bool sbcc_gradient_available(dcc_method m);

// Collective. Returns whether the amplitude equations converged (a solver
// at its iteration limit has printed its not-converged line).
bool sbcc_correlated_driver(const sbcc_driver_args& a);

} // namespace talvero
