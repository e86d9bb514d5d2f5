// Second-set two-electron tensors of the QM model and the Fock builds over
// them: the mixed-set one-centre forms against the 8-fold form when both
// sets carry the same shells and symmetric parameters, and their rotational
// invariance; the second-set block tensor's sizes, its closed form for two
// s atoms beyond the cut-off and its level-1 part inside the full part;
// covariance of the expanded tensor under a rotation of the molecule and
// under a change of atom order; the second-set Coulomb and exchange builds
// against dense contractions of the expanded tensor (and the built-in
// exchange check); the density products as energy weights; the cross-set
// builds against the second-set builds over the full part, and their
// adjointness.
#include "models/qm_kernels/qm_block_tensor.hpp"
#include "models/qm_kernels/qm_density_products.hpp"
#include "models/qm_kernels/qm_fock_builds.hpp"
#include "models/qm_kernels/qm_onecentre_tensors.hpp"
#include "models/qm_model/qm_reference.hpp"
#include "models/qm_model/qm_setup.hpp"
#include "models/qm_params/qm_text.hpp"
#include "models/qm_scf/qm_cross_fock.hpp"

#include "qm_set2_tensor_sections.hpp"
#include "shell_rotations.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <regex>
#include <string>
#include <vector>

namespace talvero {
namespace qm_second_set_tensors_test {
namespace {

using Vec = std::vector<double>;
using i64 = std::int64_t;

i64 pk(i64 i, i64 j) {
  const i64 hi = std::max(i, j), lo = std::min(i, j);
  return hi * (hi + 1) / 2 + lo;
}

const std::vector<int> Z_WATER = {8, 1, 1};
const Vec POS_WATER = {0.0, 0.0, 0.0, 1.45, 1.12, 0.05, -1.40, 1.15, -0.1};

// Largest difference of two arrays, and the largest magnitude of the second.
double max_difference(const Vec& x, const Vec& y, double& size) {
  double worst = 0;
  size = 0;
  for (std::size_t k = 0; k < x.size(); ++k) {
    worst = std::max(worst, std::fabs(x[k] - y[k]));
    size = std::max(size, std::fabs(y[k]));
  }
  return worst;
}

// Both parts of the block tensor and tau expanded over all functions.
struct Built {
  std::vector<int> s;
  int n = 0;
  i64 size1 = 0, size2 = 0;
  Vec tensor, tau;
  double t(int a, int b, int c, int d) const { return tau[static_cast<std::size_t>(pk(pk(a, b), pk(c, d)))]; }
};

Built build(const qmdata_rec* q, const std::vector<int>& z, const Vec& pos) {
  Built b;
  b.s = test::qm_block_starts(q, z);
  const int n_at = static_cast<int>(z.size());
  b.n = b.s[static_cast<std::size_t>(2 * n_at)];
  qm_block_tensor_sizes(&b.size1, &b.size2, b.s.data(), n_at, 2);
  b.tensor.assign(static_cast<std::size_t>(b.size1 + b.size2), 0.0);
  EXPECT_EQ(qm_build_block_tensors(b.tensor.data(), pos.data(), z.data(), q, n_at, 2, 1), b.size2);
  const i64 np = pk(b.n - 1, b.n - 1) + 1;
  b.tau.assign(static_cast<std::size_t>(np * (np + 1) / 2), -1.0);
  qm_export_coulomb_blocks(b.tau.data(), b.tensor.data(), b.s.data(), n_at, 4, 1);
  return b;
}

// Symmetric parameter of a one-centre tuple (l1 l2 | l3 l4; L).
double phi(int l1, int l2, int l3, int l4, int L) {
  auto f = [](int a, int b) { return 0.21 + 0.13 * (a + b) + 0.05 * a * b; };
  return f(l1, l2) * f(l3, l4) + 0.3 * (f(l1, l2) + f(l3, l4)) + 0.17 * L * L + 0.07 * L;
}

Vec params_of(int list) {
  const int n = qm_list_run(list, nullptr);
  std::vector<qm_list_byte> bytes(static_cast<std::size_t>(5 * n));
  qm_list_run(list, bytes.data());
  Vec p(static_cast<std::size_t>(n));
  auto b = [&](int i, int k) { return static_cast<int>(static_cast<signed char>(bytes[static_cast<std::size_t>(5 * i + k)])); };
  for (int i = 0; i < n; ++i) p[static_cast<std::size_t>(i)] = phi(b(i, 0), b(i, 1), b(i, 2), b(i, 3), b(i, 4));
  return p;
}

// Element (x1 x2 | x3 x4) of a one-centre tensor in the storage of its
// flags, sets of sizes n1 (index 1), n2 (index 2), n3 (index 3).
double onecentre_element(const Vec& t, int o1, int o3, int o2, i64 n1, i64 n2, i64 n3, i64 x1, i64 x2, i64 x3,
                         i64 x4) {
  if (o1 && o3) return t[static_cast<std::size_t>(pk(x2 * n1 + x1, x4 * n3 + x3))];
  if (o1) return t[static_cast<std::size_t>((pk(x3, x4) * n2 + x2) * n1 + x1)];
  if (o2) return t[static_cast<std::size_t>(pk(x3, x4) * (n1 * (n1 + 1) / 2) + pk(x1, x2))];
  return t[static_cast<std::size_t>(pk(pk(x1, x2), pk(x3, x4)))];
}

// Applies D (row-major n x n per index, one matrix per index) to every
// index of a dense n0 n1 n2 n3 array, index 0 slowest.
Vec rotate4(const Vec& x, const Vec* D, const int* n) {
  Vec cur = x;
  for (int idx = 0; idx < 4; ++idx) {
    Vec next(cur.size(), 0.0);
    int stride = 1;
    for (int k = idx + 1; k < 4; ++k) stride *= n[k];
    const int m = n[idx];
    for (std::size_t e = 0; e < cur.size(); ++e) {
      const int a = static_cast<int>(e / static_cast<std::size_t>(stride)) % m;
      const std::size_t base = e - static_cast<std::size_t>(a) * stride;
      double s = 0;
      for (int b = 0; b < m; ++b) s += D[idx][static_cast<std::size_t>(a * m + b)] * cur[base + static_cast<std::size_t>(b) * stride];
      next[e] = s;
    }
    cur.swap(next);
  }
  return cur;
}

class QmSecondSetTensors : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(); }
};

TEST(QmSecondSetOneCentre, MixedFormsMatchTheEightfoldForm) {
  struct Form {
    int family, o1, o3, o2;
  };
  const Form forms[] = {{4, 0, 0, 1}, {20, 1, 0, 1}, {36, 1, 0, 1}, {52, 1, 1, 0}};
  for (int L : {0, 1, 2}) {
    const i64 n = (L + 1) * (L + 1);
    const Vec ga = params_of(qm_list_number(0, L));
    Vec eight(static_cast<std::size_t>(pk(pk(n - 1, n - 1), pk(n - 1, n - 1)) + 1), 0.0);
    qm_expand_2e_params(eight.data(), ga.data(), L, L, L, L, 0, 0, 0);
    for (const Form& f : forms) {
      const Vec p = params_of(qm_list_number(f.family, L, L));
      Vec t(static_cast<std::size_t>(n * n * n * n), -7.0);
      qm_expand_2e_params(t.data(), p.data(), L, L, L, L, f.o1, f.o3, f.o2);
      double worst = 0;
      for (i64 a = 0; a < n; ++a)
        for (i64 b = 0; b < n; ++b)
          for (i64 c = 0; c < n; ++c)
            for (i64 d = 0; d < n; ++d)
              worst = std::max(worst, std::fabs(onecentre_element(t, f.o1, f.o3, f.o2, n, n, n, a, b, c, d) -
                                                eight[static_cast<std::size_t>(pk(pk(a, b), pk(c, d)))]));
      EXPECT_LT(worst, 1e-13) << "L=" << L << " family " << f.family;
    }
  }
  // A negative l writes nothing.
  double untouched = 3.0;
  qm_expand_2e_params(&untouched, nullptr, -1, 1, 1, 1, 1, 0, 1);
  EXPECT_EQ(untouched, 3.0);
}

TEST(QmSecondSetOneCentre, MixedTensorIsRotationallyInvariant) {
  // (2 1 | 1 1) over a p second set and a d first set.
  const int L2 = 1, L1 = 2;
  const int n[4] = {(L2 + 1) * (L2 + 1), (L1 + 1) * (L1 + 1), (L1 + 1) * (L1 + 1), (L1 + 1) * (L1 + 1)};
  Vec p(static_cast<std::size_t>(qm_list_run(qm_list_number(20, L2, L1), nullptr)));
  for (std::size_t k = 0; k < p.size(); ++k) p[k] = 0.2 + 0.3 * std::cos(1.1 * static_cast<double>(k));
  Vec t(static_cast<std::size_t>(n[0] * n[1] * n[2] * n[3]), 0.0);
  qm_expand_2e_params(t.data(), p.data(), L2, L1, L1, L1, 1, 0, 1);
  Vec dense(t.size());
  for (int a = 0; a < n[0]; ++a)
    for (int b = 0; b < n[1]; ++b)
      for (int c = 0; c < n[2]; ++c)
        for (int d = 0; d < n[3]; ++d)
          dense[static_cast<std::size_t>(((a * n[1] + b) * n[2] + c) * n[3] + d)] =
              onecentre_element(t, 1, 0, 1, n[0], n[1], n[2], a, b, c, d);
  const double ax[3] = {2.0 / 3, -1.0 / 3, 2.0 / 3};
  double Q[9];
  test::axis_rotation(Q, ax, 0.9);
  const Vec D2 = test::shell_rotation(Q, L2), D1 = test::shell_rotation(Q, L1);
  const Vec D[4] = {D2, D1, D1, D1};
  double size = 0;
  EXPECT_LT(max_difference(rotate4(dense, D, n), dense, size), 1e-13);
  EXPECT_GT(size, 0.05);
}

TEST_F(QmSecondSetTensors, SizesTailAndLevels) {
  const qmdata_rec* q = test::qm_second_set_tensor_set();
  const Built w = build(q, Z_WATER, POS_WATER);
  EXPECT_EQ(w.n, 12);
  // Level 1: the builder's count equals the size, and its elements are
  // those of the full part.
  i64 s1 = 0, s2 = 0;
  qm_block_tensor_sizes(&s1, &s2, w.s.data(), 3, 1);
  EXPECT_EQ(s1, w.size1);
  Vec level1(static_cast<std::size_t>(s2), 0.0);
  EXPECT_EQ(qm_build_block_tensor_set2(level1.data(), POS_WATER.data(), Z_WATER.data(), q, 3, 1, 1), s2);
  EXPECT_EQ(qm_cross_tensor_size(w.s.data(), 3), s2);
  Vec both(w.tensor.begin(), w.tensor.begin() + w.size1);
  both.insert(both.end(), level1.begin(), level1.end());
  Vec tau1(w.tau.size());
  qm_export_coulomb_blocks(tau1.data(), both.data(), w.s.data(), 3, 1, 1);
  int linear = 0;
  for (int a = 0; a < w.n; ++a)
    for (int b = 0; b <= a; ++b)
      for (int c = 0; c < w.n; ++c)
        for (int d = 0; d <= c; ++d) {
          const double v = tau1[static_cast<std::size_t>(pk(pk(a, b), pk(c, d)))];
          const int second = (a >= 6) + (b >= 6) + (c >= 6) + (d >= 6);
          if (second > 1) {
            EXPECT_EQ(v, 0.0);
          }
          if (second != 1) continue;
          EXPECT_EQ(v, w.t(a, b, c, d));
          linear += v != 0.0;
        }
  EXPECT_GT(linear, 50);
  // Two H atoms beyond the cut-off (3.2 + 3.2 bohr): the pair sub-blocks of
  // packed pairs are 1/r, those with a two-set pair vanish.
  const int hh[2] = {1, 1};
  const Vec far = {0, 0, 0, 0.3, -7.1, 2.0};
  const double r = std::sqrt(0.09 + 7.1 * 7.1 + 4.0);
  Vec t(18, -1.0);
  EXPECT_EQ(qm_build_block_tensor_set2(t.data(), far.data(), hh, q, 2, 2, 1), 18);
  const int e = q->entry_of_z[1];
  const double first[5] = {qm_entry_doubles(q, QS_G20A)[e][0], qm_entry_doubles(q, QS_G22A)[e][0],
                           qm_entry_doubles(q, QS_G10A)[e][0], qm_entry_doubles(q, QS_G12A)[e][0],
                           qm_entry_doubles(q, QS_G11A)[e][0]};
  for (int k = 0; k < 5; ++k) {
    EXPECT_DOUBLE_EQ(t[static_cast<std::size_t>(k)], first[k]);
    EXPECT_DOUBLE_EQ(t[static_cast<std::size_t>(13 + k)], first[k]);
  }
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(t[static_cast<std::size_t>(5 + k)], 1.0 / r, 1e-15);
  for (int k = 3; k < 8; ++k) EXPECT_EQ(t[static_cast<std::size_t>(5 + k)], 0.0);
  // Without the one-centre parameter tensors those blocks are zero.
  qm_build_block_tensor_set2(t.data(), far.data(), hh, q, 2, 2, -1);
  for (int k = 0; k < 5; ++k) EXPECT_EQ(t[static_cast<std::size_t>(k)], 0.0);
  EXPECT_EQ(qm_build_block_tensor_set2(nullptr, nullptr, nullptr, q, 0, 2, 1), 0);
  // The mixed one-centre store: with "z10a" equal to "g10a" it is the
  // level-1 part of one atom.
  const int o = 8, eo = q->entry_of_z[8];
  const int n10 = qm_list_count_of(q, qm_key_list(q, QS_G10A, eo, -1));
  std::copy(qm_entry_doubles(q, QS_G10A)[eo], qm_entry_doubles(q, QS_G10A)[eo] + n10, qm_entry_doubles(q, QS_Z10A)[eo]);
  const double origin[3] = {0, 0, 0};
  Vec one(160, 0.0), mixed(160, 1.0);
  EXPECT_EQ(qm_build_block_tensor_set2(one.data(), origin, &o, q, 1, 1, 1), 160);
  EXPECT_EQ(qm_onecentre_tensors_mixed(mixed.data(), origin, &o, q, 1), 160);
  EXPECT_EQ(mixed, one);
  std::int64_t c1 = 0, c2 = 0;
  qm_onecentre_tensor_sizes(&c1, &c2, w.s.data(), 3);
  EXPECT_EQ(c2, 160 + 1 + 1);
}

TEST_F(QmSecondSetTensors, MixedOneCentreCoulombBuild) {
  const qmdata_rec* q = test::qm_second_set_tensor_set();
  const std::vector<int> s = test::qm_block_starts(q, Z_WATER);
  const int n = s[6];
  std::int64_t c1 = 0, c2 = 0;
  qm_onecentre_tensor_sizes(&c1, &c2, s.data(), 3);
  Vec store(static_cast<std::size_t>(c1 + c2));
  EXPECT_EQ(qm_onecentre_tensors(store.data(), POS_WATER.data(), Z_WATER.data(), q, 3), c2);
  const i64 np = pk(n - 1, n - 1) + 1;
  Vec tau(static_cast<std::size_t>(np * (np + 1) / 2), -1.0);
  qm_export_onecentre_blocks(tau.data(), store.data(), s.data(), 3, 1);
  // Only the mixed part: the first-set blocks cleared.
  Vec first(tau.size());
  qm_export_onecentre_blocks(first.data(), store.data(), s.data(), 3, 0);
  Vec P(static_cast<std::size_t>(np));
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) P[static_cast<std::size_t>(pk(i, j))] = std::sin(1.3 + 0.4 * i - 0.9 * j);
  Vec J(static_cast<std::size_t>(np), 0.0);
  EXPECT_EQ(qm_fock_coulomb_onecentre_set2(J.data(), P.data(), store.data() + c1, s.data(), 3), c2);
  auto t = [&](int a, int b, int c, int d) {
    const std::size_t k = static_cast<std::size_t>(pk(pk(a, b), pk(c, d)));
    return tau[k] - (k < first.size() ? first[k] : 0.0);
  };
  double largest = 0;
  for (int m = 0; m < n; ++m)
    for (int v = 0; v <= m; ++v) {
      double j = 0;
      for (int l = 0; l < n; ++l)
        for (int g = 0; g < n; ++g) j += t(m, v, l, g) * P[static_cast<std::size_t>(pk(l, g))];
      largest = std::max(largest, std::fabs(j));
      EXPECT_NEAR(J[static_cast<std::size_t>(pk(m, v))], j, 1e-12) << m << " " << v;
    }
  EXPECT_GT(largest, 0.1);
}

