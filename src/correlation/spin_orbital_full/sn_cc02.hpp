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

// The orbital and doubles passes from T2 = 0 at the orbitals C (rotated in
// place; core, occupied, virtual columns): per pass the evaluation, the
// lines "E0=", "E2=", "E =" and "it=" (four norms with core, else two), and
// unless the sum of the norms is below the tolerance the rotations and the
// doubles step over the Fock-diagonal denominators. Leaves T2 and the Fock
// blocks of the last evaluation; returns its E0 + E_nuc + E2 and whether
// the tolerance was met.
struct so_cc02_pass_args {
  const double *H, *V;              // n x n, n^4
  double *C, *T2, *Fcc, *Foo, *Fvv; // orbitals (in/out), amplitudes and Fock blocks (out)
  double e_nuc = 0.0;
  int n = 0, nc = 0, No = 0;
  bool core = false;
  double tolerance = 0.0;
  int passes = 0;
};
so_nn_result so_cc02_orbital_passes(const so_cc02_pass_args& a);

// CC02: at most 64 passes from zero doubles until the sum of the two norms
// is below 1e-8 (a.nc + a.No orbitals count as occupied). CC02C: the
// orbitals first orthonormalised in the overlap metric (linearly dependent
// ones stop the run), at most 128 passes until the sum of the four norms is
// below 1e-9. Both print "E0=", "E2=", "E =" and "it=" lines per pass and
// write the optimised orbitals to ci_Cno; then solve the multiplier
// equations (the same limits, "it=%2d: g=" lines, Jacobi steps with the
// Fock diagonals; the MO blocks they need transformed once per solve) and
// write the relaxed AO densities to ci_Dnn and ci_Pnnnn. CC02 then prints the MO blocks of its densities ("Doo:" ...
// "Pvvvo:") and the AO one-particle density ("Dnn:"); CC02C prints the
// energy rebuilt from its densities, " E(D)=". They return E0 + E2 of the
// last evaluation and whether both loops met their thresholds.
so_nn_result so_run_cc02(const so_nn_method_inputs& a);
so_nn_result so_run_cc02c(const so_nn_method_inputs& a);

} // namespace talvero
