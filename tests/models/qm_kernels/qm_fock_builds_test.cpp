// Two-electron block tensor of the QM model and the Fock builds over it:
// the exchange contraction kernels against plain sums, the tensor sizes
// against the builder's count, closed forms for one atom and for a pair
// beyond the cut-off, the Coulomb and exchange builds against dense
// contractions of the expanded four-index tensor (and the built-in check
// of the exchange build), and the third-order one-centre term against its
// closed form at a spherical density; the Coulomb density products as the
// energy weight of each tensor element and the exchange weights (one unit
// tensor element at a time through the Coulomb and exchange builds), the expanded tensor contracted with the density
// against the Fock-build energy, and the built-in check of the products;
// the tensor size of 200 f atoms past 2^31 against its closed form.
#include "models/qm_kernels/qm_block_tensor.hpp"
#include "models/qm_kernels/qm_density_products.hpp"
#include "models/qm_kernels/qm_exchange_contractions.hpp"
#include "models/qm_kernels/qm_fock_builds.hpp"
#include "models/qm_kernels/qm_onecentre_tensors.hpp"
#include "models/qm_model/qm_setup.hpp"

#include "qm_set2_tensor_sections.hpp"
#include "random_data.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <regex>
#include <string>
#include <vector>

namespace talvero {
namespace qm_fock_builds_test {
namespace {

using Vec = std::vector<double>;

long long pk(long long i, long long j) {
  const long long hi = std::max(i, j), lo = std::min(i, j);
  return hi * (hi + 1) / 2 + lo;
}

const std::vector<int> Z_WATER = {8, 1, 1};
const Vec POS_WATER = {0.0, 0.0, 0.0, 1.45, 1.12, 0.05, -1.40, 1.15, -0.1};

class QmFockBuilds : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(); }
};

std::vector<int> pattern_of(const qmdata_rec* q, const std::vector<int>& z) { return test::qm_block_starts(q, z); }

TEST_F(QmFockBuilds, ExchangeContractionsAgainstPlainSums) {
  const int ni = 2, nj = 3, nk = 4, nl = 5;
  auto T = [&](int i, int j, int k, int l) { return std::sin(1.0 + i + 2.1 * j + 0.7 * k * k + 0.3 * l); };
  Vec t(static_cast<std::size_t>(ni * nj * nk * nl));
  for (int i = 0; i < ni; ++i)
    for (int j = 0; j < nj; ++j)
      for (int k = 0; k < nk; ++k)
        for (int l = 0; l < nl; ++l) t[static_cast<std::size_t>(((i * nj + j) * nk + k) * nl + l)] = T(i, j, k, l);
  auto D = [](int a, int b) { return std::cos(0.4 + 1.3 * a - 0.6 * b); };
  using Kernel = void (*)(const double*, const double*, double*, int, int, int, int);
  struct Case {
    Kernel kernel;
    int rows, cols, drows, dcols;  // out and D dimensions
    std::function<double(int, int)> reference;
  };
  const Case cases[] = {
      {qm_contract_exchange_rows, nj, nl, ni, nk,
       [&](int j, int l) {
         double s = 0;
         for (int i = 0; i < ni; ++i)
           for (int k = 0; k < nk; ++k) s += D(i, k) * T(i, j, k, l);
         return s;
       }},
      {qm_contract_exchange_dots, ni, nk, nj, nl,
       [&](int i, int k) {
         double s = 0;
         for (int j = 0; j < nj; ++j)
           for (int l = 0; l < nl; ++l) s += T(i, j, k, l) * D(j, l);
         return s;
       }},
      {qm_contract_exchange_cross_rows, ni, nl, nj, nk,
       [&](int i, int l) {
         double s = 0;
         for (int j = 0; j < nj; ++j)
           for (int k = 0; k < nk; ++k) s += D(j, k) * T(i, j, k, l);
         return s;
       }},
      {qm_contract_exchange_cross_dots, nj, nk, ni, nl,
       [&](int j, int k) {
         double s = 0;
         for (int i = 0; i < ni; ++i)
           for (int l = 0; l < nl; ++l) s += T(i, j, k, l) * D(i, l);
         return s;
       }},
  };
  for (const Case& c : cases) {
    Vec d(static_cast<std::size_t>(c.drows * c.dcols));
    for (int a = 0; a < c.drows; ++a)
      for (int b = 0; b < c.dcols; ++b) d[static_cast<std::size_t>(a * c.dcols + b)] = D(a, b);
    // The kernels add: start from 1 everywhere.
    Vec out(static_cast<std::size_t>(c.rows * c.cols), 1.0);
    c.kernel(t.data(), d.data(), out.data(), nl, nk, nj, ni);
    for (int r = 0; r < c.rows; ++r)
      for (int q = 0; q < c.cols; ++q)
        EXPECT_NEAR(out[static_cast<std::size_t>(r * c.cols + q)], 1.0 + c.reference(r, q), 1e-13);
    // No second index: nothing changes.
    Vec same(out);
    c.kernel(t.data(), d.data(), same.data(), nl, nk, 0, ni);
    EXPECT_EQ(same, out);
  }
}

TEST_F(QmFockBuilds, SizesOneAtomAndLongRangeTail) {
  const qmdata_rec* q = test::qm_section_set(test::QM_HO_SCF_SECTION);
  // Water: the size from the block starts equals the builder's count.
  const std::vector<int> s = pattern_of(q, Z_WATER);
  std::int64_t size1 = -1, size2 = -1;
  qm_block_tensor_sizes(&size1, &size2, s.data(), 3, 2);
  EXPECT_EQ(size2, 0);
  Vec tensor(static_cast<std::size_t>(size1));
  EXPECT_EQ(qm_build_block_tensor(tensor.data(), POS_WATER.data(), Z_WATER.data(), q, 3, 1), size1);
  // One s atom: the tensor is its F0.
  const int h = 1;
  const double origin[3] = {0, 0, 0};
  double one = 0;
  EXPECT_EQ(qm_build_block_tensor(&one, origin, &h, q, 1, 1), 1);
  EXPECT_DOUBLE_EQ(one, 0.62);
  // Two H atoms beyond the cut-off (3.2 + 3.2 bohr): the charge-charge
  // element is 1/r, the hybrid and field terms vanish.
  const int hh[2] = {1, 1};
  const double pos[6] = {0, 0, 0, 0.3, -7.1, 2.0};
  const double r = std::sqrt(0.09 + 7.1 * 7.1 + 4.0);
  Vec t(6, -1.0);
  EXPECT_EQ(qm_build_block_tensor(t.data(), pos, hh, q, 2, 1), 6);
  EXPECT_DOUBLE_EQ(t[0], 0.62);
  EXPECT_NEAR(t[1], 1.0 / r, 1e-15);
  EXPECT_EQ(t[2], 0.0);
  EXPECT_EQ(t[3], 0.0);
  EXPECT_DOUBLE_EQ(t[5], 0.62);
  // No atoms: nothing to walk.
  EXPECT_EQ(qm_fock_coulomb_blocks(nullptr, nullptr, nullptr, s.data(), 0), 0);
}

TEST(QmBlockTensorSizes, PastTwoToTheThirtyOne) {
  // 200 atoms of 16 functions (f shells): per atom T(136) = 9316, per pair
  // T(16)^2 + 2 T(16) 16^2 + T(256) = 121024; 2,410,240,800 in all.
  const int atoms = 200;
  std::vector<int> s(2 * atoms + 1, 16 * atoms);
  for (int a = 0; a <= atoms; ++a) s[static_cast<std::size_t>(a)] = 16 * a;
  std::int64_t size1 = 0, size2 = -1;
  qm_block_tensor_sizes(&size1, &size2, s.data(), atoms, 2);
  const std::int64_t want = 9316LL * atoms + 121024LL * atoms * (atoms - 1) / 2;
  EXPECT_GT(want, std::int64_t{1} << 31);
  EXPECT_EQ(size1, want);
  EXPECT_EQ(size2, 0);
}

TEST_F(QmFockBuilds, CoulombAndExchangeAgainstExpandedTensor) {
  const qmdata_rec* q = test::qm_section_set(test::QM_HO_SCF_SECTION);
  const std::vector<int> s = pattern_of(q, Z_WATER);
  const int n = s[3];
  ASSERT_EQ(n, 6);
  std::int64_t size1 = 0, size2 = 0;
  qm_block_tensor_sizes(&size1, &size2, s.data(), 3, 2);
  Vec tensor(static_cast<std::size_t>(size1));
  qm_build_block_tensor(tensor.data(), POS_WATER.data(), Z_WATER.data(), q, 3, 1);
  const long long np = n * (n + 1) / 2;
  Vec tau(static_cast<std::size_t>(np * (np + 1) / 2));
  qm_export_coulomb_blocks(tau.data(), tensor.data(), s.data(), 3, 4, 0);
  auto T = [&](int a, int b, int c, int d) { return tau[static_cast<std::size_t>(pk(pk(a, b), pk(c, d)))]; };
  // A general symmetric density.
  Vec P(static_cast<std::size_t>(np));
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) P[static_cast<std::size_t>(pk(i, j))] = std::sin(0.3 + 1.7 * i + 0.9 * j * j);
  auto p = [&](int a, int b) { return P[static_cast<std::size_t>(pk(a, b))]; };
  Vec J(static_cast<std::size_t>(np), 0.5), K(static_cast<std::size_t>(np), -0.25);
  EXPECT_EQ(qm_fock_coulomb(J.data(), P.data(), tensor.data(), s.data(), 3, 4), 0);
  EXPECT_EQ(qm_fock_exchange(K.data(), P.data(), tensor.data(), s.data(), 3, 0.7), size1);
  double largest = 0;
  for (int m = 0; m < n; ++m)
    for (int v = 0; v <= m; ++v) {
      double j = 0, k = 0;
      test::qm_dense_coulomb_exchange(T, p, n, m, v, j, k);
      largest = std::max(largest, std::fabs(j));
      EXPECT_NEAR(J[static_cast<std::size_t>(pk(m, v))], 0.5 + j, 1e-12) << m << " " << v;
      EXPECT_NEAR(K[static_cast<std::size_t>(pk(m, v))], -0.25 + 0.7 * k, 1e-12) << m << " " << v;
    }
  EXPECT_GT(largest, 0.1);
  // Every stored kind of sub-block reaches tau: (OO|HH), (OO|OH), (HH|OH), (OO|OO).
  EXPECT_NE(T(0, 1, 4, 4), 0.0);
  EXPECT_NE(T(0, 1, 2, 4), 0.0);
  EXPECT_NE(T(4, 4, 1, 4), 0.0);
  EXPECT_NE(T(1, 0, 1, 0), 0.0);
  // Pairs across atoms on both sides are not part of tau.
  EXPECT_EQ(T(0, 4, 1, 4), 0.0);
  // The built-in comparison of the exchange build with the expanded tensor
  // finds no difference.
  const test::ChildResult c = test::run_in_child([&] { qm_fock_exchange_check(tensor.data(), s.data(), 3); });
  ASSERT_EQ(c.status, 0) << c.out;
  EXPECT_EQ(c.out.find("N=6\n"), 0u) << c.out;
  EXPECT_NE(c.out.find(" n=0\n"), std::string::npos) << c.out.substr(c.out.size() - 200);
}