TEST_F(QmSecondSetTensors, CovariantUnderRotationAndAtomOrder) {
  const qmdata_rec* q = test::qm_second_set_tensor_set();
  const Built w = build(q, Z_WATER, POS_WATER);
  const int n = w.n;
  auto dense = [&](const Built& b) {
    Vec x(static_cast<std::size_t>(n) * n * n * n);
    for (int a = 0; a < n; ++a)
      for (int c = 0; c < n; ++c)
        for (int d = 0; d < n; ++d)
          for (int e = 0; e < n; ++e) x[static_cast<std::size_t>(((a * n + c) * n + d) * n + e)] = b.t(a, c, d, e);
    return x;
  };
  // Rotation about the origin: every index turns with its shell.
  const double ax[3] = {0.48, 0.6, -0.64};
  double Q[9];
  test::axis_rotation(Q, ax, 1.1);
  Vec pos(POS_WATER.size());
  for (int a = 0; a < 3; ++a)
    for (int i = 0; i < 3; ++i) {
      double x = 0;
      for (int j = 0; j < 3; ++j) x += Q[i + 3 * j] * POS_WATER[static_cast<std::size_t>(3 * a + j)];
      pos[static_cast<std::size_t>(3 * a + i)] = x;
    }
  const Built r = build(q, Z_WATER, pos);
  Vec D(static_cast<std::size_t>(n * n), 0.0);
  const Vec Dp = test::shell_rotation(Q, 1);
  // Blocks: O set 1 (0..3), H, H, O set 2 (6..9), H, H; the s functions stay.
  for (int start : {0, 6})
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) D[static_cast<std::size_t>((start + i) * n + start + j)] = Dp[static_cast<std::size_t>(i * 4 + j)];
  for (int k : {4, 5, 10, 11}) D[static_cast<std::size_t>(k * n + k)] = 1.0;
  const Vec Ds[4] = {D, D, D, D};
  const int dims[4] = {n, n, n, n};
  double size = 0;
  EXPECT_LT(max_difference(dense(r), rotate4(dense(w), Ds, dims), size), 1e-12);
  EXPECT_GT(size, 0.1);
  // Atom order H, O, H: the functions of each atom move with it.
  const std::vector<int> z2 = {1, 8, 1};
  const Vec pos2 = {POS_WATER[3], POS_WATER[4], POS_WATER[5], 0, 0, 0, POS_WATER[6], POS_WATER[7], POS_WATER[8]};
  const Built p = build(q, z2, pos2);
  // New numbering: H 0, O 1..4, H 5 | H 6, O 7..10, H 11.
  const int map[12] = {1, 2, 3, 4, 0, 5, 7, 8, 9, 10, 6, 11};
  double worst = 0;
  for (int a = 0; a < n; ++a)
    for (int b = 0; b <= a; ++b)
      for (int c = 0; c < n; ++c)
        for (int d = 0; d <= c; ++d) worst = std::max(worst, std::fabs(p.t(map[a], map[b], map[c], map[d]) - w.t(a, b, c, d)));
  EXPECT_LT(worst, 1e-13);
}

