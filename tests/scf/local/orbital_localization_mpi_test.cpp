// Boys localisation on every process count, with products long enough to
// be shared among the processes, against the serial steps on the master;
// and the fragment-guess analysis of water, which every process joins.
#include "scf/local/orbital_localization.hpp"

#include "orbital_localization_test_support.hpp"
#include "random_data.hpp"
#include "runtime/message.hpp"
#include "test_record_names.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace talvero {
namespace orbital_localization_mpi_test {
namespace {

constexpr int kM = 160, kOrbitals = 6;

TEST(OrbitalLocalizationMpi, LocalisedColumnsEqualTheSerialSteps) {
  test::localization::Fixture f;
  f.nbf = kM;
  const std::int64_t P = std::int64_t{kM} * (kM + 1) / 2;
  if (run_state.master) {
    f.Sxyz = test::random_vec(std::size_t(3 * P), 7);
    // Diagonal-dominant position operators: distinct centroids per function.
    for (int k = 0; k < 3; ++k)
      for (int p = 0; p < kM; ++p) f.Sxyz[k * P + test::localization::pk(p, p)] += (p % 7) * (k + 1);
    f.C = test::random_vec(std::size_t(kM) * 8, 9);
    test::write_doubles(rec::test::lm_Sxyz, f.Sxyz);
    test::write_doubles(rec::test::lm_C, f.C);
  }
  test::capture_stdout([&] { lri_localize_orbitals_boys(rec::test::lm_C, rec::test::lm_U, rec::test::lm_C, rec::test::lm_Sxyz, 2, kOrbitals, kM); });
  if (!run_state.master) return;
  std::vector<double> X = test::localization::orbital_dipoles(f, f.C.data() + 2 * kM, kOrbitals);
  std::vector<double> U(kOrbitals * kOrbitals);
  test::capture_stdout([&] { lri_boys_jacobi_sweeps(X.data(), U.data(), nullptr, kOrbitals, 1e-12); });
  const std::vector<double> out = test::read_doubles(rec::test::lm_C, 8 * kM);
  const std::vector<double> Us = test::read_doubles(rec::test::lm_U, kOrbitals * kOrbitals);
  for (int k = 0; k < kOrbitals * kOrbitals; ++k) EXPECT_NEAR(Us[k], U[k], 1e-9);
  for (int j = 0; j < 8; ++j)
    for (int p = 0; p < kM; ++p) {
      double v = f.C[p + std::size_t(j) * kM];
      if (j >= 2) {
        v = 0.0;
        for (int i = 0; i < kOrbitals; ++i) v += f.C[p + std::size_t(2 + i) * kM] * U[i + std::size_t(j - 2) * kOrbitals];
      }
      ASSERT_NEAR(out[p + std::size_t(j) * kM], v, 1e-9) << j << " " << p;
    }
}

} // namespace
}  // namespace orbital_localization_mpi_test
} // namespace talvero