TEST_F(QmFockBuilds, OneCentreStore) {
  const qmdata_rec* q = test::qm_section_set(test::QM_HO_SCF_SECTION);
  const std::vector<int> s = pattern_of(q, Z_WATER);
  std::int64_t size1 = 0, size2 = 0;
  qm_onecentre_tensor_sizes(&size1, &size2, s.data(), 3);
  EXPECT_EQ(size1, 55 + 1 + 1);
  EXPECT_EQ(size2, 0);
  Vec store(static_cast<std::size_t>(size1));
  EXPECT_EQ(qm_onecentre_tensors_first(store.data(), POS_WATER.data(), Z_WATER.data(), q, 3), size1);
  // For one atom the block tensor is its one-centre tensor alone; the
  // section gives "za" the values of "ga", so the two exports agree.
  const int o[3] = {0, 4, 4};
  const double origin[3] = {0, 0, 0};
  Vec block(55), one(55 * 56 / 2), two(one.size());
  qm_build_block_tensor(block.data(), origin, Z_WATER.data(), q, 1, 1);
  qm_export_coulomb_blocks(one.data(), block.data(), o, 1, 4, 0);
  qm_export_onecentre_blocks(two.data(), store.data(), o, 1, 0);
  EXPECT_EQ(one, two);
}

