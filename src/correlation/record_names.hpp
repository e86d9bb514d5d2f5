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

// Integral-direct MP2: every process's orbital-pair block stream in the
// order computed, and the same blocks gathered and ordered by orbital pair.
inline constexpr record_name<mixed_layout> Ronon{"Ronon"};
inline constexpr record_name<mixed_layout> Rnono{"Rnono"};
// HF2: block-orthonormal starting orbitals, the starting density and its
// Fock matrix, and the response densities of the outer-space rotations.
inline constexpr record_name<double> Bnn{"Bnn"};
inline constexpr record_name<double> D0{"D0"};
inline constexpr record_name<double> F0{"F0"};
inline constexpr record_name<double> D1a{"D1a"};
inline constexpr record_name<double> D1b{"D1b"};
// HF2 gradient: first-order densities of a rotation vector (later the
// relaxed density) and their two-electron matrices.
inline constexpr record_name<double> X1a{"X1a"};
inline constexpr record_name<double> F1a{"F1a"};
inline constexpr record_name<double> X1b{"X1b"};
inline constexpr record_name<double> F1b{"F1b"};

// Scratch of the Z-vector solver: AO densities handed to the Coulomb and
// exchange build and its results.
inline constexpr record_name<double> zv_Da{"Da.tmp"};
inline constexpr record_name<double> zv_Db{"Db.tmp"};
inline constexpr record_name<double> zv_Fa{"Fa.tmp"};
inline constexpr record_name<double> zv_Fb{"Fb.tmp"};
// Scratch of the restricted open-shell Z-vector solver: the AO spin
// densities of the pair build and its results.
inline constexpr record_name<double> zr_Xa{"tmp.Xa"};
inline constexpr record_name<double> zr_Xb{"tmp.Xb"};
inline constexpr record_name<double> zr_Za{"tmp.Za"};
inline constexpr record_name<double> zr_Zb{"tmp.Zb"};
// Restricted open-shell MP2 gradient: alpha minus beta diagonal of the
// unrelaxed density (N doubles, set at the open orbitals).
inline constexpr record_name<double> lzab{"lzab"};

// RI-MP2 gradient: the half-transformed three-index gradient quantity
// (P|m k) of the occupied orbitals, each process its own rows.
inline constexpr record_name<mixed_layout> ri_Pmna{"ri.Pmna"};

// CIS-DFT excited states: orbital-energy differences, trial and residual
// amplitudes, state densities and their Fock matrices, DIIS history.
inline constexpr record_name<double> cis_A{"cis.A"};
inline constexpr record_name<double> cis_T{"cis.T"};
inline constexpr record_name<double> cis_G{"cis.G"};
inline constexpr record_name<double> cis_D{"cis.D"};
inline constexpr record_name<double> cis_F{"cis.F"};
inline constexpr record_name<double> cis_TK{"cis.TK"};
inline constexpr record_name<double> cis_GK{"cis.GK"};

// Active-space CI: core density, core Fock operator and the first-index
// transformed integrals of the active orbitals.
inline constexpr record_name<double> ci_D0nn{"ci_D0nn"};
inline constexpr record_name<double> ci_Fnn{"ci_Fnn"};
inline constexpr record_name<double> ci_Rnnno{"ci_Rnnno"};
// Full-space Davidson iteration: trial vectors, their sigma vectors and the
// preconditioner.
inline constexpr record_name<double> ci_X{"ci.X"};
inline constexpr record_name<double> ci_Y{"ci.Y"};
inline constexpr record_name<double> ci_A{"ci.A"};

// Active-space CI of a state: its vector in level-block order and its
// alpha, beta, total one-particle and two-particle densities.
inline constexpr record_name<double> ci_TI{"ci_TI"};
inline constexpr record_name<double> ci_Da{"ci_Da"};
inline constexpr record_name<double> ci_Db{"ci_Db"};
inline constexpr record_name<double> ci_D{"ci_D"};
inline constexpr record_name<double> ci_P{"ci_P"};

} // namespace talvero::rec
