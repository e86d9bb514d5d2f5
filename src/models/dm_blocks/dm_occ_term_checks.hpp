// Developer checks of the Eha and Eda terms against central differences
// (step 2^-12). Per Cartesian coordinate: the gradient ("g(%3d) = ..."),
// the Hessian row ("h: max="), the derivatives of the population potential
// ("u: max=") and of the variable gradient ("y: max="). Per column step
// (A[c] on W, O[c] on G) of the coordinate-Hessian routines: the analytic
// columns against half the differences ("u: max=", "y: max="). q holds the
// term's parameters (h per p-atom for Eha, (b, a) per atom for Eda). Each
// returns the largest deviation.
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

} // namespace talvero
