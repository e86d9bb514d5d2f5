// Objectives of the eigenbasis Newton fits of the minimal-basis Fock
// analysis, each with its exact gradient and Hessian(-vector) products:
// - the denominator fit: 1/2 ||X(U, e) - A||^2 of the block denominator
//   model density X built from B, over one transform per atom block and one
//   energy per function;
// - the denominator potential E(a) over one width per function, whose
//   gradient is the diagonal idempotency residual of a simple model density;
// - the block quartic objective of the block transforms that concentrate
//   the couplings of a Fock matrix, and the block transform U^T Q U itself.
//
// Layouts (offsets: count + 1 ints, block b = functions offsets[b] ..
// offsets[b+1]-1, N = offsets[count]):
// - packed symmetric N x N matrices: element (i, j), i >= j, at i(i+1)/2 + j;
// - U: per block a column-major n_b x n_b matrix, blocks one after another
//   (Nc = sum n_b^2 values);
// - e: N values, block b owning e[offsets[b] ..];
// - rotation parameters k: per block the n_b(n_b-1)/2 values of an
//   antisymmetric generator K_b, the value at p(p-1)/2 + q (q < p) being
//   (K_b)_qp; a change dk moves U_b by U_b K_b(dk) to first order (Nr =
//   sum n_b(n_b-1)/2 values).
// Gradients and Hessian-vector products have the layout of their variables.
// Everything here is serial and runs on the calling process.
#pragma once

namespace talvero {

// Nc = sum n_b^2, Nr = sum n_b(n_b-1)/2 and the largest block size (any
// pointer may be null); nothing is counted for count < 1.
void eigfit_block_sizes(long* Nc, long* Nr, int* nmax, const int* offsets, int count);

// ---- denominator fit ------------------------------------------------------
// f and the gradient (G_U: Nc values, G_e: N values, both overwritten) of
// f = 1/2 sum_b ||X_bb - A_bb||^2 + sum_{j<i} ||X_ji - A_ji||^2, with X_bb
// the fixed-trace denominator density of B_bb (trace of A_bb) and X_ji the
// denominator image of B_ji. count < 1: f = 0, nothing else written.
void oos_denominator_fit_value_grad(double* f, double* G_U, double* G_e, const double* A,
                                    const double* B, const double* U, const double* e,
                                    const int* offsets, int count);
// The exact Hessian of f in (U, e) applied to (dU, de), into H_U and H_e.
void oos_denominator_fit_hessvec(double* H_U, double* H_e, const double* A, const double* B,
                                 const double* U, const double* e, const double* dU,
                                 const double* de, const int* offsets, int count);
// f and the gradient in (k, e) at k = 0: G_k (Nr values), G_e (N values).
void oos_denominator_fit_value_grad_rot(double* f, double* G_k, double* G_e, const double* A,
                                        const double* B, const double* U, const double* e,
                                        const int* offsets, int count);
// The exact Hessian in (k, e) at k = 0 applied to (dk, de).
void oos_denominator_fit_hessvec_rot(double* H_k, double* H_e, const double* A, const double* B,
                                     const double* U, const double* e, const double* dk,
                                     const double* de, const int* offsets, int count);

// ---- denominator potential ------------------------------------------------
// a: N widths; F, W, V: packed N x N (pair weight w_ij = W_ij^2, shift
// V_ij); x: the target trace. E and its gradient g (N values). Leaf code:
// returns the number of zero denominators met (a zero width, a zero sum of
// the reciprocal widths, or a pair with (a_i + a_j) w_ij + V_ij = 0); when
// it is not 0, nothing is written. N <= 0: E = 0, returns 0.
int oos_denominator_potential(double* E, double* g, const double* a, const double* F,
                              const double* W, const double* V, double x, int N);
// The exact Hessian of E (packed, N(N+1)/2 values, overwritten); the same
// guard and return value, H untouched on a fault. N <= 0 writes nothing.
int oos_denominator_potential_hessian(double* H, const double* a, const double* F,
                                      const double* W, const double* V, double x, int N);

// ---- block quartic objective ----------------------------------------------
// f = sum_b [(A/2) sum_{k!=l} (U_b^T F_bb U_b)_kl^2 - B sum (U_b)_kl^4]
//     - sum_{j<i} sum (U_j^T F_ji U_i)_kl^4,
// and its gradient G (Nc values, overwritten). count < 1: f = 0 only.
void oos_block_quartic_value_grad(double* f, double* G, const double* U, const double* F,
                                  const int* offsets, int count, double A, double B);
// The gradient G and HV = d/dt G(U + t dU) at t = 0 (Nc values each).
void oos_block_quartic_hessvec(double* G, double* HV, const double* U, const double* dU,
                               const double* F, const int* offsets, int count, double A,
                               double B);
// f and the rotation gradient G_k (Nr values) at k = 0.
void oos_block_quartic_value_grad_rot(double* f, double* G_k, const double* U, const double* F,
                                      const int* offsets, int count, double A, double B);
// The exact rotation Hessian at k = 0 applied to dk (Nr values).
void oos_block_quartic_hessvec_rot(double* H_k, const double* U, const double* dk,
                                   const double* F, const int* offsets, int count, double A,
                                   double B);
// P_ji = U_j^T Q_ji U_i for every block pair j <= i (packed N x N); P may
// be Q.
void oos_blockdiag_transform(double* P, const double* Q, const double* U, const int* offsets,
                             int count);

} // namespace talvero
