// The MM0 model call: atom typing by names and element slots, neighbour
// lists, the bond-order terms against differences and closed forms, the
// bond-order variant (model 3) and its derivative check, and the stop of the
// variants this version does not have.
#include "models/mm0/mm0_model.hpp"

#include "finite_difference.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace talvero::mm0_model_test {
namespace {

using test::central_difference;

std::unique_ptr<mm0data_rec> params(const std::string& body) {
  auto r = std::make_unique<mm0data_rec>();
  std::FILE* f = test::text_file("$mm0data\n" + body + "$end\n");
  test::capture_stdout([&] { mm0_read_params(f, "mm0data", r.get()); });
  std::fclose(f);
  return r;
}

// Types O 0, H 1, Hx 2 (a second hydrogen type), X 3 (any oxygen).
const char* const kWaterSet = R"(model eq 3
type
 O
 H = @1
 Hx
 X = @8
atom { r0 } O 3.6  H 2.4  Hx 2.4  X 3.6
bo { rbo0 abo0 rbo1 abo1 } O 0 H 1.8 1.5 2.2 0.7  H 0 H 1.4 2.0 0 0
bond { ro } O 1 Hx 1.8
)";

const std::vector<double> kWater = {0.0, 0.0, 0.0, 1.43, 0.0, 1.11, -1.43, 0.0, 1.11};

TEST(Mm0Model, TypesByNameColonAndElement) {
  const auto p = params(kWaterSet);
  const int z[4] = {8, 1, 8, 1};
  char names[4][32] = {"O:1", "", "Q", "Hx:-2"};
  int types[4], colon[4];
  int buffer[4 + 4];
  int* lists[4] = {buffer};
  mm0_assign_types(types, colon, lists, z, names[0], p.get(), 4);
  // "Hx" is matched first by the element slot of type H (table order).
  EXPECT_EQ(std::vector<int>(types, types + 4), (std::vector<int>{0, 1, 3, 1}));
  EXPECT_EQ(std::vector<int>(colon, colon + 4), (std::vector<int>{1, 0, 0, -2}));
  EXPECT_EQ(lists[0][0], 0);
  EXPECT_EQ(lists[0][1], -1);
  EXPECT_EQ(lists[3][0], 2);
  EXPECT_EQ(lists[3][1], -1);
  // No name: the first element slot that matches, in table order.
  mm0_assign_types(types, nullptr, nullptr, z, nullptr, p.get(), 4);
  EXPECT_EQ(std::vector<int>(types, types + 4), (std::vector<int>{3, 1, 3, 1}));
  const test::ChildResult stop = test::run_in_child([&] {
    const int zc[1] = {6};
    char nc[1][32] = {"C:1"};
    int t[1];
    mm0_assign_types(t, nullptr, nullptr, zc, nc[0], p.get(), 1);
  });
  EXPECT_EQ(stop.status, 1);
  // The name in quotes, then the atom, its element and its name cut at ':'.
  EXPECT_EQ(stop.out, "'C:1'\n MM0: atom 1 (Z = 6, type name 'C') has no type in the group"
                      " '$mm0data': no type has its name or '@6'\n");
  // The lookup without the stop: the first atom no type matches.
  const int zu[3] = {8, 1, 6};
  EXPECT_EQ(mm0_untyped_atom(zu, nullptr, p.get(), 3), 2);
  EXPECT_EQ(mm0_untyped_atom(zu, nullptr, p.get(), 2), -1);
}

TEST(Mm0Model, NeighbourListsByDistanceAndListedMultiplicities) {
  const auto p = params(kWaterSet);
  // O and two H: the mean r0 of O and H is 3.0 > 1.81, of H and H 2.4 < 2.86.
  const int types[3] = {0, 1, 2};
  const int K = 2;
  const int klist[3 * K] = {2, -1, -1, -1, 0, -1};
  const int kmult[3 * K] = {1, 0, 0, 0, 1, 0};
  EXPECT_EQ(mm0_build_neighbours(nullptr, nullptr, klist, kmult, kWater.data(), types, p.get(), 0,
                                 K, 3),
            2);
  int lists[3 * 2], mults[3 * 2];
  mm0_build_neighbours(lists, mults, klist, kmult, kWater.data(), types, p.get(), 2, K, 3);
  // The listed O-Hx bond (a slot exists for it) first, with its multiplicity.
  EXPECT_EQ(std::vector<int>(lists, lists + 2), (std::vector<int>{2, 1}));
  EXPECT_EQ(std::vector<int>(mults, mults + 2), (std::vector<int>{1, 0}));
  EXPECT_EQ(lists[2], 0);
  EXPECT_EQ(lists[3], -1);
  // Types whose r0 sum is not positive make every atom a neighbour.
  const auto q = params("type\n A = @1\natom { r0 } A 0\n");
  const int ta[3] = {0, 0, 0};
  EXPECT_EQ(mm0_build_neighbours(nullptr, nullptr, nullptr, nullptr, kWater.data(), ta, q.get(),
                                 0, K, 3),
            2);
}

