// Placeholder until the chain task is built.
#include "molecule/molecule_jobs.hpp"

#include "runtime/run.hpp"

namespace talvero {

// Will move the restraint targets, optimise, relax and step along the chain.
void mol_chain_task() { run_not_available("chain task (mol_chain_task)"); }

} // namespace talvero
