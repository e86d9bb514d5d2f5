// Householder reduction of a packed symmetric matrix to tridiagonal form,
// Q^T A Q = T, with the reflectors kept in the matrix's own storage, and the
// application of Q or Q^T to sets of vectors; serial and MPI-collective forms.
//
// Reflector store: after the reduction, row k of the packed matrix (k >= 1)
// holds in its first k slots the vector u_k of P_k = I - u_k u_k^T, scaled to
// u_k^T u_k = 2, or all zeros (P_k = I). Row 1 is always zero. The diagonal
// slots and row 0 hold leftovers. Tridiagonal form: d[0..n-1] the diagonal,
// e[k] (k >= 1) couples k-1 and k; e[0] is neither written nor read.
#pragma once

namespace talvero {

// Serial reduction of the packed n x n matrix A (n >= 1): writes d and e and
// leaves the reflectors in A.
void eig_householder_tridiag(double* A, double* d, double* e, int n);

// Collective form with the serial result (to rounding) on the master. A, d,
// e are used on the master only; every process passes the same n. One
// process gives the serial result bit for bit.
void eig_householder_tridiag_mpi(double* A, double* d, double* e, int n);

// Collective form that leaves the result on every process: each passes A
// (n(n+1)/2 doubles; the matrix on the master, overwritten on the others),
// d and e (n each), and ends with the same d, e and reflectors. Each step
// of the reduction is one collective exchange.
void eig_householder_tridiag_all(double* A, double* d, double* e, int n);

// Applies the stored reflectors to m vectors of length n (vector j at
// V[j*n]): dir >= 0 applies Q (eigenvectors of T -> eigenvectors of A),
// dir < 0 applies Q^T. m <= 0 does nothing.
void eig_householder_back(const double* A, double* V, int n, int m, int dir);

// Collective form for exactly n vectors of length n; A and V on the master.
// The vectors are dealt in ranges over the processes, each transformed by the
// serial kernel: the result equals eig_householder_back bit for bit.
void eig_householder_back_mpi(const double* A, double* V, int n, int dir);

// Collective: deals the rows of the master's nrows x ncols column-major M
// cyclically (row r to process r mod P). Returns this process's
// nloc x ncols column-major block from the memory stack (local row t is
// global row t*P + rank); the caller frees it.
double* mat_rows_scatter_mpi(const double* M, int nrows, int ncols);

// Collective inverse: the master writes every process's rows back into M.
// The local block is not freed.
void mat_rows_gather_mpi(double* M, const double* local, int nrows, int ncols);

} // namespace talvero
