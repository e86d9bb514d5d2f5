/*
 * Tests kernels on complex vectors passed as plain double arrays, with std::complex loops as the
 * reference. Element-wise results must agree bit for bit, while dot products and rotations get a
 * rounding tolerance. Further tests pin down what ordinary random data does not reach: infinities,
 * NaN, signed zeros, ties, overlapping buffers and counts of zero or below. The random generators
 * have fixed seeds, so a failure repeats.
 */
#include "numeric/kernels/complex_vector.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace talvero {
namespace complex_vector_test {
namespace {

using cd = std::complex<double>;
using cvec = std::vector<cd>;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The standard lets an array of std::complex<double> be read as doubles: element k has its real
// part at 2k and its imaginary part at 2k + 1. An offset of one element is therefore an offset of
// 2 on the raw pointer.
double* raw(cvec& v) { return reinterpret_cast<double*>(v.data()); }
const double* raw(const cvec& v) { return reinterpret_cast<const double*>(v.data()); }
// Comparing bits tells 0.0 from -0.0 and lets a NaN match itself; == does neither.
std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

cvec random_cvec(std::mt19937_64& rng, int n) {
  std::uniform_real_distribution<double> u(-2.0, 2.0);
  cvec v(n);
  for (auto& z : v) z = {u(rng), u(rng)};
  return v;
}

void expect_same_bits(const cvec& got, const cvec& want, const std::string& what) {
  ASSERT_EQ(got.size(), want.size());
  // An empty vector may return a null data(), which must not be passed to memcmp.
  if (!got.empty() && std::memcmp(got.data(), want.data(), got.size() * sizeof(cd)) != 0)
    ADD_FAILURE() << what;
}

void expect_near(cd got, cd want, const std::string& what) {
  // The tolerance follows the modulus of the whole number, so a part that nearly cancels is not
  // held to its own tiny size.
  const double tol = 1e-14 * (1.0 + std::abs(want));
  EXPECT_NEAR(got.real(), want.real(), tol) << what;
  EXPECT_NEAR(got.imag(), want.imag(), tol) << what;
}

// Lengths on and beside 4 and 8, so that a loop working in such blocks also runs with a remainder,
// or with a remainder only.
const int kCounts[] = {0, 1, 3, 4, 5, 7, 8, 13, 64};

// Element-wise kernels against std::complex loops: without NaN parts the
// plain product form is that of std::complex, so the results agree bit for bit.
TEST(ComplexVector, ElementwiseKernelsMatchStdComplex) {
  std::mt19937_64 rng(11);
  const cd a(0.75, -1.25);
  for (int n : kCounts) {
    const std::string tag = " n=" + std::to_string(n);
    const cvec x = random_cvec(rng, n), y0 = random_cvec(rng, n);
    std::vector<double> r(n);
    for (auto& v : r) v = std::uniform_real_distribution<double>(-3, 3)(rng);

    cvec got(n), want(n);
    vec_cfill(raw(got), n, 1.5, -2.5);
    for (auto& z : want) z = {1.5, -2.5};
    expect_same_bits(got, want, "cfill" + tag);

    vec_ccopy(raw(got), raw(x), n);
    expect_same_bits(got, x, "ccopy" + tag);

    got = x, want = x;
    vec_cscale(raw(got), n, a.real(), a.imag());
    for (auto& z : want) z = a * z;
    expect_same_bits(got, want, "cscale" + tag);

    got = y0, want = y0;
    vec_caxpy(raw(got), raw(x), n, a.real(), a.imag());
    for (int k = 0; k < n; ++k) want[k] += a * x[k];
    expect_same_bits(got, want, "caxpy" + tag);

    got = y0, want = y0;
    // A real factor scales each part on its own, without the cross terms of a complex product.
    vec_caxpy_real(raw(got), raw(x), n, -0.625);
    for (int k = 0; k < n; ++k)
      want[k] = {want[k].real() + -0.625 * x[k].real(), want[k].imag() + -0.625 * x[k].imag()};
    expect_same_bits(got, want, "caxpy_real" + tag);

    // got and want keep the caxpy_real results here on purpose or not, it does not matter: these
    // kernels overwrite the output, and one that accumulated would fail the comparison.
    vec_cmul_real(raw(got), raw(x), r.data(), n);
    for (int k = 0; k < n; ++k) want[k] = {r[k] * x[k].real(), r[k] * x[k].imag()};
    expect_same_bits(got, want, "cmul_real" + tag);

    vec_cmul_elementwise(raw(got), raw(x), raw(y0), n);
    for (int k = 0; k < n; ++k) want[k] = x[k] * y0[k];
    expect_same_bits(got, want, "cmul_elementwise" + tag);

    got = x;
    vec_conj(raw(got), n);
    for (int k = 0; k < n; ++k) want[k] = std::conj(x[k]);
    expect_same_bits(got, want, "conj" + tag);
  }
}

TEST(ComplexVector, DotProductsMatchStdComplex) {
  std::mt19937_64 rng(12);
  for (int n : kCounts) {
    const std::string tag = " n=" + std::to_string(n);
    const cvec x = random_cvec(rng, n), y = random_cvec(rng, n);
    std::vector<double> r(n);
    for (auto& v : r) v = std::uniform_real_distribution<double>(-3, 3)(rng);
    cd c(0), u(0), rc(0);
    for (int k = 0; k < n; ++k) {
      // The first argument is the conjugated one.
      c += std::conj(x[k]) * y[k];
      u += x[k] * y[k];
      rc += r[k] * y[k];
    }
    expect_near(vec_cdotc(raw(x), raw(y), n), c, "cdotc" + tag);
    expect_near(vec_cdotu(raw(x), raw(y), n), u, "cdotu" + tag);
    expect_near(vec_rcdot(r.data(), raw(y), n), rc, "rcdot" + tag);
    // Swapping the arguments conjugates the result exactly.
    const cd xy = vec_cdotc(raw(x), raw(y), n), yx = vec_cdotc(raw(y), raw(x), n);
    // Exact equality is possible because swapping x and y leaves each real term unchanged and only
    // flips the sign of each imaginary term, and rounding is symmetric in sign.
    EXPECT_EQ(xy.real(), yx.real()) << tag;
    EXPECT_EQ(xy.imag(), -yx.imag()) << tag;
  }
  const cvec one{{1, 1}};
  // The vector holds a non-zero element, so a loop that ran once would return 2 and not 0.
  EXPECT_EQ(vec_cdotc(raw(one), raw(one), 0), cd(0, 0));
  EXPECT_EQ(vec_cdotc(raw(one), raw(one), -3), cd(0, 0));
}

// Products with an infinite factor: a NaN part of the plain form triggers the
// Annex G recomputation, which yields an infinity of the proper direction.
TEST(ComplexVector, InfiniteFactorsAreRecomputed) {
  struct Case {
    cd a, b, want;
  };
  // Boxing replaces an infinite part by 1 and a finite or NaN part by 0, keeping signs. For (1,
  // -1)*(inf, NaN) the second factor becomes (1, 0), the product is (1, -1), and multiplying by
  // infinity gives (inf, -inf). For (-inf, 0)*(0, 2) the real part of the boxed product is zero,
  // and infinity times zero stays NaN.
  const Case cases[] = {
      // plain form (inf, NaN); recomputed with the infinite parts boxed
      {{kInf, kInf}, {1, 0}, {kInf, kInf}},
      // plain form (NaN, NaN)
      {{kInf, kNaN}, {1, 1}, {kInf, kInf}},
      {{1, -1}, {kInf, kNaN}, {kInf, -kInf}},
      {{-kInf, 0}, {0, 2}, {kNaN, -kInf}},
      // finite operands: nothing to recompute
      {{2, 3}, {4, -5}, {23, 2}},
  };
  for (const auto& c : cases) {
    const cd p = cmul(c.a.real(), c.a.imag(), c.b.real(), c.b.imag());
    const std::string tag = "(" + std::to_string(c.a.real()) + "," + std::to_string(c.a.imag()) +
                            ")*(" + std::to_string(c.b.real()) + "," + std::to_string(c.b.imag()) +
                            ")";
    for (int part = 0; part < 2; ++part) {
      const double g = part ? p.imag() : p.real(), w = part ? c.want.imag() : c.want.real();
      // NaN is unequal to itself, so an expected NaN needs its own test.
      if (std::isnan(w))
        EXPECT_TRUE(std::isnan(g)) << tag;
      else
        EXPECT_EQ(g, w) << tag;
    }
    // The kernels use the same rule.
    cvec x{c.b}, y{{0, 0}};
    vec_caxpy(raw(y), raw(x), 1, c.a.real(), c.a.imag());
    // caxpy adds the product to a zero, which would turn -0.0 into 0.0; the + 0.0 gives the
    // expected value the same treatment.
    EXPECT_EQ(bits(y[0].real()), bits(p.real() + 0.0)) << tag;
    cvec z{c.b};
    vec_cscale(raw(z), 1, c.a.real(), c.a.imag());
    EXPECT_EQ(bits(z[0].imag()), bits(p.imag())) << tag;
  }
  // A dot product whose plain sum is NaN is redone term by term:
  // conj(1 + i)*(inf + i NaN) = (inf, -inf), plus finite terms.
  cvec x{{0.5, 0}, {1, 1}, {2, 0}, {0, 1}, {3, 3}}, y{{1, 1}, {kInf, kNaN}, {1, 0}, {2, 0}, {1, 1}};
  const cd s = vec_cdotc(raw(x), raw(y), 5);
  EXPECT_EQ(s.real(), kInf);
  EXPECT_EQ(s.imag(), -kInf);
}

TEST(ComplexVector, ScaleShortcutsAndNaN) {
  cvec v{{kNaN, 1}, {2, kNaN}, {3, -4}};
  cvec z = v;
  // A zero factor must store zeros and not multiply, since NaN * 0 is NaN.
  vec_cscale(raw(z), 3, 0.0, 0.0);
  for (const auto& e : z) {
    EXPECT_EQ(bits(e.real()), bits(0.0));
    EXPECT_EQ(bits(e.imag()), bits(0.0));
  }
  z = v;
  vec_cscale(raw(z), 3, -0.0, 0.0); // still exactly zero
  EXPECT_EQ(z[0], cd(0, 0));
  z = v;
  // A full complex product by (1, 0) would spread NaN to the other part, as the imaginary part of
  // (NaN, 1) would become NaN*0 + 1*1. Scaling by 1 has to leave the data alone.
  vec_cscale(raw(z), 3, 1.0, 0.0);
  expect_same_bits(z, v, "scale by 1 leaves the NaNs");
  z = {{1.5, -2}, {-3, 4}};
  vec_cscale(raw(z), 2, -1.0, 0.0);
  EXPECT_EQ(z[0], cd(-1.5, 2));
  EXPECT_EQ(z[1], cd(3, -4));
  z = {{1, 1}};
  // NaN compares unequal to 0, 1 and -1, so it must pass by the shortcuts and reach the product.
  vec_cscale(raw(z), 1, kNaN, 0.0);
  EXPECT_TRUE(std::isnan(z[0].real()));
  z = v;
  vec_cscale(raw(z), -2, 0.0, 0.0); // negative count: nothing
  expect_same_bits(z, v, "negative count");
}

TEST(ComplexVector, ConjugateTwiceRestoresBits) {
  const double payload_nan = std::bit_cast<double>(std::uint64_t{0x7ff8000000012345});
  cvec v{{1, 0.0}, {2, -0.0}, {3, payload_nan}, {4, -kInf}, {5, 7.25}};
  cvec z = v;
  vec_conj(raw(z), 5);
  // Conjugation has to flip the sign bit: computing 0.0 - 0.0 would give 0.0 here, not -0.0.
  EXPECT_EQ(bits(z[0].imag()), bits(-0.0));
  EXPECT_EQ(bits(z[1].imag()), bits(0.0));
  // Bit 63 is the sign; the payload of the NaN must come through unchanged.
  EXPECT_EQ(bits(z[2].imag()), bits(payload_nan) ^ (std::uint64_t{1} << 63));
  EXPECT_EQ(z[3].imag(), kInf);
  EXPECT_EQ(bits(z[4].real()), bits(5.0));
  vec_conj(raw(z), 5);
  expect_same_bits(z, v, "conj twice");
}

TEST(ComplexVector, Magnitudes) {
  cvec v{{0, 0}, {3, 4}, {4, 3}};
  // The moduli are 0, 5, 5, and the tie goes to the lower index.
  EXPECT_EQ(vec_cindex_max_abs(raw(v), 3), 1);
  EXPECT_EQ(vec_cmax_abs(raw(v), 3), 5.0);
  cvec zero{{0, 0}, {-0.0, 0}, {0, 0}};
  EXPECT_EQ(vec_cindex_max_abs(raw(zero), 3), 0);
  EXPECT_EQ(vec_cmax_abs(raw(zero), 3), 0.0);
  // An empty range also yields index 0, so the caller has to check the count before using the
  // index.
  EXPECT_EQ(vec_cindex_max_abs(raw(v), 0), 0);
  EXPECT_EQ(vec_cmax_abs(raw(v), -1), 0.0);
  cvec w{{1, 0}, {0, -2}, {1e-3, 0}, {2, 0}, {kInf, 1}};
  EXPECT_EQ(vec_cindex_max_abs(raw(w), 4), 1); // first of the equal moduli
  EXPECT_EQ(vec_cmax_abs(raw(w), 5), kInf);
}

TEST(ComplexVector, RealComplexConversionsInPlace) {
  std::vector<double> a{1, 2, 0, 0};
  // Widening in place has to run from the back: going forward, the zero imaginary part of element
  // 0 would land in slot 1 and destroy the 2 before it is read.
  vec_real_to_complex(a.data(), a.data(), 2);
  EXPECT_EQ(a, (std::vector<double>{1, 0, 2, 0}));
  std::vector<double> b{1, 2, 3, 0, 0, 0};
  vec_real_to_complex(b.data(), b.data(), 3);
  EXPECT_EQ(b, (std::vector<double>{1, 0, 2, 0, 3, 0}));
  std::vector<double> c{1, -1, 2, -2, 3, -3};
  // Narrowing can run forward, since slot k is filled from slot 2k. Only the first three values
  // are compared; what remains behind them is left open.
  vec_complex_to_real(c.data(), c.data(), 3);
  EXPECT_EQ(std::vector<double>(c.begin(), c.begin() + 3), (std::vector<double>{1, 2, 3}));
}

// Overlapping operands give the result of the plain forward loop.
TEST(ComplexVector, OverlapFollowsForwardLoop) {
  std::mt19937_64 rng(13);
  const cvec base = random_cvec(rng, 12);
  cvec got = base, want = base;
  // Each step reads what the previous one wrote, so element 0 spreads over elements 1 to 10. A
  // memmove would shift the data instead and fail.
  vec_ccopy(raw(got) + 2, raw(got), 10);
  for (int k = 0; k < 10; ++k) want[k + 1] = want[k];
  expect_same_bits(got, want, "ccopy dst = src + 1");
  got = base, want = base;
  const cd a(0.5, 0.25);
  vec_caxpy(raw(got) + 2, raw(got), 11, a.real(), a.imag());
  // Here too want[k] has already been updated when it feeds want[k + 1].
  for (int k = 0; k < 11; ++k) want[k + 1] += a * want[k];
  expect_same_bits(got, want, "caxpy y = x + 1");
}

TEST(ComplexVector, RotationIsUnitary) {
  std::mt19937_64 rng(14);
  const int n = 9;
  const cvec x0 = random_cvec(rng, n), y0 = random_cvec(rng, n);
  const double th = 0.7;
  // |s| = sin(th) and |c| = cos(th), so |c|^2 + |s|^2 = 1 for both choices of c.
  const cd s = std::polar(std::sin(th), 0.4);
  for (const cd c : {cd(std::cos(th), 0), std::polar(std::cos(th), -1.1)}) {
    cvec x = x0, y = y0;
    vec_crot(raw(x), raw(y), n, s.real(), s.imag(), c.real(), c.imag());
    double before = 0, after = 0;
    for (int k = 0; k < n; ++k) {
      expect_near(x[k], c * x0[k] + s * y0[k], "crot x");
      expect_near(y[k], c * y0[k] - std::conj(s) * x0[k], "crot y");
      before += std::norm(x0[k]) + std::norm(y0[k]);
      after += std::norm(x[k]) + std::norm(y[k]);
    }
    // The norm is kept only for a real c: the cross terms of the two rows add up to 2 Re((c -
    // conj(c)) conj(s) x conj(y)), which vanishes when c equals its conjugate.
    if (c.imag() == 0) {
      EXPECT_NEAR(after, before, 1e-13 * before);
    }
  }
}

TEST(ComplexVector, ScatterSegments) {
  const int off[] = {0, 2, 2, 5};
  const int list[] = {2, 1, 0};
  cvec src{{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}};
  cvec dst(5, cd(-1, -1));
  // The source is read straight through while list names the target segments. Segment 2 covers
  // targets 2..4 and takes the first three values, segment 1 is empty, and segment 0 takes the
  // last two into targets 0..1.
  vec_cscatter_segments(raw(dst), raw(src), off, list, 3);
  EXPECT_EQ(dst, (cvec{{4, 4}, {5, 5}, {1, 1}, {2, 2}, {3, 3}}));
}

} // namespace
}  // namespace complex_vector_test
} // namespace talvero
