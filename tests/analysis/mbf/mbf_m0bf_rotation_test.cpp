// The column reduction of the free-atom MBF analysis: the rotated matrix is
// the original times the returned rotation, the rotation is orthogonal, and
// every element right of the diagonal vanishes; a row already zero on and
// right of the diagonal is left alone.
#include "analysis/mbf/m0bf_analysis.hpp"

#include "dense_reference.hpp"
#include "random_data.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace talvero {
namespace mbf_m0bf_rotation_test {
namespace {

using dvec = std::vector<double>;
using test::dense_at;
using test::dense_mul;

TEST(MbfM0Rotation, TriangleIsTheOriginalTimesAnOrthogonalRotation) {
  struct Case {
    int rows, cols;
    bool zero_row; // row 0 zero from the diagonal on: no rotation for it
  };
  const Case cases[] = {{1, 7, false}, {4, 6, false}, {3, 3, true}, {5, 2, false}};
  for (const Case& c : cases) {
    const std::string name = std::to_string(c.rows) + "x" + std::to_string(c.cols);
    dvec A0 = test::random_vec(static_cast<std::size_t>(c.rows * c.cols), 11u + c.rows);
    if (c.zero_row)
      for (int j = 0; j < c.cols; ++j) A0[dense_at(0, j, c.rows)] = 0.0;
    dvec A = A0, U(static_cast<std::size_t>(c.cols * c.cols), 7.0);
    const std::string out = test::capture_stdout(
        [&] { mbf_m0_rotate_to_triangle(A.data(), U.data(), c.rows, c.cols); });
    // One listing after every row.
    char last[16], beyond[16];
    std::snprintf(last, sizeof last, "A(%2d):", c.rows);
    std::snprintf(beyond, sizeof beyond, "A(%2d):", c.rows + 1);
    EXPECT_NE(out.find(last), std::string::npos) << name;
    EXPECT_EQ(out.find(beyond), std::string::npos) << name;
    const dvec AU = dense_mul(A0, U, c.rows, c.cols, c.cols, false, false);
    const dvec UtU = dense_mul(U, U, c.cols, c.cols, c.cols, true, false);
    for (int i = 0; i < c.rows; ++i)
      for (int j = 0; j < c.cols; ++j) {
        EXPECT_NEAR(A[dense_at(i, j, c.rows)], AU[dense_at(i, j, c.rows)], 1e-13) << name;
        if (j > i) {
          EXPECT_EQ(A[dense_at(i, j, c.rows)], 0.0) << name << " " << i << "," << j;
        }
      }
    for (int i = 0; i < c.cols; ++i)
      for (int j = 0; j < c.cols; ++j)
        EXPECT_NEAR(UtU[dense_at(i, j, c.cols)], i == j ? 1.0 : 0.0, 1e-14) << name;
    // Rows keep their lengths; a pivot with a rotation in its row is not
    // negative.
    for (int i = 0; i < c.rows; ++i) {
      double n0 = 0.0, n1 = 0.0;
      for (int j = 0; j < c.cols; ++j) {
        n0 += A0[dense_at(i, j, c.rows)] * A0[dense_at(i, j, c.rows)];
        n1 += A[dense_at(i, j, c.rows)] * A[dense_at(i, j, c.rows)];
      }
      EXPECT_NEAR(n0, n1, 1e-13) << name;
      if (i < c.cols - 1) {
        EXPECT_GE(A[dense_at(i, i, c.rows)], 0.0) << name;
      }
    }
    if (c.zero_row) {
      EXPECT_EQ(A[dense_at(0, 0, c.rows)], 0.0);
      for (int j = 0; j < c.cols; ++j) EXPECT_EQ(U[dense_at(0, j, c.cols)], j == 0 ? 1.0 : 0.0);
    }
  }
}

} // namespace
}  // namespace mbf_m0bf_rotation_test
} // namespace talvero
