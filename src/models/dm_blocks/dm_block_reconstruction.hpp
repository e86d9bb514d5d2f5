// Atom density blocks from target blocks: X (packed 4 x 4, trace x) such
// that (X - I)^2 is as close as possible to I - S, i.e. S = 2X - X^2 for
// the natural occupations of X.
#pragma once

namespace talvero {

// X from the target S (both packed 4 x 4) and the trace x. The shifts z_k
// of X - I along the eigenvectors of S - I (eigenvalues a_k) are
// sqrt(-a_k) up to sign for a_k < 0, 0 for a_k > 0 and free for
// |a_k| < 2^-6; the sign patterns whose trace residual is near the best
// are polished by constrained Newton steps on sum (z_k^2 + a_k)^2 with
// sum z_k = x - 4, and the best one is kept. Prints its tables.
void dm_atom_block_from_target(double* X, const double* S, double x);
// Per atom: ten values from dm_atom_block_from_target for a flagged atom
// (its packed target block and trace), the trace for a plain one. targets
// and out are block vectors (10 per flagged atom, 1 per plain atom).
void dm_atom_blocks_from_targets(double* out, const double* targets, const double* traces,
                                 const int* flags, int n);
// The same with the atom blocks of the pair coordinates c (dm_blocks) as
// targets.
void dm_atom_blocks_from_model(double* out, const double* c, const double* traces,
                               const double* R, const int* flags, int n);

// The same problem as a smooth objective over a trace-fixed block Y
// (packed 4 x 4): the nine parameters x are the packed entries of Y after
// (0,0), and Y(0,0) = t - x[1] - x[4] - x[8] makes tr Y = t. The objective
// is f = ||Y^2 + D||^2 (sum of squares over the full matrix) plus, when r
// is given, the full-matrix inner product <r, Y> = tr(r Y) with r a packed
// symmetric block. g (nine values, may be null) is the gradient over the
// parameters.
void dm_atom_square_objective(double* f, double* g, const double* x, const double* r,
                              const double* D, double t);
// The same with the second derivatives: H (45 values, packed lower
// triangle) over the parameters and gq (nine values) the derivatives of g
// with respect to the trace t. g, H and gq may be null.
void dm_atom_square_objective_d2(double* f, double* g, double* H, double* gq, const double* x,
                                 const double* r, const double* D, double t);
// Central differences with step 2^-16: per parameter the gradient line
// "g(%d) = analytic (analytic - difference)", the analytic Hessian row and
// its deviation from the difference of the gradient, then "gq:" with the
// trace derivatives and their deviation. Returns the largest deviation.
double dm_check_atom_square_objective(const double* x, const double* r, const double* D,
                                      double t);

} // namespace talvero
