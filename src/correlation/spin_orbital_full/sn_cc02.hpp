// CC02 and CC02C of the full-spin-basis family: orbital-optimised
// first-order doubles. Each pass takes a Jacobi step on the first-order
// doubles equation in the current non-canonical orbitals and rotates the
// orbitals by their gradient over the Fock-diagonal differences. The energy
// is E0 + E2: the energy of the determinant of the current core and
// occupied orbitals (with E_nuc) and 1/4 sum <ab||ij> t(a,b,i,j).
//
// CC02 correlates every occupied spin orbital and rotates occupied against
// virtual orbitals. CC02C keeps the nc core spin orbitals out of the doubles
// but relaxes them: it rotates core against occupied, core against virtual
// and occupied against virtual orbitals; the two core gradient blocks are
// plain Fock couplings.
#pragma once

#include "correlation/spin_orbital_full/sn_dual.hpp"

#include <vector>

namespace talvero {

// The energies and residuals of one evaluation at the orbitals Cno (core,
// occupied, virtual columns) and the doubles T2 (v v o o): E0 electronic,
// E2, the gradient blocks Roc (o x c), Rvc (v x c), Rvo (v x o), the
// first-order doubles residual R2 and the Fock blocks Fcc, Foo, Fvv.
struct so_cc02_evaluation {
  double E0 = 0.0, E2 = 0.0;
  double *Roc = nullptr, *Rvc = nullptr, *Rvo = nullptr, *R2 = nullptr;
  double *Fcc = nullptr, *Foo = nullptr, *Fvv = nullptr;
};
struct so_cc02_inputs {
  const double *H, *V, *Cno, *T2; // n x n, n^4, n x n, v v o o
  int n = 0, nc = 0, No = 0;
};
void so_cc02c_build_residuals(so_cc02_evaluation& out, const so_cc02_inputs& in);

// The multipliers of the rotations (core-occupied, core-virtual,
// occupied-virtual; layouts of the gradient blocks) and of the doubles.
struct so_cc02_multipliers {
  const double *Loc = nullptr, *Lvc = nullptr, *Lvo = nullptr, *L2 = nullptr;
};

// What the Lagrangian derivatives need of the fixed orbitals, formed once
// per set of orbitals: the reference density and Fock matrix (AO), the Fock
// matrix over all orbitals, the blocks the residuals read (<vo||oo>,
// <vv||oo>, <vv||vo>) and, for each of them, the four blocks with one index
// over all n orbitals in turn (<No||oo>, <vN||oo>, ...).
struct so_cc02_fixed_blocks {
  int n = 0, nc = 0, No = 0, Nv = 0;
  std::vector<double> D, F, Fmo, vooo, vvoo, vvvo;
  std::vector<double> general[3][4]; // [vooo, vvoo, vvvo][position]
};
so_cc02_fixed_blocks so_cc02_prepare(const so_cc02_inputs& in);

// Derivatives of the Lagrangian L = E0 + E2 + sum Loc Roc + sum Lvc Rvc +
// sum Lvo Rvo + sum L2 R2 (the residuals of so_cc02c_build_residuals) at the
// prepared orbitals: out.Roc(i, I), out.Rvc(a, I), out.Rvo(a, i) the
// derivative at zero angle of the rotation x <- cos t x + sin t y,
// y <- cos t y - sin t x (x the lower orbital: core below occupied below
// virtual); out.R2 the antisymmetrised derivative with respect to one stored
// amplitude. With D and P not null also the AO densities D = dL/dH and
// P = dL/dV (eight-fold symmetric), so that L = sum H D + sum V P. The Fock
// and energy fields of out are unused.
void so_cc02_lagrangian_derivatives(so_cc02_evaluation& out, const so_cc02_inputs& in,
                                    const so_cc02_fixed_blocks& fixed,
                                    const so_cc02_multipliers& L, double* D, double* P);

// CC02: at most 64 passes from zero doubles until the sum of the two norms
// is below 1e-8 (a.nc + a.No orbitals count as occupied). CC02C: the
// orbitals first orthonormalised in the overlap metric (linearly dependent
// ones stop the run), at most 128 passes until the sum of the four norms is
// below 1e-9. Both print "E0=", "E2=", "E =" and "it=" lines per pass and
// write the optimised orbitals to ci_Cno; then solve the multiplier
// equations (the same limits, "it=%2d: g=" lines, Jacobi steps with the
// Fock diagonals), write the relaxed AO densities to ci_Dnn and ci_Pnnnn and
// print the energy rebuilt from them, " E(D)=". They return E0 + E2 of the
// last evaluation and whether both loops met their thresholds.
so_nn_result so_run_cc02(const so_nn_method_inputs& a);
so_nn_result so_run_cc02c(const so_nn_method_inputs& a);

} // namespace talvero
