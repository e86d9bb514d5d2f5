// Names of the records that the correlated methods write and read.
// Each name is declared once in the program; see runtime/record_name.hpp.
#pragma once

#include "runtime/record_name.hpp"

namespace talvero::rec {

// First-index-transformed integrals (i mu|nu lambda) of the correlated
// alpha (beta) occupied orbitals, dealt over the processes by orbital.
inline constexpr record_name<double> Rnnna{"Rnnna"};
inline constexpr record_name<double> Rnnnb{"Rnnnb"};
// Open-shell denominator shifts of a restricted open-shell MP2 (N doubles,
// set at the open orbitals).
inline constexpr record_name<double> ro_shift{"ro_shift"};

} // namespace talvero::rec
