// Fitted Coulomb term over a two-spinor basis (2 nbf functions, shell s of
// angular momentum l owning the 2(2l + 1) spinors from 2 f(s) on, the 2l of
// j = l - 1/2 first). Densities and Coulomb matrices are complex packed
// Hermitian matrices of order 2 nbf, n of them one after the other. Every
// density enters twice: as the large-component density and, times 1/4, as
// the small-component one (scalar part with grad m . grad n, spin parts with
// grad m x grad n); J = J_large + J_small / 4. The fit basis is real.
#pragma once

namespace talvero {

struct basis_rec;

// d (nfit x n) = (P | rho) of the n densities D; D read on the master, d
// overwritten there. Collective; timer "Coulomb-type Integrals".
void int2e_coulomb_fit_rhs_spinor(const basis_rec* orbital, const basis_rec* fit, const double* D,
                                  double* d, int n, double thr);

// J (n complex packed Hermitian matrices, master) += the Coulomb matrices of
// the fitted densities c (nfit x n, read on the master). Collective; timer
// "Coulomb-type Integrals".
void int2e_coulomb_fit_jmat_spinor(const basis_rec* orbital, const basis_rec* fit, double* J,
                                   const double* c, int n, double thr);

// grad (3 N, master) += sum_s sum_pq sum_P D_s,pq c_P,s d(pq|P)/dR, the
// three-centre part of the fitted Coulomb gradient. Collective; timer
// "Coulomb-type Gradient".
void int2e_coulomb_fit_grad_spinor(double* grad, const double* D, const double* c,
                                   const basis_rec* orbital, const basis_rec* fit, int n,
                                   double thr);

// Complex row strips shared by the two-spinor drivers. Row atom i of a group
// i, ..., i + nproc - 1 is held by process i - (group start): its strip holds,
// per set, spinor rows 0 ... 2 first[i+1] - 1 and the spinor columns of atom
// i (column-major, leading dimension 2 first[i+1]).
//
// The master copies the strips of the group out of the n packed Hermitian
// matrices M (order 2 nbf) and sends them; the others receive theirs.
void spinor_frame_row_strips(const double* M, double* strip, const int* first, int natom, int nbf,
                             int n, int i);
// The reverse: every process's strip of the group is added into the
// master's packed Hermitian matrices M (spare: room for one strip of one
// set on the master).
void spinor_frame_add_strips(double* M, double* strip, double* spare, const int* first, int natom,
                             int nbf, int n, int i);

} // namespace talvero
