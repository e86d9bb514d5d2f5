// Coulomb and exchange builds from stored integral records and from the
// in-core array, against the explicit contraction of a random eight-fold
// symmetric integral tensor.
#include "integrals/eri/stored_jk.hpp"

#include "runtime/scratch_store.hpp"
#include "stored_jk_test_support.hpp"
#include "test_support.hpp"
#include "test_record_names.hpp"
#include "properties/record_names.hpp"
#include "scf/record_names.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace talvero {
namespace stored_jk_test {
namespace {

using test::SymTensor;

// The runtime is set up before each test, and each test writes its own integral record before it
// calls a build.
class StoredJk : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(64, 32); }
};

// Reads matrix `index` of a record of packed triangles stored back to back. With the 13 functions
// of kSizes, np = 91 and matrix 1 starts at byte 728.
std::vector<double> read_packed(const char* name, int N, int index = 0) {
  const std::int64_t np = std::int64_t(N) * (N + 1) / 2;
  std::vector<double> out(np);
  rec_read(name, 8 * index * np, out.data(), 8 * np);
  return out;
}

// Lays the matrices end to end, so that matrix i starts i * np doubles into the record, where
// read_packed looks for it.
void write_packed(const char* name, const std::vector<std::vector<double>>& mats) {
  std::vector<double> all;
  for (const auto& m : mats)
    all.insert(all.end(), m.begin(), m.end());
  rec_write(name, 0, all.data(), 8 * std::int64_t(all.size()));
}

// a J + b K, elementwise.
std::vector<double> combine(double a, const std::vector<double>& J, double b,
                            const std::vector<double>& K) {
  // J sets the length, and K must be at least as long. With weight 0 the second matrix only fills
  // the argument.
  std::vector<double> out(J.size());
  for (std::size_t i = 0; i < J.size(); ++i)
    out[i] = a * J[i] + b * K[i];
  return out;
}

// Total density of two spin densities, or Coulomb plus signed exchange when the second matrix
// already carries its minus sign.
std::vector<double> sum(const std::vector<double>& A, const std::vector<double>& B) {
  return combine(1.0, A, 1.0, B);
}

// The size check comes first because the loop indexes `want` by the length of `got`. The tolerance
// is absolute for small values and grows with the expected one.
void expect_near(const std::vector<double>& got, const std::vector<double>& want,
                 const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t i = 0; i < got.size(); ++i)
    ASSERT_NEAR(got[i], want[i], 1e-12 * (1.0 + std::fabs(want[i]))) << what << " at " << i;
}

// Unweighted unique integrals in the packed-packed order.
std::vector<double> incore_array(const SymTensor& t) {
  // Pair (c,d) runs up to and including pair (a,b): d stops at c while c < a, and at b once c = a.
  // For N = 2 this gives (00|00), (10|00), (10|10), (11|00), (11|10), (11|11), six integrals for
  // three pairs.
  std::vector<double> ints;
  for (int a = 0; a < t.N; ++a)
    for (int b = 0; b <= a; ++b)
      for (int c = 0; c <= a; ++c)
        for (int d = 0; d <= (c < a ? c : b); ++d)
          ints.push_back(t(a, b, c, d));
  return ints;
}

// Shells of 1, 3, 5, 3, 1 functions: equal and unequal shells in both pairs.
const std::vector<int> kSizes = {1, 3, 5, 3, 1};

