// Traces of single matrices and of matrix products without forming the
// product, the in-place combination A <- b*A + c*B^T of square dense
// matrices, and traces of a stored packed matrix with a series of stored
// packed matrices. Dense matrices are column-major; packed symmetric
// matrices hold element (p, q), p >= q, at p(p+1)/2 + q. Offsets are formed
// in 64-bit arithmetic.
#pragma once

namespace talvero {

// A <- b*A + c*B^T for dense n x n A and B; B may be the same array as A.
// Each mirror pair is updated from values read before either is written.
// b == 0 exactly does not read A (NaN or infinities in A do not survive).
void mat_transpose_combine(double* A, const double* B, int n, double b, double c);

// full != 0: trace of the dense n x n matrix A; full == 0: trace of the
// packed symmetric matrix A. 0 when n <= 0.
double mat_trace(const double* A, int n, int full);

// Tr(A*B) = sum_{p,q} A(p,q)*B(q,p) for the code pairs (codeA, codeB) =
// (0, 0) both packed symmetric, (0, 1) A packed and B dense, (1, 1) both
// dense. Other pairs and n <= 0 give 0.
double mat_trace_product(const double* A, const double* B, int n, int codeA, int codeB);

// Master only: out[i] = Tr(A_k * B_i) for i < count, A_k the k-th packed
// n x n matrix of record recA, B_i the i-th packed matrix of record recB
// (matrices back to back, n(n+1)/2 doubles each). Other processes return at
// once and leave out untouched.
void mat_rec_trace_products(const char* recA, const char* recB, double* out, int k, int count,
                            int n);

} // namespace talvero
