// Coordination numbers: the value passes against their closed limits, the
// derivative passes against central differences of the weighted sums, the
// side rule of the pair weights.
#include "models/mm_terms/mm_coordination.hpp"

#include "mm_term_fixtures.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace talvero::mm_coordination_test {
namespace {

using test::mm_record;
using test::mm_system;

class MmCoordination : public ::testing::Test {
protected:
  static void SetUpTestSuite() { test::init_runtime(16, 8); }
};

// N starts at zero here and the pass itself brings in the minus reference numbers;
// weighted_numbers has to seed them by hand.
std::vector<double> numbers(const mm_system& s, mmdata_rec* r, const std::vector<double>& x) {
  std::vector<double> N(s.n);
  mm_coordination(N.data(), nullptr, nullptr, s.lists(r, x.data()));
  return N;
}

// Nw sums the weighted pair terms and Ns their squares, as the two-hydrogen case in ClosedLimits
// shows. The derivative arrays hold n rows by 3n columns with the atom index running fastest, and
// stay empty when no derivatives are asked for.
struct weighted {
  std::vector<double> Nw, Ns, dNw, dNs;
};

weighted weighted_numbers(const mm_system& s, mmdata_rec* r, const std::vector<double>& x,
                          bool derivatives) {
  weighted w{std::vector<double>(s.n), std::vector<double>(s.n), {}, {}};
  if (derivatives) {
    w.dNw.assign(3 * s.n * s.n, 0.0);
    w.dNs.assign(3 * s.n * s.n, 0.0);
  }
  // The driver's initialisation: minus the reference numbers of H and O.
  const double s_ref[2] = {0.8, 1.7};
  // The type is used directly as an index into s_ref, so only types 0 (H) and 1 (O) may occur in
  // s.
  for (int i = 0; i < s.n; ++i) w.Nw[i] = -s_ref[s.type[i]];
  // The four null pointers are the gradient, the Hessian and their two weight vectors; the
  // derivative test fills those in a separate call.
  mm_coordination_mm1(w.Nw.data(), w.Ns.data(), derivatives ? w.dNw.data() : nullptr,
                      derivatives ? w.dNs.data() : nullptr, nullptr, nullptr, nullptr, nullptr,
                      s.lists(r, x.data()));
  return w;
}

TEST_F(MmCoordination, ClosedLimits) {
  mm_record rec(test::mm_water_params);
  ASSERT_NE(rec.r, nullptr);
  // An oxygen and a hydrogen: only the constant form (k = 0) of the generic
  // H-O pair, at any distance; an atom alone keeps -s.
  for (double d : {3.0, 40.0}) {
    const mm_system pair({0, 0, 0, d, 0, 0}, {1, 0}, {});
    const auto N = numbers(pair, rec.r, pair.x);
    // The constant form counts 1 for the pair, so the oxygen gets 1 - 1.7 = -0.7 and the hydrogen
    // 1 - 0.8 = 0.2, at 3 bohr as at 40.
    EXPECT_NEAR(N[0], 1.0 - 1.7, 1e-15);
    EXPECT_NEAR(N[1], 1.0 - 0.8, 1e-15);
    const auto w = weighted_numbers(pair, rec.r, pair.x, true);
    // References H before O: the hydrogen takes si.
    EXPECT_NEAR(w.Nw[0], 0.4 - 1.7, 1e-15);
    EXPECT_NEAR(w.Nw[1], 0.3 - 0.8, 1e-15);
    // A constant pair term adds to Nw but not to Ns, and since it does not depend on the distance
    // its derivatives must be exactly zero, not merely small.
    EXPECT_EQ(w.Ns[0], 0.0);
    for (double v : w.dNw) EXPECT_EQ(v, 0.0);
  }
  const mm_system alone({0, 0, 0}, {1}, {});
  EXPECT_EQ(numbers(alone, rec.r, alone.x)[0], -1.7);
  // Two hydrogens beyond the cut-off (7 bohr) add nothing; inside, the
  // lower-index atom takes si of the equal references.
  const mm_system far({0, 0, 0, 0, 0, 7.5}, {0, 0}, {});
  EXPECT_EQ(numbers(far, rec.r, far.x)[1], -0.8);
  const mm_system near({0, 0, 0, 0, 0, 2.5}, {0, 0}, {});
  const auto w = weighted_numbers(near, rec.r, near.x, false);
  // Here f is about 0.632, so Nw rises by 0.6 f = 0.379 on atom 0 and 0.8 f = 0.506 on atom 1, and
  // Ns[0] is the square of the first, about 0.144. The unweighted number rises by f itself.
  const double f = 1.0 - std::exp(-1.0); // exp-saturated form at r = o
  EXPECT_NEAR(w.Nw[0] + 0.8, 0.6 * f, 1e-14);
  EXPECT_NEAR(w.Nw[1] + 0.8, 0.8 * f, 1e-14);
  EXPECT_NEAR(w.Ns[0], 0.36 * f * f, 1e-14);
  EXPECT_NEAR(numbers(near, rec.r, near.x)[0] + 0.8, f, 1e-14);
}

TEST_F(MmCoordination, GradientPassAgreesWithFiniteDifferences) {
  mm_record rec(test::mm_water_params);
  const mm_system s = test::mm_water_dimer();
  const std::vector<double> dEdN{0.3, -0.7, 0.5, 1.1, -0.2, 0.9};
  std::vector<double> g(3 * s.n, 0.0);
  // With the numbers left out, the pass returns the gradient of the sum of dEdN[i] * N[i] at fixed
  // dEdN. E below is that same sum, so its differences are a direct reference.
  mm_coordination(nullptr, dEdN.data(), g.data(), s.lists(rec.r));
  auto E = [&](const std::vector<double>& x) {
    const auto N = numbers(s, rec.r, x);
    double e = 0.0;
    for (int i = 0; i < s.n; ++i) e += dEdN[i] * N[i];
    return e;
  };
  for (int k = 0; k < 3 * s.n; ++k)
    EXPECT_NEAR(g[k], test::mm_coordinate_difference(E, s.x, k), 1e-8) << k;
}

TEST_F(MmCoordination, WeightedPassesAgreeWithFiniteDifferences) {
  mm_record rec(test::mm_water_params);
  const mm_system s = test::mm_water_dimer();
  const int n = s.n;
  const auto w = weighted_numbers(s, rec.r, s.x, true);
  for (int k = 0; k < 3 * n; ++k)
    for (int a = 0; a < n; ++a) {
      auto Nw = [&](const std::vector<double>& x) {
        return weighted_numbers(s, rec.r, x, false).Nw[a];
      };
      auto Ns = [&](const std::vector<double>& x) {
        return weighted_numbers(s, rec.r, x, false).Ns[a];
      };
      // Column k belongs to one Cartesian coordinate and row a to one atom: with n = 6, atom 2 and
      // coordinate 4 are found at 2 + 6 * 4 = 26.
      EXPECT_NEAR(w.dNw[a + n * k], test::mm_coordinate_difference(Nw, s.x, k), 1e-8);
      EXPECT_NEAR(w.dNs[a + n * k], test::mm_coordinate_difference(Ns, s.x, k), 1e-8);
    }
  // Independent weights of mixed sign for Nw and Ns, so that an error in either part, or in its
  // sign, shows up in the contracted gradient and Hessian.
  const std::vector<double> dw{0.3, -0.7, 0.5, 1.1, -0.2, 0.9}, ds{-0.4, 0.6, 0.2, -0.8, 0.7, 0.1};
  auto derivatives = [&](std::vector<double>* g, std::vector<double>* h,
                         const std::vector<double>& x) {
    mm_coordination_mm1(nullptr, nullptr, nullptr, nullptr, g ? g->data() : nullptr,
                        h ? h->data() : nullptr, dw.data(), ds.data(), s.lists(rec.r, x.data()));
  };
  // H is a packed triangle: 18 coordinates give 18 * 19 / 2 = 171 elements.
  std::vector<double> g(3 * n, 0.0), H(3 * n * (3 * n + 1) / 2, 0.0);
  derivatives(&g, &H, s.x);
  auto E = [&](const std::vector<double>& x) {
    // The reference numbers seeded into Nw are constants and drop out of the differences.
    const auto v = weighted_numbers(s, rec.r, x, false);
    double e = 0.0;
    for (int i = 0; i < n; ++i) e += dw[i] * v.Nw[i] + ds[i] * v.Ns[i];
    return e;
  };
  for (int k = 0; k < 3 * n; ++k) {
    EXPECT_NEAR(g[k], test::mm_coordinate_difference(E, s.x, k), 1e-8) << k;
    // The full square is walked, so each off-diagonal element of the packed triangle is compared
    // with differences taken in both orders. The reference comes from the gradient pass, which is
    // checked against E first.
    for (int l = 0; l < 3 * n; ++l) {
      auto gl = [&](const std::vector<double>& x) {
        std::vector<double> gx(3 * n, 0.0);
        derivatives(&gx, nullptr, x);
        return gx[l];
      };
      EXPECT_NEAR(test::packed_at(H, k, l), test::mm_coordinate_difference(gl, s.x, k), 1e-7)
          << k << " " << l;
    }
  }
}

} // namespace
} // namespace talvero::mm_coordination_test
