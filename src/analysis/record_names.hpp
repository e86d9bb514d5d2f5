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

// MBF analysis: the moment matrices it reads (written by the property
// report), its final coefficients, Fock matrices and bond orders.
inline constexpr record_name<double> mbf_Sx{"mbf_Sx"};
inline constexpr record_name<double> mbf_Ca{"mbf_Ca"};
inline constexpr record_name<double> mbf_Cb{"mbf_Cb"};
inline constexpr record_name<double> mbf_Fa{"mbf_Fa"};
inline constexpr record_name<double> mbf_Fb{"mbf_Fb"};
inline constexpr record_name<double> mbf_O{"mbf_O"};

} // namespace talvero::rec
