// Occupation lists of determinants: comparison of two lists against the
// Slater-Condon elements of the operator-built Hamiltonian, block lists and
// pair occupations against the full-space determinant list, and the exact
// formats of the CI vector listings.
#include "correlation/ci/ci_full_space.hpp"
#include "correlation/ci/ci_occupations.hpp"
#include "correlation/ci/ci_strings.hpp"

#include "ci_reference.hpp"
#include "random_data.hpp"
#include "records.hpp"
#include "runtime/scratch_store.hpp"
#include "test_record_names.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace talvero {
namespace ci_occupations_test {
namespace {

// Runs the three comparison routines on the same hand-worked pairs; they differ in how they report
// the number of replacements and in what they do beyond two.
TEST(CiOccupationCompare, ListedPairs) {
  // Holes are the orbitals of a missing from b, particles those of b missing from a, both
  // ascending. The sign is the parity of sorting a after each hole is replaced in place by its
  // particle: {0, 1, 2} with 0 -> 3 and 2 -> 4 becomes {3, 1, 4}, one swap away from {1, 3, 4}, so
  // -1.
  struct Case {
    std::vector<int> a, b;
    int k, sign;
    std::vector<int> holes, particles;
  };
  const std::vector<Case> cases = {{{0, 1, 2}, {0, 1, 3}, 1, 1, {2}, {3}},
                                   {{0, 1, 2}, {1, 3, 4}, 2, -1, {0, 2}, {3, 4}},
                                   {{0, 2, 5}, {1, 2, 3}, 2, 1, {0, 5}, {1, 3}},
                                   {{0, 2, 5}, {0, 2, 5}, 0, 1, {}, {}},
                                   {{0, 1, 2, 3}, {4, 5, 6, 7}, 4, 1, {0, 1, 2, 3}, {4, 5, 6, 7}},
                                   {{}, {}, 0, 1, {}, {}}};
  for (const Case& c : cases) {
    const int count = int(c.a.size());
    // At least two entries, even for empty lists, so that h[0] can be checked below; -9 is no
    // orbital and reveals whether an entry was written.
    std::vector<int> h(std::max(count, 2), -9), p(std::max(count, 2), -9);
    int s = 0, k = -1;
    const int k2 = dci_occ_compare_upto_double(c.a.data(), c.b.data(), h.data(), p.data(), &s, count);
    // Beyond two replacements this routine reports 3 whatever the true number, so the pair with
    // four gives 3 and its sign and orbitals are not compared.
    if (c.k > 2) {
      EXPECT_EQ(k2, 3);
    } else {
      EXPECT_EQ(k2, c.k);
      EXPECT_EQ(s, c.sign);
      for (int j = 0; j < c.k; ++j) EXPECT_EQ(h[j], c.holes[j]);
      for (int j = 0; j < c.k; ++j) EXPECT_EQ(p[j], c.particles[j]);
      if (c.k == 0) {
        // Equal lists must leave the hole array untouched.
        EXPECT_EQ(h[0], -9);
      }
    }
    // The unbounded routine returns the count while the general one stores it through a pointer;
    // both must give the full count, four included. Resetting the arrays and the sign keeps
    // results of the previous call from passing.
    for (int which = 0; which < 2; ++which) {
      std::fill(h.begin(), h.end(), -9);
      std::fill(p.begin(), p.end(), -9);
      s = 0;
      if (which == 0)
        k = dci_occ_compare_unbounded(c.a.data(), c.b.data(), h.data(), p.data(), &s, count);
      else
        dci_occ_compare_general(c.a.data(), c.b.data(), h.data(), p.data(), &k, &s, count);
      EXPECT_EQ(k, c.k);
      EXPECT_EQ(s, c.sign);
      for (int j = 0; j < c.k; ++j) EXPECT_EQ(h[j], c.holes[j]);
      for (int j = 0; j < c.k; ++j) EXPECT_EQ(p[j], c.particles[j]);
    }
  }
}

// Every pair of alpha strings of 3 electrons in 7 orbitals: the three
// routines agree, and for one or two differences the sign and orbitals give
// the Slater-Condon element of the operator-built H.
TEST(CiOccupationCompare, SignsGiveTheSlaterCondonElements) {
  // No beta electrons, so each of the 35 determinants is a single alpha string and the list has na
  // entries per row.
  const int na = 3, n = 7;
  const test::ActiveIntegrals I = test::random_active_integrals(n, 3);
  const test::DeterminantBasis b = test::determinant_basis(na, 0, n);
  const std::vector<double> H = test::reference_hamiltonian(I, b);
  const std::size_t F = b.bits.size();
  std::vector<int> list(F * na);
  dci_full_determinant_list(list.data(), na, 0, n);
  // Element (pq|rs) from the unpacked n^4 array, which spares the pair index arithmetic.
  auto g = [&](int p, int q, int r, int s) { return I.full[((p * n + q) * n + r) * n + s]; };
  for (std::size_t X = 0; X < F; ++X)
    for (std::size_t Y = 0; Y < F; ++Y) {
      const int* l1 = &list[X * na];
      const int* l2 = &list[Y * na];
      int h1[3], p1[3], s1 = 0, h2[3], p2[3], s2 = 0, h3[2], p3[2], s3 = 0, k2 = 0;
      const int k1 = dci_occ_compare_unbounded(l1, l2, h1, p1, &s1, na);
      dci_occ_compare_general(l1, l2, h2, p2, &k2, &s2, na);
      const int k3 = dci_occ_compare_upto_double(l1, l2, h3, p3, &s3, na);
      ASSERT_EQ(k1, k2);
      ASSERT_EQ(s1, s2);
      // The bounded routine saturates at 3, so three differences are the highest count on which
      // all three still agree.
      ASSERT_EQ(k3, std::min(k1, 3));
      for (int j = 0; j < k1; ++j) ASSERT_TRUE(h1[j] == h2[j] && p1[j] == p2[j]);
      // A two-electron Hamiltonian has no elements between determinants that differ in more than
      // two orbitals.
      if (k1 > 2) continue;
      ASSERT_EQ(s3, s1);
      // List 1 is the ket X and list 2 the bra Y, so holes are annihilated in X and particles
      // created to reach Y.
      const double ref = H[Y * F + X]; // <Y|H|X>
      if (k1 == 1) {
        const int i = h1[0], a = p1[0];
        double v = I.h1[a * n + i];
        // Single replacement: h(a,i) plus Coulomb minus exchange with the other electrons. For
        // l1[m] == i the two integrals would be equal and cancel.
        for (int m = 0; m < na; ++m)
          if (l1[m] != i) v += g(a, i, l1[m], l1[m]) - g(a, l1[m], l1[m], i);
        EXPECT_NEAR(ref, s1 * v, 1e-12);
      } else if (k1 == 2) {
        // Direct term with the holes and particles paired in list order, minus the exchanged
        // pairing; the sign belongs to that same pairing.
        const double v = g(p1[0], h1[0], p1[1], h1[1]) - g(p1[0], h1[1], p1[1], h1[0]);
        EXPECT_NEAR(ref, s1 * v, 1e-12);
      }
    }
}

TEST(CiBlockOccupations, ListsAreTheLevelSpaceDeterminants) {
  for (auto [na, nb, n] : {std::tuple{2, 2, 4}, {3, 1, 5}, {2, 1, 4}, {2, 0, 5}}) {
    // The largest level that holes and particles allow, so the blocks together cover the whole
    // determinant space; for (3, 1, 5) it is 2 + 1 = 3.
    const int K = std::min(na, n - na) + std::min(nb, n - nb);
    const dci_level_tables_rec t = dci_level_space_tables(na, nb, n, K);
    const dci_level_space_map map = dci_level_to_full_map(na, nb, n, K);
    const int w = na + nb;
    std::vector<int> full(map.full_index.size() * w + 1);
    dci_full_determinant_list(full.data(), na, nb, n);
    const std::vector<double> c = test::random_vec(map.full_index.size(), 4);
    const int v = n * (n + 1) / 2;
    // Zeroed once before the block loops, because each block adds its share to the totals.
    // Same-spin pairs are packed triangles, alpha-beta pairs a full square.
    std::vector<double> pa(v, 0.0), pb(v, 0.0), pab(n * n, 0.0), ra(v, 0.0), rb(v, 0.0), rab(n * n, 0.0);
    for (int p = 0; p <= K; ++p)
      for (int q = 0; p + q <= K; ++q) {
        const int S = t.alpha_count()[p] * t.beta_count()[q];
        // Some blocks are empty, such as any with q > 0 when nb = 0.
        if (S == 0) continue;
        const int off = t.offset(p, q);
        std::vector<int> out(std::size_t(S) * w + 1, -1);
        dci_block_occupation_lists(out.data(), na, nb, n, p, q);
        dci_block_pair_occupations(c.data() + off, pa.data(), pb.data(), pab.data(), na, nb, n, p, q);
        for (int x = 0; x < S; ++x) {
          std::vector<int> la(out.begin() + x * w, out.begin() + x * w + na);
          std::vector<int> lb(out.begin() + x * w + na, out.begin() + (x + 1) * w);
          // Block lists keep each particle in the place of its hole, so they need not be
          // ascending. Sorting them gives the full-space list, and the parity of the sort must be
          // the phase in the map.
          const int sign = dci_sort_occ_pair_sign(la.data(), lb.data(), na, nb);
          EXPECT_EQ(double(sign), map.sign[off + x]);
          const int* f = &full[std::size_t(map.full_index[off + x]) * w];
          for (int k = 0; k < na; ++k) EXPECT_EQ(la[k], f[k]);
          for (int k = 0; k < nb; ++k) EXPECT_EQ(lb[k], f[na + k]);
          const double c2 = c[off + x] * c[off + x];
          for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) {
              const bool ai = std::count(f, f + na, i), aj = std::count(f, f + na, j);
              const bool bi = std::count(f + na, f + w, i), bj = std::count(f + na, f + w, j);
              if (i >= j && ai && aj) ra[test::ci_pack(i, j)] += c2;
              if (i >= j && bi && bj) rb[test::ci_pack(i, j)] += c2;
              // The alpha orbital runs fastest; the two spins are distinguishable, so both orders
              // of i and j count.
              if (ai && bj) rab[n * j + i] += c2;
            }
        }
      }
    for (int k = 0; k < v; ++k) EXPECT_NEAR(pa[k], ra[k], 1e-13);
    for (int k = 0; k < v; ++k) EXPECT_NEAR(pb[k], rb[k], 1e-13);
    for (int k = 0; k < n * n; ++k) EXPECT_NEAR(pab[k], rab[k], 1e-13);
  }
  // The list is kept in place: orbital 3 replaces orbital 0.
  std::vector<int> out(6 * 2);
  // Two holes times three particles give six rows of two orbitals. A sorted second row would read
  // 1, 3 instead of 3, 1.
  dci_block_occupation_lists(out.data(), 2, 0, 5, 1, 0);
  EXPECT_EQ(out[2], 3); // hole 0, particle 1 is the second determinant
  EXPECT_EQ(out[3], 1);
}

// The written table holds every determinant of the truncated space once:
// its rows are distinct, within the excitation limit, and as many as the
// closed-form count of the space.
TEST(CiOccupationTable, RowsAreTheDeterminantsOfTheSpace) {
  test::init_runtime();
  struct Case {
    int na, nb, n, K, count;
  };
  // Full space C(4,2) C(4,1); singles 1 + 2*2 + 1*3; up to doubles of (2,2)
  // in 4 orbitals 1 + 4 + 4 + 1 + 1 + 16; no beta electrons; na > n.
  for (const Case c : {Case{2, 1, 4, -1, 24}, Case{2, 1, 4, 1, 8}, Case{2, 2, 4, 2, 27},
                       Case{3, 0, 5, -1, 10}, Case{5, 1, 4, 2, 0}}) {
    // Starting from -1 shows that the count is really written, also when it is zero because na >
    // n.
    int count = -1;
    dci_write_occupation_table(rec::test::occ_table, &count, c.na, c.nb, c.n, c.K);
    ASSERT_EQ(count, c.count) << c.na << c.nb << c.n << c.K;
    const int w = std::max(1, c.na + c.nb);
    // Four bytes per integer; an empty table still occupies one integer.
    EXPECT_EQ(rec_size(rec::test::occ_table), 4 * std::max(1, w * count));
    const std::vector<int> t = test::read_ints(rec::test::occ_table, std::int64_t(w) * count);
    std::set<std::pair<std::set<int>, std::set<int>>> seen;
    for (int r = 0; r < count; ++r) {
      const std::set<int> a(t.begin() + r * w, t.begin() + r * w + c.na);
      const std::set<int> b(t.begin() + r * w + c.na, t.begin() + r * w + c.na + c.nb);
      // A set drops repeated orbitals, so a full-sized set proves that no orbital occurs twice
      // within one spin.
      ASSERT_EQ(int(a.size()), c.na);
      ASSERT_EQ(int(b.size()), c.nb);
      int level = 0;
      for (int x : a) {
        // The reference fills the lowest orbitals of each spin, so every orbital index from na (or
        // nb) upwards counts as one excitation. Alpha {0, 3} with beta {0} for na = 2 has level 1.
        level += x >= c.na ? 1 : 0;
        EXPECT_LT(x, c.n);
      }
      for (int x : b) {
        level += x >= c.nb ? 1 : 0;
        EXPECT_LT(x, c.n);
      }
      // A negative K means no limit on the level.
      if (c.K >= 0) {
        EXPECT_LE(level, c.K);
      }
      // Distinct valid rows in the expected number leave no determinant out.
      EXPECT_TRUE(seen.insert({a, b}).second) << "row " << r;
    }
    rec_free(rec::test::occ_table);
  }
}

TEST(CiVectorPrinting, FullSpaceAndBlockFormats) {
  // n = 4, na = 2, nb = 1: F = 6 * 4.
  std::vector<double> c(48, 0.0);
  // Two vectors of 24 coefficients, the first index being the alpha string. In the output * is a
  // doubly occupied orbital and + one with alpha only, so element 1 is alpha {0, 2}, beta {0}.
  c[0] = 0.9;
  c[1] = -0.02;      // at the threshold: printed
  c[24 + 5] = 0.019; // below in both vectors: not printed
  const double e[2] = {-1.25, -0.5};
  testing::internal::CaptureStdout();
  dci_full_print_vectors(c.data(), e, 2, 1, 4, 2, 0.02);
  std::string out = testing::internal::GetCapturedStdout();
  // A row appears if one of its coefficients reaches the threshold, and then shows the values of
  // both vectors.
  EXPECT_EQ(out, "      E     -1.25000    -0.50000\n"
                 " |*+..|    0.9000000   0.0000000\n"
                 " |*.+.|   -0.0200000   0.0000000\n");

  std::vector<double> block(36, 0.0);
  // Element 0 of block (1, 1) moves orbital 0 to orbital 2 in both spins, hence 01100 twice;
  // element 1 falls below 0.01 and is dropped.
  block[0] = 0.25;
  block[1] = 0.001;
  testing::internal::CaptureStdout();
  dci_print_ci_block(block.data(), 2, 2, 5, 1, 1, 0.01);
  out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, " |01100|01100|   0.2500000\n");
  testing::internal::CaptureStdout();
  const double one = 1.0;
  // Block (0, 0) is the reference determinant alone.
  dci_print_ci_block(&one, 2, 2, 5, 0, 0, 0.0);
  out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, " |11000|11000|   1.0000000\n");
}

} // namespace
}  // namespace ci_occupations_test
} // namespace talvero
