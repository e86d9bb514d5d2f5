// Names of the temporary records of the derivative self-checks.
// Each name is declared once in the program; see runtime/record_name.hpp.
#pragma once

#include "runtime/record_name.hpp"

namespace talvero::rec {

inline constexpr record_name<double> Gx_a{"Gx_a"};
inline constexpr record_name<double> Gx_b{"Gx_b"};

} // namespace talvero::rec
