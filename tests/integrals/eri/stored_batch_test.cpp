// Batch contractions of a stored record holding a random eight-fold
// symmetric tensor, against explicit contractions with general and packed
// matrices; an empty record contributes zeros.
#include "integrals/eri/stored_batch.hpp"

#include "random_data.hpp"
#include "runtime/scratch_store.hpp"
#include "stored_jk_test_support.hpp"
#include "test_support.hpp"
#include "test_record_names.hpp"
#include "jobs/record_names.hpp"
#include "properties/record_names.hpp"
#include "scf/record_names.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace talvero {
namespace stored_batch_test {
namespace {

using test::SymTensor;
using Mat = std::vector<double>; // column-major N x N, or packed

class StoredBatch : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(64, 32); }
};

// J[X]_pq = sum (pq|rs) X_rs and K[X]_pq = sum (pr|qs) X_rs of a full X.
Mat coulomb_full(const SymTensor& t, const Mat& X) {
  const int N = t.N;
  Mat J(std::size_t(N) * N, 0.0);
  for (int p = 0; p < N; ++p)
    for (int q = 0; q < N; ++q)
      for (int r = 0; r < N; ++r)
        for (int s = 0; s < N; ++s) J[p + q * N] += t(p, q, r, s) * X[r + s * N];
  return J;
}
Mat exchange_full(const SymTensor& t, const Mat& X) {
  const int N = t.N;
  Mat K(std::size_t(N) * N, 0.0);
  for (int p = 0; p < N; ++p)
    for (int q = 0; q < N; ++q)
      for (int r = 0; r < N; ++r)
        for (int s = 0; s < N; ++s) K[p + q * N] += t(p, r, q, s) * X[r + s * N];
  return K;
}
Mat lin(double a, const Mat& A, double b, const Mat& B) {
  Mat out(A.size());
  for (std::size_t i = 0; i < A.size(); ++i) out[i] = a * A[i] + b * B[i];
  return out;
}
void write(const char* name, const std::vector<Mat>& mats) {
  Mat all;
  for (const Mat& m : mats) all.insert(all.end(), m.begin(), m.end());
  rec_write(name, 0, all.data(), 8 * std::int64_t(all.size()));
}
void expect_record(const char* name, const std::vector<Mat>& want, const std::string& what) {
  for (std::size_t i = 0; i < want.size(); ++i) {
    Mat got(want[i].size());
    rec_read(name, 8 * std::int64_t(i * got.size()), got.data(), 8 * std::int64_t(got.size()));
    for (std::size_t k = 0; k < got.size(); ++k)
      ASSERT_NEAR(got[k], want[i][k], 1e-12 * (1 + std::fabs(want[i][k])))
          << what << " matrix " << i << " at " << k;
  }
}

// Shells of 1, 3, 5, 3 functions: equal and unequal shells in every pair.
const std::vector<int> kSizes = {1, 3, 5, 3};

TEST_F(StoredBatch, GeneralMatrixBatchesMatchExplicitContractions) {
  const SymTensor t = test::make_sym_tensor(kSizes, 7);
  const int N = t.N;
  test::write_sym_record(rec::VNNNN, t, [](int) { return true; });
  const std::size_t n2 = std::size_t(N) * N;
  const std::vector<Mat> X = {test::random_vec(n2, 1), test::random_vec(n2, 2),
                              test::random_vec(n2, 3)};
  const std::vector<Mat> Y = {test::random_vec(n2, 4), test::random_vec(n2, 5),
                              test::random_vec(n2, 6)};
  write(rec::X, X);
  write(rec::Y, Y);
  std::vector<Mat> fock, exch, fa, fb;
  for (int i = 0; i < 3; ++i) {
    fock.push_back(lin(2.0, coulomb_full(t, X[i]), -1.0, exchange_full(t, X[i])));
    exch.push_back(lin(-1.0, exchange_full(t, X[i]), 0.0, X[i]));
    const Mat J = coulomb_full(t, lin(1.0, X[i], 1.0, Y[i]));
    fa.push_back(lin(1.0, J, -1.0, exchange_full(t, X[i])));
    fb.push_back(lin(1.0, J, -1.0, exchange_full(t, Y[i])));
  }
  gint_stored_fock_general(rec::F, rec::X, rec::VNNNN, N, 3);
  expect_record(rec::F, fock, "fock");
  gint_stored_exchange_general(rec::test::K, rec::X, rec::VNNNN, N, 3);
  expect_record(rec::test::K, exch, "exchange");
  gint_stored_fock_general_uhf(rec::Fa, rec::Fb, rec::X, rec::Y, rec::VNNNN, N, 3);
  expect_record(rec::Fa, fa, "alpha");
  expect_record(rec::Fb, fb, "beta");
}

