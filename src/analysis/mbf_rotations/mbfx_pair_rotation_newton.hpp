// Newton solvers over the pair-rotation angles of a set of orthonormal
// orbitals for the pair-distance penalty objective (mbfx_pair_penalty.hpp),
// with the explicit Hessian, and a central-difference check of its rotation
// gradient and Hessian.
//
// Each iteration costs np = m(m-1)/2 Hessian products and an eigen-
// decomposition of order np, and the master holds np^2 + np(np+1)/2 + 8 np
// doubles: the solvers suit small orbital sets, and sizes whose work space
// exceeds what the memory stack has left are refused (with the need named)
// before anything is taken.
//
// All three are collective: every process calls them with the same sizes,
// controls and counts; Y is updated on the master by the collective
// rotation, F and z are read on the master only.
#pragma once

namespace talvero {

// Minimises the objective with weight x and Fock term k, starting from Y.
// Per iteration "It=%3d: f=%16.12lf g=%13.10lf" (f and the largest |g|);
// at convergence (largest |g| <= gconv) or at the last permitted iteration
// the dump "g:", "d:", "h:", "C:" of the step in the Hessian eigenbasis;
// after convergence the step is still taken and one more "It=" line with
// the negative counter closes the run. At most maxit iterations (maxit <= 0
// evaluates nothing). Steps: eigenvalues below 2^-20 in magnitude raised to
// 2^-20, level shift keeping every angle within 1/16.
void mbfx_rotation_newton(double* Y, const double* F, const double* z, const int* offs, int m,
                          int k, double x, double gconv, int nblk, int maxit);

// The same for the penalty alone (x = 1, no Fock term, F not read), to
// 2^-16 in 256 iterations at most.
void mbfx_pair_rotation_newton(double* Y, const double* F, const double* z, const int* offs,
                               int m, int nblk);

// Prints "\nf = %13.10lf" and "g:" (packed of order m - 1), then per angle
// "G(%2d,%2d) = %12.8lf (%11.8lf)" with the gradient and its difference
// from the central difference of f at the step 2^-16, "Hn:" (central
// differences of g), "Hn(s):" (their symmetric part), "H:" (the Hessian
// products), "max=%5.0e" with the largest |Hn(s) - H| and that difference.
// Y is not changed.
void mbfx_rotation_fd_check(const double* Y, const double* F, const double* z, const int* offs,
                            int m, int k, double x, int nblk);

} // namespace talvero
