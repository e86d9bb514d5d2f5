// Task MM0DIMER: brings the molecule (a dimer: two fragments or more) and
// the MM0 parameters into memory on every process and releases them; it
// computes, prints and writes nothing.
#include "models/model_jobs.hpp"
#include "models/record_names.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/record_names.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

#include <cstdio>

namespace talvero {

void mm0_dimer_task() {
  molecule_rec* mol = mol_load(1, rec::Molecule);
  // The task takes a dimer: a molecule of one fragment has no pair of
  // monomers ('/' lines of the molecule group separate them).
  if (mol->nfrag < 2) {
    if (run_state.master)
      std::printf("\n MM0DIMER: the molecule has %d fragment%s: the task takes a dimer, two"
                  " fragments separated by a '/' line in the molecule group\n",
                  mol->nfrag, mol->nfrag == 1 ? "" : "s");
    run_stop_all();
  }
  auto* params = static_cast<mm0data_rec*>(mem(nullptr, sizeof(mm0data_rec), 1));
  if (run_state.master) rec_read_as(rec::mm0data, params, 1);
  message(params, static_cast<int>(sizeof(mm0data_rec)), MSG_CHAR, 0, 'b');
  mem(params, 0, -1);
  mem(mol, 0, -1);
}

} // namespace talvero
