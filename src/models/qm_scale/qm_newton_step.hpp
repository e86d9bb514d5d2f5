// Newton step of the large-system SCF: the two matrices of the Hessian of
// the purified-density functional by P (F held fixed) with its diagonal
// preconditioner, and the preconditioned conjugate-gradient solve of the
// Newton step H(X) = -G. For a symmetric direction Z
//   H(Z) = A1 Z P + P Z A1 + A2 Z + Z A2,
//   A1 = -2F + 2aP,  A2 = 3F - 2(FP + PF) + a(I - 6P + 4P^2),
// a the idempotency penalty weight; between two distance switches, and
// with the zone penalty b sigma on the switched blocks. Matrices are the
// process's blocks of symmetric lower-triangle sparse block matrices over
// the density pattern d (A1, M, G, P, X), its product pattern dd (A2, P2)
// and the full product pattern (FP = F P). All calls are collective.
#pragma once

#include "models/qm_large/qm_sparse_exchange.hpp"

#include <functional>
#include <vector>

namespace talvero {

// The patterns of the SCF with their owners, the function offsets of the
// atoms and the switch (positions, radii r_i and width w, as for
// qm_switch_blocks), and the plans of the products.
struct qm_newton_layout {
  qm_pair_pattern d_local, d_global, dd_local, dd_global, ddf_local;
  const int* d_owners = nullptr;
  const int* dd_owners = nullptr;
  const int* offsets = nullptr;
  const double* coords = nullptr;
  const double* radii = nullptr;
  double w = 0.0;
  int natoms = 0;
  qm_sparse_plans* plans = nullptr;
};

// The work stores of qm_newton_cg: five over d and one over the full
// product pattern, laid out once for a layout.
struct qm_newton_work {
  struct store {
    std::vector<double> data;
    std::vector<double*> table;
  };
  store R, Z, D, S, V, T;
  void lay_out(const qm_newton_layout& s);
};

// Inputs of the two Newton routines (block tables over the patterns named).
struct qm_newton_matrices {
  double** A1 = nullptr;  // d: out of qm_newton_terms
  double** A2 = nullptr;  // dd: out of qm_newton_terms
  double** M = nullptr;   // d: the preconditioner, out of qm_newton_terms
  double** F = nullptr;   // d
  double** P = nullptr;   // d
  double** FP = nullptr;  // full dd
  double** P2 = nullptr;  // dd
  // When given, adds to V the part of H(Z) that the two matrices leave out
  // (the response of F to the step, through the two-electron terms and the
  // second set), from the truncated Z and T = P Z, before V is truncated:
  // with it H is the Hessian of the self-consistent energy, not that at
  // fixed F.
  const std::function<void(double** V, double** Z, double** T)>* response = nullptr;
};

// A1, A2 and the preconditioner M = 1/sqrt(h^2 + 1/16), h the estimate of
// the Hessian's diagonal for element (x, y):
//   h = 2 (A1)_xy P_xy + d1_x p_y + p_x d1_y + d2_x + d2_y (x != y),
//   h = 2 d1_x p_x + 2 d2_x (x = y: the unit direction E_xx meets A1 and P
//   once on each side),
// d1, p and d2 the diagonals of A1, P and A2, h truncated by the switch
// and b sigma added on the switched blocks.
void qm_newton_terms(const qm_newton_layout& s, const qm_newton_matrices& m, double a, double b);

// X = the preconditioned CG solution of H(X) = -G (X and G over d), from
// X = 0, until the largest element of the residual G + H(X) is at most tol
// or maxit steps were taken; the master prints "cx=%12.8lf g=%10.8lf" per
// step (the step length and the residual) when print is set. Without a
// bound (bound <= 0) a direction of negative curvature (d.H(d) <= 0) ends
// the solve: the steps before it stand, or on the first step X is the
// downhill multiple of d with largest element 1/8. With a bound the solve
// stays in the region of largest element bound: a step that would leave
// it, or a direction of negative curvature (followed downhill), ends on
// its edge, so that X lowers the quadratic model even where H is not
// positive. Returns the number of steps taken (0 for maxit <= 0, X = 0).
int qm_newton_cg(const qm_newton_layout& s, const qm_newton_matrices& m, qm_newton_work& work, double** X,
                 double** G, double b, double tol, int maxit, int print, double bound = 0.0);

// Searches the Krylov space of the preconditioned H from the start B for
// a direction of negative curvature: the conjugate-gradient directions of
// H(X) = -B, at most maxit of them. The first d with d.H(d) < 0 lands in
// Y and its curvature d.H(d)/d.d is returned; 0 (Y = 0) when there is none.
// Y may be B.
double qm_newton_negative_curvature(const qm_newton_layout& s, const qm_newton_matrices& m, qm_newton_work& work,
                                     double** Y, double** B, double b, int maxit);

} // namespace talvero
