// Two-electron gradient and Hessian kernels of the QM model's dense path
// over the synthetic model-1 set (H with s, O with s and p; pair, hybrid
// and field tensors) for a three-atom molecule: the second derivatives of
// the two-atom block tensor against central differences of its first
// derivatives; the gradient from the Coulomb and exchange density products
// against 1/2 <P, dF> of the derivative Fock matrices and against central
// differences of E2 = W . G with the tensors rebuilt at fixed W; the
// Hessian against central differences of that gradient; zero sums over
// the atoms; both turn with the molecule when the density turns with its
// functions; the walked counts and the second-set cases.
#include "models/qm_derivs/qm_two_electron_derivs.hpp"
#include "models/qm_derivs/qm_two_electron_kernels.hpp"
#include "models/qm_model/qm_setup.hpp"
#include "models/qm_kernels/qm_block_tensor.hpp"
#include "models/qm_kernels/qm_density_products.hpp"

#include "finite_difference.hpp"
#include "qm_sections.hpp"
#include "shell_rotations.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace talvero {
namespace qm_two_electron_kernels_test {
namespace {

using Vec = std::vector<double>;
using i64 = std::int64_t;

// Block starts (first set, then the empty second set) of H (1 function)
// and O (4).
std::vector<int> q2k_starts(const std::vector<int>& z) {
  const int n = static_cast<int>(z.size());
  std::vector<int> s(static_cast<std::size_t>(2 * n + 1), 0);
  for (int a = 0; a < n; ++a)
    s[static_cast<std::size_t>(a) + 1] = s[static_cast<std::size_t>(a)] + (z[static_cast<std::size_t>(a)] == 1 ? 1 : 4);
  for (int a = n + 1; a <= 2 * n; ++a) s[static_cast<std::size_t>(a)] = s[static_cast<std::size_t>(n)];
  return s;
}

i64 q2k_size(const std::vector<int>& z) {
  const std::vector<int> s = q2k_starts(z);
  i64 s1 = 0, s2 = 0;
  qm_block_tensor_sizes(&s1, &s2, s.data(), static_cast<int>(z.size()), 1);
  return s1;
}

Vec q2k_tensor(const qmdata_rec* q, const Vec& pos, const std::vector<int>& z) {
  Vec T(static_cast<std::size_t>(q2k_size(z)), 0.0);
  qm_build_block_tensor(T.data(), pos.data(), z.data(), q, static_cast<int>(z.size()), 0);
  return T;
}

// Five-point central difference, step h, of a vector function of
// coordinate k of x.
template <class F>
Vec q2k_difference(const F& f, const Vec& x, std::size_t k, double h = 1e-3) {
  auto at = [&](double t) {
    Vec y = x;
    y[k] += t;
    return f(y);
  };
  const Vec p1 = at(h), m1 = at(-h), p2 = at(2 * h), m2 = at(-2 * h);
  Vec d(p1.size());
  for (std::size_t e = 0; e < d.size(); ++e) d[e] = (8 * (p1[e] - m1[e]) - (p2[e] - m2[e])) / (12 * h);
  return d;
}

Vec q2k_grad(const qmdata_rec* q, const Vec& W, const Vec& pos, const std::vector<int>& z) {
  Vec g(pos.size(), 0.0);
  qm_grad_2e_first_set(g.data(), W.data(), pos.data(), z.data(), q, static_cast<int>(z.size()));
  return g;
}

// Coulomb and exchange (weight x) products of a smooth, indefinite density.
Vec q2k_products(const Vec& P, const std::vector<int>& z, double x) {
  const std::vector<int> s = q2k_starts(z);
  Vec W(static_cast<std::size_t>(q2k_size(z)), 0.0);
  qm_coulomb_density_products(P.data(), W.data(), s.data(), static_cast<int>(z.size()));
  qm_exchange_density_products(P.data(), W.data(), s.data(), static_cast<int>(z.size()), x);
  return W;
}

Vec q2k_density(std::size_t np) {
  Vec D(np);
  for (std::size_t k = 0; k < np; ++k) D[k] = std::sin(0.7 * static_cast<double>(k) + 0.3);
  return D;
}

class QmTwoElectronKernels : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(); }
};

