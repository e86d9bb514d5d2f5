// Second derivatives and further gradient forms of the local-fit term
// E = sum D(a, b, P) (ab|P) (see local_fit_gradient.hpp for the records,
// lists, threshold and dual flag): the Hessian from the stored records, the
// gradient with D formed from a half-transformed record and a batch of
// orbital coefficients, and a per-shell-pair gradient that deals the row
// atoms itself from shell-pair estimates.
#pragma once

#include "integrals/pairs/shell_pairs.hpp"

namespace talvero {

struct basis_rec;

// H += sum D(a, b, P) d2(ab|P)/dX dY, H the packed lower triangle of the
// 3 natom x 3 natom matrix (added to on the master). Whole-row-atom engine.
// Timer "Coulomb-type 2nd derivatives".
void int2e_coulomb_fit_hess_stored(const char* valuesName, const char* indexName,
                                   const basis_rec* orbital, const basis_rec* fit, double* H,
                                   const int* Kpr, double thr, const int* Krr, int dual);

// The gradient of E with D(a, b, P) = sum_k X(a, k, P) c(b, k0 + k) for
// every function b of the row atom's partner atoms: X the half-transformed
// record XName (per row shell nB, listB, then per row function n_o x TB
// values [orbital k][listed fit function]), c the coefficient record
// coefName (dense nbf x norb, column by column; only the master reads it,
// orbitals k0 ... k0 + n_o - 1). L-block engine; timer "Coulomb-type
// Gradient".
void int2e_coulomb_fit_grad_halftrans(const char* XName, const char* coefName,
                                      const basis_rec* orbital, const basis_rec* fit,
                                      double* gradient, const int* Kpr, double thr, const int* Krr,
                                      int k0, int n_o, int dual);

// The gradient of int2e_coulomb_fit_grad_stored for records written with
// the row atoms dealt by gint_deal_atoms_by_estimates (estimates of
// estimateName, read on the master, threshold thr), evaluated per
// contracted shell pair with int2e_pair_centre_grad6_kernel; every atom is
// a partner. No dual form. Timer "Coulomb-type Gradient".
void int2e_coulomb_fit_grad_shellpair(const char* valuesName, const char* indexName,
                                      const char* estimateName, const basis_rec* orbital,
                                      const basis_rec* fit, double* gradient, double thr);

// Six derivative blocks of the integrals of a derivative pair list (list2:
// m2 records, c2 component pairs of 7 blocks of ncomp(L2) each, value
// first) against a list of one-centre records (list1: m1 records, c1 blocks
// of ncomp(L1)), with respect to x, y, z of the pair's first centre, then
// of its second: out[b c1 c2 + v c1 + u] (zeroed first) for derivative b,
// pair component v, list-1 component u. No screening.
void int2e_pair_centre_grad6_kernel(double* out, const prim_centre_rec* list1,
                                    const prim_pair_rec* list2, int m1, int m2, int c1, int c2);

} // namespace talvero
