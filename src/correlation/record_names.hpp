// Names of the records that the correlated methods write and read.
// Each name is declared once in the program; see runtime/record_name.hpp.
#pragma once

#include "runtime/record_name.hpp"

namespace talvero::rec {

// First-index-transformed integrals (i mu|nu lambda) of the correlated
// alpha (beta) occupied orbitals, dealt over the processes by orbital.
inline constexpr record_name<double> Rnnna{"Rnnna"};
inline constexpr record_name<double> Rnnnb{"Rnnnb"};
// MP2 gradient intermediates: reference densities, MO energy-weighted
// densities and Lagrangian intermediates of each spin.
inline constexpr record_name<double> Da0{"Da0"};
inline constexpr record_name<double> Db0{"Db0"};
inline constexpr record_name<double> Wa{"Wa"};
inline constexpr record_name<double> Wb{"Wb"};
inline constexpr record_name<double> Ya{"Ya"};
inline constexpr record_name<double> Yb{"Yb"};
// MP2 with a density functional: exchange-correlation potentials (then
// Fock matrix plus potential), the correlated occupied block of the MP2
// density in the AO basis, and the coefficient derivatives.
inline constexpr record_name<double> Fa0{"Fa0"};
inline constexpr record_name<double> Fb0{"Fb0"};
inline constexpr record_name<double> Da1{"Da1"};
inline constexpr record_name<double> Db1{"Db1"};
inline constexpr record_name<double> g_xc{"g_xc"};
// Open-shell denominator shifts of a restricted open-shell MP2 (N doubles,
// set at the open orbitals).
inline constexpr record_name<double> ro_shift{"ro_shift"};

// Scratch of the Z-vector solver: AO densities handed to the Coulomb and
// exchange build and its results.
inline constexpr record_name<double> zv_Da{"Da.tmp"};
inline constexpr record_name<double> zv_Db{"Db.tmp"};
inline constexpr record_name<double> zv_Fa{"Fa.tmp"};
inline constexpr record_name<double> zv_Fb{"Fb.tmp"};

// CIS-DFT excited states: orbital-energy differences, trial and residual
// amplitudes, state densities and their Fock matrices, DIIS history.
inline constexpr record_name<double> cis_A{"cis.A"};
inline constexpr record_name<double> cis_T{"cis.T"};
inline constexpr record_name<double> cis_G{"cis.G"};
inline constexpr record_name<double> cis_D{"cis.D"};
inline constexpr record_name<double> cis_F{"cis.F"};
inline constexpr record_name<double> cis_TK{"cis.TK"};
inline constexpr record_name<double> cis_GK{"cis.GK"};

} // namespace talvero::rec
