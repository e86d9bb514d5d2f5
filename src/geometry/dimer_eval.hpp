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

// E, gE (npar) and, when HE is given, the packed parameter Hessian from
// central differences of gE with step delta (delta <= 0: 1e-4). Returns -1
// without evaluating when two atoms of a configuration it needs are at most
// 1.0 bohr apart; 1 when HE was formed, else 0.
int opt_dimer_evaluate(double* E, double* gE, double* HE, const double* a, const double* basis,
                       const DimerSystem& sys, double delta, const DimerSurface& surface);

} // namespace talvero
