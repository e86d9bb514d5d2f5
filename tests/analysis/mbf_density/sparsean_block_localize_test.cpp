// Block localising transforms: orthogonal per block, spectrum of the
// transformed Fock matrix unchanged, each block's coupling strip at a local
// maximum of its concentration sum (checked by small rotations in the test),
// and the edge cases of one block, blocks of one function and no passes.
#include "analysis/mbf_density/sparsean_block_localize.hpp"

#include "dense_reference.hpp"
#include "jacobi_eigen.hpp"
#include "random_data.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace talvero {
namespace sparsean_block_localize_test {

// A Fock-like matrix over the blocks: random couplings, a diagonal spread.
std::vector<double> fock_of(int n, unsigned seed) {
  std::vector<double> F = test::random_symmetric(n, seed);
  for (int i = 0; i < n; ++i) F[test::packed_at(i, i)] += 0.5 * i - 2.0;
  return F;
}

// The block-diagonal orthogonal matrix (dense n x n) of the transforms U.
test::DenseMat block_matrix(const std::vector<double>& U, const std::vector<int>& off) {
  const int nblk = static_cast<int>(off.size()) - 1, n = off[nblk];
  test::DenseMat Q(static_cast<std::size_t>(n) * n, 0.0);
  std::size_t at = 0;
  for (int b = 0; b < nblk; ++b) {
    const int l = off[b], m = off[b + 1] - l;
    for (int c = 0; c < m; ++c)
      for (int r = 0; r < m; ++r)
        Q[(l + r) + static_cast<std::size_t>(l + c) * n] = U[at + r + c * m];
    at += static_cast<std::size_t>(m) * m;
  }
  return Q;
}

std::size_t transform_size(const std::vector<int>& off) {
  std::size_t s = 0;
  for (std::size_t b = 0; b + 1 < off.size(); ++b)
    s += std::size_t(off[b + 1] - off[b]) * (off[b + 1] - off[b]);
  return s;
}

// Dense T = Q^T F Q.
test::DenseMat transformed(const std::vector<double>& F, const std::vector<double>& U,
                           const std::vector<int>& off) {
  const int n = off.back();
  const test::DenseMat Q = block_matrix(U, off);
  return test::dense_mul(test::dense_transpose(Q, n, n),
                         test::dense_mul(test::packed_to_dense(F, n), Q, n, n, n), n, n, n);
}

// Concentration sum of block b's strip of the dense T (its columns, the
// other blocks' rows) after rotating its columns p, q by the angle t:
// by atom blocks (sum over blocks of squared populations squared) or by
// elements (sum of fourth powers).
double strip_sum(const test::DenseMat& T, const std::vector<int>& off, int b, int p, int q,
                 double t, bool by_blocks) {
  const int nblk = static_cast<int>(off.size()) - 1, n = off[nblk];
  const int l = off[b], m = off[b + 1] - l;
  double sum = 0.0;
  for (int c = 0; c < m; ++c) {
    std::vector<double> x(n, 0.0);
    for (int r = 0; r < n; ++r) {
      if (r >= l && r < l + m) continue;
      double v = T[r + static_cast<std::size_t>(l + c) * n];
      if (c == p) v = std::cos(t) * v + std::sin(t) * T[r + static_cast<std::size_t>(l + q) * n];
      if (c == q) v = std::cos(t) * v - std::sin(t) * T[r + static_cast<std::size_t>(l + p) * n];
      x[r] = v;
    }
    if (by_blocks) {
      for (int B = 0; B < nblk; ++B) {
        double pop = 0.0;
        for (int r = off[B]; r < off[B + 1]; ++r) pop += x[r] * x[r];
        sum += pop * pop;
      }
    } else {
      for (double v : x) sum += v * v * v * v;
    }
  }
  return sum;
}

// Every block's strip is at a local maximum: no pair rotation by +-t
// increases its sum.
void expect_local_maxima(const test::DenseMat& T, const std::vector<int>& off, bool by_blocks) {
  const int nblk = static_cast<int>(off.size()) - 1;
  for (int b = 0; b < nblk; ++b) {
    const int m = off[b + 1] - off[b];
    for (int p = 0; p < m; ++p)
      for (int q = p + 1; q < m; ++q) {
        const double s0 = strip_sum(T, off, b, p, q, 0.0, by_blocks);
        for (double t : {1e-3, -1e-3})
          EXPECT_LE(strip_sum(T, off, b, p, q, t, by_blocks), s0 + 1e-12 * (1.0 + s0))
              << "block " << b << " pair " << p << "," << q;
      }
  }
}

double total_sum(const test::DenseMat& T, const std::vector<int>& off, bool by_blocks) {
  double s = 0.0;
  for (std::size_t b = 0; b + 1 < off.size(); ++b)
    s += strip_sum(T, off, static_cast<int>(b), 0, 0, 0.0, by_blocks);
  return s;
}

class SparseanBlockLocalize : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(16, 1); }
};

