// Rotation blocks: a single rotation gives the symmetrised outer product of
// its two orbitals; the density of a vector and the blocks of AO matrices
// are adjoint (sum over spins of Tr(dD Y) = 2 <T, blocks(Y)>) for closed,
// restricted open and unrestricted shells; the Hessian part reduces to
// orbital-energy differences for diagonal Fock matrices.
#include "scf/ks/local_potential_blocks.hpp"

#include "random_data.hpp"
#include "records.hpp"
#include "test_support.hpp"
#include "test_record_names.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace talvero {
namespace local_potential_blocks_test {
namespace {

// Each test writes its inputs to named records, calls the block routines on those names and reads
// the results back, so the data pass through the record store. Orbitals lie one after another with
// kN coefficients each, AO matrices are packed lower triangles, and in each block of a rotation
// vector the higher orbital of the pair runs fastest. The tests index the results by hand, so a
// change of any of these layouts breaks them.
constexpr int kN = 6;
constexpr std::int64_t kP = kN * (kN + 1) / 2;

class RotationBlocksTest : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(16, 16); }
};

// Row-wise index into the lower triangle, the same for both orders of the pair: pk(3, 1) = pk(1,
// 3) = 3 * 4 / 2 + 1 = 7.
std::int64_t pk(int p, int q) { return p >= q ? p * (p + 1) / 2 + q : q * (q + 1) / 2 + p; }

// Tr(A B) of two packed symmetric matrices.
double trace_product(const std::vector<double>& A, const std::vector<double>& B) {
  double s = 0.0;
  // An off-diagonal element is stored once but enters the trace twice, hence the weight 2.
  for (int p = 0; p < kN; ++p)
    for (int q = 0; q <= p; ++q) s += (p == q ? 1.0 : 2.0) * A[pk(p, q)] * B[pk(p, q)];
  return s;
}

TEST_F(RotationBlocksTest, SingleRotationGivesTheSymmetrisedOuterProduct) {
  const std::vector<double> C = test::random_vec(kN * kN, 3);
  const int Na = 2, a = 1, i = 0;
  std::vector<double> T((kN - Na) * Na, 0.0);
  // Four virtual orbitals per occupied one: a = 1, i = 0 sets T[1] and mixes orbital Na + a = 3
  // with orbital 0.
  T[a + i * (kN - Na)] = 1.0;
  test::write_doubles(rec::test::rb_C, C);
  test::write_doubles(rec::test::rb_T, T);
  loc_rec_block_transform(rec::test::rb_T, rec::test::rb_C, rec::test::rb_C, rec::test::rb_Da, rec::test::rb_Db, kN, 0, kN, Na, Na, 1);
  const std::vector<double> D = test::read_doubles(rec::test::rb_Da, kP);
  // With R = 1 and Na = Nb one density serves both spins, so the second output record must not
  // even be created.
  EXPECT_EQ(rec_exists(rec::test::rb_Db), 0);
  const double* ca = &C[(Na + a) * kN];
  const double* ci = &C[i * kN];
  for (int p = 0; p < kN; ++p)
    for (int q = 0; q <= p; ++q)
      EXPECT_NEAR(D[pk(p, q)], ca[p] * ci[q] + ci[p] * ca[q], 1e-14);
  // A zero vector: zero density.
  test::write_doubles(rec::test::rb_T, std::vector<double>(T.size(), 0.0));
  // rb_Da still holds the density of the first call; exact zeros show that the routine overwrites
  // its output instead of adding to it.
  loc_rec_block_transform(rec::test::rb_T, rec::test::rb_C, rec::test::rb_C, rec::test::rb_Da, rec::test::rb_Db, kN, 0, kN, Na, Na, 1);
  for (double x : test::read_doubles(rec::test::rb_Da, kP)) EXPECT_EQ(x, 0.0);
}

