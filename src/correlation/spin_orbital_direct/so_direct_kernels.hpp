// Single-routine forms of the spin-orbital family's CC2, CCD and CCSD
// residuals and of the CIS2 product (theory words "S_..."). Each forms in
// one call what the methods assemble from the factorised kernels of
// correlation/spin_orbital, reads every block exactly at the elements its
// formulas name (the inputs need no symmetry) and overwrites its outputs.
// Layouts as in correlation/spin_orbital/so_records.hpp; the blocks come as
// one so_blocks_view, of which each kernel reads the blocks it names. No
// method calls them: they serve as references for the factorised kernels.
// No output may share storage with an input.
#pragma once

#include "correlation/spin_orbital/so_ccsd.hpp"

namespace talvero {

// CC2 by direct nested sums, without intermediates or work space: *E =
// <Fvo, T1> + 1/4 <Rvvoo, T2> + 1/2 Rvvoo(a,b,i,j) T1(a,i) T1(b,j); R1 the
// singles residual of CCSD (to third order in T1, first order in T2); R2
// the Rvvoo integrals dressed by T1 (to fourth order) plus the Fock terms
// of T2, at every element, nothing symmetrised. The same results, up to
// rounding, as so_cc2_residual. Reads Foo, Fvo, Fvv and every R block.
void so_cc2_residual_direct(double* E, double* R1, double* R2, const double* T1,
                            const double* T2, const so_blocks_view& b, so_dims d);

// The connected CCD doubles residual of T2 in one pass, without work space:
// at a <= b, i <= j the integral, Fock, ladder, ring and quadratic terms
// (zero where a = b or i = j), stored with its three signed copies; no term
// of the correlation energy. Reads Foo, Fvv, Roooo, Rvvoo, Rvovo and Rvvvv.
// With No or Nv below 1, R2 is left as it was.
void so_ccd_doubles_residual(double* R2, const double* T2, const so_blocks_view& b, so_dims d);

// CCSD in its unlinked (projected) form over full arrays, every element
// formed: *E = <0|H_N e^T|0>, R1 = <ai|H_N e^T|0> - E T1 and R2 =
// <abij|H_N e^T|0> - E (T2 + T1(a,i) T1(b,j) - T1(a,j) T1(b,i)), the
// disconnected products summed and the energy terms taken off. For
// antisymmetric blocks and T2 the same results, up to rounding, as
// so_ccsd_residual. Work space: one memory-stack block of No^2 + No Nv +
// Nv^2 + No^4 + No^3 Nv + No^2 Nv^2 + No Nv^3 doubles.
void so_ccsd_unlinked_residuals(double* E, double* R1, double* R2, const double* T1,
                                const double* T2, const so_blocks_view& b, so_dims d);

// The CIS2 effective Hamiltonian of the reference and the singles applied
// to the vector (c_ref, C1) without forming it: *s_ref and S1 overwritten
// with the product, the matrix of so_cis2_effective_hamiltonian times the
// vector for symmetric Fock blocks and integrals of real orbitals. The
// doubles are folded in through the denominators Foo(i,i) + Foo(j,j) -
// Fvv(a,a) - Fvv(b,b) of every tuple; a zero one stops the run with a
// message. Reads Foo, Fvo, Fvv, Rvooo, Rvovo, Rvvoo and Rvvvo. Work space:
// one memory-stack block of No^2 + No Nv + Nv^2 + 2 No^2 Nv^2 doubles.
void so_cis2_sigma(double* s_ref, double* S1, double c_ref, const double* C1,
                   const so_blocks_view& b, so_dims d);

} // namespace talvero
