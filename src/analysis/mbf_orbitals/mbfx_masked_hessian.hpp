// Second derivatives of the masked orbital objective: the exact directional
// derivative of its gradient along a change (dB, db) of the coefficient
// rows and centroids, its kernels, a difference check, and the full Hessian
// with its eigen-decomposition. Collective as the objective: every process
// calls with the same sizes, data and results on the master.
#pragma once

namespace talvero {

// HB (m x n) and, when Hb and db are given, Hb (m x 3): the derivatives of
// df/dB and df/db along (dB, db). Without db the centroids are constants.
void mbfx_masked_objective_hvp(double* HB, double* Hb, const double* F, const double* B,
                               const double* dB, const double* b, double a, double d, double wE,
                               double wf, double ws, double wc, double wr, double wq,
                               const double* db, const double* R, const int* offs, int nblk,
                               int m);

// One row, each block A with t = |B_A|^2, sigma = B_A . D_A: G_A -= 4 x t B_A
// and H_A -= 4 x t D_A + 8 x sigma B_A. The column form does ncols rows.
void mbfx_population_penalty_hvp(double* G, double* H, const double* B, const double* D,
                                 const int* offs, int nblk, double x);
void mbfx_population_penalty_hvp_cols(double* G, double* H, const double* B, const double* D,
                                      const int* offs, int nblk, double x, int ncols);

// Wd_i,mu = grad w(|b_i - R_A|) . db_i for the functions mu of atom A.
void mbfx_weight_directional(double* Wd, const double* b, const double* db, const double* R,
                             const int* offs, int nblk, double a, double d, int m);

// Hb_i += sum_A (sum_{mu in A} GW_i,mu) (hess w(|b_i - R_A|) db_i).
void mbfx_weight_second_chain(const double* GW, double* Hb, const double* b, const double* db,
                              const double* R, const int* offs, double a, double d, int nblk,
                              int m);

// The product along (G, Gb) against central differences of the gradient
// with step 2^-16; prints the product, the differences and their gaps
// ("dG:", "dg:") and "max=" with the largest gap, which it returns on the
// master.
double mbfx_masked_hvp_fd_check(const double* F, const double* B, const double* G,
                                const double* b, const double* Gb, const double* R, double a,
                                double d, double wE, double wf, double ws, double wc, double wr,
                                double wq, const int* offs, int nblk, int m);

// The full Hessian over the nm coefficients and 3m centroid coordinates,
// column by column from unit directions: prints "H:" (packed), then "h:"
// with its eigenvalues and "Z:" with its eigenvectors.
void mbfx_masked_hessian_spectrum(const double* F, const double* B, const double* b,
                                  const double* R, const int* offs, int nblk, double a, double d,
                                  double wE, double wf, double ws, double wc, double wr,
                                  double wq, int m);

} // namespace talvero
