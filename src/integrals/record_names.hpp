// Names of the work records of the integral layer's fitted Coulomb builds.
// Each name is declared once in the program; see runtime/record_name.hpp.
#pragma once

#include "runtime/record_name.hpp"

namespace talvero::rec {

// Overlaps of the orbital basis with a second basis (dense N x e, rows the
// orbital basis) and of the second basis (packed).
inline constexpr record_name<double> proj_Sfp{"proj_Sfp"};
inline constexpr record_name<double> proj_Spp{"proj_Spp"};

// Summed density of a fitted Coulomb term (packed) and its projection onto
// the fit functions, gamma_P = (P|mn) D_mn.
inline constexpr record_name<double> ri_Jdens{"ri.Jdens"};
inline constexpr record_name<double> ri_Jgamma{"ri.Jgamma"};

// The nuclear attraction of each atom's nucleus, one packed matrix per atom
// back to back.
inline constexpr record_name<double> Vq{"Vq"};

} // namespace talvero::rec
