// Integral-direct exchange-type matrices over (atom, L) groups: the result
// area plus its transpose equals -K[D] from the independent quadrature
// integrals (one, two and three density slots), also with the Coulomb
// matrix of their sum from the same walk; the derivative matrices
// against central differences of the exchange matrices; the Hessian block
// helpers; the exchange Hessian's spin forms and translational invariance.
#include "integrals/eri/direct_exchange.hpp"

#include "../estimate_test_support.hpp"
#include "eri_gradient_test_support.hpp"
#include "finite_difference.hpp"
#include "integrals/pairs/integral_estimates.hpp"
#include "molecule/basis_record.hpp"
#include "numeric/linear_algebra/segment_layouts.hpp"
#include "random_data.hpp"
#include "runtime/memory_stack.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace talvero {
namespace direct_exchange_test {
namespace {

using i64 = std::int64_t;

class DirectExchange : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(128, 8); }
};

constexpr double kThr = 1e-14;

// Block-pair offsets over shells and the owner table of the (atom, L)
// group pairs.
struct Layout {
  int S = 0, N = 0;
  std::vector<std::int64_t> boff;
  std::vector<int> len, owner;
  explicit Layout(const basis_rec* basis) : S(basis->nshell), N(basis->nf) {
    boff.resize(static_cast<std::size_t>(S) * S + 1);
    len.resize(S);
    mat_block_pair_offsets(boff.data(), len.data(), basis->shell_first, S);
    std::vector<double> Q(static_cast<std::size_t>(S) * (S + 1) / 2);
    gint_schwarz_estimates(basis, Q.data(), kThr);
    const int G = bas_block_offsets(nullptr, basis->sets, basis->natom);
    std::vector<int> groups(G + 1);
    bas_block_offsets(groups.data(), basis->sets, basis->natom);
    owner.resize(static_cast<std::size_t>(G) * (G + 1) / 2);
    std::int64_t blocks[2], values[2];
    gint_screen_pairs(Q.data(), basis->shell_first, groups.data(), owner.data(), blocks, values,
                      kThr, S, G, 1);
  }
};

// Dense N x N matrices (slot t of m) into / out of a block-pair area.
std::vector<double> to_area(const basis_rec* basis, const Layout& l,
                            const std::vector<std::vector<double>>& mats) {
  const int m = static_cast<int>(mats.size());
  std::vector<double> X(static_cast<std::size_t>(m) * l.N * l.N, 0.0);
  for (int t = 0; t < m; ++t)
    mat_block_layout_copy(const_cast<double*>(mats[t].data()), X.data(), basis->shell_first,
                          l.boff.data(), t, m, 0, 1, l.S, 1, 1);
  return X;
}

// Slot t of m of an area as a dense matrix, plus its transpose.
std::vector<double> folded(const basis_rec* basis, const Layout& l, std::vector<double>& X, int t,
                           int m) {
  std::vector<double> A(static_cast<std::size_t>(l.N) * l.N);
  mat_block_layout_copy(A.data(), X.data(), basis->shell_first, l.boff.data(), t, m, 0, 1, l.S, 1,
                        0);
  std::vector<double> F(A.size());
  for (int i = 0; i < l.N; ++i)
    for (int j = 0; j < l.N; ++j) F[i * l.N + j] = A[i * l.N + j] + A[j * l.N + i];
  return F;
}

// Dense random symmetric matrix.
std::vector<double> symmetric(int N, unsigned seed) {
  const auto p = test::random_symmetric(N, seed);
  std::vector<double> D(static_cast<std::size_t>(N) * N);
  for (int i = 0; i < N; ++i)
    for (int j = 0; j < N; ++j) D[i * N + j] = p[test::pk(i, j)];
  return D;
}

