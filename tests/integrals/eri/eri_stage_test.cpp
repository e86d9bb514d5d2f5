// Two-electron integral stage: count lines, the estimate record, records for
// every storage/routine choice feeding J and K equal to the explicit
// contraction of independent reference integrals, and the stops.
#include "integrals/eri/eri_stage.hpp"

#include "../stage_test_support.hpp"
#include "integrals/eri/eri_record.hpp"
#include "integrals/eri/stored_jk.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/record_names.hpp"
#include "scf/record_names.hpp"
#include "stored_jk_test_support.hpp"
#include "test_record_names.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace talvero {
namespace eri_stage_test {
namespace {

class EriStage : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(64, 64); }
};

TEST_F(EriStage, CountLinesFollowTheFormats) {
  const std::int64_t blocks[4] = {5, 7, 0, 12}, ints[4] = {100, 250, 0, 350};
  EXPECT_EQ(test::capture_stdout([&] { int2e_print_counts(blocks, ints, 3, 4); }),
            "           5 blocks,          100 integrals on node  0\n"
            "           7 blocks,          250 integrals on node  1\n"
            "           0 blocks,            0 integrals on node  2\n"
            "          12 blocks,          350 integrals total\n"
            " sparsity=0.2\n");
  // One process: the total line only; no sparsity for the full layout (0).
  const std::int64_t one_b[2] = {12, 12}, one_i[2] = {350, 350};
  EXPECT_EQ(test::capture_stdout([&] { int2e_print_counts(one_b, one_i, 1, 0); }),
            "          12 blocks,          350 integrals total\n");
  // Nothing left: no sparsity line (the ratio would divide by zero).
  const std::int64_t none[2] = {0, 0};
  EXPECT_EQ(test::capture_stdout([&] { int2e_print_counts(none, none, 1, 7); }),
            "           0 blocks,            0 integrals total\n");
}

struct Header {
  std::int64_t nblocks, nvalues;
};
Header read_header(const char* name) {
  Header h;
  rec_read(name, 0, &h, 16);
  return h;
}

std::string total_line(const Header& h) {
  char line[96];
  std::snprintf(line, sizeof line, " %11lld blocks, %12lld integrals total\n",
                static_cast<long long>(h.nblocks), static_cast<long long>(h.nvalues));
  return line;
}

// Hydrogen fluoride in STO-3G (s and p shells on two atoms): for every
// storage and routine choice the stored record gives J and K of a random
// density equal to the explicit contraction of the reference integrals; the
// estimates bound every integral.
TEST_F(EriStage, RecordsGiveReferenceJandK) {
  test::store_stage_inputs({{9, 0.1, -0.2, 0.3}, {1, 0.9, 0.5, 1.6}}, "STO-3G");
  molecule_rec* mol = mol_load(0, rec::Molecule);
  basis_rec* basis = bas_load(0, rec::Basis, mol);
  const test::SymTensor t = test::reference_tensor(basis);
  const int N = t.N, S = t.S();
  mem(mol, 0, -1);
  const auto D = test::random_packed(N, 17);
  const auto J = test::coulomb_explicit(t, D), K = test::exchange_explicit(t, D);

  // The library gives no contraction type; with a type the atom-pair
  // driver replaces the shell-pair driver for routine 2.
  auto set_type = [](int type) {
    molecule_rec* m = mol_load(0, rec::Molecule);
    basis_rec* b = bas_load(0, rec::Basis, m);
    b->type = type;
    bas_store(rec::Basis, b);
    mem(m, 0, -1);
  };
  struct Case {
    int storage, routine, type;
  };
  for (Case c : {Case{1, 1, 0}, Case{1, 2, 0}, Case{1, 2, 1}, Case{2, 1, 0}, Case{2, 2, 0}}) {
    set_type(c.type);
    const std::string out = test::capture_stdout([&] {
      int2e_stored_driver(rec::Molecule, rec::Basis, rec::QNN, rec::VNNNN, no_record, 0, 1e-12, c.storage,
                          c.routine);
    });
    const std::string what = "storage " + std::to_string(c.storage) + " routine " +
                             std::to_string(c.routine) + " type " + std::to_string(c.type);
    const Header h = read_header(rec::VNNNN);
    EXPECT_GT(h.nblocks, 0) << what;
    EXPECT_NE(out.find(total_line(h)), std::string::npos) << what << "\n" << out;
    EXPECT_EQ(out.find("on node"), std::string::npos) << what;
    EXPECT_EQ(out.find(" sparsity=") != std::string::npos, c.storage != 2) << what;

    rec_write(rec::D, 0, D.data(), 8 * std::int64_t(D.size()));
    int2e_stored_jk(rec::test::J, rec::test::K, rec::D, rec::VNNNN, N);
    const auto Jr = test::read_doubles(rec::test::J, D.size()), Kr = test::read_doubles(rec::test::K, D.size());
    for (std::size_t i = 0; i < D.size(); ++i) {
      ASSERT_NEAR(Jr[i], 2 * J[i], 1e-9) << what << " J at " << i;
      ASSERT_NEAR(Kr[i], -K[i], 1e-9) << what << " K at " << i;
    }
    for (const char* name : {rec::test::K.text, rec::test::J.text, rec::D.text, rec::VNNNN.text})
      rec_free(name);
  }

  // Q_kl Q_mn bounds |(kl|mn)|.
  const auto Q = test::read_doubles(rec::QNN, std::int64_t(S) * (S + 1) / 2);
  const int* f = t.first.data();
  for (int k = 0; k < S; ++k)
    for (int l = 0; l <= k; ++l)
      for (int m = 0; m < S; ++m)
        for (int n = 0; n <= m; ++n)
          for (int p = f[k]; p < f[k + 1]; ++p)
            for (int q = f[l]; q < f[l + 1]; ++q)
              for (int r = f[m]; r < f[m + 1]; ++r)
                for (int s = f[n]; s < f[n + 1]; ++s)
                  ASSERT_LE(std::fabs(t(p, q, r, s)),
                            Q[k * (k + 1) / 2 + l] * Q[m * (m + 1) / 2 + n] * (1 + 1e-12));
}

