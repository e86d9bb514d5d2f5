// Density reports of the QM model: the charge table against populations
// summed by hand (closed and open shell, an s-only atom, a block of a size
// that is no shell set), and the pair analysis on an O-H pair along a
// tilted axis: a sigma-type block lands wholly in class (0,0), a pi-type
// block wholly in class (1,0), whatever the direction of the bond; a
// threshold above the block norm prints nothing.
#include "models/qm_scf/qm_density_reports.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace talvero {
namespace qm_density_reports_test {

using Vec = std::vector<double>;

std::size_t pk(int r, int c) { return r >= c ? r * (r + 1) / 2 + c : c * (c + 1) / 2 + r; }

class QmDensityReports : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(); }
};

// O (s, p: functions 0-3) and H (s: function 4).
const int OFF[3] = {0, 4, 5};
const int ZOH[2] = {8, 1};

TEST_F(QmDensityReports, ChargeTable) {
  Vec D(15, 0.0), Ds(15, 0.0);
  const double diag[5] = {1.9, 1.2, 1.3, 1.4, 0.7}, sdiag[5] = {0.1, 0.2, 0.0, 0.3, 0.05};
  for (int k = 0; k < 5; ++k) {
    D[pk(k, k)] = diag[k];
    Ds[pk(k, k)] = sdiag[k];
  }
  D[pk(4, 0)] = 0.3;  // off-diagonal elements do not count
  const double ref[5] = {2.0, 1.5, 1.5, 1.5, 1.0};
  const std::string closed = test::capture_stdout([&] { qm_print_atom_charges(D.data(), nullptr, ref, OFF, ZOH, 2); });
  char want[200];
  std::snprintf(want, sizeof want, "    1   8 : %9.6lf  %8.5lf %8.5lf\n", 6.5 - 5.8, 1.9, 3.9);
  EXPECT_NE(closed.find("\n     atom :   charge     0        1        2        3\n"), std::string::npos) << closed;
  EXPECT_NE(closed.find(want), std::string::npos) << closed;
  std::snprintf(want, sizeof want, "    2   1 : %9.6lf  %8.5lf\n", 0.3, 0.7);
  EXPECT_NE(closed.find(want), std::string::npos) << closed;
  const std::string open = test::capture_stdout([&] { qm_print_atom_charges(D.data(), Ds.data(), ref, OFF, ZOH, 2); });
  EXPECT_NE(open.find("    spin       0        1        2        3         0"), std::string::npos) << open;
  // The s-only atom: one population, three empty fields, one spin population.
  std::snprintf(want, sizeof want, "    2   1 : %9.6lf %9.6lf  %8.5lf%27s  %8.5lf\n", 0.3, 0.05, 0.7, "", 0.05);
  EXPECT_NE(open.find(want), std::string::npos) << open;
  std::snprintf(want, sizeof want, "%9.6lf  %8.5lf %8.5lf%18s  %8.5lf %8.5lf\n", 0.6, 1.9, 3.9, "", 0.1, 0.5);
  EXPECT_NE(open.find(want), std::string::npos) << open;
  // A block of three functions is reported and left out.
  const int off3[3] = {0, 3, 5};
  const std::string odd = test::capture_stdout([&] { qm_print_atom_charges(D.data(), nullptr, ref, off3, ZOH, 2); });
  EXPECT_NE(odd.find(" n(1)=3?\n"), std::string::npos) << odd;
}

// The class values printed after the second ':' of the pair line.
Vec pair_classes(const std::string& out, double* s) {
  const auto at = out.find("   1   2   8   1 :");
  if (at == std::string::npos) return {};
  std::istringstream in(out.substr(at + 18));
  char colon = 0;
  in >> *s >> colon;
  Vec v;
  double x = 0;
  while (in >> x) v.push_back(x);
  return v;
}

TEST_F(QmDensityReports, PairClassesFollowTheBondAxis) {
  // H at the origin, O along a tilted unit vector u; p functions ordered
  // z, x, y.
  const double u[3] = {0.48, -0.6, 0.64};
  const double coords[6] = {1.8 * u[0], 1.8 * u[1], 1.8 * u[2], 0.0, 0.0, 0.0};
  // A perpendicular unit vector w (w . u = 0).
  const double wn = std::hypot(0.6, 0.48), w[3] = {0.6 / wn, 0.48 / wn, 0.0};
  for (int kind = 0; kind < 2; ++kind) {
    SCOPED_TRACE(kind == 0 ? "sigma" : "pi");
    Vec D(15, 0.0);
    const double* v = kind == 0 ? u : w;
    const double a = kind == 0 ? 0.4 : 0.0, b = 0.5;  // O s and p amplitudes in the block
    D[pk(0, 4)] = a;
    D[pk(1, 4)] = b * v[2];
    D[pk(2, 4)] = b * v[0];
    D[pk(3, 4)] = b * v[1];
    const std::string out =
        test::capture_stdout([&] { qm_print_pair_blocks(0.0625, D.data(), nullptr, coords, OFF, ZOH, 2); });
    double s = 0;
    const Vec c = pair_classes(out, &s);
    ASSERT_EQ(c.size(), 3u) << out;
    EXPECT_NEAR(s, a * a + b * b, 1e-6);
    EXPECT_NEAR(c[0], kind == 0 ? a * a + b * b : 0.0, 1e-6) << out;
    EXPECT_NEAR(c[1], kind == 0 ? 0.0 : b * b, 1e-6) << out;
    EXPECT_NEAR(c[2], 0.0, 1e-12) << out;
    // The spin block adds its squares.
    const std::string with_spin =
        test::capture_stdout([&] { qm_print_pair_blocks(0.0625, D.data(), D.data(), coords, OFF, ZOH, 2); });
    const Vec c2 = pair_classes(with_spin, &s);
    ASSERT_EQ(c2.size(), 3u) << with_spin;
    EXPECT_NEAR(s, 2 * (a * a + b * b), 1e-6);
    EXPECT_NEAR(c2[0] + c2[1], 2 * (a * a + b * b), 1e-6);
    const std::string none =
        test::capture_stdout([&] { qm_print_pair_blocks(1.0, D.data(), nullptr, coords, OFF, ZOH, 2); });
    EXPECT_EQ(none.find(" : "), std::string::npos) << none;
  }
  Vec x = {0.0, 3.0, -4.0};
  qm_softened_inverse(x.data(), 3, 3.0);
  EXPECT_NEAR(x[0], 1.0 / 3.0, 1e-15);
  EXPECT_NEAR(x[1], 1.0 / std::sqrt(18.0), 1e-15);
  EXPECT_NEAR(x[2], 0.2, 1e-15);
}

} // namespace qm_density_reports_test
} // namespace talvero
