// Density reports of the QM model: the charge table against populations
// summed by hand (closed and open shell, an s-only atom, a block of a size
// that is no shell set), and the pair analysis on an O-H pair along a
// tilted axis: a sigma-type block lands wholly in class (0,0), a pi-type
// block wholly in class (1,0), whatever the direction of the bond; a
// threshold above the block norm prints nothing. On two p atoms along z a
// sigma, a pi and an s-pi block land in classes (0,0), (1,1) and (1,0);
// on a C / d-metal / H set with random densities every printed s is the
// block's sum of squares (with the spin block), the classes add up to it,
// and the class tables do not change when the molecule and the density
// turn together.
#include "models/qm_scf/qm_density_reports.hpp"

#include "pair_analysis_lines.hpp"
#include "random_data.hpp"
#include "shell_rotations.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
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

using test::pair_lines;

// Two carbon atoms (s, p: z, x, y) on the z axis.
TEST_F(QmDensityReports, DiatomicAlongZSplitsSigmaAndPi) {
  const int off[3] = {0, 4, 8}, zcc[2] = {6, 6};
  const double coords[6] = {0.0, 0.0, 0.0, 0.0, 0.0, 2.5};
  const struct {
    const char* name;
    int r, c;            // the element of atom 1's row and atom 2's column
    int cls;             // the class that takes it all
  } cases[] = {
      {"s-s sigma", 0, 4, 0}, {"s-pz sigma", 0, 5, 0}, {"pz-pz sigma", 1, 5, 0},
      {"s-px", 0, 6, 1},      {"py-s", 3, 4, 1},       {"px-px pi", 2, 6, 2},
      {"py-py pi", 3, 7, 2},  {"px-py", 2, 7, 2},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    Vec D(36, 0.0);
    D[pk(0, 0)] = 1.0;  // diagonal blocks play no part
    D[pk(k.r, k.c)] = 0.6;
    const auto lines = pair_lines(
        test::capture_stdout([&] { qm_print_pair_blocks(0.0625, D.data(), nullptr, coords, off, zcc, 2); }));
    ASSERT_EQ(lines.size(), 1u);
    ASSERT_EQ(lines[0].classes.size(), 3u);
    EXPECT_NEAR(lines[0].s, 0.36, 1e-6);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(lines[0].classes[c], c == k.cls ? 0.36 : 0.0, 1e-6) << c;
  }
  // A sigma bond density of both s and pz parts: nothing in (1,0) or (1,1).
  Vec D(36, 0.0);
  D[pk(0, 4)] = 0.3;
  D[pk(0, 5)] = -0.4;
  D[pk(1, 4)] = 0.4;
  D[pk(1, 5)] = -0.5;
  const auto lines =
      pair_lines(test::capture_stdout([&] { qm_print_pair_blocks(0.0625, D.data(), nullptr, coords, off, zcc, 2); }));
  ASSERT_EQ(lines.size(), 1u);
  ASSERT_EQ(lines[0].classes.size(), 3u);
  EXPECT_NEAR(lines[0].classes[0], 0.66, 1e-6);
  EXPECT_EQ(lines[0].classes[1], 0.0);
  EXPECT_EQ(lines[0].classes[2], 0.0);
}

// C (4 functions), a d-metal (9) and H (1), nowhere on one line.
const int OFF3[4] = {0, 4, 13, 14};
const int Z3[3] = {6, 26, 1};
const double XYZ3[9] = {0.3, -0.2, 0.1, 2.1, 1.4, -0.6, -1.2, 0.9, 1.7};

// The squared elements of the (atom j rows) x (atom i columns) block.
double block_squares(const Vec& P, int j, int i) {
  double s = 0.0;
  for (int r = OFF3[j]; r < OFF3[j + 1]; ++r)
    for (int c = OFF3[i]; c < OFF3[i + 1]; ++c) s += P[pk(r, c)] * P[pk(r, c)];
  return s;
}

