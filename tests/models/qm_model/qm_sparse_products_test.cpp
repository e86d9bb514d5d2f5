// Density products over sparse neighbour blocks against the dense products
// of the block tensor (whose weights are checked element by element against
// the Fock builds): the one-centre and pair-pair blocks of every atom pair,
// in both orientations of a full pattern, Coulomb and exchange; entries
// missing from the density pattern are left alone. The mixed forms are the
// weights of the mixed pair tensors: with random tensors their contraction
// is the energy 2 <X, Jm(P)> or 2x <X, Km(P)> of the cross-matrix Fock
// builds, element for element they are the weights of the gradient kernels,
// and an entry whose mirror is missing from the mixed pattern stops.
#include "models/qm_model/qm_sparse_products.hpp"

#include "models/qm_derivs/qm_two_electron_derivs.hpp"
#include "models/qm_kernels/qm_core_matrix.hpp"
#include "models/qm_kernels/qm_density_products.hpp"
#include "models/qm_kernels/qm_pair_tensor_store.hpp"
#include "models/qm_scf/qm_sparse_fock.hpp"

#include "qm_set2_tensor_sections.hpp"
#include "random_data.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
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
  qm_coulomb_sparse_density_products(pc.blocks.data(), dd.blocks.data(), nullptr, s.data(), nullptr, p, 0);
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
}


// Blocks over a pattern with given sizes per entry.
struct Blocks {
  Vec store;
  std::vector<double*> at;
  template <class Size>
  Blocks(const std::vector<int>& rows, const std::vector<int>& cols, Size&& size, unsigned seed) {
    std::vector<long long> start{0};
    for (std::size_t i = 0; i + 1 < rows.size(); ++i)
      for (int e = rows[i]; e < rows[i + 1]; ++e) start.push_back(start.back() + size(static_cast<int>(i), cols[e]));
    store = seed ? test::random_vec(static_cast<std::size_t>(start.back()) + 1, seed) : Vec(start.back() + 1, 0.0);
    for (std::size_t e = 0; e + 1 < start.size(); ++e) at.push_back(store.data() + start[e]);
  }
  double dot(const Blocks& o) const {
    double s = 0.0;
    for (std::size_t k = 0; k + 1 < store.size(); ++k) s += store[k] * o.store[k];
    return s;
  }
};

// Rows over n atoms keeping the pairs (i, j) that keep(i, j) allows.
template <class Keep>
void pattern_of(int n, Keep&& keep, std::vector<int>& rows, std::vector<int>& cols) {
  rows = {0};
  cols.clear();
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j)
      if (keep(i, j)) cols.push_back(j);
    rows.push_back(static_cast<int>(cols.size()));
  }
}

