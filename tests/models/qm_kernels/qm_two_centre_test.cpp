// The two-centre one-electron element: closed forms (an s-s block is R_0, an
// s-p block is R_0 times the unit vector from B to A), rotation of both atoms
// by Q giving D_l1(Q) B D_l2(Q)^T in both modes, first and second
// derivatives against central differences (the check's "max=" lines), the
// transposed placement, the cut-off, and a zero scale mean that gives a zero
// block instead of NaN.
#include "models/qm_kernels/qm_radial.hpp"
#include "models/qm_kernels/qm_two_centre.hpp"
#include "numeric/kernels/harmonic_rotations.hpp"

#include "finite_difference.hpp"
#include "shell_rotations.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <string>
#include <vector>

namespace talvero {
namespace qm_two_centre_test {
namespace {

using Vec = std::vector<double>;

// Smooth synthetic radial records: exponents 0.6 .. 1.2, both kernels.
std::vector<qm_radial_rec> qtc_records(int n) {
  std::vector<qm_radial_rec> r(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    qm_radial_rec& p = r[static_cast<std::size_t>(i)];
    p.d[0] = 0.6 + 0.05 * (i % 13);
    p.d[1] = 0.8 - 0.1 * (i % 5);
    p.d[2] = 0.15 * std::sin(1.0 + i);
    p.d[3] = 0.03 * std::cos(2.0 + i);
    p.d[4] = 0.1 * (i % 3);
    p.form = i % 2;
  }
  return r;
}

int record_count(int la, int lb, int full) {
  int n = 0;
  for (int l2 = 0; l2 <= lb; ++l2)
    for (int l1 = 0; l1 <= (full == 0 ? l2 : la); ++l1) n += std::min(l1, l2) + 1;
  return n;
}

Vec qtc_block(const double* pa, const double* pb, const std::vector<qm_radial_rec>& rec, int la, int lb,
              int full, int order = 0, int code = 1, double rc = 0) {
  Vec out(static_cast<std::size_t>((la + 1) * (la + 1) * (lb + 1) * (lb + 1) * (order == 0 ? 1 : order == 1 ? 3 : 6)));
  qm_two_centre_args a;
  a.out = out.data();
  a.pos_a = pa;
  a.pos_b = pb;
  a.radial = rec.data();
  a.rc = rc;
  a.la = la;
  a.lb = lb;
  a.full = full;
  a.code = code;
  a.order = order;
  qm_two_centre_element(a);
  return out;
}

using test::shell_rotation;

TEST(QmTwoCentre, ClosedFormsForSAndPShells) {
  const double pa[3] = {0.4, -0.3, 1.1}, pb[3] = {-0.5, 0.6, -0.2};
  const double v[3] = {0.9, -0.9, 1.3};
  const double r = std::sqrt(0.81 + 0.81 + 1.69);
  const double u[3] = {v[2] / r, v[0] / r, v[1] / r};  // z, x, y
  const auto rec = qtc_records(4);
  double R0;
  qm_pair_radial_term(&R0, nullptr, nullptr, rec[0], 1.0, 1.0, r, 0.0);
  EXPECT_NEAR(qtc_block(pa, pb, rec, 0, 0, 1)[0], R0, 1e-15);
  const Vec sp = qtc_block(pa, pb, rec, 0, 1, 1), ps = qtc_block(pa, pb, rec, 1, 0, 1);
  double R0sp;  // the first record of (l1 = 0, l2 = 1) follows the (0, 0) record
  qm_pair_radial_term(&R0sp, nullptr, nullptr, rec[1], 1.0, 1.0, r, 0.0);
  for (int m = 0; m < 3; ++m) {
    EXPECT_NEAR(sp[1 + m], R0sp * u[m], 1e-14) << m;   // row of A's s function
    EXPECT_NEAR(ps[1 + m], -R0sp * u[m], 1e-14) << m;  // column of B's s function
  }
}

TEST(QmTwoCentre, RotatingBothAtomsRotatesTheBlock) {
  const double pa[3] = {0.4, -0.3, 1.1}, pb[3] = {-0.5, 0.6, -0.2};
  // Q = rotation by 0.7 about (1, 2, 2)/3, column-major.
  const double ax[3] = {1.0 / 3, 2.0 / 3, 2.0 / 3}, t = 0.7, c = std::cos(t), s = std::sin(t);
  double Q[9];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      const double cross = (i == j) ? 0.0 : ((j == (i + 1) % 3) ? -ax[(i + 2) % 3] : ax[(i + 1) % 3]);
      Q[i + 3 * j] = c * (i == j) + (1 - c) * ax[i] * ax[j] + s * cross;
    }
  auto rot = [&](const double* p, double* q) {
    for (int i = 0; i < 3; ++i) q[i] = Q[i] * p[0] + Q[i + 3] * p[1] + Q[i + 6] * p[2];
  };
  double qa[3], qb[3];
  rot(pa, qa);
  rot(pb, qb);
  struct Case {
    int la, lb, full;
  } const cases[] = {{2, 3, 1}, {3, 1, 1}, {2, 2, 0}, {3, 3, 0}};
  for (const Case& k : cases) {
    const auto rec = qtc_records(record_count(k.la, k.lb, k.full));
    const Vec B = qtc_block(pa, pb, rec, k.la, k.lb, k.full), BQ = qtc_block(qa, qb, rec, k.la, k.lb, k.full);
    const int na = (k.la + 1) * (k.la + 1), nb = (k.lb + 1) * (k.lb + 1);
    const Vec Da = shell_rotation(Q, k.la), Db = shell_rotation(Q, k.lb);
    double worst = 0;
    for (int i = 0; i < na; ++i)
      for (int j = 0; j < nb; ++j) {
        double x = 0;
        for (int p = 0; p < na; ++p)
          for (int q = 0; q < nb; ++q) x += Da[i * na + p] * B[p + na * q] * Db[j * nb + q];
        worst = std::max(worst, std::fabs(x - BQ[i + na * j]));
      }
    EXPECT_LT(worst, 1e-12) << k.la << " " << k.lb << " " << k.full;
  }
}

TEST(QmTwoCentre, DerivativesMatchDifferences) {
  const double pa[3] = {0.4, -0.3, 1.1}, pb[3] = {-0.5, 0.6, -0.2};
  struct Case {
    int la, lb, full;
    double rc;
    double tol;  // three-point differences of step 1e-4: error about 1e-8 times the third derivative
  } const cases[] = {{2, 1, 1, 0.0, 1e-6}, {2, 2, 0, 0.0, 1e-6}, {1, 3, 1, 2.3, 1e-5}, {3, 3, 0, 2.2, 1e-5}};
  for (const Case& k : cases) {
    const auto rec = qtc_records(record_count(k.la, k.lb, k.full));
    const std::string out = test::capture_stdout(
        [&] { qm_check_two_centre_element(pa, pb, rec.data(), k.la, k.lb, k.full, k.rc); });
    const std::regex line(R"(H[xyz]{1,2}: max=\s*([0-9.]+))");
    int lines = 0;
    for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator(); ++it, ++lines)
      EXPECT_LT(std::stod((*it)[1]), k.tol) << (*it)[0] << " case " << k.la << k.lb << k.full;
    EXPECT_EQ(lines, 12);
    // Inside the switching region of the cut-off the steep step needs the
    // five-point difference: every derivative to 1e-8 relative.
    if (k.rc == 0) continue;
    const Vec g = qtc_block(pa, pb, rec, k.la, k.lb, k.full, 1, 1, k.rc);
    const Vec h = qtc_block(pa, pb, rec, k.la, k.lb, k.full, 2, 1, k.rc);
    const std::size_t n = g.size() / 3;
    for (int o = 0; o < 3; ++o)
      for (std::size_t e = 0; e < n; ++e) {
        auto at = [&](int order, int slot, double x) {
          double p[3] = {pa[0], pa[1], pa[2]};
          p[o] = x;
          return qtc_block(p, pb, rec, k.la, k.lb, k.full, order, 1, k.rc)[static_cast<std::size_t>(slot) * n + e];
        };
        const double go = g[static_cast<std::size_t>(o) * n + e];
        EXPECT_NEAR(go, test::central_difference([&](double x) { return at(0, 0, x); }, pa[o], 5e-4),
                    1e-8 * (1 + std::fabs(go)));
        for (int i = 0; i < 3; ++i) {
          const int ph = i >= o ? i * (i + 1) / 2 + o : o * (o + 1) / 2 + i;
          const double ho = h[static_cast<std::size_t>(ph) * n + e];
          EXPECT_NEAR(ho, test::central_difference([&](double x) { return at(1, i, x); }, pa[o], 5e-4),
                      1e-8 * (1 + std::fabs(ho)));
        }
      }
  }
}

TEST(QmTwoCentre, PlacementCutoffAndZeroScales) {
  const double pa[3] = {0.4, -0.3, 1.1}, pb[3] = {-0.5, 0.6, -0.2};
  const auto rec = qtc_records(record_count(2, 1, 1));
  const Vec B = qtc_block(pa, pb, rec, 2, 1, 1), T = qtc_block(pa, pb, rec, 2, 1, 1, 0, -1);
  for (int i = 0; i < 9; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_EQ(B[i + 9 * j], T[j + 4 * i]);
  for (int order : {0, 1, 2})
    for (double x : qtc_block(pa, pb, rec, 2, 1, 1, order, 1, 1.5)) EXPECT_EQ(x, 0.0);
  // Marked records with zero scales on both atoms: the harmonic mean is 0.
  auto marked = rec;
  for (auto& p : marked) p.marks = 1;
  const std::vector<qm_value_pair> zero(4, qm_value_pair{0.0, 1.0});
  Vec out(36, 1.0);
  qm_two_centre_args a;
  a.out = out.data();
  a.pos_a = pa;
  a.pos_b = pb;
  a.radial = marked.data();
  a.scale_a = zero.data();
  a.scale_b = zero.data();
  a.la = 2;
  a.lb = 1;
  qm_two_centre_element(a);
  for (double x : out) EXPECT_EQ(x, 0.0);
  EXPECT_EQ(qm_scale_mean(0.0, 0.0, 1), 0.0);
  EXPECT_DOUBLE_EQ(qm_scale_mean(1.0, 3.0, 1), 1.5);
  EXPECT_DOUBLE_EQ(qm_scale_mean(1.0, 4.0, 2), 2.0);
}

} // namespace
}  // namespace qm_two_centre_test
} // namespace talvero
