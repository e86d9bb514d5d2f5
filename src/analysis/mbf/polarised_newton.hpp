// Newton optimisation of the per-atom polarised functions of the MPBF
// analysis: the MBF energy (the sum of the occupied orbital energies of the
// Fock problem in the span of all atoms' core and valence functions) plus
// the shell-structure penalty, over rotations of every atom's kept
// functions with the rest of its own AO space (with split also core with
// valence). Exact Hessian from directional derivatives, 16 columns per
// energy call; a level-shifted step whose largest component is at most
// 0.03125; convergence on the Euclidean step length.
#pragma once

#include "analysis/mbf/polarised_blocks.hpp"
#include "analysis/mbf/shell_projection.hpp"

#include <vector>

namespace talvero {

// The fixed data of the energy: packed AO Fock (Fb read with two_spin) and
// overlap matrices and the occupation weights of the orbital step.
struct mbf_block_energy_data {
  const double* Fa = nullptr;
  const double* Fb = nullptr;
  const double* S = nullptr;
  const double* occ_a = nullptr;
  const double* occ_b = nullptr;
  mbf_polar_counts k;
  int na = 0, nb = 0;
  int two_spin = 0;
};

// Collective (matrices on the master). E = the MBF energy of B; G (or null)
// += dE/dB; for each of the nd direction sets I[t], H[t] += the derivative
// of dE/dB along I[t].
void mbf_block_energy_derivs(double* E, const std::vector<double*>* G,
                             const std::vector<std::vector<double*>>* H,
                             const std::vector<double*>& B,
                             const std::vector<std::vector<double*>>* I, int nd,
                             const mbf_block_energy_data& d);
void mbf_block_energy_gradient(double* E, const std::vector<double*>* G,
                               const std::vector<double*>& B, const mbf_block_energy_data& d);

// Collective. The angle gradient g (nx) of the energy (plus the penalty of
// p when given) at B, and, when H is given, the full nx x nx Hessian
// (column j at H + j nx) at x = 0 of f(B U(x)), U the second-order rotation.
// Returns the energy (without the penalty); *penalty receives the penalty.
double mbf_block_objective(double* g, double* H, double* penalty, const std::vector<double*>& B,
                           const mbf_block_energy_data& d, const mbf_shell_atoms* p);

struct mbf_mpbf_newton_args {
  mbf_polar_blocks* B = nullptr;   // improved in place (master)
  mbf_polar_blocks* eps = nullptr; // function energies of the canonicalisation (master)
  double* E = nullptr;             // in: the reference E0; out: the last MBF energy
  mbf_block_energy_data energy;
  const mbf_shell_atoms* penalty = nullptr; // ws, w_ref, S_l, reference; ws <= 0 or null: none
  double tol = 0.0;
  int maxit = 0;
};
// Collective. Prints " nx = %d" and per evaluation " it=%2d: E=%12.10lf"
// (relative to E0), ",%12.10lf" (the penalty, when on), " g=%10.8lf" and
// " d=%10.8lf", the last line ending " conv!" or " ?". Returns 1 when
// converged.
int mbf_mpbf_newton(const mbf_mpbf_newton_args& a);

// Collective developer check: the angle gradient against central
// differences of f (step 2^-16) and the Hessian against second differences
// of f over parameter pairs (step 2^-12). Prints " g(%3d)=%12.8lf
// (%11.8lf)" per parameter (analytic value, its difference from the
// numeric one), "H:" with the analytic Hessian and "max=%5.0e" of the
// largest Hessian difference; returns the largest gradient and Hessian
// differences.
void mbf_block_derivative_check(double* max_gradient, double* max_hessian,
                                const std::vector<double*>& B, const mbf_block_energy_data& d,
                                const mbf_shell_atoms* p);

} // namespace talvero
