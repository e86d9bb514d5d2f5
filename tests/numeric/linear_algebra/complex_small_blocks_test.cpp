/*
 * Checks five complex matrix product kernels, and the real dot product of complex vectors, against
 * plain loops and hand-worked values. Operands are generated as complex vectors, handed to a
 * kernel by run() in the storage its shape asks for, and the result is compared element by element
 * with reference(). Both sides depend on the same column-major layout, spelled out in op_a and
 * op_b, so a layout change has to reach those two helpers and the places that write elements
 * directly.
 */
#include "numeric/linear_algebra/complex_small_blocks.hpp"

#include "random_data.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace talvero {
namespace complex_small_blocks_test {
namespace {

using cd = std::complex<double>;
using cvec = std::vector<cd>;
using test::random_cvec;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// std::complex<double> is laid out as a real, imaginary pair, so element q sits at doubles 2q and
// 2q + 1. The pointer holds only until the vector reallocates.
double* raw(cvec& v) { return reinterpret_cast<double*>(v.data()); }
const double* raw(const cvec& v) { return reinterpret_cast<const double*>(v.data()); }

// How a kernel's operands are stored and which factor it skips.
enum class Shape { RealRight, ConjSmall, Small, RealPart, ConjRight };

// One table row per kernel. The arguments of fn are A, B, C, then m, k, n, then the real and
// imaginary parts of alpha, then beta.
struct Kernel {
  const char* name;
  Shape shape;
  void (*fn)(const double*, const double*, double*, int, int, int, double, double, double);
};

const Kernel kKernels[] = {
    {"real_right", Shape::RealRight, mat_cmult_real_right},
    {"conj_small", Shape::ConjSmall, mat_cmult_conj_small},
    {"small", Shape::Small, mat_cmult_small},
    {"real_part", Shape::RealPart, mat_cmult_real_part},
    {"conj_right", Shape::ConjRight, mat_cmult_conj_right},
};

// A real A reaches the kernel as m * k plain doubles, not as pairs.
bool real_a(Shape s) { return s == Shape::RealRight; }
bool real_c(Shape s) { return s == Shape::RealPart; }

// op(A)(i, l) and op(B)(l, j) from the stored operands (real A held in the
// real parts of a complex vector for uniform handling).
cd op_a(Shape s, const cvec& A, int m, int k, int i, int l) {
  // The stored matrix is k by m here, so row i of op(A) is the conjugate of stored column i.
  if (s == Shape::ConjSmall) return std::conj(A[l + i * k]);
  return A[i + l * m];
}
cd op_b(Shape s, const cvec& B, int k, int n, int l, int j) {
  // B is stored n by k for these shapes and enters as its conjugate transpose.
  if (s == Shape::RealPart || s == Shape::ConjRight) return std::conj(B[j + l * n]);
  return B[l + j * k];
}

// Naive C = beta*C + alpha*op(A)*op(B) (real part only for RealPart),
// leaving out summation index `skip`.
cvec reference(Shape s, const cvec& A, const cvec& B, const cvec& C0, int m, int k, int n, cd alpha,
               double beta, int skip = -1) {
  // The default skip of -1 matches no l, so the full sum is taken.
  cvec C = C0;
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < n; ++j) {
      cd sum = 0;
      for (int l = 0; l < k; ++l)
        if (l != skip) sum += op_a(s, A, m, k, i, l) * op_b(s, B, k, n, l, j);
      // With beta zero the old value is dropped, not multiplied, because 0 * NaN is NaN.
      const cd old = beta == 0 ? cd(0) : beta * C0[i + j * m];
      // The real part is taken after the product with alpha, so the imaginary part of the sum
      // still counts: alpha = 0.5 - 1.5i and sum = 2 + i give 1 + 1.5 = 2.5.
      C[i + j * m] = real_c(s) ? cd(old.real() + (alpha * sum).real(), 0) : old + alpha * sum;
    }
  return C;
}

// Runs the kernel on the complex test operands, converting the real ones.
cvec run(const Kernel& kern, const cvec& A, const cvec& B, const cvec& C0, int m, int k, int n,
         cd alpha, double beta) {
  // Declared outside the branch because a may point into it until the kernel has run.
  std::vector<double> Ar;
  const double* a = raw(A);
  if (real_a(kern.shape)) {
    for (const auto& z : A) Ar.push_back(z.real());
    a = Ar.data();
  }
  if (real_c(kern.shape)) {
    std::vector<double> Cr;
    for (const auto& z : C0) Cr.push_back(z.real());
    kern.fn(a, raw(B), Cr.data(), m, k, n, alpha.real(), alpha.imag(), beta);
    // The real result is widened to complex with zero imaginary parts, the form reference()
    // produces for this shape.
    cvec C(C0.size());
    for (std::size_t q = 0; q < C.size(); ++q) C[q] = Cr[q];
    return C;
  }
  cvec C = C0;
  kern.fn(a, raw(B), raw(C), m, k, n, alpha.real(), alpha.imag(), beta);
  return C;
}

cvec operand_a(std::mt19937_64& rng, Shape s, int m, int k) {
  cvec A = random_cvec(rng, m * k);
  // The reference reads the complex A while run() passes on just the real parts, so the imaginary
  // parts must be zero for both to see one matrix.
  if (real_a(s))
    for (auto& z : A) z = z.real();
  return A;
}

void expect_close(const cvec& got, const cvec& want, const std::string& what) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t q = 0; q < got.size(); ++q) {
    // Absolute near zero and relative for large values: want = 3 + 4i allows 6e-14.
    const double tol = 1e-14 * (1 + std::abs(want[q]));
    // Written as a negated <= so that a NaN on either side, for which the comparison is false,
    // counts as a failure.
    if (!(std::abs(got[q] - want[q]) <= tol)) {
      ADD_FAILURE() << what << ": element " << q << " is " << got[q] << ", expected " << want[q];
      return;
    }
  }
}

