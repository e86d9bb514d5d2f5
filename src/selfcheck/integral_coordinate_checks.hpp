// Self-checks of integral, fitting, grid and coordinate routines that print
// computed values or patterns for a developer to compare.
#pragma once

namespace talvero {

// The packed 125 x 125 neighbour pattern of a 5 x 5 x 5 lattice (1 where
// two points coincide or are one step apart along an axis), printed with
// out_print_sparsity before and after mat_packed_pivot_sweep. Master only
// prints; runs wherever it is called.
void test_pivot_pattern();

} // namespace talvero
