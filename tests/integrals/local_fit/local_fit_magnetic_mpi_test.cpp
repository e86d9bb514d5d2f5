// Magnetic three-centre fit records on any number of processes: the rows
// dealt by the writer's own estimates cover every significant integral
// exactly once, each stored value is the first-moment reference, and the
// counts summed on the master follow the stored rows.
#include "integrals/local_fit/local_fit_magnetic.hpp"

#include "magnetic_fit_reference.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace talvero::test {
namespace {

using i64 = std::int64_t;

TEST(LocalFitMagneticMpi, DealtRowsCoverTheReferenceOnce) {
  FitSystem sys({0.0, 0.0, 0.0, 1.5, 0.3, -0.2, -0.6, 1.4, 0.9}, {0, 1, 1}, orbital_elements(),
                fit_elements());
  const auto R = magnetic_reference_tensor(sys);
  const int nbf = sys.nbf(), nfit = sys.nfit();
  const double thr = 1e-12;
  const int np = run_state.nproc;
  std::vector<i64> integrals(np + 1, -1), blocks(np + 1, -1);
  int2e_fit3c_store_magnetic("VhMNN", "IhMNN", nullptr, sys.orbital, sys.fit, integrals.data(),
                             thr, blocks.data());
  std::vector<double> held(R.size(), 0.0);
  double err = 0.0;
  const auto rows = for_each_magnetic(sys, "VhMNN", "IhMNN", [&](int k, int a, int b, int P, double v) {
    const std::size_t x = ((static_cast<std::size_t>(k) * nbf + a) * nbf + b) * nfit + P;
    held[x] += 1.0;
    err = std::max(err, std::fabs(v - R[x]));
  });
  EXPECT_LT(err, 1e-11);
  std::vector<i64> mine(2 * np, 0);
  for (const auto& row : rows) {
    int TA = 0, TB = 0;
    for (int s : row.listA) TA += sys.orbital->shell_first[s + 1] - sys.orbital->shell_first[s];
    for (int Q : row.listB) TB += sys.fit->shell_first[Q + 1] - sys.fit->shell_first[Q];
    mine[run_state.rank] += static_cast<i64>(row.listA.size()) * row.listB.size();
    mine[np + run_state.rank] += 3 * static_cast<i64>(TA) * TB;
  }
  message(mine.data(), 2 * np, MSG_LONG, 0, '+');
  message(held.data(), static_cast<int>(held.size()), MSG_DOUBLE, 0, '+');
  if (run_state.master) {
    i64 b = 0, n = 0;
    for (int p = 0; p < np; ++p) {
      EXPECT_EQ(mine[p], blocks[p]) << p;
      EXPECT_EQ(mine[np + p], integrals[p]) << p;
      b += mine[p];
      n += mine[np + p];
    }
    EXPECT_EQ(b, blocks[np]);
    EXPECT_EQ(n, integrals[np]);
    int twice = 0, missing = 0;
    for (std::size_t x = 0; x < R.size(); ++x) {
      twice += held[x] > 1.0;
      missing += held[x] == 0.0 && std::fabs(R[x]) > thr;
    }
    EXPECT_EQ(0, twice);
    EXPECT_EQ(0, missing);
  }
  rec_free("VhMNN");
  rec_free("IhMNN");
}

} // namespace
} // namespace talvero::test
