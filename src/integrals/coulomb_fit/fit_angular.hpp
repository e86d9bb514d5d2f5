// Angular-momentum-type matrices of the Coulomb potential of fitted
// densities (the magnetic-field derivative of a fitted Coulomb term with
// London orbitals).
#pragma once

namespace talvero {

struct basis_rec;

// out (3n matrices, packed antisymmetric with the slot of m < n, storage
// code 2; per set s the x, y and z components) += on the master
// (1/2) <m| [(R_n - R_m) x r]_i v_s |n>, v_s(r) = sum_P c_P,s
// int phi_P(r') / |r - r'| dr' the potential of fit vector s (c: nfit x n,
// read on the master and broadcast), r about the coordinate origin.
// Collective. "Coulomb-type Integrals".
void int2e_coulomb_fit_angular(double* out, const double* c, const basis_rec* orbital,
                               const basis_rec* fit, int n, double thr);

} // namespace talvero
