// The relaxed densities of CC02 and CC02C outlive the family's run: after a
// job on water (STO-3G, every electron correlated; CC02C with a frozen O 1s)
// ci_Dnn and ci_Pnnnn hold the densities, and with the spin-blocked core
// Hamiltonian and integrals set up afresh (the integrals computed once more)
// they rebuild
// the stored energy, E_nuc + sum H D + sum V P, with E_nuc the point-charge
// sum of the geometry. tr(D S) is the electron count. CC02 prints the MO
// blocks of its densities and the AO one-particle density: the printed
// "Dnn:" is the stored ci_Dnn, and the traces of the printed "Doo:" and
// "Dvv:" add up to the electron count.
#include "correlation/record_names.hpp"
#include "correlation/spin_orbital_full/sn_records.hpp"
#include "full_spin_basis_water.hpp"
#include "records.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/record_names.hpp"
#include "test_record_names.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <unistd.h>
#include <vector>

namespace talvero::sn_entry_tests {
namespace sn_entry_test {
namespace {

using Vec = std::vector<double>;
using i64 = std::int64_t;

TEST(SpinOrbitalFullEntry, StoredDensitiesRebuildTheEnergyAfterTheRun) {
  const struct {
    const char* word;
    const char* core;
  } cases[] = {{"SN_CC02", "0,0"}, {"SN_CC02C", "1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    test::init_runtime(64, 64);
    const std::string out = test::run_spin_water_job(c.word, c.core);
    const double energy = test::value<double>(rec::Energy);

    // The densities left by the method, and H and V set up anew from the
    // integrals computed once more (the job has freed its own).
    const int N = 7, n = 2 * N;
    const i64 n2 = i64(n) * n;
    ASSERT_TRUE(rec_exists(rec::ci_Dnn)) << out;
    ASSERT_TRUE(rec_exists(rec::ci_Pnnnn)) << out;
    const Vec D = test::read_doubles(rec::ci_Dnn, n2);
    const Vec P = test::read_doubles(rec::ci_Pnnnn, n2 * n2);
    const test::SpinBasisArrays w = test::spin_basis_arrays({N, 0, 0, 5, 5});
    double e = test::spin_water_nuclear_repulsion(), electrons = 0.0;
    for (i64 k = 0; k < n2; ++k) {
      e += w.H[std::size_t(k)] * D[std::size_t(k)];
      electrons += w.S[std::size_t(k)] * D[std::size_t(k)];
    }
    for (i64 k = 0; k < n2 * n2; ++k) e += w.V[std::size_t(k)] * P[std::size_t(k)];
    EXPECT_NEAR(e, energy, 1e-10);
    EXPECT_NEAR(electrons, 10.0, 1e-10);

    const bool cc02 = std::string(c.word) == "SN_CC02";
    EXPECT_EQ(out.find(" E(D)=") != std::string::npos, !cc02) << out;
    EXPECT_EQ(out.find("\nDnn:\n") != std::string::npos, cc02) << out;
    if (!cc02) continue;
    for (const char* label : {"Doo:", "Dvv:", "Dvo:", "Poooo:", "Pvooo:", "Pvovo:", "Pvvoo:",
                              "Pvvvo:"})
      EXPECT_NE(out.find(std::string("\n") + label + "\n"), std::string::npos) << label;
    const Vec Dp = test::printed_spin_block(out, "Dnn:", n, n);
    for (i64 k = 0; k < n2; ++k) EXPECT_NEAR(Dp[std::size_t(k)], D[std::size_t(k)], 6e-9);
    const Vec Doo = test::printed_spin_block(out, "Doo:", 10, 10), Dvv = test::printed_spin_block(out, "Dvv:", 4, 4);
    double trace = 0.0;
    for (int i = 0; i < 10; ++i) trace += Doo[std::size_t(i + 10 * i)];
    for (int a = 0; a < 4; ++a) trace += Dvv[std::size_t(a + 4 * a)];
    EXPECT_NEAR(trace, 10.0, 1e-7);
  }
}


// Jobs in one process whose families make ci_Dnn and ci_Pnnnn of other
// sizes: SN_CC02 keeps its densities (14 spin functions), UN_CC02 over the
// 7 spatial functions replaces them with its own and frees them, and
// SN_CC02C makes them anew. Each job gives the energy it gives alone (the
// full-MO-basis family's CC02 equals the spin-basis one) and the last
// densities rebuild the last energy.
TEST(SpinOrbitalFullEntry, LaterJobsReplaceKeptDensitiesOfAnotherSize) {
  test::init_runtime(64, 64);
  test::run_spin_water_job("SN_CC02C", "1");
  const double cc02c_alone = test::value<double>(rec::Energy);
  test::init_runtime(64, 64);
  const int n = 14;
  const i64 n2 = i64(n) * n;
  std::string out = test::run_spin_water_job("SN_CC02", "0,0");
  const double cc02 = test::value<double>(rec::Energy);
  EXPECT_EQ(rec_size(rec::ci_Dnn), 8 * n2) << out;
  out = test::run_spin_water_job("UN_CC02", "0,0");
  ASSERT_EQ(out.find("size("), std::string::npos) << out;
  EXPECT_NEAR(test::value<double>(rec::Energy), cc02, 1e-10) << out;
  EXPECT_FALSE(rec_exists(rec::ci_Dnn));
  out = test::run_spin_water_job("SN_CC02C", "1");
  const double cc02c = test::value<double>(rec::Energy);
  EXPECT_NEAR(cc02c, cc02c_alone, 1e-10) << out;
  const Vec D = test::read_doubles(rec::ci_Dnn, n2);
  const Vec P = test::read_doubles(rec::ci_Pnnnn, n2 * n2);
  const test::SpinBasisArrays w = test::spin_basis_arrays({7, 0, 1, 4, 4});
  double e = test::spin_water_nuclear_repulsion();
  for (i64 k = 0; k < n2; ++k) e += w.H[std::size_t(k)] * D[std::size_t(k)];
  for (i64 k = 0; k < n2 * n2; ++k) e += w.V[std::size_t(k)] * P[std::size_t(k)];
  EXPECT_NEAR(e, cc02c, 1e-10);
}

// Kept densities of another size are replaced while they are the newest
// records and refused with a message under a newer one; of the run's size
// they are kept as they are.
TEST(SpinOrbitalFullEntry, KeptDensitiesOfAnotherSizeGiveWay) {
  test::init_runtime(16, 16);
  const so_nn_record_set r = so_nn_default_records();
  const so_nn_counts two{2, 0, 0, 1, 1}, three{3, 0, 0, 1, 1};
  so_nn_create_density_records(r, two);
  so_nn_create_density_records(r, three); // on top: replaced
  EXPECT_EQ(rec_size(r.Dnn), 8 * 36);
  EXPECT_EQ(rec_size(r.Pnnnn), 8 * 36 * 36);
  rec_alloc(rec::test::snCno, 8);
  so_nn_create_density_records(r, three); // the same size under a newer record
  EXPECT_EQ(rec_size(r.Pnnnn), 8 * 36 * 36);
  EXPECT_EXIT(
      {
        dup2(2, 1);
        so_nn_create_density_records(r, two);
      },
      ::testing::ExitedWithCode(1), "lie under newer records");
}

} // namespace
}  // namespace sn_entry_test
} // namespace talvero::sn_entry_tests
