// Evaluation of a rigid dimer as a function of B's placement parameters:
// energy, parameter gradient and (by central differences of the gradient)
// parameter Hessian.
#pragma once

#include <functional>

namespace talvero {

// A dimer of nA + nB atoms: X0 holds A's atoms in A's frame, then B's atoms
// in B's own frame (3(nA + nB) doubles); kA, kB the fragment kinds.
struct DimerSystem {
  const double* X0 = nullptr;
  int nA = 0, nB = 0, kA = 3, kB = 3;
};

// Energy surface of the whole molecule: E and the Cartesian gradient g (3N)
// at the coordinates x (3N, bohr).
using DimerSurface = std::function<void(const double* x, double* E, double* g)>;

// Places A and B (parameters a about the reference basis) into x (3N) and,
// when J is given, the Jacobian dx/da as npar columns of 3N doubles.
void opt_dimer_place(double* x, double* J, const double* a, const double* basis,
                     const DimerSystem& sys);

// Requested outputs (null: not wanted): the energy E, its parameter gradient
// gE (npar) and packed Hessian HE; the rigid-force measure F (half the
// squared projection of the Cartesian gradient onto the translations and
// rotations of both fragments: zero where the rigid dimer is stationary),
// its gradient gF and packed Hessian HF.
struct DimerEvalOut {
  double* E = nullptr;
  double* gE = nullptr;
  double* HE = nullptr;
  double* F = nullptr;
  double* gF = nullptr;
  double* HF = nullptr;
};

// Evaluates the dimer at the parameters a about the reference basis. The
// Cartesian Hessian-vector product in gF uses gradients displaced by
// delta[0] along the rigid part of the gradient; HE and HF are central
// differences of gE and gF with parameter steps delta[1] (delta null or a
// step <= 0: delta[0] = 1e-4, delta[1] = delta[0]). Returns -1 without
// evaluating when two atoms of a configuration it needs are at most 1.0 bohr
// apart; otherwise 1 when a parameter Hessian or gF was formed from displaced
// evaluations, 0 when none was needed (gF is zero when the rigid gradient is
// below 1e-10).
int opt_dimer_evaluate(const DimerEvalOut& out, const double* a, const double* basis,
                       const DimerSystem& sys, const double* delta, const DimerSurface& surface);

} // namespace talvero