TEST_F(QmFockBuilds, ThirdOrderOneCentreTensors) {
  const qmdata_rec* q = test::qm_section_set(test::QM_HO_SCF_SECTION);
  // Sizes: T3(T(4)) = 220 values for O, one for H.
  const int s[4] = {0, 4, 5, 6};
  std::int64_t size = 0;
  qm_cubic_tensor_size(&size, s, 3);
  EXPECT_EQ(size, 222);
  Vec t(static_cast<std::size_t>(size));
  EXPECT_EQ(qm_cubic_tensors(t.data(), POS_WATER.data(), Z_WATER.data(), q, 3), size);
  // At the spherical density of shell occupations (s 2, p 3 for O; s 1 for
  // H) only the monopole couplings G0 of the section survive, each ordering
  // of three pairs counted once:
  //   O: (1/6) [G0(s,s,s) 2^3 + 3 G0(p,s,s) 3 2^2 + 3 G0(p,p,s) 3^2 2 + G0(p,p,p) 3^3]
  //   H: (1/6) G0(s,s,s).
  const double expected[2] = {(-0.04 * 8 + 3 * -0.03 * 12 + 3 * -0.02 * 18 + -0.015 * 27) / 6.0, -0.05 / 6.0};
  for (int a = 0; a < 2; ++a) {
    const int m = a == 0 ? 4 : 1;
    Vec D(static_cast<std::size_t>(m * (m + 1) / 2), 0.0), F(D.size(), 0.0);
    for (int i = 0; i < m; ++i) D[static_cast<std::size_t>(pk(i, i))] = a == 0 && i == 0 ? 2.0 : 1.0;
    const int one[2] = {0, m};
    qm_fock_cubic_onecentre(F.data(), D.data(), nullptr, t.data() + (a == 0 ? 0 : 220), one, 1);
    double e3 = 0;
    for (int i = 0; i < m; ++i) e3 += F[static_cast<std::size_t>(pk(i, i))] * D[static_cast<std::size_t>(pk(i, i))];
    EXPECT_NEAR(e3 / 6.0, expected[a], 1e-12) << a;
  }
  // A null tensor adds nothing.
  double f = 3.0;
  const double d = 1.0;
  const int one[2] = {0, 1};
  qm_fock_cubic_onecentre(&f, &d, nullptr, nullptr, one, 1);
  EXPECT_EQ(f, 3.0);
}

