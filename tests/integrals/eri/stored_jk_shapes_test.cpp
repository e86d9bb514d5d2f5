// Stored Coulomb/exchange builds over shells of every size class the builds
// treat differently (1, 3, 5, 7 functions; other counts such as 2, 6 and 9;
// more than eight functions in the second shell of a pair; quartets with
// single-function shells in the second pair), against the explicit
// contraction of a random eight-fold symmetric tensor.
#include "integrals/eri/stored_jk.hpp"

#include "integrals/eri/jk_contraction_kernels.hpp"
#include "runtime/scratch_store.hpp"
#include "stored_jk_test_support.hpp"
#include "test_support.hpp"
#include "test_record_names.hpp"
#include "scf/record_names.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

namespace talvero {
namespace stored_jk_shapes_test {
namespace {

// Matrices in a record lie back to back as packed lower triangles of np doubles, so matrix `index`
// starts at byte 8 * index * np: for N = 20, np = 210 and matrix 1 starts at byte 1680.
std::vector<double> read_packed(const char* name, int N, int index = 0) {
  const std::int64_t np = std::int64_t(N) * (N + 1) / 2;
  std::vector<double> out(np);
  rec_read(name, 8 * index * np, out.data(), 8 * np);
  return out;
}

// Joins the matrices in the given order without gaps, the layout that read_packed's index counts
// on. All matrices must have the same length for that offset to hold.
void write_packed(const char* name, const std::vector<std::vector<double>>& mats) {
  std::vector<double> all;
  for (const auto& m : mats)
    all.insert(all.end(), m.begin(), m.end());
  rec_write(name, 0, all.data(), 8 * std::int64_t(all.size()));
}

// X sets the length, so Y must be at least as long. A zero weight turns one operand into mere
// filler, as in lin(2, JA, 0, KA) for 2 J[A].
std::vector<double> lin(double a, const std::vector<double>& X, double b,
                        const std::vector<double>& Y) {
  std::vector<double> out(X.size());
  for (std::size_t i = 0; i < X.size(); ++i)
    out[i] = a * X[i] + b * Y[i];
  return out;
}

// The bound is absolute near zero and relative for large values: an expected 99 allows 1e-10. A
// failing ASSERT leaves only this helper, so the later comparisons of the calling test still run.
void expect_near(const std::vector<double>& got, const std::vector<double>& want,
                 const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t i = 0; i < got.size(); ++i)
    ASSERT_NEAR(got[i], want[i], 1e-12 * (1.0 + std::fabs(want[i]))) << what << " at " << i;
}

// `sizes` gives the function count of each shell in basis order; `name` becomes the suffix of the
// test name, so it must be unique and hold only letters, digits or underscores.
struct ShapeCase {
  const char* name;
  std::vector<int> sizes;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name in place of
// the raw bytes of the struct.
void PrintTo(const ShapeCase& c, std::ostream* os) {
  *os << c.name;
}

class StoredJkShapes : public ::testing::TestWithParam<ShapeCase> {
protected:
  void SetUp() override { test::init_runtime(64, 64); }
};

TEST_P(StoredJkShapes, AllBuildsMatchExplicitContraction) {
  const test::SymTensor t = test::make_sym_tensor(GetParam().sizes, 41);
  const int N = t.N;
  test::write_sym_record(rec::VNNNN, t, [](int) { return true; });
  const auto A = test::random_packed(N, 11), B = test::random_packed(N, 12);
  write_packed(rec::test::DA, {A});
  write_packed(rec::test::DB, {B});
  // The order fixes the results of the multi build: its matrix 0 belongs to A, matrix 1 to B.
  write_packed(rec::test::DAB, {A, B});
  const auto JA = test::coulomb_explicit(t, A), KA = test::exchange_explicit(t, A),
             KB = test::exchange_explicit(t, B), JS = test::coulomb_explicit(t, lin(1, A, 1, B));
  const auto JB = test::coulomb_explicit(t, B);

  // The Coulomb record comes with its factor 2 and the exchange record with its sign, so that
  // adding the two gives 2J - K.
  int2e_stored_jk(rec::test::J, rec::test::K, rec::test::DA, rec::VNNNN, N);
  expect_near(read_packed(rec::test::J, N), lin(2, JA, 0, KA), "closed-shell J");
  expect_near(read_packed(rec::test::K, N), lin(0, JA, -1, KA), "closed-shell K");

  // A and B are densities of one spin each, so the Coulomb part is J[A + B] without the factor 2,
  // shared by both spins.
  int2e_stored_jk_uhf(rec::test::Ju, rec::test::Ka, rec::test::Kb, rec::test::DA, rec::test::DB, rec::VNNNN, N);
  expect_near(read_packed(rec::test::Ju, N), JS, "open-shell J");
  expect_near(read_packed(rec::test::Ka, N), lin(0, JS, -1, KA), "open-shell K alpha");
  expect_near(read_packed(rec::test::Kb, N), lin(0, JS, -1, KB), "open-shell K beta");

  int2e_stored_jk_multi(rec::test::G, rec::test::DAB, rec::VNNNN, N, 2);
  expect_near(read_packed(rec::test::G, N, 0), lin(2, JA, -1, KA), "multi 0");
  expect_near(read_packed(rec::test::G, N, 1), lin(2, JB, -1, KB), "multi 1");

  // Both results share J[A + B]; each subtracts the exchange of its own density only.
  int2e_stored_jk_pair(rec::test::R1, rec::test::R2, rec::test::DA, rec::test::DB, rec::VNNNN, N, 1);
  expect_near(read_packed(rec::test::R1, N), lin(1, JS, -1, KA), "pair first");
  expect_near(read_packed(rec::test::R2, N), lin(1, JS, -1, KB), "pair second");
}

// The 256-bit and the portable block kernels, over records read in place
// from a store in memory and streamed from a store in files, give the same
// bits; the record read in place is left as written.
TEST_P(StoredJkShapes, SameBitsForEveryKernelBuildAndStore) {
  const test::SymTensor t = test::make_sym_tensor(GetParam().sizes, 43);
  const int N = t.N;
  const std::int64_t np = std::int64_t(N) * (N + 1) / 2;
  const auto A = test::random_packed(N, 13), B = test::random_packed(N, 14);
  std::vector<std::vector<double>> runs;
  for (const bool in_files : {false, true}) {
    rec_cleanup();
    rec_open("/tmp", in_files ? 1 : -64);
    // A 4-byte record first moves the integral record 4 bytes on in the
    // files; in memory it starts on the next 8-byte boundary.
    rec_alloc(rec::test::pad, 4);
    test::write_sym_record(rec::VNNNN, t, [](int) { return true; });
    // A byte copy taken before any build, to show later that reading the record in place did not
    // change it.
    std::vector<char> before(static_cast<std::size_t>(rec_size(rec::VNNNN)));
    rec_read(rec::VNNNN, 0, before.data(), std::int64_t(before.size()));
    write_packed(rec::test::DA, {A});
    write_packed(rec::test::DB, {B});
    for (const bool wide : {false, true}) {
      // The call returns the setting in effect. Where it differs from the request the pass is
      // skipped, as otherwise the same kernels would be counted twice.
      if (irec_jk_square_wide(wide) != wide)
        continue;
      int2e_stored_jk(rec::test::J, rec::test::K, rec::test::DA, rec::VNNNN, N);
      int2e_stored_jk_uhf(rec::test::Ju, rec::test::Ka, rec::test::Kb, rec::test::DA, rec::test::DB, rec::VNNNN, N);
      // Five packed matrices in a fixed order make one run, so equal positions in two runs hold
      // the same element of the same matrix.
      std::vector<double> all;
      for (const char* name : {"J", "K", "Ju", "Ka", "Kb"}) {
        const auto m = read_packed(name, N);
        all.insert(all.end(), m.begin(), m.end());
      }
      runs.push_back(all);
    }
    irec_jk_square_wide(true);
    std::vector<char> after(before.size());
    rec_read(rec::VNNNN, 0, after.data(), std::int64_t(after.size()));
    EXPECT_EQ(before, after) << (in_files ? "files" : "memory");
  }
  // Guards against a vacuous pass: with fewer than two runs the loop below would compare nothing.
  ASSERT_GE(runs.size(), 2u);
  ASSERT_EQ(runs[0].size(), std::size_t(5 * np));
  // Exact equality, not a tolerance: kernels that added the terms in another order could already
  // differ in the last digit.
  for (std::size_t r = 1; r < runs.size(); ++r)
    for (std::size_t i = 0; i < runs[0].size(); ++i)
      ASSERT_EQ(runs[r][i], runs[0][i]) << "run " << r << " at " << i;
}

// The shapes have N = 20, 12, 18 and 3 functions. Both tests above run for each of them, eight
// tests in all.
INSTANTIATE_TEST_SUITE_P(
    Sizes, StoredJkShapes,
    ::testing::Values(ShapeCase{"FixedSizes", {1, 7, 3, 5, 1, 3}},
                      ShapeCase{"OtherSizes", {2, 6, 1, 3}},
                      ShapeCase{"WideSecondShell", {3, 9, 1, 5}},
                      ShapeCase{"SingleFunctionsOnly", {1, 1, 1}}),
    [](const ::testing::TestParamInfo<ShapeCase>& info) { return std::string(info.param.name); });

} // namespace
}  // namespace stored_jk_shapes_test
} // namespace talvero
