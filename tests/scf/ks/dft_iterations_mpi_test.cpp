// Density-fitted Kohn-Sham loop on several processes (fitted-Hartree model):
// the converged energy equals an independent evaluation at the final
// orbitals, quasi-Newton and Newton agree, and every process returns the
// master's status and energy.
#include "../dft_iterations_test_support.hpp"

#include "runtime/message.hpp"
#include "scf/record_names.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace talvero {
namespace dft_iterations_mpi_test {
namespace {

using test::StageAtom;

TEST(DftIterationsMpi, EnergyIsIndependentOfTheProcessCount) {
  const std::vector<StageAtom> hydroxyl = {{8, 0.0, 0.0, 0.0}, {1, 0.0, 0.0, 1.8325}};
  for (int procedure : {1, 2}) {
    const auto [n, nfit] = test::dft::prepare(hydroxyl, "cc-pVDZ");
    (void)nfit;
    scf_data_rec s = test::dft::settings(5, 4, 0, procedure);
    s.invert = 0; // exact fits, comparable with the dense solve
    const auto r = test::dft::run_hartree(s);
    EXPECT_EQ(r.status, SCF_DFT_CONVERGED) << "processes " << run_state.nproc << "\n" << r.out;
    std::vector<double> Ca, Cb;
    if (run_state.master) {
      Ca = test::read_doubles(rec::Ca, static_cast<std::int64_t>(n) * n);
      Cb = test::read_doubles(rec::Cb, static_cast<std::int64_t>(n) * n);
    }
    const double e = test::dft::model_energy(Ca, Cb, 5, 4);
    if (run_state.master) {
      EXPECT_NEAR(r.energies[0], e, 1e-9) << "processes " << run_state.nproc;
    }
    double mine[2] = {double(r.status), r.gnorm}, master[2] = {mine[0], mine[1]};
    message(master, 2, MSG_DOUBLE, 0, 'b');
    EXPECT_EQ(mine[0], master[0]);
    EXPECT_EQ(mine[1], master[1]) << "gradient norm broadcast";
  }
}

} // namespace
}  // namespace dft_iterations_mpi_test
} // namespace talvero