TEST_F(QmTwoElectronKernels, PairSecondDerivativeTensorAgainstDifferencesOfTheFirst) {
  const qmdata_rec* q = test::qm_section_set(test::QM_HO_SCF_SECTION);
  // (B, A) = (O, H), (H, O) and (H, H): unequal elements in both orders
  // and a tie; d/dR_A of the order-1 tensors by component.
  for (const std::vector<int>& z : {std::vector<int>{8, 1}, std::vector<int>{1, 8}, std::vector<int>{1, 1}}) {
    const Vec pos = {0.1, -0.2, 0.3, 1.3, 1.0, -0.4};
    const std::size_t size = static_cast<std::size_t>(qm_pair_block_tensor_derivs(nullptr, pos.data(), z.data(), q, 1, 0));
    Vec D2(6 * size);
    qm_pair_block_tensor_derivs(D2.data(), pos.data(), z.data(), q, 1, 0, 2);
    auto first = [&](const Vec& x) {
      Vec d(3 * size);
      qm_pair_block_tensor_derivs(d.data(), x.data(), z.data(), q, 1, 0);
      return d;
    };
    double largest = 0;
    for (std::size_t k = 0; k < 3; ++k) {
      const Vec fd = q2k_difference(first, pos, 3 + k);
      for (std::size_t j = k; j < 3; ++j)
        for (std::size_t e = 0; e < size; ++e) {
          const double ref = fd[j * size + e];
          EXPECT_NEAR(D2[(j * (j + 1) / 2 + k) * size + e], ref, 1e-8 * (1 + std::fabs(ref))) << j << k << " " << e;
          largest = std::max(largest, std::fabs(ref));
        }
    }
    EXPECT_GT(largest, 1e-3);
  }
}

TEST_F(QmTwoElectronKernels, GradientEqualsContractedFockDerivativesAndDifferencesOfTheEnergy) {
  const qmdata_rec* q = test::qm_section_set(test::QM_HO_SCF_SECTION);
  // O first and O in the middle: both orientations of the pair blocks.
  const Vec pos = {0.0, 0.0, 0.0, 1.4, 1.1, 0.1, -1.5, 0.9, -0.2};
  const double x = -0.35;
  for (const std::vector<int>& z : {std::vector<int>{8, 1, 1}, std::vector<int>{1, 8, 1}}) {
    const std::size_t m = 21;
    const Vec P = q2k_density(m);
    const Vec W = q2k_products(P, z, x);
    Vec g(9, 0.0);
    EXPECT_EQ(qm_grad_2e_first_set(g.data(), W.data(), pos.data(), z.data(), q, 3), static_cast<i64>(W.size()));
    // 1/2 <P, dF> with dF = d(J + x K)/dX.
    Vec F(9 * m, 0.0);
    qm_fock_deriv_args args;
    args.F = F.data();
    args.P = P.data();
    args.pos = pos.data();
    args.z = z.data();
    args.q = q;
    args.a = x;
    args.stride = static_cast<i64>(m);
    args.natoms = 3;
    qm_fock_deriv_2e_first_set(args);
    auto energy = [&](const Vec& r) {
      const Vec T = q2k_tensor(q, r, z);
      double e = 0;
      for (std::size_t k = 0; k < T.size(); ++k) e += W[k] * T[k];
      return Vec{e};
    };
    for (std::size_t k = 0; k < 9; ++k) {
      double half = 0;
      for (long long i = 0, e = 0; i < 6; ++i)
        for (long long j = 0; j <= i; ++j, ++e)
          half += (i == j ? 0.5 : 1.0) * P[static_cast<std::size_t>(e)] * F[k * m + static_cast<std::size_t>(e)];
      EXPECT_NEAR(g[k], half, 1e-11 * (1 + std::fabs(half))) << k;
      const double fd = q2k_difference(energy, pos, k)[0];
      EXPECT_NEAR(g[k], fd, 1e-8 * (1 + std::fabs(fd))) << k;
    }
    for (std::size_t c = 0; c < 3; ++c) EXPECT_NEAR(g[c] + g[3 + c] + g[6 + c], 0.0, 1e-12);
    EXPECT_GT(std::fabs(g[3]), 1e-3);
  }
}