TEST_F(QmDensityReports, PairNormsAreTheBlockSumsOfSquares) {
  const Vec D = test::random_values(105, 11, -0.3, 0.3), Ds = test::random_values(105, 12, -0.2, 0.2);
  for (int open = 0; open < 2; ++open) {
    SCOPED_TRACE(open ? "open shell" : "closed shell");
    const double* spin = open ? Ds.data() : nullptr;
    const auto lines =
        pair_lines(test::capture_stdout([&] { qm_print_pair_blocks(0.0625, D.data(), spin, XYZ3, OFF3, Z3, 3); }));
    // Pairs in the order (1,2), (1,3), (2,3).
    const int want[3][2] = {{0, 1}, {0, 2}, {1, 2}};
    ASSERT_EQ(lines.size(), 3u);
    for (int p = 0; p < 3; ++p) {
      const int j = want[p][0], i = want[p][1];
      EXPECT_EQ(lines[p].j, j + 1);
      EXPECT_EQ(lines[p].i, i + 1);
      EXPECT_EQ(lines[p].zj, Z3[j]);
      EXPECT_EQ(lines[p].zi, Z3[i]);
      const double s = block_squares(D, j, i) + (open ? block_squares(Ds, j, i) : 0.0);
      EXPECT_NEAR(lines[p].s, s, 1e-6) << p;
      const int lmax[3] = {1, 2, 0}, L = std::max(lmax[j], lmax[i]);
      const std::size_t ncls = static_cast<std::size_t>((L + 1) * (L + 2) / 2);
      ASSERT_EQ(lines[p].classes.size(), ncls) << p;
      double sum = 0.0;
      for (double x : lines[p].classes) sum += x;
      EXPECT_NEAR(sum, s, 1e-5) << p;  // the frame rotation keeps the norm
    }
    // A threshold just above the largest block prints nothing.
    double top = 0.0;
    for (const auto& l : lines) top = std::max(top, l.s);
    const std::string none =
        test::capture_stdout([&] { qm_print_pair_blocks(top + 0.01, D.data(), spin, XYZ3, OFF3, Z3, 3); });
    EXPECT_TRUE(pair_lines(none).empty()) << none;
  }
}

TEST_F(QmDensityReports, PairClassesDoNotChangeWhenTheMoleculeTurns) {
  const Vec D = test::random_values(105, 21, -0.3, 0.3), Ds = test::random_values(105, 22, -0.2, 0.2);
  const double ax[3] = {0.36, -0.48, 0.8};
  double Q[9];
  test::axis_rotation(Q, ax, 1.1);
  // Turned coordinates and the block-diagonal rotation of all functions.
  double xyz[9];
  for (int a = 0; a < 3; ++a)
    for (int r = 0; r < 3; ++r) xyz[3 * a + r] = Q[r] * XYZ3[3 * a] + Q[r + 3] * XYZ3[3 * a + 1] + Q[r + 6] * XYZ3[3 * a + 2];
  const int n = 14, lmax[3] = {1, 2, 0};
  Vec R(static_cast<std::size_t>(n) * n, 0.0);  // row-major
  for (int a = 0; a < 3; ++a) {
    const Vec Da = test::shell_rotation(Q, lmax[a]);
    const int w = OFF3[a + 1] - OFF3[a];
    for (int r = 0; r < w; ++r)
      for (int c = 0; c < w; ++c) R[(OFF3[a] + r) * n + OFF3[a] + c] = Da[r * w + c];
  }
  // The density turns with its functions: R D R^T.
  const auto turn = [&](const Vec& P) {
    Vec T(105, 0.0);
    for (int r = 0; r < n; ++r)
      for (int c = 0; c <= r; ++c)
        for (int x = 0; x < n; ++x)
          for (int y = 0; y < n; ++y) T[pk(r, c)] += R[r * n + x] * P[pk(x, y)] * R[c * n + y];
    return T;
  };
  const Vec Dt = turn(D), Dst = turn(Ds);
  for (int open = 0; open < 2; ++open) {
    SCOPED_TRACE(open ? "open shell" : "closed shell");
    const auto before = pair_lines(test::capture_stdout(
        [&] { qm_print_pair_blocks(0.0625, D.data(), open ? Ds.data() : nullptr, XYZ3, OFF3, Z3, 3); }));
    const auto after = pair_lines(test::capture_stdout(
        [&] { qm_print_pair_blocks(0.0625, Dt.data(), open ? Dst.data() : nullptr, xyz, OFF3, Z3, 3); }));
    ASSERT_EQ(before.size(), 3u);
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t p = 0; p < before.size(); ++p) {
      ASSERT_EQ(after[p].classes.size(), before[p].classes.size());
      EXPECT_NEAR(after[p].s, before[p].s, 2e-6) << p;
      for (std::size_t c = 0; c < before[p].classes.size(); ++c)
        EXPECT_NEAR(after[p].classes[c], before[p].classes[c], 2e-6) << p << " " << c;
    }
  }
}

std::vector<std::string> sp_lines(const std::string& s) {
  std::vector<std::string> v;
  std::istringstream in(s);
  for (std::string l; std::getline(in, l);) v.push_back(l);
  return v;
}

std::string sp_row(std::initializer_list<double> x) {
  std::string s;
  char b[32];
  for (double d : x) {
    std::snprintf(b, sizeof b, " %9.6lf", d);
    s += b;
  }
  return s;
}

