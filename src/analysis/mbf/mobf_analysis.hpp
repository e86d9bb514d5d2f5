// The MoBF analysis (print option MOBF): from the orbitals of a finished
// SCF, No valence functions, one group per atom, in the span of the
// occupied valence orbitals completed by the best combinations of virtual
// ones, chosen by Newton steps over two rotations so that each atom's
// group looks as much as possible like complete valence shells of its own
// atom (the shell-structure penalty without metric). The AO coefficients
// of the functions are printed; nothing is stored.
//
// Counts: u = Na - Nc occupied valence orbitals, v = No - u virtual
// directions joining them, w = N - Nc - No remaining virtual directions.
// Rotations X (No x No) and Y ((v + w) x (v + w)); the transformed set is
// Phi = [Q(:, 0..u) | Q(:, u..) Y](:, 0..No) X for the N x (N - Nc) set Q.
// Parameters: the strictly packed generator of X (element (i, j), i > j, at
// i(i-1)/2 + j, K(i, j) = x and K(j, i) = -x), then the w x v block (row
// a, column j at a v + j) that mixes remaining direction a into joining
// direction j (K(v + a, j) = p, K(j, v + a) = -p).
#pragma once

#include "analysis/mbf/free_atoms.hpp"
#include "analysis/mbf/shell_penalty.hpp"

namespace talvero {

struct mbf_mobf_args : mbf_scf_inputs {
  int* Nc = nullptr; // outputs or null
  int* No = nullptr;
};

// Collective.
void mbf_mobf_analysis(const mbf_mobf_args& a);

// The optimisation problem (serial; every pointer owned by the caller).
struct mbf_mobf_problem {
  const double* Q = nullptr;               // N x (N - Nc)
  int N = 0, u = 0, v = 0, w = 0;
  int natom = 0;
  const int* ao_count = nullptr;           // AO functions per atom (in AO order)
  const int* col_count = nullptr;          // valence functions per atom (sum u + v)
  const mbf_shell_atom_rec* atoms = nullptr;
  const double* const* const* R = nullptr; // per atom, per l reference blocks, or null
  double w_ref = 0.0;
};

int mbf_mobf_param_count(const mbf_mobf_problem& p);
// Phi (N x (u + v)) from Q (N x (u + v + w)), X and Y.
void mbf_mobf_transform(double* Phi, const double* Q, const double* X, const double* Y, int N,
                        int u, int v, int w);
// R (n x n) from strictly packed parameters, and (v + w) x (v + w) from the
// w x v block: mode 1 the columns of I + K + K^2/2 orthonormalised, mode 0
// I + K, mode < 0 K.
void mbf_mobf_rotation_packed(double* R, const double* x, int n, int mode);
void mbf_mobf_rotation_block(double* R, const double* p, int v, int w, int mode);
// R_X (No x No) and R_Y ((v + w) x (v + w)) from the parameter vector x (its
// packed part, then its w x v block), by mode as above.
void mbf_mobf_rotation_pair(double* RX, double* RY, const double* x, int No, int v, int w, int mode);
// X <- X R_X and Y <- Y R_Y (mode 1) for the parameter vector x.
void mbf_mobf_rotate(double* X, double* Y, const double* x, int No, int v, int w);
// g (strictly packed, n(n-1)/2) += M(i, j) - M(j, i) for the n x n M: the
// gradient in the packed generator of <M, K>.
void mbf_mobf_packed_gradient(double* g, const double* M, int n);
// g (strictly packed) += the packed image of (A K^T + K^T A)/2: the
// derivative along the generator K of the gradient of <A, K + K^2/2> in the
// packed generator, the curvature of the rotation I + K + K^2/2.
void mbf_mobf_packed_curvature(double* g, const double* A, const double* K, int n);
// f at X, Y; g (or null) its gradient in the parameters at 0; for each of
// the nd directions D + k Nx, column k of H (H + k Nx) the derivative of g
// along it.
double mbf_mobf_objective(const mbf_mobf_problem& p, const double* X, const double* Y, double* g,
                          double* H, const double* D, int nd);
// f and its parameter gradient g (Nx) at X, Y, without directions.
inline double mbf_mobf_objective_gradient(const mbf_mobf_problem& p, const double* X, const double* Y, double* g) {
  return mbf_mobf_objective(p, X, Y, g, nullptr, nullptr, 0);
}
// Newton iterations from X and Y (updated); returns 1 when converged.
int mbf_mobf_newton(const mbf_mobf_problem& p, double* X, double* Y, double trust, double tol,
                    int maxit);
// Rotates X and Y by random parameters ((uniform - 0.5)/8), then checks the
// gradient against central differences of f (step 2^-16) and the Hessian
// against second differences of f (step 2^-10); prints the comparison and
// returns the largest differences.
void mbf_mobf_derivative_check(double* max_gradient, double* max_hessian,
                               const mbf_mobf_problem& p, double* X, double* Y);

} // namespace talvero