TEST_F(RotationBlocksTest, DensityAndBlocksAreAdjoint) {
  // Vector lengths: 3 virtual by 3 occupied = 9; three 2 by 2 blocks for closed-open,
  // closed-virtual and open-virtual = 12; alpha 2 by 4 plus beta 4 by 2 = 16.
  struct Case {
    int Na, Nb, R;
    std::int64_t len;
  } cases[] = {{3, 3, 1, 3 * 3}, {4, 2, 1, 2 * 2 + 2 * 2 + 2 * 2}, {4, 2, 0, 2 * 4 + 4 * 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Na * 10 + c.R);
    // Random orbitals are not orthonormal; the identity is pure linear algebra and holds for them
    // too.
    test::write_doubles(rec::test::rb_Ca, test::random_vec(kN * kN, 5));
    test::write_doubles(rec::test::rb_Cb, test::random_vec(kN * kN, 6));
    const std::vector<double> T = test::random_vec(std::size_t(c.len), 7);
    const std::vector<double> Ya = test::random_vec(kP, 8), Yb = test::random_vec(kP, 9);
    test::write_doubles(rec::test::rb_T, T);
    test::write_doubles(rec::test::rb_Ya, Ya);
    test::write_doubles(rec::test::rb_Yb, Yb);
    loc_rec_block_transform(rec::test::rb_T, rec::test::rb_Ca, rec::test::rb_Cb, rec::test::rb_Da, rec::test::rb_Db, kN, 0, kN, c.Na, c.Nb, c.R);
    loc_rec_block_transform_packed(rec::test::rb_V, rec::test::rb_Ca, rec::test::rb_Cb, rec::test::rb_Ya, rec::test::rb_Yb, kN, 0, kN, c.Na,
                                   c.Nb, c.R);
    const std::vector<double> V = test::read_doubles(rec::test::rb_V, c.len);
    double lhs = trace_product(test::read_doubles(rec::test::rb_Da, kP), Ya);
    // The closed shell leaves rb_Db unwritten, so reading it there would fail or count a density
    // that does not exist.
    if (c.Na != c.Nb) lhs += trace_product(test::read_doubles(rec::test::rb_Db, kP), Yb);
    double rhs = 0.0;
    // One element T contributes T (ca ci' + ci ca') to the density, and its trace with a symmetric
    // Y is 2 T ca' Y ci, which gives the factor 2.
    for (std::int64_t k = 0; k < c.len; ++k) rhs += 2.0 * T[k] * V[k];
    EXPECT_NEAR(lhs, rhs, 1e-12 * (1.0 + std::fabs(rhs)));
    // The next case has other record lengths, so it starts from a newly initialised runtime.
    rec_cleanup();
    test::init_runtime(16, 16);
  }
}

TEST_F(RotationBlocksTest, HessianPartWithDiagonalFockMatrices) {
  const std::vector<double> e = {-2.0, -1.1, -0.5, -0.2, 0.3, 0.9};
  std::vector<double> F(kP, 0.0);
  for (int p = 0; p < kN; ++p) F[pk(p, p)] = e[p];
  test::write_doubles(rec::test::rb_e, e);
  test::write_doubles(rec::test::rb_F, F);
  // Closed shell, Na = 2: Y += (e_a - e_i) X.
  {
    // A nonzero Y0 shows that the step adds to Y: dropping the old content would fail the check
    // below.
    const std::vector<double> X = test::random_vec(8, 1), Y0 = test::random_vec(8, 2);
    test::write_doubles(rec::test::rb_X, X);
    test::write_doubles(rec::test::rb_Y, Y0);
    loc_rec_block_step(rec::test::rb_Y, rec::test::rb_X, rec::test::rb_e, rec::test::rb_e, rec::test::rb_F, rec::test::rb_F, 0, kN, 2, 2, 1);
    const std::vector<double> Y = test::read_doubles(rec::test::rb_Y, 8);
    for (int i = 0; i < 2; ++i)
      for (int a = 0; a < 4; ++a)
        EXPECT_NEAR(Y[a + 4 * i], Y0[a + 4 * i] + (e[2 + a] - e[i]) * X[a + 4 * i], 1e-15);
  }
  // Restricted open shell Na = 4, Nb = 2 with equal diagonal Fock matrices:
  // co (t, i): e_t - e_i; cv (a, i): (e_a - e_i) / 2; ov (a, t): e_a - e_t.
  {
    const std::vector<double> X = test::random_vec(12, 3);
    test::write_doubles(rec::test::rb_X2, X);
    // Starting from zero leaves the Hessian product alone in Y. The three blocks follow each other
    // at offsets 0, 4 and 8.
    test::write_doubles(rec::test::rb_Y2, std::vector<double>(12, 0.0));
    loc_rec_block_step(rec::test::rb_Y2, rec::test::rb_X2, rec::test::rb_e, rec::test::rb_e, rec::test::rb_F, rec::test::rb_F, 0, kN, 4, 2, 1);
    const std::vector<double> Y = test::read_doubles(rec::test::rb_Y2, 12);
    for (int i = 0; i < 2; ++i)
      for (int t = 0; t < 2; ++t) EXPECT_NEAR(Y[t + 2 * i], (e[2 + t] - e[i]) * X[t + 2 * i], 1e-15);
    // Only this block carries the factor 1/2: for a = 0, i = 0 element 4 is 0.5 * (0.3 + 2.0) =
    // 1.15 times X[4].
    for (int i = 0; i < 2; ++i)
      for (int a = 0; a < 2; ++a)
        EXPECT_NEAR(Y[4 + a + 2 * i], 0.5 * (e[4 + a] - e[i]) * X[4 + a + 2 * i], 1e-15);
    for (int t = 0; t < 2; ++t)
      for (int a = 0; a < 2; ++a)
        EXPECT_NEAR(Y[8 + a + 2 * t], (e[4 + a] - e[2 + t]) * X[8 + a + 2 * t], 1e-15);
  }
}

} // namespace
}  // namespace local_potential_blocks_test
} // namespace talvero