TEST_F(StoredJk, ClosedShellBuildsMatchExplicitContraction) {
  const SymTensor t = test::make_sym_tensor(kSizes, 21);
  const int N = t.N;
  // The predicate keeps every block, so this one record stands for the whole tensor.
  test::write_sym_record(rec::VNNNN, t, [](int) { return true; });
  const auto D = test::random_packed(N, 3);
  write_packed(rec::D, {D});
  const auto J = test::coulomb_explicit(t, D), K = test::exchange_explicit(t, D);

  int2e_stored_jk(rec::test::J, rec::test::K, rec::D, rec::VNNNN, N);
  expect_near(read_packed(rec::test::J, N), combine(2.0, J, 0.0, K), "J");
  expect_near(read_packed(rec::test::K, N), combine(0.0, J, -1.0, K), "K");
  // A null Coulomb name puts both parts into the second record, here 2J - K.
  int2e_stored_jk(nullptr, rec::F, rec::D, rec::VNNNN, N);
  expect_near(read_packed(rec::F, N), combine(2.0, J, -1.0, K), "J + K");

  // The in-core build takes the unweighted integrals of the same tensor and must give the same
  // factors and signs as the stored one.
  std::vector<double> Jin(D.size()), Kin(D.size());
  const auto ints = incore_array(t);
  int2e_incore_jk(Jin.data(), Kin.data(), D.data(), ints.data(), N);
  expect_near(Jin, combine(2.0, J, 0.0, K), "in-core J");
  expect_near(Kin, combine(0.0, J, -1.0, K), "in-core K");
}

TEST_F(StoredJk, SeveralDensitiesInOnePass) {
  const SymTensor t = test::make_sym_tensor(kSizes, 22);
  const int N = t.N;
  test::write_sym_record(rec::VNNNN, t, [](int) { return true; });
  const auto D0 = test::random_packed(N, 4), D1 = test::random_packed(N, 5),
             D2 = test::random_packed(N, 6), D3 = test::random_packed(N, 7);

  // Two densities back to back in one record; the count 2 in the call tells the build how many to
  // read.
  write_packed(rec::test::Dm, {D0, D1});
  int2e_stored_jk_multi(rec::test::G, rec::test::Dm, rec::VNNNN, N, 2);
  for (int i = 0; i < 2; ++i) {
    const auto& D = i == 0 ? D0 : D1;
    expect_near(read_packed(rec::test::G, N, i),
                combine(2.0, test::coulomb_explicit(t, D), -1.0, test::exchange_explicit(t, D)),
                "multi " + std::to_string(i));
  }

  // Pairs (A0, B0) = (D0, D1) and (A1, B1) = (D2, D3).
  write_packed(rec::test::A, {D0, D2});
  // Matrix i of this record pairs with matrix i of the A record, so D0 goes with D1 and D2 with
  // D3.
  write_packed(rec::test::B, {D1, D3});
  // The last argument counts pairs, not densities: 2 here for four densities.
  int2e_stored_jk_pair(rec::test::R1, rec::test::R2, rec::test::A, rec::test::B, rec::VNNNN, N, 2);
  for (int i = 0; i < 2; ++i) {
    const auto& A = i == 0 ? D0 : D2;
    const auto& B = i == 0 ? D1 : D3;
    const auto J = test::coulomb_explicit(t, sum(A, B));
    expect_near(read_packed(rec::test::R1, N, i), combine(1.0, J, -1.0, test::exchange_explicit(t, A)),
                "pair first " + std::to_string(i));
    expect_near(read_packed(rec::test::R2, N, i), combine(1.0, J, -1.0, test::exchange_explicit(t, B)),
                "pair second " + std::to_string(i));
  }
}

