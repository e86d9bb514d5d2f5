// Names of the records that the property report and the vibrational
// analysis read.
// Each name is declared once in the program; see runtime/record_name.hpp.
#pragma once

#include "runtime/record_name.hpp"

namespace talvero::rec {

inline constexpr record_name<double> a137{"a137"};
inline constexpr record_name<double> Cm{"Cm"};
inline constexpr record_name<double> Co_a{"Co_a"};
inline constexpr record_name<double> Co_b{"Co_b"};
inline constexpr record_name<double> DipoleX{"DipoleX"};
inline constexpr record_name<double> em{"em"};
inline constexpr record_name<double> F{"F"};
inline constexpr record_name<double> Hessian{"Hessian"};
inline constexpr record_name<int> No{"No"};
inline constexpr record_name<double> on_a{"on_a"};
inline constexpr record_name<double> on_b{"on_b"};
inline constexpr record_name<double> PolarizX{"PolarizX"};
inline constexpr record_name<double> Q1{"Q1"};

} // namespace talvero::rec
