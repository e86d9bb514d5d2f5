// MP2 over the stored AO integral records: the first-index transformation
// of the correlated occupied orbitals and the pair energies of a
// closed-shell or unrestricted reference.
#pragma once

#include "runtime/record_name.hpp"

namespace talvero {

struct lri_mp2_args {
  record_name<mixed_layout> integrals{}; // every process's stored AO integral record
  record_name<double> Ca{};        // coefficients and orbital energies
  record_name<double> Cb{};
  record_name<double> ea{};
  record_name<double> eb{};
  record_name<double> Fa{};        // alpha and beta AO Fock matrices (restricted open shell)
  record_name<double> Fb{};
  double* energy = nullptr;        // master: the reference energy on entry, the total on return
  int ncore = 0;                   // frozen core orbitals
  int oa = 0;                      // correlated occupied orbitals (na - ncore, nb - ncore)
  int ob = 0;
  int nbf = 0;
  int restrict_ = 1;               // nonzero: one orbital set "Ca", "ea" for both spins
  int gradient = 0;                // nonzero: the relaxed densities and the two-particle
                                   // density over the integral record
  double threshold = 1e-6;         // of the response equations
  record_name<double> Da{};        // outputs of the gradient mode: relaxed AO spin densities,
  record_name<double> Db{};        // total relaxed density and energy-weighted density
  record_name<double> D{};
  record_name<double> W{};
};

// What the run printed and stored: E2 and its spin parts (master).
struct lri_mp2_result {
  double e2 = 0.0, aa = 0.0, bb = 0.0, ab = 0.0;
};

// Collective. Closed shell (restrict with oa == ob), restricted open shell
// (restrict with oa > ob: seven excitation classes, aa, bb and ab zero) or
// unrestricted (restrict 0). Prints the energy parts on the master. In
// gradient mode it solves the response
// equations, writes the relaxed densities, "D" and "W" and leaves the two-particle density in the values of
// the stored integral record (the integrals are gone afterwards).
lri_mp2_result lri_mp2(const lri_mp2_args& a);

} // namespace talvero
