// The collective Gram-Schmidt form and its record wrappers on several
// processes (contiguous component ranges, also empty ones when len < P),
// checked on the master against an independent orthonormalisation: the
// Gram-Schmidt set of a given sequence is unique.
#include "../record_test_reference.hpp"
#include "numeric/linear_algebra/gram_schmidt.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "test_record_names.hpp"
#include "scf/record_names.hpp"

#include <gtest/gtest.h>

namespace talvero {
namespace gram_schmidt_mpi_test {
namespace {

using ref::Mat;

TEST(GramSchmidtMpi, CollectiveFormMatchesTheReference) {
  struct Case {
    int len, n;
  };
  for (const Case c : {Case{1, 1}, Case{2, 2}, Case{3, 2}, Case{7, 5}, Case{70, 70}, Case{131, 40}}) {
    const Mat S = ref::unpack(ref::random_spd_packed(c.len, 5u + c.len), c.len);
    const Mat V0 = ref::random_values(static_cast<std::size_t>(c.len) * c.n, 6u + c.n);
    const Mat W = ref::mul(S, V0, c.len, c.len, c.n);
    // Only the master's V and W matter; the others pass junk.
    Mat V = run_state.master ? V0 : Mat(V0.size(), -1.0);
    const Mat Wp = run_state.master ? W : Mat(W.size(), 3.0);
    orth_gram_schmidt_mpi(V.data(), Wp.data(), c.len, c.n);
    if (run_state.master) {
      const Mat want = ref::orthonormalize(V0, S, c.len, c.n);
      EXPECT_LT(ref::max_diff(V, want), 1e-11) << c.len << " " << c.n;
    }
  }
}

TEST(GramSchmidtMpi, RecordWrappers) {
  const int len = 40, b = 12;
  const Mat Sp = ref::overlap_like_packed(len, 1.2), S = ref::unpack(Sp, len);
  const Mat A = ref::random_values(len * len, 11), B = ref::random_values(len * len, 12);
  if (run_state.master) {
    ref::put(rec::S, Sp);
    ref::put(rec::test::A, A);
    ref::put(rec::test::B, B);
  }
  orth_rec_orthogonalize(rec::S, rec::test::A, len);
  orth_rec_orthogonalize_merge(rec::S, rec::test::A, rec::test::B, len, b);
  if (run_state.master) {
    const Mat a = ref::orthonormalize(A, S, len, len);
    EXPECT_LT(ref::max_diff(ref::get(rec::test::A, len * len), a), 1e-10);
    Mat set(a.begin(), a.begin() + b * len);
    set.insert(set.end(), B.begin() + b * len, B.end());
    EXPECT_LT(ref::max_diff(ref::get(rec::test::B, len * len), ref::orthonormalize(set, S, len, len)), 1e-10);
    for (const char* r : {rec::test::B, rec::test::A, rec::S}) rec_free(r);
  }
}

} // namespace
}  // namespace gram_schmidt_mpi_test
} // namespace talvero
