// The stops of the spin-orbital family's kernels and drivers.
#pragma once

#include <cmath>

namespace talvero {

// Denominators smaller than this in magnitude stop the run: the occupied and
// virtual orbital energies meet and the perturbed amplitudes are undefined.
inline constexpr double so_min_denominator = 1e-12;

[[noreturn]] void so_stop_zero_denominator(const char* kernel);

inline void so_check_denominator(double den, const char* kernel) {
  if (!(std::abs(den) >= so_min_denominator)) so_stop_zero_denominator(kernel);
}

} // namespace talvero
