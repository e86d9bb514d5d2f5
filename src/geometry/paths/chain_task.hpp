// CHAIN: walks the molecule along a chain of points in the space of the
// restrained internal coordinates ("confine" records), with two restrained
// optimisations per point.
#pragma once

namespace talvero {

// Collective; the master rewrites the records and prints.
void mol_chain_task();

} // namespace talvero
