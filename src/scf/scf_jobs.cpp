// Placeholders until the SCF, density-fitting and RI drivers are built.
#include "scf/scf_jobs.hpp"

#include "runtime/run.hpp"

#include <cstdio>

namespace talvero {

// Will build starting orbitals from atomic densities.
void scf_initial_guess() { run_not_available("initial guess (scf_initial_guess)"); }

// Will solve the spherical-atom SCF per element and update "Basis".
void scf_atomic_calculations(int mode) {
  char what[96];
  std::snprintf(what, sizeof what, "atomic SCF, mode %d (scf_atomic_calculations)", mode);
  run_not_available(what);
}

// Will analyse the fragment guess with localised orbitals.
void lri_fragment_guess_analysis() {
  run_not_available("fragment guess analysis (lri_fragment_guess_analysis)");
}

// Will fit the density to the auxiliary basis and print the fit section.
void scf_d1fit_task() { run_not_available("density fit (scf_d1fit_task)"); }

// Will fit density and potential for the functional fit.
void scf_functional_fit_task() { run_not_available("functional fit (scf_functional_fit_task)"); }

// Will report the errors of the fitted diagonal two-electron integrals.
void ri_test_diagonal_errors() { run_not_available("fit test (ri_test_diagonal_errors)"); }

// Will optimise the exponents of the auxiliary basis.
void ri_opt_task() { run_not_available("auxiliary basis optimisation (ri_opt_task)"); }

// Will run the SCF for the density-functional words and store the results.
void scf_dft_job(const char* theory, const char*, int four, int mode) {
  char what[160];
  std::snprintf(what, sizeof what, "DFT/SCF driver for %.64s, four %d, mode %d (scf_dft_job)",
                theory, four, mode);
  run_not_available(what);
}

// Will form the packed density of the occupied columns.
void scf_density_build(const char* density, const char*, const char*, int, int) {
  char what[96];
  std::snprintf(what, sizeof what, "density build of %.16s (scf_density_build)", density);
  run_not_available(what);
}

} // namespace talvero
