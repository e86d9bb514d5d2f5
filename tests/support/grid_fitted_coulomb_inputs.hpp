// The records of the fitted-density grid check on the water model of the
// grid fixture: "Molecule" (charges 8, 1, 1), the fixture's fit basis as
// "Basis" and "Basis2", its grid, and its fitted coefficients as "atomic_d"
// and "da". Stored by the master.
#pragma once

#include "../dft/grids/molecular_grid_fixture.hpp"
#include "molecule/grid_record.hpp"
#include "molecule/record_names.hpp"
#include "molecules.hpp"
#include "records.hpp"
#include "runtime/run.hpp"
#include "scf/record_names.hpp"

namespace talvero::test {

inline void store_grid_fitted_coulomb_inputs(const GridFixture& F) {
  if (!run_state.master) return;
  store_model_molecule({8, 1, 1}, F.coords);
  bas_store(rec::Basis, F.basis);
  bas_store(rec::Basis2, F.basis);
  mol_store_grid(rec::Grid, F.grid);
  write_doubles(rec::atomic_d, F.coef);
  write_doubles(rec::da, F.coef);
}

} // namespace talvero::test
