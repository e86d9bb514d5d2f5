// The density-penalty SCF check with the integral quartets dealt over the
// processes: every process takes the same passes, and the master's result
// is the dense Fock matrix of its final orbitals with those orbitals
// stationary, whatever the process count.
#include "density_penalty_fixture.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <string>

namespace talvero {
namespace density_penalty_scf_mpi_test {

namespace pen = test::penalty;

TEST(DensityPenaltyScfMpi, ConvergesToTheDenseFixedPointOnAnyProcessCount) {
  const pen::model m = pen::make_model();
  pen::store(m);
  const density_penalty_records r = pen::records();
  const double lambda = 2.0;
  const std::string out =
      test::capture_stdout([&] { test_density_penalty_scf(r, lambda, 1e-8, pen::kA, pen::kN, 80); });
  if (!run_state.master) return;
  EXPECT_NE(out.find(" converged!"), std::string::npos) << out;
  const pen::Mat C = pen::read(r.Cmo, pen::kN * pen::kN);
  const pen::Mat Frec = pen::read(r.F, pen::kNp);
  const pen::Mat F = pen::dense_fock(m, pen::occupied_density(C), lambda);
  for (std::int64_t q = 0; q < pen::kNp; ++q) EXPECT_NEAR(Frec[q], F[q], 1e-10) << q;
  // Occupied-virtual block of C^T F C.
  for (int a = pen::kA; a < pen::kN; ++a)
    for (int i = 0; i < pen::kA; ++i) {
      double f = 0;
      for (int p = 0; p < pen::kN; ++p)
        for (int q = 0; q < pen::kN; ++q)
          f += C[p + pen::kN * a] * F[test::tri_index(p, q)] * C[q + pen::kN * i];
      EXPECT_NEAR(f, 0.0, 1e-7) << a << " " << i;
    }
}

} // namespace density_penalty_scf_mpi_test
} // namespace talvero
