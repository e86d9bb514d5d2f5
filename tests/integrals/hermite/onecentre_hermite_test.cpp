// One-centre Hermite sets against the primitives they expand (pointwise),
// the tail sums of the shell blocks, and the adjoint identity between the
// fill of gint_shell_blocks and gint_pair_screen.
#include "integrals/hermite/onecentre_hermite.hpp"

#include "../estimate_test_support.hpp"
#include "hermite_test_support.hpp"
#include "integrals/pairs/pair_records.hpp"
#include "integrals/shells/spherical_transform.hpp"
#include "molecule/basis_record.hpp"
#include "runtime/memory_stack.hpp"
#include "spherical_reference.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <vector>

namespace talvero {
namespace onecentre_hermite_test {
namespace {

using V3 = std::array<double, 3>;
using test::sph_values;

// Gives each test a set of four shells that share three distinct exponents. The mark is taken
// before the set is built and handed back in TearDown, so the set belongs to the stretch of the
// memory stack above it.
class OnecentreHermite : public ::testing::Test {
protected:
  void SetUp() override {
    test::init_runtime(64, 4);
    mark_ = mem(nullptr, 8, 1);
    // Exponent 0.9 serves l = 1 and 2 only; 0.4 serves l = 0 and 2; 3.0 only l = 0.
    set_ = test::make_shell_set({{0, {{3.0, 0.5}, {0.4, 0.8}}},
                                 {1, {{0.9, 1.0}}},
                                 {2, {{0.9, 0.6}, {0.4, -0.3}}},
                                 {2, {{0.4, 1.0}}}});
  }
  void TearDown() override { mem(mark_, 0, -1); }
  void* mark_ = nullptr;
  shell_set_rec* set_ = nullptr;
};

const V3 kC{0.2, -0.3, 0.1}, kR{0.5, 0.1, -0.2};

// The set's Hermite terms times the Hermite Gaussians of exponent a about C.
double eval_set(const double* set, int L, const V3& C, double a, const V3& r) {
  // The set must hold ncomp_of(L) terms in the order of Cart's global positions, for example 10
  // for L = 2. No component of a triple exceeds L, so one-dimensional tables up to L are enough.
  test::Cart cart;
  const auto hx = test::hermite_gaussians(L, r[0], C[0], a);
  const auto hy = test::hermite_gaussians(L, r[1], C[1], a);
  const auto hz = test::hermite_gaussians(L, r[2], C[2], a);
  double v = 0.0;
  for (int g = 0; g < test::ncomp_of(L); ++g) {
    const auto t = cart.triple(g);
    v += set[g] * hx[t[0]] * hy[t[1]] * hz[t[2]];
  }
  return v;
}

TEST_F(OnecentreHermite, SetsReproduceTheSolidHarmonicPrimitives) {
  for (int L = 0; L <= 5; ++L) {
    const int nc = test::ncomp_of(L);
    // The 2L + 1 harmonics lie one after another, nc terms each. The nonzero fill makes a term
    // that was never written spoil the sum.
    std::vector<double> buf((2 * L + 1) * nc, 9.0);
    prim_centre_rec r{};
    r.p = 0.7;
    r.Lsum = L;
    r.buf = r.buf2 = buf.data();
    gint_onecentre_sph(&r, 1, set_, kC.data(), L);
    const auto ref = sph_values(L, 0.7, kC, kR);
    for (int m = 0; m <= 2 * L; ++m)
      EXPECT_NEAR(eval_set(buf.data() + m * nc, L, kC, 0.7, kR), ref[m], 1e-12) << L << " " << m;
    if (L == 0) {
      EXPECT_EQ(buf[0], 1.0);
    }
  }
}

TEST_F(OnecentreHermite, ListFormsApplyScaleAndCoefficients) {
  prim_centre_rec* lists[5] = {};
  int counts[4] = {};
  gint_onecentre_by_l(lists, counts, set_, kC.data(), 1);
  gint_onecentre_sph_by_l(lists, counts, set_);
  for (int L = 0; L <= set_->lmax; ++L)
    for (int k = 0; k < counts[L]; ++k) {
      // This form is compared with the bare harmonics; contraction coefficients enter only in the
      // by-shell form further down.
      const prim_centre_rec& r = lists[L][k];
      const auto ref = sph_values(L, r.p, kC, kR);
      for (int m = 0; m <= 2 * L; ++m)
        EXPECT_NEAR(eval_set(r.buf + m * test::ncomp_of(L), L, kC, r.p, kR), ref[m], 1e-12);
    }
  mem(lists[0], 0, -1);

  prim_centre_rec** starts = nullptr;
  int* scounts = nullptr;
  gint_onecentre_by_shell(&starts, &scounts, set_, kC.data(), 0, 1);
  gint_onecentre_sph_coef(starts, set_);
  for (int i = 0; i < set_->ns; ++i) {
    const int L = set_->shell_l[i];
    // Records of shell i run up to starts[i + 1], so starts has ns + 1 valid pointers.
    for (const prim_centre_rec* r = starts[i]; r != starts[i + 1]; ++r) {
      // c1 is laid out by exponent, then shell, and ia is the record's exponent index in the set.
      const double c = set_->c1[r->ia * set_->ns + i];
      const auto ref = sph_values(L, r->p, kC, kR);
      // The distance between sets follows the record's own Lsum, not the shell's L.
      const int nc = test::ncomp_of(r->Lsum);
      for (int m = 0; m <= 2 * L; ++m)
        EXPECT_NEAR(eval_set(r->buf + m * nc, r->Lsum, kC, r->p, kR), c * ref[m], 1e-12);
    }
  }
  mem(starts, 0, -1);
}

TEST_F(OnecentreHermite, ShellTablesHoldEveryServedHarmonic) {
  prim_centre_rec* list = nullptr;
  gint_shell_sph_tables(&list, kC.data(), set_);
  // The shells name six primitives, but equal exponents share a record, which leaves three.
  ASSERT_EQ(set_->ne, 3);
  for (int e = 0; e < set_->ne; ++e) {
    const prim_centre_rec& r = list[e];
    const int lo = set_->exp_lmin[e], hi = set_->exp_lmax[e];
    const int nc = test::ncomp_of(hi);
    EXPECT_EQ(r.K, 1.0);
    // Reads one record past the last exponent, whose buf marks the end of the storage. For
    // exponent 0.9, l runs from 1 to 2, giving 9 - 1 = 8 harmonics of 10 terms, or 80 doubles.
    EXPECT_EQ(list[e + 1].buf - r.buf, nc * ((hi + 1) * (hi + 1) - lo * lo));
    int s = 0;
    // The range is contiguous: exponent 0.4 serves l = 0 and 2, yet its table holds l = 1 too,
    // nine harmonics in all. Each is stored with the nc of the highest l and carries a factor
    // p^(-3/2).
    for (int l = lo; l <= hi; ++l) {
      const auto ref = sph_values(l, r.p, kC, kR);
      for (int m = 0; m <= 2 * l; ++m, ++s)
        EXPECT_NEAR(eval_set(r.buf + s * nc, hi, kC, r.p, kR), std::pow(r.p, -1.5) * ref[m], 1e-12);
    }
    if (r.p == 0.9) {
      EXPECT_EQ(s, 8);
    }
  }
  mem(list, 0, -1);
}

TEST_F(OnecentreHermite, ShellBlocksFillTailsAndAreAdjointOfScreen) {
  const int nsets = 2, nf = set_->nf;
  std::mt19937 gen(3);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> x(nf * nsets);
  for (double& v : x) v = u(gen);
  prim_centre_rec *recs = nullptr, *tails = nullptr;
  int count = 0;
  gint_shell_blocks(&recs, &tails, &count, kC.data(), set_, x.data(), nsets);
  ASSERT_EQ(count, 3);
  // Pointwise: sum over exponents of the record sets is the fitted function
  // sum_i x_i sum_e c_ei a_e^(-3/2) chi.
  for (int v = 0; v < nsets; ++v) {
    double fit = 0.0, ref = 0.0;
    for (int e = 0; e < count; ++e) {
      const prim_centre_rec& r = recs[e];
      fit += eval_set(r.buf + v * test::ncomp_of(r.Lsum), r.Lsum, kC, r.p, kR);
      // The sum visits every shell, so it relies on c1 being zero where a shell does not use
      // exponent e.
      for (int i = 0; i < set_->ns; ++i) {
        const double c = set_->c1[e * set_->ns + i];
        const int l = set_->shell_l[i];
        const auto chi = sph_values(l, r.p, kC, kR);
        for (int m = 0; m <= 2 * l; ++m)
          ref += x[v * nf + set_->shell_first[i] + m] * c * std::pow(r.p, -1.5) * chi[m];
      }
    }
    EXPECT_NEAR(fit, ref, 1e-12);
  }
  // Tails: the first holds the sum of all records at the largest L, the last
  // equals the last record.
  EXPECT_EQ(tails[0].Lsum, set_->lmax);
  const int n0 = test::ncomp_of(tails[0].Lsum);
  for (int v = 0; v < nsets; ++v)
    for (int g = 0; g < n0; ++g) {
      double sum = 0.0;
      for (int e = 0; e < count; ++e) {
        const int nc = test::ncomp_of(recs[e].Lsum);
        // Terms are ordered by total order, so a shorter record is a prefix of a longer one. The
        // record of exponent 3.0, with Lsum 0, adds to g = 0 only.
        if (g < nc) sum += recs[e].buf[v * nc + g];
      }
      EXPECT_NEAR(tails[0].buf[v * n0 + g], sum, 1e-14);
    }
  const int last = count - 1, nl = test::ncomp_of(recs[last].Lsum);
  // The last tail covers a single record, so nothing is added up and the values must agree
  // exactly.
  for (int g = 0; g < nsets * nl; ++g) EXPECT_EQ(tails[last].buf[g], recs[last].buf[g]);

  // Adjoint: <y, fill(x)> over all record and tail sets = <screen(y), x>.
  const double* begin = recs[0].buf;
  // Record sets and tail sets form one contiguous block, ending at the buf of the tail entry after
  // the last. That lets both be treated as one long vector.
  const double* tend = tails[count].buf;
  // Copies the filled values first, because the same storage is overwritten with y below.
  std::vector<double> filled(begin, tend);
  std::vector<double> y(filled.size());
  for (double& v : y) v = u(gen);
  double lhs = 0.0;
  for (std::size_t k = 0; k < y.size(); ++k) lhs += y[k] * filled[k];
  // Puts random values in place of the records and the tails alike, so the screen is tested as the
  // transpose of the whole fill, tail sums included.
  std::copy(y.begin(), y.end(), recs[0].buf);
  // The fill of 5.0 would break the identity if the screen added to its output instead of
  // overwriting it.
  std::vector<double> out(nf * nsets, 5.0);
  gint_pair_screen(recs, tails, set_, out.data(), nsets);
  double rhs = 0.0;
  for (int k = 0; k < nf * nsets; ++k) rhs += out[k] * x[k];
  EXPECT_NEAR(lhs, rhs, 1e-12 * std::fabs(lhs));
  mem(recs, 0, -1);
}

TEST_F(OnecentreHermite, ZeroCoefficientExponentStaysZero) {
  // A second mark above the fixture's own. It is handed back at the end of the test, before
  // TearDown returns the lower one.
  void* m = mem(nullptr, 8, 1);
  // Exponent 2.0 belongs to a shell whose coefficient there is 0: its record
  // stays zero and the tails see nothing from it.
  shell_set_rec* s = test::make_shell_set({{0, {{2.0, 0.0}, {0.5, 1.0}}}, {1, {{2.0, 1.0}}}});
  const int nf = s->nf;
  std::vector<double> x(nf, 0.0);
  // The p shell also uses exponent 2.0, but its entries of x stay 0, so nothing reaches that
  // record from either shell.
  x[0] = 1.0; // only the s shell
  prim_centre_rec *recs = nullptr, *tails = nullptr;
  int count = 0;
  gint_shell_blocks(&recs, &tails, &count, kC.data(), s, x.data(), 1);
  // Looks the position up instead of assuming how the set orders its exponents. With just two of
  // them, the other index is 1 - e2.
  int e2 = s->exponent[0] == 2.0 ? 0 : 1;
  for (const double* p = recs[e2].buf; p != recs[e2 + 1].buf; ++p) EXPECT_EQ(*p, 0.0);
  const int e5 = 1 - e2;
  const int n5 = test::ncomp_of(recs[e5].Lsum);
  // tails[0] sums over both exponents, so with one record zero it must reproduce the record of
  // exponent 0.5.
  for (int g = 0; g < n5; ++g) EXPECT_NEAR(tails[0].buf[g], recs[e5].buf[g], 1e-15);
  mem(m, 0, -1);
}

} // namespace
}  // namespace onecentre_hermite_test
} // namespace talvero