TEST_F(DirectExchange, AreaPlusTransposeIsMinusKOfTheReferenceIntegrals) {
  // s and p shells keep the quadrature reference quick; the derivative test
  // below has d shells.
  test::TestBasis tb({0.0, 0.1, -0.2, 1.3, -0.4, 0.7, -0.9, 1.1, 0.5}, false);
  const basis_rec* basis = tb.basis;
  const Layout l(basis);
  const int N = l.N, S = l.S;
  const int* f = basis->shell_first;
  // Reference tensor: each unique quartet once, set in all eight places.
  const auto shells = test::reference_shells(basis);
  std::vector<double> T(static_cast<std::size_t>(N) * N * N * N);
  const auto at = [&](int i, int j, int k, int m) -> double& {
    return T[((static_cast<std::size_t>(i) * N + j) * N + k) * N + m];
  };
  for (int a = 0; a < S; ++a)
    for (int b = 0; b <= a; ++b)
      for (int c = 0; c <= a; ++c)
        for (int d = 0; d <= (c == a ? b : c); ++d) {
          const auto v = test::eri_reference(shells[a], shells[b], shells[c], shells[d]);
          std::size_t x = 0;
          for (int i = f[a]; i < f[a + 1]; ++i)
            for (int j = f[b]; j < f[b + 1]; ++j)
              for (int k = f[c]; k < f[c + 1]; ++k)
                for (int m = f[d]; m < f[d + 1]; ++m) {
                  const double w = v[x++];
                  at(i, j, k, m) = at(j, i, k, m) = at(i, j, m, k) = at(j, i, m, k) = w;
                  at(k, m, i, j) = at(m, k, i, j) = at(k, m, j, i) = at(m, k, j, i) = w;
                }
        }
  for (int d : {1, 2, 3}) {
    std::vector<std::vector<double>> Ds;
    for (int t = 0; t < d; ++t) Ds.push_back(symmetric(N, 40 + t));
    auto Dx = to_area(basis, l, Ds);
    std::vector<double> R(Dx.size(), 0.0);
    gint_direct_exchange(R.data(), Dx.data(), nullptr, basis, l.boff.data(), l.owner.data(), kThr,
                         d);
    // The same walk with the Coulomb matrix of the slots' sum kept apart
    // (times 0.5): the same exchange, and J beside it.
    std::vector<double> RJ(Dx.size(), 0.0), J(static_cast<std::size_t>(N) * N, 0.0);
    gint_direct_exchange(RJ.data(), Dx.data(), nullptr, basis, l.boff.data(), l.owner.data(),
                         kThr, d, 0.5, 0, J.data());
    for (int t = 0; t < d; ++t) {
      const auto F = folded(basis, l, R, t, d), FJ = folded(basis, l, RJ, t, d);
      double worst = 0.0, scale = 0.0;
      for (int p = 0; p < N; ++p)
        for (int r = 0; r < N; ++r) {
          double K = 0.0;
          for (int q = 0; q < N; ++q)
            for (int s = 0; s < N; ++s)
              K += T[((static_cast<std::size_t>(p) * N + q) * N + r) * N + s] * Ds[t][q * N + s];
          worst = std::max({worst, std::fabs(F[p * N + r] + K), std::fabs(FJ[p * N + r] + K)});
          scale = std::max(scale, std::fabs(K));
        }
      EXPECT_LT(worst, 1e-10 * scale) << "slots " << d << " slot " << t;
    }
    const auto FJ = folded(basis, l, J, 0, 1);
    double worst = 0.0, scale = 0.0;
    for (int p = 0; p < N; ++p)
      for (int q = 0; q < N; ++q) {
        double Jpq = 0.0;
        for (int r = 0; r < N; ++r)
          for (int s = 0; s < N; ++s) {
            double sum = 0.0;
            for (int t = 0; t < d; ++t) sum += Ds[t][r * N + s];
            Jpq += T[((static_cast<std::size_t>(p) * N + q) * N + r) * N + s] * sum;
          }
        worst = std::max(worst, std::fabs(FJ[p * N + q] - 0.5 * Jpq));
        scale = std::max(scale, std::fabs(Jpq));
      }
    EXPECT_LT(worst, 1e-10 * scale) << "Coulomb of " << d << " slots";
  }
  mem(tb.mark, 0, -1);
}

