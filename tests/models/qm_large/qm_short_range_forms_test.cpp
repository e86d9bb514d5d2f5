// Short-range pair tensors and charge blocks: the full form less the short
// one is the bare multipole interaction, checked against point multipoles
// in closed form (two charges: c_A c_B / R; the single-channel elements of
// an O-H pair fall off as R^-(l+1) from their value far out, where the
// full tensor of the radial records is the bare interaction); the
// diagonal entries keep the full form; the charge blocks lose exactly
// -c_A c_B / r^6; both gradient kernels equal central differences of
// their energies.
#include "models/qm_large/qm_short_range_forms.hpp"

#include "models/qm_kernels/qm_pair_tensor_store.hpp"
#include "models/qm_large/qm_charges_multipoles.hpp"
#include "models/qm_scf/qm_pair_coupling.hpp"
#include "finite_difference.hpp"
#include "qm_sections.hpp"
#include "random_data.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace talvero {
namespace qm_short_range_forms_test {

using Vec = std::vector<double>;

const qmdata_rec* the_set = nullptr;
const qmdata_rec* set() { return the_set; }

class QmShortRangeForms : public ::testing::Test {
protected:
  void SetUp() override {
    test::init_runtime();
    the_set = test::qm_section_set(test::qm_large_two_electron_section());
  }
};

// Every entry of the lower list of the atoms, the diagonal included.
struct lower_list {
  std::vector<int> cols, rows;
  explicit lower_list(int n) {
    rows.push_back(0);
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j <= i; ++j) cols.push_back(j);
      rows.push_back(static_cast<int>(cols.size()));
    }
  }
};

// Tensors of both forms over the full list (i, j) with j <= i of the atoms.
struct tensors {
  std::vector<Vec> full, shorter;
  tensors(const std::vector<int>& z, const Vec& pos, const std::vector<int>& orders) {
    const int n = static_cast<int>(z.size());
    const lower_list l(n);
    std::vector<double*> pf, ps;
    for (int i = 0; i < n; ++i)
      for (int e = l.rows[i]; e < l.rows[i + 1]; ++e) {
        const auto size = static_cast<std::size_t>(qm_pair_2e_entry_size(z.data(), set(), i, l.cols[e], 0));
        full.emplace_back(size, 0.0);
        shorter.emplace_back(size, 0.0);
      }
    for (std::size_t e = 0; e < full.size(); ++e) {
      pf.push_back(full[e].data());
      ps.push_back(shorter[e].data());
    }
    qm_build_pair_2e_tensors_signed(pf.data(), pos.data(), z.data(), set(), l.cols.data(), l.rows.data(), l.cols.data(),
                                    l.rows.data(), orders.data(), n, 1);
    qm_build_pair_2e_tensors_signed(ps.data(), pos.data(), z.data(), set(), l.cols.data(), l.rows.data(), l.cols.data(),
                                    l.rows.data(), orders.data(), n, -1);
  }
};

std::vector<int> orders_of(const std::vector<int>& z) {
  std::vector<int> o(z.size());
  qm_atom_multipole_orders(o.data(), z.data(), set(), 0, static_cast<int>(z.size()));
  return o;
}

// The monopole of a unit s block of an atom (one function).
double monopole(int zz) {
  const std::vector<int> z = {zz};
  std::vector<int> o = orders_of(z);
  Vec m(static_cast<std::size_t>(qm_moment_length(o[0])), 0.0);
  const int e = set()->entry_of_z[zz];
  const int n = (set()->l1[e] + 1) * (set()->l1[e] + 1);
  Vec block(static_cast<std::size_t>(n * n), 0.0);
  block[0] = 1.0;
  qm_block_multipoles(m.data(), block.data(), qm_entry_doubles(set(), QS_QA)[e], set()->l1[e], set()->l2[e], o[0], 0);
  return m[0];
}

TEST_F(QmShortRangeForms, TwoChargesLoseTheirCoulombTerm) {
  const std::vector<int> z = {1, 1};
  const Vec pos = {0.2, -0.3, 0.1, 1.9, 0.7, -0.8};  // inside the radii: the full form is screened
  const double r = std::sqrt(1.7 * 1.7 + 1.0 + 0.9 * 0.9);
  const tensors t(z, pos, orders_of(z));
  const double c = monopole(1);
  EXPECT_GT(std::fabs(t.full[1][0] - c * c / r), 1e-3);  // not already bare
  EXPECT_NEAR(t.full[1][0] - t.shorter[1][0], c * c / r, 1e-13);
  // Diagonal entries keep their full form (with the other atom's field).
  EXPECT_EQ(t.full[0], t.shorter[0]);
  EXPECT_EQ(t.full[2], t.shorter[2]);
}

