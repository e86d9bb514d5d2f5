// Projections, complements and deflations of vector sets, checked against
// plain-loop references and closed forms.
#include "../record_test_reference.hpp"
#include "numeric/linear_algebra/orbital_projections.hpp"
#include "runtime/scratch_store.hpp"
#include "test_support.hpp"
#include "test_record_names.hpp"
#include "properties/record_names.hpp"
#include "scf/record_names.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>

namespace talvero {
namespace orbital_projections_test {
namespace {

using ref::Mat;

class OrbitalProjections : public ::testing::Test {
protected:
  // Runs before each test of the fixture, so every test starts from its own runtime setup.
  void SetUp() override { test::init_runtime(16, 16); }
};

TEST_F(OrbitalProjections, LowdinBlocksBuildAnOrthonormalSet) {
  const int len = 10;
  const Mat Sp = ref::overlap_like_packed(len, 1.0), S = ref::unpack(Sp, len);
  const Mat X0 = ref::random_values(len * len, 1);
  ref::put(rec::S, Sp);
  ref::put(rec::X, X0);
  // Blocks (0, 3), (3, 4), (7, 3).
  orth_rec_project_lowdin(rec::X, rec::S, len, 0, 3);
  // The fourth argument counts the vectors already finished and must equal the sum of the earlier
  // block sizes: 0, then 3, then 3 + 4 = 7. Changing the order would project against vectors that
  // are not yet orthonormal.
  orth_rec_project_lowdin(rec::X, rec::S, len, 3, 4);
  orth_rec_project_lowdin(rec::X, rec::S, len, 7, 3);
  const Mat X = ref::get(rec::X, len * len);
  // The reference products take the row count, inner length and column count, then flags that
  // transpose the first or second factor; this is X^T S X.
  const Mat XtSX = ref::mul(X, ref::mul(S, X, len, len, len), len, len, len, true);
  EXPECT_LT(ref::max_diff(XtSX, ref::identity(len)), 1e-12);
  // Each block spans its starting span projected off the earlier blocks:
  // old vectors of a block have no component along later new blocks.
  const int block[len] = {0, 0, 0, 1, 1, 1, 1, 2, 2, 2};
  const Mat T = ref::mul(X, ref::mul(S, X0, len, len, len), len, len, len, true); // new^T S old
  for (int i = 0; i < len; ++i)
    for (int j = 0; j < len; ++j)
      if (block[i] > block[j]) {
        // Only one direction is zero. For i = 3 and j = 0 the new vector of block 1 has no part
        // along old vector 0, whereas new vector 0 may well overlap with old vector 3.
        EXPECT_NEAR(T[i + j * len], 0.0, 1e-12) << i << " " << j;
      }
  // Loewdin (m = 0): the new block is X (X^T S X)^(-1/2), so X_old^T S X_new
  // is symmetric.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(T[i + j * len], T[j + i * len], 1e-12);
}

// For input that is already orthonormal the projection subtracts nothing and the inverse square
// root is that of a unit matrix, so the vectors must come back unchanged up to rounding.
TEST_F(OrbitalProjections, LowdinLeavesAnOrthonormalBlockAlone) {
  const int len = 7, k = 5;
  const Mat Sp = ref::random_spd_packed(len, 3), S = ref::unpack(Sp, len);
  const Mat X0 = ref::orthonormalize(ref::random_values(len * k, 4), S, len, k);
  ref::put(rec::S, Sp);
  ref::put(rec::X, X0);
  // Vectors 0 and 1 are the finished set and 2 to 4 the block. The comparison that follows covers
  // all five, so the finished ones must stay put as well.
  orth_rec_project_lowdin(rec::X, rec::S, len, 2, 3);
  EXPECT_LT(ref::max_diff(ref::get(rec::X, len * k), X0), 1e-13);
  // The records named here are never written in this test, so the call has to return before it
  // touches the store.
  orth_rec_project_lowdin(rec::test::nothing, rec::test::nothing, len, 0, 0); // m + k < 1: nothing read
}

struct ComplementCase {
  int n, m;
};

// Checks Q = 1 - X X^T S and the transformed S and F for a small order, a larger one and an empty
// vector set. The cases share record names, so each one frees its records at the end.
TEST_F(OrbitalProjections, ComplementProjector) {
  for (const ComplementCase c : {ComplementCase{8, 3}, ComplementCase{70, 33}, ComplementCase{5, 0}}) {
    const int n = c.n, m = c.m;
    const Mat Sp = ref::random_spd_packed(n, 10u + n), S = ref::unpack(Sp, n);
    const Mat Fp = ref::random_sym_packed(n, 11u + n), F = ref::unpack(Fp, n);
    const Mat X = ref::orthonormalize(ref::random_values(static_cast<std::size_t>(n) * m, 12), S, n, m);
    ref::put(rec::S, Sp);
    ref::put(rec::F, Fp);
    // With m = 0 there are no vectors and X has no elements; a single zero is stored instead so
    // that the record exists.
    ref::put(rec::X, m > 0 ? X : Mat{0.0});
    orth_rec_complement_projector(rec::S, rec::F, rec::X, rec::test::S_p, rec::test::F_p, rec::test::Q, n, m);
    const Mat Q = ref::get(rec::test::Q, static_cast<std::size_t>(n) * n);
    const Mat S2 = ref::unpack(ref::get(rec::test::S_p, Sp.size()), n);
    const Mat F2 = ref::unpack(ref::get(rec::test::F_p, Fp.size()), n);
    if (m == 0) {
      // With nothing to project out, Q is the unit matrix and S and F pass through unchanged,
      // which is why these three comparisons are exact.
      EXPECT_EQ(Q, ref::identity(n));
      EXPECT_EQ(S2, S);
      EXPECT_EQ(F2, F);
    } else {
      // The bound grows with the order: 8e-12 for n = 8 and 7e-11 for n = 70.
      const double tol = 1e-12 * n;
      // Q X = X - X (X^T S X) vanishes because X is orthonormal in S.
      EXPECT_LT(ref::max_diff(ref::mul(Q, X, n, n, m), Mat(static_cast<std::size_t>(n) * m, 0.0)), tol);
      EXPECT_LT(ref::max_diff(ref::mul(Q, Q, n, n, n), Q), tol);
      // S' = Q^T S Q and F' = Q^T F Q; the complement is S-orthogonal to X.
      EXPECT_LT(ref::max_diff(S2, ref::mul(Q, ref::mul(S, Q, n, n, n), n, n, n, true)), tol);
      EXPECT_LT(ref::max_diff(F2, ref::mul(Q, ref::mul(F, Q, n, n, n), n, n, n, true)), tol);
      // Q is in general not symmetric, so X^T S Q = 0 is tested separately from Q X = 0.
      EXPECT_LT(ref::max_diff(ref::mul(X, ref::mul(S, Q, n, n, n), m, n, n, true),
                              Mat(static_cast<std::size_t>(m) * n, 0.0)),
                tol);
    }
    for (const char* r : {rec::test::F_p, rec::test::S_p, rec::test::Q, rec::X, rec::F, rec::S})
      rec_free(r);
  }
}

TEST_F(OrbitalProjections, CommutatorProduct) {
  const int n = 6, m = 2;
  // X is plain random data here, not orthonormal: the product formula is linear in X and asks
  // nothing of it.
  const Mat X = ref::random_values(n * m, 21), Ap = ref::random_sym_packed(n, 22);
  const Mat M = ref::random_values(n * n, 23);
  ref::put(rec::X, X);
  ref::put(rec::test::A, Ap);
  ref::put(rec::test::M, M);
  // Names of absent records take the places of the optional inputs, so only the term with M
  // contributes to R.
  const std::string out = test::capture_stdout(
      [&] { orth_rec_commutator_product(rec::test::R, rec::X, rec::test::A, rec::test::absent, rec::test::M, rec::test::absent, rec::test::absent, n, m); });
  const Mat A = ref::unpack(Ap, n);
  Mat K = ref::mul(M, A, n, n, n);
  // The second factor is transposed, giving A M^T; together with M A this makes K = -(M A + A
  // M^T).
  const Mat K2 = ref::mul(A, M, n, n, n, false, true);
  for (std::size_t i = 0; i < K.size(); ++i) K[i] = -(K[i] + K2[i]);
  EXPECT_LT(ref::max_diff(ref::get(rec::test::R, n * m), ref::mul(K, X, n, n, m)), 1e-14);
  // Searching backwards from position 0 can match only at the start, so the output must begin with
  // this heading.
  EXPECT_EQ(out.rfind("R:\n", 0), 0u) << out;
  // One heading line and one line per row of R make 1 + 6 = 7 line ends; printing a line per
  // vector would give 3.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1 + n) << out;
}

TEST_F(OrbitalProjections, HouseholderMetricSetsEigenvalues) {
  // The worked example: diag(1, 2, 3) with e_2 and x = 100.
  Mat A{1, 0, 2, 0, 0, 3};
  // The unit vector along the last axis picks packed element 5, the diagonal element (2,2), which
  // goes from 3 to 100 while the other values stay.
  Mat v{0, 0, 1};
  orth_householder_metric(A.data(), v.data(), 3, 1, 100.0);
  EXPECT_EQ(A, (Mat{1, 0, 2, 0, 0, 100}));
  // A zero vector leaves A unchanged.
  Mat z{0, 0, 0};
  // A zero vector cannot be normalized; it has to be skipped, or the division by its length would
  // put NaN into both A and z.
  orth_householder_metric(A.data(), z.data(), 3, 1, 7.0);
  EXPECT_EQ(A, (Mat{1, 0, 2, 0, 0, 100}));
  EXPECT_EQ(z, (Mat{0, 0, 0}));

  // Random A and two directions: A' = P A P + x (v0 v0^T + v1 v1^T) with
  // P the projector off both.
  const int len = 7;
  const Mat A0p = ref::random_sym_packed(len, 31);
  Mat Ap = A0p, V = ref::random_values(2 * len, 32);
  orth_householder_metric(Ap.data(), V.data(), len, 2, -3.0);
  // The same seed gives the same two raw vectors as V, and the empty metric means the plain scalar
  // product. V is overwritten with the orthonormal directions, so it can be compared with U.
  const Mat U = ref::orthonormalize(ref::random_values(2 * len, 32), {}, len, 2);
  EXPECT_LT(ref::max_diff(V, U), 1e-14);
  Mat P = ref::identity(len);
  const Mat UUt = ref::mul(U, U, len, 2, len, false, true);
  for (std::size_t i = 0; i < P.size(); ++i) P[i] -= UUt[i];
  // P is symmetric, so P A P needs no transpose. Adding x U U^T then makes both directions
  // eigenvectors of the result with eigenvalue -3.
  Mat want = ref::mul(P, ref::mul(ref::unpack(A0p, len), P, len, len, len), len, len, len);
  for (std::size_t i = 0; i < want.size(); ++i) want[i] += -3.0 * UUt[i];
  EXPECT_LT(ref::max_diff(ref::unpack(Ap, len), want), 1e-14);
}

TEST_F(OrbitalProjections, SelectOverlappingLast) {
  const int n = 5;
  const Mat V0 = ref::orthonormalize(ref::random_values(n * n, 41), {}, n, n);
  // m = 1 with T equal to vector 1: vector 1 moves to the end.
  {
    // The eigenvalues are the original positions, so after the call e shows directly where each
    // vector went.
    Mat V = V0, e{0, 1, 2, 3, 4};
    const Mat T(V0.begin() + n, V0.begin() + 2 * n);
    eig_select_overlapping_last(T.data(), V.data(), e.data(), n, 1);
    // Vector 1 trades places with the last one; the vectors between them are not shifted.
    EXPECT_EQ(e, (Mat{0, 4, 2, 3, 1}));
    EXPECT_EQ(Mat(V.begin() + 4 * n, V.end()), T);
  }
  // m = 2, references mixing vectors 0 and 2: those two go last in their
  // order, the displaced vectors 3 and 4 take their places.
  {
    Mat V = V0, e{0, 1, 2, 3, 4};
    Mat T(2 * n);
    for (int p = 0; p < n; ++p) {
      T[p] = 0.6 * V0[p] + 0.8 * V0[2 * n + p];
      // Summed over both references, the squared overlap is 0.36 + 0.64 = 1 for vectors 0 and 2
      // but only 1e-4 for vector 1, so the small admixture must not change the choice.
      T[n + p] = 0.8 * V0[p] - 0.6 * V0[2 * n + p] + 0.01 * V0[n + p];
    }
    // The eigenvalue pointer may be null, in which case only the vectors are reordered.
    eig_select_overlapping_last(T.data(), V.data(), nullptr, n, 2);
    // The call before has already permuted V, so V is reset to V0 inside the argument; otherwise e
    // and V would no longer describe the same order.
    eig_select_overlapping_last(T.data(), (V = V0).data(), e.data(), n, 2);
    EXPECT_EQ(e, (Mat{3, 1, 4, 0, 2}));
    // Column i of V must be the original column e[i], bit for bit up to the sign of zero: vectors
    // are moved, not recombined.
    for (int i = 0; i < n; ++i)
      EXPECT_EQ(Mat(V.begin() + i * n, V.begin() + (i + 1) * n),
                Mat(V0.begin() + static_cast<int>(e[i]) * n, V0.begin() + (static_cast<int>(e[i]) + 1) * n));
  }
}

TEST_F(OrbitalProjections, ComplementBasis) {
  Mat U(9);
  const Mat v{0, 0, 2};
  orth_complement_basis(U.data(), v.data(), 3);
  // Read by columns: the first is v divided by its length 2, the other two are the remaining unit
  // vectors and complete the basis.
  EXPECT_EQ(U, (Mat{0, 0, 1, 1, 0, 0, 0, 1, 0}));
  const int n = 6;
  const Mat w = ref::random_values(n, 51);
  Mat B(n * n);
  orth_complement_basis(B.data(), w.data(), n);
  EXPECT_LT(ref::max_diff(ref::mul(B, B, n, n, n, true), ref::identity(n)), 1e-14);
  const double r = std::sqrt(std::inner_product(w.begin(), w.end(), w.begin(), 0.0));
  // The first column must keep the direction of w, sign included; orthonormality alone would also
  // accept -w.
  for (int p = 0; p < n; ++p) EXPECT_NEAR(B[p], w[p] / r, 1e-15);
}

} // namespace
}  // namespace orbital_projections_test
} // namespace talvero
