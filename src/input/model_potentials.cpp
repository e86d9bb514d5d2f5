// Placeholders until the model potentials are built.
#include "input/model_potentials.hpp"

#include "runtime/run.hpp"

#include <cstdio>

namespace talvero {

// Will evaluate the FREP repulsion model from its parameter record.
void job_frep_theory(const char*, const char*, const char*, const char*, const char*, int mode) {
  char what[96];
  std::snprintf(what, sizeof what, "FREP model potential, mode %d (job_frep_theory)", mode);
  run_not_available(what);
}

// Will evaluate the H0 model energy, gradient and Hessian.
void job_h0_theory(const char*, const char*, const char*, const char*) {
  run_not_available("H0 model potential (job_h0_theory)");
}

// Will sum the 6-12 pair potential over all atom pairs.
void job_pair_potential_6_12(const char*, const char*, const char*, int mode) {
  char what[96];
  std::snprintf(what, sizeof what, "6-12 pair potential, mode %d (job_pair_potential_6_12)", mode);
  run_not_available(what);
}

} // namespace talvero
