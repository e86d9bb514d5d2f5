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
// The orbital-pair interaction matrices of the MBF hand-over (packed over
// the pairs of the MBF window) and the work records of the step.
inline constexpr record_name<double> mbf_R2{"mbf_R2"};
inline constexpr record_name<double> mbf_Z2{"mbf_Z2"};
inline constexpr record_name<double> tmp_D1{"tmp_D1"};
inline constexpr record_name<double> tmp_da1{"tmp_da1"};
inline constexpr record_name<double> tmp_db1{"tmp_db1"};
inline constexpr record_name<double> tmp_u1{"tmp_u1"};
inline constexpr record_name<double> tmp_va1{"tmp_va1"};
inline constexpr record_name<double> tmp_vb1{"tmp_vb1"};

} // namespace talvero::rec
