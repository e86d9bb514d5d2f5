// Coulomb matrix of fitted densities: J_mn = sum_P (mn|P) c_P.
#pragma once

namespace talvero {

struct basis_rec;

// J: n packed symmetric nbf x nbf matrices; on the master J += the Coulomb
// matrix of fit vector set s (other processes leave theirs untouched and may
// pass null). c: nfit x n dense fit coefficients, read on the master and
// broadcast. w, thr as for int2e_coulomb_fit_rhs. A process that holds its
// integrals in an open store for these bases, w and thr forms its rows from
// them. Collective.
void int2e_coulomb_fit_jmat(double* J, const double* c, const basis_rec* orbital,
                            const basis_rec* fit, int n, double w, double thr);

} // namespace talvero
