// Geometry optimiser in redundant internal coordinates: one step per call,
// all state in the "Opt." records between calls.
#pragma once

namespace talvero {

// One optimiser step (step -1 prepares); collective, called on every process.
void opt_internal_step();

} // namespace talvero
