// Fit metric and fit-function moments for the fit comparison.
#include "scf/ri/ri_fit_comparison.hpp"

#include "integrals/coulomb_fit/coulomb_metric.hpp"
#include "integrals/one_electron/overlap_triples.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/record_name.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace talvero {

namespace {
using i64 = std::int64_t;
using vec = std::vector<double>;
i64 tri_fit_comparison(i64 n) { return n * (n + 1) / 2; }
} // namespace

void ri_fit_comparison_records(record_name<molecule_rec> molecule, record_name<basis_rec> fit_basis,
                               record_name<double> inverse_metric, record_name<double> blocks_rec,
                               record_name<double> fit_moments) {
  molecule_rec *mol = mol_load(1, molecule);
  basis_rec *fit = bas_load(1, fit_basis, mol);
  const int M = fit->nf;
  const i64 MM = tri_fit_comparison(M);
  // The spare element keeps V.data() usable when M is 0. Every process needs V, as the metric call
  // below is made outside the master branch.
  vec V(static_cast<std::size_t>(MM) + 1, 0.0);
  int2e_aux_coulomb_metric(V.data(), fit, 0, 0.0);
  if (run_state.master) {
    // Each block is one packed triangle of MM numbers: with M = 3, MM is 6, the inverse metric
    // fills entries 0 to 5, the metric starts at entry 12 and the record takes 144 bytes.
    vec blocks(static_cast<std::size_t>(3 * MM), 0.0);
    rec_read(inverse_metric, 0, blocks.data(), 8 * MM);
    std::copy(V.begin(), V.begin() + MM, blocks.begin() + 2 * MM);
    rec_alloc(blocks_rec, 8 * 3 * MM);
    rec_write(blocks_rec, 0, blocks.data(), 8 * 3 * MM);
    vec m(4 * static_cast<std::size_t>(M));
    int1e_function_moments(fit, m.data());
    rec_write(fit_moments, 0, m.data(), 8 * 4 * i64(M));
  }
  // Gives back the memory stack from mol upwards, fit included, so neither may be used after this.
  mem(mol, 0, -1);
}

} // namespace talvero
