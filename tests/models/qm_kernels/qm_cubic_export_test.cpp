// Export of the cubic one-centre terms: the added (aa|aa) blocks,
// contracted once more with the density over all index pairs, give the
// cubic Fock term of that density; nothing outside the atom blocks moves,
// and a missing tensor adds nothing.
#include "models/qm_kernels/qm_onecentre_tensors.hpp"

#include "random_data.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace talvero {
namespace qm_cubic_export_test {
namespace {

std::size_t pk(int i, int j) { return i >= j ? static_cast<std::size_t>(i) * (i + 1) / 2 + j : pk(j, i); }
std::size_t tet(std::size_t n) { return n * (n + 1) * (n + 2) / 6; }

TEST(QmCubicExport, AddedBlocksContractToTheCubicFockTerm) {
  // Atoms of 3, 1 and 2 functions.
  const int s[4] = {0, 3, 4, 6}, N = 3, n = 6;
  std::size_t size = 0;
  for (int a = 0; a < N; ++a) size += tet(pk(s[a + 1] - s[a], 0));
  const std::vector<double> cubic = test::random_vec(size, 7101);
  const std::vector<double> dD = test::random_vec(pk(n, 0), 7102);
  const std::size_t np = pk(n, 0), nq = np * (np + 1) / 2;
  std::vector<double> out = test::random_vec(nq, 7103);
  const std::vector<double> before = out;
  qm_export_cubic_blocks(out.data(), dD.data(), cubic.data(), s, N);
  std::vector<double> F3(np, 0.0);
  qm_fock_cubic_onecentre(F3.data(), dD.data(), nullptr, cubic.data(), s, N);
  auto atom = [&](int i) { return i < 3 ? 0 : i < 4 ? 1 : 2; };
  for (int p = 0; p < n; ++p)
    for (int q = 0; q <= p; ++q) {
      // sum over all (r, s) of the added (pq|rs) times dD_rs.
      double f = 0.0;
      for (int r = 0; r < n; ++r)
        for (int t = 0; t < n; ++t) {
          const std::size_t at = pk(static_cast<int>(pk(p, q)), static_cast<int>(pk(r, t)));
          f += (out[at] - before[at]) * dD[pk(r, t)];
        }
      EXPECT_NEAR(f, F3[pk(p, q)], 1e-12) << p << " " << q;
    }
  // Elements that are not of one atom's (aa|aa) block stay.
  for (int p = 0; p < n; ++p)
    for (int q = 0; q <= p; ++q)
      for (int r = 0; r < n; ++r)
        for (int t = 0; t <= r; ++t) {
          const bool own = atom(p) == atom(q) && atom(q) == atom(r) && atom(r) == atom(t);
          const std::size_t at = pk(static_cast<int>(pk(p, q)), static_cast<int>(pk(r, t)));
          if (!own) {
            EXPECT_EQ(out[at], before[at]);
          }
        }
  std::vector<double> same = before;
  qm_export_cubic_blocks(same.data(), dD.data(), nullptr, s, N);
  EXPECT_EQ(same, before);
}

} // namespace
}  // namespace qm_cubic_export_test
} // namespace talvero
