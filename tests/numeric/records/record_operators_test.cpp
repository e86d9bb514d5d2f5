// Diagonalisation of operators held in named records, in the memory and the
// file mode of the scratch store, checked through matrix identities formed
// with plain loops.
#include "../record_test_reference.hpp"
#include "numeric/records/record_operators.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/record_names.hpp"
#include "test_support.hpp"
#include "test_record_names.hpp"
#include "jobs/record_names.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

namespace talvero {
namespace record_operators_test {
namespace {

using ref::Mat;

// Parameter: 0 memory store, 1 file store in a temporary directory.
class RecordOperators : public ::testing::TestWithParam<int> {
protected:
  // Parameter 1 replaces the store that init_runtime has just set up: it is cleaned up first, then
  // a new one is opened in a fresh directory. The test bodies are the same for both modes.
  void SetUp() override {
    test::init_runtime(32, 32);
    if (GetParam() == 1) {
      rec_cleanup();
      rec_open(test::make_temp_dir().c_str(), 1);
    }
  }
  // Sets the runtime up again, so that a following test does not inherit the file store of
  // parameter 1.
  void TearDown() override { test::init_runtime(32, 32); }
};

// The generator turns the parameter into the last part of the test name, so a failure shows which
// mode it belongs to, as in SquareRootAndInverseSquareRoot/File.
INSTANTIATE_TEST_SUITE_P(Store, RecordOperators, ::testing::Values(0, 1),
                         [](const auto& info) { return info.param ? "File" : "Memory"; });

// Dense orbitals C (n x n) that are S-orthonormal.
Mat s_orthonormal(const Mat& Sp, int n, unsigned seed) {
  return ref::orthonormalize(ref::random_values(static_cast<std::size_t>(n) * n, seed),
                             ref::unpack(Sp, n), n, n);
}

TEST_P(RecordOperators, SquareRootAndInverseSquareRoot) {
  struct Case {
    int n;
    bool overlap;
  };
  // Both kinds of positive definite input are covered, and n = 1 is the limit where a packed
  // triangle is a single number.
  for (const Case c : {Case{1, false}, Case{6, false}, Case{70, false}, Case{9, true},
                       Case{70, true}}) {
    const Mat Sp = c.overlap ? ref::overlap_like_packed(c.n, 0.9) : ref::random_spd_packed(c.n, 3u + c.n);
    ref::put(rec::S, Sp);
    test::capture_stdout([&] { eig_sqrt_inverse_sqrt(rec::S, rec::S12, c.n); });
    const std::size_t m = Sp.size();
    const Mat R = ref::unpack(ref::get(rec::S12, m), c.n);
    // The inverse root follows the root in the same record. For n = 6 each triangle has m = 21
    // doubles, so the second one begins at byte 168.
    const Mat Q = ref::unpack(ref::get(rec::S12, m, static_cast<std::int64_t>(m) * 8), c.n);
    const Mat S = ref::unpack(Sp, c.n);
    const Mat I = ref::identity(c.n);
    const int n = c.n;
    EXPECT_LT(ref::max_diff(ref::mul(R, Q, n, n, n), I), 1e-11) << n;
    EXPECT_LT(ref::max_diff(ref::mul(ref::mul(Q, S, n, n, n), Q, n, n, n), I), 1e-10) << n;
    // R R = S checks the root directly, without going through the inverse as the two identities
    // above do.
    EXPECT_LT(ref::max_diff(ref::mul(R, R, n, n, n), S), 1e-11) << n;
    // Both records go before the next case, whose triangles have a different length.
    rec_free(rec::S12);
    rec_free(rec::S);
  }
}

TEST_P(RecordOperators, SquareRootOfIdentityPrintsTheSmallestEigenvalue) {
  const int n = 4;
  ref::put(rec::S, ref::pack(ref::identity(n), n));
  const std::string out = test::capture_stdout([&] { eig_sqrt_inverse_sqrt(rec::S, rec::S12, n); });
  // Each eigenvalue of the identity is 1, so the smallest is known exactly and the whole line,
  // including its newline, can be compared.
  EXPECT_EQ(out, " s=1.0e+00\n");
  // A packed triangle for n = 4 has 4 * 5 / 2 = 10 elements, and the record holds two of them. The
  // identity is its own root and inverse root, so the reference is the packed identity written
  // twice.
  const Mat both = ref::get(rec::S12, 2 * 10);
  EXPECT_LT(ref::max_diff(both, [&] {
              Mat I2 = ref::pack(ref::identity(n), n);
              I2.insert(I2.end(), I2.begin(), I2.end());
              return I2;
            }()),
            1e-15);
}

TEST_P(RecordOperators, NaturalOrbitalsOfAClosedShellDensity) {
  const int n = 8, nocc = 3;
  const Mat Sp = ref::overlap_like_packed(n, 1.1);
  const Mat C = s_orthonormal(Sp, n, 11);
  // D = 2 C_occ C_occ^T, packed.
  Mat D = ref::mul(C, C, n, nocc, n, false, true);
  for (auto& x : D) x *= 2.0;
  ref::put(rec::D, ref::pack(D, n));
  ref::put(rec::S, Sp);
  ref::put(rec::X, C);
  // Since C^T S C = I, the operator S D S in the basis C is diag(2, 2, 2, 0, 0, 0, 0, 0). The
  // expected occupations therefore come largest first, against the ascending order of the Fock
  // eigenvalues in the tests below.
  eig_rec_transform_diag(rec::D, no_record, rec::S, rec::X, rec::test::Cn, rec::test::occ, n);
  const Mat w = ref::get(rec::test::occ, n);
  for (int i = 0; i < n; ++i) EXPECT_NEAR(w[i], i < nocc ? 2.0 : 0.0, 1e-12) << i;
  // Natural orbitals stay S-orthonormal and diagonalise S D S.
  const Mat Cn = ref::get(rec::test::Cn, n * n);
  const Mat S = ref::unpack(Sp, n);
  EXPECT_LT(ref::max_diff(ref::mul(Cn, ref::mul(S, Cn, n, n, n), n, n, n, true), ref::identity(n)),
            1e-12);
  // With a second density F2 the operator is the sum: D/2 + D/2 gives the same.
  Mat Dh = D;
  for (auto& x : Dh) x *= 0.5;
  ref::put(rec::test::Dh, ref::pack(Dh, n));
  // The same name stands in both places and has to be added twice: counting it once would give
  // occupations of 1 instead of 2.
  eig_rec_transform_diag(rec::test::Dh, rec::test::Dh, rec::S, rec::X, rec::test::Cn2, rec::test::occ2, n);
  EXPECT_LT(ref::max_diff(ref::get(rec::test::occ2, n), w), 1e-13);
}

TEST_P(RecordOperators, BlockCanonicalOrbitals) {
  const int n = 9;
  const Mat Fa = ref::random_sym_packed(n, 21), Fb = ref::random_sym_packed(n, 22);
  const Mat C0 = ref::orthonormalize(ref::random_values(n * n, 23), {}, n, n);
  ref::put(rec::Fa, Fa);
  ref::put(rec::Fb, Fb);
  struct Case {
    int nclosed, nopen;
  };
  // The cases cover three filled blocks (columns 0 to 2, 3 to 4, 5 to 8), everything in the first
  // block, everything in the last, and an empty middle block.
  for (const Case c : {Case{3, 2}, Case{n, 0}, Case{0, 0}, Case{4, 0}}) {
    // The routine rotates the orbitals in place, so each case has to start again from C0.
    ref::put(rec::qm_C, C0);
    eig_rec_block_canonicalize(rec::Fa, rec::Fb, rec::qm_C, rec::test::e, rec::test::e2, n, c.nclosed, c.nopen);
    const Mat C = ref::get(rec::qm_C, n * n), e = ref::get(rec::test::e, n), e2 = ref::get(rec::test::e2, n);
    Mat F = ref::unpack(Fa, n), G = ref::unpack(Fb, n);
    // Fm is the mean operator, which fixes the orbitals and e; Fd is half the difference, of which
    // e2 holds the diagonal in those orbitals.
    Mat Fm(F.size()), Fd(F.size());
    for (std::size_t i = 0; i < F.size(); ++i) {
      Fm[i] = 0.5 * F[i] + 0.5 * G[i];
      Fd[i] = 0.5 * F[i] - 0.5 * G[i];
    }
    const Mat CtFC = ref::mul(C, ref::mul(Fm, C, n, n, n), n, n, n, true);
    const Mat CtFdC = ref::mul(C, ref::mul(Fd, C, n, n, n), n, n, n, true);
    const Mat C0tC = ref::mul(C0, C, n, n, n, true);
    // These are the ends of the blocks, one past the last column. An empty block repeats the
    // previous end: 4 closed and 0 open give {4, 4, 9}, so column 4 falls straight into block 2.
    const int last[3] = {c.nclosed, c.nclosed + c.nopen, n};
    auto block_of = [&](int i) { return i < last[0] ? 0 : i < last[1] ? 1 : 2; };
    for (int i = 0; i < n; ++i) {
      EXPECT_NEAR(CtFC[i + i * n], e[i], 1e-12) << i;
      EXPECT_NEAR(CtFdC[i + i * n], e2[i], 1e-12) << i;
      // The order is ascending only inside a block; across a boundary the next eigenvalue may be
      // lower. The test i + 1 < n keeps e[i + 1] in range.
      if (i + 1 < n && block_of(i) == block_of(i + 1)) {
        EXPECT_LE(e[i], e[i + 1]) << i;
      }
      for (int j = 0; j < n; ++j) {
        // Diagonal Fock matrix within each block; orthonormal orbitals;
        // each new orbital lies in the span of its block's old orbitals.
        if (i != j && block_of(i) == block_of(j)) {
          EXPECT_NEAR(CtFC[i + j * n], 0.0, 1e-12);
        }
        if (block_of(i) != block_of(j)) {
          // Column j of C0tC holds the components of new orbital j along the old orbitals, so a
          // zero here means that nothing was mixed in from another block.
          EXPECT_NEAR(C0tC[i + j * n], 0.0, 1e-12);
        }
      }
    }
    EXPECT_LT(ref::max_diff(ref::mul(C, C, n, n, n, true), ref::identity(n)), 1e-12);
    rec_free(rec::test::e2);
    rec_free(rec::test::e);
    rec_free(rec::qm_C);
  }
}

TEST_P(RecordOperators, SameFockRecordEqualsAnAbsentOne) {
  const int n = 6;
  ref::put(rec::Fa, ref::random_sym_packed(n, 31));
  const Mat C0 = ref::orthonormalize(ref::random_values(n * n, 32), {}, n, n);
  ref::put(rec::test::C1, C0);
  ref::put(rec::test::C2, C0);
  // Averaging a matrix with itself gives the matrix back, so naming Fa twice must match leaving
  // the second operator out. This differs from eig_rec_transform_diag, where a second operator is
  // summed and would double the result.
  eig_rec_block_canonicalize(rec::Fa, rec::Fa, rec::test::C1, rec::test::e1, no_record, n, 2, 1);
  eig_rec_block_canonicalize(rec::Fa, no_record, rec::test::C2, rec::test::e2, no_record, n, 2, 1);
  const Mat a = ref::get(rec::test::C1, n * n), b = ref::get(rec::test::C2, n * n);
  // The comparison is bit for bit, without a tolerance, so even a rounding difference between the
  // two ways of calling fails.
  EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * 8), 0);
  const Mat ea = ref::get(rec::test::e1, n), eb = ref::get(rec::test::e2, n);
  EXPECT_EQ(std::memcmp(ea.data(), eb.data(), ea.size() * 8), 0);
}

TEST_P(RecordOperators, SubspaceDiagonalisationTouchesOnlyItsRange) {
  const int n = 10, first = 3, m = 4;
  const Mat Mp = ref::random_sym_packed(n, 41);
  const Mat V0 = ref::orthonormalize(ref::random_values(n * n, 42), {}, n, n);
  ref::put(rec::test::M, Mp);
  ref::put(rec::test::V, V0);
  // The filler -99 marks the entries of e outside the range, so a stray write there shows up
  // below.
  ref::put(rec::test::e, Mat(n, -99.0));
  // With first = 3 and m = 4, columns 3 to 6 are rotated, which are elements 30 to 69 of V. The 4
  // x 4 rotation itself is stored in U.
  eig_rec_subspace_diag(rec::test::M, rec::test::V, rec::test::U, rec::test::e, n, first, m);
  const Mat V = ref::get(rec::test::V, n * n), e = ref::get(rec::test::e, n), U = ref::get(rec::test::U, m * m);
  for (int i = 0; i < n * n; ++i)
    if (i < first * n || i >= (first + m) * n) {
      // Exact equality is right here, since these columns must not take part in any arithmetic.
      EXPECT_EQ(V[i], V0[i]) << i;
    }
  for (int i = 0; i < n; ++i)
    if (i < first || i >= first + m) {
      EXPECT_EQ(e[i], -99.0) << i;
    }
  // V_new = V_old U, and V_new^T M V_new = diag(e) ascending.
  const Mat Vold(V0.begin() + first * n, V0.begin() + (first + m) * n);
  const Mat Vnew(V.begin() + first * n, V.begin() + (first + m) * n);
  // U has to be the very rotation that was applied, including the signs and order of its columns,
  // or this product would miss the new vectors.
  EXPECT_LT(ref::max_diff(ref::mul(Vold, U, n, m, m), Vnew), 1e-13);
  const Mat D = ref::mul(Vnew, ref::mul(ref::unpack(Mp, n), Vnew, n, n, m), m, n, m, true);
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < m; ++j) EXPECT_NEAR(D[i + j * m], i == j ? e[first + i] : 0.0, 1e-12);
  for (int i = 0; i + 1 < m; ++i) EXPECT_LE(e[first + i], e[first + i + 1]);
  // m < 1 does nothing (no record is even read).
  eig_rec_subspace_diag(rec::test::none, rec::test::none, nullptr, rec::test::none, n, 0, 0);
}

} // namespace
}  // namespace record_operators_test
} // namespace talvero
