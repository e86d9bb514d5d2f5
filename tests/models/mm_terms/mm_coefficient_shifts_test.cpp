// Charge and coordination coefficient shifts: gradients, Hessians and
// coefficient derivatives against finite differences of y . X for both
// selectors; the isolated atom, constant shifts, the angle weights in
// closed form, and zero weights.
#include "models/mm_terms/mm_coefficient_shifts.hpp"

#include "mm_term_fixtures.hpp"
#include "packed_matrix.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <string>
#include <vector>

namespace talvero::mm_coefficient_shifts_test {
namespace {

// Pair shifts in both directions, for near partners and a constant one
// (a = 0); damped (m = 2) and plain arms; angle shifts damped and plain,
// between different and equal end types, through a generic arm and between
// two near partners.
const char* const kParams = R"(ta
  1 H
  6 C
  8 O
fa { r0 } H 6.0 C 7.0 O 6.5
qa { u1 } H 0.11 C -0.07 O 0.23
ub { c c2 a o k } O 1 H 0.05 0 1.2 1.9 1 H 1 O -0.04 0 1.0 1.8 1 C 1 H 0.03 0 1.1 2.1 1
ub { c c2 a o k } H 0 H 0.02 0 0 0 1 C 1 O 0.06 0 0.9 2.6 1
cb { a o m } O 1 H 1.2 1.9 2 C 1 H 1.0 2.1 2 C 1 O 0.8 2.6 0 O 1 C 0.9 2.6 2 O 0 H 1.1 2.0 2
uc { c0 c1 c2 c3 da db m }
H 1 O 1 C 0.05 0.1 -0.08 0.03 0.7 0.4 1
H 1 C 1 H 0.02 -0.04 0.06 0.01 0.5 0.3 0
H 1 C 1 O 0.03 0.05 0.02 -0.04 0.9 -0.6 -1
H 0 O 1 C 0.04 -0.03 0.05 0.02 0.3 -0.5 1
usc { c0 c1 c2 c3 da db m }
H 1 O 1 C 0.02 -0.05 0.04 0.01 0.6 0.2 1
H 1 C 1 H 0.03 0.02 -0.01 0.05 0.8 -0.4 2
H 0 O 0 H 0.01 0.04 -0.02 0.03 0.7 0.5 1
)";

class MmCoefficientShifts : public ::testing::Test {
protected:
  static void SetUpTestSuite() { test::init_runtime(16, 8); }
  void SetUp() override {
    r = test::mm_record_from_text(kParams);
    ASSERT_NE(r, nullptr);
    mol = test::mm_methanol_and_h(r);
    mol.add(test::mm_type_of(r, "O"), -20.0, 5.0, 3.0); // isolated
    mol.near = {{1, 6}, {2, 6}, {1, 3}};
    y = {0.3, -0.7, 0.45, 0.2, -0.15, 0.6, -0.35, 0.8};
  }

  // Coefficients of selector sel (-1: the pair shifts) at x.
  std::vector<double> X(const std::vector<double>& x, int sel) {
    test::MmTermMolecule m = mol;
    m.x = x;
    std::vector<double> out(m.n(), 0.0);
    if (sel < 0) mm_pair_coefficient_shifts(out.data(), nullptr, nullptr, nullptr, y.data(), m.lists(r));
    else mm_angle_coefficient_shifts(out.data(), nullptr, nullptr, nullptr, y.data(), m.lists(r), sel);
    return out;
  }
  std::vector<double> gradient(const std::vector<double>& x, int sel, double* hess = nullptr,
                               double* dX = nullptr) {
    test::MmTermMolecule m = mol;
    m.x = x;
    std::vector<double> g(3 * m.n(), 0.0);
    if (sel < 0) mm_pair_coefficient_shifts(nullptr, g.data(), hess, dX, y.data(), m.lists(r));
    else mm_angle_coefficient_shifts(nullptr, g.data(), hess, dX, y.data(), m.lists(r), sel);
    return g;
  }