TEST_F(SparseanBlockLocalize, TransformsAreOrthogonalAndKeepTheSpectrum) {
  const std::vector<int> off{0, 4, 5, 9};
  const int n = 9;
  const std::vector<double> F = fock_of(n, 11);
  std::vector<double> U(transform_size(off), 7.0);
  std::string out = test::capture_stdout([&] {
    mbfx_block_localize_start(U.data(), F.data(), off.data(), 3, 256, 5.960464477539063e-8);
  });
  EXPECT_NE(out.find("  nt = "), std::string::npos);
  const test::DenseMat T0 = transformed(F, U, off);
  out = test::capture_stdout([&] {
    mbfx_block_localize_iterate(U.data(), F.data(), off.data(), 3, 256, 64, 2.3283064365386963e-10);
  });
  EXPECT_NE(out.find("It= 0: Nt="), std::string::npos) << out;
  const test::DenseMat Q = block_matrix(U, off);
  const test::DenseMat QtQ = test::dense_mul(test::dense_transpose(Q, n, n), Q, n, n, n);
  EXPECT_LT(test::dense_max_diff(QtQ, test::dense_identity(n)), 1e-13);
  EXPECT_EQ(U[16], 1.0); // the block of one function
  const test::DenseMat T = transformed(F, U, off);
  const std::vector<double> w = test::jacobi_eigenvalues(test::packed_to_dense(F, n), n);
  const std::vector<double> wt = test::jacobi_eigenvalues(T, n);
  for (int k = 0; k < n; ++k) EXPECT_NEAR(wt[k], w[k], 1e-12) << k;
  // The refinement does not lower the element concentration reached by the
  // start and ends (its last pass rotated nothing) at a local maximum.
  EXPECT_GE(total_sum(T, off, false), total_sum(T0, off, false) - 1e-12);
  EXPECT_NE(out.find("Nt=  0\n"), std::string::npos) << out;
  expect_local_maxima(T, off, false);
  // Continuing from the result finds nothing more to rotate.
  const std::vector<double> U1 = U;
  out = test::capture_stdout([&] {
    mbfx_block_localize_iterate(U.data(), F.data(), off.data(), 3, 256, 64, 2.3283064365386963e-10);
  });
  EXPECT_NE(out.find("It= 0: Nt=  0\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("It= 1:"), std::string::npos) << out;
  EXPECT_EQ(U, U1);
}

TEST_F(SparseanBlockLocalize, StartMaximisesTheBlockConcentrationOfEveryStrip) {
  for (const std::vector<int>& off :
       {std::vector<int>{0, 4, 8, 9}, std::vector<int>{0, 9, 10, 14}}) {
    const int nblk = static_cast<int>(off.size()) - 1, n = off[nblk];
    const std::vector<double> F = fock_of(n, 23 + n);
    std::vector<double> U(transform_size(off), 0.0);
    test::capture_stdout(
        [&] { mbfx_block_localize_start(U.data(), F.data(), off.data(), nblk, 256, 1e-12); });
    // The start turns the block's columns of F with the rows as they are:
    // the frame F Q (block populations of the rows do not depend on it).
    const test::DenseMat FQ =
        test::dense_mul(test::packed_to_dense(F, n), block_matrix(U, off), n, n, n);
    const test::DenseMat F0 = test::packed_to_dense(F, n);
    EXPECT_GE(total_sum(FQ, off, true), total_sum(F0, off, true) - 1e-12);
    expect_local_maxima(FQ, off, true);
    const test::DenseMat Q = block_matrix(U, off);
    EXPECT_LT(test::dense_max_diff(test::dense_mul(test::dense_transpose(Q, n, n), Q, n, n, n),
                                   test::dense_identity(n)),
              1e-13);
  }
}

TEST_F(SparseanBlockLocalize, OneBlockAndNoPassesRotateNothing) {
  const std::vector<int> one{0, 4};
  const std::vector<double> F = fock_of(4, 5);
  std::vector<double> U(16, 3.0);
  test::capture_stdout(
      [&] { mbfx_block_localize_start(U.data(), F.data(), one.data(), 1, 256, 1e-8); });
  EXPECT_EQ(U, test::dense_identity(4));
  std::string out = test::capture_stdout(
      [&] { mbfx_block_localize_iterate(U.data(), F.data(), one.data(), 1, 256, 64, 1e-8); });
  EXPECT_NE(out.find("It= 0: Nt=  0\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("It= 1:"), std::string::npos) << out;
  EXPECT_EQ(U, test::dense_identity(4));
  // No blocks: the start does nothing, the refinement prints its one line.
  const std::vector<int> none{0};
  out = test::capture_stdout([&] {
    mbfx_block_localize_start(nullptr, nullptr, none.data(), 0, 256, 1e-8);
    mbfx_block_localize_iterate(nullptr, nullptr, none.data(), 0, 256, 64, 1e-8);
  });
  EXPECT_EQ(out, "It= 0: Nt=  0\n");
  // Pass limit 0: U as given, no output.
  const std::vector<int> off{0, 4, 5, 9};
  const std::vector<double> G = fock_of(9, 7);
  std::vector<double> V = test::random_values(33, 3);
  const std::vector<double> V0 = V;
  out = test::capture_stdout(
      [&] { mbfx_block_localize_iterate(V.data(), G.data(), off.data(), 3, 256, 0, 1e-8); });
  EXPECT_EQ(out, "");
  EXPECT_EQ(V, V0);
}

} // namespace sparsean_block_localize_test
} // namespace talvero
