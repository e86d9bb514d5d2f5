// Dirac-Coulomb integral stages on a small four-component basis: the
// four-index stage prints the counts its records hold and its small-
// component part fades as 1/c^2 towards the large-component integrals; the
// gradient stage adds a force-free term to the gradient record; the
// three-index stage writes the fit table and index records it announces.
#include "correlation/record_names.hpp"
#include "integrals/integral_stages.hpp"

#include "input/basis_input.hpp"
#include "molecule/basis_record.hpp"
#include "records.hpp"
#include "runtime/scratch_store.hpp"
#include "stage_test_support.hpp"
#include "molecule/record_names.hpp"
#include "report/record_names.hpp"
#include "test_record_names.hpp"
#include "input/record_names.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace talvero {
namespace spinor_eri_stages_test {
namespace {

using i64 = std::int64_t;

// Per primitive: exponent, then large and small coefficients (s), or large
// j-, small j-, large j+, small j+ (p).
const char* kLibrary = "$basis\n default = T\n\n 1 2\n 0 1\n 0.9 1.0 1.0\n 1 1\n"
                       " 0.7 1.0 0.6 0.8 1.1\n$end\n"
                       "$basis2\n default = T\n\n 1 2\n 0 1\n 1.5 1.0\n 1 1\n 0.9 1.0\n$end\n";

const std::vector<test::StageAtom> kAtoms = {
    {1, 0.0, 0.0, 0.0}, {1, 0.3, -0.2, 1.4}, {1, -1.1, 0.4, 0.3}};

class SpinorEriStages : public ::testing::Test {
protected:
  void SetUp() override {
    test::init_runtime(64, 64);
    test::store_stage_inputs(kAtoms, "STO-3G");
    file_ = test::write_temp_file(kLibrary, "spinor_library.inp");
  }
  void read_basis(double c137) {
    test::capture_stdout([&] {
      inp_read_basis(file_.c_str(), "basis", rec::Basis, rec::Molecule, rec::Nbasis, nullptr, c137,
                     nullptr, 2, 0, 0, -1);
    });
  }
  std::string file_;
};

// Items of a four-index record by their shells.
std::map<std::vector<int>, std::vector<double>> items_of(const char* name, i64* count) {
  i64 counts[2];
  rec_read(name, 0, counts, 16);
  std::int32_t sizes[2];
  rec_read(name, 16, sizes, 8);
  std::vector<std::int32_t> first(sizes[1] + 1);
  rec_read(name, 24, first.data(), 4 * (i64{sizes[1]} + 1));
  i64 pos = 24 + 4 * (i64{sizes[1]} + 1);
  std::map<std::vector<int>, std::vector<double>> out;
  for (i64 k = 0; k < counts[0]; ++k) {
    std::int32_t h[4];
    rec_read(name, pos, h, 16);
    i64 n = 2;
    for (int x : h) n *= first[x + 1] - first[x];
    std::vector<double> v(2 * n);
    rec_read(name, pos + 16, v.data(), 16 * n);
    pos += 16 * (n + 1);
    out[{h[0], h[1], h[2], h[3]}] = v;
  }
  *count = counts[0];
  return out;
}

// The block count of the printed total line.
long long printed_blocks(const std::string& out) {
  const std::size_t at = out.find("integrals total");
  EXPECT_NE(at, std::string::npos) << out;
  const std::size_t line = out.rfind('\n', at);
  long long blocks = -1, integrals = -1;
  std::sscanf(out.c_str() + (line == std::string::npos ? 0 : line + 1),
              " %lld blocks, %lld integrals", &blocks, &integrals);
  return blocks;
}

TEST_F(SpinorEriStages, FourIndexStageCountsAndSmallComponentsFadeAsInverseCSquared) {
  const double c[3] = {137.0, 274.0, 1e9};
  std::map<std::vector<int>, std::vector<double>> v[3];
  for (int k = 0; k < 3; ++k) {
    read_basis(c[k]);
    const std::string out = test::capture_stdout(
        [] { gint_stage_eri_spinor(rec::Molecule, rec::Basis, rec::Qnn, rec::Vnnnn, 1e-12); });
    EXPECT_NE(out.find("sparsity="), std::string::npos) << out;
    i64 count = 0;
    v[k] = items_of(rec::Vnnnn, &count);
    EXPECT_EQ(printed_blocks(out), count);
    EXPECT_GT(count, 50);
    // 6 shells (s and p on each atom) -> 21 shell pairs of estimates.
    EXPECT_EQ(test::read_doubles(rec::Qnn, 21).size(), 21u);
    rec_free(rec::Vnnnn);
  }
  // I(c) = I(inf) + A / c^2 + B / c^4: doubling c divides the change by 4.
  double d[2] = {0.0, 0.0};
  for (const auto& [key, big] : v[2]) {
    for (int k = 0; k < 2; ++k) {
      const auto it = v[k].find(key);
      ASSERT_NE(it, v[k].end());
      for (std::size_t m = 0; m < big.size(); ++m)
        d[k] = std::max(d[k], std::fabs(it->second[m] - big[m]));
    }
  }
  EXPECT_GT(d[0], 1e-6);
  EXPECT_NEAR(d[0] / d[1], 4.0, 0.01);
}

TEST_F(SpinorEriStages, GradientStageAddsAForceFreeTerm) {
  read_basis(137.035999173);
  test::capture_stdout([] { gint_stage_eri_spinor(rec::Molecule, rec::Basis, rec::Qnn, rec::Vnnnn, 1e-12); });
  // Density: every value of every item the same complex number.
  {
    i64 counts[2];
    rec_read(rec::Vnnnn, 0, counts, 16);
    std::int32_t sizes[2];
    rec_read(rec::Vnnnn, 16, sizes, 8);
    ASSERT_GT(counts[0], 0);
    i64 pos = 24 + 4 * (i64{sizes[1]} + 1);
    std::vector<std::int32_t> first(sizes[1] + 1);
    rec_read(rec::Vnnnn, 24, first.data(), 4 * (i64{sizes[1]} + 1));
    for (i64 k = 0; k < counts[0]; ++k) {
      std::int32_t h[4];
      rec_read(rec::Vnnnn, pos, h, 16);
      i64 n = 2;
      for (int x : h) n *= first[x + 1] - first[x];
      std::vector<double> d(2 * n);
      for (i64 m = 0; m < n; ++m) {
        d[2 * m] = std::cos(0.3 * m + h[3]);
        d[2 * m + 1] = std::sin(0.7 * m - h[1]);
      }
      rec_write(rec::Vnnnn, pos + 16, d.data(), 16 * n);
      pos += 16 * (n + 1);
    }
  }
  const std::vector<double> g0 = {0.1, -0.2, 0.3, 0.4, 0.5, -0.6, 0.7, 0.8, 0.9};
  rec_write(rec::Gradient, 0, g0.data(), 8 * 9);
  const std::string out = test::capture_stdout(
      [] { gint_stage_eri_spinor_grad(rec::Molecule, rec::Basis, rec::Vnnnn, rec::Gradient, 1e-12); });
  const auto g1 = test::read_doubles(rec::Gradient, 9);
  test::capture_stdout(
      [] { gint_stage_eri_spinor_grad(rec::Molecule, rec::Basis, rec::Vnnnn, rec::Gradient, 1e-12); });
  const auto g2 = test::read_doubles(rec::Gradient, 9);
  double size = 0.0, net[3] = {0.0, 0.0, 0.0};
  for (int k = 0; k < 9; ++k) {
    EXPECT_NEAR(g2[k] - g1[k], g1[k] - g0[k], 1e-10) << k;
    size = std::max(size, std::fabs(g1[k] - g0[k]));
    net[k % 3] += g1[k] - g0[k];
  }
  EXPECT_GT(size, 1e-3);
  for (double n : net) EXPECT_NEAR(n, 0.0, 1e-10 * size);
}

TEST_F(SpinorEriStages, ThreeIndexStageWritesItsTablesAndRecords) {
  read_basis(137.035999173);
  test::capture_stdout([&] {
    inp_read_basis(file_.c_str(), "basis2", rec::Basis2, rec::Molecule, rec::Nfit, nullptr, 0.0, nullptr,
                   0, 1, 1, -1);
  });
  const std::string out = test::capture_stdout([] {
    gint_stage_coulomb3c_spinor(rec::Molecule, rec::Basis, rec::Basis2, rec::test::Qmn, rec::test::Owners, rec::test::Partners,
                                1e-12, rec::test::FitTable, rec::Imnn, rec::Vmnn);
  });
  EXPECT_NE(out.find("integrals total"), std::string::npos) << out;
  EXPECT_NE(out.find("sparsity="), std::string::npos) << out;
  // Fit shells: s and p on each of the 3 atoms -> first functions 0, 1, 4, ...
  std::vector<std::int32_t> table(7);
  rec_read(rec::test::FitTable, 0, table.data(), 4 * 7);
  EXPECT_EQ(table, (std::vector<std::int32_t>{0, 1, 4, 5, 8, 9, 12}));
  std::vector<std::int32_t> owners(3);
  rec_read(rec::test::Owners, 0, owners.data(), 12);
  for (int o : owners) EXPECT_EQ(o, 0);
  // Index record: b orbital shells, a fit shells, then the spinor starts.
  std::int32_t head[2];
  rec_read(rec::Imnn, 0, head, 8);
  EXPECT_EQ(head[0], 6);
  EXPECT_EQ(head[1], 6);
  std::vector<std::int32_t> spinor_first(7);
  rec_read(rec::Imnn, 8, spinor_first.data(), 4 * 7);
  EXPECT_EQ(spinor_first, (std::vector<std::int32_t>{0, 2, 8, 10, 16, 18, 24}));
}

// A basis read without four-component coefficients stops the stages with a
// message instead of reading missing coefficient matrices.
TEST(SpinorEriStagesInput, ScalarBasisStopsWithAMessage) {
  const test::ChildResult r = test::run_in_child([] {
    test::init_runtime(16, 16);
    test::store_stage_inputs(kAtoms, "STO-3G");
    gint_stage_eri_spinor(rec::Molecule, rec::Basis, rec::Qnn, rec::Vnnnn, 1e-10);
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("has no four-component coefficients"), std::string::npos) << r.out;
}

} // namespace
}  // namespace spinor_eri_stages_test
} // namespace talvero