TEST_F(StoredBatch, PackedBatchesAndActivePairsMatchExplicitContractions) {
  const SymTensor t = test::make_sym_tensor(kSizes, 8);
  const int N = t.N;
  test::write_sym_record(rec::VNNNN, t, [](int) { return true; });
  const Mat D0 = test::random_packed(N, 11), D1 = test::random_packed(N, 12);
  write(rec::D, {D0, D1});
  const auto J0 = test::coulomb_explicit(t, D0), J1 = test::coulomb_explicit(t, D1);
  const auto K1 = test::exchange_explicit(t, D1);
  gint_stored_coulomb_packed(rec::test::J, rec::D, rec::VNNNN, N, 2);
  expect_record(rec::test::J, {lin(2.0, J0, 0.0, J0), lin(2.0, J1, 0.0, J1)}, "coulomb");

  // Two names: J[C] and -1/2 K[X]; one name: their sum.
  write(rec::qm_C, {D0});
  write(rec::test::Xk, {D1});
  gint_stored_jk_packed(rec::test::Jo, rec::test::Ko, rec::qm_C, rec::test::Xk, rec::VNNNN, N);
  expect_record(rec::test::Jo, {J0}, "jk J");
  expect_record(rec::test::Ko, {lin(-0.5, K1, 0.0, K1)}, "jk K");
  gint_stored_jk_packed(rec::test::G, rec::test::G, rec::qm_C, rec::test::Xk, rec::VNNNN, N);
  expect_record(rec::test::G, {lin(1.0, J0, -0.5, K1)}, "jk sum");

  // Two active orbitals (columns 1 and 2 of a random coefficient record):
  // three pairs (0,0), (1,0), (1,1).
  const Mat coef = test::random_vec(std::size_t(N) * 4, 13);
  write(rec::test::Cmo, {coef});
  gint_stored_mc_transform(rec::test::Gmc, rec::test::Jmc, rec::test::Kmc, rec::D, rec::test::Cmo, rec::VNNNN, N, 1, 2);
  expect_record(rec::test::Gmc, {lin(2.0, J0, -1.0, test::exchange_explicit(t, D0))}, "mc G");
  std::vector<Mat> jp, kp;
  for (int tt = 0; tt < 2; ++tt)
    for (int u = 0; u <= tt; ++u) {
      Mat P(std::size_t(N) * N);
      for (int r = 0; r < N; ++r)
        for (int s = 0; s < N; ++s) P[r + s * N] = coef[r + (1 + tt) * N] * coef[s + (1 + u) * N];
      const Mat Jf = coulomb_full(t, P);
      Mat Jp(D0.size());
      for (int a = 0; a < N; ++a)
        for (int b = 0; b <= a; ++b) Jp[test::tri_index(a, b)] = Jf[a + b * N];
      jp.push_back(Jp);
      kp.push_back(exchange_full(t, P));
    }
  expect_record(rec::test::Jmc, jp, "mc Coulomb pairs");
  expect_record(rec::test::Kmc, kp, "mc exchange pairs");
}

// Pair contractions: Y = K[X] for a batch; the size query; the ladder term
// over the pair records of one process, plain and symmetric (the transpose
// at the mirrored pair).
TEST_F(StoredBatch, PairContractionsAndLadderTerm) {
  const SymTensor t = test::make_sym_tensor(kSizes, 10);
  const int N = t.N;
  const std::size_t n2 = std::size_t(N) * N;
  test::write_sym_record(rec::VNNNN, t, [](int) { return true; });
  int fit = -1;
  int2e_stored_pair_contract(nullptr, nullptr, rec::VNNNN, &fit, 0);
  EXPECT_GT(fit, 100);
  const std::vector<Mat> X = {test::random_vec(n2, 21), test::random_vec(n2, 22)};
  write(rec::X, X);
  int2e_stored_pair_contract(rec::Y, rec::X, rec::VNNNN, nullptr, 2);
  expect_record(rec::Y, {exchange_full(t, X[0]), exchange_full(t, X[1])}, "pair contract");

  // a = 2 occupied per column, b = 3 columns: pair (j, i) at i a + j.
  std::vector<Mat> amps;
  for (int k = 0; k < 6; ++k) amps.push_back(test::random_vec(n2, 30 + k));
  write(rec::test::T2, amps);
  int2e_stored_ladder(rec::test::L, rec::test::T2, rec::VNNNN, 2, 3, 0);
  std::vector<Mat> want;
  for (const Mat& A : amps) want.push_back(exchange_full(t, A));
  expect_record(rec::test::L, want, "ladder");
  // Symmetric: pairs (0,0), (0,1), (1,1); each result also goes transposed
  // to the mirrored place, last, so a diagonal pair ends up transposed.
  int2e_stored_ladder(rec::test::Ls, rec::test::T2, rec::VNNNN, 2, 2, 1);
  auto transposed = [&](const Mat& A) {
    Mat tr(n2);
    for (int p = 0; p < N; ++p)
      for (int q = 0; q < N; ++q) tr[p + q * N] = A[q + p * N];
    return tr;
  };
  expect_record(rec::test::Ls, {transposed(want[0]), transposed(want[2]), want[2], transposed(want[3])},
                "symmetric ladder");
}

// A record without blocks gives zeros.
TEST_F(StoredBatch, EmptyRecordGivesZeros) {
  const SymTensor t = test::make_sym_tensor(kSizes, 9);
  const int N = t.N;
  test::write_sym_record(rec::VNNNN, t, [](int) { return false; });
  write(rec::D, {test::random_packed(N, 1)});
  gint_stored_coulomb_packed(rec::test::J, rec::D, rec::VNNNN, N, 1);
  expect_record(rec::test::J, {Mat(std::size_t(N) * (N + 1) / 2, 0.0)}, "empty");
}

} // namespace
}  // namespace stored_batch_test
} // namespace talvero
