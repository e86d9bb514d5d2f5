// Pieces shared by the outer fits of the block model (matrix fit, trace
// target fit, their checks): sizes, the residual Jacobian built column by
// column, the regularised inverse of J^T J, and the block print.
//
// Parameters x (len = nrot + N): the rotation angles of every block
// (strictly packed, block by block), then the N orbital energies; the
// residual r has len components (mbfx_model_density.hpp). J is len x len
// column-major, column j the derivative by parameter j.
#pragma once

namespace talvero {

struct OosFitSizes {
  int N = 0;    // functions
  int nrot = 0; // rotation angles, sum n_b(n_b-1)/2
  int len = 0;  // parameters and residual components
  int nX = 0;   // entries of the block matrices, sum n_b^2
};

OosFitSizes oos_fit_sizes(const int* off, int nblk);

// base + offset, or null when base is null: the pieces of the master's work
// space on the other processes, whose operands of the collective kernels are
// not read.
inline double* oos_at(double* base, long long offset) { return base ? base + offset : nullptr; }

// Master: J column by column from directional derivatives of the residual
// along the unit parameter directions: the per-block model (targets t) or,
// for t null, the total model (n_total); residual representation flag. u is
// scratch of len doubles.
void oos_residual_jacobian_columns(double* J, double* u, const double* R, const double* e,
                                   const double* M, const double* t, double n_total,
                                   const int* off, int nblk, int flag);

// Collective (every process, the same len and constants; arrays on the
// master only): P (packed len x len) = sum_k v_k v_k^T / |h'_k| over the
// eigenpairs of J^T J, with h'_k = floor where |h_k| < floor, floor = scale
// * |h_max| or, when |h_max| < threshold, floor_small. V (len^2), h and hc
// (len) are work space; h keeps the eigenvalues (ascending).
void oos_regularized_normal_inverse(double* P, double* V, double* h, double* hc, const double* J,
                                    int len, double scale, double threshold, double floor_small);

// The largest |x_k|, or NaN when any x_k is NaN: a difference check never
// reports a small maximum over values that are not numbers.
double oos_max_abs_or_nan(const double* x, long long n);

// The label on its own line, then the n x m matrix a (m = 0: packed).
void oos_print_labelled(const char* label, const double* a, int n, int m);

// The closing lines of a packed-gradient difference check: the label with
// the differenced matrix An, then A -= An, "diff: max = %5.0e" with the
// largest difference (NaN kept) and the differences themselves.
void oos_print_difference_check(const char* label, double* A, const double* An, int N);

// Master: "a(%2d):" with the orbital energies of each block and "c(%2d):"
// with its block matrix (left out when R is null).
void oos_print_fit_blocks(const double* R, const double* e, const int* off, int nblk);

} // namespace talvero
