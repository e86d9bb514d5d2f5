// Plane-rotation sequences over the functions of a basis: the Fock matrix
// rotated by a list of pairs (p_k, q_k), p_k < q_k, with one angle each,
// three objectives on it, their gradient with respect to every angle by a
// backward sweep, a conjugate-gradient search over the angles with secant
// steps, the orbitals and atom-incidence table of a sequence and the choice
// of new pairs.
//
// Rotation k (s = sin theta_k, c = cos theta_k): function p_k becomes
// c p_k + s q_k and q_k becomes c q_k - s p_k; the rotated matrix is F with
// R_0, R_1, ... applied in that order. Packed matrices hold element (i, j),
// i >= j, at i(i+1)/2 + j. Pairs are stored as 2P ints (p_k, q_k).
//
// Modes: 0 off-diagonal, f = (1/2) sum_{i>j} B_ij^2; < 0 inter-block
// quartic, f = -(1/4) sum over i > j in different blocks of offs of
// B_ij^4; m > 0 the sum of the m smallest diagonal elements of B.
// Atom-incidence table K: n rows of nb ints, K[i*nb + b] = 1 when orbital i
// has weight on atom b.
#pragma once

namespace talvero {

// *out = d/dtheta of (1/2) sum_ij A_ij [R(theta) B R(theta)^T]_ij at the
// angle of sine s and cosine c, R the rotation in the plane (p, q), A and
// B packed symmetric of order n. Reads rows p and q of A and B only.
void mbfx_rotseq_angle_derivative(double* out, const double* A, const double* B, int p, int q,
                                  int n, double s, double c);

// *f = the objective of the mode at the sequence and g[k] = df/dtheta_k.
// Serial; two packed matrices of work space from the memory stack.
void mbfx_rotseq_value_grad(double* f, double* g, const double* theta, const double* F,
                            const int* offs, const int* pairs, int P, int n, int mode);

// Conjugate-gradient minimisation of the objective over theta (in place)
// with secant line searches: at most maxout directions of at most maxin
// steps, ending when the largest |g_k| <= tol. Prints one "IT=" line per
// evaluation. Returns the outer iteration at which it converged, or -1.
int mbfx_rotseq_search(const double* F, double* theta, const int* pairs, const int* offs, int P,
                       int n, int mode, int maxout, int maxin, double tol);

// Prints a central-difference check (step 2^-12) of the angle gradient and
// the columns of the difference Hessian.
void mbfx_rotseq_fd_check(const double* F, double* theta, const int* pairs, const int* offs,
                          int P, int n, int mode);

// C (n x n, columns = orbitals, n = offs[nb]) and K of the sequence,
// starting from the identity and the atom blocks.
void mbfx_rotseq_orbitals(double* C, const double* theta, int* K, const int* offs,
                          const int* pairs, int P, int nb);

// Appends the pairs of the strongest couplings of F rotated by the sequence
// (at least thr in magnitude, no function in two new pairs, no existing
// pair again; with No >= 1 only pairs of one of the No lowest diagonal
// elements with one of the others) after the P pairs and returns how many
// were added. The pair array must have room for them (n(n-1)/2 pairs in
// all always suffice).
int mbfx_rotseq_add_pairs(const double* F, const double* theta, int* pairs, int P, int n, int No,
                          double thr);

// Curvature of a secant step of the search: |(gs - gs_prev)/(s - s_prev)|,
// at least 2^-20; two slopes at one position give no secant and keep h.
double mbfx_rotseq_secant_curvature(double gs, double gs_prev, double s, double s_prev, double h);

// Applies the sequence to the packed B (order n) in order.
void mbfx_rotseq_apply(double* B, const double* theta, const int* pairs, int P, int n);

} // namespace talvero
