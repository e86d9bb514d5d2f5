/*
 * Builds a subspace of an S-orthonormal set O that keeps leading vectors of O and adds the
 * combinations of later ones that overlap most with the targets P. Both entry points get these
 * combinations from a small eigenproblem, assemble an S-orthonormal basis Y and finish in
 * project_and_orthonormalize. The matrix products and eigensolvers are collective, so every
 * process has to make the same calls, although only the master's work arrays have contents.
 */
#include "analysis/mbf/span_completion.hpp"

#include "analysis/mbf/mbf_index.hpp"
#include "analysis/mbf/orthonormalize.hpp"
#include "numeric/linear_algebra/eigen_sort.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/matrix_vector.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

using dvec = std::vector<double>;

// Other processes get an empty vector, whose data() they still pass to the collective calls.
dvec master_work_span_completion(std::size_t n) { return run_state.master ? dvec(n) : dvec(); }

void print_row(const char* title, const double* v, int n) {
  std::printf("%s\n", title);
  out_print_matrix(v, 1, n, 0);
}

// X = Y V, V = Y^T S P (e columns of Y), then X <- X T with T the block
// orthonormaliser of X^T S X. Returns V on the master.
dvec project_and_orthonormalize(double* X, const double* Y, const double* P, const double* S,
                                const int* c1, const int* c2, int count, int n, int e) {
  dvec T = master_work_span_completion(mbf_sz(n, e)), V = master_work_span_completion(mbf_sz(e, e)), G = master_work_span_completion(mbf_packed(e)),
       Tb = master_work_span_completion(mbf_sz(e, e)), Xc = master_work_span_completion(mbf_sz(n, e));
  // Flags as used here: 0 marks a packed symmetric factor, 1 a full one and -1 a transposed one; a
  // last argument of 0 stores the product packed.
  mat_mult(S, P, T.data(), n, n, e, 1.0, 0.0, 0, 1, 1);
  mat_mult(Y, T.data(), V.data(), e, n, e, 1.0, 0.0, -1, 1, 1);
  // Y V is the S-orthogonal projection of P only when the columns of Y are S-orthonormal, which
  // both callers arrange.
  mat_mult(Y, V.data(), X, n, e, e, 1.0, 0.0, 1, 1, 1);
  mat_mult(S, X, T.data(), n, n, e, 1.0, 0.0, 0, 1, 1);
  mat_mult(X, T.data(), G.data(), e, n, e, 1.0, 0.0, -1, 1, 0);
  if (run_state.master) {
    mbf_block_orthonormalizer(Tb.data(), G.data(), c1, c2, count);
    std::copy(X, X + mbf_sz(n, e), Xc.begin());
  }
  mat_mult(Xc.data(), Tb.data(), X, n, e, e, 1.0, 0.0, 1, 1, 1);
  return V;
}

// T~ = S P (P^T S P)^(-1/2) (n x m).
dvec orthonormal_target_products(const double* P, const double* S, int n, int m) {
  // Y^T times the result gives overlaps with S-orthonormalised targets. The columns of P must be
  // linearly independent, or the inverse square root does not exist.
  dvec T = master_work_span_completion(mbf_sz(n, m)), M = master_work_span_completion(mbf_packed(m)), Mi = master_work_span_completion(mbf_packed(m)),
       Tt = master_work_span_completion(mbf_sz(n, m));
  mat_mult(S, P, T.data(), n, n, m, 1.0, 0.0, 0, 1, 1);
  mat_mult(P, T.data(), M.data(), m, n, m, 1.0, 0.0, -1, 1, 0);
  mbf_inverse_sqrt_collective(Mi.data(), M.data(), m);
  mat_mult(T.data(), Mi.data(), Tt.data(), n, m, m, 1.0, 0.0, 1, 0, 1);
  return Tt;
}

} // namespace

void mbf_span_completion(double* X, const double* P, const double* O, const double* S,
                         const int* R, int count, int n, int e, int b, int c) {
  if (e < 1) return;
  const int d = e - b;
  dvec Y = master_work_span_completion(mbf_sz(n, e));
  if (run_state.master) std::copy(O, O + mbf_sz(n, std::min(e, b > 0 ? b : 0)), Y.begin());
  if (d > 0) {
    const double* Ot = O + mbf_sz(n, b);
    dvec Tt = orthonormal_target_products(P, S, n, e);
    dvec A = master_work_span_completion(mbf_sz(c, e)), AA = master_work_span_completion(mbf_packed(e)), V = master_work_span_completion(mbf_sz(e, e)),
         w = master_work_span_completion(static_cast<std::size_t>(e)), U = master_work_span_completion(mbf_sz(c, d));
    mat_mult(Ot, Tt.data(), A.data(), c, n, e, 1.0, 0.0, -1, 1, 1);
    mat_mult(A.data(), A.data(), AA.data(), e, c, e, 1.0, 0.0, -1, 1, 0);
    eig_sym_mpi(AA.data(), V.data(), w.data(), e);
    if (run_state.master) {
      eig_sort_vectors(V.data(), w.data(), e, e, -1);
      print_row("sv:", w.data(), d);
      std::printf("Cv:\n");
      out_print_matrix(V.data(), e, d, 0);
      // The order is descending: the first d directions are used and the other e - d = b only
      // reported. With e = 5 and b = 3, "sv:" shows w[0..1] and "su:" w[2..4].
      print_row("su:", w.data() + d, b);
      std::printf("Cu:\n");
      out_print_matrix(V.data() + mbf_sz(e, d), e, b, 0);
      // Dividing by the singular values makes the columns of U = A V orthonormal, and so the added
      // columns of Y S-orthonormal. This needs d nonzero singular values, of which A has at most
      // min(c, e).
      mat_scale_rows_pow(V.data(), w.data(), e, d, 1);
    }
    mat_mult(A.data(), V.data(), U.data(), c, e, d, 1.0, 0.0, 1, 1, 1);
    mat_mult(Ot, U.data(), Y.data() + mbf_sz(n, b), n, c, d, 1.0, 0.0, 1, 1, 1);
  } else if (run_state.master) {
    std::copy(O, O + mbf_sz(n, e), Y.begin());
  }
  dvec V = project_and_orthonormalize(X, Y.data(), P, S, nullptr, R, count, n, e);
  if (run_state.master) {
    dvec wk(static_cast<std::size_t>(e), 0.0);
    // Because Y is S-orthonormal, the squared entries of a column of V add up to the squared
    // S-norm of that projected target; 1 for a normalised target means it lies wholly in the span.
    for (int k = 0; k < e; ++k)
      for (int j = 0; j < e; ++j) wk[k] += V[j + mbf_sz(k, e)] * V[j + mbf_sz(k, e)];
    print_row("sm:", wk.data(), e);
  }
}