// O-H-O-H (two atoms with p shells): 1/2 tr(J(P) P) over packed P.
const std::vector<int> Z_CHAIN = {8, 1, 8, 1};
const Vec POS_CHAIN = {0.0, 0.0, 0.0, 1.5, 1.1, 0.1, 3.4, 0.3, -0.4, 4.6, 1.2, 0.6};

// x = 0: 1/2 tr(J(P) P); otherwise x/2 tr(K(P) P).
double coulomb_energy(const Vec& tensor, const Vec& P, const std::vector<int>& s, int n_at, double x = 0.0) {
  const int n = s[static_cast<std::size_t>(n_at)];
  Vec F(P.size(), 0.0);
  if (x == 0.0) qm_fock_coulomb(F.data(), P.data(), tensor.data(), s.data(), n_at, 1);
  else qm_fock_exchange(F.data(), P.data(), tensor.data(), s.data(), n_at, x);
  double e = 0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) e += (i == j ? 0.5 : 1.0) * F[static_cast<std::size_t>(pk(i, j))] * P[static_cast<std::size_t>(pk(i, j))];
  return e;
}

Vec chain_density(int n) {
  Vec P(static_cast<std::size_t>(n * (n + 1) / 2));
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) P[static_cast<std::size_t>(pk(i, j))] = std::cos(0.4 + 1.3 * i - 0.7 * j + 0.2 * i * j);
  return P;
}

