// Names of the records that the property report, the vibrational
// analysis and the anharmonic scan read.
// Each name is declared once in the program; see runtime/record_name.hpp.
#pragma once

#include "report/record_names.hpp"
#include "runtime/record_name.hpp"

namespace talvero::rec {

inline constexpr record_name<double> a137{"a137"};
inline constexpr record_name<double> Cm{"Cm"};
inline constexpr record_name<double> Co_a{"Co_a"};
inline constexpr record_name<double> Co_b{"Co_b"};
inline constexpr record_name<double> DipoleX{"DipoleX"};
// Isodensity points of the `espmap` group: minus their count while the
// points are still to be made, and the isodensity value and exponent.
inline constexpr record_name<int> esp_n{"esp_n"};
inline constexpr record_name<double> esp_d{"esp_d"};
inline constexpr record_name<mixed_layout> esp_rwg{"esp_rwg"};
inline constexpr record_name<double> em{"em"};
inline constexpr record_name<double> F{"F"};
inline constexpr record_name<int> No{"No"};
// First-order densities of the magnetic response and their exchange
// matrices (three dense N x N matrices each).
inline constexpr record_name<double> nmr_K1{"nmr.K1"};
inline constexpr record_name<double> nmr_P1{"nmr.P1"};
inline constexpr record_name<double> on_a{"on_a"};
inline constexpr record_name<double> on_b{"on_b"};
inline constexpr record_name<double> PolarizX{"PolarizX"};
inline constexpr record_name<double> Q1{"Q1"};
inline constexpr record_name<double> ZMode{"ZMode"};

} // namespace talvero::rec
