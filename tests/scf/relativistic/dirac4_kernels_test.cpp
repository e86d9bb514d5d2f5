// Complex matrix kernels of the four-component SCF on small random records,
// against dense complex algebra written out here.
#include "scf/relativistic/dirac4_kernels.hpp"

#include "random_data.hpp"
#include "records.hpp"
#include "runtime/scratch_store.hpp"
#include "test_support.hpp"
#include "scf/record_names.hpp"
#include "test_record_names.hpp"
#include "properties/record_names.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

namespace talvero {
namespace dirac4_kernels_test {
namespace {

using cd = std::complex<double>;
using Vec = std::vector<double>;
using CMat = std::vector<cd>;  // dense column-major, element (i, j) at i + n j

// Six spinors with the lowest three occupied. A packed Hermitian matrix then holds kNs(kNs + 1) =
// 42 doubles, 21 complex elements, and a full square one 72.
constexpr int kNs = 6, kNel = 3;

// Packed Hermitian (element at i(i+1)/2 + k, k <= i, is M(k, i)) <-> dense.
CMat unpack_hermitian(const Vec& P, int n) {
  CMat M(static_cast<std::size_t>(n) * n);
  for (int i = 0; i < n; ++i)
    for (int k = 0; k <= i; ++k) {
      // Offset in doubles, real part first: element (1, 2) has i = 2, k = 1, so q = 2(3 + 1) = 8
      // and its imaginary part sits at 9.
      const std::size_t q = 2 * (static_cast<std::size_t>(i) * (i + 1) / 2 + k);
      const cd z(P[q], P[q + 1]);
      M[k + n * i] = z;
      // On the diagonal this second write lands on the element just set, which is harmless only
      // while diagonal imaginary parts are zero.
      M[i + n * k] = std::conj(z);
    }
  return M;
}
// Reads just the triangle with row k <= column i, so M must really be Hermitian: a differing lower
// triangle would be dropped silently.
Vec pack(const CMat& M, int n) {
  Vec P(static_cast<std::size_t>(n) * (n + 1));
  for (int i = 0; i < n; ++i)
    for (int k = 0; k <= i; ++k) {
      const std::size_t q = 2 * (static_cast<std::size_t>(i) * (i + 1) / 2 + k);
      P[q] = M[k + n * i].real();
      P[q + 1] = M[k + n * i].imag();
    }
  return P;
}
// Interleaves real and imaginary parts in column order, the layout of the full square spinor
// records; cplx is its inverse.
Vec flat(const CMat& M) {
  Vec v(2 * M.size());
  for (std::size_t k = 0; k < M.size(); ++k) v[2 * k] = M[k].real(), v[2 * k + 1] = M[k].imag();
  return v;
}
CMat cplx(const Vec& v) {
  CMat M(v.size() / 2);
  for (std::size_t k = 0; k < M.size(); ++k) M[k] = {v[2 * k], v[2 * k + 1]};
  return M;
}
// op(A) op(B) for n x n matrices, op = identity or adjoint.
CMat mul(const CMat& A, const CMat& B, int n, bool ah = false, bool bh = false) {
  CMat C(static_cast<std::size_t>(n) * n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      cd s = 0.0;
      for (int k = 0; k < n; ++k)
        s += (ah ? std::conj(A[k + n * i]) : A[i + n * k]) *
             (bh ? std::conj(B[j + n * k]) : B[k + n * j]);
      C[i + n * j] = s;
    }
  return C;
}

// A random Hermitian matrix; with shift > 0 made positive definite.
CMat hermitian(std::mt19937_64& rng, int n, double shift) {
  const auto r = test::random_cvec(rng, static_cast<std::size_t>(n) * n);
  CMat M(r.size());
  // Averaging r with its adjoint makes the diagonal exactly real and the two triangles exact
  // conjugates.
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) M[i + n * j] = 0.5 * (r[i + n * j] + std::conj(r[j + n * i]));
  for (int i = 0; i < n; ++i) M[i + n * i] += shift;
  return M;
}

// Holds S and F both as dense matrices for the reference algebra and as packed records for the
// kernels. GoogleTest constructs a new fixture for each test, so each one starts from the same
// seed and the same S and F.
struct Kernels : ::testing::Test {
  std::mt19937_64 rng{20261218};
  // Initialised in declaration order: rng has to stand above these members, and swapping S and F
  // would change the random data of the tests.
  CMat S = hermitian(rng, kNs, 4.0), F = hermitian(rng, kNs, 0.0);
  void SetUp() override {
    test::init_runtime(8, 8);
    // Sizes in bytes here, P = 336 and N = 576, whereas P in the tests below counts doubles (42).
    const std::int64_t P = 8 * kNs * (kNs + 1), N = 16 * kNs * kNs;
    for (const char* r : {rec::S, rec::F, rec::D, rec::W, rec::test::Fn}) rec_alloc(r, P);
    for (const char* r : {"Z", "Z0"}) rec_alloc(r, N);
    rec_alloc(rec::test::e, 8 * kNs);
    // Room for eight packed matrices in each history record; slot s starts at byte s * 336.
    rec_alloc(rec::test::GH, 8 * P);
    rec_alloc(rec::test::FH, 8 * P);
    test::write_doubles(rec::S, pack(S, kNs));
    test::write_doubles(rec::F, pack(F, kNs));
  }
  // n counts complex elements, hence 2n doubles.
  CMat read(const char* r, std::int64_t n) { return cplx(test::read_doubles(r, 2 * n)); }
};

TEST_F(Kernels, DensitiesAreSumsOverTheOccupiedSpinors) {
  const CMat Z = [&] {
    const auto r = test::random_cvec(rng, kNs * kNs);
    return CMat(r.begin(), r.end());
  }();
  // Both signs occur among the occupied energies, and the last three belong to empty spinors that
  // must not contribute.
  const Vec e = {-3.0, -1.5, 0.25, 1.0, 2.0, 3.0};
  test::write_doubles(rec::test::Z, flat(Z));
  test::write_doubles(rec::test::e, e);
  scf_dc4_density(rec::D, rec::test::Z, kNel, kNs);
  scf_dc4_weighted_density(rec::W, rec::test::Z, rec::test::e, kNel, kNs);
  const CMat D = unpack_hermitian(test::read_doubles(rec::D, kNs * (kNs + 1)), kNs);
  const CMat W = unpack_hermitian(test::read_doubles(rec::W, kNs * (kNs + 1)), kNs);
  for (int i = 0; i < kNs; ++i)
    for (int j = 0; j < kNs; ++j) {
      cd d = 0.0, w = 0.0;
      for (int k = 0; k < kNel; ++k) {
        const cd p = Z[i + kNs * k] * std::conj(Z[j + kNs * k]);
        d += p;
        // The weighted density carries a minus sign: the first spinor, with e = -3, enters with
        // weight +3.
        w -= e[k] * p;
      }
      EXPECT_NEAR(std::abs(D[i + kNs * j] - d), 0.0, 1e-13);
      EXPECT_NEAR(std::abs(W[i + kNs * j] - w), 0.0, 1e-13);
    }
}

// Solves F Z = S Z e; the spinors are S-orthonormal eigenvectors in
// ascending order, their error matrix vanishes, and diagonalising again in
// their own basis returns them up to phases.
TEST_F(Kernels, DiagonalisationSolvesTheGeneralisedProblem) {
  test::capture_stdout([] { scf_dc4_diagonalize_orth(rec::F, rec::S, "Z", rec::test::e, kNs); });
  const CMat Z = read(rec::test::Z, kNs * kNs);
  const Vec e = test::read_doubles(rec::test::e, kNs);
  // ZSZ is Z^H S Z, the overlap of the spinors, which must be the unit matrix.
  const CMat FZ = mul(F, Z, kNs), SZ = mul(S, Z, kNs), ZSZ = mul(Z, SZ, kNs, true);
  for (int k = 0; k < kNs; ++k) {
    if (k > 0) {
      EXPECT_LE(e[k - 1], e[k]);
    }
    for (int i = 0; i < kNs; ++i) {
      EXPECT_NEAR(std::abs(FZ[i + kNs * k] - e[k] * SZ[i + kNs * k]), 0.0, 1e-11);
      EXPECT_NEAR(std::abs(ZSZ[i + kNs * k] - (i == k ? 1.0 : 0.0)), 0.0, 1e-12);
    }
  }
  // A norm cannot be negative, so the start value makes the check fail if the kernel leaves g
  // unwritten.
  double g = -1.0;
  test::write_doubles(rec::test::Z0, flat(Z));
  scf_dc4_error(rec::test::GH, rec::F, rec::S, rec::test::Z, rec::test::Z0, &g, kNel, kNs, 2);
  EXPECT_NEAR(g, 0.0, 1e-11);

  // This variant gets no overlap: the Z record supplies the orthonormal basis and is then
  // overwritten with the new spinors. It therefore has to run after the solve above, whose result
  // is kept in the dense Z.
  test::capture_stdout([] { scf_dc4_diagonalize(rec::F, rec::test::Z, rec::test::e, kNs); });
  const CMat Z2 = read(rec::test::Z, kNs * kNs);
  const Vec e2 = test::read_doubles(rec::test::e, kNs);
  const CMat O = mul(Z, mul(S, Z2, kNs), kNs, true);
  for (int k = 0; k < kNs; ++k) {
    EXPECT_NEAR(e2[k], e[k], 1e-11);
    // Only the modulus is compared, since a phase is free. This relies on separate levels: within
    // a degenerate pair the vectors could mix and the modulus drop below 1.
    EXPECT_NEAR(std::abs(O[k + kNs * k]), 1.0, 1e-11);
  }
}

// The error matrix of unconverged spinors is Z0^H (S D F - F D S) Z0 in the
// given slot; its norm counts each stored element once.
TEST_F(Kernels, ErrorMatrixIsTheTransformedCommutator) {
  // Random spinors are not S-orthonormal and do not solve the eigenproblem, so the commutator does
  // not vanish and Z and Z0 play distinguishable roles.
  const auto rz = test::random_cvec(rng, kNs * kNs), r0 = test::random_cvec(rng, kNs * kNs);
  const CMat Z(rz.begin(), rz.end()), Z0(r0.begin(), r0.end());
  test::write_doubles(rec::test::Z, flat(Z));
  test::write_doubles(rec::test::Z0, flat(Z0));
  double g = 0.0;
  scf_dc4_error(rec::test::GH, rec::F, rec::S, rec::test::Z, rec::test::Z0, &g, kNel, kNs, 3);
  CMat D(kNs * kNs);
  for (int i = 0; i < kNs; ++i)
    for (int j = 0; j < kNs; ++j)
      for (int k = 0; k < kNel; ++k) D[i + kNs * j] += Z[i + kNs * k] * std::conj(Z[j + kNs * k]);
  const CMat SDF = mul(S, mul(D, F, kNs), kNs), FDS = mul(F, mul(D, S, kNs), kNs);
  CMat C(kNs * kNs);
  for (std::size_t q = 0; q < C.size(); ++q) C[q] = SDF[q] - FDS[q];
  const CMat E = mul(Z0, mul(C, Z0, kNs), kNs, true);
  const std::int64_t P = kNs * (kNs + 1);
  // Slot 3 starts at byte 8 * 3 * 42 = 1008.
  const Vec stored = test::values<double>(rec::test::GH, static_cast<std::size_t>(P), 8 * 3 * P);
  double sum = 0.0;
  for (int i = 0; i < kNs; ++i)
    for (int k = 0; k <= i; ++k) {
      const std::size_t q = 2 * (static_cast<std::size_t>(i) * (i + 1) / 2 + k);
      // Compared element by element in packed form, because S D F - F D S is anti-Hermitian:
      // unpack_hermitian would give the lower triangle the wrong sign, and the diagonal is
      // imaginary.
      EXPECT_NEAR(std::abs(cd(stored[q], stored[q + 1]) - E[k + kNs * i]), 0.0, 1e-11);
      // Off-diagonal elements enter once, not twice, so g is not the Frobenius norm of the full
      // matrix.
      sum += std::norm(E[k + kNs * i]);
    }
  // Rules out agreement between two vanishing matrices.
  EXPECT_GT(sum, 1e-3);
  EXPECT_NEAR(g, std::sqrt(sum), 1e-11);
}

// One stored pair gives weight 1; two orthogonal errors of norms a, b give
// the weights (b^2, a^2) / (a^2 + b^2).
TEST_F(Kernels, DiisWeightsOfClosedFormCases) {
  const std::int64_t P = kNs * (kNs + 1);
  const Vec F0 = pack(hermitian(rng, kNs, 0.0), kNs), F1 = pack(hermitian(rng, kNs, 0.0), kNs);
  Vec G(2 * P, 0.0);
  G[0] = 1.0;           // |G0|^2 = 1
  // Index 3 of the second slot is the imaginary part of element (0, 1). Counting that element
  // twice would give a squared norm of 8 and weights 8/9 and 1/9, so the test also pins the
  // count-once convention.
  G[P + 3] = 2.0;       // |G1|^2 = 4, orthogonal to G0
  rec_write(rec::test::GH, 0, G.data(), 16 * P);
  rec_write(rec::test::FH, 0, F0.data(), 8 * P);
  rec_write(rec::test::FH, 8 * P, F1.data(), 8 * P);
  test::capture_stdout([] { scf_dc4_diis(rec::test::GH, rec::test::FH, rec::test::Fn, kNs, 1); });
  Vec out = test::read_doubles(rec::test::Fn, P);
  for (std::int64_t k = 0; k < P; ++k) EXPECT_DOUBLE_EQ(out[k], F0[k]);
  const std::string text = test::capture_stdout([] { scf_dc4_diis(rec::test::GH, rec::test::FH, rec::test::Fn, kNs, 2); });
  EXPECT_EQ(text.rfind("w:\n", 0), 0u);
  out = test::read_doubles(rec::test::Fn, P);
  // With a^2 = 1 and b^2 = 4 the weights are 4/5 and 1/5: they sum to 1 and minimise w0^2 + 4
  // w1^2, so the smaller error gets the larger share.
  for (std::int64_t k = 0; k < P; ++k) EXPECT_NEAR(out[k], 0.8 * F0[k] + 0.2 * F1[k], 1e-12);
}

} // namespace
}  // namespace dirac4_kernels_test
} // namespace talvero
