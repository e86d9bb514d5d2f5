// Determinant CI over the full space: string addressing and level tables on
// their worked examples; sigma, diagonal and S^2 against matrices built
// determinant by determinant from creation and annihilation operators; the
// Davidson iteration against dense diagonalisation of that matrix, with
// converged states of exact spin.
#include "correlation/ci/ci_full_space.hpp"
#include "correlation/ci/ci_solver.hpp"
#include "correlation/ci/ci_strings.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"

#include "ci_reference.hpp"
#include "random_data.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <tuple>
#include <vector>

namespace talvero {
namespace ci_full_space_test {
namespace {

using test::determinant_basis;
using test::random_active_integrals;

TEST(CiStrings, LevelTablesOfFourOrbitals) {
  const dci_level_tables_rec t = dci_level_space_tables(2, 2, 4, 2);
  EXPECT_EQ(t.dimension, 27);
  EXPECT_EQ(t.largest_block, 16);
  const int dpl[3] = {1, 8, 18}, count[3] = {1, 4, 1};
  for (int l = 0; l < 3; ++l) {
    EXPECT_EQ(t.dets_per_level()[l], dpl[l]);
    EXPECT_EQ(t.alpha_count()[l], count[l]);
    EXPECT_EQ(t.beta_count()[l], count[l]);
  }
  EXPECT_EQ(t.alpha_count()[-1], 0);
  EXPECT_EQ(t.beta_count()[-2], 0);
  const int blocks[6][3] = {{0, 0, 0}, {1, 0, 1}, {0, 1, 5}, {2, 0, 9}, {1, 1, 10}, {0, 2, 26}};
  for (const auto& b : blocks) EXPECT_EQ(t.offset(b[0], b[1]), b[2]);
  const dci_level_tables_rec k0 = dci_level_space_tables(2, 2, 4, 0);
  EXPECT_EQ(k0.dimension, 1);
  EXPECT_EQ(k0.offset(0, 0), 0);
  // No alpha electrons: only beta excitations count.
  EXPECT_EQ(dci_level_space_tables(0, 2, 4, 2).dimension, 1 + 4 + 1);
}

TEST(CiStrings, TupleOrderRankAndSortSign) {
  int T[2 * 5];
  dci_binomial_table(T, 5, 2);
  int buf[4] = {-1, 0, 1, 4};
  int* t = buf + 1;
  const int expect[6][2] = {{0, 1}, {0, 2}, {1, 2}, {0, 3}, {1, 3}, {2, 3}};
  for (int r = 0; r < 6; ++r) {
    EXPECT_EQ(t[0], expect[r][0]);
    EXPECT_EQ(t[1], expect[r][1]);
    EXPECT_EQ(dci_tuple_rank(t, 2, T, 5), r);
    if (t[0] != 4 - 2) dci_tuple_next(t);
  }
  int a[3] = {2, 0, 1}, b[2] = {5, 4};
  EXPECT_EQ(dci_sort_occ_pair_sign(a, b, 3, 2), -1);
  EXPECT_EQ(a[0], 0);
  EXPECT_EQ(b[0], 4);
}

TEST(CiFullSpace, DeterminantList) {
  std::vector<int> list(27);
  dci_full_determinant_list(list.data(), 2, 1, 3);
  const std::vector<int> expect = {0, 1, 0, 0, 2, 0, 1, 2, 0, 0, 1, 1, 0, 2, 1, 1, 2, 1,
                                   0, 1, 2, 0, 2, 2, 1, 2, 2};
  EXPECT_EQ(list, expect);
}

// Sigma of random vectors and the diagonal against the operator-built
// Hamiltonian: singlet and triplet spin projections, an empty and a full
// spin, and spaces whose replacement lists fill several gathered blocks.
TEST(CiFullSpace, SigmaAndDiagonalEqualOperatorHamiltonian) {
  struct Case {
    int na, nb, n;
  } cases[] = {{2, 2, 5}, {3, 1, 5}, {3, 3, 4}, {0, 2, 4},
               {4, 2, 4}, {1, 1, 2}, {4, 1, 9}, {1, 4, 9}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.na << "," << c.nb << " in " << c.n);
    const test::ActiveIntegrals I = random_active_integrals(c.n, 11 + c.n + 7 * c.na);
    const test::DeterminantBasis b = determinant_basis(c.na, c.nb, c.n);
    const std::vector<double> H = test::reference_hamiltonian(I, b);
    const std::size_t F = b.bits.size();
    const std::vector<double> x = test::random_vec(F, 5);
    std::vector<double> sigma(F, 0.25), diag(F, 9.0);
    dci_full_sigma(sigma.data(), x.data(), I.h.data(), I.g.data(), c.na, c.nb, c.n);
    dci_full_diagonal(diag.data(), I.h.data(), I.g.data(), c.na, c.nb, c.n);
    for (std::size_t r = 0; r < F; ++r) {
      double y = 0.25;
      for (std::size_t k = 0; k < F; ++k) y += H[r * F + k] * x[k];
      EXPECT_NEAR(sigma[r], y, 1e-12);
      EXPECT_NEAR(diag[r], H[r * F + r], 1e-12);
    }
  }
}

// Coefficients of magnitude 1e-15 or less contribute nothing (sigma keeps
// its previous contents exactly); slightly larger ones add H x.
TEST(CiFullSpace, SigmaSkipsNegligibleCoefficients) {
  const int na = 2, nb = 2, n = 5;
  const test::ActiveIntegrals I = random_active_integrals(n, 31);
  const test::DeterminantBasis b = determinant_basis(na, nb, n);
  const std::vector<double> H = test::reference_hamiltonian(I, b);
  const std::size_t F = b.bits.size();
  for (const double size : {1e-15, 2e-15}) {
    const double start = size == 1e-15 ? 0.25 : 0.0;
    std::vector<double> x(F), sigma(F, start);
    for (std::size_t k = 0; k < F; ++k) x[k] = k % 2 ? size : -size;
    dci_full_sigma(sigma.data(), x.data(), I.h.data(), I.g.data(), na, nb, n);
    for (std::size_t r = 0; r < F; ++r) {
      double y = 0.0;
      for (std::size_t k = 0; k < F; ++k) y += H[r * F + k] * x[k];
      if (size == 1e-15)
        EXPECT_EQ(sigma[r], start);
      else
        EXPECT_NEAR(sigma[r], y, 1e-10 * std::fabs(y) + 1e-24);
    }
  }
}

// Every element of the Hamiltonian cancels to zero: sigma is unchanged, and
// the per-string element lists stay within one entry per string (a zero
// running sum must not list a string again).
TEST(CiFullSpace, SigmaOfAVanishingHamiltonian) {
  const int na = 3, nb = 3, n = 8;
  const std::int64_t Fa = dci_full_string_count(n, na), F = Fa * Fa;
  const std::int64_t v = n * (n + 1) / 2;
  std::vector<double> h(static_cast<std::size_t>(v), 0.0), g(static_cast<std::size_t>(v * (v + 1) / 2), 0.0);
  std::vector<double> x(static_cast<std::size_t>(F), 1.0), sigma(static_cast<std::size_t>(F), 0.5);
  dci_full_sigma(sigma.data(), x.data(), h.data(), g.data(), na, nb, n);
  for (const double s : sigma) EXPECT_EQ(s, 0.5);
}

TEST(CiFullSpace, SpinSquareValues) {
  // Two orbitals, one electron of each spin: the closed form of the pair.
  const double r = std::sqrt(0.5);
  const std::vector<double> v = {0, r, r, 0, 0, r, -r, 0};
  double s2[2] = {-1, -1};
  dci_full_spin_square_values(s2, v.data(), 1, 1, 2, 2);
  EXPECT_NEAR(s2[0], 0.0, 1e-14);
  EXPECT_NEAR(s2[1], 2.0, 1e-14);
  for (auto [na, nb, n] : {std::tuple{2, 2, 5}, {3, 1, 5}, {2, 0, 4}, {3, 2, 4}}) {
    const test::DeterminantBasis b = determinant_basis(na, nb, n);
    const std::vector<double> S = test::reference_spin_square(b, na, nb);
    const std::size_t F = b.bits.size();
    const std::vector<double> x = test::random_vec(2 * F, 3);
    double val[2];
    dci_full_spin_square_values(val, x.data(), na, nb, n, 2);
    for (int j = 0; j < 2; ++j) {
      double q = 0.0;
      for (std::size_t I = 0; I < F; ++I)
        for (std::size_t J = 0; J < F; ++J) q += x[j * F + I] * S[I * F + J] * x[j * F + J];
      EXPECT_NEAR(val[j], q, 1e-11) << na << "," << nb << " in " << n;
    }
  }
}

// The lowest roots of the iteration equal those of the dense operator
// Hamiltonian, and each converged state has <S^2> = S(S+1).
TEST(CiFullSpace, DavidsonRootsAndSpin) {
  test::init_runtime(64, 16);
  for (auto [na, nb, n] : {std::tuple{3, 3, 6}, {3, 2, 5}, {4, 2, 6}}) {
    const test::ActiveIntegrals I = random_active_integrals(n, 21 + n);
    const test::DeterminantBasis b = determinant_basis(na, nb, n);
    std::vector<double> H = test::reference_hamiltonian(I, b);
    const int F = static_cast<int>(b.bits.size());
    std::vector<double> P(static_cast<std::size_t>(F) * (F + 1) / 2), V(H.size()), w(F);
    for (int r = 0; r < F; ++r)
      for (int c = 0; c <= r; ++c) P[r * (r + 1) / 2 + c] = H[r * F + c];
    eig_sym(P.data(), V.data(), w.data(), F);
    dci_full_ci_args a;
    a.h = I.h.data();
    a.g = I.g.data();
    a.na = na;
    a.nb = nb;
    a.n = n;
    a.M = 3;
    a.threshold = 1e-6;
    a.core_energy = 0.5;
    a.print = 0;
    const dci_full_ci_result r = mcscf_full_ci_davidson(a);
    ASSERT_EQ(r.energies.size(), 3u);
    EXPECT_EQ(r.converged, 1);
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(r.energies[k], w[k] + 0.5, 1e-10);
      const double S = 0.5 * (-1.0 + std::sqrt(1.0 + 4.0 * r.spin_square[k]));
      EXPECT_NEAR(S, std::round(2 * S) / 2, 1e-8);
      EXPECT_GE(std::round(2 * S) / 2, 0.5 * (na - nb) - 1e-12);
    }
  }
}

// The explicit start: the selection is the lowest diagonal of the operator
// Hamiltonian (ascending, lower index first among equal values), the block is
// that Hamiltonian among the selection, the vectors are its eigenvectors
// expanded with zeros; a space no larger than the limit is taken whole in
// index order and gives the exact lowest roots.
TEST(CiFullSpace, ExplicitStartEqualsOperatorHamiltonianBlock) {
  test::init_runtime(64, 16);
  struct Case {
    int na, nb, n, M, limit;
  } cases[] = {{3, 3, 6, 2, 16}, {3, 2, 5, 3, 24}, {2, 1, 3, 2, 16}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.na * 100 + c.nb * 10 + c.n);
    const test::ActiveIntegrals I = random_active_integrals(c.n, 5 + c.n);
    const test::DeterminantBasis b = determinant_basis(c.na, c.nb, c.n);
    const std::vector<double> H = test::reference_hamiltonian(I, b);
    const int F = static_cast<int>(b.bits.size());
    // Order by the engine's diagonal (equal to the operator one, checked
    // above): open-shell partners have diagonals equal up to rounding.
    std::vector<double> d(F);
    dci_full_diagonal(d.data(), I.h.data(), I.g.data(), c.na, c.nb, c.n);
    std::vector<int> order(F);
    for (int k = 0; k < F; ++k) order[k] = k;
    std::stable_sort(order.begin(), order.end(), [&](int x, int y) { return d[x] < d[y]; });
    const int s = std::min(F, c.limit);
    order.resize(s);
    if (s == F)
      for (int k = 0; k < F; ++k) order[k] = k;
    dci_full_ci_args a;
    a.h = I.h.data();
    a.g = I.g.data();
    a.na = c.na;
    a.nb = c.nb;
    a.n = c.n;
    a.M = c.M;
    const dci_explicit_start_result r = mcscf_dci_explicit_start(a, c.limit);
    ASSERT_EQ(r.selected.size(), std::size_t(s));
    for (int k = 0; k < s; ++k) EXPECT_EQ(r.selected[k], order[k]);
    std::vector<double> P(static_cast<std::size_t>(s) * (s + 1) / 2), V(s * s), w(s);
    for (int k = 0; k < s; ++k)
      for (int j = 0; j <= k; ++j) {
        P[k * (k + 1) / 2 + j] = H[order[k] * F + order[j]];
        EXPECT_NEAR(r.hamiltonian[k * (k + 1) / 2 + j], P[k * (k + 1) / 2 + j], 1e-12);
      }
    eig_sym(P.data(), V.data(), w.data(), s);
    ASSERT_EQ(r.eigenvalues.size(), std::size_t(c.M));
    ASSERT_EQ(r.vectors.size(), std::size_t(c.M) * F);
    for (int k = 0; k < c.M; ++k) {
      EXPECT_NEAR(r.eigenvalues[k], w[k], 1e-10);
      // Orthonormal, zero outside the selection, and H x = w x within it.
      const double* x = r.vectors.data() + k * F;
      for (int l = 0; l <= k; ++l) {
        double o = 0.0;
        for (int J = 0; J < F; ++J) o += x[J] * r.vectors[l * F + J];
        EXPECT_NEAR(o, k == l ? 1.0 : 0.0, 1e-12);
      }
      std::vector<char> in(F, 0);
      for (int J : order) in[J] = 1;
      for (int J = 0; J < F; ++J) {
        if (!in[J]) {
          EXPECT_EQ(x[J], 0.0);
          continue;
        }
        double y = 0.0;
        for (int K : order) y += H[J * F + K] * x[K];
        EXPECT_NEAR(y, r.eigenvalues[k] * x[J], 1e-10);
      }
    }
  }
}

} // namespace
}  // namespace ci_full_space_test
} // namespace talvero

