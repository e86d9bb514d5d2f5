// The derivative route of the CC02 and CC02C multiplier equations and
// relaxed densities, an oracle for the term-list kernels: the Lagrangian
// L = E0 + E2 + sum Loc Roc + sum Lvc Rvc + sum Lvo Rvo + sum L2 R2 (the
// residuals of so_cc02c_build_residuals) differentiated through the AO
// Fock matrix and blocks with one index over all orbitals, and its AO
// densities D = dL/dH, P = dL/dV. Also the MO blocks of CC02 densities
// read back from the AO densities.
#pragma once

#include "correlation/spin_orbital_full/sn_cc02.hpp"

#include <cstdint>
#include <vector>

namespace talvero::test {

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

// The MO blocks of CC02 densities, from the AO densities D (n x n) and P
// (n^4, layout of the integrals) and the orthonormal orbitals C (occupied
// columns first) in the overlap metric S, back to back in out:
// Doo (o x o), Dvv (v x v), Dvo (v x o), Poooo, Pvooo, Pvovo, Pvvoo, Pvvvo
// (first index fastest, the dimensions of the letters). sum h D over the
// MO blocks (h_vo once for Dvo) is sum H D; the two-particle blocks are
// antisymmetric in each index pair and sum <pq||rs> P over the five blocks
// is sum V P whenever P is the symmetrised image of such a density without
// a vvvv part, as CC02's is.
struct so_cc02_mo_density_inputs {
  const double *C, *S, *D, *P;
  int n = 0, no = 0;
};
std::int64_t so_cc02_mo_density_size(int n, int no);
void so_cc02_mo_density_blocks(const so_cc02_mo_density_inputs& in, double* out);

// The multipliers from zero by Jacobi steps with the Fock diagonals
// (tolerance on the sum of the norms, CC02C's doubles norm halved, as the
// driver), then the AO densities; nothing printed.
struct so_cc02_route_result {
  std::vector<double> Loc, Lvc, Lvo, L2, D, P;
  bool converged = false;
};
so_cc02_route_result so_cc02_derivative_route(const so_cc02_inputs& in, const double* Fcc,
                                              const double* Foo, const double* Fvv, bool core,
                                              double tolerance, int passes);

} // namespace talvero::test