TEST(ComplexSmallBlocks, ProductsMatchNaiveLoops) {
  std::mt19937_64 rng(21);
  struct Size {
    int m, k, n;
  };
  // {5, 0, 3} has an empty sum, which leaves beta * C alone; the others mix odd and even extents.
  const Size sizes[] = {{1, 1, 1}, {3, 4, 5}, {7, 2, 6}, {5, 0, 3}, {6, 9, 1}};
  const cd alphas[] = {{1, 0}, {0.5, -1.5}};
  const double betas[] = {0.0, 1.0, -0.75};
  for (const auto& kern : kKernels)
    for (const auto& sz : sizes)
      for (const cd alpha : alphas)
        for (const double beta : betas) {
          const cvec A = operand_a(rng, kern.shape, sz.m, sz.k);
          const cvec B = random_cvec(rng, sz.k * sz.n);
          cvec C0 = random_cvec(rng, sz.m * sz.n);
          if (real_c(kern.shape))
            for (auto& z : C0) z = z.real();
          const std::string tag = std::string(kern.name) + " m=" + std::to_string(sz.m) +
                                  " k=" + std::to_string(sz.k) + " n=" + std::to_string(sz.n) +
                                  " beta=" + std::to_string(beta);
          expect_close(run(kern, A, B, C0, sz.m, sz.k, sz.n, alpha, beta),
                       reference(kern.shape, A, B, C0, sz.m, sz.k, sz.n, alpha, beta), tag);
        }
}

TEST(ComplexSmallBlocks, BetaZeroReplacesNaN) {
  std::mt19937_64 rng(22);
  const int m = 3, k = 2, n = 4;
  for (const auto& kern : kKernels) {
    const cvec A = operand_a(rng, kern.shape, m, k), B = random_cvec(rng, k * n);
    // A kernel that multiplied C by zero would keep the NaN, and expect_close would then fail.
    const cvec C0(m * n, cd(kNaN, kNaN));
    const cvec got = run(kern, A, B, C0, m, k, n, {1, 0.5}, 0.0);
    expect_close(got, reference(kern.shape, A, B, C0, m, k, n, {1, 0.5}, 0.0), kern.name);
  }
}