TEST(QmSpBlockAnalysis, ListingOfAnAxialBlockLineByLine) {
  test::init_runtime();
  // s-p0 coupling along z, p diagonal (0.5, 0.25, 0.25); direction +z.
  double M[16] = {0.0};
  const double diag[4] = {1.0, 0.5, 0.25, 0.25};
  for (int k = 0; k < 4; ++k) M[5 * k] = diag[k];
  M[1] = M[4] = 0.5;
  const double v[3] = {0.0, 0.0, 2.0};
  const std::vector<std::string> L = sp_lines(test::capture_stdout([&] { qm_print_sp_block_analysis(M, v); }));
  // d = [[1, 0.5], [0.5, 0.5]]; d d^T = d^T d = [[1.25, 0.75], [0.75, 0.5]]
  // with eigenvalues (1.75 +- sqrt(2.8125)) / 2 and the rotation angle
  // tan(2t) = 1.5 / 0.75.
  const double e1 = (1.75 + std::sqrt(2.8125)) / 2, e2 = (1.75 - std::sqrt(2.8125)) / 2;
  const double t = 0.5 * std::atan2(1.5, 0.75), c = std::cos(t), s = std::sin(t);
  const double q[4] = {-c * c, s * c, c * s, -s * s}, d[4] = {1.0, 0.5, 0.5, 0.5};
  double sq = 0.0;
  for (int k = 0; k < 4; ++k) sq += q[k] * d[k];
  char o[64], sl[64];
  std::snprintf(o, sizeof o, "o: %9.6lf %9.6lf", e1, e2);
  std::snprintf(sl, sizeof sl, "s = %9.6lf", sq);
  const std::vector<std::string> want = {
      "z:", sp_row({1, 0, 0}),
      "D:", sp_row({1, 0.5, 0, 0}), sp_row({0.5, 0.5, 0, 0}), sp_row({0, 0, 0.25, 0}), sp_row({0, 0, 0, 0.25}),
      "d:", sp_row({1, 0.5}), sp_row({0.5, 0.5}),
      "dd:", sp_row({1.25}), sp_row({0.75, 0.5}), sp_row({1.25}), sp_row({0.75, 0.5}),
      o, o,
      "c:", sp_row({c, s}), "c:", sp_row({-c, s}),
      sl, "p:", sp_row({sq * q[0], sq * q[2]}), sp_row({sq * q[1], sq * q[3]}),
      // tr B = 1, u^T B u = 0.5; the projection is diag(0, 0.25, 0.25).
      "A:  1.000000  0.500000", "A:", sp_row({0.5}), sp_row({0, 0.25}), sp_row({0, 0, 0.25}),
      "A:", sp_row({0}), sp_row({0, 0.25}), sp_row({0, 0, 0.25}),
      "a:", sp_row({0, 0.25, 0.25}), "C:", sp_row({1, 0, 0}), sp_row({0, 1, 0}), sp_row({0, 0, 1}),
      // h = 1 - 0.5 - 0.25; B u lies along u, so g = 0 and no roots follow.
      "h =  0.250000 g =  0.000000"};
  ASSERT_EQ(L.size(), want.size());
  for (std::size_t k = 0; k < want.size(); ++k) EXPECT_EQ(L[k], want[k]) << k;
}

TEST(QmSpBlockAnalysis, TiltedDirectionGivesTheRootsOfTheCoupledCubic) {
  test::init_runtime();
  const std::vector<double> r = test::random_vec(16, 7301);
  double M[16];
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) M[i + 4 * j] = 0.5 * (r[i + 4 * j] + r[j + 4 * i]) + (i == j ? 1.0 : 0.0);
  const double v[3] = {0.3, -0.8, 0.5};
  const std::string out = test::capture_stdout([&] { qm_print_sp_block_analysis(M, v); });
  double h = 0.0, g = 0.0, lmax = 0.0;
  const std::size_t hp = out.find("h = ");
  ASSERT_NE(hp, std::string::npos) << out;
  ASSERT_EQ(std::sscanf(out.c_str() + hp, "h = %lf g = %lf", &h, &g), 2);
  std::istringstream a(out.substr(out.find("a:\n") + 3));
  double w0 = 0.0, w1 = 0.0;
  a >> w0 >> w1 >> lmax;
  const std::size_t np = out.find("n=");
  ASSERT_NE(np, std::string::npos) << out;
  int n = 0;
  ASSERT_EQ(std::sscanf(out.c_str() + np, "n=%d", &n), 1);
  ASSERT_TRUE(n == 1 || n == 3) << out;
  std::istringstream roots(out.substr(np + 4));
  for (int k = 0; k < n; ++k) {
    double x = 0.0;
    roots >> x;
    // Six printed digits of the inputs and the root.
    const double p = x * x * x - 2 * h * x * x + (h * h + g * g) * x - lmax * g * g;
    EXPECT_NEAR(p, 0.0, 1e-4) << x << "\n" << out;
  }
}

} // namespace qm_density_reports_test
} // namespace talvero
