// The column reduction of the free-atom MBF analysis: the rotated matrix is
// the original times the returned rotation, the rotation is orthogonal, and
// every element right of the diagonal vanishes; a row already zero on and
// right of the diagonal is left alone. The sum printer leaves F + X in the
// third record and prints F, S and F + X per axis.
#include "analysis/mbf/m0bf_analysis.hpp"
#include "runtime/scratch_store.hpp"

#include "dense_reference.hpp"
#include "random_data.hpp"
#include "test_record_names.hpp"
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

TEST(MbfM0Rotation, PrintSumsAddsTheSecondRecordIntoTheThird) {
  test::init_runtime();
  const int n = 3, np = n * (n + 1) / 2;
  const dvec S = test::random_vec(3 * np, 41u), X = test::random_vec(3 * np, 42u), F = test::random_vec(3 * np, 43u);
  for (const auto& [name, v] : {std::pair{rec::test::a, &S}, std::pair{rec::test::b, &X}, std::pair{rec::test::c, &F}}) {
    rec_alloc(name, 8 * 3 * np);
    rec_write_as(name, v->data(), 3 * np);
  }
  const std::string out = test::capture_stdout([&] { mbf_m0bf_print_sums(rec::test::a, rec::test::b, rec::test::c, n); });
  dvec sum(3 * np);
  rec_read_as(rec::test::c, sum.data(), 3 * np);
  for (int k = 0; k < 3 * np; ++k) EXPECT_EQ(sum[k], F[k] + X[k]) << k;
  // Labels per axis: F, S, F; the S block holds the first record's values.
  std::size_t at = 0;
  for (const char* label : {"Fx:", "Sx:", "Fx:", "Fy:", "Sy:", "Fy:", "Fz:", "Sz:", "Fz:"}) {
    at = out.find(std::string(label) + "\n", at);
    ASSERT_NE(at, std::string::npos) << label << "\n" << out;
    ++at;
  }
  double s0 = 0.0;
  ASSERT_EQ(std::sscanf(out.c_str() + out.find("Sy:\n") + 4, "%lf", &s0), 1);
  EXPECT_NEAR(s0, S[np], 1e-8);
  for (auto name : {rec::test::c, rec::test::b, rec::test::a}) rec_free(name);
}

} // namespace
}  // namespace mbf_m0bf_rotation_test
} // namespace talvero