TEST_F(QmFockBuilds, DensityProductsAreTheEnergyWeightOfEachElement) {
  const qmdata_rec* q = test::qm_section_set(test::QM_HO_SCF_SECTION);
  const std::vector<int> s = pattern_of(q, Z_CHAIN);
  const int n = s[4];
  ASSERT_EQ(n, 10);
  std::int64_t size1 = 0, size2 = 0;
  qm_block_tensor_sizes(&size1, &size2, s.data(), 4, 1);
  ASSERT_EQ(size2, 0);
  const Vec P = chain_density(n);
  const double x = -0.35;
  Vec products(static_cast<std::size_t>(size1), 7.0), exchange(products.size(), 0.0);
  EXPECT_EQ(qm_coulomb_density_products_all(P.data(), products.data(), s.data(), 4, 1), size1);
  EXPECT_EQ(qm_exchange_density_products_all(P.data(), exchange.data(), s.data(), 4, 1, x), size1);
  Vec both = products;
  qm_exchange_density_products(P.data(), both.data(), s.data(), 4, x);
  // The energies are linear in the tensor: the weight of element k is the
  // energy of the tensor that holds 1 at k and 0 elsewhere.
  Vec unit(static_cast<std::size_t>(size1), 0.0);
  int nonzero = 0, nonzero_k = 0;
  for (std::size_t k = 0; k < unit.size(); ++k) {
    unit[k] = 1.0;
    const double w = coulomb_energy(unit, P, s, 4), wk = coulomb_energy(unit, P, s, 4, x);
    unit[k] = 0.0;
    EXPECT_NEAR(products[k], w, 1e-13 * (1.0 + std::fabs(w))) << k;
    EXPECT_NEAR(exchange[k], wk, 1e-13 * (1.0 + std::fabs(wk))) << k;
    EXPECT_NEAR(both[k], w + wk, 1e-13 * (1.0 + std::fabs(w + wk))) << k;
    nonzero += w != 0.0;
    nonzero_k += wk != 0.0;
  }
  EXPECT_GT(nonzero, static_cast<int>(size1) / 2);
  EXPECT_GT(nonzero_k, static_cast<int>(size1) / 2);
  // One atom: the one-centre block 1/2 P (x) P alone (pair weights 2 off the diagonal).
  const int o[3] = {0, 4, 4};
  Vec one(55);
  EXPECT_EQ(qm_coulomb_density_products(P.data(), one.data(), o, 1), 55);
  const double w01 = 2.0 * P[1], w00 = P[0];
  EXPECT_NEAR(one[0], 0.5 * w00 * w00, 1e-15);
  EXPECT_NEAR(one[1], w01 * w00, 1e-15);
  EXPECT_NEAR(one[2], 0.5 * w01 * w01, 1e-15);
}

TEST_F(QmFockBuilds, ExpandedTensorContractedWithTheDensityIsTheFockEnergy) {
  const qmdata_rec* q = test::qm_section_set(test::QM_HO_SCF_SECTION);
  const std::vector<int> s = pattern_of(q, Z_CHAIN);
  const int n = s[4];
  std::int64_t size1 = 0, size2 = 0;
  qm_block_tensor_sizes(&size1, &size2, s.data(), 4, 2);
  Vec tensor(static_cast<std::size_t>(size1 + size2));
  qm_build_block_tensors(tensor.data(), POS_CHAIN.data(), Z_CHAIN.data(), q, 4, 2, 1);
  const Vec P = chain_density(n);
  const long long np = n * (n + 1) / 2;
  Vec tau(static_cast<std::size_t>(np * (np + 1) / 2));
  qm_export_coulomb_blocks(tau.data(), tensor.data(), s.data(), 4, 4, 0);
  // 1/2 sum over all ordered index pairs of tau(mn|ls) P_mn P_ls.
  double dense = 0;
  for (int m = 0; m < n; ++m)
    for (int v = 0; v < n; ++v)
      for (int l = 0; l < n; ++l)
        for (int g = 0; g < n; ++g)
          dense += 0.5 * tau[static_cast<std::size_t>(pk(pk(m, v), pk(l, g)))] * P[static_cast<std::size_t>(pk(m, v))] *
                   P[static_cast<std::size_t>(pk(l, g))];
  const double fock = coulomb_energy(tensor, P, s, 4);
  EXPECT_GT(std::fabs(fock), 0.1);
  EXPECT_NEAR(dense, fock, 1e-12);
  Vec products(tensor.size());
  qm_coulomb_density_products_all(P.data(), products.data(), s.data(), 4, 1);
  double dot = 0;
  for (std::size_t k = 0; k < products.size(); ++k) dot += products[k] * tensor[k];
  EXPECT_NEAR(dot, fock, 1e-12);
  // The built-in check prints the Fock-build energy and the dot product of
  // the expanded stores, equal to the printed digits.
  const test::ChildResult c =
      test::run_in_child([&] { qm_density_products_check(P.data(), tensor.data(), s.data(), 4); });
  ASSERT_EQ(c.status, 0) << c.out;
  const std::regex line("N=10\nE=( *-?[0-9.]+)\nE=( *-?[0-9.]+)\n");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(c.out, m, line)) << c.out;
  EXPECT_EQ(m[1].str(), m[2].str());
  EXPECT_NEAR(std::stod(m[1].str()), fock, 1e-8);
}

} // namespace
}  // namespace qm_fock_builds_test
} // namespace talvero
