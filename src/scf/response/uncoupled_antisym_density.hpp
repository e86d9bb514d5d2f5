// Uncoupled first-order density of closed-shell orbitals for perturbations
// whose operator matrices are antisymmetric (imaginary perturbations such
// as a magnetic field with field-dependent basis functions): only the
// orbital-energy denominators, no response of the SCF potential.
#pragma once
#include "runtime/record_name.hpp"

namespace talvero {

// For each of count perturbations, S1_i and H1_i (antisymmetric, packed with
// a diagonal slot, N2 = nbf(nbf+1)/2 doubles at offset i N2 of S1_rec and
// H1_rec) give, with C_o the first nocc of the nbf orbitals of C_rec and e
// the nbf energies of e_rec,
//   M = -C_o^T S1 C_o,
//   U(a, j) = (C_v^T (H1 C_o - S1 C_o diag(e_o)))(a, j) / (e_v(a) - e_o(j)),
//   R = -C_o M + 2 C_v U,  D1 = R C_o^T - C_o R^T,
// written antisymmetric at offset i N2 of out_rec (made when missing).
// Collective: the products run on all processes, records and element-wise
// steps on the master. Degenerate occupied and virtual energies divide by 0.
void scf_uncoupled_antisym_density(record_name<double> out_rec, record_name<double> S1_rec, record_name<double> H1_rec,
                                   record_name<double> C_rec, record_name<double> e_rec, int nbf, int nocc,
                                   int count);

} // namespace talvero