TEST(Mm0Model, BondOrderTermsAgreeWithDifferences) {
  for (double d : {0.0, 3.0}) {
    for (double r : {1.2, 1.9, 2.7}) {
      double f[3];
      mm0_bond_order_radial(&f[0], &f[1], &f[2], r, 1.5, 1.8, d);
      auto at = [&](int k, double u) {
        double o[3];
        mm0_bond_order_radial(&o[0], &o[1], &o[2], u, 1.5, 1.8, d);
        return o[k];
      };
      EXPECT_NEAR(f[1], central_difference([&](double u) { return at(0, u); }, r, 1e-4), 1e-9);
      EXPECT_NEAR(f[2], central_difference([&](double u) { return at(1, u); }, r, 1e-4), 1e-8);
    }
    double f[3];
    mm0_bond_order_radial(&f[0], &f[1], &f[2], 3.2, 1.5, 1.8, 3.0);
    EXPECT_EQ(f[0] + f[1] + f[2], 0.0);
  }
  // Without a cut-off: 1 - exp(-1) at the centre.
  double f0;
  mm0_bond_order_radial(&f0, nullptr, nullptr, 1.8, 1.5, 1.8, 0.0);
  EXPECT_NEAR(f0, 1.0 - std::exp(-1.0), 1e-15);
  // The Cartesian term: gradient and block against differences; nothing
  // without a centre.
  const double A[3] = {0.3, -0.2, 0.5}, B[3] = {1.4, 0.6, -0.3};
  double v, g[3], h[6];
  mm0_bond_order_term(&v, g, h, A, B, 1.8, 1.5, 3.0);
  const int hi[3][3] = {{0, 1, 3}, {1, 2, 4}, {3, 4, 5}};
  for (int a = 0; a < 3; ++a) {
    auto value = [&](double u) {
      double P[3] = {A[0], A[1], A[2]}, o;
      P[a] = u;
      mm0_bond_order_term(&o, nullptr, nullptr, P, B, 1.8, 1.5, 3.0);
      return o;
    };
    EXPECT_NEAR(g[a], central_difference(value, A[a], 1e-4), 1e-9);
    for (int b = 0; b < 3; ++b) {
      auto grad = [&](double u) {
        double P[3] = {A[0], A[1], A[2]}, o, gg[3];
        P[b] = u;
        mm0_bond_order_term(&o, gg, nullptr, P, B, 1.8, 1.5, 3.0);
        return gg[a];
      };
      EXPECT_NEAR(h[hi[a][b]], central_difference(grad, A[b], 1e-4), 1e-8);
    }
  }
  mm0_bond_order_term(&v, g, h, A, B, 0.0, 1.5, 3.0);
  EXPECT_EQ(v, 0.0);
  EXPECT_EQ(g[0] + h[0], 0.0);
}

mm0_model_call water_call(const mm0data_rec* p, const std::vector<double>& x) {
  mm0_model_call c;
  c.coords = x.data();
  static const int z[3] = {8, 1, 1};
  static const char names[3][32] = {"O", "", ""};
  c.z = z;
  c.type_names = names[0];
  c.params = p;
  c.n = 3;
  return c;
}

TEST(Mm0Model, BondOrderVariantGivesValencesBondOrdersAndZeroEnergy) {
  const auto p = params(kWaterSet);
  double energy = 1.0, dipole[3] = {1, 1, 1}, grad[9], hess[45], bo[3];
  std::fill(grad, grad + 9, 1.0);
  std::fill(hess, hess + 45, 1.0);
  mm0_model_call c = water_call(p.get(), kWater);
  c.energy = &energy;
  c.dipole = dipole;
  c.gradient = grad;
  c.hessian = hess;
  c.bond_orders = bo;
  c.print = 1;
  const std::string out = test::capture_stdout([&] { mm0_model_dispatch(c); });
  EXPECT_EQ(energy, 0.0);
  for (double v : grad) EXPECT_EQ(v, 0.0);
  for (double v : hess) EXPECT_EQ(v, 0.0);
  EXPECT_EQ(dipole[0] + dipole[1] + dipole[2], 0.0);
  // The O-H bond order from its closed form: the two terms at r = 1.81.
  const double r = std::sqrt(1.43 * 1.43 + 1.11 * 1.11), d = 3.0;
  auto term = [&](double c0, double b) {
    const double e = std::exp(-b * (r - c0) / 4), ed = std::exp(-b * (d - c0) / 4);
    return 1.0 - std::exp(-std::pow(e - ed, 4));
  };
  const double oh = term(1.8, 1.5) + 2.0 * term(2.2, 0.7);
  EXPECT_NEAR(bo[0], oh, 1e-14); // (1, 0)
  EXPECT_NEAR(bo[1], oh, 1e-14); // (2, 0)
  EXPECT_EQ(bo[2], 0.0);         // H-H beyond the mean r0
  // The valences: 2 oh on O, oh on each H.
  EXPECT_NE(out.find(" c:\n"), std::string::npos) << out;
  char line[64];
  std::snprintf(line, sizeof line, " %11.8lf\n", 2.0 * oh);
  EXPECT_NE(out.find(line), std::string::npos) << out;

  const std::string check = test::capture_stdout([&] { mm0_check_derivatives(c); });
  EXPECT_EQ(test::count_of(check, " g"), 12);
  EXPECT_NE(check.find("gmax=0.000000000000\nhmax=0.000000000000\n"), std::string::npos)
      << check;
}

} // namespace
} // namespace talvero::mm0_model_test
