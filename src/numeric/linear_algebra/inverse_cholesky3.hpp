// Inverse Cholesky factor of a packed symmetric 3 x 3 matrix with pivots in
// descending order of the diagonal, and its derivatives.
#pragma once

namespace talvero {

// F (3 x 3, row-major: row r is the r-th orthonormalising combination) with
// F M F^T = I on the retained pivots; a pivot not above threshold leaves its
// row and all later rows zero. dF1, dF2 (with dM1, dM2) the derivatives
// along two directions, d2F (with d2M) the mixed second derivative; any
// output may be null.
void mat_inverse_cholesky3(double threshold, double* F, double* dF1, double* dF2, double* d2F,
                           const double* M, const double* dM1, const double* dM2,
                           const double* d2M);

} // namespace talvero