namespace talvero {
namespace ci_full_space_test {
namespace {

// Start vectors in a level-truncated space, built from the block kernels
// applied to unit vectors: the selection holds the lowest diagonals of the
// operator-built Hamiltonian (in the level space's phases), the matrix
// among them is that Hamiltonian, and the vectors are its eigenvectors
// within the selection, zero elsewhere. A space no larger than the limit is
// taken whole in storage order.
TEST(CiFullSpace, LevelExplicitStartFromTheBlockKernels) {
  test::init_runtime(64, 16);
  struct Case {
    int na, nb, n, K, M, limit;
  } cases[] = {{3, 3, 6, 2, 2, 16}, {3, 2, 6, 3, 1, 8}, {2, 1, 5, 2, 3, 24}, {1, 1, 3, 2, 2, 16}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.na << c.nb << c.n << " K=" << c.K);
    const test::ActiveIntegrals I = random_active_integrals(c.n, 31 + c.n);
    const test::DeterminantBasis b = determinant_basis(c.na, c.nb, c.n);
    const std::vector<double> H = test::reference_hamiltonian(I, b);
    const test::LevelBasis L = test::level_basis(c.na, c.nb, c.n, c.K);
    const int F = static_cast<int>(b.bits.size()), D = static_cast<int>(L.bits.size());
    // Reference H over the level space, in its phases.
    auto h = [&](int x, int y) {
      return L.sign[x] * L.sign[y] * H[std::size_t(b.index.at(L.bits[x])) * F + b.index.at(L.bits[y])];
    };
    dci_full_ci_args a;
    a.h = I.h.data();
    a.g = I.g.data();
    a.na = c.na;
    a.nb = c.nb;
    a.n = c.n;
    a.M = c.M;
    a.level_limit = c.K;
    const dci_explicit_start_result r = mcscf_dci_explicit_start(a, c.limit);
    const int s = std::min(D, c.limit);
    ASSERT_EQ(r.selected.size(), std::size_t(s));
    std::vector<char> in(D, 0);
    double highest = -1e300;
    for (int k = 0; k < s; ++k) {
      const int x = static_cast<int>(r.selected[k]);
      in[x] = 1;
      if (s == D) {
        EXPECT_EQ(x, k);
      } else if (k > 0) {
        EXPECT_LE(h(int(r.selected[k - 1]), int(r.selected[k - 1])), h(x, x) + 1e-12);
      }
      highest = std::max(highest, h(x, x));
      for (int j = 0; j <= k; ++j)
        EXPECT_NEAR(r.hamiltonian[k * (k + 1) / 2 + j], h(x, int(r.selected[j])), 1e-12);
    }
    for (int x = 0; x < D; ++x) {
      if (!in[x]) {
        EXPECT_GE(h(x, x), highest - 1e-12);
      }
    }
    ASSERT_EQ(r.vectors.size(), std::size_t(c.M) * D);
    for (int k = 0; k < c.M; ++k) {
      const double* v = r.vectors.data() + std::size_t(k) * D;
      for (int x = 0; x < D; ++x) {
        if (!in[x]) {
          EXPECT_EQ(v[x], 0.0);
          continue;
        }
        double y = 0.0;
        for (int z = 0; z < D; ++z)
          if (in[z]) y += h(x, z) * v[z];
        EXPECT_NEAR(y, r.eigenvalues[k] * v[x], 1e-10);
      }
    }
  }
}

// The level-space determinant of the layout example (alpha 1 -> 2, beta
// 0 -> 3 in four orbitals with two electrons of each spin, element 16) is the
// full-space determinant alpha (0 2), beta (1 3); at the complete level the
// map is a permutation.
TEST(CiLevelSpace, MapToFullSpace) {
  const dci_level_space_map m = dci_level_to_full_map(2, 2, 4, 2);
  ASSERT_EQ(m.full_index.size(), 27u);
  // Alpha (0 2) has rank 1, beta (1 3) rank 4; Fa = 6.
  EXPECT_EQ(m.full_index[16], 1 + 6 * 4);
  // Alpha list (0 2) is in place, beta (3 1) needs one swap.
  EXPECT_EQ(m.sign[16], -1.0);
  const dci_level_space_map f = dci_level_to_full_map(2, 2, 4, 4);
  std::vector<int> seen(36, 0);
  for (std::int64_t I : f.full_index) ++seen[static_cast<std::size_t>(I)];
  EXPECT_EQ(f.full_index.size(), 36u);
  EXPECT_EQ(*std::min_element(seen.begin(), seen.end()), 1);
}

// Roots of the level-truncated space equal the dense eigenvalues of the
// operator Hamiltonian restricted to its determinants.
TEST(CiLevelSpace, TruncatedRootsEqualRestrictedHamiltonian) {
  test::init_runtime(64, 16);
  for (auto [na, nb, n, K] : {std::tuple{3, 3, 6, 2}, {3, 2, 6, 1}, {2, 2, 5, 4}}) {
    const test::ActiveIntegrals I = random_active_integrals(n, 31 + K);
    const test::DeterminantBasis b = determinant_basis(na, nb, n);
    const std::vector<double> H = test::reference_hamiltonian(I, b);
    const dci_level_space_map map = dci_level_to_full_map(na, nb, n, K);
    const std::size_t F = b.bits.size();
    const int D = static_cast<int>(map.full_index.size());
    std::vector<double> P(static_cast<std::size_t>(D) * (D + 1) / 2), V(std::size_t(D) * D), w(D);
    for (int r = 0; r < D; ++r)
      for (int c = 0; c <= r; ++c)
        P[r * (r + 1) / 2 + c] =
            map.sign[r] * map.sign[c] * H[map.full_index[r] * F + map.full_index[c]];
    eig_sym(P.data(), V.data(), w.data(), D);
    dci_full_ci_args a;
    a.h = I.h.data();
    a.g = I.g.data();
    a.na = na;
    a.nb = nb;
    a.n = n;
    a.M = 2;
    a.threshold = 1e-6;
    a.print = 0;
    a.space = &map;
    const dci_full_ci_result r = mcscf_full_ci_davidson(a);
    ASSERT_EQ(r.energies.size(), 2u);
    EXPECT_NEAR(r.energies[0], w[0], 1e-10) << na << nb << n << K;
    EXPECT_NEAR(r.energies[1], w[1], 1e-10) << na << nb << n << K;
  }
}

} // namespace
}  // namespace ci_full_space_test
} // namespace talvero

