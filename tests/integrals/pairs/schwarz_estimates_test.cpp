/*
 * Tests the contracted shell-pair kernel, the Schwarz factors and the cheaper block estimates,
 * each against an independently known result. The tests build on one another: a closed form
 * vouches for the reference integrals, the reference then judges the kernel and the exact factors,
 * and the exact factors in turn judge the block estimates. Factors for S shells are held as a
 * packed lower triangle, pair r <= s at s(s+1)/2 + r. Output arrays for factors under test start
 * at -1, a value that no valid factor can have, so an entry the routine leaves out fails its
 * check.
 */
#include "integrals/pairs/schwarz_estimates.hpp"

#include "../estimate_test_support.hpp"
#include "integrals/eri/eri_kernels.hpp"
#include "integrals/hermite/boys.hpp"
#include "integrals/hermite/pair_hermite.hpp"
#include "integrals/pairs/integral_estimates.hpp"
#include "integrals/pairs/pair_records.hpp"
#include "runtime/memory_stack.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace talvero {
namespace schwarz_estimates_test {
namespace {

using test::RefShell;
using test::TestBasis;

class SchwarzEstimates : public ::testing::Test {
protected:
  // GoogleTest constructs a new fixture for each test, so the runtime is initialised again before
  // every one.
  void SetUp() override { test::init_runtime(128, 4); }
};

// Largest magnitude in the block, 0 for an empty vector. The tests use it both as the scale for
// tolerances and as the quantity that a Schwarz bound must cover.
double max_abs(const std::vector<double>& v) {
  double m = 0.0;
  for (double x : v) m = std::max(m, std::fabs(x));
  return m;
}

// The reference itself against the closed form of four s primitives.
TEST_F(SchwarzEstimates, ReferenceReproducesClosedFormOfSFunctions) {
  const RefShell a{0, {1.3}, {1.0}, {0.0, 0.1, 0.2}}, b{0, {0.4}, {1.0}, {1.1, -0.3, 0.4}};
  const RefShell c{0, {0.9}, {1.0}, {-0.7, 0.8, 1.5}}, d{0, {2.2}, {1.0}, {0.3, 0.3, -0.9}};
  const double p = 1.3 + 0.4, q = 0.9 + 2.2;
  double P[3], Q[3], R2 = 0, Kab = 0, Kcd = 0;
  for (int k = 0; k < 3; ++k) {
    // Centre of the product Gaussian, weighted by exponent: P[0] = (1.3 * 0.0 + 0.4 * 1.1) / 1.7 =
    // 0.259.
    P[k] = (1.3 * a.centre[k] + 0.4 * b.centre[k]) / p;
    Q[k] = (0.9 * c.centre[k] + 2.2 * d.centre[k]) / q;
    R2 += (P[k] - Q[k]) * (P[k] - Q[k]);
    Kab += (a.centre[k] - b.centre[k]) * (a.centre[k] - b.centre[k]);
    Kcd += (c.centre[k] - d.centre[k]) * (c.centre[k] - d.centre[k]);
  }
  double F[1];
  // Only order 0 is needed for s functions, hence the one-element F. The factor before R2 is 1.7 *
  // 3.1 / 4.8 = 1.098.
  gint_boys_reference(F, 0, p * q / (p + q) * R2);
  // The coefficients are all 1.0 and the formula has no normalisation factor, so the reference has
  // to use primitives as given.
  const double expected = 2.0 * std::pow(M_PI, 2.5) / (p * q * std::sqrt(p + q)) *
                          std::exp(-1.3 * 0.4 / p * Kab - 0.9 * 2.2 / q * Kcd) * F[0];
  EXPECT_NEAR(test::eri_reference(a, b, c, d)[0], expected, 1e-14 * expected);
}

// Contracted blocks of two filled shell-pair lists against the reference,
// for shell pairs of every (la, lb) combination up to d.
TEST_F(SchwarzEstimates, PairListBlocksMatchReferenceIntegrals) {
  TestBasis tb({0.0, 0.0, 0.0, 1.3, -0.4, 0.7, -0.9, 1.1, 0.5});
  const basis_rec* basis = tb.basis;
  const auto ref = test::reference_shells(basis);
  const shell_set_rec* s0 = basis->sets[0];
  const shell_set_rec* s1 = basis->sets[1];
  const double* r0 = basis->coords;
  const double* r1 = basis->coords + 3;
  const double* r2 = basis->coords + 6;

  // Bra: atom 0 (first) with atom 1 (second); ket: atom 2 with atom 0.
  prim_pair_rec** bra = nullptr;
  prim_pair_rec** ket = nullptr;
  int *nbra = nullptr, *nket = nullptr;
  // The lists come first, because gint_pairexp_shellpairs works on the records they hold. Both
  // calls need the same sets and centres in the same order.
  gint_pairs_by_shell(&bra, &nbra, s0, s1, r0, r1, 0.0, 0, 1);
  gint_pairexp_shellpairs(bra, s0, s1, r0, r1);
  gint_pairs_by_shell(&ket, &nket, s1, s0, r2, r0, 0.0, 0, 1);
  gint_pairexp_shellpairs(ket, s1, s0, r2, r0);

  const int first1 = basis->atom_first_shell[1], first2 = basis->atom_first_shell[2];
  std::vector<double> out(19 * 19 * 19 * 19);
  int checked = 0;
  // The fourth index takes every second shell only, which shortens the run; the other three cover
  // their whole sets.
  for (int sa = 0; sa < s0->ns; ++sa)
    for (int sb = 0; sb < s1->ns; ++sb)
      for (int sc = 0; sc < s1->ns; ++sc)
        for (int sd = 0; sd < s0->ns; sd += 2) {
          const int la = s0->shell_l[sa], lb = s1->shell_l[sb];
          const int lc = s1->shell_l[sc], ld = s0->shell_l[sd];
          const int m1 = (2 * la + 1) * (2 * lb + 1), m2 = (2 * lc + 1) * (2 * ld + 1);
          // In a pair list the first shell runs fastest. With s0->ns = 3, sa = 1 and sb = 2 the
          // bra list is 2 * 3 + 1 = 7. The ket starts from s1, so its stride is s1->ns.
          const int b = sb * s0->ns + sa, k = sd * s1->ns + sc;
          int2e_eri_pairlist_kernel(out.data(), bra[b], ket[k], nbra[b], nket[k], m1, 0.0, m2);
          // The reference shells are numbered over the whole molecule, so shells of atoms 1 and 2
          // need their atom's offset, while those of atom 0 do not.
          const auto expect =
              test::eri_reference(ref[sa], ref[first1 + sb], ref[first2 + sc], ref[sd]);
          const double scale = max_abs(expect);
          const int na = 2 * la + 1, nb = 2 * lb + 1, nc = 2 * lc + 1, nd = 2 * ld + 1;
          for (int ma = 0; ma < na; ++ma)
            for (int mb = 0; mb < nb; ++mb)
              for (int mc = 0; mc < nc; ++mc)
                for (int md = 0; md < nd; ++md) {
                  // The reference has its last index fastest, the kernel the first index of each
                  // pair. For la = 1, lb = 2, ma = 2, mb = 1 the bra position is 2 * 5 + 1 = 11 in
                  // the reference and 1 * 3 + 2 = 5 in the kernel block.
                  const double e = expect[((ma * nb + mb) * nc + mc) * nd + md];
                  const int i1 = mb * na + ma, i2 = md * nc + mc;
                  // The tolerance follows the largest element of the block, since elements that
                  // vanish or nearly cancel have no useful relative accuracy.
                  ASSERT_NEAR(out[i2 * m1 + i1], e, 1e-11 * scale)
                      << la << lb << lc << ld << " " << ma << mb << mc << md;
                }
          ++checked;
        }
  // Guards against a basis so small that the loops compare next to nothing and the test passes
  // without content.
  EXPECT_GT(checked, 10);
}

// Q_RS from the collective routine equals sqrt(max |(RS|RS)|) of the
// reference, shell by shell, and bounds every integral of random quartets.
TEST_F(SchwarzEstimates, ShellPairFactorsMatchReferenceAndBoundQuartets) {
  TestBasis tb({0.0, 0.0, 0.0, 1.3, -0.4, 0.7, -0.9, 1.1, 0.5});
  const basis_rec* basis = tb.basis;
  const auto ref = test::reference_shells(basis);
  const int S = basis->nshell;
  std::vector<double> Q(S * (S + 1) / 2, -1.0);
  gint_schwarz_shellpairs(basis, Q.data(), 1e-10);
  // Folds both index orders onto the stored triangle: (1, 3) and (3, 1) both read Q[3 * 4 / 2 + 1]
  // = Q[7].
  const auto q = [&](int r, int s) { return r >= s ? Q[r * (r + 1) / 2 + s] : Q[s * (s + 1) / 2 + r]; };
  for (int s = 0; s < S; ++s)
    for (int r = 0; r <= s; ++r) {
      const double expected = test::reference_q(ref[r], ref[s]);
      EXPECT_NEAR(q(s, r), expected, 1e-10 * expected) << r << " " << s;
    }

  std::mt19937 rng(7);
  std::uniform_int_distribution<int> pick(0, S - 1);
  for (int t = 0; t < 40; ++t) {
    const int a = pick(rng), b = pick(rng), c = pick(rng), d = pick(rng);
    // Cauchy-Schwarz inequality: |(ab|cd)| <= Q_ab Q_cd. It becomes an equality when both pairs
    // are the same, so the comparison below needs a little slack for rounding.
    const double bound = q(a, b) * q(c, d);
    const double largest = max_abs(test::eri_reference(ref[a], ref[b], ref[c], ref[d]));
    EXPECT_LE(largest, bound * (1 + 1e-10)) << a << b << c << d;
  }
}

// Pairs whose primitives are all cut off (atoms far apart) get Q = 0; within
// one atom every pair R <= S is present, and the diagonal is filled.
TEST_F(SchwarzEstimates, FullyScreenedPairsGetZero) {
  TestBasis tb({0.0, 0.0, 0.0, 0.0, 0.0, 60.0}, false);
  const basis_rec* basis = tb.basis;
  const int S = basis->nshell, first1 = basis->atom_first_shell[1];
  std::vector<double> Q(S * (S + 1) / 2, -1.0);
  gint_schwarz_shellpairs(basis, Q.data(), 1e-10);
  for (int s = 0; s < S; ++s)
    for (int r = 0; r <= s; ++r) {
      const double v = Q[s * (s + 1) / 2 + r];
      // True when r sits on the first atom and s on the second, 60 apart. The value must be
      // exactly 0, which also shows that the routine writes skipped pairs and does not leave the
      // -1 there.
      if (r < first1 && s >= first1) {
        EXPECT_EQ(v, 0.0) << r << " " << s;
      } else {
        EXPECT_GT(v, 0.0) << r << " " << s;
      }
    }
}

// The block estimates (sums over primitive pairs) bound the exact factors;
// for single-primitive shells they coincide with them.
TEST_F(SchwarzEstimates, BlockEstimatesBoundTheExactFactors) {
  TestBasis tb({0.0, 0.0, 0.0, 1.3, -0.4, 0.7, -0.9, 1.1, 0.5});
  const basis_rec* basis = tb.basis;
  const auto ref = test::reference_shells(basis);
  const int S = basis->nshell;
  std::vector<double> exact(S * (S + 1) / 2), est(S * (S + 1) / 2, -1.0);
  gint_schwarz_shellpairs(basis, exact.data(), 1e-10);
  gint_schwarz_estimates(basis, est.data(), 1e-10);
  for (int s = 0; s < S; ++s)
    for (int r = 0; r <= s; ++r) {
      const int k = s * (s + 1) / 2 + r;
      // The slack is for rounding only; an estimate below the exact factor could screen out
      // integrals that matter.
      EXPECT_GE(est[k], exact[k] * (1 - 1e-12)) << r << " " << s;
      // With one primitive on each side the sum has a single term, so nothing is overestimated and
      // the bound must be tight.
      if (ref[r].exps.size() == 1 && ref[s].exps.size() == 1) {
        EXPECT_NEAR(est[k], exact[k], 1e-12 * exact[k]) << r << " " << s;
      }
    }
}

TEST_F(SchwarzEstimates, ExpansionSizeOfEmptySetIsZero) {
  // The 3.0 must stay out of the result when the third argument is 0 and come through unchanged
  // when it is 1.
  double buf[1] = {3.0};
  EXPECT_EQ(gint_pairexp_norm(buf, 0, 0, 1.0), 0.0);
  EXPECT_EQ(gint_pairexp_norm(buf, 0, 1, 1.0), 3.0);
}

} // namespace
}  // namespace schwarz_estimates_test
} // namespace talvero