TEST_F(QmSecondSetTensors, FockBuildsAgainstExpandedTensor) {
  const qmdata_rec* q = test::qm_second_set_tensor_set();
  const Built w = build(q, Z_WATER, POS_WATER);
  const int n = w.n;
  const i64 np = pk(n - 1, n - 1) + 1;
  Vec P(static_cast<std::size_t>(np));
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) P[static_cast<std::size_t>(pk(i, j))] = std::sin(0.3 + 1.7 * i + 0.9 * j * j);
  auto p = [&](int a, int b) { return P[static_cast<std::size_t>(pk(a, b))]; };
  Vec J(static_cast<std::size_t>(np), 0.5), K(static_cast<std::size_t>(np), -0.25);
  EXPECT_EQ(qm_fock_coulomb(J.data(), P.data(), w.tensor.data(), w.s.data(), 3, 1), w.size2);
  EXPECT_EQ(qm_fock_exchange_full(K.data(), P.data(), w.tensor.data(), w.s.data(), 3, 4, 0.7), w.size2);
  double largest = 0;
  for (int m = 0; m < n; ++m)
    for (int v = 0; v <= m; ++v) {
      double j = 0, k = 0;
      test::qm_dense_coulomb_exchange([&](int a, int b, int c, int d) { return w.t(a, b, c, d); }, p, n, m, v, j, k);
      largest = std::max(largest, std::fabs(k));
      EXPECT_NEAR(J[static_cast<std::size_t>(pk(m, v))], 0.5 + j, 1e-12) << m << " " << v;
      EXPECT_NEAR(K[static_cast<std::size_t>(pk(m, v))], -0.25 + 0.7 * k, 1e-12) << m << " " << v;
    }
  EXPECT_GT(largest, 0.1);
  // A zero factor changes nothing but still walks the part.
  Vec same(K);
  EXPECT_EQ(qm_fock_exchange_blocks_set2(same.data(), P.data(), w.tensor.data() + w.size1, w.s.data(), 3, 0.0),
            w.size2);
  EXPECT_EQ(same, K);
  EXPECT_EQ(qm_fock_coulomb_blocks_set2(nullptr, nullptr, nullptr, w.s.data(), 0), 0);
  // The built-in check over both parts finds no difference.
  testing::internal::CaptureStdout();
  qm_fock_exchange_check(w.tensor.data(), w.s.data(), 3);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("N=12\n"), std::string::npos);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(out, m, std::regex("max= *([0-9.]+) n=([0-9]+)")));
  EXPECT_LT(std::stod(m[1]), 1e-8);
  EXPECT_EQ(m[2], "0");
}