namespace talvero {
namespace ci_full_space_test {
namespace {

// The explicit matrices equal the operator-built ones; with an orbital
// offset the integrals are read from larger arrays.
TEST(CiFullSpace, HamiltonianAndSpinSquareMatrices) {
  for (auto [na, nb, n] : {std::tuple{2, 2, 4}, {3, 1, 5}, {0, 2, 3}}) {
    SCOPED_TRACE(testing::Message() << na << "," << nb << " in " << n);
    const test::ActiveIntegrals I = random_active_integrals(n, 51 + n);
    const test::DeterminantBasis b = determinant_basis(na, nb, n);
    const std::vector<double> H = test::reference_hamiltonian(I, b);
    const std::vector<double> S2 = test::reference_spin_square(b, na, nb);
    const std::size_t F = b.bits.size();
    // The same integrals as orbitals 2 .. n+1 of arrays over n + 2 orbitals.
    const int o = 2, N = n + o, w = N * (N + 1) / 2;
    const std::vector<double> noise = test::random_vec(static_cast<std::size_t>(w) * (w + 1) / 2 + w, 4);
    std::vector<double> hb(noise.begin(), noise.begin() + w), gb(noise.begin() + w, noise.end());
    for (int p = 0; p < n; ++p)
      for (int q = 0; q <= p; ++q) {
        hb[test::ci_pack(p + o, q + o)] = I.h[test::ci_pack(p, q)];
        for (int r = 0; r < n; ++r)
          for (int s = 0; s <= r; ++s)
            gb[test::ci_pack(test::ci_pack(p + o, q + o), test::ci_pack(r + o, s + o))] =
                I.g[test::ci_pack(test::ci_pack(p, q), test::ci_pack(r, s))];
      }
    std::vector<double> M0(F * (F + 1) / 2, 3.0), M2(M0.size(), 3.0), S(M0.size(), 3.0);
    dci_full_hamiltonian_matrix(M0.data(), I.h.data(), I.g.data(), 0, na, nb, n);
    dci_full_hamiltonian_matrix(M2.data(), hb.data(), gb.data(), o, na, nb, n);
    dci_full_spin_square_matrix(S.data(), na, nb, n);
    for (std::size_t r = 0; r < F; ++r)
      for (std::size_t c = 0; c <= r; ++c) {
        EXPECT_NEAR(M0[r * (r + 1) / 2 + c], H[r * F + c], 1e-12);
        EXPECT_NEAR(M2[r * (r + 1) / 2 + c], H[r * F + c], 1e-12);
        EXPECT_EQ(S[r * (r + 1) / 2 + c], S2[r * F + c]);
      }
  }
}

} // namespace
}  // namespace ci_full_space_test
} // namespace talvero

