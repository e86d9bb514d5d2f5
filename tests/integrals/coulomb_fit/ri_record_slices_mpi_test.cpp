// Record steps of the fitted correlation drivers on any process count: the
// distributed diagonal slices against their definition, the copy of a
// half-transformed record (fresh and over one of the same layout) against
// its source, and the separable three-index values of one and two density
// sets against the products at the stored entries.
#include "correlation/record_names.hpp"
#include "scf/record_names.hpp"
#include "integrals/coulomb_fit/ri_half3.hpp"
#include "integrals/coulomb_fit/ri_record_algebra.hpp"
#include "integrals/coulomb_fit/ri_sparse3.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

#include "fit_projection_support.hpp"
#include "random_data.hpp"
#include "test_support.hpp"
#include "test_record_names.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace talvero::test {
namespace ri_record_slices_mpi_test {
namespace {

using i64 = std::int64_t;

// Other processes return without creating the record, so the matching rec_free calls are also made
// on the master alone.
void put_on_master(const char* name, const std::vector<double>& v) {
  if (!run_state.master) return;
  rec_alloc(name, 8 * static_cast<i64>(v.size()));
  rec_write(name, 0, v.data(), 8 * static_cast<i64>(v.size()));
}

// The two tests over sparse records share this geometry of three atoms, so they start from the
// same basis functions and fit functions.
FitSystem record_test_system() {
  return FitSystem({0.0, 0.0, 0.0, 0.4, -0.3, 1.5, -1.2, 0.9, 3.0}, {0, 1, 1},
                   orbital_elements(), fit_elements());
}

TEST(RiRecordSlicesMpi, DiagonalSlicesHoldTheScaledVectorInTheirOwnRun) {
  init_runtime(16, 16);
  const int b = 4, P = run_state.nproc, rank = run_state.rank;
  // The fixed seed matters: every process compares its slices with its own v, though only the
  // master writes it to a record.
  const std::vector<double> v = random_values(b, 5u);
  put_on_master(rec::vm, v);
  // (m, k): mixed, every slice d (k >= m), every slice c (k = 0), one slice.
  const int cases[][2] = {{5, 2}, {5, 7}, {5, 0}, {1, 0}};
  const double c = 1.5, d = -2.0;
  for (const auto& [m, k] : cases) {
    // Slice i is an m x b array that is zero except in row i, which holds v times d for i < k and
    // times c otherwise. For (5, 2), slices 0 and 1 carry -2 v and slices 2 to 4 carry 1.5 v.
    ri_rec_fill_diagonal_slices(rec::Pmaa, rec::vm, m, k, b, c, d);
    const i64 width = i64{m} * b;
    // Slices are dealt in turn, and slice i sits at local position i / P: with two processes, rank
    // 1 holds slices 1 and 3 at positions 0 and 1.
    for (int i = rank; i < m; i += P) {
      std::vector<double> s(static_cast<std::size_t>(width));
      rec_read(rec::Pmaa, 8 * (i / P) * width, s.data(), 8 * width);
      for (int j = 0; j < m; ++j)
        for (int q = 0; q < b; ++q)
          EXPECT_EQ(s[static_cast<std::size_t>(j * b + q)], j == i ? (i < k ? d : c) * v[q] : 0.0)
              << m << " " << k << " slice " << i;
    }
    // The process holds exactly its own slices: a record of that size
    // already exists, so asking for it again is accepted.
    const i64 own = rank < m ? (m - rank + P - 1) / P : 0;
    rec_alloc(rec::Pmaa, 8 * own * width);
    // The next case has another size or split, so the record must go before it is filled again.
    rec_free(rec::Pmaa);
  }
  if (run_state.master) rec_free(rec::vm);
}

TEST(RiRecordSlicesMpi, CopyOfAHalfTransformedRecord) {
  init_runtime(64, 64);
  const FitSystem sys = record_test_system();
  const int n = sys.nbf(), L = 3;
  ri_sparse3_write(rec::IMNN, rec::VMNN, sys.orbital, sys.fit, 1e-9);
  put_on_master(rec::Co, random_values(static_cast<std::size_t>(n) * n, 31u));
  ri_transform_first_index(rec::test::Half, rec::IMNN, rec::VMNN, rec::Co, 0, L);
  ri_transform_first_index(rec::test::Over, rec::IMNN, rec::VMNN, rec::Co, 2, L);  // other values
  // The first target already exists with the layout of the source but other columns, so stale
  // values would show; the second target is created by the copy.
  ri_sparse3_copy_mno(rec::test::Over, rec::test::Half, L);
  ri_sparse3_copy_mno(rec::test::New, rec::test::Half, L);
  const ri_half_rows src = ri_load_half_rows(rec::test::Half, L);
  double size = 0.0;
  for (double x : src.X) size = std::max(size, std::fabs(x));
  // A process may hold no rows. Where it has some, a largest value above 1e-3 keeps the comparison
  // from passing on zeros alone.
  if (src.L > 0) {
    EXPECT_GT(size, 1e-3);
  }
  for (const char* name : {rec::test::Over.text, rec::test::New.text}) {
    const ri_half_rows got = ri_load_half_rows(name, L);
    EXPECT_EQ(got.L, src.L) << name;
    // Besides the values, the row count and the global function numbers must agree exactly, as a
    // copy involves no rounding.
    EXPECT_EQ(got.global, src.global) << name;
    EXPECT_EQ(got.X, src.X) << name;
  }
  for (const char* name : {rec::test::New.text, rec::test::Over.text, rec::test::Half.text}) rec_free(name);
  if (run_state.master) rec_free(rec::Co);
  rec_free(rec::VMNN);
  rec_free(rec::IMNN);
}

TEST(RiRecordSlicesMpi, SeparableValuesAtTheStoredEntries) {
  init_runtime(64, 64);
  const FitSystem sys = record_test_system();
  const int n = sys.nbf(), M = sys.nfit();
  const i64 np = i64{n} * (n + 1) / 2;
  ri_sparse3_write(rec::IMNN, rec::VMNN, sys.orbital, sys.fit, 1e-9);
  // Ones show which entries the layout holds (into a new record).
  put_on_master(rec::test::Ones, std::vector<double>(static_cast<std::size_t>(np), 1.0));
  put_on_master(rec::test::OneV, std::vector<double>(static_cast<std::size_t>(M), 1.0));
  ri_sparse3_separable_values(rec::IMNN, rec::S1, rec::test::Ones, rec::test::OneV, 1);
  // These values serve as a mask: 1 at a stored entry and 0 elsewhere, so later expectations are
  // multiplied by it.
  const std::vector<double> stored = dense_stored(rec::IMNN, rec::S1, n, M);
  const std::vector<double> D = random_values(static_cast<std::size_t>(2 * np), 81u);
  const std::vector<double> g = random_values(static_cast<std::size_t>(2 * M), 82u);
  std::vector<double> Dsame(D.begin(), D.begin() + np), gsame(g.begin(), g.begin() + M);
  // Both sets are now the first one, so the two-set formula 0.5 (D g + D g) has to fall back to
  // the one-set product D g.
  Dsame.insert(Dsame.end(), D.begin(), D.begin() + np);
  gsame.insert(gsame.end(), g.begin(), g.begin() + M);
  put_on_master(rec::test::Dens, D);
  put_on_master(rec::test::Vecs, g);
  put_on_master(rec::test::Dsame, Dsame);
  put_on_master(rec::test::Vsame, gsame);
  ri_sparse3_separable_values(rec::IMNN, rec::S1, rec::test::Dens, rec::test::Vecs, 1);
  const std::vector<double> one = dense_stored(rec::IMNN, rec::S1, n, M);
  ri_sparse3_separable_values(rec::IMNN, rec::VMNN, rec::test::Dsame, rec::test::Vsame, 2);
  const std::vector<double> same = dense_stored(rec::IMNN, rec::VMNN, n, M);
  ri_sparse3_separable_values(rec::IMNN, rec::VMNN, rec::test::Dens, rec::test::Vecs, 2);  // over the integrals
  const std::vector<double> two = dense_stored(rec::IMNN, rec::VMNN, n, M);
  // Element (m, k) of packed density set s, with the larger index taken as the row.
  auto Dp = [&](int s, int m, int k) {
    return D[s * np + (m >= k ? i64{m} * (m + 1) / 2 + k : i64{k} * (k + 1) / 2 + m)];
  };
  double listed = 0.0, err1 = 0.0, err2 = 0.0, err_same = 0.0;
  for (int P = 0; P < M; ++P)
    for (int m = 0; m < n; ++m)
      for (int k = 0; k < n; ++k) {
        const i64 o = (i64{P} * n + m) * n + k;
        ASSERT_TRUE(stored[o] == 0.0 || stored[o] == 1.0);
        listed += stored[o];
        err1 = std::max(err1, std::fabs(one[o] - stored[o] * Dp(0, m, k) * g[P]));
        // Each density goes with the vector of the other set. With D0 = 2, D1 = 4, g0 = 3 and g1 =
        // 5 the value is 0.5 (12 + 10) = 11, whereas equal-set pairs would give 13.
        const double want = 0.5 * (Dp(1, m, k) * g[P] + Dp(0, m, k) * g[M + P]);
        err2 = std::max(err2, std::fabs(two[o] - stored[o] * want));
        err_same = std::max(err_same, std::fabs(same[o] - one[o]));
      }
  // More than 30% of the entries must be stored, otherwise the error bounds below could hold over
  // a nearly empty mask.
  EXPECT_GT(listed, 0.3 * M * n * n);
  EXPECT_LT(err1, 1e-15);
  EXPECT_LT(err2, 1e-15);
  EXPECT_LT(err_same, 1e-15);
  // Records are freed in the reverse of the order in which the test made them; those written by
  // put_on_master exist on the master only, while S1 and the sparse pair are freed by every
  // process.
  if (run_state.master)
    for (const char* name : {rec::test::Vsame, rec::test::Dsame, rec::test::Vecs, rec::test::Dens}) rec_free(name);
  rec_free(rec::S1);
  if (run_state.master)
    for (const char* name : {rec::test::OneV, rec::test::Ones}) rec_free(name);
  rec_free(rec::VMNN);
  rec_free(rec::IMNN);
}

} // namespace
}  // namespace ri_record_slices_mpi_test
} // namespace talvero::test
