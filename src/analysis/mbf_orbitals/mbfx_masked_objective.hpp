// Objective of the masked orbital fit: m orbitals, each a coefficient row
// B_i over the n functions cut down by a smooth distance mask W_i around its
// centroid b_i (W_i,mu = w(|b_i - R_A|) for the functions mu of atom A, w the
// sphere switch of radius a and width d, a hard step for d = 0) and normalised, d_i = u_i/|u_i| with
// u_i = W_i o B_i. With S_ij = d_i.d_j, Phi_ij = d_i^T F d_j and the atom
// populations t_iA = |d_iA|^2:
//   f = ws sum_{i>j} S_ij^2 + wE sum_i Phi_ii + wf sum_{i>j} Phi_ij^2
//       - wq sum_iA t_iA^2 + wr sum_i |sum_A t_iA R_A - b_i|^2
//       + wc sum_i |B_i/s_i - d_i|^2            (s_i = |u_i|).
// B holds m rows of n (row i at i*n), b and R 3 values per centroid/atom,
// F is packed (element (i, j), i >= j, at i(i+1)/2 + j).
//
// The objective and its checks are collective: every process calls them
// with the same sizes; data and results are valid on the master, which
// alone takes work space.
#pragma once

namespace talvero {

// *f, G = df/dB (m x n) and, when Gb is not null, Gb = df/db (m x 3). A row
// whose mask keeps none of its coefficients (|u_i| = 0) has no orbital: it
// adds nothing and its gradient rows are 0. Returns the number of such rows
// on the master (0 elsewhere).
int mbfx_masked_objective(double* f, double* G, double* Gb, const double* F, const double* B,
                          const double* b, double a, double d, double wE, double wf, double ws,
                          double wc, double wr, double wq, const double* R, const int* offs,
                          int nblk, int m);

// W (m rows of n): every block-A segment of row i holds w(|b_i - R_A|).
void mbfx_centroid_weights(double* W, const double* b, const double* R, const int* offs,
                           int nblk, int m, double a, double d);

// X_i += x sum_A (P_iA . Q_iA) R_A for the m rows of P and Q.
void mbfx_orbital_centroids(double* X, const double* P, const double* Q, const double* R,
                            const int* offs, int nblk, double x, int m);

// Out_iA += x (X_i . R_A) In_iA for every row i and block A.
void mbfx_centroid_gradient(const double* X, double* Out, const double* In, const double* R,
                            const int* offs, int nblk, double x, int m);

// For ncols rows of B and every block A, t = |B_iA|^2: *f -= x t^2 and
// G_iA -= 4 x t B_iA. The one-row form does the same for one row.
void mbfx_population_penalty_cols(double* f, double* G, const double* B, const int* offs,
                                  int nblk, int ncols, double x);
void mbfx_population_penalty(double* f, double* G, const double* B, const int* offs, int nblk,
                             double x);

// Gb_i += sum_A (sum_{mu in A} GW_i,mu) grad w(|b_i - R_A|), the gradient
// taken with respect to b_i (GW = df/dW).
void mbfx_weight_chain_centroid(const double* GW, double* Gb, const double* b, const double* R,
                                const int* offs, int nblk, double a, double d, int m);

// Compares G and Gb with central differences of step 2^-16 over every
// coefficient and centroid coordinate, printing each analytic value with its
// difference, then "max=" with the largest difference, which it returns on
// the master. B and b are changed during the check and restored exactly.
double mbfx_masked_objective_fd_check(const double* F, double* B, double* b, const double* R,
                                      const int* offs, int nblk, double a, double d, double wE,
                                      double wf, double ws, double wc, double wr, double wq,
                                      int m);

} // namespace talvero

