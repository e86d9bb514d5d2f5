// Names of the records of the geometry optimisers and the restraint terms:
// the optimiser settings and run state ("Opt.*"), the restraint settings,
// the Hessian flag of "haveE" and the grid-change word "grid". The input
// readers write most of them; the optimisers read and update them.
// Each name is declared once in the program; see runtime/record_name.hpp.
#pragma once

#include "runtime/record_name.hpp"

namespace talvero::rec {

inline constexpr record_name<double> anchor_h{"anchor.h"};
inline constexpr record_name<int> anchor_k{"anchor.k"};
inline constexpr record_name<int> anchor_N{"anchor.N"};
inline constexpr record_name<double> anchor_o{"anchor.o"};
inline constexpr record_name<double> confine_g{"confine.g"};
inline constexpr record_name<double> confine_h{"confine.h"};
inline constexpr record_name<int> confine_k{"confine.k"};
inline constexpr record_name<int> confine_L{"confine.L"};
inline constexpr record_name<int> confine_M{"confine.M"};
inline constexpr record_name<double> confine_o{"confine.o"};
inline constexpr record_name<double> confine_p{"confine.p"};
inline constexpr record_name<double> confine_r{"confine.r"};
inline constexpr record_name<int> grid{"grid"};
inline constexpr record_name<int> haveE{"haveE"};
inline constexpr record_name<int> Opt_back{"Opt.back"};
inline constexpr record_name<double> Opt_bend{"Opt.bend"};
inline constexpr record_name<int> Opt_cartesian{"Opt.cartesian"};
inline constexpr record_name<int> Opt_circle{"Opt.circle"};
inline constexpr record_name<int> Opt_cubfit{"Opt.cubfit"};
inline constexpr record_name<double> Opt_dE{"Opt.dE"};
inline constexpr record_name<double> Opt_de0{"Opt.de0"};
inline constexpr record_name<int> Opt_down{"Opt.down"};
inline constexpr record_name<double> Opt_Dx{"Opt.Dx"};
inline constexpr record_name<double> Opt_E{"Opt.E"};
inline constexpr record_name<double> Opt_en{"Opt.en"};
inline constexpr record_name<int> Opt_exact{"Opt.exact"};
// Values of "Opt.exits": 0 go on, then how the optimisation ended.
inline constexpr record_name<int> Opt_exits{"Opt.exits"};
inline constexpr record_name<int> Opt_follow{"Opt.follow"};
inline constexpr record_name<int> Opt_fragment{"Opt.fragment"};
inline constexpr record_name<double> Opt_G{"Opt.G"};
inline constexpr record_name<int> Opt_gterm{"Opt.gterm"};
inline constexpr record_name<double> Opt_Gx{"Opt.Gx"};
inline constexpr record_name<double> Opt_Hx{"Opt.Hx"};
inline constexpr record_name<int> Opt_K{"Opt.K"};
inline constexpr record_name<int> Opt_Kfix{"Opt.Kfix"};
inline constexpr record_name<int> Opt_kgrid{"Opt.kgrid"};
inline constexpr record_name<int> Opt_localize{"Opt.localize"};
inline constexpr record_name<int> Opt_loggmin{"Opt.loggmin"};
inline constexpr record_name<int> Opt_massw{"Opt.massw"};
inline constexpr record_name<int> Opt_maximize{"Opt.maximize"};
inline constexpr record_name<int> Opt_MaxSteps{"Opt.MaxSteps"};
inline constexpr record_name<int> Opt_minimize{"Opt.minimize"};
inline constexpr record_name<int> Opt_newgrid{"Opt.newgrid"};
inline constexpr record_name<int> Opt_Nfix{"Opt.Nfix"};
inline constexpr record_name<int> Opt_NK{"Opt.NK"};
inline constexpr record_name<int> Opt_noise{"Opt.noise"};
inline constexpr record_name<int> Opt_points{"Opt.points"};
inline constexpr record_name<int> Opt_print{"Opt.print"};
inline constexpr record_name<double> Opt_radius{"Opt.radius"};
inline constexpr record_name<double> Opt_Rfix{"Opt.Rfix"};
inline constexpr record_name<int> Opt_saddle{"Opt.saddle"};
inline constexpr record_name<int> Opt_state{"Opt.state"};
inline constexpr record_name<int> Opt_step{"Opt.step"};
inline constexpr record_name<int> Opt_symm{"Opt.symm"};
inline constexpr record_name<double> Opt_tolerance{"Opt.tolerance"};
inline constexpr record_name<double> Opt_trust{"Opt.trust"};
inline constexpr record_name<double> Opt_Tx{"Opt.Tx"};
inline constexpr record_name<double> Opt_Vx{"Opt.Vx"};
inline constexpr record_name<double> Opt_wr{"Opt.wr"};
inline constexpr record_name<double> Opt_X{"Opt.X"};
inline constexpr record_name<double> Opt_XX{"Opt.XX"};
inline constexpr record_name<double> Opt_Xc{"Opt.Xc"};
inline constexpr record_name<double> Opt_Gc{"Opt.Gc"};
inline constexpr record_name<double> Opt_Ec{"Opt.Ec"};
inline constexpr record_name<double> Opt_Ra{"Opt.Ra"};
inline constexpr record_name<double> Opt_Rb{"Opt.Rb"};
inline constexpr record_name<double> Opt_s{"Opt.s"};
// Geometries, gradients and directions of the reaction-path points.
inline constexpr record_name<double> Opt_Xs{"Opt.Xs"};
inline constexpr record_name<double> Opt_Gs{"Opt.Gs"};
inline constexpr record_name<double> Opt_Ps{"Opt.Ps"};
inline constexpr record_name<double> Opt_Sx{"Opt.Sx"};

// Results of one evaluation of the gradient-extremal follower with exact
// Hessians: energy, half the squared gradient, gradient, H g, Hessian and
// H H plus the derivative of H along g.
inline constexpr record_name<double> OPT_E{"OPT.E"};
inline constexpr record_name<double> OPT_F{"OPT.F"};
inline constexpr record_name<double> OPT_G{"OPT.G"};
inline constexpr record_name<double> OPT_HG{"OPT.HG"};
inline constexpr record_name<double> OPT_H{"OPT.H"};
inline constexpr record_name<double> OPT_HH{"OPT.HH"};

// The structures of a reaction path as read from the input.
inline constexpr record_name<int> Path_N0{"Path.N0"};
inline constexpr record_name<double> Path_X0{"Path.X0"};

// Synchronous transit (with the points, energies and gradients of
// Path.X, Path.E and Path.G below): the internal coordinates of the two
// ends and the path-coordinate target of each point.
inline constexpr record_name<double> Path_R0{"Path.R0"};
inline constexpr record_name<double> Path_R1{"Path.R1"};
inline constexpr record_name<double> Path_S{"Path.S"};

// Chain optimisation with springs and tension: current interior images,
// their energies and gradients, line origin, gradient there, direction.
inline constexpr record_name<double> Path_x{"Path.x"};
inline constexpr record_name<double> Path_E{"Path.E"};
inline constexpr record_name<double> Path_G{"Path.G"};
inline constexpr record_name<double> Path_xo{"Path.xo"};
inline constexpr record_name<double> Path_go{"Path.go"};
inline constexpr record_name<double> Path_d{"Path.d"};

// Minimum-energy paths: coordinate weights, all points, previous cycle,
// Hessian models of the points and the unused basis record.
inline constexpr record_name<double> Path_wx{"Path.wx"};
inline constexpr record_name<double> Path_X{"Path.X"};
inline constexpr record_name<double> Path_Xo{"Path.Xo"};
inline constexpr record_name<double> Path_Go{"Path.Go"};
inline constexpr record_name<double> Path_H{"Path.H"};
// Per point in internal coordinates: pseudo-inverse of the metric (packed),
// scaled metric eigenvectors, coordinate lists and their lengths.
inline constexpr record_name<double> Path_W{"Path.W"};
inline constexpr record_name<double> Path_V{"Path.V"};
inline constexpr record_name<int> Path_K{"Path.K"};
inline constexpr record_name<int> Path_NK{"Path.NK"};

} // namespace talvero::rec

namespace talvero {

inline constexpr int OPT_EXIT_CONVERGED = 1;
inline constexpr int OPT_EXIT_STEP_LIMIT = 2;
// An internal-coordinate step handed to the Cartesian optimiser (the step
// counter not advanced, the evaluation still current).
inline constexpr int OPT_EXIT_CARTESIAN = 3;

} // namespace talvero
