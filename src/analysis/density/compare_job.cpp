// COMPARE task: Coulomb measure of the difference of two densities.
#include "analysis/density/compare_job.hpp"

#include "integrals/eri/coulomb_matrix.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"
#include "numeric/linear_algebra/traces.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/record_name.hpp"

#include <cstdint>
#include <cstdio>
#include <initializer_list>

namespace talvero {

void prop_compare_densities(record_name<molecule_rec> molecule, record_name<basis_rec> basis, record_name<double> da0,
                            record_name<double> db0, record_name<double> da1, record_name<double> db1, double* result) {
  molecule_rec* mol = mol_load(1, molecule);
  basis_rec* bas = bas_load(1, basis, mol);
  const int n = bas->nf;
  const std::int64_t pk = static_cast<std::int64_t>(n) * (n + 1) / 2;
  // The two differences, their Coulomb matrices, and one matrix to read into.
  double* dA = mem_take_doubles(5 * pk + 1);
  double* dB = dA + pk;
  double* JA = dB + pk;
  double* JB = JA + pk;
  double* tmp = JB + pk;
  const bool master = run_state.master != 0;
  if (master) {
    // Each record must hold one matrix of this basis: a size mismatch stops
    // the run with the record's name (and reading a missing one stops too).
    for (const char* name : {da0, db0, da1, db1})
      if (rec_exists(name)) rec_alloc(name, 8 * pk);
    rec_read(da0, 0, dA, 8 * pk);
    rec_read(da1, 0, tmp, 8 * pk);
    for (std::int64_t k = 0; k < pk; ++k) dA[k] -= tmp[k];
    rec_read(db0, 0, dB, 8 * pk);
    rec_read(db1, 0, tmp, 8 * pk);
    for (std::int64_t k = 0; k < pk; ++k) dB[k] -= tmp[k];
  }
  for (std::int64_t k = 0; k < 2 * pk; ++k) JA[k] = 0.0;
  // dA and dB are adjacent, so both Coulomb matrices come from one call.
  gint_coulomb_matrix_2c(JA, dA, bas, 2, 1e-15);
  if (master) {
    const double raa = 0.5 * mat_trace_product(JA, dA, n, 0, 0);
    const double rbb = 0.5 * mat_trace_product(JB, dB, n, 0, 0);
    const double rab = 0.5 * mat_trace_product(JA, dB, n, 0, 0);
    std::printf(" raa=%12.10lf\n rbb=%12.10lf\n rab=%12.10lf\n", raa, rbb, rab);
    std::fflush(stdout);
    if (result) {
      result[0] = raa;
      result[1] = rbb;
    }
  }
  mem(dA, 0, -1);
  mem(mol, 0, -1);
}

} // namespace talvero
