// Primitive kernels of the fitted Coulomb term: the far-field tail against
// exact evaluation, the contraction kernel as the transpose of the
// projection kernel, accumulation, set independence and the zero flag.
#include "integrals/coulomb_fit/coulomb3c_kernels.hpp"

#include "integrals/coulomb_fit/fit_projection.hpp"

#include "fit_projection_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace talvero::test {
namespace coulomb3c_kernels_test {
namespace {

using i64 = std::int64_t;

// Pair list of atoms (j, i) of the system with Hermite densities of
// `sets` random blocks in buffer 1 (buffer 2 separate, zeroed).
struct PairList {
  prim_pair_rec* pairs = nullptr;
  int count = 0;
  PairList(const FitSystem& sys, int j, int i, int sets, unsigned seed) {
    const basis_rec* ob = sys.orbital;
    const int nj = ob->atom_first[j + 1] - ob->atom_first[j];
    const int ni = ob->atom_first[i + 1] - ob->atom_first[i];
    const auto block = random_vector(static_cast<std::size_t>(nj) * ni * sets, seed);
    gint_pairs_by_exponent(&pairs, &count, ob->coords + 3 * j, ob->coords + 3 * i, ob->sets[j],
                           ob->sets[i], 0.0, 0, sets, sets, j - i);
    gint_prim_2c_value(pairs, nullptr, ob->coords + 3 * j, ob->coords + 3 * i, ob->sets[j],
                       ob->sets[i], block.data(), count, sets);
  }
};

// Fit records of atom k: zero accumulators, or densities of random
// coefficients when seed != 0.
struct FitRecords {
  prim_centre_rec* fits = nullptr;
  prim_centre_rec* tails = nullptr;
  int count = 0;
  FitRecords(const FitSystem& sys, int k, int sets, unsigned seed) {
    const basis_rec* fb = sys.fit;
    const int nk = fb->atom_first[k + 1] - fb->atom_first[k];
    const auto c = random_vector(static_cast<std::size_t>(nk) * sets, seed);
    gint_shell_blocks(&fits, &tails, &count, sys.orbital->coords + 3 * k, fb->sets[k],
                      seed != 0 ? c.data() : nullptr, sets);
  }
  // Sum over records and sets of this record block times another's.
  double dot(const FitRecords& o, int sets) const {
    double s = 0.0;
    for (int e = 0; e < count; ++e) {
      const i64 hf = gint_ncomp(fits[e].Lsum), ht = gint_ncomp(tails[e].Lsum);
      for (i64 x = 0; x < hf * sets; ++x) s += fits[e].buf2[x] * o.fits[e].buf[x];
      for (i64 x = 0; x < ht * sets; ++x) s += tails[e].buf2[x] * o.tails[e].buf[x];
    }
    return s;
  }
  double tail_size(int sets) const {
    double m = 0.0;
    for (int e = 0; e < count; ++e)
      for (i64 x = 0; x < gint_ncomp(tails[e].Lsum) * sets; ++x)
        m = std::max(m, std::fabs(tails[e].buf2[x]));
    return m;
  }
  std::vector<double> back_transform(const FitSystem& sys, int k, int sets) {
    const int nk = sys.fit->atom_first[k + 1] - sys.fit->atom_first[k];
    std::vector<double> out(static_cast<std::size_t>(nk) * sets);
    gint_pair_screen(fits, tails, sys.fit->sets[k], out.data(), sets);
    return out;
  }
};

FitSystem distant_system() {
  return FitSystem({0.0, 0.0, 0.0, 0.4, -0.3, 10.5}, {0, 1}, orbital_elements(), fit_elements());
}

// The pairs of the light atom seen from the heavy atom's fit exponents:
// with thr = 1e-12 the tight exponents take the point-charge form, which
// agrees with the exact evaluation.
TEST(Coulomb3cKernels, FarFieldTailAgreesWithExactEvaluation) {
  init_runtime(32, 16);
  const FitSystem sys = distant_system();
  void* mark = mem(nullptr, 8, 1);
  const PairList pl(sys, 1, 1, 2, 3u);
  FitRecords exact(sys, 0, 2, 0), tail(sys, 0, 2, 0);
  int2e_coulomb3c_project_kernel(exact.fits, exact.tails, pl.pairs, exact.count, pl.count, 2,
                                 0.0, 0.0);
  int2e_coulomb3c_project_kernel(tail.fits, tail.tails, pl.pairs, tail.count, pl.count, 2, 0.0,
                                 1e-12);
  EXPECT_EQ(exact.tail_size(2), 0.0);
  EXPECT_GT(tail.tail_size(2), 0.0);
  const auto a = exact.back_transform(sys, 0, 2), b = tail.back_transform(sys, 0, 2);
  EXPECT_LE(max_abs_diff(a.data(), b.data(), a.size()), 1e-12 * max_abs(a));

  // The same for the contraction: fitted densities on the heavy atom.
  FitRecords rho(sys, 0, 2, 7u);
  std::vector<double> acc[2];
  for (int pass = 0; pass < 2; ++pass) {
    int2e_coulomb3c_contract_kernel(pl.pairs, rho.fits, rho.tails, pl.count, rho.count, 2, 0.0,
                                    pass == 0 ? 0.0 : 1e-12, 1);
    for (int k = 0; k < pl.count; ++k)
      for (i64 x = 0; x < 2 * gint_ncomp(pl.pairs[k].Lsum); ++x)
        acc[pass].push_back(pl.pairs[k].buf2[x]);
  }
  EXPECT_LE(max_abs_diff(acc[0].data(), acc[1].data(), acc[0].size()), 1e-12 * max_abs(acc[0]));
  mem(mark, 0, -1);
}

// sum over pairs of D . (contracted potential) equals sum over fit records of
// (projected accumulators) . rho, tails included, for both operators and
// pairs near and far from the fit atom.
TEST(Coulomb3cKernels, ContractionIsTheTransposeOfTheProjection) {
  init_runtime(32, 16);
  const FitSystem sys = distant_system();
  const FitSystem close({0.0, 0.0, 0.0, 1.5, 0.3, -0.2}, {0, 1}, orbital_elements(),
                        fit_elements());
  for (const FitSystem* s : {&sys, &close})
    for (double w : {0.0, 0.3})
      for (int j : {0, 1}) {
        void* mark = mem(nullptr, 8, 1);
        const PairList pl(*s, j, 1, 2, 11u + j);
        FitRecords acc(*s, 0, 2, 0), rho(*s, 0, 2, 13u);
        int2e_coulomb3c_project_kernel(acc.fits, acc.tails, pl.pairs, acc.count, pl.count, 2, w,
                                       1e-12);
        int2e_coulomb3c_contract_kernel(pl.pairs, rho.fits, rho.tails, pl.count, rho.count, 2, w,
                                        1e-12, 0);
        double left = 0.0, size = 0.0;
        for (int k = 0; k < pl.count; ++k)
          for (i64 x = 0; x < 2 * gint_ncomp(pl.pairs[k].Lsum); ++x) {
            left += pl.pairs[k].buf[x] * pl.pairs[k].buf2[x];
            size += std::fabs(pl.pairs[k].buf[x] * pl.pairs[k].buf2[x]);
          }
        const double right = acc.dot(rho, 2);
        EXPECT_NEAR(left, right, 1e-13 * size) << "w " << w << " pair (" << j << ", 1)";
        // The derivative-sum kernel with one component gives the same sum.
        double sum = 0.0;
        int2e_coulomb3c_grad_kernel(rho.fits, rho.tails, pl.pairs, &sum, rho.count, pl.count, w,
                                    1e-12, 2, 1);
        EXPECT_NEAR(sum, right, 1e-13 * size) << "w " << w << " pair (" << j << ", 1)";
        mem(mark, 0, -1);
      }
}

TEST(Coulomb3cKernels, AccumulatesAndKeepsTheSetsApart) {
  init_runtime(32, 16);
  const FitSystem sys({0.0, 0.0, 0.0, 1.5, 0.3, -0.2}, {0, 1}, orbital_elements(), fit_elements());
  void* mark = mem(nullptr, 8, 1);
  // Two sets whose second density is zero.
  const PairList two(sys, 0, 1, 2, 5u);
  for (int k = 0; k < two.count; ++k) {
    const i64 h = gint_ncomp(two.pairs[k].Lsum);
    std::fill(two.pairs[k].buf + h, two.pairs[k].buf + 2 * h, 0.0);
  }
  const PairList one(sys, 0, 1, 1, 5u);
  FitRecords acc2(sys, 0, 2, 0), acc1(sys, 0, 1, 0);
  int2e_coulomb3c_project_kernel(acc1.fits, acc1.tails, one.pairs, acc1.count, one.count, 1, 0.0,
                                 1e-12);
  // Twice onto the same accumulators: the first call's values keep their
  // signs and the second adds the same amount.
  for (int pass = 0; pass < 2; ++pass)
    int2e_coulomb3c_project_kernel(acc2.fits, acc2.tails, two.pairs, acc2.count, two.count, 2,
                                   0.0, 1e-12);
  double scale = 0.0;
  for (int e = 0; e < acc1.count; ++e)
    for (i64 x = 0; x < gint_ncomp(acc1.fits[e].Lsum); ++x)
      scale = std::max(scale, std::fabs(acc1.fits[e].buf2[x]));
  ASSERT_GT(scale, 0.0);
  for (int e = 0; e < acc1.count; ++e) {
    const i64 h = gint_ncomp(acc1.fits[e].Lsum);
    for (i64 x = 0; x < h; ++x) {
      EXPECT_NEAR(acc2.fits[e].buf2[x], 2.0 * acc1.fits[e].buf2[x], 1e-14 * scale) << e << " " << x;
      EXPECT_EQ(acc2.fits[e].buf2[h + x], 0.0);
    }
  }

  // Zero flag: stale pair accumulators are cleared first.
  FitRecords rho(sys, 0, 1, 9u);
  int2e_coulomb3c_contract_kernel(one.pairs, rho.fits, rho.tails, one.count, rho.count, 1, 0.0,
                                  1e-12, 0);
  std::vector<double> clean;
  for (int k = 0; k < one.count; ++k)
    for (i64 x = 0; x < gint_ncomp(one.pairs[k].Lsum); ++x) {
      clean.push_back(one.pairs[k].buf2[x]);
      one.pairs[k].buf2[x] = 1e30;
    }
  int2e_coulomb3c_contract_kernel(one.pairs, rho.fits, rho.tails, one.count, rho.count, 1, 0.0,
                                  1e-12, 1);
  std::size_t at = 0;
  for (int k = 0; k < one.count; ++k)
    for (i64 x = 0; x < gint_ncomp(one.pairs[k].Lsum); ++x)
      EXPECT_EQ(one.pairs[k].buf2[x], clean[at++]);
  mem(mark, 0, -1);
}

// Orbital functions on atoms 0 and 1, fit functions on atom 2: the six
// derivative sums of E = c . d(D) (D the off-diagonal atom block) with
// respect to atoms 0 and 1 agree with central differences of the projection.
TEST(Coulomb3cKernels, DerivativeSumsMatchFiniteDifferences) {
  init_runtime(32, 16);
  const auto oe = orbital_elements();
  const auto fe = fit_elements();
  FitSystem sys({0.1, -0.2, 0.3, 1.2, 1.1, -0.9, -0.8, 0.7, 2.4}, {0, 1, 2}, {oe[0], oe[1], {}},
                {{}, {}, fe[0]});
  const basis_rec* ob = sys.orbital;
  const int n0 = ob->atom_first[1], n1 = ob->atom_first[2] - n0;
  std::vector<double> D(sys.packed(), 0.0);
  const auto block = random_vector(static_cast<std::size_t>(n0) * n1, 3u);
  for (int b = 0; b < n1; ++b)
    for (int a = 0; a < n0; ++a)
      D[static_cast<std::size_t>(n0 + b) * (n0 + b + 1) / 2 + a] = block[b * n0 + a];
  const auto c = random_vector(sys.nfit(), 4u);
  const auto energy = [&](double w) {
    std::vector<double> d(sys.nfit());
    int2e_coulomb_fit_rhs(D.data(), d.data(), sys.orbital, sys.fit, 1, w, 0.0);
    double e = 0.0;
    for (int P = 0; P < sys.nfit(); ++P) e += c[P] * d[P];
    return e;
  };
  for (double w : {0.0, 0.3}) {
    void* mark = mem(nullptr, 8, 1);
    std::vector<double> doubled(block);
    for (double& x : doubled) x *= 2.0;
    prim_pair_rec* pairs = nullptr;
    int np = 0;
    gint_pairs_by_exponent(&pairs, &np, ob->coords, ob->coords + 3, ob->sets[0], ob->sets[1], 0.0,
                           1, 6, 0, -1);
    ASSERT_GT(np, 0);
    gint_prim_2c_grad(pairs, nullptr, ob->coords, ob->coords + 3, ob->sets[0], ob->sets[1],
                      doubled.data(), np, 1, 0);
    const FitRecords rho(sys, 2, 1, 4u); // the coefficients c
    double g[6];
    int2e_coulomb3c_grad_kernel(rho.fits, rho.tails, pairs, g, rho.count, np, w, 0.0, 1, 6);
    mem(mark, 0, -1);
    const double h = 1e-4;
    for (int q = 0; q < 6; ++q) {
      double& x = sys.coords[q];
      const double x0 = x;
      x = x0 + h;
      const double ep = energy(w);
      x = x0 - h;
      const double em = energy(w);
      x = x0;
      const double fd = (ep - em) / (2.0 * h);
      EXPECT_NEAR(g[q], fd, 1e-7 * (std::fabs(fd) + 1.0)) << "w " << w << " component " << q;
    }
  }
}

// A threshold of 1 makes every fit record fail the test; pairs centred on
// the fit atom (R2 = 0) must still be evaluated exactly, not in the
// point-charge form, which is singular there.
TEST(Coulomb3cKernels, PairsOnTheFitAtomStayExactForAnyThreshold) {
  init_runtime(32, 16);
  const FitSystem sys({0.2, -0.1, 0.3}, {0}, orbital_elements(), fit_elements());
  const auto D = random_packed(sys.packed(), 1, 2u);
  std::vector<double> exact(sys.nfit()), coarse(sys.nfit());
  int2e_coulomb_fit_rhs(D.data(), exact.data(), sys.orbital, sys.fit, 1, 0.0, 0.0);
  int2e_coulomb_fit_rhs(D.data(), coarse.data(), sys.orbital, sys.fit, 1, 0.0, 1.0);
  for (std::size_t P = 0; P < exact.size(); ++P) EXPECT_DOUBLE_EQ(coarse[P], exact[P]) << P;
}

} // namespace
}  // namespace coulomb3c_kernels_test
} // namespace talvero::test
