/*
 * Tests the block-sparse product through spectra: for symmetric A the eigenvalues of A*A are the
 * squares of those of A. One list comes from diagonalising A and squaring, the other from
 * diagonalising the multiplied matrix; both are printed and returned, and the comparison is left
 * to the caller. The multiply, gather and eigenvalue steps sit outside the master branches, so
 * every process has to take part.
 */
#include "models/nddo_sparse/block_square_check.hpp"

#include "models/nddo_sparse/dist_block_matrix.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cstdio>

namespace talvero {

namespace {

// Eigenvalues (ascending, master) of the gathered lower triangle of M.
std::vector<double> gathered_spectrum(const nddo_block_matrix& M) {
  const long long n = nddo_dist_block_counts(M.pattern()).dimension;
  const bool master = run_state.master;
  // Only the master allocates; the other processes pass empty buffers. For n = 3 the packed
  // triangle holds 6 values.
  std::vector<double> packed(master ? static_cast<std::size_t>(n * (n + 1) / 2) : 0);
  nddo_dist_block_gather_packed(packed, M);
  std::vector<double> V(master ? static_cast<std::size_t>(n * n) : 0);
  std::vector<double> w(master ? static_cast<std::size_t>(n) : 0);
  eig_sym_mpi(packed.data(), V.data(), w.data(), static_cast<int>(n));
  return w;
}

} // namespace

block_square_spectra test_block_sparse_square(const nddo_block_matrix& A) {
  const nddo_block_pattern& pa = A.pattern();
  const nddo_block_pattern pq = nddo_dist_block_product_pattern(pa, pa);
  const bool master = run_state.master;
  if (master) {
    std::vector<const int*> lists(static_cast<std::size_t>(pq.n()));
    std::vector<int> counts(static_cast<std::size_t>(pq.n()));
    for (int i = 0; i < pq.n(); ++i) {
      lists[static_cast<std::size_t>(i)] = pq.row(i);
      counts[static_cast<std::size_t>(i)] = pq.ncols(i);
    }
    std::printf("kaa:\n");
    out_print_marked_strings(lists.data(), counts.data(), pq.n(), pq.n());
  }
  nddo_block_matrix Q(pq);
  nddo_dist_block_multiply(A, A, Q, 1.0, 0.0);

  block_square_spectra out;
  std::vector<double> h = gathered_spectrum(A);
  if (master) {
    out_print_matrix(h.data(), 1, static_cast<int>(h.size()), 0);
    for (double& x : h) x *= x;
    // Squaring breaks the ascending order when eigenvalues are negative: -3, 1, 2 becomes 9, 1, 4
    // and must be sorted to 1, 4, 9 to line up with the product's spectrum.
    std::sort(h.begin(), h.end());
    std::printf("h*h:\n");
    out_print_matrix(h.data(), 1, static_cast<int>(h.size()), 0);
    out.squares = h;
  }
  std::vector<double> q = gathered_spectrum(Q);
  if (master) {
    out_print_matrix(q.data(), 1, static_cast<int>(q.size()), 0);
    std::fflush(stdout);
    out.product = q;
  }
  return out;
}

} // namespace talvero
