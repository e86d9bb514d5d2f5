// The DM objective over the pair coordinates and atom variables, in both
// layouts, with the derivatives the solvers and the Cartesian gradient and
// Hessian of the pair-coordinate evaluators need, and the block-square
// term that both layouts share.
//
//   F(x) = F_fit(c; S, R) + F_pop(V; z) + sum_A w_A Tr(X_A X_A),
//   X = B(c, R) + Y(V),
// with B the atom blocks of the pair coordinates c (dm_blocks, or
// dm_blocks_ph in the pair-hybrid layout), Y what dm_block_square adds for
// the atom variables V under the extension bits e (0: no atom variables),
// F_fit the switch-fit term and F_pop the population term. The variable
// vector x is c (P values: dm_pair_count(n, b, layout)) followed, when e is
// nonzero, by V (n + 9b values). Block vectors: one value per plain atom,
// ten (packed 4 x 4 over s, z, x, y) per flagged atom; Tr(X X) counts the
// off-diagonal entries twice.
//
// Cartesian derivatives are taken at a fixed switch vector S; only the
// cross routines add the switch chain, and only when given the switch
// Jacobian (3n rows of the switch-vector length). Routines named *_sum,
// *_grad_dcoord, *_hess, *_cross* add into their outputs; the others
// overwrite.
#pragma once

namespace talvero {

// What every objective routine reads besides the variables.
struct dm_objective_context {
  const double* S;           // pair switch vector
  const double* z;           // atom targets, n
  const double* R;           // positions, 3n, bohr
  double a1 = 0, a2 = 0;     // population coefficients (value, gradient, Hessian only)
  const double* w;           // block weights (n), then hybrid-angle weights (b)
  const double* fit_weights; // per-pair fit weights
  const int* flags;
  int n = 0;
  int e = 0; // extension bits
};

// Length of the variable vector of a layout (0 atom-hybrid, 1 pair-hybrid).
int dm_variable_count(const int* flags, int n, int layout, int e);

// Block-square term: value += sum w_A Tr(Y_A Y_A).
void dm_block_sq_sum(double* value, const double* Y, const double* w, const int* flags, int n);
// G_A = 2 w_A Y_A (overwrites).
void dm_block_sq_grad(double* G, const double* Y, const double* w, const int* flags, int n);
// X holds per atom the blocks X0, X1, X2 of X(s) = X0 + s X1 + s^2/2 X2;
// sums[0..4] += value and first four derivatives at s = 0 of
// sum w_A Tr(X_A(s)^2).
void dm_block_sq_line(double* sums, const double* X, const double* w, const int* flags, int n);
// Doubles the off-diagonal entries of every flagged block of m consecutive
// block vectors (a symmetric block becomes the weights of a plain dot
// product over its packed entries).
void dm_blocks_offdiag_double(double* blocks, const int* flags, int n, int m);

// Pair-hybrid layout: value and gradient, Hessian times v.
void dm_objective_ph(double* F, double* g, const double* x, const dm_objective_context& c);
void dm_hessvec_ph(double* h, const double* x, const double* v, const dm_objective_context& c);

// Atom-hybrid layout: value and gradient, Hessian times v, third
// derivative contracted with d1 and d2 (population coefficients unused).
void dm_objective_ah(double* F, double* g, const double* x, const dm_objective_context& c);
void dm_hessvec_ah(double* h, const double* x, const double* v, const dm_objective_context& c);
void dm_objective_third(double* h, const double* x, const double* d1, const double* d2,
                        const dm_objective_context& c);

// Explicit position dependence (atom-hybrid layout):
// g (3n) += d/dR (v . dF/dx).
void dm_objective_grad_dcoord(double* g, const double* v, const double* x,
                              const dm_objective_context& c);
// H (packed 3n x 3n) += d2/dR2 (v . dF/dx).
void dm_objective_hess(double* H, const double* v, const double* x,
                       const dm_objective_context& c);
// M (3n rows of the length of x) += d/dR (dF/dx); with the switch
// Jacobian J_S (or null) also the chain through S.
void dm_objective_cross(double* M, const double* x, const double* J_S,
                        const dm_objective_context& c);
// M += the derivative of that matrix along v.
void dm_objective_cross_dcoord(double* M, const double* x, const double* v, const double* J_S,
                               const dm_objective_context& c);

// f[0..4] = value and derivatives 1-4 along c_t + s d of the parts of F
// that change along the line (c_t, d: the pair part after the hybrid
// angles; angles of c and atom variables V fixed; for any nonzero e the
// constant block (V - I)^2 is used).
void dm_objective_line(double* f, const double* c_t, const double* d, const double* c,
                       const double* V, const dm_objective_context& c_ctx);

// Real stationary points (1 to 3, in roots) of the line model
// c1 s + c2 s^2 + c3 s^3 + c4 s^4; a vanishing leading coefficient lowers
// the degree instead of dividing by it. Returns their number: 0 when the
// model has none (a cubic without turning point, a linear slope); a flat
// line gives the single point 0.
int dm_line_stationary_points(double* roots, double c1, double c2, double c3, double c4);

// Developer check of dm_objective_line against central differences (step
// 2^-16) of the derivative one order below; prints the table and the
// stationary points of the quartic model; returns the largest deviation.
double dm_test_objective_line(const double* x, const double* d, const dm_objective_context& c);

} // namespace talvero
