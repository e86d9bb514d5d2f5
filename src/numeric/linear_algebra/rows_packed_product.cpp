/*
 * Multiplies each packed row of Q by R: the row is gathered into contiguous scratch, multiplied
 * there and scattered into the same row of Y.
 */
#include "numeric/linear_algebra/rows_packed_product.hpp"

#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/matrix_storage.hpp"
#include "runtime/memory_stack.hpp"

#include <cstdint>

namespace talvero {

void mcm_rows_packed_times_dense(double* Y, const double* Q, const double* R, int n, int m,
                                 int nrow) {
  if (nrow <= 0 || m <= 0 || n <= 0) return;
  const std::int64_t npair = static_cast<std::int64_t>(n) * (n + 1) / 2;
  const std::int64_t nm = static_cast<std::int64_t>(n) * m;
  // One allocation holds the gathered packed matrix (npair values) followed by its n x m product
  // T.
  MemDoubles work(npair + nm);
  double* row = work.data();
  double* T = row + npair;
  // mat_block_copy reads through a non-const pointer; the gather (dir 1)
  // does not write Q.
  double* Qr = const_cast<double*>(Q);
  for (int i = 0; i < nrow; ++i) {
    // Row elements lie nrow apart in Q, so they are gathered first.
    mat_block_copy(Qr, row, nrow, static_cast<int>(npair), 1, i, 0, 1, static_cast<int>(npair), 1);
    mat_mult_blocked(row, R, T, n, n, m, 1.0, 0.0, 0, 1, 1);
    mat_block_copy(Y, T, nrow, static_cast<int>(nm), 1, i, 0, 1, static_cast<int>(nm), 0);
  }
}

} // namespace talvero