// The derivative exchange-type matrices (one and two density slots)
// against central differences of the exchange-type matrices.
void check_derivative_matrices(const basis_rec* basis, std::vector<double>& coords) {
  const Layout l(basis);
  const int N = l.N;
  const std::vector<std::vector<double>> Ds = {symmetric(N, 7), symmetric(N, 8)};
  auto D2 = to_area(basis, l, Ds);
  auto D1 = to_area(basis, l, {Ds[0]});
  std::vector<double> R1(static_cast<std::size_t>(9) * N * N, 0.0);
  std::vector<double> R2(static_cast<std::size_t>(18) * N * N, 0.0);
  gint_direct_exchange_deriv(R1.data(), D1.data(), nullptr, basis, l.boff.data(), l.owner.data(),
                             kThr, 1);
  gint_direct_exchange_deriv(R2.data(), D2.data(), nullptr, basis, l.boff.data(), l.owner.data(),
                             kThr, 0);
  // Translational invariance: the derivatives of one direction sum to zero
  // over the atoms.
  for (int c = 0; c < 3; ++c) {
    const auto a = folded(basis, l, R1, c, 9), b = folded(basis, l, R1, 3 + c, 9);
    const auto d = folded(basis, l, R1, 6 + c, 9);
    double scale = 1e-8;
    for (std::size_t k = 0; k < a.size(); ++k)
      scale = std::max({scale, std::fabs(a[k]), std::fabs(b[k]), std::fabs(d[k])});
    for (std::size_t k = 0; k < a.size(); ++k)
      EXPECT_NEAR(a[k] + b[k] + d[k], 0.0, 1e-12 * scale) << "direction " << c;
  }
  for (int X = 0; X < 9; ++X) {
    double& coord = coords[X];
    const double keep = coord, h = 1e-4;
    auto K = [&](double u) {
      coord = u;
      std::vector<double> R(D2.size(), 0.0);
      gint_direct_exchange(R.data(), D2.data(), nullptr, basis, l.boff.data(), l.owner.data(), kThr,
                           2);
      coord = keep;
      return R;
    };
    auto p1 = K(keep + h), m1 = K(keep - h), p2 = K(keep + 2 * h), m2 = K(keep - 2 * h);
    for (int t = 0; t < 2; ++t) {
      const auto a = folded(basis, l, p1, t, 2), b = folded(basis, l, m1, t, 2);
      const auto c = folded(basis, l, p2, t, 2), e = folded(basis, l, m2, t, 2);
      const auto g2 = folded(basis, l, R2, 2 * X + t, 18);
      double scale = 1e-8;
      for (double v : g2) scale = std::max(scale, std::fabs(v));
      for (std::size_t k = 0; k < a.size(); ++k) {
        const double fd = (8 * (a[k] - b[k]) - (c[k] - e[k])) / (12 * h);
        EXPECT_NEAR(g2[k], fd, 1e-8 * scale) << "coordinate " << X << " slot " << t;
      }
      if (t == 0) {
        const auto g1 = folded(basis, l, R1, X, 9);
        for (std::size_t k = 0; k < a.size(); ++k) EXPECT_NEAR(g1[k], g2[k], 1e-13 * scale);
      }
    }
  }
}

TEST_F(DirectExchange, DerivativeMatricesMatchFiniteDifferences) {
  {
    test::TestBasis tb({0.0, 0.1, -0.2, 1.3, -0.4, 0.7, -0.9, 1.1, 0.5});
    check_derivative_matrices(tb.basis, tb.coords);
    mem(tb.mark, 0, -1);
  }
  test::FShellBasis fb;
  check_derivative_matrices(fb.basis, fb.coords);
}

