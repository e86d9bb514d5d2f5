// The second-order energy of the v functions on a two-level toy (one doubly
// occupied orbital, one v function, no two-electron terms): E2 = -2 R^2 /
// delta, added at every call, its derivative with respect to H against
// central differences, and the level check.
#include "models/nddo_scf/second_order.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace talvero {
namespace {

double toy(std::vector<double> H, double* E, int* counter, std::vector<double>* dH = nullptr) {
  const std::vector<double> V(6, 0.0), P0(3, 0.0);
  const double C = 1.0;
  std::vector<double> Da(3), Db(3), D2(3), Lc(1);
  nddo_second_order_args a;
  a.V = V.data();
  a.H = H.data();
  a.P0 = P0.data();
  a.C = &C;
  a.Da = Da.data();
  a.Db = Db.data();
  a.D2 = D2.data();
  a.Lc = Lc.data();
  a.E = E;
  a.counter = counter;
  a.na = a.nb = 1;
  a.n_o = a.n_v = 1;
  nddo_pt2_extra_ortho(a);
  if (dH)
    for (int p = 0; p < 3; ++p) (*dH)[p] = Da[p] + Db[p] + D2[p];
  return *E;
}

TEST(NddoSecondOrder, TwoLevelToy) {
  const std::vector<double> H = {-0.8, 0.15, 0.4};  // h00, h10, h11
  double E = 0.0;
  int counter = 0;
  std::vector<double> dH(3);
  toy(H, &E, &counter, &dH);
  EXPECT_NEAR(E, -2.0 * 0.15 * 0.15 / 1.2, 1e-15);
  toy(H, &E, &counter);
  EXPECT_NEAR(E, -4.0 * 0.15 * 0.15 / 1.2, 1e-15);
  EXPECT_EQ(counter, 0);
  for (int p = 0; p < 3; ++p) {
    std::vector<double> a = H, b = H;
    a[p] += 1e-5;
    b[p] -= 1e-5;
    double ea = 0.0, eb = 0.0;
    toy(a, &ea, nullptr);
    toy(b, &eb, nullptr);
    const double fd = (ea - eb) / 2e-5;
    EXPECT_NEAR(p == 1 ? 2.0 * dH[p] : dH[p], fd, 1e-8) << p;
  }
  // A v level at the occupied one: raised by 2 (the energy is not finite).
  E = 0.0;
  toy({0.4, 0.15, 0.4}, &E, &counter);
  EXPECT_EQ(counter, 2);
}

} // namespace
} // namespace talvero
