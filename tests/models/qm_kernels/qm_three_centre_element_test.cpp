// Three-centre one-electron element: an s-s element equals its one radial
// term; rotating the three centres by Q gives D_la M D_lb^T (a general
// rotation and one about the A-B axis that moves T alone); the on-site form
// is symmetric; T on the A-B axis keeps the axial form; the derivatives by A
// and B against central differences and those by T equal -(dA + dB); the
// second derivatives against differences of the first; the developer check
// prints its 33 comparison lines with small differences for the element and
// for the chain; the element described by a spec record, either kind, is
// unchanged by a translation of its three centres and its first derivatives
// agree with differences.
#include "models/qm_kernels/qm_three_centre_element.hpp"
#include "models/qm_kernels/qm_three_centre_product.hpp"
#include "models/qm_kernels/qm_three_centre_radial.hpp"

#include "finite_difference.hpp"
#include "shell_rotations.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace talvero {
namespace qm_three_centre_element_test {
namespace {

using Vec = std::vector<double>;

// Records of one form with smooth, varied coefficients.
std::vector<qm_triad_rec> tce_records(int n, int form) {
  std::vector<qm_triad_rec> r(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    qm_triad_rec& p = r[static_cast<std::size_t>(i)];
    p = qm_triad_rec{};
    p.form = form;
    // The periods 5, 3, 4, 3 and 2 in i differ between the h values, so neighbouring records are
    // never equal and a term that reads the wrong record changes the result.
    p.h[0] = 0.5 + 0.03 * (i % 5);
    p.h[1] = 0.55 - 0.02 * (i % 3);
    p.h[2] = 0.4 + 0.01 * (i % 4);
    p.h[3] = 1.8 + 0.05 * (i % 3);
    p.h[4] = 1.9 - 0.04 * (i % 2);
    p.h[5] = 2.1;
    // Form 0 gets three b coefficients and the other forms five. The reset to qm_triad_rec{} above
    // leaves the rest at their defaults.
    const int nb = form == 0 ? 3 : 5;
    for (int k = 0; k < nb; ++k) p.b[k] = 0.1 * std::sin(1.0 + 1.7 * i + 0.9 * k);
  }
  return r;
}

// One block to test: the highest degrees la and lb on the two sides, the flag and the record form.
// The cases with flag 0 have la equal to lb, which the symmetry test below needs to swap row and
// column.
struct TceCase {
  int la, lb, flag, form;
};

// Evaluates one block and returns it column by column, the function on A running fastest. A side
// of degree l holds the shells 0 to l, (l + 1)^2 functions, so la 1 with lb 2 gives 4 * 9 = 36
// values. Order 0 returns one such block, order 1 six (x, y, z of A, then of B) and order 2 the 21
// distinct second derivatives.
Vec element(const TceCase& c, const std::vector<qm_triad_rec>& rec, const double* A, const double* B,
            const double* T, int order) {
  const int n = (c.la + 1) * (c.la + 1) * (c.lb + 1) * (c.lb + 1);
  // The buffer starts at 7.0 and not at zero, so an entry that is left unwritten or only added to
  // shows up as a wrong value.
  Vec out(static_cast<std::size_t>(n * (order == 0 ? 1 : order == 1 ? 6 : 21)), 7.0);
  qm_three_centre_element_args a;
  a.out = out.data();
  a.pos_a = A;
  a.pos_b = B;
  a.pos_t = T;
  a.params = rec.data();
  a.la = c.la;
  a.lb = c.lb;
  a.flag = c.flag;
  a.order = order;
  qm_three_centre_element(a);
  return out;
}

// The centres are in general position: T lies off the line through A and B, so turning about that
// line really moves T and no derivative vanishes by symmetry.
const double PA[3] = {0.3, -0.4, 0.9}, PB[3] = {-1.1, 0.5, -0.3}, PT[3] = {0.6, 1.2, -0.7};
const TceCase CASES[] = {{1, 2, 1, 1}, {2, 1, 1, 5}, {3, 1, 1, 0}, {2, 2, 0, 1}, {3, 3, 0, 0}, {1, 1, 0, 5}};

// The number of records comes from the kernel's own term count for the degrees and flag, so the
// array passed as params has the length that goes with the case.
std::vector<qm_triad_rec> records_of(const TceCase& c) {
  return tce_records(qm_three_centre_element_terms(c.la, c.lb, c.flag), c.form);
}

TEST(QmThreeCentreElement, SingleTermIsTheRadialFunction) {
  for (int form : {0, 1, 5})
    for (int flag : {0, 1}) {
      const TceCase c{0, 0, flag, form};
      const auto rec = records_of(c);
      // A wrong count has to stop the test here, because rec[0] is read below and an empty vector
      // has no such entry.
      ASSERT_EQ(rec.size(), 1u);
      double f = 0;
      qm_three_centre_term(&f, PA, PB, PT, rec[0], 0);
      EXPECT_NEAR(element(c, rec, PA, PB, PT, 0)[0], f, 1e-15);
      // Without this floor the comparison above would also pass if both sides were zero.
      EXPECT_GT(std::fabs(f), 1e-4);
    }
}

// max |D_la M D_lb^T - MQ| over the block, and the size of M.
double covariance_error(const TceCase& c, const Vec& M, const Vec& MQ, const double* Q, double& size) {
  // The two storage orders differ: the rotation matrices are read by rows (i * na + p) and the
  // element blocks by columns (p + na * q). Mixing them up would apply the inverse rotation.
  const int na = (c.la + 1) * (c.la + 1), nb = (c.lb + 1) * (c.lb + 1);
  const Vec Da = test::shell_rotation(Q, c.la), Db = test::shell_rotation(Q, c.lb);
  double worst = 0;
  // The size is taken from the rotated block. The caller needs it to see that the small error was
  // not reached with a block of zeros.
  size = 0;
  for (int i = 0; i < na; ++i)
    for (int j = 0; j < nb; ++j) {
      double x = 0;
      for (int p = 0; p < na; ++p)
        for (int q = 0; q < nb; ++q)
          x += Da[static_cast<std::size_t>(i * na + p)] * M[static_cast<std::size_t>(p + na * q)] *
               Db[static_cast<std::size_t>(j * nb + q)];
      worst = std::max(worst, std::fabs(x - MQ[static_cast<std::size_t>(i + na * j)]));
      size = std::max(size, std::fabs(x));
    }
  return worst;
}

TEST(QmThreeCentreElement, RotationCovariance) {
  // A general rotation about the origin, and one about the A-B axis (A
  // and B stay, T moves).
  const double ax[3] = {2.0 / 3, -1.0 / 3, 2.0 / 3};
  // Unit vector from B to A. The fixed axis ax also has length 1, since 4/9 + 1/9 + 4/9 = 1.
  double u[3] = {PA[0] - PB[0], PA[1] - PB[1], PA[2] - PB[2]};
  const double ru = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
  for (double& x : u) x /= ru;
  for (int kind = 0; kind < 2; ++kind) {
    double Q[9];
    test::axis_rotation(Q, kind == 0 ? ax : u, kind == 0 ? 0.9 : 1.3);
    // The second rotation turns about a line through A, not through the coordinate origin. A
    // therefore maps to itself and B, on the same line, moves by rounding only.
    const double* origin = kind == 0 ? nullptr : PA;
    auto rot = [&](const double* p, double* q) {
      double v[3];
      for (int k = 0; k < 3; ++k) v[k] = p[k] - (origin ? origin[k] : 0.0);
      // Q is stored by columns: Q[k], Q[k + 3] and Q[k + 6] form row k. The offset subtracted
      // before the turn is added back after it.
      for (int k = 0; k < 3; ++k) q[k] = Q[k] * v[0] + Q[k + 3] * v[1] + Q[k + 6] * v[2] + (origin ? origin[k] : 0.0);
    };
    double qa[3], qb[3], qt[3];
    rot(PA, qa);
    rot(PB, qb);
    rot(PT, qt);
    for (const TceCase& c : CASES) {
      const auto rec = records_of(c);
      double size = 0;
      // The matrices for the shells depend on Q alone. The offset used for the second kind is a
      // common translation of the centres, which does not change the block.
      const double err = covariance_error(c, element(c, rec, PA, PB, PT, 0), element(c, rec, qa, qb, qt, 0), Q, size);
      EXPECT_LT(err, 1e-12) << kind << " " << c.la << c.lb << c.flag << c.form;
      EXPECT_GT(size, 1e-3);
    }
  }
}

TEST(QmThreeCentreElement, OnSiteSymmetryAndAxialForm) {
  for (const TceCase& c : CASES) {
    const auto rec = records_of(c);
    const int na = (c.la + 1) * (c.la + 1), nb = (c.lb + 1) * (c.lb + 1);
    // With la equal to lb, na is the size of both sides and (i, j) and (j, i) address mirrored
    // entries. The symmetry is checked in each of the six first-derivative blocks.
    if (c.flag == 0) {
      const Vec G = element(c, rec, PA, PB, PT, 1);
      for (int q = 0; q < 6; ++q)
        for (int i = 0; i < na; ++i)
          for (int j = 0; j < i; ++j) {
            EXPECT_NEAR(G[static_cast<std::size_t>(q * na * na + i + na * j)],
                        G[static_cast<std::size_t>(q * na * na + j + na * i)], 1e-15);
          }
    }
    // T on the axis of A and B along z: the block couples equal m only,
    // with equal values for +m and -m.
    const double A[3] = {0.0, 0.0, 1.1}, B[3] = {0.0, 0.0, -0.8}, T[3] = {0.0, 0.0, 2.6};
    const Vec M = element(c, rec, A, B, T, 0);
    // Splits a flat index into degree l and order m, with m stored as 0, +1, -1, +2, -2 within a
    // shell. For f = 7, sqrt(7.5) = 2.74 gives l = 2, k = 3 and m = 2; f = 8 gives k = 4 and m =
    // -2. Adding 0.5 keeps perfect squares clear of a rounding step down.
    auto m_of = [](int f, int& l) {
      l = static_cast<int>(std::sqrt(f + 0.5));
      const int k = f - l * l;
      return k == 0 ? 0 : (k % 2 == 1 ? (k + 1) / 2 : -(k / 2));
    };
    double offaxis = 0, onaxis = 0;
    for (int i = 0; i < na; ++i)
      for (int j = 0; j < nb; ++j) {
        // The degrees are filled in but not compared: on the axis, shells of different l may
        // couple as long as m is the same.
        int li = 0, lj = 0;
        const int mi = m_of(i, li), mj = m_of(j, lj);
        const double v = M[static_cast<std::size_t>(i + na * j)];
        if (mi != mj) {
          offaxis = std::max(offaxis, std::fabs(v));
        } else {
          onaxis = std::max(onaxis, std::fabs(v));
          // The function with -m directly follows the one with +m, so the partner entry is one
          // further in both directions. A +m function is never the last of its shell, so i + 1 and
          // j + 1 stay inside the block.
          if (mi > 0) {
            EXPECT_NEAR(v, M[static_cast<std::size_t>(i + 1 + na * (j + 1))], 1e-14);
          }
        }
      }
    EXPECT_LT(offaxis, 1e-14) << c.la << c.lb << c.flag;
    EXPECT_GT(onaxis, 1e-4);
  }
}

TEST(QmThreeCentreElement, DerivativesMatchDifferences) {
  for (const TceCase& c : CASES) {
    const auto rec = records_of(c);
    const int n = (c.la + 1) * (c.la + 1) * (c.lb + 1) * (c.lb + 1);
    const Vec G = element(c, rec, PA, PB, PT, 1);
    // Coordinate k of centre x (0 A, 1 B, 2 T) moved to t.
    auto at = [&](int x, int k, double t) {
      double P[3][3] = {{PA[0], PA[1], PA[2]}, {PB[0], PB[1], PB[2]}, {PT[0], PT[1], PT[2]}};
      P[x][k] = t;
      return element(c, rec, P[0], P[1], P[2], 0);
    };
    double worst = 0;
    for (int x = 0; x < 3; ++x)
      for (int k = 0; k < 3; ++k) {
        // The coordinate's undisplaced value, around which the difference is taken. The other
        // eight coordinates stay where they are.
        const double x0 = (x == 0 ? PA : x == 1 ? PB : PT)[k];
        for (int e = 0; e < n; ++e) {
          const double fd =
              test::central_difference([&](double t) { return at(x, k, t)[static_cast<std::size_t>(e)]; }, x0, 1e-3);
          // The derivative blocks lie one after another with n values each: block k belongs to A
          // and block 3 + k to B.
          const double ga = G[static_cast<std::size_t>(k * n + e)], gb = G[static_cast<std::size_t>((3 + k) * n + e)];
          // The kernel returns no block for T. Moving all three centres together changes nothing,
          // so the three derivatives add up to zero and the one by T is minus the sum of the other
          // two.
          const double an = x == 0 ? ga : x == 1 ? gb : -(ga + gb);
          worst = std::max(worst, std::fabs(an - fd));
        }
      }
    EXPECT_LT(worst, 1e-8) << c.la << c.lb << c.flag << c.form;
  }
}

TEST(QmThreeCentreElement, SecondDerivativesMatchDifferences) {
  // The braced list holds copies of five cases, which live as long as the loop. CASES[4], the 3-3
  // block, is not among them.
  for (const TceCase& c : {CASES[0], CASES[1], CASES[2], CASES[3], CASES[5]}) {
    const auto rec = records_of(c);
    const int n = (c.la + 1) * (c.la + 1) * (c.lb + 1) * (c.lb + 1);
    const Vec H = element(c, rec, PA, PB, PT, 2);
    // Only A and B are displaced, as the second derivatives are returned for these two centres.
    auto first = [&](int x, int k, double t) {
      double P[2][3] = {{PA[0], PA[1], PA[2]}, {PB[0], PB[1], PB[2]}};
      P[x][k] = t;
      return element(c, rec, P[0], P[1], PT, 1);
    };
    double worst = 0, size = 0;
    for (int x = 0; x < 2; ++x)
      for (int k = 0; k < 3; ++k) {
        const double x0 = (x == 0 ? PA : PB)[k], h = 1e-4;
        // Both displaced gradients are computed once per coordinate and then serve every pair of
        // y, d and e below.
        const Vec gp = first(x, k, x0 + h), gm = first(x, k, x0 - h);
        // Differentiated block y (0 A, 1 B), component d.
        for (int y = 0; y < 2; ++y)
          for (int d = 0; d < 3; ++d) {
            int blk;
            if (x == y) {
              // Second derivatives by one centre are a packed lower triangle, blocks 0 to 5 for A
              // and 15 to 20 for B. For z and y, hi = 2 and lo = 1 give 3 + 1 = 4, so block 4 for
              // A and 19 for B, whichever was differentiated first.
              const int hi = std::max(k, d), lo = std::min(k, d);
              blk = (x == 0 ? 0 : 15) + hi * (hi + 1) / 2 + lo;
            } else {
              // The mixed blocks 6 to 14 form a full 3 by 3 table with the coordinate of A running
              // fastest. x of A with z of B is 6 + 3 * 2 + 0 = 12. The coordinates must be sorted
              // by centre, not by order of differentiation, because x of A with z of B differs
              // from z of A with x of B.
              const int ca = x == 0 ? k : d, cb = x == 0 ? d : k;
              blk = 6 + 3 * cb + ca;
            }
            for (int e = 0; e < n; ++e) {
              const std::size_t at = static_cast<std::size_t>((3 * y + d) * n + e);
              // The two-point difference has an error that grows with h squared, and its rounding
              // error grows with 1 / h. The bounds below depend on this step.
              const double fd = (gp[at] - gm[at]) / (2 * h);
              const double an = H[static_cast<std::size_t>(blk * n + e)];
              worst = std::max(worst, std::fabs(an - fd));
              size = std::max(size, std::fabs(an));
            }
          }
      }
    EXPECT_LT(worst, 1e-7) << c.la << c.lb << c.flag << c.form;
    EXPECT_GT(size, 1e-3);
  }
}

TEST(QmThreeCentreElement, CheckPrintsThirtyThreeSmallDifferences) {
  test::init_runtime();
  const TceCase c{1, 2, 1, 1};
  const auto rec = records_of(c);
  // One array serves three two-centre sets, which start at records 0, 10 and 20.
  std::vector<qm_radial_rec> pair(40);
  for (int i = 0; i < 40; ++i) {
    qm_radial_rec& p = pair[static_cast<std::size_t>(i)];
    p = qm_radial_rec{};
    p.d[0] = 0.8 + 0.02 * (i % 5);
    p.d[1] = 0.5 - 0.05 * (i % 3);
    p.d[2] = 0.05 * std::sin(1.0 + i);
    p.form = i % 2;
  }
  // The first pass hands over the triad records. The second passes a null pointer in their place,
  // with 2 as first degree, and checks the chain.
  for (int use_chain = 0; use_chain < 2; ++use_chain) {
    const test::ChildResult r = test::run_in_child([&] {
      // A and B go in as writable local copies, so the shared constants keep their values for the
      // other tests.
      double A[3] = {PA[0], PA[1], PA[2]}, B[3] = {PB[0], PB[1], PB[2]};
      qm_check_three_centre_element(A, B, PT, use_chain ? nullptr : rec.data(), pair.data(), pair.data() + 10,
                                    pair.data() + 20, use_chain ? 2 : c.la, c.lb, 1, 2, c.flag);
    });
    // On a non-zero status the captured text is shown and the test ends, as counting lines in a
    // broken output would say nothing.
    ASSERT_EQ(r.status, 0) << r.out;
    int lines = 0;
    double worst = 0;
    // Each comparison line carries one "max=". The number starts four characters after the match,
    // and the next search starts there too, so no line is counted twice.
    for (std::size_t at = r.out.find("max="); at != std::string::npos; at = r.out.find("max=", at + 4)) {
      ++lines;
      worst = std::max(worst, std::atof(r.out.c_str() + at + 4));
    }
    EXPECT_EQ(lines, 33) << use_chain;
    EXPECT_LT(worst, 1e-6) << use_chain;
    EXPECT_NE(r.out.find("Hxi: max="), std::string::npos);
    EXPECT_NE(r.out.find("Hzyij: max="), std::string::npos);
    EXPECT_NE(r.out.find("\ndiff:\n"), std::string::npos);
  }
}

TEST(QmThreeCentreElement, SpecRecordEvaluatesEitherElement) {
  const TceCase c{2, 1, 1, 1};
  const auto rec = records_of(c);
  std::vector<qm_radial_rec> pair(30);
  for (int i = 0; i < 30; ++i) {
    qm_radial_rec& p = pair[static_cast<std::size_t>(i)];
    p = qm_radial_rec{};
    p.d[0] = 0.7 + 0.03 * (i % 4);
    p.d[1] = 0.4 - 0.05 * (i % 3);
    p.d[2] = 0.05 * std::cos(1.0 + i);
    p.form = i % 2;
  }
  // This record sets params and none of the chain's sets; the chain record below does the reverse.
  // The fields left out keep their defaults.
  qm_three_centre_spec_rec three;
  three.params = rec.data();
  three.la = c.la;
  three.lb = c.lb;
  three.flag = c.flag;
  // The chain on the on-site block of T (l 2) through A (l 1) and B (l 2).
  qm_three_centre_spec_rec chain;
  chain.set_ta = pair.data();
  chain.set_tb = pair.data() + 10;
  chain.set_ab = pair.data() + 20;
  // For the chain both sides of the block belong to T, so la and lb are equal, while l_a and l_b
  // are the degrees summed over on A and B.
  chain.la = 2;
  chain.lb = 2;
  chain.l_a = 1;
  chain.l_b = 2;
  for (const qm_three_centre_spec_rec* spec : {&three, &chain}) {
    // The sizes differ between the two: 9 * 4 = 36 values for the first record and 9 * 9 = 81 for
    // the chain.
    const int n = (spec->la + 1) * (spec->la + 1) * (spec->lb + 1) * (spec->lb + 1);
    auto eval = [&](const double* A, const double* B, const double* T, int order) {
      Vec out(static_cast<std::size_t>(n * (order == 0 ? 1 : 6)), 0.0);
      qm_three_centre_eval(out.data(), A, B, T, *spec, order);
      return out;
    };
    const Vec M = eval(PA, PB, PT, 0), G = eval(PA, PB, PT, 1);
    const double s[3] = {0.4, -1.3, 0.8};
    double A[3], B[3], T[3];
    // All three centres get the same shift, so their differences change by rounding only. This is
    // why a small tolerance is used below and not equality.
    for (int k = 0; k < 3; ++k) A[k] = PA[k] + s[k], B[k] = PB[k] + s[k], T[k] = PT[k] + s[k];
    const Vec Ms = eval(A, B, T, 0);
    double size = 0;
    for (int e = 0; e < n; ++e) {
      EXPECT_NEAR(Ms[static_cast<std::size_t>(e)], M[static_cast<std::size_t>(e)], 1e-12);
      size = std::max(size, std::fabs(M[static_cast<std::size_t>(e)]));
    }
    EXPECT_GT(size, 1e-3) << (spec == &chain);
    double worst = 0;
    for (int x = 0; x < 2; ++x)
      for (int k = 0; k < 3; ++k) {
        auto moved = [&](double t) {
          double P[2][3] = {{PA[0], PA[1], PA[2]}, {PB[0], PB[1], PB[2]}};
          P[x][k] = t;
          return eval(P[0], P[1], PT, 0);
        };
        const double x0 = (x == 0 ? PA : PB)[k];
        for (int e = 0; e < n; ++e) {
          const double fd = test::central_difference([&](double t) { return moved(t)[static_cast<std::size_t>(e)]; }, x0, 1e-3);
          // Block 3 * x + k holds the derivative by coordinate k of centre x, so y of B is block
          // 4.
          worst = std::max(worst, std::fabs(G[static_cast<std::size_t>((3 * x + k) * n + e)] - fd));
        }
      }
    EXPECT_LT(worst, 1e-8) << (spec == &chain);
  }
}

} // namespace
}  // namespace qm_three_centre_element_test
} // namespace talvero
