// Names of the work records of the integral layer's fitted Coulomb builds.
// Each name is declared once in the program; see runtime/record_name.hpp.
#pragma once

#include "runtime/record_name.hpp"

namespace talvero::rec {

// Summed density of a fitted Coulomb term (packed) and its projection onto
// the fit functions, gamma_P = (P|mn) D_mn.
inline constexpr record_name<double> ri_Jdens{"ri.Jdens"};
inline constexpr record_name<double> ri_Jgamma{"ri.Jgamma"};

} // namespace talvero::rec
