// Local-fit writers and half-transform drivers on any number of processes:
// every process stores exactly the reference integrals of its own row
// atoms, the counts summed on the master equal the stored totals, and the
// master's half-transform / back-contraction results match dense sums.
#include "integrals/local_fit/local_fit_writers.hpp"

#include "local_fit_writers_support.hpp"
#include "runtime/run.hpp"
#include "test_record_names.hpp"
#include "scf/record_names.hpp"

#include <gtest/gtest.h>

namespace talvero::test {
namespace local_fit_writers_mpi_test {
namespace {

using i64 = std::int64_t;

const std::vector<double> kCoords = {0.0, 0.0, 0.0, 1.5, 0.3, -0.2, -0.6, 1.4, 0.9, 2.2, -1.1, 0.4};

TEST(LocalFitWritersMpi, DealtRowsStoreTheReference) {
  FitSystem sys(kCoords, {0, 1, 1, 0}, orbital_elements(), fit_elements());
  const auto T = sys.reference_tensor();
  const LocalFitSetup set = local_fit_setup_lists(sys, 1e-12);
  for (int w = 0; w < 3; ++w) {
    std::vector<i64> integrals = set.integrals, blocks(set.blocks.size(), 0);
    kWriters[w](rec::VMNN, rec::IMNN, sys.orbital, sys.fit, set.Kpr.data(), set.Krr.data(), 1e-12,
                integrals.data(), blocks.data(), 0);
    const StoredRecords r = read_stored(sys, rec::VMNN, rec::IMNN);
    double err = 0.0;
    i64 count = 0;
    for_each_stored(sys, r, [&](int a, int b, int P, double v) {
      err = std::max(err, std::fabs(v - T[(static_cast<std::size_t>(P) * sys.nbf() + a) * sys.nbf() + b]));
      ++count;
    });
    EXPECT_LT(err, 1e-11);
    std::vector<i64> all(run_state.nproc, 0);
    all[run_state.rank] = count;
    message(all.data(), run_state.nproc, MSG_LONG, 0, '+');
    if (run_state.master) {
      i64 total = 0;
      for (int p = 0; p < run_state.nproc; ++p) {
        EXPECT_EQ(all[p], integrals[p]);
        total += all[p];
      }
      EXPECT_EQ(total, integrals[run_state.nproc]);
      // No cut: every (a, b, P) stored once.
      EXPECT_EQ(static_cast<i64>(sys.nbf()) * sys.nbf() * sys.nfit(), total);
    }
    rec_free(rec::VMNN);
    rec_free(rec::IMNN);
  }
}

TEST(LocalFitWritersMpi, HalfTransformAndBackContract) {
  FitSystem sys(kCoords, {0, 1, 1, 0}, orbital_elements(), fit_elements());
  const auto T = sys.reference_tensor();
  const LocalFitSetup set = local_fit_setup_lists(sys, 1e-12);
  const HalfBackCheck r = half_back_check(sys, set, T, 1e-12, 2, 2, 4);
  if (run_state.master) {
    EXPECT_LT(r.half_error, 1e-11);
    EXPECT_LT(r.full_error, 1e-10);
    EXPECT_LT(r.back_error, 1e-10);
    EXPECT_LT(r.adjoint_error, 1e-10);
    EXPECT_TRUE(r.outside_kept);
  }
}

} // namespace
}  // namespace local_fit_writers_mpi_test
} // namespace talvero::test
