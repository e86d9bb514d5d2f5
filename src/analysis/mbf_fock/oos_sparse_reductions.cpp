/*
 * Sums over the stored blocks of the calling process's own rows; the trace and the sum of squares
 * then combine these partial sums so that every process returns the same number. All processes
 * have to enter those two, since one without rows still takes part in the messages, while the
 * symmetrisation works in place and sends nothing.
 */
#include "analysis/mbf_fock/oos_sparse_reductions.hpp"

#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/traces.hpp"
#include "runtime/message.hpp"

#include <cstdint>

namespace talvero {
namespace {

// Sum over the processes onto the master, then to everyone.
void sum_and_share(double* value) {
  message(value, 1, MSG_DOUBLE, 0, '+');
  message(value, 1, MSG_DOUBLE, 0, 'b');
}

} // namespace

void oos_sparse_block_trace(double* out, double* const* blk, const int* off, const int* col, const int* rowptr,
                            int nb) {
  double t = 0.0;
  for (int i = 0; i < nb; ++i)
    for (int e = rowptr[i]; e < rowptr[i + 1]; ++e)
      if (col[e] == i) t += mat_trace(blk[e], off[i + 1] - off[i], 1);
  sum_and_share(&t);
  *out = t;
}

void oos_sparse_block_sumsq(double* out, double* const* blk, const int* off, const int* col, const int* rowptr,
                            int nb) {
  double t = 0.0;
  for (int i = 0; i < nb; ++i)
    for (int e = rowptr[i]; e < rowptr[i + 1]; ++e) {
      const int j = col[e];
      const std::int64_t len = static_cast<std::int64_t>(off[i + 1] - off[i]) * (off[j + 1] - off[j]);
      const double s = vec_dot(blk[e], blk[e], len);
      // The mirror image of an off-diagonal block is not stored, so its equal sum is added here: a
      // diagonal block with sum 3 and an off-diagonal one with sum 2 give 3 + 2 * 2 = 7.
      t += j == i ? s : 2.0 * s;
    }
  sum_and_share(&t);
  *out = t;
}

void oos_sparse_block_symmetrize_diag(double* const* blk, const int* off, const int* col, const int* rowptr, int nb) {
  for (int i = 0; i < nb; ++i)
    for (int e = rowptr[i]; e < rowptr[i + 1]; ++e)
      if (col[e] == i) mat_transpose_combine(blk[e], blk[e], off[i + 1] - off[i], 0.5, 0.5);
}

} // namespace talvero
