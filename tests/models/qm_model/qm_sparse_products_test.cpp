// Density products over sparse neighbour blocks against the dense products
// of the block tensor (whose weights are checked element by element against
// the Fock builds): the one-centre and pair-pair blocks of every atom pair,
// in both orientations of a full pattern, Coulomb and exchange; entries
// missing from the density pattern are left alone.
#include "models/qm_model/qm_sparse_products.hpp"

#include "models/qm_kernels/qm_density_products.hpp"

#include "random_data.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace talvero {
namespace qm_sparse_products_test {
namespace {

using Vec = std::vector<double>;

long long tri(long long n) { return n * (n + 1) / 2; }

struct Table {
  Vec store;
  std::vector<double*> blocks;
};

TEST(QmSparseProducts, AgainstTheDenseProducts) {
  test::init_runtime();
  const std::vector<int> sizes = {4, 1, 4, 1};
  const int n_at = 4;
  std::vector<int> s(2 * n_at + 1, 0);
  for (int a = 0; a < n_at; ++a) s[a + 1] = s[a] + sizes[a];
  for (int a = n_at + 1; a <= 2 * n_at; ++a) s[a] = s[n_at];
  const int nb = s[n_at];
  const Vec P = test::random_vec(static_cast<std::size_t>(tri(nb)), 41);
  // The dense products and where their blocks lie (layout of the block tensor).
  const double x = -0.45;
  Vec coulomb(20000, 0.0), exchange(20000, 0.0);
  const std::int64_t used = qm_coulomb_density_products(P.data(), coulomb.data(), s.data(), n_at);
  ASSERT_LE(used, 20000);
  qm_exchange_density_products(P.data(), exchange.data(), s.data(), n_at, x);
  std::vector<long long> one(n_at);
  std::vector<std::vector<long long>> pairpair(n_at, std::vector<long long>(n_at, -1));
  long long at = 0;
  one[0] = at;
  at += tri(tri(sizes[0]));
  for (int A = 1; A < n_at; ++A) {
    for (int B = 0; B < A; ++B) {
      const long long TA = tri(sizes[A]), TB = tri(sizes[B]), m = sizes[A] * sizes[B];
      pairpair[A][B] = at;
      at += TA * TB + TA * m + TB * m + tri(m);
    }
    one[A] = at;
    at += tri(tri(sizes[A]));
  }
  ASSERT_EQ(at, used);
  // A full pattern; the density pattern lacks (3, 0).
  Table pc, pe, dd, dense_blocks;
  std::vector<int> cols, rows = {0}, dcols, drows = {0};
  for (int i = 0; i < n_at; ++i) {
    for (int j = 0; j < n_at; ++j) {
      cols.push_back(j);
      if (!(i == 3 && j == 0)) dcols.push_back(j);
    }
    rows.push_back(static_cast<int>(cols.size()));
    drows.push_back(static_cast<int>(dcols.size()));
  }
  const qm_pair_pattern p{cols.data(), rows.data(), n_at}, pd{dcols.data(), drows.data(), n_at};
  auto lay = [&](Table& t, std::int64_t size, auto&& set) {
    t.store.assign(static_cast<std::size_t>(size), 0.0);
    t.blocks.assign(cols.size() + 1, nullptr);
    t.blocks[0] = t.store.data();
    set(t.blocks.data());
  };
  lay(pc, qm_pair_packed_layout(nullptr, s.data(), nullptr, p), [&](double** b) { qm_pair_packed_layout(b, s.data(), nullptr, p); });
  lay(pe, qm_pair_packed_layout(nullptr, s.data(), nullptr, p), [&](double** b) { qm_pair_packed_layout(b, s.data(), nullptr, p); });
  lay(dd, qm_diag_block_layout(nullptr, s.data(), s.data(), n_at), [&](double** b) { qm_diag_block_layout(b, s.data(), s.data(), n_at); });
  lay(dense_blocks, qm_block_layout(nullptr, s.data(), s.data(), pd, 0), [&](double** b) { qm_block_layout(b, s.data(), s.data(), pd, 0); });
  qm_diag_blocks_dense_copy(const_cast<double*>(P.data()), dd.blocks.data(), s.data(), s.data(), n_at, 0, 1);
  qm_sparse_dense_copy(const_cast<double*>(P.data()), dense_blocks.blocks.data(), s.data(), s.data(), pd, 0, 0, 1);
  qm_coulomb_sparse_density_products(pc.blocks.data(), dd.blocks.data(), s.data(), p, 0);
  std::fill(pe.store.begin(), pe.store.end(), 3.0);
  qm_sparse_exchange_args a;
  a.x = x;
  a.density = dense_blocks.blocks.data();
  a.products = pe.blocks.data();
  a.off = s.data();
  a.density_pattern = pd;
  a.product_pattern = p;
  qm_exchange_sparse_density_products(a);
  for (int i = 0; i < n_at; ++i)
    for (int e = rows[i]; e < rows[i + 1]; ++e) {
      const int j = cols[e];
      const long long ti = tri(sizes[i]), tj = tri(sizes[j]);
      SCOPED_TRACE(std::to_string(i) + "," + std::to_string(j));
      if (j == i) {
        for (long long k = 0; k < tri(ti); ++k) {
          EXPECT_NEAR(pc.blocks[e][k], coulomb[one[i] + k], 1e-14);
          EXPECT_NEAR(pe.blocks[e][k], 3.0 + exchange[one[i] + k], 1e-14);
        }
        continue;
      }
      // The dense block of the pair has the later atom's pairs slow.
      for (long long u = 0; u < tj; ++u)
        for (long long v = 0; v < ti; ++v) {
          const long long k = j > i ? pairpair[j][i] + u * ti + v : pairpair[i][j] + v * tj + u;
          EXPECT_NEAR(pc.blocks[e][u * ti + v], coulomb[k], 1e-14);
          const double want = i == 3 && j == 0 ? 3.0 : 3.0 + exchange[k];
          EXPECT_NEAR(pe.blocks[e][u * ti + v], want, 1e-14);
        }
    }
  // The second-set forms stop.
  const test::ChildResult c = test::run_in_child(
      [&] { qm_coulomb_sparse_density_products(pc.blocks.data(), dd.blocks.data(), s.data(), p, 1); });
  EXPECT_EQ(c.status, 1);
  EXPECT_NE(c.out.find("not available in this version: second-set sparse density products"), std::string::npos) << c.out;
}

} // namespace
}  // namespace qm_sparse_products_test
} // namespace talvero
