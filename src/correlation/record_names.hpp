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

// Local RI-MP2: Fock blocks of the localised occupied and virtual orbitals
// (packed), the exchange estimates K(v, o) (V per occupied orbital) and the
// virtual domains (int32: sizes, then lists of V slots).
inline constexpr record_name<double> loc_Foo{"loc_Foo"};
inline constexpr record_name<double> loc_Fvv{"loc_Fvv"};
inline constexpr record_name<double> loc_Rvo{"loc_Rvo"};
inline constexpr record_name<int> loc_Kvo{"loc_Kvo"};
// Local three-index chain of the local RI-MP2 (layout and value records of
// each process): row form, orbital form, owned form and the local virtual
// form (m|v o).
inline constexpr record_name<int> Iman{"Iman"};
inline constexpr record_name<double> Rman{"Rman"};
inline constexpr record_name<int> Imna{"Imna"};
// Also the occupied half transform (P|m i) of the stored integrals in the
// local-fit MP2.
inline constexpr record_name<double> Rmna{"Rmna"};
inline constexpr record_name<int> IMNa{"IMNa"};
inline constexpr record_name<double> RMNa{"RMNa"};
inline constexpr record_name<int> Imva{"Imva"};
// Also the occupied-virtual slices (P|a i) of the stored integrals in the
// local-fit MP2.
inline constexpr record_name<double> Rmva{"Rmva"};
// Local-fit MP2: occupied half transform and occupied-virtual slices of the
// pair-fit coefficients, the amplitude contractions, the kernel's scratch
// slices and the diagonal of the unrelaxed density.
inline constexpr record_name<double> Smna{"Smna"};
inline constexpr record_name<double> Smva{"Smva"};
inline constexpr record_name<double> Pmva{"Pmva"};
inline constexpr record_name<double> Qmva{"Qmva"};
inline constexpr record_name<double> Amva{"Amva"};
inline constexpr record_name<double> ri_pa{"ri.pa"};
// Pair layout and pair-block records of the local RI-MP2: exchange
// integrals, amplitudes, residual, search direction and its product.
inline constexpr record_name<int> Innoo{"Innoo"};
inline constexpr record_name<double> Rnnoo{"Rnnoo"};
inline constexpr record_name<double> Tnnoo{"Tnnoo"};
inline constexpr record_name<double> Gnnoo{"Gnnoo"};
inline constexpr record_name<double> Xnnoo{"Xnnoo"};
inline constexpr record_name<double> Ynnoo{"Ynnoo"};

} // namespace talvero::rec
