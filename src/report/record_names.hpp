// Names of the records the report reads itself: the atom count and the energy
// gradient, Hessian, dipole derivatives and polarizability of an evaluation.
// Each name is declared once in the program; see runtime/record_name.hpp.
#pragma once

#include "runtime/record_name.hpp"

namespace talvero::rec {

inline constexpr record_name<double> DipoleX{"DipoleX"};
inline constexpr record_name<double> Gradient{"Gradient"};
inline constexpr record_name<double> Hessian{"Hessian"};
inline constexpr record_name<int> Natom{"Natom"};
inline constexpr record_name<double> Polariz{"Polariz"};

} // namespace talvero::rec