// An O-H pair along a general direction: far apart (beyond both radii) the
// full tensor is the bare multipole interaction, so the short form is 0;
// nearer, the bare part of the elements with one multipole channel (O's
// pairs (s, s): charge, (p, s): dipole, (p, p') off the diagonal:
// quadrupole) is their far value times (R_far / R)^(l + 1).
TEST_F(QmShortRangeForms, OxygenHydrogenBarePartIsPointMultipoles) {
  const std::vector<int> z = {8, 1};
  const double u[3] = {0.48, -0.6, 0.64};  // unit vector
  auto at = [&](double r) { return Vec{0.1, 0.2, -0.3, 0.1 + r * u[0], 0.2 + r * u[1], -0.3 + r * u[2]}; };
  const double near = 3.0, far = 9.0;  // radii 3.6 + 3.2
  const std::vector<int> orders = orders_of(z);
  ASSERT_EQ(orders[0], 2);
  const tensors tn(z, at(near), orders), tf(z, at(far), orders);
  // Entry (H, O): H's single pair slow, O's ten pairs fast.
  ASSERT_EQ(tf.full[1].size(), 10u);
  for (int p = 0; p < 10; ++p) EXPECT_NEAR(tf.shorter[1][p], 0.0, 1e-13) << p;
  struct element {
    int pair, l;
  };
  const element single[] = {{0, 0}, {1, 1}, {3, 1}, {6, 1}, {4, 2}, {7, 2}, {8, 2}};
  double largest_quadrupole = 0.0;
  for (const element& e : single) {
    const double bare = tn.full[1][e.pair] - tn.shorter[1][e.pair];
    const double expected = tf.full[1][e.pair] * std::pow(far / near, e.l + 1);
    EXPECT_NEAR(bare, expected, 1e-12 * (1.0 + std::fabs(expected))) << e.pair;
    if (e.l == 2) largest_quadrupole = std::max(largest_quadrupole, std::fabs(expected));
  }
  EXPECT_GT(largest_quadrupole, 1e-4);
}

