// Record-level diagonalisations on several processes: every process calls,
// the master checks its records against plain-loop identities. Sizes reach
// the split matrix products (summation index >= 32 P) and, for n = 140 on
// up to two processes, the distributed eigen-solver.
#include "../record_test_reference.hpp"
#include "numeric/records/record_operators.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "test_support.hpp"
#include "test_record_names.hpp"
#include "jobs/record_names.hpp"
#include "scf/record_names.hpp"

#include <gtest/gtest.h>

namespace talvero {
namespace record_operators_mpi_test {
namespace {

using ref::Mat;

// Records are written on the master alone, so each ref::get in the tests below has to sit inside a
// run_state.master branch as well.
void put_master(const char* name, const Mat& a) {
  if (run_state.master) ref::put(name, a);
}
void free_master(std::initializer_list<const char*> names) {
  if (run_state.master)
    for (const char* r : names) rec_free(r);
}

TEST(RecordOperatorsMpi, SquareRootAndInverseSquareRoot) {
  // By the 32 P threshold, n = 5 is never split, while n = 140 is split on up to four processes,
  // since 32 * 4 = 128 <= 140 but 32 * 5 = 160 is not.
  for (const int n : {5, 140}) {
    const Mat Sp = ref::overlap_like_packed(n, 1.0);
    put_master(rec::S, Sp);
    // The call stays outside the master branch because all processes have to enter it. The capture
    // keeps the eigenvalue line that the routine prints out of the test output.
    test::capture_stdout([&] { eig_sqrt_inverse_sqrt(rec::S, rec::S12, n); });
    if (run_state.master) {
      const std::size_t m = Sp.size();
      const Mat R = ref::unpack(ref::get(rec::S12, m), n);
      // One record holds both results as packed triangles, the root first and the inverse root
      // behind it. The offset counts bytes, not elements: for n = 5 a triangle has m = 15 doubles
      // and the second one starts at byte 120.
      const Mat Q = ref::unpack(ref::get(rec::S12, m, static_cast<std::int64_t>(m) * 8), n);
      const Mat S = ref::unpack(Sp, n);
      EXPECT_LT(ref::max_diff(ref::mul(R, Q, n, n, n), ref::identity(n)), 1e-11) << n;
      EXPECT_LT(ref::max_diff(ref::mul(ref::mul(Q, S, n, n, n), Q, n, n, n), ref::identity(n)),
                1e-10)
          << n;
    }
    free_master({rec::S12, rec::S});
  }
}

TEST(RecordOperatorsMpi, BlockCanonicalAndSubspaceDiagonalisation) {
  const int n = 70;
  const Mat Fa = ref::random_sym_packed(n, 1), Fb = ref::random_sym_packed(n, 2);
  const Mat C0 = ref::orthonormalize(ref::random_values(n * n, 3), {}, n, n);
  put_master(rec::Fa, Fa);
  put_master(rec::Fb, Fb);
  put_master(rec::qm_C, C0);
  // With 30 closed and 5 open orbitals the blocks are columns 0 to 29, 30 to 34 and 35 to 69. The
  // vectors in qm_C are overwritten by the rotated ones.
  eig_rec_block_canonicalize(rec::Fa, rec::Fb, rec::qm_C, rec::test::e, rec::test::e2, n, 30, 5);
  if (run_state.master) {
    const Mat C = ref::get(rec::qm_C, n * n), e = ref::get(rec::test::e, n), e2 = ref::get(rec::test::e2, n);
    Mat Fm = ref::unpack(Fa, n), Fd = Fm;
    const Mat G = ref::unpack(Fb, n);
    // Fm becomes the mean of the two operators and Fd half their difference. Fd was copied from Fa
    // beforehand, so overwriting Fm first does not disturb it.
    for (std::size_t i = 0; i < Fm.size(); ++i) {
      Fm[i] = 0.5 * Fm[i] + 0.5 * G[i];
      Fd[i] = 0.5 * Fd[i] - 0.5 * G[i];
    }
    const Mat A = ref::mul(C, ref::mul(Fm, C, n, n, n), n, n, n, true);
    const Mat B = ref::mul(C, ref::mul(Fd, C, n, n, n), n, n, n, true);
    auto block = [](int i) { return i < 30 ? 0 : i < 35 ? 1 : 2; };
    for (int i = 0; i < n; ++i) {
      // The orbitals diagonalise the mean operator, so for the half difference only the diagonal
      // is compared with e2. Elements of A between different blocks are left out, because
      // rotations inside the blocks do not remove them.
      EXPECT_NEAR(e2[i], B[i + i * n], 1e-12);
      for (int j = 0; j < n; ++j)
        if (block(i) == block(j)) {
          EXPECT_NEAR(A[i + j * n], i == j ? e[i] : 0.0, 1e-12);
        }
    }
  }
  // Rotate 40 of the vectors so that they diagonalise Fa among themselves.
  eig_rec_subspace_diag(rec::Fa, rec::qm_C, nullptr, rec::test::e, n, 20, 40);
  if (run_state.master) {
    const Mat C = ref::get(rec::qm_C, n * n), e = ref::get(rec::test::e, n);
    // Vectors are stored column after column, so the 40 rotated ones, columns 20 to 59, are
    // elements 1400 to 4199. Their eigenvalues keep the full column numbering, hence e[20 + i]
    // below.
    const Mat V(C.begin() + 20 * n, C.begin() + 60 * n);
    const Mat D = ref::mul(V, ref::mul(ref::unpack(Fa, n), V, n, n, 40), 40, n, 40, true);
    for (int i = 0; i < 40; ++i)
      for (int j = 0; j < 40; ++j) EXPECT_NEAR(D[i + j * 40], i == j ? e[20 + i] : 0.0, 1e-12);
  }
  free_master({rec::test::e2, rec::test::e, rec::qm_C, rec::Fb, rec::Fa});
}

TEST(RecordOperatorsMpi, NaturalOccupations) {
  const int n = 70, nocc = 9;
  const Mat Sp = ref::overlap_like_packed(n, 1.3);
  const Mat C = ref::orthonormalize(ref::random_values(n * n, 7), ref::unpack(Sp, n), n, n);
  Mat D = ref::mul(C, C, n, nocc, n, false, true);
  for (auto& x : D) x *= 2.0;
  put_master(rec::D, ref::pack(D, n));
  put_master(rec::S, Sp);
  put_master(rec::X, C);
  // The columns of X are S-orthonormal and the first nine build D, so X^T S D S X is diagonal with
  // nine entries 2 and 61 entries 0. The check below also fixes the order, largest occupation
  // first.
  eig_rec_transform_diag(rec::D, no_record, rec::S, rec::X, rec::test::Cn, rec::test::occ, n);
  if (run_state.master) {
    const Mat w = ref::get(rec::test::occ, n);
    for (int i = 0; i < n; ++i) EXPECT_NEAR(w[i], i < nocc ? 2.0 : 0.0, 1e-11) << i;
  }
  free_master({rec::test::occ, rec::test::Cn, rec::X, rec::S, rec::D});
}

} // namespace
}  // namespace record_operators_mpi_test
} // namespace talvero