TEST_F(StoredJk, OpenShellBuildsMatchExplicitContraction) {
  const SymTensor t = test::make_sym_tensor(kSizes, 23);
  const int N = t.N;
  test::write_sym_record(rec::VNNNN, t, [](int) { return true; });
  const auto A = test::random_packed(N, 8), B = test::random_packed(N, 9);
  write_packed(rec::Da, {A});
  write_packed(rec::Db, {B});
  // One Coulomb matrix of the summed density serves both spins; Ka and Kb already carry the minus
  // sign, so adding gives the Fock parts below.
  const auto J = test::coulomb_explicit(t, sum(A, B));
  const auto Ka = combine(0.0, J, -1.0, test::exchange_explicit(t, A));
  const auto Kb = combine(0.0, J, -1.0, test::exchange_explicit(t, B));

  int2e_stored_jk_uhf(rec::test::J, rec::test::Ka, rec::test::Kb, rec::Da, rec::Db, rec::VNNNN, N);
  expect_near(read_packed(rec::test::J, N), J, "J");
  expect_near(read_packed(rec::test::Ka, N), Ka, "Ka");
  expect_near(read_packed(rec::test::Kb, N), Kb, "Kb");
  // With no_record for the Coulomb name, J is added to each exchange result instead of being
  // stored by itself.
  int2e_stored_jk_uhf(no_record, rec::Fa, rec::Fb, rec::Da, rec::Db, rec::VNNNN, N);
  expect_near(read_packed(rec::Fa, N), sum(J, Ka), "J + Ka");
  expect_near(read_packed(rec::Fb, N), sum(J, Kb), "J + Kb");

  std::vector<double> Jin(A.size()), Kain(A.size()), Kbin(A.size());
  const auto ints = incore_array(t);
  int2e_incore_jk_uhf(Jin.data(), Kain.data(), Kbin.data(), A.data(), B.data(), ints.data(), N);
  expect_near(Jin, J, "in-core J");
  expect_near(Kain, Ka, "in-core Ka");
  expect_near(Kbin, Kb, "in-core Kb");
}

// One s function, (ss|ss) = v, density d: J = 2vd, K = -vd, J + K = vd.
TEST_F(StoredJk, SingleSFunction) {
  const double v = 0.75, d = 0.4;
  // Shell offsets with a closing entry: the only shell covers functions 0 up to, but not
  // including, 1.
  const int first[2] = {0, 1};
  eri_record_writer w;
  eri_record_create(&w, rec::VNNNN, 1, 1, first, 1, 1);
  // Stored integrals are weighted. All eight index permutations of (ss|ss) coincide, so the record
  // takes v / 8 = 0.09375, while the in-core build below takes v itself.
  const double weighted = v / 8;
  eri_record_append(&w, 0, 0, 0, 0, &weighted, 1);
  // Create, append, finish and release come in this order, and all before a build reads the
  // record.
  eri_record_finish(&w);
  eri_record_release(&w);
  write_packed(rec::D, {{d}});
  int2e_stored_jk(rec::test::J, rec::test::K, rec::D, rec::VNNNN, 1);
  // With v = 0.75 and d = 0.4 the expected values are J = 0.6, K = -0.3 and J + K = 0.3.
  EXPECT_DOUBLE_EQ(read_packed(rec::test::J, 1)[0], 2 * v * d);
  EXPECT_DOUBLE_EQ(read_packed(rec::test::K, 1)[0], -v * d);
  int2e_stored_jk(nullptr, rec::F, rec::D, rec::VNNNN, 1);
  EXPECT_DOUBLE_EQ(read_packed(rec::F, 1)[0], v * d);
  double J = 0, K = 0;
  int2e_incore_jk(&J, &K, &d, &v, 1);
  EXPECT_DOUBLE_EQ(J, 2 * v * d);
  EXPECT_DOUBLE_EQ(K, -v * d);
}

// A record without blocks contributes zeros.
TEST_F(StoredJk, HeaderOnlyRecordGivesZero) {
  const SymTensor t = test::make_sym_tensor({1, 3}, 1);
  // No block passes the predicate, yet the record exists and can be opened by the build.
  test::write_sym_record(rec::VNNNN, t, [](int) { return false; });
  // The density is random rather than zero, so zeros in F can come only from the lack of
  // integrals.
  write_packed(rec::D, {test::random_packed(t.N, 2)});
  int2e_stored_jk(nullptr, rec::F, rec::D, rec::VNNNN, t.N);
  for (double x : read_packed(rec::F, t.N))
    EXPECT_EQ(x, 0.0);
}

} // namespace
}  // namespace stored_jk_test
} // namespace talvero