// Energies of fixed diagonal blocks through the short-range forms, and
// their gradients from the signed kernels.
TEST_F(QmShortRangeForms, GradientKernelsAreCentralDifferences) {
  const std::vector<int> z = {8, 1, 1, 1};
  const Vec pos = {0.0, 0.0, 0.0, 1.45, 1.12, 0.05, -1.40, 1.15, -0.1, 0.7, -2.9, 1.3};
  const int n = 4;
  const std::vector<int> orders = orders_of(z);
  const lower_list l(n);
  // Symmetric diagonal blocks.
  std::vector<Vec> dens;
  std::vector<const double*> dp;
  for (int i = 0; i < n; ++i) {
    const int e = set()->entry_of_z[z[i]], m = (set()->l1[e] + 1) * (set()->l1[e] + 1);
    const Vec v = test::random_values(static_cast<std::size_t>(m * m), 17 + i, -0.5, 0.5);
    Vec b(static_cast<std::size_t>(m * m));
    for (int r = 0; r < m; ++r)
      for (int s = 0; s <= r; ++s) b[r * m + s] = b[s * m + r] = v[r * m + s] + (r == s ? 1.0 : 0.0);
    dens.push_back(b);
  }
  for (const Vec& b : dens) dp.push_back(b.data());
  std::vector<Vec> moment(n);
  std::vector<const double*> mp;
  for (int i = 0; i < n; ++i) {
    moment[i].assign(static_cast<std::size_t>(qm_moment_length(orders[i])), 0.0);
    const int e = set()->entry_of_z[z[i]];
    qm_block_multipoles(moment[i].data(), dp[i], qm_entry_doubles(set(), QS_QA)[e], set()->l1[e], set()->l2[e],
                        orders[i], 0);
  }
  for (const Vec& m : moment) mp.push_back(m.data());
  auto size = [&](int i) {
    const int e = set()->entry_of_z[z[i]];
    return (set()->l1[e] + 1) * (set()->l1[e] + 1);
  };
  // Coulomb: sum over the entries of P_A t P_B (half on the diagonal).
  auto coulomb = [&](const Vec& x) {
    const tensors t(z, x, orders);
    double s = 0.0;
    std::size_t k = 0;
    for (int i = 0; i < n; ++i)
      for (int e = l.rows[i]; e < l.rows[i + 1]; ++e, ++k) {
        const int j = l.cols[e];
        if (j == i) continue;  // one-centre tensors do not move with this list
        const int ni = size(i), nj = size(j), tj = nj * (nj + 1) / 2;
        for (int a = 0; a < ni; ++a)
          for (int b = 0; b < ni; ++b)
            for (int c = 0; c < nj; ++c)
              for (int d = 0; d < nj; ++d) {
                const int pa = std::max(a, b) * (std::max(a, b) + 1) / 2 + std::min(a, b);
                const int pc = std::max(c, d) * (std::max(c, d) + 1) / 2 + std::min(c, d);
                s += t.shorter[k][pa * tj + pc] * dp[i][a * ni + b] * dp[j][c * nj + d];
              }
      }
    return s;
  };
  // Off-diagonal entries only: the one-centre field terms have their own tests.
  lower_list off(n);
  {
    std::vector<int> cols, rows{0};
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j < i; ++j) cols.push_back(j);
      rows.push_back(static_cast<int>(cols.size()));
    }
    off.cols = cols;
    off.rows = rows;
  }
  Vec g(3 * n, 0.0);
  qm_grad_2e_sparse_args a;
  a.gradient = g.data();
  a.blocks = dp.data();
  a.pos = pos.data();
  a.z = z.data();
  a.q = set();
  a.pair_cols = off.cols.data();
  a.pair_start = off.rows.data();
  a.nbr_cols = off.cols.data();
  a.nbr_start = off.rows.data();
  a.natoms = n;
  qm_coulomb_gradient_signed(a, mp.data(), orders.data(), -1);
  test::expect_gradient_coordinates(coulomb, pos, g, {0, 4, 8, 9, 10, 11}, 1e-8);
  // Charge blocks: sum over the off-diagonal entries of K o (a_j a_i^T).
  auto charge = [&](const Vec& x) {
    std::vector<Vec> blocks;
    std::vector<double*> bp;
    for (int i = 0; i < n; ++i)
      for (int e = off.rows[i]; e < off.rows[i + 1]; ++e)
        blocks.emplace_back(static_cast<std::size_t>(size(i) * size(off.cols[e])), 0.0);
    for (Vec& b : blocks) bp.push_back(b.data());
    qm_build_pair_blocks(bp.data(), x.data(), z.data(), set(), off.cols.data(), off.rows.data(), n, -1);
    double s = 0.0;
    std::size_t k = 0;
    for (int i = 0; i < n; ++i)
      for (int e = off.rows[i]; e < off.rows[i + 1]; ++e, ++k) {
        const int j = off.cols[e], ni = size(i), nj = size(j);
        for (int qq = 0; qq < ni; ++qq)
          for (int p = 0; p < nj; ++p) s += blocks[k][qq * nj + p] * dp[j][p * nj + p] * dp[i][qq * ni + qq];
      }
    return s;
  };
  Vec gc(3 * n, 0.0);
  qm_charge_block_gradient_signed(gc.data(), dp.data(), pos.data(), z.data(), set(), off.cols.data(), off.rows.data(),
                                  n, -1);
  EXPECT_GT(std::fabs(gc[9]), 1e-6);
  test::expect_gradient_coordinates(charge, pos, gc, {0, 4, 8, 9, 10, 11}, 1e-8);
}

// The short charge block is the full one less -c_A c_B / r^6 per shell pair.
TEST_F(QmShortRangeForms, ChargeBlockLosesTheInverseSixthPower) {
  const std::vector<int> z = {8, 1};
  const Vec pos = {0.0, 0.0, 0.0, 1.1, -2.0, 0.9};
  const double r2 = 1.1 * 1.1 + 4.0 + 0.81;
  const std::vector<int> cols = {0, 0, 1}, rows = {0, 1, 3};
  Vec full(4 * 1 + 1 + 16, 0.0), shorter = full;  // entries (0,0), (1,0), (1,1)
  double* pf[3] = {full.data(), full.data() + 16, full.data() + 20};
  double* ps[3] = {shorter.data(), shorter.data() + 16, shorter.data() + 20};
  qm_build_pair_blocks(pf, pos.data(), z.data(), set(), cols.data(), rows.data(), 2, 1);
  qm_build_pair_blocks(ps, pos.data(), z.data(), set(), cols.data(), rows.data(), 2, -1);
  // Entry (1, 0): the H row, O's four functions; the "ag6" prefactors are
  // 0.3 (H s), 0.2 (O s) and -0.25 (O p).
  const double r6 = r2 * r2 * r2;
  for (int p = 0; p < 4; ++p) {
    const double bare = -(p == 0 ? 0.2 : -0.25) * 0.3 / r6;
    EXPECT_NEAR(pf[1][p] - ps[1][p], bare, 1e-15) << p;
  }
  // Inside the radii the full block is damped, not bare.
  EXPECT_GT(std::fabs(ps[1][0]), 1e-6);
}

} // namespace qm_short_range_forms_test
} // namespace talvero
