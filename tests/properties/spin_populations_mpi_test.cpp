// The collective analyses on every process count: spin squared and the
// population ordering of local orbitals with products long enough to be
// shared among the processes; only the master holds records.
#include "properties/spin_populations.hpp"

#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace talvero {
namespace {

constexpr int kM = 160;  // long enough for the products to be split

// Master: unit overlap and orbitals that are the unit vectors, with the
// beta orbital 2 rotated by angle t into function 120.
void write_records(double t) {
  if (!run_state.master) return;
  std::vector<double> S(kM * (kM + 1) / 2, 0.0), C(kM * kM, 0.0);
  for (int i = 0; i < kM; ++i) S[i * (i + 1) / 2 + i] = 1.0, C[i * kM + i] = 1.0;
  rec_write("mpi.S", 0, S.data(), static_cast<std::int64_t>(S.size()) * 8);
  rec_write("mpi.Ca", 0, C.data(), static_cast<std::int64_t>(C.size()) * 8);
  C[2 * kM + 2] = std::cos(t);
  C[2 * kM + 120] = std::sin(t);
  rec_write("mpi.Cb", 0, C.data(), static_cast<std::int64_t>(C.size()) * 8);
}

TEST(SpinPopulationsMpi, SpinSquaredOnEveryProcessCount) {
  write_records(0.4);
  double s2 = -1.0;
  prop_spin_squared("mpi.S", "mpi.Ca", "mpi.Cb", &s2, kM, 40, 39);
  if (run_state.master) {
    EXPECT_NEAR(s2, 0.75 + std::sin(0.4) * std::sin(0.4), 1e-13);
  }
}

TEST(SpinPopulationsMpi, LocalOrbitalOrderOnEveryProcessCount) {
  write_records(0.4);
  // Block of 3 beta orbitals from column 1: populations on the first 100
  // functions 1, cos^2 0.4, 1; the equal pair in reverse order first.
  prop_local_orbital_populations("mpi.S", "mpi.Cb", kM, 100, 1, 3);
  if (!run_state.master) return;
  std::vector<double> C(4 * kM);
  rec_read("mpi.Cb", 0, C.data(), static_cast<std::int64_t>(C.size()) * 8);
  EXPECT_EQ(C[1 * kM + 3], 1.0);  // orbital 3 first
  EXPECT_EQ(C[2 * kM + 1], 1.0);  // then orbital 1
  EXPECT_EQ(C[3 * kM + 120], std::sin(0.4));
}

} // namespace
} // namespace talvero
