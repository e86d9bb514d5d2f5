// First and second derivatives of the eigenbasis denominator response with
// respect to orbital rotations and orbital energies.
//
// A row set of n_r orbitals (eigenvectors R, energies e) and a column set of
// n_c orbitals (S, f) give M = R^T Q S and D_ji = e_j + f_i (dense,
// column-major). The rotations U1 = exp(K1), U2 = exp(K2) act as
//   Z(K1, K2, e, f) = -(U1 M U2^T)/D  (elementwise division),
// and every derivative is taken at K1 = K2 = 0. K = sum_P kappa_P E_P over
// the pairs P = (i, k), i > k, at index i(i-1)/2 + k, with the generator
// E_P = e_i e_k^T - e_k e_i^T; b_r = n_r(n_r-1)/2 and b_c = n_c(n_c-1)/2
// parameters. These are the same angles as those of the block rotation
// kernels (mbfx_rotations.hpp): an angle direction moves R by R K^T.
// For a weight G (n_r x n_c), L = <G, Z> = sum G_ji Z_ji.
//
// The symmetric one-block use has S = R, f = e and K1 = K2 = K (one set of
// b = n(n-1)/2 angles; the left and right derivative parts add up). Lists of
// matrices are stored one after another. Hessian blocks are dense, row after
// row (row x of a block with m columns at x*m), and are accumulated (+=).
// Work space comes from the memory stack. All kernels are serial.
#pragma once

namespace talvero {

// ---- generators and first derivatives -------------------------------------
// ZL (b_r matrices n_r x n_c, zeroed first): matrix P = E_P A.
void oos_left_rotation_generators(double* ZL, const double* A, int n_r, int n_c);
// ZR (b_c matrices n_r x n_c, zeroed first): matrix P = A E_P^T.
void oos_right_rotation_generators(double* ZR, const double* A, int n_r, int n_c);
// Z = -M/D and its first derivatives: ZK1[P] = -(E_P M)/D (b_r matrices),
// ZK2[P] = -(M E_P^T)/D (b_c), Ze[j] = M/D^2 on row j (n_r), Zf[i] = M/D^2
// on column i (n_c).
void oos_rotation_derivative_terms(double* Z, double* ZK1, double* ZK2, double* Ze, double* Zf,
                                   const double* Q, const double* R, const double* S,
                                   const double* e, const double* f, int n_r, int n_c);

// ---- exact Hessian blocks of L = <G, Z> -----------------------------------
// H (b x b, b = n(n-1)/2) += the kappa Hessian of Tr(K^T A K)/2, A symmetric.
void oos_rotation_hessian_one_sided_add(double* H, const double* A, int n);
// Hp (b_r x b_r) += d2L/dK1 dK1 and Hq (b_c x b_c) += d2L/dK2 dK2 (each
// rotation alone). Hp may be Hq.
void oos_rotation_hessian_one_sided(double* Hp, double* Hq, const double* G, const double* Q,
                                    const double* R, const double* S, const double* e,
                                    const double* f, int n_r, int n_c);
// The remaining second derivatives of L: H21 (b_c rows of b_r) the mixed
// rotation block, HeL (n_r x b_r), HeR (n_r x b_c), HfL (n_c x b_r), HfR
// (n_c x b_c) the energy-rotation blocks, the diagonals of Hee (n_r x n_r)
// and Hff (n_c x n_c), and Hef (element (j, i) at j + i*n_r). x1 and x3 stand
// for the one-sided blocks and are not used.
void oos_rotation_hessian_two_sided(double* x1, double* H21, double* x3, double* HeL, double* HeR,
                                    double* HfL, double* HfR, double* Hee, double* Hef,
                                    double* Hff, const double* G, const double* Q,
                                    const double* R, const double* S, const double* e,
                                    const double* f, int n_r, int n_c);

// ---- contractions with seed matrices --------------------------------------
// For every seed X of a list the row of that seed receives <X, dZ/dy> over a
// block of parameters y: the b_r seeds X_K1 give HK1K1; the b_c seeds X_K2
// give HK2K1 and HK2K2; the n_r seeds X_e give HeK1, HeK2 and Hee (n_r x
// n_r); the n_c seeds X_f give HfK1, HfK2, Hfe (n_c x n_r) and Hff.
void oos_rotation_hessian_seed_terms(double* HK1K1, double* HK2K1, double* HK2K2, double* HeK1,
                                     double* HeK2, double* HfK1, double* HfK2, double* Hee,
                                     double* Hfe, double* Hff, const double* X_K1,
                                     const double* X_K2, const double* X_e, const double* X_f,
                                     const double* Q, const double* R, const double* S,
                                     const double* e, const double* f, int n_r, int n_c);
// Row i of H (n x n) += -2 (row sums of G (x) X_i (x) (-1/D^2)), D_jk =
// e_j + e_k, X the list of n matrices n x n.
void oos_energy_hessian_mu_terms(double* H, const double* G, const double* X, const double* e,
                                 int n);

// ---- fixed-trace versions for one symmetric block -------------------------
// P = I/2 + Z(Q) + mu Z(I) with tr P = N; W = Z(I). A zero tr W stops the
// run with a message.
// P (n x n), PK (b matrices dP/dkappa) and Pe (n matrices dP/de_j), the
// derivatives of mu included: every PK and Pe has trace 0.
void mbfx_fixed_trace_rotation_derivs(double* P, double* PK, double* Pe, const double* Q,
                                      const double* R, const double* e, double N, int n);
// H (b x b) += the one-sided rotation Hessian of <G, P>.
void oos_fixed_trace_rotation_hessian_one_sided(double* H, const double* G, const double* Q,
                                                const double* R, const double* e, int n,
                                                double N);
// HKK (b x b), HeK (n x b), Hee (n x n) += the remaining exact second
// derivatives of <G, P> (mixed rotation terms and all energy terms).
void oos_fixed_trace_rotation_hessian_two_sided(double* HKK, double* HeK, double* Hee,
                                                const double* G, const double* Q,
                                                const double* R, double N, const double* e,
                                                int n);
// HKK, HeK, Hee += <G_x, dP/dy> (rows x) for a weight G whose derivatives
// are GK (b matrices) and Ge (n matrices); with the two kernels above this
// completes the Hessian of <G, P> when G moves with the parameters.
void oos_fixed_trace_rotation_hessian_seed_terms(double* HKK, double* HeK, double* Hee,
                                                 const double* G, const double* GK,
                                                 const double* Ge, double N, const double* Q,
                                                 const double* R, const double* e, int n);
// gK (b values), ge (n values) = derivatives of <W, G>/tr W when W = Z(I)
// and G (derivatives GK, Ge) both move with the parameters.
void oos_unit_trace_response_dot_rotation_derivs(double* gK, double* ge, const double* G,
                                                 const double* GK, const double* Ge,
                                                 const double* R, const double* e, int n);

} // namespace talvero
