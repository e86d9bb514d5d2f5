// The stops of the spin-orbital family's kernels and drivers.
#pragma once

#include <cmath>

namespace talvero {

// Denominators smaller than this in magnitude stop the run: the occupied and
// virtual orbital energies meet and the perturbed amplitudes are undefined.
inline constexpr double so_min_denominator = 1e-12;

// `what` names in words the amplitudes or energy being formed.
[[noreturn]] void so_stop_zero_denominator(const char* what);

inline void so_check_denominator(double den, const char* what) {
  if (!(std::abs(den) >= so_min_denominator)) so_stop_zero_denominator(what);
}

} // namespace talvero
