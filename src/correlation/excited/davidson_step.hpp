// The Davidson subspace step shared by the single-excitation solvers, and
// the unit start vectors at the smallest diagonal elements.
//
// Vectors live in records, vector k of length len at byte offset 8 k len.
// The subspace record holds the projected matrix packed by rows, element
// (k, j), j <= k, at k(k+1)/2 + j, G_kj = b_j . s_k.
#pragma once

#include <functional>

namespace talvero {

struct corr_davidson_records {
  const char* ritz;     // nroots current approximate eigenvectors (written)
  const char* trial;    // orthonormal trial vectors b_k (new ones appended)
  const char* sigma;    // products s_k = A b_k at the trial positions
  const char* diagonal; // preconditioner D (len doubles)
  const char* subspace; // packed projected matrix (rewritten whole)
};

struct corr_davidson_sizes {
  int len = 0;
  int nroots = 0;
  int batch = 1; // vectors held in memory at once
  int mode = 1;  // 2: eigenvalues are squares, the preconditioner divides by D^2
};

// Collective (the master computes; K and then nnew are broadcast at the
// end). On entry K rows of the projected matrix are kept and nnew trial
// vectors K .. K+nnew-1 have new products; the step adds their rows,
// diagonalises, writes the nroots lowest Ritz vectors, their eigenvalues and
// residual norms (master arrays), and appends the preconditioned residuals
// of the roots whose residual norm exceeds the threshold, orthonormalised by
// corr_orthonormalise_new_vectors with the threshold as the smallest norm
// kept. On exit K is the subspace dimension and nnew the number of vectors
// appended.
void corr_davidson_subspace_step(const corr_davidson_records& r, double* eigenvalues,
                                 double* residual_norms, double threshold, int* K, int* nnew,
                                 const corr_davidson_sizes& s);

// Master. Orthonormalises the n vectors v (len doubles each, in place)
// against the K orthonormal vectors of the trial record (two Gram-Schmidt
// sweeps over the record for all of them), then each in order against the
// new vectors kept before it (twice; one more sweep over the record for a
// vector that loses more than half of its norm to them). After one pass a
// vector that lay nearly in the subspace keeps components along it of the
// size of the pass's rounding relative to what is left; a subspace matrix
// over such vectors is no longer a projection of the operator, and its
// eigenvalues fall below the operator's, down to false roots near zero. A
// vector is dropped when its norm is not above smallest (or not a number), or
// when a second pass takes more than half of what the first left: it lies
// in the subspace to within rounding; a dropped vector takes no part in the
// projections of the later ones. The kept ones are normalised and moved to
// the front in order; returns their number. buffer holds len doubles.
int corr_orthonormalise_new_vectors(double* v, int n, const char* trial, int K, long long len,
                                    double smallest, double* buffer);

// The operations of the same orthonormalisation over new vectors held
// elsewhere (distributed records, vectors streamed through a record in
// chunks, another metric). New vector l is numbered 0 .. n-1; kept vector q
// is the one moved to position q by move_scaled.
struct corr_new_vector_ops {
  // v_l -= sum_k (t_k . v_l) t_k over the trial vectors (one sweep), for l
  // in first .. first+count-1.
  std::function<void(int first, int count)> sweep_trial;
  // v_l -= (w_q . v_l) w_q over the kept vectors q < count (one sweep).
  std::function<void(int l, int count)> sweep_kept;
  // The norm of v_l; the same value on every process that takes part.
  std::function<double(int l)> norm;
  // Kept vector q := f v_l.
  std::function<void(int l, double f, int q)> move_scaled;
};

// The orthonormalisation above through ops: the same sweeps, drops and
// order; returns the number of kept vectors. Collective exactly when the
// operations are (each decision follows from the norms alone).
int corr_orthonormalise_new_vectors(int n, double smallest, const corr_new_vector_ops& ops);

// Collective. How many unit start vectors the solve of the nroots lowest
// roots takes: four per root and at least 16 more than the roots, then every
// further diagonal element within 1e-6 of the last one taken (a degenerate
// set is not cut), at most len. A root whose leading configurations are not
// among the start vectors may stay outside the subspace (the products do
// not mix states of different symmetry), so the start goes well beyond the
// nroots smallest elements; the diagonal record is read on the master.
int corr_start_vector_count(const char* diagonal, int len, int nroots);

// The same from the diagonal values d[0 .. len-1] held on the master (d is
// not read elsewhere).
int corr_start_vector_count(const double* d, int len, int nroots);

// The start of a Davidson solve of the `asked` lowest roots over a diagonal
// (the orbital-energy differences of every spin block, or the diagonal of
// the operator): the roots it converges and its unit start vectors.
//
// It converges more roots than asked, the asked ones and a margin of
// max(4, asked / 2) above them (at most len), and the lowest `asked` of them
// are the result. The subspace step refines only the roots it converges: a
// state whose leading configurations are among the start vectors, but whose
// first Ritz value lies above the asked roots, comes down to its eigenvalue
// only through vectors that such a refinement adds, and would otherwise stay
// outside the result while states above it are reported (a bright state
// below a dark one, the last member of a degenerate set). The start takes
// corr_start_vector_count vectors for the converged roots: the smallest
// differences of every spin block by their values, four per root and at
// least 16 more, a degenerate set whole.
struct corr_davidson_start {
  int roots = 0;   // roots converged (asked <= roots <= len)
  int vectors = 0; // unit start vectors (roots <= vectors <= len)
};

// The roots converged for `asked` roots of an operator of dimension len.
int corr_davidson_roots(int asked, int len);

// Collective (d held on the master): count (clamped to 1 .. len, 0 for an
// empty d) raised past every further element of d within 1e-6 of the last
// one it takes in ascending order, so that a degenerate set is whole.
int corr_whole_degenerate_count(const double* d, int len, int count);

// Collective (d held on the master): the roots converged for `asked`
// roots, raised to take the whole degenerate set of diagonal elements at
// the last one (within 1e-6): the vectors of a solver that follows every
// root with a vector of its own and no subspace beyond them.
int corr_davidson_followed_roots(const double* d, int len, int asked);

// Collective; the diagonal is read (or held) on the master.
corr_davidson_start corr_davidson_start_plan(const double* d, int len, int asked);
corr_davidson_start corr_davidson_start_plan(const char* diagonal, int len, int asked);

// Master only. count unit vectors at the smallest elements of the diagonal
// record (ascending, the lower position first among equal values) written
// to the trial record at positions 0 .. count-1.
void corr_initial_unit_vectors(const char* trial, const char* diagonal, int len, int count);
// The same from the diagonal values d[0 .. len-1] held on the master.
void corr_initial_unit_vectors(const char* trial, const double* d, int len, int count);

} // namespace talvero