// A zero element of the skipped factor contributes nothing, even against
// NaN and infinities in the other operand: zero the skipped factor along
// summation index l and poison the other operand there.
TEST(ComplexSmallBlocks, ZeroFactorElementsAreSkipped) {
  std::mt19937_64 rng(23);
  const int m = 4, k = 3, n = 5, l = 1;
  for (const auto& kern : kKernels) {
    cvec A = operand_a(rng, kern.shape, m, k), B = random_cvec(rng, k * n);
    const cvec C0 = random_cvec(rng, m * n);
    const cd poison(kNaN, kInf);
    const Shape s = kern.shape;
    // These three shapes skip on zeros of B; the other two skip on zeros of A.
    const bool skips_b = s == Shape::RealRight || s == Shape::RealPart || s == Shape::ConjRight;
    for (int i = 0; i < m; ++i) {
      // The same index rule as op_a, so that the whole slice belonging to summation index l is
      // hit.
      cd& a = s == Shape::ConjSmall ? A[l + i * k] : A[i + l * m];
      // A real A can carry just a NaN real part, since run() discards the imaginary one.
      a = skips_b ? (real_a(s) ? cd(kNaN, 0) : poison) : cd(0, 0);
    }
    for (int j = 0; j < n; ++j) {
      cd& b = (s == Shape::RealPart || s == Shape::ConjRight) ? B[j + l * n] : B[l + j * k];
      b = skips_b ? cd(0, 0) : poison;
    }
    cvec C1 = C0;
    if (real_c(s))
      for (auto& z : C1) z = z.real();
    // The reference has to leave out l explicitly: its plain 0 * NaN would turn every element of C
    // into NaN, as each one sums over l.
    expect_close(run(kern, A, B, C1, m, k, n, {0.5, 2}, 1.5),
                 reference(s, A, B, C1, m, k, n, {0.5, 2}, 1.5, l), kern.name);
  }
}

TEST(ComplexSmallBlocks, SpecialRelations) {
  std::mt19937_64 rng(24);
  const int m = 4, k = 5, n = 3;
  // A real-valued A with alpha = 1 gives A^T B.
  cvec A = random_cvec(rng, k * m);
  for (auto& z : A) z = z.real();
  const cvec B = random_cvec(rng, k * n);
  cvec C(m * n);
  mat_cmult_conj_small(raw(A), raw(B), raw(C), m, k, n, 1, 0, 0);
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < n; ++j) {
      cd want = 0;
      for (int l = 0; l < k; ++l) want += A[l + i * k].real() * B[l + j * k];
      EXPECT_NEAR(std::abs(C[i + j * m] - want), 0, 1e-14);
    }
  // real_part is the real part of conj_right, bit for bit.
  const cvec X = random_cvec(rng, m * k), Y = random_cvec(rng, n * k);
  cvec Z(m * n);
  // The fill of 7 must vanish, as beta is zero in the call below.
  std::vector<double> R(m * n, 7.0);
  mat_cmult_conj_right(raw(X), raw(Y), raw(Z), m, k, n, 0.3, -0.8, 0);
  mat_cmult_real_part(raw(X), raw(Y), R.data(), m, k, n, 0.3, -0.8, 0);
  // Exact equality holds only while both kernels round the real part alike; regrouping the sum in
  // just one of them can break it.
  for (int q = 0; q < m * n; ++q) EXPECT_EQ(R[q], Z[q].real());
  // k = 0 only scales C.
  cvec W = random_cvec(rng, m * n), W0 = W;
  mat_cmult_small(raw(X), raw(Y), raw(W), m, 0, n, 1, 1, 2.0);
  // Doubling is exact in binary floating point, so no tolerance is needed.
  for (int q = 0; q < m * n; ++q) EXPECT_EQ(W[q], 2.0 * W0[q]);
}

TEST(ComplexSmallBlocks, DotRealIsSquaredNorm) {
  const cvec x{{3, 4}, {1, -2}, {0, 0.5}};
  // The squared moduli are 9 + 16, 1 + 4 and 0.25, all exact in binary.
  EXPECT_EQ(vec_cdot_real(raw(x), raw(x), 3), 25.0 + 5.0 + 0.25);
  const cvec y{{2, 1}, {-1, 3}, {4, 4}};
  // Each term is re * re + im * im, as in Re(conj(x) y): 10 - 7 + 2 = 5. Without the conjugate the
  // first term would be 6 - 4.
  EXPECT_EQ(vec_cdot_real(raw(x), raw(y), 3), (6 + 4) + (-1 - 6) + (0 + 2));
  EXPECT_EQ(vec_cdot_real(raw(x), raw(y), 0), 0.0);
}

} // namespace
}  // namespace complex_small_blocks_test
} // namespace talvero
