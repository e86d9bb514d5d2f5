// Analytic second derivatives of a restricted open-shell SCF energy over
// four-centre integrals (one orbital set, Nb doubly occupied, Na - Nb singly
// occupied alpha orbitals), for the 3N nuclear coordinates and the three
// field components at once (perturbation p = 3A + k, field 3N + k).
//
// In the orbital basis C with occupations n^a_q = [q < Na], n^b_q = [q < Nb]
// and spin Fock matrices f^a, f^b, the first-order orbitals of perturbation
// x are C (1 + U^x), U^x = -S^x/2 + K^x, S^x = C^T dS/dx C and K^x
// antisymmetric over the non-redundant pairs (open x closed, virtual x
// closed, virtual x open: the rotation layout of the quasi-Newton SCF).
// With X^x = 2 sum_s Phi^{s,x} N^s,
//   Phi^{s,x} = f^{s(x)} - (S^x f^s + f^s S^x)/2 + g^s[-S^x/2]
// (f^{s(x)} the derivative Fock matrix at fixed orbitals, g^s[U] the
// two-electron and exchange-correlation response to the density change
// C (U N^s + N^s U^T) C^T), the right-hand side of pair (p, q) is
// b^x_pq = X^x_pq - X^x_qp, the orbital Hessian A K = (Y - Y^T) over the
// pairs with Y = 2 sum_s ([f^s, K] + g^s[K]) N^s, and A K^x = -b^x. The
// second derivatives are the terms at fixed orbitals plus
//   - 1/2 S^x . X^y - 1/2 Zx^x . S^y + 1/2 Z_oo . (S^x_{.o}^T S^y_{.o})
//   + b^x . K^y,
// Zx^x = 2 sum_s f^{s(x)} N^s, Z = 2 sum_s f^s N^s (its occupied block),
// each symmetrised over x and y.
#pragma once

#include "dft/functionals/functional_names.hpp"
#include "scf/response/hessian_chain.hpp"
#include "scf/scf_data.hpp"

namespace talvero {

// Collective. The second derivatives of the converged restricted open shell
// (restricted, Na > Nb; "Cb" equal to "Ca") with the four-centre chain of r
// (hartree_fock set: Coulomb, the exact-exchange fraction of r, the
// functional's exchange-correlation and C6 terms). Writes r.hessian,
// r.dipole_deriv (3N x 3) and r.polariz (six elements); the work records
// are released again except those scf_hess_hf_release frees (X and Y of r
// are allocated here). Solver threshold convergence[1], subspace up to
// (3N + 3)(iterations[1] + 1) vectors.
void scf_hessian_restricted_open(const scf_hessian_records& r, const scf_data_rec& scf,
                                 const functional_rec& functional);

} // namespace talvero