TEST_F(QmSecondSetTensors, DensityProductsAreEnergyWeights) {
  const qmdata_rec* q = test::qm_second_set_tensor_set();
  const Built w = build(q, Z_WATER, POS_WATER);
  const int n = w.n;
  const i64 np = pk(n - 1, n - 1) + 1, total = w.size1 + w.size2;
  Vec P(static_cast<std::size_t>(np));
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) P[static_cast<std::size_t>(pk(i, j))] = std::cos(0.2 + 0.8 * i - 1.3 * j);
  // 1/2 tr(F P) over packed matrices.
  auto half_trace = [&](const Vec& F) {
    double e = 0;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j) e += (i == j ? 0.5 : 1.0) * F[static_cast<std::size_t>(pk(i, j))] * P[static_cast<std::size_t>(pk(i, j))];
    return e;
  };
  const double x = -0.35;
  auto energies = [&](const Vec& tensor, double& ej, double& ek) {
    Vec J(static_cast<std::size_t>(np), 0.0), K(static_cast<std::size_t>(np), 0.0);
    qm_fock_coulomb(J.data(), P.data(), tensor.data(), w.s.data(), 3, 1);
    qm_fock_exchange_full(K.data(), P.data(), tensor.data(), w.s.data(), 3, 1, 1.0);
    ej = half_trace(J);
    ek = x * half_trace(K);
  };
  Vec cw(static_cast<std::size_t>(total), 0.0), xw(static_cast<std::size_t>(total), 0.0);
  EXPECT_EQ(qm_coulomb_density_products_all(P.data(), cw.data(), w.s.data(), 3, 1), total);
  EXPECT_EQ(qm_exchange_density_products_all(P.data(), xw.data(), w.s.data(), 3, 1, x), total);
  // The energies are linear in the tensor: every weight is the energy of
  // a unit element (a sample of the second-set part), and the dot product
  // with the tensor is the energy.
  double ej = 0, ek = 0;
  energies(w.tensor, ej, ek);
  double dj = 0, dk = 0;
  for (i64 k = 0; k < total; ++k) {
    dj += cw[static_cast<std::size_t>(k)] * w.tensor[static_cast<std::size_t>(k)];
    dk += xw[static_cast<std::size_t>(k)] * w.tensor[static_cast<std::size_t>(k)];
  }
  EXPECT_NEAR(dj, ej, 1e-11 * std::fabs(ej));
  EXPECT_NEAR(dk, ek, 1e-11 * std::fabs(ek));
  Vec unit(static_cast<std::size_t>(total), 0.0);
  for (i64 k = w.size1; k < total; k += 37) {
    unit[static_cast<std::size_t>(k)] = 1.0;
    energies(unit, ej, ek);
    EXPECT_NEAR(cw[static_cast<std::size_t>(k)], ej, 1e-13) << k;
    EXPECT_NEAR(xw[static_cast<std::size_t>(k)], ek, 1e-13) << k;
    unit[static_cast<std::size_t>(k)] = 0.0;
  }
  // The built-in check prints the same energy twice.
  testing::internal::CaptureStdout();
  qm_density_products_check(P.data(), w.tensor.data(), w.s.data(), 3);
  const std::string out = testing::internal::GetCapturedStdout();
  std::smatch m;
  ASSERT_TRUE(std::regex_search(out, m, std::regex("E= *(-?[0-9.]+)\nE= *(-?[0-9.]+)")));
  EXPECT_NEAR(std::stod(m[1]), std::stod(m[2]), 2e-8);
}