TEST_F(DirectExchange, HessianBlockHelpers) {
  // Two atoms: 6 x 6, 21 packed elements.
  std::vector<double> H(21, 0.0);
  const double v9[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  gint_hess_add_atom_pair_block(H.data(), v9, 1, 1);
  auto at = [](int r, int c) { return r * (r + 1) / 2 + c; };
  EXPECT_EQ(H[at(3, 3)], 2.0);
  EXPECT_EQ(H[at(4, 4)], 10.0);
  EXPECT_EQ(H[at(5, 5)], 18.0);
  EXPECT_EQ(H[at(4, 3)], 6.0);
  EXPECT_EQ(H[at(5, 3)], 10.0);
  EXPECT_EQ(H[at(5, 4)], 14.0);
  EXPECT_EQ(H[at(3, 0)], 0.0);
  // Off-diagonal atom pair: v[3 beta + alpha] at (3b + beta, 3a + alpha).
  std::vector<double> P(21, 0.0);
  gint_hess_add_atom_pair_block(P.data(), v9, 0, 1);
  for (int al = 0; al < 3; ++al)
    for (int be = 0; be < 3; ++be) EXPECT_EQ(P[at(3 + be, al)], v9[3 * be + al]);
  std::vector<double> Q(21, 0.0);
  gint_hess_add_atom_pair_block(Q.data(), v9, 1, 0);
  for (int al = 0; al < 3; ++al)
    for (int be = 0; be < 3; ++be) EXPECT_EQ(Q[at(3 + al, be)], v9[3 * be + al]);
  // Atom block: the lower triangle only.
  std::vector<double> A(21, 0.0);
  const double v6[6] = {1, 2, 3, 4, 5, 6};
  gint_hess_add_atom_block(A.data(), v6, 1);
  EXPECT_EQ(A[at(3, 3)], 1.0);
  EXPECT_EQ(A[at(4, 3)], 2.0);
  EXPECT_EQ(A[at(4, 4)], 3.0);
  EXPECT_EQ(A[at(5, 3)], 4.0);
  EXPECT_EQ(A[at(5, 4)], 5.0);
  EXPECT_EQ(A[at(5, 5)], 6.0);
  double sum = 0.0;
  for (double x : A) sum += x;
  EXPECT_EQ(sum, 21.0);
}

// The exchange Hessian of one density component equals that of two equal
// spin components, its rows sum to zero over the atoms in each direction,
// it is added to the Hessian given, and it vanishes for a single atom.
TEST_F(DirectExchange, HessianOfEqualSpinsAndTranslationalInvariance) {
  test::TestBasis tb({0.0, 0.1, -0.2, 1.3, -0.4, 0.7, -0.9, 1.1, 0.5});
  const basis_rec* basis = tb.basis;
  const Layout l(basis);
  const int n3 = 3 * basis->natom;
  const std::size_t nh = static_cast<std::size_t>(n3) * (n3 + 1) / 2;
  std::vector<double> D(static_cast<std::size_t>(l.N) * l.N);
  const auto P = test::random_symmetric(l.N, 23);
  for (int i = 0; i < l.N; ++i)
    for (int j = 0; j < l.N; ++j) D[i * l.N + j] = P[test::pk(i, j)];
  const auto X1 = to_area(basis, l, {D});
  const auto X2 = to_area(basis, l, {D, D});
  std::vector<double> H1(nh, 0.0), H2(nh, 0.5);
  gint_eri_hessian(H1.data(), X1.data(), nullptr, basis, l.boff.data(), l.owner.data(), 0.8, kThr,
                   1);
  gint_eri_hessian(H2.data(), X2.data(), nullptr, basis, l.boff.data(), l.owner.data(), 0.8, kThr,
                   0);
  double scale = 0.0;
  for (double v : H1) scale = std::max(scale, std::fabs(v));
  ASSERT_GT(scale, 1e-3);
  for (std::size_t e = 0; e < nh; ++e) EXPECT_NEAR(H2[e] - 0.5, H1[e], 1e-12 * scale) << e;
  const auto at = [&](int r, int c) { return H1[r >= c ? test::pk(r, c) : test::pk(c, r)]; };
  for (int X = 0; X < n3; ++X)
    for (int c = 0; c < 3; ++c) {
      double sum = 0.0;
      for (int a = 0; a < basis->natom; ++a) sum += at(X, 3 * a + c);
      EXPECT_NEAR(sum, 0.0, 1e-11 * scale) << X << " " << c;
    }
  mem(tb.mark, 0, -1);
  // A single atom: every entry is a sum of centre terms that cancel.
  test::TestBasis one({0.2, -0.3, 0.1});
  const Layout l1(one.basis);
  const auto P1 = test::random_symmetric(l1.N, 29);
  std::vector<double> D1(static_cast<std::size_t>(l1.N) * l1.N);
  for (int i = 0; i < l1.N; ++i)
    for (int j = 0; j < l1.N; ++j) D1[i * l1.N + j] = P1[test::pk(i, j)];
  const auto A1 = to_area(one.basis, l1, {D1});
  std::vector<double> H3(6, 0.0);
  gint_eri_hessian(H3.data(), A1.data(), nullptr, one.basis, l1.boff.data(), l1.owner.data(), 1.0,
                   kThr, 1);
  for (double v : H3) EXPECT_LT(std::fabs(v), 1e-10);
  mem(one.mark, 0, -1);
}

} // namespace
}  // namespace direct_exchange_test
} // namespace talvero
