// Placeholders until the relativistic paths are built.
#include "jobs/relativistic_paths.hpp"

#include "runtime/run.hpp"
#include "runtime/record_name.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"

#include <cstdio>

namespace talvero {

// Will run spinor Hartree-Fock over conventional integrals, then MP2 or a
// model method, and the gradient for HF and MP2.
void job_relativistic_conventional(record_name<molecule_rec>, record_name<basis_rec>, record_name<double>, record_name<double>, record_name<double>,
                                   const char*, const char* theory, int mode, int, int, int, int,
                                   const double*, const double*) {
  char what[160];
  std::snprintf(what, sizeof what,
                "relativistic path for %.64s, mode %d (job_relativistic_conventional)", theory,
                mode);
  run_not_available(what);
}

// Will run spinor Hartree-Fock over density-fitted integrals.
void job_relativistic_ri(record_name<molecule_rec>, record_name<basis_rec>, record_name<basis_rec>, record_name<double>, record_name<double>,
                         record_name<double>, const char*, const char* theory, int mode, int, int, int, int,
                         int, const double*, const double*, const double*) {
  char what[160];
  std::snprintf(what, sizeof what,
                "density-fitted relativistic path for %.64s, mode %d (job_relativistic_ri)", theory,
                mode);
  run_not_available(what);
}

} // namespace talvero
