// The fitted Coulomb potential V x with the two-centre integrals computed on
// the fly, on any number of processes: the master's output record equals
// the product of the packed fit metric with x, summed in dense loops here;
// only the first M values of the output record change.
#include "scf/local/local_fit_dft.hpp"

#include "../../integrals/coulomb_fit/fit_projection_support.hpp"
#include "integrals/coulomb_fit/coulomb_metric.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/record_names.hpp"
#include "molecules.hpp"
#include "random_data.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "test_record_names.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace talvero::test {
namespace local_fit_dft_potential_mpi_test {
namespace {

TEST(LocalFitDftPotentialMpi, DirectPotentialEqualsStoredMetricProduct) {
  init_runtime(64, 64);
  const std::vector<double> coords = {0.1, -0.2, 0.3, 1.5, 0.4, -0.2, -0.7, 1.3, 0.9};
  FitSystem sys(coords, {0, 1, 1}, orbital_elements(), fit_elements());
  const int M = sys.nfit();
  if (run_state.master) {
    store_model_molecule({8, 1, 1}, coords);
    bas_store(rec::Basis2, sys.fit);
  }
  std::vector<double> V(static_cast<std::size_t>(M) * (M + 1) / 2);
  int2e_aux_coulomb_metric(V.data(), sys.fit, 0, 0.0);
  const std::vector<double> x = random_vec(static_cast<std::size_t>(M), 5u);
  const std::vector<double> y0 = random_vec(static_cast<std::size_t>(2 * M), 6u);
  if (run_state.master) {
    rec_alloc(rec::test::In, 8 * std::int64_t{M});
    rec_write(rec::test::In, 0, x.data(), 8 * std::int64_t{M});
    rec_alloc(rec::test::Out, 16 * std::int64_t{M});
    rec_write(rec::test::Out, 0, y0.data(), 16 * std::int64_t{M});
  }
  lri_fit_coulomb_potential_direct(rec::Molecule, rec::Basis2, rec::test::Out, rec::test::In);
  if (!run_state.master) return;
  std::vector<double> y(y0.size());
  rec_read(rec::test::Out, 0, y.data(), 16 * std::int64_t{M});
  for (int P = 0; P < M; ++P) {
    double want = 0.0;
    for (int Q = 0; Q < M; ++Q) want += V[P >= Q ? P * (P + 1) / 2 + Q : Q * (Q + 1) / 2 + P] * x[Q];
    EXPECT_NEAR(y[P], want, 1e-11 * (1.0 + std::fabs(want))) << P;
    EXPECT_EQ(y[M + P], y0[M + P]);
  }
}

} // namespace
}  // namespace local_fit_dft_potential_mpi_test
} // namespace talvero::test
