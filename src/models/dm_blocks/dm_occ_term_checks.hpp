// Developer checks of the Eha and Eda terms against central differences
// (step 2^-12). Per Cartesian coordinate: the gradient ("g(%3d) = ..."),
// the Hessian row ("h: max="), the derivatives of the population potential
// ("u: max=") and of the variable gradient ("y: max="). Per column step
// (A[c] on W, O[c] on G) of the coordinate-Hessian routines: the analytic
// columns against half the differences ("u: max=", "y: max="). q holds the
// term's parameters (h per p-atom for Eha, (b, a) per atom for Eda). Each
// returns the largest deviation.
//
// The Eda inner routines at given blocks Y (held fixed), against
// differences of dm_eda_energy_inner (E, gW, wY):
// - dm_test_eda_grad, per Cartesian coordinate: the gradient ("g(%3d) =
//   ..."), then the Hessian row, the coordinate derivatives of gW and of wY
//   (one "max=" line each);
// - dm_test_eda_dir, per step c of Y (B[c], n block vectors) with the step
//   A[c] of W (A may be null): the energy slope ("dx: max="), the
//   derivatives of wY ("u: max=") and of gW ("y: max="), all full (not
//   half) derivatives along the step;
// - dm_test_eda_inner, per Cartesian coordinate at the occupation blocks
//   of the populations G (Y follows X): dY/dX (" %3d: max="), the Hessian
//   assembled from the inner routines and the occupation-block route
//   against differences of the full gradient ("dx: max="), and the total
//   coordinate derivative of wY against its differences ("ux: max=").
#pragma once

namespace talvero {

double dm_test_eha(const double* W, const double* G, const double* X, const double* q,
                   const int* flags, int L, int N);
double dm_test_eda(const double* W, const double* G, const double* X, const double* q,
                   const int* flags, int L, int N);
double dm_test_eha_coord_hess(const double* A, const double* W, const double* O, const double* G,
                              const double* X, const double* q, const int* flags, int L, int N);
double dm_test_eda_coord_hess(const double* A, const double* W, const double* O, const double* G,
                              const double* X, const double* q, const int* flags, int L, int N);
double dm_test_eda_grad(const double* W, const double* Y, const double* X, const double* q,
                        const int* flags, int L, int N);
double dm_test_eda_dir(const double* A, const double* W, const double* B, const double* Y,
                       const double* X, const double* q, const int* flags, int L, int N, int n);
double dm_test_eda_inner(const double* W, const double* G, const double* X, const double* q,
                         const int* flags, int N);

} // namespace talvero
