// Fitted-density projection of the density-fitted Coulomb term:
// d_P = sum_mn (P|mn) D_mn over the orbital basis for each density set.
#pragma once

namespace talvero {

struct basis_rec;

// D: n packed symmetric nbf x nbf densities (read on the master only).
// d: nfit x n dense fit vectors, overwritten on the master; the other
// processes leave theirs untouched (may be null there). w: operator
// parameter (0 plain 1/r, w > 0 erfc(sqrt(w) r)/r); thr: screening
// threshold (0 <= thr < 1). Atom rows are dealt i mod nproc; the master
// sends each process its density rows and receives the summed vectors. A
// process that holds its integrals in an open store for these bases, w and
// thr projects with them. Collective.
void int2e_coulomb_fit_rhs(const double* D, double* d, const basis_rec* orbital,
                           const basis_rec* fit, int n, double w, double thr);

} // namespace talvero