  mmdata_rec* r = nullptr;
  test::MmTermMolecule mol;
  std::vector<double> y;
};

TEST_F(MmCoefficientShifts, DerivativesMatchFiniteDifferences) {
  const int n = mol.n(), M = 3 * n;
  for (int sel : {-1, 0, 1}) {
    std::vector<double> hess(M * (M + 1) / 2, 0.0), dX(n * M, 0.0);
    const std::vector<double> g = gradient(mol.x, sel, hess.data(), dX.data());
    auto E = [&](const std::vector<double>& x) {
      const std::vector<double> c = X(x, sel);
      return std::vector<double>{std::inner_product(c.begin(), c.end(), y.begin(), 0.0)};
    };
    auto coef = [&](const std::vector<double>& x) { return X(x, sel); };
    auto grad = [&](const std::vector<double>& x) { return gradient(x, sel); };
    const std::string what = "selector " + std::to_string(sel);
    test::mm_expect_close(g, test::mm_fd_jacobian(E, mol.x), 1e-8, (what + " gradient").c_str());
    test::mm_expect_close(test::unpack(hess, M), test::mm_fd_jacobian(grad, mol.x), 1e-7,
                          (what + " hessian").c_str());
    test::mm_expect_close(dX, test::mm_fd_jacobian(coef, mol.x), 1e-8, (what + " dX").c_str());
    double norm = 0.0;
    for (double v : g) norm += v * v;
    EXPECT_GT(norm, 1e-8) << what; // the fixture switches every term on
  }
}

TEST_F(MmCoefficientShifts, IsolatedAtomAndConstantShift) {
  const std::vector<double> u = X(mol.x, -1);
  EXPECT_EQ(u[7], 0.23); // the isolated oxygen keeps u1
  const std::vector<double> g = gradient(mol.x, -1);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(g[21 + k], 0.0);
  // H6 has only near partners: O1 (no generic O-H shift for owner H) and
  // H2 with the constant generic H-H shift.
  EXPECT_NEAR(u[6], 0.11 + 0.02, 1e-15);
  // Selector 1 with all weights zero: no gradient, the coefficients shift.
  y.assign(mol.n(), 0.0);
  const std::vector<double> g1 = gradient(mol.x, 1);
  for (double v : g1) EXPECT_EQ(v, 0.0);
  const std::vector<double> gn = X(mol.x, 1);
  EXPECT_GT(std::fabs(gn[0]) + std::fabs(gn[1]), 1e-4);
}

// One plain angle H-O-C: the weights of da and db in closed form.
TEST_F(MmCoefficientShifts, AngleWeightsInClosedForm) {
  auto shifts = [&](const char* da_db) {
    mmdata_rec* w = test::mm_record_from_text(
        std::string("ta\n 1 H\n 6 C\n 8 O\nfa { r0 } H 6 C 7 O 6.5\nqa { u1 } H 0 C 0 O 0\n"
                    "cb { a o m } O 1 H 1 2 0 O 1 C 1 2 0\nuc { c0 c1 c2 c3 da db m }\n"
                    "H 1 O 1 C 0.3 0.2 0.1 -0.05 ") + da_db + " -1\n");
    test::MmTermMolecule m;
    m.add(test::mm_type_of(w, "O"), 0.0, 0.0, 0.0);
    m.add(test::mm_type_of(w, "C"), 1.8, 0.0, 0.2);
    m.add(test::mm_type_of(w, "H"), -0.5, 1.7, -0.1);
    m.bonds = {{0, 1, 1}, {0, 2, 1}};
    std::vector<double> u(3, 0.0), q(3, 0.0);
    mm_angle_coefficient_shifts(u.data(), nullptr, nullptr, nullptr, q.data(), m.lists(w), 0);
    return u;
  };
  const double ux = 1.8, uz = 0.2, vx = -0.5, vy = 1.7, vz = -0.1;
  const double x = (ux * vx + uz * vz) / std::sqrt((ux * ux + uz * uz) * (vx * vx + vy * vy + vz * vz));
  const double V = 0.3 + 0.2 * x + 0.1 * (1.5 * x * x - 0.5) - 0.05 * (2.5 * x * x - 1.5) * x;
  // da = 0: the whole shift on the centre.
  const std::vector<double> centre = shifts("0 0.7");
  EXPECT_NEAR(centre[0], V, 1e-14);
  EXPECT_EQ(centre[1], 0.0);
  EXPECT_EQ(centre[2], 0.0);
  // da = 1, db = 1: the entry's first end is H, here the outer atom (C is
  // listed first, the inner atom), so db changes sign: H takes the shift and
  // C its negative.
  const std::vector<double> ends = shifts("1 1");
  EXPECT_NEAR(ends[0], 0.0, 1e-15);
  EXPECT_NEAR(ends[1], -V, 1e-14);
  EXPECT_NEAR(ends[2], V, 1e-14);
  // da = 1, db = 0: each end atom the full shift, the centre none.
  const std::vector<double> both = shifts("1 0");
  EXPECT_NEAR(both[0], 0.0, 1e-15);
  EXPECT_NEAR(both[1], V, 1e-14);
  EXPECT_NEAR(both[2], V, 1e-14);
}

} // namespace
} // namespace talvero::mm_coefficient_shifts_test