TEST_F(QmTwoElectronKernels, HessianAgainstDifferencesOfTheGradient) {
  const qmdata_rec* q = test::qm_section_set(test::QM_HO_SCF_SECTION);
  const std::vector<int> z = {1, 8, 1};
  const Vec pos = {1.4, 1.1, 0.1, 0.0, 0.0, 0.0, -1.5, 0.9, -0.2};
  const Vec W = q2k_products(q2k_density(21), z, -0.35);
  Vec H(45, 0.0), H1(45, 0.0);
  EXPECT_EQ(qm_hess_2e_all(H.data(), W.data(), pos.data(), z.data(), q, 3), 0);
  EXPECT_EQ(qm_hess_2e_first_set(H1.data(), W.data(), pos.data(), z.data(), q, 3), static_cast<i64>(W.size()));
  EXPECT_EQ(H, H1);
  for (std::size_t c = 0; c < 9; ++c) {
    const Vec fd = q2k_difference([&](const Vec& r) { return q2k_grad(q, W, r, z); }, pos, c);
    for (std::size_t r = 0; r < 9; ++r) {
      const double h = H[r >= c ? r * (r + 1) / 2 + c : c * (c + 1) / 2 + r];
      EXPECT_NEAR(h, fd[r], 1e-8 * (1 + std::fabs(fd[r]))) << r << " " << c;
    }
  }
  // Translation: every row sums to zero over the atoms for each direction.
  for (std::size_t r = 0; r < 9; ++r)
    for (std::size_t d = 0; d < 3; ++d) {
      double s = 0;
      for (std::size_t a = 0; a < 3; ++a) {
        const std::size_t c = 3 * a + d;
        s += H[r >= c ? r * (r + 1) / 2 + c : c * (c + 1) / 2 + r];
      }
      EXPECT_NEAR(s, 0.0, 1e-12) << r << " " << d;
    }
  EXPECT_GT(std::fabs(H[0]), 1e-3);
}

TEST_F(QmTwoElectronKernels, GradientAndHessianTurnWithTheMolecule) {
  const qmdata_rec* q = test::qm_section_set(test::QM_HO_SCF_SECTION);
  const std::vector<int> z = {1, 8, 1};
  const Vec pos = {1.4, 1.1, 0.1, 0.0, 0.0, 0.0, -1.5, 0.9, -0.2};
  const double ax[3] = {2.0 / 3, 1.0 / 3, -2.0 / 3};
  double Q[9];
  test::axis_rotation(Q, ax, 0.9);
  Vec qpos(9);
  for (int a = 0; a < 3; ++a)
    for (int i = 0; i < 3; ++i)
      qpos[static_cast<std::size_t>(3 * a + i)] = Q[i] * pos[static_cast<std::size_t>(3 * a)] +
                                                  Q[i + 3] * pos[static_cast<std::size_t>(3 * a + 1)] +
                                                  Q[i + 6] * pos[static_cast<std::size_t>(3 * a + 2)];
  // P' = D P D^T with D block-diagonal over the atoms (H: 1, O: its s, p).
  const int nf = 6;
  const Vec P = q2k_density(21), Dp = test::shell_rotation(Q, 1);
  Vec D(nf * nf, 0.0), Pq(21, 0.0);
  D[0] = 1.0;
  D[5 * nf + 5] = 1.0;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) D[static_cast<std::size_t>((1 + i) * nf + 1 + j)] = Dp[static_cast<std::size_t>(4 * i + j)];
  auto p = [&](int i, int j) { return P[static_cast<std::size_t>(std::max(i, j) * (std::max(i, j) + 1) / 2 + std::min(i, j))]; };
  for (int i = 0, e = 0; i < nf; ++i)
    for (int j = 0; j <= i; ++j, ++e)
      for (int k = 0; k < nf; ++k)
        for (int l = 0; l < nf; ++l)
          Pq[static_cast<std::size_t>(e)] += D[static_cast<std::size_t>(i * nf + k)] * p(k, l) * D[static_cast<std::size_t>(j * nf + l)];
  const Vec W = q2k_products(P, z, -0.35), Wq = q2k_products(Pq, z, -0.35);
  const Vec g = q2k_grad(q, W, pos, z), gq = q2k_grad(q, Wq, qpos, z);
  Vec H(45, 0.0), Hq(45, 0.0);
  qm_hess_2e_first_set(H.data(), W.data(), pos.data(), z.data(), q, 3);
  qm_hess_2e_first_set(Hq.data(), Wq.data(), qpos.data(), z.data(), q, 3);
  auto h = [](const Vec& M, int r, int c) {
    return M[static_cast<std::size_t>(r >= c ? r * (r + 1) / 2 + c : c * (c + 1) / 2 + r)];
  };
  for (int a = 0; a < 3; ++a)
    for (int i = 0; i < 3; ++i) {
      double want = 0;
      for (int k = 0; k < 3; ++k) want += Q[i + 3 * k] * g[static_cast<std::size_t>(3 * a + k)];
      EXPECT_NEAR(gq[static_cast<std::size_t>(3 * a + i)], want, 1e-11) << a << i;
      for (int b = 0; b <= a; ++b)
        for (int j = 0; j < 3; ++j) {
          double hw = 0;
          for (int k = 0; k < 3; ++k)
            for (int l = 0; l < 3; ++l) hw += Q[i + 3 * k] * h(H, 3 * a + k, 3 * b + l) * Q[j + 3 * l];
          EXPECT_NEAR(h(Hq, 3 * a + i, 3 * b + j), hw, 1e-11) << a << i << b << j;
        }
    }
}

