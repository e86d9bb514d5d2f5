// Finite-difference second derivatives (HESSIAN task) and the NSS_NUM
// parameter loop. Both are collective; the master reads and writes the
// records and prints.
#pragma once

#include "properties/property_jobs.hpp"

namespace talvero {

// HESSIAN task. Settings: "num_nd" (0 analytic, 1 forward, 2 central
// differences), "num_dx" (step in bohr), "num_kd" (first step, last step or
// -1 for all, reference flag). Steps 1 .. 3N displace coordinates forward,
// 3N+1 .. 6N backward; a first step of -1 reads every step back from the
// input groups "energy%03d" instead of evaluating. Returns 0 when the
// derivatives are complete (or were available or analytic), 1 when only
// part of the steps was run. reference_grid is the "grid_adapt" value of the
// reference evaluation: 1 (the HESSIAN task) adapts the grid to the
// reference geometry; a geometry job passes its own flag, so that the
// Hessian of one of its steps keeps the grid the job chose (the displaced
// evaluations always keep the grid of the reference). With made given, the
// master learns there which property derivatives ("DipoleX", "PolarizX")
// the Hessian step made or took from the input.
int job_finite_difference(int reference_grid = 1, hessian_property_derivatives* made = nullptr);

// NSS_NUM task: n + 1 energy evaluations announced through "ns_i" (-1 the
// reference, then 0 .. n-1) and the differences of "Energy" and of the
// n-vector "ns_v" over the step "ns_d".
void job_nss_loop();

} // namespace talvero
