// Jobs of the molecular model that the task dispatcher calls.
#pragma once

namespace talvero {

// CHAIN task: walks the molecule along a chain of restrained points.
void mol_chain_task();

} // namespace talvero
