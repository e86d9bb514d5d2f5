// The angle term: energy, gradient and packed Hessian against central
// differences, invariance under the order of the bond partners, and the
// block scatter helpers.
#include "models/mm_terms/mm_angle.hpp"

#include "models/mm_terms/mm_pair_functions.hpp"

#include "mm_term_fixtures.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace talvero::mm_angle_test {
namespace {

using test::mm_record;
using test::mm_system;

class MmAngle : public ::testing::Test {
protected:
  static void SetUpTestSuite() { test::init_runtime(16, 8); }
};

double angle_energy(const mm_system& s, mmdata_rec* r, const std::vector<double>& x,
                    std::vector<double>* g = nullptr, std::vector<double>* h = nullptr) {
  double e = 0.0;
  mm_bond_angles_hess(&e, g ? g->data() : nullptr, h ? h->data() : nullptr, s.lists(r, x.data()));
  return e;
}

// The base set (angles between bond arms and between a bond and a near
// arm, damped); with angles between two near arms too; undamped (m < 0).
std::vector<std::string> angle_sets() {
  const std::string base = test::mm_water_params;
  auto with_angles = [&](const std::string& ec) {
    std::string t = base;
    const std::size_t at = t.find("ec {");
    t.replace(at, t.find('\n', at) - at, ec);
    return t;
  };
  return {base,
          with_angles("ec { c0 c1 c2 c3 m } H 1 O 1 H 0.1 0.2 0.3 0.4 1  "
                      "H 1 O 0 H 0.05 -0.1 0.2 0.15 1  H 0 O 0 H 0.07 0.3 -0.2 0.1 1"),
          with_angles("ec { c0 c1 c2 c3 m } H 1 O 1 H 0.1 0.2 0.3 0.4 -1  "
                      "H 1 O 0 H 0.05 -0.1 0.2 0.15 -1  H 0 O 0 H 0.07 0.3 -0.2 0.1 -1")};
}

TEST_F(MmAngle, DerivativesAgreeWithFiniteDifferences) {
  for (const std::string& text : angle_sets()) {
    mm_record rec(text);
    ASSERT_NE(rec.r, nullptr);
    SCOPED_TRACE(text);
    const mm_system s = test::mm_water_dimer();
    const int m = 3 * s.n;
    std::vector<double> g(m, 0.0), H(m * (m + 1) / 2, 0.0);
    const double e = angle_energy(s, rec.r, s.x, &g, &H);
    EXPECT_NE(e, 0.0);
    auto E = [&](const std::vector<double>& x) { return angle_energy(s, rec.r, x); };
    for (int k = 0; k < m; ++k) {
      EXPECT_NEAR(g[k], test::mm_coordinate_difference(E, s.x, k), 1e-8) << k;
      for (int l = 0; l < m; ++l) {
        auto gl = [&](const std::vector<double>& x) {
          std::vector<double> gx(m, 0.0);
          angle_energy(s, rec.r, x, &gx);
          return gx[l];
        };
        EXPECT_NEAR(test::packed_at(H, k, l), test::mm_coordinate_difference(gl, s.x, k), 1e-7)
            << k << " " << l;
      }
    }
  }
}

TEST_F(MmAngle, ArmLevelsAndUndampedSeries) {
  const auto sets = angle_sets();
  mm_record base(sets[0]), both(sets[1]), undamped(sets[2]);
  EXPECT_EQ(base.r->generic_arms[1], 1);
  EXPECT_EQ(both.r->generic_arms[1], 2);
  const mm_system d = test::mm_water_dimer();
  // Near-near angles add energy.
  EXPECT_GT(std::fabs(angle_energy(d, both.r, d.x) - angle_energy(d, base.r, d.x)), 1e-4);
  // Undamped: stretching every arm of a centre about it keeps the energy.
  std::vector<double> x = d.x;
  for (int a = 1; a < 6; ++a)
    for (int c = 0; c < 3; ++c) x[3 * a + c] = 1.3 * d.x[3 * a + c];
  EXPECT_NEAR(angle_energy(d, undamped.r, x), angle_energy(d, undamped.r, d.x), 1e-12);
  EXPECT_GT(std::fabs(angle_energy(d, both.r, x) - angle_energy(d, both.r, d.x)), 1e-6);
}

TEST_F(MmAngle, OneWaterIsTheLegendreSeriesOfItsAngle) {
  mm_record rec(test::mm_water_params);
  // Bond arms only: the damped series of the H-O-H angle, evaluated here
  // from the pair functions with the arms' cut-offs (8 + 7)/2.
  const mm_system w({0, 0, 0, 1.81, 0.0, 0.1, -0.45, 1.75, -0.05}, {1, 0, 0}, {{0, 1}, {0, 2}});
  const double p[4] = {0.1, 0.2, 0.3, 0.4};
  double out[28];
  mm_angle_legendre_damped(out, &w.x[3], &w.x[6], &w.x[0], p, 2, 1.1, 1.1, 1.8, 1.8, 7.5, 7.5, 2,
                           0);
  EXPECT_NEAR(angle_energy(w, rec.r, w.x), out[0], 1e-15);
  // The same with the bond partners listed the other way round.
  mm_system swapped = w;
  std::swap(swapped.bond_partner[0], swapped.bond_partner[1]);
  EXPECT_NEAR(angle_energy(swapped, rec.r, w.x), out[0], 1e-15);
  // In the dimer the oxygens also centre angles between a bond arm and a
  // near hydrogen (the generic O-H arm).
  EXPECT_EQ(rec.r->generic_arms[1], 1);
  const mm_system d = test::mm_water_dimer();
  const std::vector<double> second(d.x.begin() + 9, d.x.end());
  const double monomers = angle_energy(w, rec.r, w.x) + angle_energy(w, rec.r, second);
  EXPECT_GT(std::fabs(angle_energy(d, rec.r, d.x) - monomers), 1e-3);
}

TEST(MmHessianBlocks, ScatterIntoThePackedTriangle) {
  // Symmetric block between atoms 2 and 0: rows from atom 2.
  std::vector<double> H(9 * 10 / 2, 0.0);
  const double S[6] = {1, 2, 3, 4, 5, 6}; // xx xy yy xz yz zz
  mm_hess_add_sym_block(H.data(), S, 0, 2, 2.0);
  EXPECT_EQ(test::packed_at(H, 6, 0), 2.0);
  EXPECT_EQ(test::packed_at(H, 6, 1), 4.0);
  EXPECT_EQ(test::packed_at(H, 7, 0), 4.0);
  EXPECT_EQ(test::packed_at(H, 8, 2), 12.0);
  // Diagonal block: only the lower six elements.
  std::vector<double> D(9 * 10 / 2, 0.0);
  mm_hess_add_sym_block(D.data(), S, 1, 1, 1.0);
  EXPECT_EQ(test::packed_at(D, 4, 3), 2.0);
  double sum = 0.0;
  for (double v : D) sum += v;
  EXPECT_EQ(sum, 21.0);
  // A full block: B[i + 3j] by component i of atom a and j of atom b.
  double B[9] = {};
  B[1] = 5.0; // a_y, b_x
  std::vector<double> F(9 * 10 / 2, 0.0);
  mm_hess_add_block(F.data(), B, 0, 2, 1.0);
  EXPECT_EQ(test::packed_at(F, 6, 1), 5.0);
  mm_hess_add_block(F.data(), B, 2, 0, 1.0);
  EXPECT_EQ(test::packed_at(F, 7, 0), 5.0);
  // a == b: the symmetrised block lands on the (y, x) element.
  std::vector<double> G(9 * 10 / 2, 0.0);
  mm_hess_add_block(G.data(), B, 1, 1, 3.0);
  EXPECT_EQ(test::packed_at(G, 4, 3), 15.0);
  sum = 0.0;
  for (double v : G) sum += v;
  EXPECT_EQ(sum, 15.0);
}

} // namespace
} // namespace talvero::mm_angle_test
