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

} // namespace talvero::rec

namespace talvero::rec {

// CAS-SCF: first-order AO densities and their Fock-type matrices, and the
// Krylov records of the orbital step (solution, gradient, trial vectors,
// their Hessian products, preconditioner, reduced matrix and right-hand
// side).
inline constexpr record_name<double> mc_D1nn{"mc.D1nn"};
inline constexpr record_name<double> mc_F1nn{"mc.F1nn"};
inline constexpr record_name<double> mc_Xvo{"mc.Xvo"};
inline constexpr record_name<double> mc_Gvo{"mc.Gvo"};
inline constexpr record_name<double> mc_XK{"mc.XK"};
inline constexpr record_name<double> mc_YK{"mc.YK"};
inline constexpr record_name<double> mc_Avo{"mc.Avo"};
inline constexpr record_name<double> mc_XY{"mc.XY"};
inline constexpr record_name<double> mc_XG{"mc.XG"};

} // namespace talvero::rec

namespace talvero::rec {

// MCSCF: orbital step, gradient history (current and previous gradient,
// previous inverse-Hessian product) and the quasi-Newton inverse Hessian
// (diagonal, then the update pairs).
inline constexpr record_name<double> mc_X{"mc.X"};
inline constexpr record_name<double> mc_G{"mc.G"};
inline constexpr record_name<double> mc_Z{"mc.Z"};

} // namespace talvero::rec

namespace talvero::rec {

// CAS-SCF two-particle density for the gradient: the two closed-density
// matrices, the two matching total-density combinations and one packed AO
// matrix per active pair.
inline constexpr record_name<double> mc_Dnnc{"mc.Dnnc"};
inline constexpr record_name<double> mc_Dnno{"mc.Dnno"};
inline constexpr record_name<double> mc_Pnnoo{"mc.Pnnoo"};

} // namespace talvero::rec
