// The stops of the spin-orbital family's kernels and drivers.
#pragma once

#include "correlation/cc_kernels/denominators.hpp"

#include <cmath>

namespace talvero {

// A denominator below cc_min_denominator in magnitude, or one that is no
// number, stops the run: the occupied and virtual orbital energies meet and
// the perturbed amplitudes are undefined. `what` names in words the amplitudes or energy being formed.
[[noreturn]] void so_stop_zero_denominator(const char* what);

inline void so_check_denominator(double den, const char* what) {
  if (!(std::abs(den) >= cc_min_denominator)) so_stop_zero_denominator(what);
}

} // namespace talvero
