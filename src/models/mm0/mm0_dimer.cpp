// Task MM0DIMER: brings the molecule and the MM0 parameters into memory on
// every process and releases them; it computes, prints and writes nothing.
#include "models/model_jobs.hpp"
#include "models/record_names.hpp"
#include "molecule/record_names.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

namespace talvero {

void mm0_dimer_task() {
  molecule_rec* mol = mol_load(1, rec::Molecule);
  auto* params = static_cast<mm0data_rec*>(mem(nullptr, sizeof(mm0data_rec), 1));
  if (run_state.master) rec_read_as(rec::mm0data, params, 1);
  message(params, static_cast<int>(sizeof(mm0data_rec)), MSG_CHAR, 0, 'b');
  mem(params, 0, -1);
  mem(mol, 0, -1);
}

} // namespace talvero