TEST(QmSparseProducts, MixedFormsAreTheWeightsOfTheCrossTerms) {
  test::init_runtime();
  const qmdata_rec* q = test::qm_large_second_set("m 2 K 0 0 0", "0.0", false);
  const std::vector<int> z = {8, 1, 1, 8};
  const int n = 4;
  std::vector<int> o1(n + 1), o2(n + 1);
  qm_first_set_offsets(q, z.data(), n, o1.data());
  qm_second_set_offsets(q, z.data(), n, o2.data());
  auto n1 = [&](int a) { return o1[a + 1] - o1[a]; };
  auto n2 = [&](int a) { return o2[a + 1] - o2[a]; };
  ASSERT_GT(n2(0), 0);
  ASSERT_GT(n2(1), 0);
  // Products and tensors over every lower pair; the density lacks (3, 0);
  // the full mixed pattern of the partner form lacks (0, 3) as well.
  std::vector<int> lr, lc, dr, dc, fr, fc;
  pattern_of(n, [](int i, int j) { return j <= i; }, lr, lc);
  pattern_of(n, [](int i, int j) { return j <= i && !(i == 3 && j == 0); }, dr, dc);
  pattern_of(n, [](int i, int j) { return !(i == 3 && j == 0) && !(i == 0 && j == 3); }, fr, fc);
  const qm_pair_pattern lower{lc.data(), lr.data(), n}, dens{dc.data(), dr.data(), n}, full{fc.data(), fr.data(), n};
  auto tensor_size = [&](int i, int j) { return qm_pair_2e_entry_size(z.data(), q, i, j, 1); };
  auto plain = [&](int i, int j) { return static_cast<long long>(n1(i)) * n1(j); };
  auto paired = [&](int i, int j) { return static_cast<long long>(n1(i)) * n2(j) + (j == i ? 0 : n1(j) * n2(i)); };
  auto first = [&](int i, int j) { return static_cast<long long>(n1(i)) * n2(j); };
  const Blocks T(lr, lc, tensor_size, 7);
  // Per-atom blocks: a symmetric P_i and the cross block X_i.
  std::vector<int> diag_rows{0}, diag_cols;
  for (int i = 0; i < n; ++i) {
    diag_cols.push_back(i);
    diag_rows.push_back(i + 1);
  }
  Blocks Pd(diag_rows, diag_cols, plain, 11), Xd(diag_rows, diag_cols, first, 13);
  for (int i = 0; i < n; ++i)
    for (int r = 0; r < n1(i); ++r)
      for (int c = 0; c < r; ++c) Pd.at[i][c * n1(i) + r] = Pd.at[i][r * n1(i) + c];
  const Blocks P(dr, dc, plain, 17), X1(dr, dc, paired, 19), X2(fr, fc, first, 23);
  const double x = -0.7;

  // Coulomb: the energy of the cross-matrix build, and the gradient kernel's weights.
  Blocks C(lr, lc, tensor_size, 0), Jm(diag_rows, diag_cols, first, 0), Cw(lr, lc, tensor_size, 0);
  std::fill(C.store.begin(), C.store.end(), 5.0);  // written whole
  qm_coulomb_sparse_density_products(C.at.data(), Pd.at.data(), Xd.at.data(), o1.data(), o2.data(), lower, 1);
  qm_sparse_fock_coulomb(Jm.at.data(), Pd.at.data(), T.at.data(), o1.data(), o2.data(), lc.data(), lr.data(), 1, n);
  EXPECT_NEAR(C.dot(T), 2.0 * Jm.dot(Xd), 1e-11);
  qm_grad_2e_sparse_args g;
  g.pos = nullptr;
  g.z = z.data();
  g.q = q;
  g.pair_cols = lc.data();
  g.pair_start = lr.data();
  g.natoms = n;
  g.mode = 1;
  g.blocks = Pd.at.data();
  g.cross = Xd.at.data();
  qm_grad_2e_sparse_cross_coulomb_weights(Cw.at.data(), g);

  // Exchange, the mixed block's two parts in the entry (mode 1) or the
  // mirror's in the entry (j, i) (mode 2): the energy 2x <X, Km(P)>.
  struct Case {
    int mode;
    const Blocks& X;
    const std::vector<int>& rows;
    const std::vector<int>& cols;
  } cases[] = {{1, X1, dr, dc}, {2, X2, fr, fc}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.mode);
    Blocks E(lr, lc, tensor_size, 0);
    qm_sparse_exchange_args a;
    a.x = x;
    a.density = const_cast<double**>(P.at.data());
    a.products = E.at.data();
    a.off = o1.data();
    a.off2 = o2.data();
    a.density_pattern = dens;
    a.product_pattern = lower;
    a.mode = k.mode;
    a.mixed = const_cast<double**>(k.X.at.data());
    if (k.mode == 2) a.mixed_pattern = full;
    qm_exchange_sparse_density_products(a);
    Blocks K(k.rows, k.cols, [&](int i, int j) { return k.mode == 1 ? paired(i, j) : first(i, j); }, 0);
    const qm_sparse_pattern fp{k.cols.data(), k.rows.data()}, pp{dc.data(), dr.data()}, tp{lc.data(), lr.data()};
    qm_sparse_fock_exchange(K.at.data(), P.at.data(), T.at.data(), o1.data(), o2.data(), fp, pp, tp, k.mode, n);
    EXPECT_NEAR(E.dot(T), 2.0 * x * K.dot(k.X), 1e-11);
    EXPECT_GT(std::fabs(E.dot(T)), 1e-3);
  }

  // Element for element on one pattern: the gradient kernels' weights of
  // the pair entries (they leave the one-centre entries alone).
  Blocks Pl(lr, lc, plain, 29), Xl(lr, lc, paired, 31), El(lr, lc, tensor_size, 0), Ew(lr, lc, tensor_size, 0);
  qm_sparse_exchange_args a;
  a.x = x;
  a.density = Pl.at.data();
  a.products = El.at.data();
  a.off = o1.data();
  a.off2 = o2.data();
  a.density_pattern = lower;
  a.product_pattern = lower;
  a.mode = -1;
  a.mixed = Xl.at.data();
  qm_exchange_sparse_density_products(a);
  g.blocks = Pl.at.data();
  g.cross = Xl.at.data();
  qm_grad_2e_sparse_cross_exchange_weights(Ew.at.data(), g, x);
  for (int i = 0; i < n; ++i)
    for (int e = lr[i]; e < lr[i + 1]; ++e) {
      if (lc[e] == i) continue;
      for (long long k = 0; k < tensor_size(i, lc[e]); ++k) {
        ASSERT_NEAR(C.at[e][k], Cw.at[e][k], 1e-13) << i << " " << lc[e] << " " << k;
        ASSERT_NEAR(El.at[e][k], Ew.at[e][k], 1e-13) << i << " " << lc[e] << " " << k;
      }
    }

  // The partner form with the mirror of a pair missing from the mixed pattern.
  std::vector<int> mr, mc;
  pattern_of(n, [](int i, int j) { return !(i == 0 && j == 2); }, mr, mc);
  const Blocks Xm(mr, mc, first, 37);
  const test::ChildResult r = test::run_in_child([&] {
    Blocks E(lr, lc, tensor_size, 0);
    qm_sparse_exchange_args b = a;
    b.products = E.at.data();
    b.mode = 2;
    b.mixed = const_cast<double**>(Xm.at.data());
    b.mixed_pattern = qm_pair_pattern{mc.data(), mr.data(), n};
    qm_exchange_sparse_density_products(b);
  });
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.out.find("the mixed pattern has the pair"), std::string::npos) << r.out;
}

} // namespace
}  // namespace qm_sparse_products_test
} // namespace talvero