TEST_F(QmSecondSetTensors, CrossBuildsAreBlocksOfTheSecondSetBuilds) {
  const qmdata_rec* q = test::qm_second_set_tensor_set();
  const Built w = build(q, Z_WATER, POS_WATER);
  const int n = w.n, n1 = w.s[3], n2 = n - n1;
  const i64 np = pk(n - 1, n - 1) + 1;
  i64 s1 = 0, s2 = 0;
  qm_block_tensor_sizes(&s1, &s2, w.s.data(), 3, 1);
  Vec cross(static_cast<std::size_t>(s2));
  qm_build_block_tensor_set2(cross.data(), POS_WATER.data(), Z_WATER.data(), q, 3, 1, 1);
  const double* second = w.tensor.data() + w.size1;
  // A first-set density, and the packed form of a cross matrix X.
  Vec P(static_cast<std::size_t>(np), 0.0), Xt(static_cast<std::size_t>(np), 0.0);
  Vec X(static_cast<std::size_t>(n1 * n2));
  for (int i = 0; i < n1; ++i)
    for (int j = 0; j <= i; ++j) P[static_cast<std::size_t>(pk(i, j))] = std::sin(0.4 + 1.1 * i - 0.7 * j);
  for (int l = 0; l < n1; ++l)
    for (int sg = 0; sg < n2; ++sg) {
      const double v = std::cos(0.3 + 0.9 * sg + 1.7 * l);
      X[static_cast<std::size_t>(l * n2 + sg)] = v;
      Xt[static_cast<std::size_t>(pk(n1 + sg, l))] = v;
    }
  const double f = -0.6;
  Vec J(static_cast<std::size_t>(np), 0.0), K(static_cast<std::size_t>(np), 0.0);
  qm_fock_coulomb_blocks_set2(J.data(), P.data(), second, w.s.data(), 3);
  qm_fock_exchange_blocks_set2(K.data(), P.data(), second, w.s.data(), 3, f);
  Vec XJ(X.size(), 0.0), XK(X.size(), 0.0);
  EXPECT_EQ(qm_fock_coulomb_mixed(XJ.data(), P.data(), cross.data(), w.s.data(), 3), s2);
  EXPECT_EQ(qm_fock_exchange_mixed(XK.data(), P.data(), cross.data(), w.s.data(), 3, f), s2);
  for (int l = 0; l < n1; ++l)
    for (int sg = 0; sg < n2; ++sg) {
      EXPECT_NEAR(XJ[static_cast<std::size_t>(l * n2 + sg)], J[static_cast<std::size_t>(pk(n1 + sg, l))], 1e-12);
      EXPECT_NEAR(XK[static_cast<std::size_t>(l * n2 + sg)], K[static_cast<std::size_t>(pk(n1 + sg, l))], 1e-12);
    }
  Vec J2(static_cast<std::size_t>(np), 0.0), K2(static_cast<std::size_t>(np), 0.0);
  qm_fock_coulomb_blocks_set2(J2.data(), Xt.data(), second, w.s.data(), 3);
  qm_fock_exchange_blocks_set2(K2.data(), Xt.data(), second, w.s.data(), 3, f);
  Vec FJ(static_cast<std::size_t>(np), 0.0), FK(static_cast<std::size_t>(np), 0.0);
  qm_fock_coulomb_from_cross(FJ.data(), X.data(), cross.data(), w.s.data(), 3);
  qm_fock_exchange_from_cross(FK.data(), X.data(), cross.data(), w.s.data(), 3, f);
  double largest = 0;
  for (int i = 0; i < n1; ++i)
    for (int j = 0; j <= i; ++j) {
      const std::size_t at = static_cast<std::size_t>(pk(i, j));
      EXPECT_NEAR(FJ[at], J2[at], 1e-12);
      EXPECT_NEAR(FK[at], K2[at], 1e-12);
      largest = std::max(largest, std::fabs(FK[at]));
    }
  EXPECT_GT(largest, 0.01);
  // Adjointness: <X, B(P)> over the cross matrix equals half of <P, B'(X)>
  // summed over all ordered first-set pairs, for the Coulomb and the
  // exchange pair of builds.
  auto full = [&](const Vec& A, const Vec& B) {
    double x = 0;
    for (int i = 0; i < n1; ++i)
      for (int j = 0; j <= i; ++j) x += (i == j ? 1.0 : 2.0) * A[static_cast<std::size_t>(pk(i, j))] * B[static_cast<std::size_t>(pk(i, j))];
    return x;
  };
  double xj = 0, xk = 0;
  for (std::size_t k = 0; k < X.size(); ++k) {
    xj += X[k] * XJ[k];
    xk += X[k] * XK[k];
  }
  EXPECT_NEAR(2 * xj, full(P, FJ), 1e-13 * std::fabs(xj));
  EXPECT_NEAR(2 * xk, full(P, FK), 1e-13 * std::fabs(xk));
  EXPECT_GT(std::fabs(xk), 1e-3);
}

} // namespace
} // namespace qm_second_set_tensors_test
} // namespace talvero
