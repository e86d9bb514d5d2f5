// The orbital-energy denominators of the correlated families' amplitude
// and energy kernels: when one vanishes, and the stop that names it.
#pragma once

#include <cmath>
#include <span>

namespace talvero {

// A denominator smaller than this in magnitude stops the run: occupied and
// virtual levels meet, and dividing by it would give amplitudes without
// meaning.
inline constexpr double cc_min_denominator = 1e-12;

// Whether the denominator vanishes; one that is no number does not (it is
// left to the iterations' own checks).
inline bool cc_denominator_vanishes(double d) { return std::fabs(d) < cc_min_denominator; }

// The words of the stop of one family.
struct cc_denominator_stop {
  const char* family = "";     // the lead of the line ("U_ family: "), or ""
  const char* what = "";       // the amplitudes or energy being formed, in words
  const char* spins = nullptr; // the spin block, or null
  const char* shell = "";      // where such levels come from ("as in ...")
  const char* advice = "";     // the references to give instead
};

// Master message naming the orbitals (0-based within the correlated occupied
// and the virtual orbitals, printed from 1), then the fatal stop.
[[noreturn]] void cc_stop_zero_denominator(const cc_denominator_stop& stop,
                                           std::span<const int> occupied,
                                           std::span<const int> virtuals);

} // namespace talvero
