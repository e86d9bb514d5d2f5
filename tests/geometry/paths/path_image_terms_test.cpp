// Image terms of a path point in internal coordinates: the neighbour
// derivatives against central differences of the terms themselves, and the
// plain-gradient mode.
#include "geometry/coordinates/ic_generation.hpp"
#include "geometry/coordinates/internal_coordinates.hpp"
#include "geometry/paths/path_image_terms.hpp"
#include "random_data.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace talvero {
namespace path_image_terms_test {
namespace {

using Vec = std::vector<double>;

// Owns the arrays of one image; input() hands out raw pointers into them. The case must therefore
// outlive the input, and its vectors must not be resized while the input is in use. Changing an
// element in place is fine: the next call sees the new value.
struct ImageCase {
  Vec x, xm, xp, g, H, m, W;
  std::vector<int> list;
  int v = 9, w = 0;
  path_image_input input(int mode, int prev, int next) const {
    path_image_input in;
    in.x = x.data(), in.g = g.data(), in.H = H.data(), in.xm = xm.data(), in.xp = xp.data();
    in.m = m.data(), in.W = W.data(), in.list = list.data(), in.v = v, in.w = w;
    in.has_prev = prev, in.has_next = next, in.mode = mode;
    return in;
  }
};

// A bent water with two neighbours displaced differently in all three atoms. The gradient and
// Hessian are random numbers unrelated to the geometry, since the terms take both as given.
ImageCase water_case() {
  ImageCase c;
  c.x = {0.0, 0.0, 0.22, 0.0, 1.43, -0.89, 0.0, -1.43, -0.89};
  c.xm = {0.0, 0.05, 0.20, 0.1, 1.40, -0.95, 0.0, -1.38, -0.92};
  c.xp = {0.05, 0.0, 0.25, 0.0, 1.50, -0.80, -0.1, -1.50, -0.85};
  const int Z[] = {8, 1, 1};
  c.list.assign(5 * 40, 0);
  c.w = ic_generate_coordinates(c.list.data(), c.x.data(), Z, 3, 38);
  // Five integers per record; one record beyond the w counted coordinates is kept.
  c.list.resize(5 * (c.w + 1));
  c.W.assign(c.w, 0.0);
  ic_set_per_kind_values(c.list.data(), c.W.data(), 1.0, 0.25, 0.125);
  c.g = test::random_values(9, 3, -0.1, 0.1);
  // Packed lower triangle of a symmetric 9 x 9 matrix: 9 * 10 / 2 = 45 values.
  c.H = test::random_values(45, 4, -0.2, 0.2);
  c.m = {16, 16, 16, 1, 1, 1, 1, 1, 1};
  return c;
}

// Result buffers together with the output record that points into them. A copy's record would
// still point at the source's buffers, so use each object where it was built. Without derivs just
// the gradient buffer is attached here, enough for the displaced evaluations.
struct Terms {
  Vec gp, D0, Dm, Dp, a1, a2, a3, a4;
  path_image_output out;
  explicit Terms(int v, bool derivs) : gp(v), D0(v * v), Dm(v * v), Dp(v * v), a1(v), a2(v), a3(v), a4(v) {
    out.gperp = gp.data();
    if (derivs) {
      out.D0 = D0.data(), out.Dm = Dm.data(), out.Dp = Dp.data();
      out.dLm_x = a1.data(), out.dLp_x = a2.data(), out.dLm_xm = a3.data(), out.dLp_xp = a4.data();
    }
  }
};

TEST(PathImageTerms, NeighbourDerivativesMatchDifferences) {
  test::init_runtime();
  ImageCase c = water_case();
  const int v = c.v;
  Terms T(v, true);
  path_ic_image_terms(T.out, c.input(1, 1, 1));
  // Both lengths must be clearly non-zero, or the comparisons below could pass on vanishing terms.
  EXPECT_GT(T.out.Lm, 0.01);
  EXPECT_GT(T.out.Lp, 0.01);
  for (int which = 0; which < 2; ++which) {
    // A reference into the case, so that each c.input() below reads the displaced coordinate.
    Vec& y = which == 0 ? c.xm : c.xp;
    for (int a = 0; a < v; ++a) {
      Terms p(v, false), q(v, false);
      const double y0 = y[a];
      y[a] = y0 + 1e-5;
      path_ic_image_terms(p.out, c.input(1, 1, 1));
      y[a] = y0 - 1e-5;
      path_ic_image_terms(q.out, c.input(1, 1, 1));
      // Restored from the saved value; adding the step back could leave a rounding error for the
      // following coordinates.
      y[a] = y0;
      // Row a is the displaced neighbour coordinate, column b the gradient component that
      // responds, so a transposed block would fail.
      const Vec& D = which == 0 ? T.Dm : T.Dp;
      for (int b = 0; b < v; ++b)
        EXPECT_NEAR(D[a * v + b], (p.gp[b] - q.gp[b]) / 2e-5, 1e-6) << which << " " << a << " " << b;
      const double dL = which == 0 ? (p.out.Lm - q.out.Lm) / 2e-5 : (p.out.Lp - q.out.Lp) / 2e-5;
      EXPECT_NEAR(which == 0 ? T.a3[a] : T.a4[a], dL, 1e-7) << which << " " << a;
    }
  }
}

TEST(PathImageTerms, PlainGradientModeAndMissingNeighbour) {
  test::init_runtime();
  const ImageCase c = water_case();
  const int v = c.v;
  Terms T(v, true);
  path_ic_image_terms(T.out, c.input(0, 0, 1));
  // The absent previous neighbour gives exactly zero, while the next one is still measured
  // although the mode is plain.
  EXPECT_EQ(T.out.Lm, 0.0);
  EXPECT_GT(T.out.Lp, 0.01);
  for (int i = 0; i < v; ++i) {
    // Exact equality: in this mode the gradient has to come through without any arithmetic that
    // rounds.
    EXPECT_EQ(T.gp[i], c.g[i]);
    for (int j = 0; j < v; ++j) {
      // The full square block is compared with the packed triangle, larger index first: i = 1, j =
      // 2 reads element 2 * 3 / 2 + 1 = 4, the same as i = 2, j = 1.
      EXPECT_EQ(T.D0[i * v + j], c.H[i >= j ? i * (i + 1) / 2 + j : j * (j + 1) / 2 + i]);
      EXPECT_EQ(T.Dm[i * v + j], 0.0);
      EXPECT_EQ(T.Dp[i * v + j], 0.0);
    }
  }
}

// The largest deviation the developer check reports on the lines of a tag,
// and how many lines it printed.
std::pair<double, int> reported(const std::string& out, const std::string& tag, bool lengths) {
  double worst = 0;
  int lines = 0;
  // With no match the result is {0, 0}, which passes any bound on the deviation; the caller has to
  // compare the line count as well.
  for (std::size_t at = out.find(tag); at != std::string::npos; at = out.find(tag, at + 1)) {
    const char* line = out.c_str() + at + tag.size();
    double d = 0;
    if (lengths) {
      int k = 0;
      double a = 0, n = 0;
      // A length line holds an index, two values and the deviation in parentheses, as in "3)=0.5
      // 0.5 (0.0001)" after the tag. A line of another form returns 1e30, so the caller's bound
      // fails.
      if (std::sscanf(line, "%d)=%lf %lf (%lf)", &k, &a, &n, &d) != 4) return {1e30, lines};
    } else {
      d = std::atof(line);
    }
    worst = std::max(worst, std::abs(d));
    ++lines;
  }
  return {worst, lines};
}

TEST(PathImageTerms, DeveloperCheckShowsSmallDifferences) {
  test::init_runtime();
  const ImageCase c = water_case();
  struct Flags {
    int mode, prev, next;
  };
  // Both neighbours, each one alone, and the plain-gradient mode.
  for (const Flags f : {Flags{1, 1, 1}, Flags{1, 1, 0}, Flags{1, 0, 1}, Flags{0, 1, 1}}) {
    SCOPED_TRACE(testing::Message() << f.mode << f.prev << f.next);
    const std::string out = test::capture_stdout([&] { path_ic_image_check(c.input(f.mode, f.prev, f.next)); });
    char head[64];
    std::snprintf(head, sizeof head, "ka=%d,kb=%d,kp=%d\n", f.prev, f.next, f.mode);
    // Searching backwards from position 0 can match at the start only, so the header must be the
    // first output; {1, 1, 0} expects "ka=1,kb=0,kp=1".
    EXPECT_EQ(out.rfind(head, 0), 0u) << out.substr(0, 200);
    // Multiplying by the flag makes the expected count 9 for a present neighbour and 0 for an
    // absent one, so stray lines fail too.
    const struct {
      const char* tag;
      bool lengths;
      int lines;
    } rows[] = {{" max(fx)=", false, c.v},           {" max(fxa)=", false, f.prev * c.v},
                {" max(fxb)=", false, f.next * c.v}, {" sax(", true, f.prev * c.v},
                {" sxa(", true, f.prev * c.v},       {" sbx(", true, f.next * c.v},
                {" sxb(", true, f.next * c.v}};
    for (const auto& r : rows) {
      const auto [worst, lines] = reported(out, r.tag, r.lengths);
      EXPECT_EQ(lines, r.lines) << r.tag;
      // Central differences of step 0.001: deviations of order 1e-4 at most
      // (they fall a hundredfold with a tenfold smaller step).
      EXPECT_LT(worst, 5e-4) << r.tag;
    }
  }
}

} // namespace
}  // namespace path_image_terms_test
} // namespace talvero
