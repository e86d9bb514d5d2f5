// MP2 over the stored AO integral records: the first-index transformation
// of the correlated occupied orbitals and the pair energies of a
// closed-shell or unrestricted reference.
#pragma once

namespace talvero {

struct lri_mp2_args {
  const char* integrals = nullptr; // every process's stored AO integral record
  const char* Ca = nullptr;        // coefficients and orbital energies
  const char* Cb = nullptr;
  const char* ea = nullptr;
  const char* eb = nullptr;
  const char* Fa = nullptr;        // alpha and beta AO Fock matrices (restricted open shell)
  const char* Fb = nullptr;
  double* energy = nullptr;        // master: the reference energy on entry, the total on return
  int ncore = 0;                   // frozen core orbitals
  int oa = 0;                      // correlated occupied orbitals (na - ncore, nb - ncore)
  int ob = 0;
  int nbf = 0;
  int restrict_ = 1;               // nonzero: one orbital set "Ca", "ea" for both spins
  int gradient = 0;                // nonzero: the relaxed densities and the two-particle
                                   // density over the integral record
  double threshold = 1e-6;         // of the response equations
  const char* Da = nullptr;        // outputs of the gradient mode: relaxed AO spin densities,
  const char* Db = nullptr;        // total relaxed density and energy-weighted density
  const char* D = nullptr;
  const char* W = nullptr;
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
