// CC02 of the full-spin-basis family: orbital-optimised first-order doubles.
// Every occupied spin orbital (core included) is correlated; each pass takes
// a Jacobi step on the first-order doubles equation in the current
// non-canonical orbitals and rotates occupied against virtual orbitals by
// the orbital gradient over the Fock-diagonal differences. The energy is
// E0 + E2: the energy of the determinant of the current occupied orbitals
// (with E_nuc) and 1/4 sum <ab||ij> t(a,b,i,j).
#pragma once

#include "correlation/spin_orbital_full/sn_dual.hpp"

namespace talvero {

// The energies and residuals of one evaluation at the orbitals Cno and the
// doubles T2 (v v o o): E0 electronic, E2, the orbital gradient R1 (v x o),
// the first-order doubles residual R2 and the Fock blocks Foo, Fvv.
struct so_cc02_evaluation {
  double E0 = 0.0, E2 = 0.0;
  double *R1, *R2, *Foo, *Fvv;
};
void so_cc02_build_residuals(so_cc02_evaluation& out, const double* H, const double* V,
                             const double* Cno, const double* T2, int n, int no);

// At most 64 passes from zero doubles until the sum of the two residual
// norms is below 1e-8; prints "E0=", "E2=", "E =" and "it=" lines per pass,
// writes the optimised orbitals to ci_Cno and returns E0 + E2 of the last
// evaluation and whether it met the threshold. a.nc + a.No orbitals count
// as occupied.
so_nn_result so_run_cc02(const so_nn_method_inputs& a);

} // namespace talvero