// One hydrogen atom, one contracted s shell: one block (0 0|0 0) holding
// (ss|ss)/8.
TEST_F(EriStage, SingleSShellGivesOneEighthWeightedBlock) {
  test::store_stage_inputs({{1, 0.0, 0.0, 0.0}}, "STO-3G");
  molecule_rec* mol = mol_load(0, rec::Molecule);
  basis_rec* basis = bas_load(0, rec::Basis, mol);
  ASSERT_EQ(basis->nshell, 1);
  const test::SymTensor t = test::reference_tensor(basis);
  mem(mol, 0, -1);
  test::capture_stdout(
      [] { int2e_stored_driver(rec::Molecule, rec::Basis, rec::QNN, rec::VNNNN, no_record, 0, 1e-10, 1, 1); });
  eri_record_reader r;
  eri_record_open(&r, rec::VNNNN);
  EXPECT_EQ(r.nblocks, 1);
  EXPECT_EQ(r.nvalues, 1);
  EXPECT_EQ(r.maxblock, 1);
  EXPECT_EQ(r.W, 32768);
  ASSERT_TRUE(eri_record_next(&r));
  EXPECT_EQ((std::vector<int>{r.a, r.b, r.c, r.d}), (std::vector<int>{0, 0, 0, 0}));
  EXPECT_NEAR(r.values[0], t(0, 0, 0, 0) / 8, 1e-12);
  EXPECT_FALSE(eri_record_next(&r));
  eri_record_close(&r);
}

// A threshold above every estimate: nothing is listed and the record holds
// only its header.
TEST_F(EriStage, HugeThresholdLeavesHeaderOnlyRecord) {
  test::store_stage_inputs(test::kStageWater, "STO-3G");
  const std::string out = test::capture_stdout(
      [] { int2e_stored_driver(rec::Molecule, rec::Basis, rec::QNN, rec::VNNNN, no_record, 0, 1e6, 1, 1); });
  const Header h = read_header(rec::VNNNN);
  EXPECT_EQ(h.nblocks, 0);
  EXPECT_EQ(h.nvalues, 0);
  EXPECT_NE(out.find("           0 blocks,            0 integrals total\n"), std::string::npos)
      << out;
  EXPECT_EQ(out.find(" sparsity="), std::string::npos) << out;
}

// The integral-direct setting: only the estimates are written.
TEST_F(EriStage, WithoutIntegralRecordOnlyEstimatesAreWritten) {
  test::store_stage_inputs(test::kStageWater, "STO-3G");
  const std::string out = test::capture_stdout(
      [] { int2e_stored_driver(rec::Molecule, rec::Basis, rec::QNN, no_record, no_record, 0, 1e-10, 1, 1); });
  EXPECT_TRUE(rec_exists(rec::QNN));
  EXPECT_FALSE(rec_exists(rec::VNNNN));
  EXPECT_NE(out.find("integral estimates"), std::string::npos) << out;
  EXPECT_EQ(out.find("integrals total"), std::string::npos) << out;
  EXPECT_EQ(out.find("Two-Electron Integrals"), std::string::npos) << out;
}

// Unsupported settings stop the run without a message of their own.
TEST_F(EriStage, UnsupportedSettingsStop) {
  test::store_stage_inputs(test::kStageWater, "STO-3G");
  struct Stop {
    record_name<mixed_layout> magnetic;
    int four, storage;
  };
  for (Stop s : {Stop{no_record, 1, 2}, Stop{rec::VhNNNN, 1, 1}, Stop{rec::VhNNNN, 0, 2}}) {
    const test::ChildResult res = test::run_in_child([&] {
      int2e_stored_driver(rec::Molecule, rec::Basis, rec::QNN, s.magnetic ? no_record : rec::VNNNN, s.magnetic,
                          s.four, 1e-10, s.storage, 1);
    });
    EXPECT_EQ(res.status, 1) << res.out;
  }
}

} // namespace
}  // namespace eri_stage_test
} // namespace talvero