void mbf_span_completion_shifted(double x, double* X, const double* P, const double* O,
                                 const double* S, const double* h, const int* c1, const int* c2,
                                 int count, int n, int m, int k) {
  if (m < 1) return;
  const int nt = n - k;
  const double* Ot = O + mbf_sz(n, k);
  dvec Tt = orthonormal_target_products(P, S, n, m);
  dvec A = master_work_span_completion(mbf_sz(m, nt)), AA = master_work_span_completion(mbf_packed(m)), W = master_work_span_completion(mbf_sz(m, m)),
       w = master_work_span_completion(static_cast<std::size_t>(m));
  mat_mult(Tt.data(), Ot, A.data(), m, n, nt, 1.0, 0.0, -1, 1, 1);
  mat_mult(A.data(), A.data(), AA.data(), m, nt, m, 1.0, 0.0, 1, -1, 0);
  eig_sym_mpi(AA.data(), W.data(), w.data(), m);
  int r = 0;
  if (run_state.master) {
    eig_sort_vectors(W.data(), w.data(), m, m, -1);
    const int always = std::clamp(m - k, 0, std::min(m, nt));
    // With n = 20, m = 5 and k = 3, two directions are taken whatever their size and up to three
    // more while w[r] >= 1e-10, so rp ends between 5 and 8.
    r = always;
    while (r < std::min(m, nt) && w[r] >= 1e-10) ++r;
    mat_scale_rows_pow(W.data(), w.data(), m, r, 1);
  }
  // r sets the dimensions of the collective products below, so every process needs the master's
  // value.
  message(&r, 1, 1, 0, 'b');
  const int rp = k + r;
  dvec Z = master_work_span_completion(mbf_sz(nt, std::max(r, 1))), Y = master_work_span_completion(mbf_sz(n, std::max(rp, m)));
  if (run_state.master) std::copy(O, O + mbf_sz(n, k), Y.begin());
  if (r > 0) {
    mat_mult(A.data(), W.data(), Z.data(), nt, m, r, 1.0, 0.0, -1, 1, 1);
    mat_mult(Ot, Z.data(), Y.data() + mbf_sz(n, k), n, nt, r, 1.0, 0.0, 1, 1, 1);
  }
  if (x > 0.0 && rp > 0) {
    dvec B = master_work_span_completion(mbf_sz(m, rp)), H = master_work_span_completion(mbf_packed(rp)), Wh = master_work_span_completion(mbf_sz(rp, rp)),
         wh = master_work_span_completion(static_cast<std::size_t>(rp)), Yc = master_work_span_completion(mbf_sz(n, rp));
    mat_mult(Tt.data(), Y.data(), B.data(), m, n, rp, 1.0, 0.0, -1, 1, 1);
    mat_mult(B.data(), B.data(), H.data(), rp, m, rp, 1.0, 0.0, -1, 1, 0);
    if (run_state.master)
      for (int i = 0; i < rp; ++i) {
        // mbf_packed(i) is the start of packed row i. h goes by position in Y, kept references
        // first and added directions after them, so when given it needs rp entries.
        for (int j = 0; j <= i; ++j) H[mbf_packed(i) + j] *= x;
        H[mbf_packed(i) + i] += h ? h[i] : 0.0;
      }
    eig_sym_mpi(H.data(), Wh.data(), wh.data(), rp);
    if (run_state.master) {
      eig_sort_vectors(Wh.data(), wh.data(), rp, rp, -1);
      std::copy(Y.begin(), Y.begin() + static_cast<std::ptrdiff_t>(mbf_sz(n, rp)), Yc.begin());
    }
    mat_mult(Yc.data(), Wh.data(), Y.data(), n, rp, std::min(m, rp), 1.0, 0.0, 1, 1, 1);
  }
  // Only the first m columns of Y are read. With x <= 0 and k < m these are the kept references
  // and the m - k strongest added directions.
  project_and_orthonormalize(X, Y.data(), P, S, c1, c2, count, n, m);
}

} // namespace talvero
