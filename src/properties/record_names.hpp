// Names of the records that the property report, the vibrational
// analysis and the anharmonic scan read.
// Each name is declared once in the program; see runtime/record_name.hpp.
#pragma once

#include "report/record_names.hpp"
#include "runtime/record_name.hpp"

namespace talvero::rec {

inline constexpr record_name<double> a137{"a137"};
inline constexpr record_name<double> Cm{"Cm"};
// Effective minimal valence orbitals and energies of each spin.
inline constexpr record_name<double> Cma{"Cma"};
inline constexpr record_name<double> Cmb{"Cmb"};
inline constexpr record_name<double> ema{"ema"};
inline constexpr record_name<double> emb{"emb"};
inline constexpr record_name<double> Co_a{"Co_a"};
inline constexpr record_name<double> Co_b{"Co_b"};
// Isodensity points of the `espmap` group: minus their count while the
// points are still to be made, and the isodensity value and exponent.
inline constexpr record_name<int> esp_n{"esp_n"};
inline constexpr record_name<double> esp_d{"esp_d"};
inline constexpr record_name<mixed_layout> esp_rwg{"esp_rwg"};
// The potential map: potential then gradient at the points, the point
// charges of the next evaluation, and the response of the POTENTIAL task.
inline constexpr record_name<double> esp_v{"esp_v"};
inline constexpr record_name<double> esp_q{"esp_q"};
inline constexpr record_name<double> esp_u1{"esp_u1"};
inline constexpr record_name<double> esp_u2{"esp_u2"};
// Isodensity map of the `espmap` driver.
inline constexpr record_name<mixed_layout> iso_rwg{"iso_rwg"};
inline constexpr record_name<double> iso_v{"iso_v"};
inline constexpr record_name<double> em{"em"};
inline constexpr record_name<double> F{"F"};
// Fit-basis response: Coulomb metric, function integrals and moments,
// density and field-response projections, charge-response projections.
inline constexpr record_name<double> fit_A{"fit_A"};
inline constexpr record_name<double> fit_s{"fit_s"};
inline constexpr record_name<double> fit_v{"fit_v"};
inline constexpr record_name<double> fit_W{"fit_W"};
// Density-fit analysis: nuclear charges, radial factors and labels
// (atom, l, radial index, component) of the fit functions.
inline constexpr record_name<double> fit_Q{"fit_Q"};
inline constexpr record_name<double> fit_q{"fit_q"};
inline constexpr record_name<int> fit_l{"fit_l"};
inline constexpr record_name<int> No{"No"};
// First-order densities of the magnetic response and their exchange
// matrices (three dense N x N matrices each).
inline constexpr record_name<double> nmr_K1{"nmr.K1"};
inline constexpr record_name<double> nmr_P1{"nmr.P1"};
inline constexpr record_name<double> on_a{"on_a"};
inline constexpr record_name<double> on_b{"on_b"};
// Work records of the dynamic polarisabilities: trial vectors and their
// response products, first-order occupied coefficients and their Fock
// products, fit-basis work and the fit-space exchange-correlation kernel.
inline constexpr record_name<double> pol_XK{"pol.XK"};
inline constexpr record_name<double> pol_YK{"pol.YK"};
inline constexpr record_name<double> pol_D1{"pol.D1"};
inline constexpr record_name<double> pol_F1{"pol.F1"};
inline constexpr record_name<double> pol_da1{"pol.da1"};
inline constexpr record_name<double> pol_db1{"pol.db1"};
inline constexpr record_name<double> pol_fa1{"pol.fa1"};
inline constexpr record_name<double> pol_fb1{"pol.fb1"};
inline constexpr record_name<double> pol_K{"pol.K"};
// Per-atom radial grids of the numeric orbitals.
inline constexpr record_name<mixed_layout> Radial{"Radial"};
inline constexpr record_name<double> PolarizX{"PolarizX"};
// Where the summary's T, V and dipole come from after a method built on a
// Hartree-Fock reference: 0 the reference, 1 the method's own density (J
// and Ex are always the reference's); -1 (or absent) a plain SCF.
inline constexpr record_name<int> summary_density{"summary_density"};
// Rewritten when the Hartree-Fock reference of a method is done: orbital
// records newer than it are the method's own.
inline constexpr record_name<int> reference_done{"reference_done"};
// Half the total density "D": the density of each spin of a closed shell,
// for the report's analyses of a density that is not the SCF's.
inline constexpr record_name<double> D_half{"D_half"};
inline constexpr record_name<double> ZMode{"ZMode"};

} // namespace talvero::rec
