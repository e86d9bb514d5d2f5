// Local-fit significance lists and record writers on a small system: the
// lists of a hand-made estimate matrix (an atom without pairs, a full row,
// ties in the dealing), the stored records of the three engines against an
// independent three-centre reference (every stored value exact, every
// value left out below the threshold), and the half-transformation and
// back-contraction against dense sums over the same lists.
#include "integrals/local_fit/local_fit_halftrans.hpp"
#include "integrals/local_fit/local_fit_shellpair.hpp"
#include "integrals/local_fit/local_fit_writers.hpp"

#include "local_fit_writers_support.hpp"
#include "test_support.hpp"
#include "test_record_names.hpp"
#include "scf/record_names.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace talvero::test {
namespace local_fit_writers_test {
namespace {

using i64 = std::int64_t;

TEST(LocalFitWriters, SparsityListsOfHandMadeEstimates) {
  init_runtime(64, 16);
  // Atoms: 0 (shells 0, 1), 1 (shell 2), 2 (shell 3). Shell 3 pairs with
  // nothing; shell 0 with everything but shell 3.
  const int shellFirst[5] = {0, 1, 4, 5, 8};
  const int atomFirstShell[4] = {0, 2, 3, 4};
  const int nS = 4, natom = 3;
  std::vector<double> E(10, 0.0);
  auto at = [&](int s, int u) -> double& { return E[s >= u ? s * (s + 1) / 2 + u : u * (u + 1) / 2 + s]; };
  at(0, 0) = 1.0;
  at(1, 1) = 0.5;
  at(0, 2) = 2e-3;
  at(1, 2) = std::nan("");
  at(2, 2) = 1e-4; // below the threshold
  std::vector<int> Krr(9, 7), Kpr(3, 7);
  std::vector<i64> blocks(2, 5), integrals(2, 5);
  int2e_sparsity_lists(E.data(), shellFirst, atomFirstShell, Krr.data(), Kpr.data(), blocks.data(),
                       1e-3, integrals.data(), nS, natom);
  // Row 0: atoms 0 and 1; row 1: atom 0 only; row 2: empty.
  EXPECT_EQ((std::vector<int>{0, 1, -1, 0, -1, 0, -1, 0, 0}), Krr);
  EXPECT_EQ((std::vector<int>{0, 0, -1}), Kpr);
  // Shell widths 1, 3, 1, 3. Atom 0: pairs (0,0), (1,1), (0,2), (1,2):
  // 1 + 9 + 1 + 3 function pairs. Atom 1: (2,0), (2,1): 1 + 3.
  EXPECT_EQ(6, blocks[0]);
  EXPECT_EQ(18, integrals[0]);
  EXPECT_EQ(5, blocks[1]); // the total entry is not touched
}

TEST(LocalFitWriters, FullRowHasNoTerminator) {
  init_runtime(64, 16);
  const int shellFirst[3] = {0, 1, 2};
  const int atomFirstShell[3] = {0, 1, 2};
  std::vector<double> E = {1.0, 1.0, 1.0};
  std::vector<int> Krr(4, 9), Kpr(2, 9);
  std::vector<i64> blocks(2), integrals(2);
  int2e_sparsity_lists(E.data(), shellFirst, atomFirstShell, Krr.data(), Kpr.data(), blocks.data(),
                       0.5, integrals.data(), 2, 2);
  EXPECT_EQ((std::vector<int>{0, 1, 0, 1}), Krr);
  EXPECT_EQ((std::vector<int>{0, 0}), Kpr); // one process: every atom to process 0
  EXPECT_EQ(4, blocks[0]);
  EXPECT_EQ(4, integrals[0]);
}

TEST(LocalFitWriters, EnginesStoreTheReferenceIntegrals) {
  init_runtime(256, 64);
  // Atom 2 far away: it is no partner of atoms 0 and 1 at the larger
  // threshold.
  FitSystem sys({0.1, -0.2, 0.3, 1.5, 0.4, -0.2, 0.0, 0.0, 14.0}, {0, 1, 1}, orbital_elements(),
                fit_elements());
  const auto T = sys.reference_tensor();
  for (double thr : {1e-13, 1e-4}) {
    SCOPED_TRACE(thr);
    const LocalFitSetup set = local_fit_setup_lists(sys, thr);
    if (thr > 1e-6) {
      EXPECT_EQ(-1, set.Krr[2]) << "atom 2 is no partner of atom 0";
      EXPECT_EQ(-1, set.Krr[3 * 2 + 1]) << "atom 2 pairs only with itself";
    }
    std::vector<std::vector<std::int32_t>> index(3);
    std::vector<std::vector<double>> values(3);
    for (int w = 0; w < 3; ++w) {
      std::vector<i64> integrals = set.integrals, blocks(2, 0);
      kWriters[w](rec::VMNN, rec::IMNN, sys.orbital, sys.fit, set.Kpr.data(), set.Krr.data(), thr,
                  integrals.data(), blocks.data(), 0);
      const StoredRecords r = read_stored(sys, rec::VMNN, rec::IMNN);
      EXPECT_EQ(static_cast<i64>(r.values.size()), integrals[1]);
      i64 b = 0;
      for (const auto& row : r.rows) b += static_cast<i64>(row.listA.size()) * row.listB.size();
      EXPECT_EQ(b, blocks[1]);
      // Stored values equal the reference; everything else is small, and
      // exactly nothing is left out without a locality cut.
      std::vector<char> held(T.size(), 0);
      double err = 0.0;
      for_each_stored(sys, r, [&](int a, int bb, int P, double v) {
        const std::size_t k = (static_cast<std::size_t>(P) * sys.nbf() + a) * sys.nbf() + bb;
        held[k] = 1;
        err = std::max(err, std::fabs(v - T[k]));
      });
      EXPECT_LT(err, 1e-11);
      double left = 0.0;
      for (int a = 0; a < sys.nbf(); ++a)
        for (int bb = 0; bb < sys.nbf(); ++bb)
          for (int P = 0; P < sys.nfit(); ++P) {
            const std::size_t k = (static_cast<std::size_t>(P) * sys.nbf() + a) * sys.nbf() + bb;
            if (!held[k]) left = std::max(left, std::fabs(T[k]));
          }
      EXPECT_LE(left, thr);
      index[w] = r.index;
      values[w] = r.values;
      rec_free(rec::VMNN);
      rec_free(rec::IMNN);
    }
    EXPECT_EQ(index[0], index[1]);
    EXPECT_EQ(index[0], index[2]);
    for (int w = 1; w < 3; ++w) {
      ASSERT_EQ(values[0].size(), values[w].size());
      for (std::size_t k = 0; k < values[0].size(); ++k)
        ASSERT_NEAR(values[0][k], values[w][k], 1e-13);
    }
  }
}

TEST(LocalFitWriters, RecordRoomDoesNotRestOnThePrediction) {
  init_runtime(256, 64);
  // Rows are kept by value, which may exceed the estimates: a prediction of
  // zero integrals must still give complete records.
  FitSystem sys({0.1, -0.2, 0.3, 1.5, 0.4, -0.2}, {0, 1}, orbital_elements(), fit_elements());
  const LocalFitSetup set = local_fit_setup_lists(sys, 1e-12);
  std::vector<i64> integrals(2, 0), blocks(2, 0);
  int2e_fit3c_store_lblock(rec::VMNN, rec::IMNN, sys.orbital, sys.fit, set.Kpr.data(), set.Krr.data(),
                           1e-12, integrals.data(), blocks.data(), 0);
  EXPECT_EQ(static_cast<i64>(sys.nbf()) * sys.nbf() * sys.nfit(), integrals[1]);
  rec_free(rec::VMNN);
  rec_free(rec::IMNN);
}

TEST(LocalFitWriters, ShellPairEngineGivesTheSameRecords) {
  init_runtime(256, 64);
  FitSystem sys({0.1, -0.2, 0.3, 1.5, 0.4, -0.2, -0.7, 1.3, 0.9}, {0, 1, 1}, orbital_elements(),
                fit_elements());
  for (double thr : {1e-12, 1e-5}) {
    SCOPED_TRACE(thr);
    const LocalFitSetup set = local_fit_setup_lists(sys, thr);
    StoredRecords r[2];
    for (int w = 0; w < 2; ++w) {
      std::vector<i64> integrals = set.integrals, blocks(2, 0);
      if (w == 0)
        int2e_fit3c_store_lblock(rec::VMNN, rec::IMNN, sys.orbital, sys.fit, set.Kpr.data(),
                                 set.Krr.data(), thr, integrals.data(), blocks.data(), 0);
      else
        int2e_fit3c_store_shellpair(rec::VMNN, rec::IMNN, sys.orbital, sys.fit, set.Kpr.data(),
                                    integrals.data(), thr, blocks.data());
      r[w] = read_stored(sys, rec::VMNN, rec::IMNN);
      rec_free(rec::VMNN);
      rec_free(rec::IMNN);
    }
    // Close atoms: every atom is a partner, so the lists agree.
    EXPECT_EQ(r[0].index, r[1].index);
    ASSERT_EQ(r[0].values.size(), r[1].values.size());
    double err = 0.0;
    for (std::size_t k = 0; k < r[0].values.size(); ++k)
      err = std::max(err, std::fabs(r[0].values[k] - r[1].values[k]));
    EXPECT_LT(err, 1e-11);
  }
}

TEST(LocalFitWriters, TwoSetEnginesAgree) {
  init_runtime(256, 64);
  FitSystem sys({0.1, -0.2, 0.3, 1.5, 0.4, -0.2, -0.7, 1.3, 0.9}, {0, 1, 1}, orbital_elements(),
                fit_elements());
  const LocalFitSetup set = local_fit_setup_lists(sys, 1e-10);
  std::vector<std::vector<double>> values(3);
  for (int w = 0; w < 3; ++w) {
    std::vector<i64> integrals = set.integrals, blocks(2, 0);
    kWriters[w](rec::VMNN, rec::IMNN, sys.orbital, sys.fit, set.Kpr.data(), set.Krr.data(), 1e-10,
                integrals.data(), blocks.data(), 1);
    values[w] = read_stored(sys, rec::VMNN, rec::IMNN).values;
    rec_free(rec::VMNN);
    rec_free(rec::IMNN);
  }
  ASSERT_FALSE(values[0].empty());
  for (int w = 1; w < 3; ++w) {
    ASSERT_EQ(values[0].size(), values[w].size());
    for (std::size_t k = 0; k < values[0].size(); ++k)
      ASSERT_NEAR(values[0][k], values[w][k], 1e-12);
  }
}

TEST(LocalFitWriters, HalfTransformAndBackContractMatchDenseSums) {
  init_runtime(256, 64);
  FitSystem sys({0.1, -0.2, 0.3, 1.5, 0.4, -0.2, -0.7, 1.3, 0.9}, {0, 1, 1}, orbital_elements(),
                fit_elements());
  const auto T = sys.reference_tensor();
  for (double thr : {1e-13, 1e-3}) {
    SCOPED_TRACE(thr);
    const LocalFitSetup set = local_fit_setup_lists(sys, thr);
    const HalfBackCheck r = half_back_check(sys, set, T, thr, 1, 3, 5);
    EXPECT_LT(r.half_error, 1e-12);
    EXPECT_LT(r.back_error, 1e-10);
    EXPECT_LT(r.adjoint_error, 1e-10);
    EXPECT_TRUE(r.outside_kept);
    if (thr < 1e-6) {
      EXPECT_LT(r.full_error, 1e-10) << "no cut: the full transform";
    }
  }
}

TEST(LocalFitWriters, BackContractionRefusesARecordOfOtherLists) {
  // A half-transformed record written with another threshold lists other
  // fit shells: reading it would go out of step, so the run stops.
  const auto r = run_in_child([] {
    init_runtime(256, 64);
    FitSystem sys({0.1, -0.2, 0.3, 1.5, 0.4, -0.2}, {0, 1}, orbital_elements(), fit_elements());
    const LocalFitSetup set = local_fit_setup_lists(sys, 1e-12);
    std::vector<double> C(static_cast<std::size_t>(sys.nbf()) * 2, 0.5);
    rec_alloc(rec::Ca, 8 * static_cast<i64>(C.size()));
    rec_write(rec::Ca, 0, C.data(), 8 * static_cast<i64>(C.size()));
    int2e_fit3c_half_transform(rec::test::X0, rec::Ca, sys.orbital, sys.fit, set.Kpr.data(), set.Krr.data(),
                               1e-12, 0, 2, 0);
    int2e_fit3c_back_contract(rec::test::X0, rec::Ca, sys.orbital, sys.fit, set.Kpr.data(), set.Krr.data(),
                              10.0, 0, 2, 0);
  });
  EXPECT_EQ(1, r.status) << r.out;
  EXPECT_NE(r.out.find("record X0 does not match the recomputed fit lists"), std::string::npos)
      << r.out;
}

TEST(LocalFitWriters, EmptyBatchWritesTheListsOnly) {
  init_runtime(256, 64);
  FitSystem sys({0.1, -0.2, 0.3, 1.5, 0.4, -0.2}, {0, 1}, orbital_elements(), fit_elements());
  const LocalFitSetup set = local_fit_setup_lists(sys, 1e-10);
  std::vector<double> C(static_cast<std::size_t>(sys.nbf()) * 2, 1.0);
  rec_alloc(rec::Ca, 8 * static_cast<i64>(C.size()));
  rec_write(rec::Ca, 0, C.data(), 8 * static_cast<i64>(C.size()));
  int2e_fit3c_half_transform(rec::test::X0, rec::Ca, sys.orbital, sys.fit, set.Kpr.data(), set.Krr.data(),
                             1e-10, 0, 0, 0);
  int2e_fit3c_back_contract(rec::test::X0, rec::Ca, sys.orbital, sys.fit, set.Kpr.data(), set.Krr.data(),
                            1e-10, 0, 0, 0);
  std::vector<double> after(C.size());
  rec_read(rec::Ca, 0, after.data(), 8 * static_cast<i64>(after.size()));
  EXPECT_EQ(C, after);
  rec_free(rec::test::X0);
  rec_free(rec::Ca);
}

} // namespace
}  // namespace local_fit_writers_test
} // namespace talvero::test
