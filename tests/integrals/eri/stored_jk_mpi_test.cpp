// Coulomb and exchange builds over per-process stored records: the quartets
// dealt over the processes add up to the explicit contraction on the master,
// whatever the process count (a process may hold no block at all).
#include "integrals/eri/stored_jk.hpp"

#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "stored_jk_test_support.hpp"
#include "test_record_names.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace talvero {
namespace stored_jk_mpi_test {
namespace {

double max_diff(const char* name, const std::vector<double>& want, int index = 0) {
  std::vector<double> got(want.size());
  rec_read(name, 8 * index * std::int64_t(want.size()), got.data(), 8 * std::int64_t(got.size()));
  double m = 0;
  for (std::size_t i = 0; i < got.size(); ++i)
    m = std::max(m, std::fabs(got[i] - want[i]));
  return m;
}

TEST(StoredJkMpi, DealtRecordsAddUpOnTheMaster) {
  const test::SymTensor t = test::make_sym_tensor({3, 1, 5, 1, 3}, 31);
  const int N = t.N, P = run_state.nproc, me = run_state.rank;
  // Every process but the last holds a share; the last holds none when P > 1.
  const int holders = P > 1 ? P - 1 : 1;
  test::write_sym_record("jk_V", t, [&](int k) { return me < holders && k % holders == me; });
  const auto A = test::random_packed(N, 1), B = test::random_packed(N, 2);
  if (run_state.master) {
    rec_write(rec::test::jk_A, 0, A.data(), 8 * std::int64_t(A.size()));
    rec_write(rec::test::jk_B, 0, B.data(), 8 * std::int64_t(B.size()));
  }
  int2e_stored_jk(nullptr, rec::test::jk_F, rec::test::jk_A, rec::test::jk_V, N);
  int2e_stored_jk_uhf(rec::test::jk_J, rec::test::jk_Ka, rec::test::jk_Kb, rec::test::jk_A, rec::test::jk_B, rec::test::jk_V, N);
  double worst = 0;
  if (run_state.master) {
    const auto JA = test::coulomb_explicit(t, A), KA = test::exchange_explicit(t, A),
               KB = test::exchange_explicit(t, B);
    std::vector<double> F(A.size()), J(A.size()), Ka(A.size()), Kb(A.size());
    for (std::size_t i = 0; i < A.size(); ++i) {
      F[i] = 2 * JA[i] - KA[i];
      Ka[i] = -KA[i];
      Kb[i] = -KB[i];
    }
    const auto JAB = test::coulomb_explicit(t, [&] {
      std::vector<double> s(A.size());
      for (std::size_t i = 0; i < A.size(); ++i)
        s[i] = A[i] + B[i];
      return s;
    }());
    worst = std::max(
        {max_diff(rec::test::jk_F, F), max_diff(rec::test::jk_J, JAB), max_diff(rec::test::jk_Ka, Ka), max_diff(rec::test::jk_Kb, Kb)});
    EXPECT_LT(worst, 1e-12) << "processes " << P;
  }
  message(&worst, 1, MSG_DOUBLE, 0, 'b');
  EXPECT_LT(worst, 1e-12);
  // Records only the master wrote, newest first, then every process's own.
  if (run_state.master)
    for (const char* name : {"jk_Kb", "jk_Ka", "jk_J", "jk_F", "jk_B", "jk_A"})
      rec_free(name);
  rec_free(rec::test::jk_V);
}

} // namespace
}  // namespace stored_jk_mpi_test
} // namespace talvero
