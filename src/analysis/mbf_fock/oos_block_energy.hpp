// Block energy of the packed-block model as a function of its input matrix
// M, and two minimisers of it.
//
// For a given M the block parameters P are refitted (oos_kron_fit_solve)
// and D is the model density; with Q = D D - D, T = F0 - F0 D - D F0 and
// W o X the matrix X with every off-diagonal block pair (i, k) multiplied
// by pw_ik and its diagonal blocks set to zero,
//   E = Tr(F0 D) + w_idem Tr(Q (W o Q)) + second_order Tr(Q (W o T))
//       + w_blk sum_b ||P_b - I/2||^2 + w_dev ||M - F0||^2,
// traces and norms over the full N x N matrices. G = dE/dM, the refit
// included, in the full-matrix form dE = sum over all N x N elements of
// G_rc dM_rc. M, F0 and G are packed symmetric of order N = off[nblk]; pw
// is packed over the block pairs (one factor per pair); P has the layout of
// oos_packed_fit.hpp.
#pragma once

namespace talvero {

// E and G at M; P (in/out) is refitted from its value (inner tolerance tol,
// at most 1024 iterations, iteration lines printed). Collective: every
// process calls it with the same off and nblk; E, G and P are meaningful on
// the master.
void oos_block_energy_eval(double* E, double* G, const double* M, const double* F0, double* P,
                           const double* pw, double n_total, double w_idem, double w_dev,
                           double w_blk, double tol, const int* off, int second_order, int nblk);

// Step helpers of the conjugate-gradient line search (serial).
// Line tolerance: min(|gd|/8, gthr), never below 0 (the steps move against
// d whatever the sign of gd = d.G).
double oos_cg_line_tolerance(double gd, double gthr);
// Conjugation factor -a / (b when b > 0, else c) with a = d.z, b = y.z, c
// = G_prev.G_prev; 0 (a restart from the gradient) when that is not finite.
double oos_cg_beta(double a, double b, double c);
// Secant step along d from the derivatives gd, gd_prev at the line
// positions alpha, alpha_prev: hs = |curvature|, s = -gd/hs clipped to
// |s| <= 1/8; a curvature of at most 2^-20 (also the one of a zero last
// step) gives hs = 2^-20 and s = -2^20 gd before the clip.
void oos_cg_secant_step(double* s, double* hs, double gd, double gd_prev, double alpha,
                        double alpha_prev);

// Conjugate gradients with a secant line search: nouter lines of at most
// ninner evaluations each; stops when max |G| <= gthr ("IT=%4d,%d:" lines,
// the converged one marked " *"; "dy=" at each new conjugate direction,
// "gs= hs= ds=" per line-search step). M (in/out) gets the last iterate.
// Collective; decisions are the master's and are broadcast.
void oos_block_energy_cg_minimize(double* M, const double* F0, double* P, const double* pw,
                                  const int* off, int second_order, double n_total,
                                  double w_idem, double w_dev, double w_blk, double tol,
                                  double gthr, int nblk, int nouter, int ninner);

// Newton iteration with the Hessian from central differences of G over all
// N(N+1)/2 packed entries (step 2^-12) and a trust step of largest
// component 1/32; stops after the evaluation that follows a step taken with
// max |G| < gthr, or after maxit iterations (maxit = 1: one evaluation and
// print only). Prints the blocks of P, "IT=%3d: E = ... g = ..." and "g:"
// per evaluation and "g:", "d:", "h:", "C:" per step. Collective.
void oos_block_energy_newton_minimize(double* M, const double* F0, double* P, const double* pw,
                                      const int* off, int second_order, double n_total,
                                      double w_idem, double w_dev, double w_blk, double tol,
                                      double gthr, int nblk, int maxit);

} // namespace talvero