TEST_F(QmTwoElectronKernels, CountsAndTheSecondSet) {
  const qmdata_rec* q = test::qm_section_set(test::QM_HO_SCF_SECTION);
  const std::vector<int> z = {8, 1};
  const Vec pos = {0, 0, 0, 1.2, 0.4, 0.1};
  Vec W(400, 1.0), g(6, 0.0), H(21, 0.0);
  // No atoms: nothing walked; one atom: its one-centre block, no change.
  EXPECT_EQ(qm_grad_2e_all(g.data(), W.data(), pos.data(), z.data(), q, 0), 0);
  EXPECT_EQ(qm_hess_2e_first_set(H.data(), W.data(), pos.data(), z.data(), q, 0), 0);
  EXPECT_EQ(qm_grad_2e_first_set(g.data(), W.data(), pos.data(), z.data(), q, 1), 55);
  EXPECT_EQ(qm_hess_2e_first_set(H.data(), W.data(), pos.data(), z.data(), q, 1), 55);
  EXPECT_EQ(qm_grad_2e_second_set(g.data(), W.data(), pos.data(), z.data(), q, 2, 4), 0);
  for (double v : g) EXPECT_EQ(v, 0.0);
  for (double v : H) EXPECT_EQ(v, 0.0);
  // Two atoms: the counts of the gradient and Hessian walks agree with the
  // tensor's size.
  EXPECT_EQ(qm_grad_2e_first_set(g.data(), W.data(), pos.data(), z.data(), q, 2), q2k_size(z));
  EXPECT_EQ(qm_hess_2e_first_set(H.data(), W.data(), pos.data(), z.data(), q, 2), q2k_size(z));

  // A second function set (s on H, s and p on C): one atom steps over its
  // one-centre blocks (level 1: T(m) m o; above 1 the full set); with a
  // pair the walks' counts are the second-set tensor sizes.
  qmdata_rec* q2 = test::qm_section_set(test::qm_section_second_set("fo"));
  const std::vector<int> zc = {6, 1};
  EXPECT_EQ(qm_grad_2e_second_set(g.data(), W.data(), pos.data(), zc.data(), q2, 1, 1), 10 * 16);
  // T(m) Y + T(Y) + T(o) Y + T(T(o)) + T(m) T(o), m = o = 4, Y = 16.
  EXPECT_EQ(qm_hess_2e_second_set(H.data(), W.data(), pos.data(), zc.data(), q2, 1, 4), 160 + 136 + 160 + 55 + 100);
  std::vector<int> offsets(5);
  qm_function_layout layout;
  layout.off1 = offsets.data();
  qm_function_offsets(layout, zc.data(), q2, 2);
  for (int level : {1, 4}) {
    std::int64_t size1 = 0, size2 = 0;
    qm_block_tensor_sizes(&size1, &size2, offsets.data(), 2, level);
    Vec W2(static_cast<std::size_t>(size2), 0.5);
    EXPECT_EQ(qm_grad_2e_second_set(g.data(), W2.data(), pos.data(), zc.data(), q2, 2, level), size2);
    EXPECT_EQ(qm_hess_2e_second_set(H.data(), W2.data(), pos.data(), zc.data(), q2, 2, level), size2);
  }
}

} // namespace
}  // namespace qm_two_electron_kernels_test
} // namespace talvero