namespace talvero {
namespace ci_full_space_test {
namespace {

// The one-particle densities of each spin against <c1|a+_p a_q|c2> of the
// operator reference (alpha spin orbital p, beta n + p), symmetrised over
// the two vectors and the two index orders; the state density (one vector
// given twice) as well; the spin sum is dci_full_density's D1 and the
// two-particle part its D2.
TEST(CiFullSpace, SpinDensitiesAgainstOperatorReference) {
  for (auto [na, nb, n] : {std::tuple{2, 2, 4}, {3, 1, 5}, {0, 2, 3}, {3, 2, 6}}) {
    SCOPED_TRACE(testing::Message() << na << "," << nb << " in " << n);
    const test::DeterminantBasis b = determinant_basis(na, nb, n);
    const std::size_t F = b.bits.size(), v = std::size_t(n) * (n + 1) / 2, vv = v * (v + 1) / 2;
    const std::vector<double> c1 = test::random_vec(F, 21), c2 = test::random_vec(F, 22);
    // <x|a+_p a_q|y> over spin orbitals.
    auto one = [&](const std::vector<double>& x, const std::vector<double>& y, int p, int q) {
      double sum = 0.0;
      for (std::size_t I = 0; I < F; ++I) {
        std::uint64_t bits = b.bits[I];
        double sign = 1.0;
        if (!test::apply_op(bits, q, false, sign) || !test::apply_op(bits, p, true, sign)) continue;
        sum += sign * x[std::size_t(b.index.at(bits))] * y[I];
      }
      return sum;
    };
    for (const bool state : {false, true}) {
      const std::vector<double>& x2 = state ? c1 : c2;
      std::vector<double> Da(v, 7.0), Db(v, 7.0), D2(vv, 7.0), D1(v), E2(vv);
      dci_full_spin_density(c1.data(), x2.data(), Da.data(), Db.data(), D2.data(), na, nb, n);
      dci_full_density(c1.data(), x2.data(), D1.data(), E2.data(), na, nb, n);
      for (int p = 0; p < n; ++p)
        for (int q = 0; q <= p; ++q) {
          const std::size_t k = std::size_t(p) * (p + 1) / 2 + q;
          for (int spin = 0; spin < 2; ++spin) {
            const int o = spin * n;
            const double ref = 0.25 * (one(c1, x2, o + p, o + q) + one(c1, x2, o + q, o + p) +
                                       one(x2, c1, o + p, o + q) + one(x2, c1, o + q, o + p));
            EXPECT_NEAR((spin ? Db : Da)[k], ref, 1e-13) << "spin " << spin << " " << p << q;
          }
          EXPECT_NEAR(Da[k] + Db[k], D1[k], 1e-13);
        }
      for (std::size_t k = 0; k < vv; ++k) EXPECT_NEAR(D2[k], E2[k], 1e-13);
    }
  }
}

// Densities: contracted with h and the integrals over all ordered indices
// they give the symmetrised expectation value of the operator-built
// Hamiltonian;
// the diagonal of D1 counts the electrons; bra and ket may be exchanged.
TEST(CiFullSpace, DensitiesReproduceTheHamiltonian) {
  for (auto [na, nb, n] : {std::tuple{2, 2, 4}, {3, 1, 5}, {0, 2, 3}}) {
    SCOPED_TRACE(testing::Message() << na << "," << nb << " in " << n);
    const test::ActiveIntegrals I = random_active_integrals(n, 81 + n);
    const test::DeterminantBasis b = determinant_basis(na, nb, n);
    const std::vector<double> H = test::reference_hamiltonian(I, b);
    const std::size_t F = b.bits.size();
    const std::vector<double> c1 = test::random_vec(F, 13), c2 = test::random_vec(F, 14);
    const std::size_t v = I.h.size(), vv = I.g.size();
    std::vector<double> D1(v, 7.0), D2(vv, 7.0), E1(v), E2(vv);
    dci_full_density(c1.data(), c2.data(), D1.data(), D2.data(), na, nb, n);
    dci_full_density(c2.data(), c1.data(), E1.data(), E2.data(), na, nb, n);
    double e = 0.0, ref = 0.0, trace = 0.0, overlap = 0.0;
    e = test::density_energy(I, D1.data(), D2.data());
    for (std::size_t r = 0; r < F; ++r) {
      overlap += c1[r] * c2[r];
      for (std::size_t c = 0; c < F; ++c) ref += 0.5 * (c1[r] * c2[c] + c2[r] * c1[c]) * H[r * F + c];
    }
    for (int i = 0; i < n; ++i) trace += D1[i * (i + 1) / 2 + i];
    EXPECT_NEAR(e, ref, 1e-11);
    EXPECT_NEAR(trace, (na + nb) * overlap, 1e-12);
    for (std::size_t k = 0; k < v; ++k) EXPECT_NEAR(D1[k], E1[k], 1e-13);
    for (std::size_t k = 0; k < vv; ++k) EXPECT_NEAR(D2[k], E2[k], 1e-13);
  }
}

} // namespace
}  // namespace ci_full_space_test
} // namespace talvero
