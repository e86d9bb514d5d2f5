#include "jobs/grid_check_wiring.hpp"

#include "input/grid_input.hpp"
#include "input/record_names.hpp"
#include "molecule/record_names.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/record_names.hpp"
#include "selfcheck/grid_potential_check.hpp"

namespace talvero {

namespace {

constexpr int kPathBytes = 128; // size of the path record

} // namespace

void job_grid_potential_check(int mode) {
  grid_potential_check_request q{.mode = mode, .molecule = rec::Molecule, .basis = rec::Basis};
  int built = 0;
  if (mode == GRID_CHECK_MOLECULAR) {
    q.grid = rec::Grid.text;
    q.density = rec::D.text;
  } else if (mode == GRID_CHECK_STORED) {
    q.grid = rec::sGrid.text;
    // A descriptor of the run (a pseudospectral run keeps one) is used as
    // it is; otherwise it is read from the grid group of the library.
    built = run_state.master ? !rec_exists(rec::sGrid.text) : 0;
    message(&built, 1, MSG_INT, 0, 'b');
    if (built) {
      run_master_alone();
      if (run_state.master) {
        char library[kPathBytes] = {};
        rec_read_as(rec::bfname, library, kPathBytes);
        library[kPathBytes - 1] = '\0';
        inp_read_grid_library(library, "sgrid", rec::sGrid.text, rec::Molecule.text, 1);
      }
      run_master_done();
    }
  }
  test_potential_integrals_grid(q);
  if (built && run_state.master) rec_free(rec::sGrid.text);
}

} // namespace talvero
