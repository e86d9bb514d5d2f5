// Row-wise products of a three-index quantity stored one row per auxiliary
// index, each row a packed symmetric matrix over function pairs, with a
// dense coefficient block: the half-transformed rows of density fitting.
#pragma once

namespace talvero {

// Q: nrow x n(n+1)/2 column-major, row i the packed symmetric n x n matrix
// Q_i (pair t = a(a+1)/2 + b, a >= b, at i + nrow t). R: n x m column-major.
// Y: nrow x n m column-major, row i the n x m product T_i = Q_i R
// (element (mu, k) at i + nrow (mu + n k)). Every element of Y is
// overwritten; nrow = 0 or m = 0 leaves Y untouched. Serial; one row's
// matrix and product at a time from the memory stack.
void mcm_rows_packed_times_dense(double* Y, const double* Q, const double* R, int n, int m,
                                 int nrow);

} // namespace talvero
