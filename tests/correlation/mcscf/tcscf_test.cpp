// Two-configuration SCF kernels over a stored integral record written from
// a random tensor with the symmetry of real integrals: the core energy, the
// active Fock block and the active integrals against dense transformations
// of the tensor; the rotation of the active pair (identity, swap, plane
// rotation, general matrix) against a fresh integral pass in the rotated
// orbitals; the two-orbital CI against the Slater-Condon Hamiltonian of its
// four determinants.
#include "correlation/mcscf/tcscf.hpp"

#include "../../integrals/eri/stored_jk_test_support.hpp"
#include "ci_reference.hpp"
#include "correlation/record_names.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/record_names.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace talvero {
namespace tcscf_test {
namespace {

using i64 = std::int64_t;
using Mat = std::vector<double>;

// Fixture that holds one random symmetric integral tensor both densely (t) and as the stored
// record VNNNN, so each kernel result can be checked against a plain sum over t. h is a full
// symmetric matrix, C is column-major, and the active pair a, b is orbitals ncore and ncore + 1,
// directly after the core. The kernels exchange data through named records, so calls to pass and
// to the kernels depend on their order.
class Tcscf : public ::testing::Test {
protected:
  void SetUp() override {
    test::init_runtime(64, 64);
    t = test::make_sym_tensor({1, 3, 1, 2, 1}, 5);
    N = t.N;
    test::write_sym_record(rec::VNNNN, t, [](int) { return true; });
    std::mt19937 gen(3);
    std::uniform_real_distribution<double> u(-0.5, 0.5);
    h.assign(i64(N) * N, 0.0);
    for (int p = 0; p < N; ++p)
      for (int q = 0; q <= p; ++q) h[p * N + q] = h[q * N + p] = u(gen);
    C.assign(i64(N) * N, 0.0);
    // Unit matrix plus noise of at most 0.15 per element. The orbitals are not orthonormal, and
    // the identities checked here do not need them to be.
    for (int p = 0; p < N; ++p)
      for (int q = 0; q < N; ++q) C[p + i64(N) * q] = (p == q ? 1.0 : 0.0) + 0.3 * u(gen);
    const Mat hp = packed(h);
    rec_alloc(rec::H, 8 * np());
    rec_write(rec::H, 0, hp.data(), 8 * np());
    rec_alloc(rec::Ca, 8 * i64(N) * N);
    rec_alloc(rec::mc_Dnnc, 8 * np());
    rec_alloc(rec::mc_Fnnc, 8 * np());
    // Three packed triangles here and three full squares in the next record, one for each active
    // pair in the order aa, ba, bb.
    rec_alloc(rec::mc_Rnnoo, 24 * np());
    rec_alloc(rec::mc_Rnono, 24 * i64(N) * N);
  }
  i64 np() const { return i64(N) * (N + 1) / 2; }
  // Lower triangle row by row: element (p, q) with q <= p lands at p * (p + 1) / 2 + q, so (2, 1)
  // is at 4.
  Mat packed(const Mat& M) const {
    Mat P;
    for (int p = 0; p < N; ++p)
      for (int q = 0; q <= p; ++q) P.push_back(M[p * N + q]);
    return P;
  }
  // The integral pass for orbitals C; returns the two pair records.
  std::pair<Mat, Mat> pass(const Mat& orbitals) {
    // The orbitals reach the integral pass through this record, which also undoes any rotation an
    // earlier call left in it.
    rec_write(rec::Ca, 0, orbitals.data(), 8 * i64(N) * N);
    test::capture_stdout([&] { corr_tcscf_integrals(rec::VNNNN, N, ncore); });
    Mat a(3 * np()), b(3 * i64(N) * N);
    rec_read(rec::mc_Rnnoo, 0, a.data(), 8 * i64(a.size()));
    rec_read(rec::mc_Rnono, 0, b.data(), 8 * i64(b.size()));
    return {a, b};
  }
  // (pq|rs) over orbitals p, q, r, s of C.
  double mo(const Mat& c, int p, int q, int r, int s) const {
    double x = 0.0;
    for (int m = 0; m < N; ++m)
      for (int n = 0; n < N; ++n)
        for (int l = 0; l < N; ++l)
          for (int k = 0; k < N; ++k)
            x += c[m + N * p] * c[n + N * q] * c[l + N * r] * c[k + N * s] * t(m, n, l, k);
    return x;
  }
  test::SymTensor t;
  int N = 0, ncore = 2;
  Mat h, C;
};

TEST_F(Tcscf, CoreEnergyAndActiveBlocksAgainstDenseTransforms) {
  // Called for the records it leaves behind; the core energy below starts from its density and
  // Fock records, so the returned pair integrals are dropped.
  pass(C);
  double e1 = 0.0, e2 = 0.0;
  corr_tcscf_core_energy(rec::mc_Fnnc, rec::H, rec::mc_Dnnc, &e1, &e2, N);
  // Dense core density, G = 2 J - K of it, the core Fock matrix.
  Mat D(i64(N) * N, 0.0), F(i64(N) * N, 0.0);
  // Each core orbital counts once in D. Double occupation enters through the factor 2 in x1 and
  // through G = 2 J - K, so x1 + x2 is the closed-shell core energy without nuclear repulsion.
  for (int m = 0; m < N; ++m)
    for (int n = 0; n < N; ++n)
      for (int c = 0; c < ncore; ++c) D[m * N + n] += C[m + N * c] * C[n + N * c];
  double x1 = 0.0, x2 = 0.0;
  for (int m = 0; m < N; ++m)
    for (int n = 0; n < N; ++n) {
      double g = 0.0;
      for (int l = 0; l < N; ++l)
        for (int k = 0; k < N; ++k) g += D[l * N + k] * (2 * t(m, n, l, k) - t(m, l, n, k));
      F[m * N + n] = h[m * N + n] + g;
      x1 += 2 * h[m * N + n] * D[m * N + n];
      x2 += g * D[m * N + n];
    }
  EXPECT_NEAR(e1, x1, 1e-11);
  EXPECT_NEAR(e2, x2, 1e-11);
  // Read after the energy call, when the record must hold the full core Fock matrix h + G in
  // packed form.
  Mat Fp(np());
  rec_read(rec::mc_Fnnc, 0, Fp.data(), 8 * np());
  const Mat Fx = packed(F);
  for (i64 k = 0; k < np(); ++k) EXPECT_NEAR(Fp[k], Fx[k], 1e-11);

  double H[3], R[6];
  // H comes back in the order aa, ba, bb; R is the packed lower triangle over those three pairs.
  corr_tcscf_active_hamiltonian(rec::mc_Fnnc, rec::mc_Rnnoo, rec::Ca, H, R, N, ncore);
  const int a = ncore, b = ncore + 1;
  const int pr[3][2] = {{a, a}, {b, a}, {b, b}};
  for (int p = 0; p < 3; ++p) {
    double f = 0.0;
    for (int m = 0; m < N; ++m)
      for (int n = 0; n < N; ++n) f += C[m + N * pr[p][0]] * F[m * N + n] * C[n + N * pr[p][1]];
    EXPECT_NEAR(H[p], f, 1e-11);
  }
  // X = 2, Y = 1 gives index 2 * 3 / 2 + 1 = 4, the integral (bb|ba).
  for (int X = 0; X < 3; ++X)
    for (int Y = 0; Y <= X; ++Y)
      EXPECT_NEAR(R[X * (X + 1) / 2 + Y], mo(C, pr[X][0], pr[X][1], pr[Y][0], pr[Y][1]), 1e-11)
          << X << Y;
}

TEST_F(Tcscf, RotatedPairEqualsAFreshIntegralPass) {
  const double c = std::cos(0.3), s = std::sin(0.3);
  struct Case {
    const char* name;
    // Column-major 2 by 2 matrix: the new a is X[0] a + X[1] b and the new b is X[2] a + X[3] b.
    // The last case is not orthogonal, so the transformation may not rely on X^T X = 1.
    double X[4];
  } cases[] = {{"identity", {1, 0, 0, 1}},
               {"swap", {0, 1, 1, 0}},
               {"plane rotation", {c, s, -s, c}},
               {"general matrix", {0.9, 0.2, -0.4, 1.1}}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Needed in each case: the rotation below overwrites the orbitals and both pair records in
    // place, and J0 and K0 keep their values from before it.
    const auto [J0, K0] = pass(C);
    corr_tcscf_rotate_active_pair(rec::mc_Rnnoo, rec::mc_Rnono, rec::Ca, k.X, ncore, N);
    // The rotated records are copied out before pass(Cr) overwrites them with fresh integrals.
    Mat Cr(i64(N) * N), J(3 * np()), K(3 * i64(N) * N);
    rec_read(rec::Ca, 0, Cr.data(), 8 * i64(Cr.size()));
    rec_read(rec::mc_Rnnoo, 0, J.data(), 8 * i64(J.size()));
    rec_read(rec::mc_Rnono, 0, K.data(), 8 * i64(K.size()));
    // The orbitals: the active pair times X, the rest untouched.
    for (int m = 0; m < N; ++m)
      for (int p = 0; p < N; ++p) {
        double x = C[m + N * p];
        if (p == ncore) x = k.X[0] * C[m + N * ncore] + k.X[1] * C[m + N * (ncore + 1)];
        if (p == ncore + 1) x = k.X[2] * C[m + N * ncore] + k.X[3] * C[m + N * (ncore + 1)];
        EXPECT_NEAR(Cr[m + N * p], x, 1e-14);
      }
    const auto [J1, K1] = pass(Cr);
    for (std::size_t i = 0; i < J.size(); ++i) ASSERT_NEAR(J[i], J1[i], 1e-11) << i;
    for (std::size_t i = 0; i < K.size(); ++i) ASSERT_NEAR(K[i], K1[i], 1e-11) << i;
    // Holds for the identity case only; there the records must keep exactly the same values, with
    // no rounding allowed.
    if (k.X[0] == 1.0) {
      EXPECT_EQ(J, J0);
      EXPECT_EQ(K, K0);
    }
    if (k.X[0] == 0.0) {
      // aa and bb exchange, ba stays.
      const i64 a = np(), b = i64(N) * N;
      // Blocks lie in the order aa, ba, bb, so after the swap the first block must equal the old
      // third one. The middle block must match element by element, in the full squares of K too.
      EXPECT_TRUE(std::equal(J.begin(), J.begin() + a, J0.begin() + 2 * a));
      EXPECT_TRUE(std::equal(J.begin() + a, J.begin() + 2 * a, J0.begin() + a));
      EXPECT_TRUE(std::equal(J.begin() + 2 * a, J.end(), J0.begin()));
      EXPECT_TRUE(std::equal(K.begin(), K.begin() + b, K0.begin() + 2 * b));
      EXPECT_TRUE(std::equal(K.begin() + b, K.begin() + 2 * b, K0.begin() + b));
      EXPECT_TRUE(std::equal(K.begin() + 2 * b, K.end(), K0.begin()));
    }
  }
}

TEST(TcscfCi, TwoOrbitalCiAgainstSlaterCondon) {
  test::init_runtime(16, 16);
  for (unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    const test::ActiveIntegrals I = test::random_active_integrals(2, seed);
    // Row-major index over four orbital labels of 0 or 1: g(1, 0, 1, 1) reads element 11.
    auto g = [&](int p, int q, int r, int s) { return I.full[((p * 2 + q) * 2 + r) * 2 + s]; };
    // Elements 0, 2 and 3 of the 2 by 2 matrix are aa, ba and bb, the packed order the CI takes.
    const double H[3] = {I.h1[0], I.h1[2], I.h1[3]};
    const double R[6] = {g(0, 0, 0, 0), g(1, 0, 0, 0), g(1, 0, 1, 0),
                         g(1, 1, 0, 0), g(1, 1, 1, 0), g(1, 1, 1, 1)};
    double e[4], T[9], D[3], d[2], X[4];
    dci_two_by_two_ci(H, R, e, T, D, d, X);
    EXPECT_LT(e[0], e[1]);
    EXPECT_LT(e[1], e[2]);
    // The four determinants with one alpha and one beta electron.
    const test::DeterminantBasis b = test::determinant_basis(1, 1, 2);
    const Mat M = test::reference_hamiltonian(I, b);
    Mat P, V(16), w(4);
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j <= i; ++j) P.push_back(M[i * 4 + j]);
    eig_sym(P.data(), V.data(), w.data(), 4);
    // Only the first three energies are known to ascend, and the fourth may fall anywhere among
    // them, so a sorted copy is compared with the eigenvalues.
    Mat got(e, e + 4);
    std::sort(got.begin(), got.end());
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(got[k], w[k], 1e-12);
    // Two electrons; X^T D X = diag(d), d descending.
    EXPECT_NEAR(D[0] + D[2], 2.0, 1e-12);
    EXPECT_GE(d[0], d[1]);
    // Unpacks aa, ba, bb into a full symmetric matrix for the product X^T D X; X is column-major,
    // with column p holding natural orbital p.
    const double Df[4] = {D[0], D[1], D[1], D[2]};
    for (int p = 0; p < 2; ++p)
      for (int q = 0; q < 2; ++q) {
        double x = 0.0;
        for (int m = 0; m < 2; ++m)
          for (int n = 0; n < 2; ++n) x += X[m + 2 * p] * Df[m * 2 + n] * X[n + 2 * q];
        EXPECT_NEAR(x, p == q ? d[p] : 0.0, 1e-12);
      }
  }
}

} // namespace
}  // namespace tcscf_test
} // namespace talvero
