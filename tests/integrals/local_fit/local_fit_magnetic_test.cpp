// Magnetic three-centre fit records against the slow first-moment
// reference: every stored value exact, everything left out below the
// threshold, the counts as documented, and the estimates record.
#include "integrals/local_fit/local_fit_magnetic.hpp"

#include "magnetic_fit_reference.hpp"
#include "test_support.hpp"
#include "test_record_names.hpp"
#include "scf/record_names.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace talvero::test {
namespace local_fit_magnetic_test {
namespace {

using i64 = std::int64_t;

TEST(LocalFitMagnetic, RecordsHoldTheReferenceIntegrals) {
  init_runtime(256, 64);
  FitSystem sys({0.1, -0.2, 0.3, 1.5, 0.4, -0.9}, {0, 1}, orbital_elements(), fit_elements());
  const auto R = magnetic_reference_tensor(sys);
  const int nbf = sys.nbf(), nfit = sys.nfit(), nS = sys.orbital->nshell;
  double big = 0.0;
  for (double v : R) big = std::max(big, std::fabs(v));
  ASSERT_GT(big, 1e-2); // the cross product does not vanish for this geometry
  for (double thr : {1e-13, 2e-3}) {
    SCOPED_TRACE(thr);
    std::vector<i64> integrals(2, -1), blocks(2, -1);
    int2e_fit3c_store_magnetic(rec::VhMNN, rec::IhMNN, rec::QNN, sys.orbital, sys.fit, integrals.data(),
                               thr, blocks.data());
    std::vector<char> held(R.size(), 0);
    double err = 0.0;
    const auto rows = for_each_magnetic(sys, rec::VhMNN, rec::IhMNN, [&](int k, int a, int b, int P, double v) {
      const std::size_t x = ((static_cast<std::size_t>(k) * nbf + a) * nbf + b) * nfit + P;
      held[x] = 1;
      err = std::max(err, std::fabs(v - R[x]));
    });
    EXPECT_LT(err, 1e-11);
    double left = 0.0;
    for (std::size_t x = 0; x < R.size(); ++x)
      if (!held[x]) left = std::max(left, std::fabs(R[x]));
    EXPECT_LE(left, thr);
    // Every shell is a row of this process; counts: nA nB blocks and
    // 3 TA TB integrals per row shell.
    ASSERT_EQ(static_cast<std::size_t>(nS), rows.size());
    i64 b = 0, n = 0;
    for (const auto& row : rows) {
      int TA = 0, TB = 0;
      for (int s : row.listA) TA += sys.orbital->shell_first[s + 1] - sys.orbital->shell_first[s];
      for (int Q : row.listB) TB += sys.fit->shell_first[Q + 1] - sys.fit->shell_first[Q];
      b += static_cast<i64>(row.listA.size()) * row.listB.size();
      n += 3 * static_cast<i64>(TA) * TB;
    }
    EXPECT_EQ(b, blocks[0]);
    EXPECT_EQ(b, blocks[1]);
    EXPECT_EQ(n, integrals[1]);
    // Functions of one centre give no cross product: a row lists only the
    // shells of the other atom.
    if (thr < 1e-6) {
      EXPECT_EQ((std::vector<int>{4, 5}), rows[0].listA);
    }
    // The estimates record: the diagonal estimate bounds sqrt((ss|ss)) > 0.
    std::vector<double> Q(static_cast<std::size_t>(nS) * (nS + 1) / 2);
    rec_read(rec::QNN, 0, Q.data(), 8 * static_cast<i64>(Q.size()));
    for (int s = 0; s < nS; ++s) EXPECT_GT(Q[static_cast<std::size_t>(s) * (s + 3) / 2], 0.0);
    rec_free(rec::VhMNN);
    rec_free(rec::IhMNN);
    rec_free(rec::QNN);
  }
}

} // namespace
}  // namespace local_fit_magnetic_test
} // namespace talvero::test
