// Names of the records that the analyses write or are the lowest layer to
// read: the model radii of the input and the points of the isodensity grid.
// Each name is declared once in the program; see runtime/record_name.hpp.
#pragma once

#include "runtime/record_name.hpp"

namespace talvero::rec {

// FREP parameters of the input (written by the input reader).
inline constexpr record_name<mixed_layout> frep{"frep"};
// Isodensity grid: the points (r) and the count of unique points (c).
inline constexpr record_name<double> iso_r{"iso_r"};
inline constexpr record_name<double> iso_c{"iso_c"};

} // namespace talvero::rec
