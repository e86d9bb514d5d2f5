/*
 * Deals the rows of a packed lower triangle over the processes in turn, row i going to process i
 * modulo the process count, and checks the routines that work on such a store. Each test scatters
 * a matrix known to every process, works on the local rows, and then brings the result to the
 * master by a gather or a sum. The scatter, gather and sum involve all processes, including those
 * without a row.
 */
#include "numeric/linear_algebra/packed_matrix.hpp"

#include "random_data.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace talvero {
namespace packed_matrix_mpi_test {
namespace {

using Vec = std::vector<double>;
using test::random_vec;

// Start of row i in the packed triangle and also the element count of i rows: row 3 starts at 6,
// after 1 + 2 + 3 elements.
std::size_t tri(std::size_t i) { return i * (i + 1) / 2; }

// Every process knows the test matrix, but only the master passes it in;
// the others pass a null matrix, as callers do.
const double* master_only(const Vec& v) { return run_state.master ? v.data() : nullptr; }

TEST(RowCyclic, ScatterGivesOwnRowsAndGatherRebuilds) {
  for (int n : {1, 2, 3, 5, 11}) {
    SCOPED_TRACE(testing::Message() << "n = " << n);
    const Vec A = random_vec(tri(n), 100 + n);
    double* local = mat_packed_rows_scatter_mpi(master_only(A), n);
    const double* row = local;
    int own = 0;
    // Own rows lie back to back in the local store. With three processes and n = 5, rank 1 holds
    // rows 1 and 4, that is 2 + 5 = 7 values, and the pointer moves on by i + 1 after row i.
    for (int i = run_state.rank; i < n; i += run_state.nproc, ++own) {
      for (int k = 0; k <= i; ++k) ASSERT_EQ(row[k], A[tri(i) + k]);
      row += i + 1;
    }
    if (run_state.rank >= n) {
      EXPECT_EQ(own, 0); // more processes than rows
    }

    Vec back(tri(n), 0.0);
    mat_packed_rows_gather_mpi(run_state.master ? back.data() : nullptr, local, n);
    if (run_state.master) {
      // The values are only copied both ways, so they must agree exactly.
      EXPECT_EQ(back, A);
    }
    mem(local, 0, -1);
  }
}

TEST(RowCyclic, MatVecSharesSumToTheProduct) {
  for (int n : {1, 3, 6, 13}) {
    SCOPED_TRACE(testing::Message() << "n = " << n);
    const Vec A = random_vec(tri(n), 200 + n);
    const Vec x = random_vec(n, 300 + n);
    double* local = mat_packed_rows_scatter_mpi(master_only(A), n);
    // The full order and a leading block (rows i < k of the same store).
    for (int k : {n, n / 2}) {
      // The fill value shows that the routine overwrites y: a leftover 7 would spoil the zero
      // shares and the sum.
      Vec y(n, 7.0);
      mat_packed_rows_matvec_mpi(local, x.data(), y.data(), k);
      if (run_state.rank >= k) { // no own row in the block: a zero share
        for (int i = 0; i < k; ++i) EXPECT_EQ(y[i], 0.0);
      }
      // An off-diagonal element of a row serves two entries of y, so the shares overlap and must
      // be added, not joined. The sum arrives on process 0.
      message(y.data(), k, MSG_DOUBLE, 0, '+');
      if (run_state.master) {
        for (int p = 0; p < k; ++p) {
          double s = 0;
          // Only the lower triangle is stored, so for p < q the element is read from row q.
          for (int q = 0; q < k; ++q) s += A[p >= q ? tri(p) + q : tri(q) + p] * x[q];
          EXPECT_NEAR(y[p], s, 1e-14);
        }
      }
    }
    mem(local, 0, -1);
  }
}

TEST(RowCyclic, RankTwoUpdateOfOwnRows) {
  for (int n : {2, 7}) {
    SCOPED_TRACE(testing::Message() << "n = " << n);
    const Vec A = random_vec(tri(n), 400 + n);
    const Vec x = random_vec(n, 500 + n), y = random_vec(n, 600 + n);
    double* local = mat_packed_rows_scatter_mpi(master_only(A), n);
    // Every process passes the full x and y, because row b needs x[k] and y[k] for all k up to b.
    mat_packed_rows_rank2_mpi(local, x.data(), y.data(), n);
    Vec back(tri(n), 0.0);
    mat_packed_rows_gather_mpi(run_state.master ? back.data() : nullptr, local, n);
    if (run_state.master) {
      for (int b = 0; b < n; ++b)
        for (int k = 0; k <= b; ++k)
          EXPECT_NEAR(back[tri(b) + k], A[tri(b) + k] + 0.5 * (y[b] * x[k] + x[b] * y[k]), 1e-15);
    }
    mem(local, 0, -1);
  }
}

} // namespace
}  // namespace packed_matrix_mpi_test
} // namespace talvero
