// Newton solvers of the orbital objectives with the explicit Hessian: it is
// built column by column from Hessian-vector products with unit vectors,
// diagonalised, its near-zero curvatures raised to a floor, and a
// level-shifted step limited by a trust radius is taken. One solver works on
// the pair-rotation angles of orthonormal orbitals, the other on the free
// coefficients of normalised orbitals (each column's largest coefficient,
// its pivot, stays fixed during a step).
//
// X: n orbitals as columns of length N = offs[nb], updated in place on the
// master. Both are collective and print one line per iteration ("It=", the
// iteration, the objective, the largest gradient element); a converged run
// applies its last step, evaluates once more and prints that line with It =
// -1. Nothing when maxit < 1.
//
// Work space on the master: about 1.5 p^2 doubles for p parameters (the
// packed Hessian and its eigenvectors). A size beyond what the memory stack
// has left stops the run with a message naming the need, before anything is
// taken.
#pragma once

#include <cstdint>

namespace talvero {

// Bytes of work space the solvers take for p parameters.
std::int64_t mbfx_orbital_newton_bytes(std::int64_t p);

// Minimises the rotation objective (off-diagonal weight w, penalty (a, b,
// c), energy of the first e orbitals; F may be null) over the n(n-1)/2 pair
// angles; eigenvalue floor 2^-18, trust radius 1/32 on the largest step
// component; stops when the largest gradient element is at most tol.
void mbfx_rot_objective_newton(const double* F, double* X, const int* offs, int nb, int n, int e,
                               int maxit, double w, double a, double b, double c, double tol);

// Minimises the weighted (a1 >= 0) or projector (a1 < 0, weights (a2, a, b,
// c)) normalised-orbital objective over the (N-1) n pivot-free coefficients;
// eigenvalue floor 1e-6, trust radius 1/16 on the step length.
void mbfx_norm_objective_newton(const double* F, double* X, const int* offs, int nb, int n,
                                int maxit, double a0, double a1, double a2, double a, double b,
                                double c, double tol);

} // namespace talvero
