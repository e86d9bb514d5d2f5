// Derivatives of two Coulomb sums of density fitting with respect to the
// exponents and contraction coefficients of the fit basis: the metric term
// sum_PQ M_PQ (P|Q) and the three-centre term sum_(a>=b),P D(ab, P) (ab|P).
//
// Gradient arrays, atom after atom over the fit atoms: gE holds ne doubles
// per atom (one per distinct exponent; every shell using the exponent
// contributes), gC holds ne ns doubles per atom, the derivative with
// respect to coefficient (e, s) of the first coefficient matrix at e ns + s
// (the slots of bas_fit_parameters). Slots of zero coefficients are left
// as they are. Both routines add and never zero.
//
// A fit primitive c S_lm(r - C) exp(-q |r - C|^2) obeys
//   d/dq f = -(l + 3/2)/q f - 1/(4 q^2) lap_C f,
// and Poisson's equation turns the Laplacian inside a Coulomb integral into
// -4 pi times the plain overlap, so that d(g|f)/dq = -(l + 3/2)/q (g|f) +
// pi/q^2 <g f>. The routines evaluate the Coulomb and overlap integrals of
// the uncontracted fit primitives and contract them with M or D.
#pragma once

namespace talvero {

struct basis_rec;

// M: packed symmetric nfit x nfit. Collective (the integral builders are);
// the master adds into gE and gC, the others leave them.
void int2e_fitbasis_grad_2c(const basis_rec* fit, const double* M, double* gE, double* gC);

// D: nbf(nbf+1)/2 rows of nfit doubles, the row of pair (a, b), a >= b, at
// a(a+1)/2 + b. One process only: with more the run stops. thr: primitive
// pair threshold of the integrals. Timer "Coulomb-type Integrals".
void int2e_fitbasis_grad_3c(const basis_rec* orbital, const basis_rec* fit, const double* D,
                            double* gE, double* gC, double thr);

} // namespace talvero
