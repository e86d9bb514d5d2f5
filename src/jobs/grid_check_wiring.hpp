// The routine that the property report calls for its grid potential-integral
// check (installed by the task dispatcher): it names the records of the grid
// source and, for the stored descriptor, builds that record first.
#pragma once

namespace talvero {

// Collective: mode -1 the molecular grid "Grid" with the density "D", 0 a
// descriptor from `gtest`, 1 the descriptor "sGrid", built from the grid
// input of the run's library when the run has none and removed after the
// check.
void job_grid_potential_check(int mode);

} // namespace talvero
