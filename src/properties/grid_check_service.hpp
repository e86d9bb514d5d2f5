// The grid potential-integral check that the property report runs for the
// print options TEST_PS2, TEST_PS and TEST_PS1. The check lives with the
// self-checks, beside this folder, and the job layer installs the routine
// that runs it before it runs a task.
#pragma once

namespace talvero {

// Collective: runs the check for a grid source (-1 the molecular grid, 0 a
// descriptor from `gtest`, 1 the stored descriptor).
using prop_grid_check_fn = void (*)(int mode);

// Installs the routine (on every process); returns the one replaced.
prop_grid_check_fn prop_set_grid_check(prop_grid_check_fn fn);

// Collective: the installed routine; without one the run stops with the
// not-available line.
void prop_run_grid_check(int mode);

} // namespace talvero
