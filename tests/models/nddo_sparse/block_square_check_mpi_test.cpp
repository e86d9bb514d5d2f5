// The block-sparse square check: for a symmetric A the spectrum of A A
// equals the ascending squares of the spectrum of A, the printed product
// pattern is the union of the column lists of the rows an A row names (a
// band of width one gives a band of width two; a block-diagonal A keeps
// its pattern), on every process count with the rows dealt round robin.
#include "models/nddo_sparse/block_square_check.hpp"

#include "models/nddo_sparse/dist_block_matrix.hpp"
#include "runtime/run.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace talvero {
namespace block_square_check_mpi_test {
namespace {

struct SquareCase {
  const char* name;
  int band; // block columns |i - j| <= band in each row
};

class BlockSparseSquare : public ::testing::TestWithParam<SquareCase> {};

TEST_P(BlockSparseSquare, ProductSpectrumIsTheSquaredSpectrum) {
  const std::vector<int> size = {2, 3, 1, 2, 3};
  const int n = static_cast<int>(size.size()), band = GetParam().band;
  std::vector<int> owner(n), off(n + 1, 0);
  std::vector<std::vector<int>> rows(n);
  for (int i = 0; i < n; ++i) {
    owner[i] = i % run_state.nproc;
    off[i + 1] = off[i] + size[i];
    for (int j = 0; j < n; ++j)
      if (std::abs(i - j) <= band) rows[i].push_back(j);
  }
  const nddo_block_pattern p = nddo_block_pattern::from_rows(size, owner, rows);
  nddo_block_matrix A(p);
  // The same symmetric values on every process; each fills its own rows.
  const int nf = off[n];
  std::mt19937 g(17);
  std::uniform_real_distribution<double> u(-1, 1);
  std::vector<double> S(static_cast<std::size_t>(nf) * nf);
  for (int r = 0; r < nf; ++r)
    for (int s = 0; s <= r; ++s) S[r * nf + s] = S[s * nf + r] = u(g);
  for (int i = 0; i < n; ++i) {
    if (!A.owned(i)) continue;
    for (int k = 0; k < p.ncols(i); ++k) {
      const int j = p.row(i)[k];
      double* b = A.block(i, k);
      for (int r = 0; r < size[i]; ++r)
        for (int s = 0; s < size[j]; ++s) b[r * size[j] + s] = S[(off[i] + r) * nf + off[j] + s];
    }
  }
  block_square_spectra res;
  const std::string out = test::capture_stdout([&] { res = test_block_sparse_square(A); });
  if (!run_state.master) return;
  ASSERT_EQ(res.squares.size(), static_cast<std::size_t>(nf));
  ASSERT_EQ(res.product.size(), static_cast<std::size_t>(nf));
  for (int k = 0; k < nf; ++k) EXPECT_NEAR(res.product[k], res.squares[k], 1e-10) << k;
  // Pattern lines: row i of A A reaches the block columns |i - j| <= 2 band.
  std::istringstream in(out.substr(out.find("kaa:")));
  std::string line;
  std::getline(in, line);
  for (int i = 0; i < n; ++i) {
    ASSERT_TRUE(std::getline(in, line)) << out;
    const std::size_t q = line.find('\'');
    ASSERT_NE(q, std::string::npos) << line;
    for (int j = 0; j < n; ++j)
      EXPECT_EQ(line[q + 1 + j] == '*', std::abs(i - j) <= 2 * band) << i << " " << j << "\n" << out;
  }
  EXPECT_NE(out.find("h*h:"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Patterns, BlockSparseSquare,
                         ::testing::Values(SquareCase{"block_diagonal", 0}, SquareCase{"band", 1}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
}  // namespace block_square_check_mpi_test
} // namespace talvero
