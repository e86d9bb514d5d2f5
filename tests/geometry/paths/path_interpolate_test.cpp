// Interpolation between two end structures: the ends keep their internal
// geometry, and consecutive points come out equally far apart.
#include "geometry/paths/path_tasks.hpp"
#include "molecule/superposition.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace talvero {
namespace path_interpolate_test {
namespace {

using Vec = std::vector<double>;
using test::capture_stdout;

double distance(const double* x, int i, int j) {
  double s = 0;
  for (int c = 0; c < 3; ++c) s += (x[3 * i + c] - x[3 * j + c]) * (x[3 * i + c] - x[3 * j + c]);
  return std::sqrt(s);
}

// Weighted squared distance of two structures after optimal superposition.
double superposed(const double* a, const double* b, const Vec& w, int natom) {
  Vec x(a, a + 3 * natom), wa(natom);
  // The weights come one per coordinate, but the superposition takes one per atom. The first of
  // each triple is used, which relies on the three being equal.
  for (int i = 0; i < natom; ++i) wa[i] = w[3 * i];
  double f = 0;
  mol_superpose_value(&f, x.data(), b, wa.data(), natom);
  return f;
}

TEST(PathInterpolation, EndsKeepTheirShapeAndSegmentsAreEqual) {
  test::init_runtime();
  // Water bending and stretching; H-O-H from 104 to 150 degrees.
  const int natom = 3, n = 9, N = 5;
  const Vec first = {0.0, 0.0, 0.22, 0.0, 1.43, -0.89, 0.0, -1.43, -0.89};
  const Vec last = {0.0, 0.0, 0.10, 0.0, 1.75, -0.40, 0.3, -1.75, -0.45};
  const Vec w = {16, 16, 16, 1, 1, 1, 1, 1, 1};
  const int Z[] = {8, 1, 1};
  // Only the two ends are filled in; the interior points start at zero and have to be constructed
  // by the call.
  Vec X(static_cast<std::size_t>(N) * n, 0.0);
  std::copy(first.begin(), first.end(), X.begin());
  std::copy(last.begin(), last.end(), X.end() - n);
  const std::string out =
      capture_stdout([&] { path_interpolate_structures(X.data(), w.data(), Z, nullptr, n, N, 0); });
  EXPECT_NE(out.find(" iter =  0, ds(max) ="), std::string::npos) << out;
  const double* x0 = X.data();
  const double* xN = X.data() + (N - 1) * n;
  // Interatomic distances do not change under rigid motion, so an end may be shifted or turned and
  // still pass. The last point is allowed a looser tolerance than the first.
  for (auto [i, j] : {std::pair{0, 1}, {0, 2}, {1, 2}}) {
    EXPECT_NEAR(distance(x0, i, j), distance(first.data(), i, j), 1e-12);
    EXPECT_NEAR(distance(xN, i, j), distance(last.data(), i, j), 1e-6);
  }
  // Equal superposed segments (the construction's own stop is 1e-8).
  const double L1 = superposed(X.data() + n, X.data(), w, natom);
  // Rules out a collapsed path, whose segments would all be equal at zero.
  EXPECT_GT(L1, 1e-3);
  // The first segment is the reference, so the comparison starts with the one between points 1 and
  // 2.
  for (int k = 2; k < N; ++k)
    EXPECT_NEAR(superposed(X.data() + k * n, X.data() + (k - 1) * n, w, natom), L1, 1e-7) << k;
}

// Two points leave no interior to place, and identical ends leave no distance to divide; N = 4
// covers the second case with two interior points.
TEST(PathInterpolation, TwoPointsAndIdenticalEndsStopInTheFirstPass) {
  test::init_runtime();
  const int n = 9;
  const Vec a = {0.0, 0.0, 0.22, 0.0, 1.43, -0.89, 0.0, -1.43, -0.89};
  const Vec w(n, 1.0);
  const int Z[] = {8, 1, 1};
  for (int N : {2, 4}) {
    Vec X(static_cast<std::size_t>(N) * n, 0.0);
    std::copy(a.begin(), a.end(), X.begin());
    std::copy(a.begin(), a.end(), X.end() - n);
    const std::string out =
        capture_stdout([&] { path_interpolate_structures(X.data(), w.data(), Z, nullptr, n, N, 0); });
    // One iteration line means that the loop ended in its first pass.
    EXPECT_EQ(test::count_of(out, " iter ="), 1) << out;
    // Compared coordinate by coordinate, not by shape: no point may be shifted or turned against
    // the first.
    for (int k = 1; k < N; ++k)
      for (int i = 0; i < n; ++i) EXPECT_NEAR(X[k * n + i], X[i], 1e-8) << N << " " << k;
  }
}

} // namespace
}  // namespace path_interpolate_test
} // namespace talvero
