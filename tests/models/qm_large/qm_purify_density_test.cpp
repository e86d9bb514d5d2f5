// Purification edge cases on one process: the linear start alone, a rise of
// E at the first step returning the start, an idempotent start taking
// McWeeny's step, a Hamiltonian with a flat spectrum (no finite scale), and
// an electron count outside 0..N.
#include "models/qm_large/qm_purify_density.hpp"

#include "qm_sparse_cases.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace talvero {
namespace qm_purify_density_test {

using test::distributed_case;
using test::sparse_pattern;

// The band pattern (|i - j| <= 1) of 4 atoms, 10 functions.
struct band {
  std::vector<int> off = test::function_offsets({1, 4, 1, 4});
  sparse_pattern d = test::pattern_where(4, [](int i, int j) { return std::abs(i - j) <= 1; });
  sparse_pattern dd = test::product_pattern(d, d);
};

// One purification run on the band pattern.
struct run : band {
  std::vector<double> P;  // dense result, zero off d
  std::string out;
  run(const std::vector<double>& H, int ne, double p0, int steps, bool capture = true) {
    // The squaring steps take their work space from the memory stack.
    test::init_runtime();
    const int N = off.back();
    const std::vector<double> zero(H.size(), 0.0);
    distributed_case h = test::symmetric_case(d, H, off.data());
    distributed_case p = test::symmetric_case(d, zero, off.data()), save = test::symmetric_case(d, zero, off.data());
    distributed_case p2 = test::symmetric_case(dd, zero, off.data());
    qm_purify_args a;
    a.P = p.blocks.get();
    a.H = h.blocks.get();
    a.P2 = p2.blocks.get();
    a.Psave = save.blocks.get();
    a.offsets = off.data();
    a.p0 = p0;
    a.d_local = p.local.view();
    a.d_global = d.view();
    a.d_owners = p.owners.data();
    a.dd_local = p2.local.view();
    a.dd_global = dd.view();
    a.dd_owners = p2.owners.data();
    a.electrons = ne;
    a.functions = N;
    a.size_p = static_cast<std::int64_t>(p.blocks.data.size());
    a.size_p2 = static_cast<std::int64_t>(p2.blocks.data.size());
    a.max_steps = steps;
    if (capture) out = test::capture_stdout([&] { qm_purify_density(a); });
    else qm_purify_density(a);
    std::vector<double> packed(static_cast<std::size_t>(N) * (N + 1) / 2);
    qm_sparse_dense_copy(packed.data(), p.blocks.get(), off.data(), off.data(), p.local.view(), 0, 0, 0);
    P = test::dense_of_lower(packed, N);
  }
};

// H on the band pattern.
std::vector<double> band_hamiltonian(unsigned seed) {
  const band shape;
  const int N = shape.off.back();
  std::vector<double> H = test::random_dense(N, N, seed, true);
  for (int r = 0; r < N; ++r)
    for (int c = 0; c < N; ++c) {
      int ar = 0, ac = 0;
      while (shape.off[ar + 1] <= r) ++ar;
      while (shape.off[ac + 1] <= c) ++ac;
      if (!shape.d.has(ar, ac)) H[r + c * N] = 0.0;
    }
  return H;
}

TEST(QmPurifyDensity, NoStepsGiveTheLinearStartWithTheElectronCount) {
  const std::vector<double> H = band_hamiltonian(3);
  const int N = 10, ne = 3;
  const run r(H, ne, 1.0, 0);
  // fmin, fmax from the printed line; the start is (lambda/N)(mu I - H) + (ne/N) I.
  double fmin = 0, fmax = 0, mu = 0;
  ASSERT_EQ(std::sscanf(r.out.c_str(), "fmin=%lf fmax=%lf fn=%lf", &fmin, &fmax, &mu), 3) << r.out;
  double trace = 0.0;
  for (int k = 0; k < N; ++k) trace += H[k + k * N];
  EXPECT_NEAR(mu, trace / N, 1e-10);
  const double lambda = std::min(ne / (fmax - mu), (N - ne) / (mu - fmin));
  double worst = 0.0, t = 0.0;
  for (int c = 0; c < N; ++c)
    for (int q = 0; q < N; ++q) {
      const double want = lambda / N * ((q == c ? mu : 0.0) - H[q + c * N]) + (q == c ? double(ne) / N : 0.0);
      worst = std::max(worst, std::fabs(r.P[q + c * N] - want));
    }
  for (int k = 0; k < N; ++k) t += r.P[k + k * N];
  EXPECT_LT(worst, 1e-9);  // the printed bounds carry ten decimals
  EXPECT_NEAR(t, ne, 1e-12);
  EXPECT_EQ(r.out.find("it="), std::string::npos);
}

TEST(QmPurifyDensity, RiseOfTheObjectiveAtTheFirstStepReturnsTheStart) {
  const std::vector<double> H = band_hamiltonian(5);
  // A large negative weight of the idempotency error makes E rise as soon
  // as the error falls.
  const run start(H, 4, -100.0, 0), r(H, 4, -100.0, 24);
  EXPECT_EQ(r.P, start.P);
  EXPECT_NE(r.out.find("it= 1:"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" *\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("it= 2:"), std::string::npos) << r.out;
}

TEST(QmPurifyDensity, FlatSpectrumHasNoFiniteScaleAndStaysFinite) {
  // H = 2 I: both Gershgorin bounds equal the mean, so the start is (ne/N) I;
  // with ne = N it is idempotent and takes McWeeny's step.
  std::vector<double> H(100, 0.0);
  for (int k = 0; k < 10; ++k) H[k + k * 10] = 2.0;
  for (int ne : {3, 10, 0}) {
    const run r(H, ne, 1.0, 6);
    for (int c = 0; c < 10; ++c)
      for (int q = 0; q < 10; ++q) ASSERT_TRUE(std::isfinite(r.P[q + c * 10])) << r.out;
    double t = 0.0;
    for (int k = 0; k < 10; ++k) t += r.P[k + k * 10];
    if (ne != 3) {
      EXPECT_NEAR(t, ne, 1e-12);
    }
    if (ne == 10) {
      EXPECT_NE(r.out.find("c= 0.5000000000"), std::string::npos) << r.out;
    }
  }
  const run start(H, 3, 1.0, 0);
  for (int c = 0; c < 10; ++c)
    for (int q = 0; q < 10; ++q) EXPECT_DOUBLE_EQ(start.P[q + c * 10], q == c ? 0.3 : 0.0);
}

TEST(QmPurifyDensity, ElectronCountOutsideTheBasisStops) {
  const std::vector<double> H(100, 0.0);
  const test::ChildResult r = test::run_in_child([&] { run(H, 11, 1.0, 3, false); });
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.out.find("a density of 11 electrons of one spin in 10 functions (0 to 10)"), std::string::npos) << r.out;
}

} // namespace qm_purify_density_test
} // namespace talvero
