/*
 * Solves Hermitian matrices with known or random content and measures the results against the
 * defining equations instead of against stored output. The builders make a full row-major matrix,
 * pack reduces it to the upper triangle the solver reads, and the full matrix is kept so that
 * check can form residuals from unaltered input. Eigenvectors are the rows of V, in the order of
 * the eigenvalues. Further tests take the tridiagonal reduction, the sorting with its phase
 * convention, and the Gram-Schmidt form in a packed complex metric on their own. The solver and
 * Gram-Schmidt tests call init_runtime first.
 */
#include "numeric/linear_algebra/hermitian_eigen.hpp"

#include "random_data.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace talvero {
namespace hermitian_eigen_test {
namespace {

using cd = std::complex<double>;
using cvec = std::vector<cd>;
using test::random_cvec;

constexpr double kEps = std::numeric_limits<double>::epsilon();

// The standard lets an array of std::complex<double> be read as doubles re, im, re, im, so the
// routines work directly on the vector's own storage.
double* raw(cvec& v) { return reinterpret_cast<double*>(v.data()); }
const double* raw(const cvec& v) { return reinterpret_cast<const double*>(v.data()); }

// Upper triangle, column after column: (0,0), (0,1), (1,1), (0,2), (1,2), ... For example slot(1,
// 2) = 2 * 3 / 2 + 1 = 4. With i > j the index would land on another element.
int slot(int i, int j) { return j * (j + 1) / 2 + i; } // i <= j

// Full n x n Hermitian matrix (row-major H[i*n + j]) to packed storage.
cvec pack(const cvec& H, int n) {
  cvec P(n * (n + 1) / 2);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i <= j; ++i) P[slot(i, j)] = H[i * n + j];
  return P;
}

// Fills every element at random, then drops the imaginary parts of the diagonal and overwrites the
// lower triangle with the conjugate of the upper one, so the symmetry is exact.
cvec random_hermitian(std::mt19937_64& rng, int n) {
  cvec H = random_cvec(rng, n * n);
  for (int i = 0; i < n; ++i) {
    H[i * n + i] = H[i * n + i].real();
    for (int j = 0; j < i; ++j) H[i * n + j] = std::conj(H[j * n + i]);
  }
  return H;
}

// Rows of a random unitary matrix (modified Gram-Schmidt, twice).
cvec random_unitary(std::mt19937_64& rng, int n) {
  cvec U = random_cvec(rng, n * n);
  for (int r = 0; r < n; ++r)
    for (int pass = 0; pass < 2; ++pass) {
      // The coefficient is taken from the row as already reduced by the earlier q. The second pass
      // removes what rounding left along those rows after the first.
      for (int q = 0; q < r; ++q) {
        cd c = 0;
        for (int k = 0; k < n; ++k) c += std::conj(U[q * n + k]) * U[r * n + k];
        for (int k = 0; k < n; ++k) U[r * n + k] -= c * U[q * n + k];
      }
      double nr = 0;
      for (int k = 0; k < n; ++k) nr += std::norm(U[r * n + k]);
      for (int k = 0; k < n; ++k) U[r * n + k] /= std::sqrt(nr);
    }
  return U;
}

// H = sum_r lambda_r u_r u_r^H for the rows u_r of a random unitary matrix.
cvec hermitian_with_spectrum(std::mt19937_64& rng, const std::vector<double>& lambda) {
  const int n = static_cast<int>(lambda.size());
  const cvec U = random_unitary(rng, n);
  cvec H(n * n, 0.0);
  for (int r = 0; r < n; ++r)
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j)
        H[i * n + j] += lambda[r] * U[r * n + i] * std::conj(U[r * n + j]);
  // Rounding may differ between (i, j) and (j, i). The solver sees only the upper triangle while
  // check uses all of H, so the lower one is made its exact conjugate.
  for (int i = 0; i < n; ++i) {
    H[i * n + i] = H[i * n + i].real();
    for (int j = 0; j < i; ++j) H[i * n + j] = std::conj(H[j * n + i]);
  }
  return H;
}

double max_abs(const cvec& H) {
  double m = 0;
  for (const auto& z : H) m = std::max(m, std::abs(z));
  return m;
}

// Worst deviations over all vectors and components, so one bad pair cannot hide in an average.
struct Quality {
  double residual;   // max |(H v_r - lambda_r v_r)_i|
  double orthogonal; // max |v_r^H v_s - delta_rs|
  bool ascending;
};

Quality check(const cvec& H, const cvec& V, const std::vector<double>& e, int n) {
  Quality q{0, 0, true};
  for (int r = 0; r < n; ++r) {
    // Equal neighbours are allowed, as degenerate spectra need.
    if (r > 0 && e[r] < e[r - 1]) q.ascending = false;
    for (int i = 0; i < n; ++i) {
      cd hv = 0;
      for (int k = 0; k < n; ++k) hv += H[i * n + k] * V[r * n + k];
      q.residual = std::max(q.residual, std::abs(hv - e[r] * V[r * n + i]));
    }
    for (int s = 0; s < n; ++s) {
      cd d = 0;
      for (int k = 0; k < n; ++k) d += std::conj(V[r * n + k]) * V[s * n + k];
      q.orthogonal = std::max(q.orthogonal, std::abs(d - (r == s ? 1.0 : 0.0)));
    }
  }
  return q;
}

// The residual bound grows with the largest element of H but never falls below the scale 1; the
// orthogonality bound has no scale because the vectors have unit length. For n = 100 and elements
// up to 1 both are 2000 eps, about 4.4e-13.
void solve_and_check(const cvec& H, int n, const std::string& tag) {
  cvec P = pack(H, n), V(n * n);
  std::vector<double> e(n);
  eig_hermitian(raw(P), raw(V), e.data(), n);
  const Quality q = check(H, V, e, n);
  const double scale = std::max(1.0, max_abs(H));
  EXPECT_LT(q.residual, 20.0 * n * kEps * scale) << tag;
  EXPECT_LT(q.orthogonal, 20.0 * n * kEps) << tag;
  EXPECT_TRUE(q.ascending) << tag;
}

TEST(HermitianEigen, RandomMatrices) {
  test::init_runtime(16, 1);
  std::mt19937_64 rng(51);
  // One generator feeds the sizes in turn, so inserting or reordering a size changes the matrices
  // after it.
  for (int n : {1, 2, 3, 5, 8, 9, 17, 33, 64, 100})
    solve_and_check(random_hermitian(rng, n), n, "n=" + std::to_string(n));
}

TEST(HermitianEigen, DegenerateSpectra) {
  test::init_runtime(16, 1);
  std::mt19937_64 rng(52);
  struct Case {
    const char* name;
    std::vector<double> lambda;
  };
  std::vector<Case> cases;
  std::vector<double> blocks;
  // Gives -1 five times, 0 three times, 2 for r = 8..39 (32 times), then the simple values 10,
  // 10.25, ..., 14.75.
  for (int r = 0; r < 60; ++r)
    blocks.push_back(r < 5 ? -1.0 : r < 8 ? 0.0 : r < 40 ? 2.0 : 0.25 * r);
  cases.push_back({"multiplicities 5,3,32 + simple", blocks});
  cases.push_back({"all equal", std::vector<double>(20, 3.5)});
  std::vector<double> pairs;
  // Integer division: 0, 0, 1, 1, ..., 19, 19.
  for (int r = 0; r < 40; ++r) pairs.push_back(r / 2); // Kramers-like pairs
  cases.push_back({"pairs", pairs});
  for (const auto& c : cases) {
    const int n = static_cast<int>(c.lambda.size());
    const cvec H = hermitian_with_spectrum(rng, c.lambda);
    solve_and_check(H, n, c.name);
    // solve_and_check does not hand back its eigenvalues, so the matrix is solved again to compare
    // them with the prescribed spectrum.
    cvec P = pack(H, n), V(n * n);
    std::vector<double> e(n);
    eig_hermitian(raw(P), raw(V), e.data(), n);
    std::vector<double> want = c.lambda;
    std::sort(want.begin(), want.end());
    const double scale = std::max(1.0, std::abs(want.back()));
    for (int r = 0; r < n; ++r) EXPECT_NEAR(e[r], want[r], 50 * n * kEps * scale) << c.name;
  }
}

TEST(HermitianEigen, TwoByTwoWithImaginaryCoupling) {
  test::init_runtime(16, 1);
  // H = [[0, i], [-i, 0]] has the eigenvalues -1 and 1. If the imaginary parts were lost, the
  // matrix would be zero and both values 0.
  const cvec H{0, cd(0, 1), cd(0, -1), 0};
  cvec P = pack(H, 2), V(4);
  std::vector<double> e(2);
  eig_hermitian(raw(P), raw(V), e.data(), 2);
  EXPECT_NEAR(e[0], -1.0, 4 * kEps);
  EXPECT_NEAR(e[1], 1.0, 4 * kEps);
  const Quality q = check(H, V, e, 2);
  EXPECT_LT(q.residual, 4 * kEps);
  EXPECT_LT(q.orthogonal, 4 * kEps);
}

TEST(HermitianEigen, DiagonalAndOrderOne) {
  test::init_runtime(16, 1);
  const std::vector<double> diag{3.0, -1.0, 2.0, 0.5};
  cvec H(16, 0.0);
  for (int i = 0; i < 4; ++i) H[i * 4 + i] = diag[i];
  cvec P = pack(H, 4), V(16);
  std::vector<double> e(4);
  eig_hermitian(raw(P), raw(V), e.data(), 4);
  EXPECT_EQ(e, (std::vector<double>{-1.0, 0.5, 2.0, 3.0}));
  // Diagonal position of the r-th smallest value: -1 sits at 1, 0.5 at 3, 2 at 2 and 3 at 0. The
  // comparison is exact, so the unit vectors must also come with phase 1.
  const int where[] = {1, 3, 2, 0};
  for (int r = 0; r < 4; ++r)
    for (int k = 0; k < 4; ++k) EXPECT_EQ(V[r * 4 + k], k == where[r] ? cd(1, 0) : cd(0, 0)) << r;
  // n = 1: re H(0, 0) and the vector (1, 0).
  cvec one{cd(2.5, 0.75)}, v1(1);
  double e1 = 0;
  eig_hermitian(raw(one), raw(v1), &e1, 1);
  // The imaginary part 0.75 of the diagonal element is ignored.
  EXPECT_EQ(e1, 2.5);
  EXPECT_EQ(v1[0], cd(1, 0));
}

// A column that is already reduced (nothing above H(i-1, i)) gets only its
// phase; a complex tridiagonal matrix is thus reduced to its moduli.
TEST(HermitianEigen, TridiagonalInputNeedsPhasesOnly) {
  test::init_runtime(16, 1);
  std::mt19937_64 rng(53);
  const int n = 6;
  cvec H(n * n, 0.0);
  for (int i = 0; i < n; ++i) H[i * n + i] = 0.5 * i - 1;
  for (int i = 1; i < n; ++i) {
    // For i = 1 the coupling has modulus 0.4 and phase 0.7, so e[1] has to be 0.4 and phase[0]
    // exp(0.7 i).
    H[(i - 1) * n + i] = std::polar(0.3 + 0.1 * i, 0.7 * i);
    H[i * n + i - 1] = std::conj(H[(i - 1) * n + i]);
  }
  cvec P = pack(H, n), phase(n);
  std::vector<double> d(n), e(n);
  eig_hermitian_tridiag(raw(P), d.data(), e.data(), raw(phase), n);
  // Phases alone leave the diagonal untouched, hence exact equality.
  for (int i = 0; i < n; ++i) EXPECT_EQ(d[i], H[i * n + i].real());
  for (int i = 1; i < n; ++i) {
    const cd c = H[(i - 1) * n + i];
    EXPECT_NEAR(e[i], std::abs(c), 1e-15);
    EXPECT_NEAR(std::abs(phase[i - 1] - c / std::abs(c)), 0, 1e-15);
    // This includes slot (i-1, i), which held a nonzero coupling on input: the reduction
    // overwrites the packed matrix.
    for (int k = 0; k < i; ++k) EXPECT_EQ(P[slot(k, i)], cd(0, 0)); // no reflector stored
  }
  // The last row has no coupling to its right, so its phase is 1.
  EXPECT_EQ(phase[n - 1], cd(1, 0));
  // The full solver on the same H: the residual is formed with the complex couplings, so vectors
  // of the real tridiagonal matrix without their phases would fail.
  solve_and_check(H, n, "tridiagonal");
}

// Couplings far below the diagonal still count: three degenerate levels
// joined by a coupling of 1e-9 split into 1 -+ 1e-9 and 1, with eigenvectors
// mixing levels 0 and 2.
TEST(HermitianEigen, SmallCouplingOfDegenerateLevels) {
  test::init_runtime(16, 1);
  const int n = 3;
  cvec H(9, 0.0);
  for (int i = 0; i < n; ++i) H[i * n + i] = 1.0;
  // Only levels 0 and 2 are coupled; their block [[1, ic], [-ic, 1]] with c = 1e-9 has the
  // eigenvalues 1 - c and 1 + c.
  H[0 * n + 2] = cd(0, 1e-9);
  H[2 * n + 0] = cd(0, -1e-9);
  cvec P = pack(H, n), V(9);
  std::vector<double> e(3);
  eig_hermitian(raw(P), raw(V), e.data(), n);
  EXPECT_NEAR(e[0], 1 - 1e-9, 4 * kEps);
  EXPECT_NEAR(e[1], 1.0, 4 * kEps);
  EXPECT_NEAR(e[2], 1 + 1e-9, 4 * kEps);
  // Rounding of order 1e-16 over a gap of 1e-9 can turn the vectors by about 1e-7, so single
  // components get that tolerance while residual and orthogonality stay at rounding size.
  EXPECT_NEAR(std::abs(V[0 * n + 0]), std::sqrt(0.5), 1e-7);
  EXPECT_NEAR(std::abs(V[1 * n + 1]), 1.0, 1e-7);
  const Quality q = check(H, V, e, n);
  EXPECT_LT(q.residual, 10 * kEps);
  EXPECT_LT(q.orthogonal, 10 * kEps);
}

TEST(HermitianEigen, SortVectorsFixesPhasesAndOrders) {
  std::mt19937_64 rng(54);
  const int len = 5, n = 4;
  const cvec V0 = random_cvec(rng, n * len);
  const std::vector<double> e0{0.3, -2.0, 1.5, -2.0};
  for (int mode : {1, -1, 0}) {
    cvec V = V0;
    std::vector<double> e = e0;
    eig_csort_vectors(raw(V), e.data(), len, n, mode);
    std::vector<double> want = e0;
    std::vector<int> from{0, 1, 2, 3};
    // The two values -2.0 at 1 and 3 test ties: the lower index comes first in both directions.
    // Mode 0 keeps the order, but the phases are still fixed.
    if (mode == 1) from = {1, 3, 0, 2};  // first smallest taken first
    if (mode == -1) from = {2, 0, 1, 3}; // first largest taken first
    for (int r = 0; r < n; ++r) {
      EXPECT_EQ(e[r], e0[from[r]]) << "mode " << mode;
      // Same vector up to a phase, with its largest element real positive.
      int big = 0;
      for (int k = 1; k < len; ++k)
        if (std::norm(V0[from[r] * len + k]) > std::norm(V0[from[r] * len + big])) big = k;
      // Multiplying by conj(z) / |z| turns z into |z|, so the whole expected vector follows from
      // its largest input element.
      const cd z = V0[from[r] * len + big];
      EXPECT_NEAR(V[r * len + big].imag(), 0.0, 1e-15);
      EXPECT_NEAR(V[r * len + big].real(), std::abs(z), 1e-15);
      for (int k = 0; k < len; ++k)
        EXPECT_NEAR(std::abs(V[r * len + k] - V0[from[r] * len + k] * std::conj(z) / std::abs(z)),
                    0, 1e-15);
    }
  }
  // A zero vector keeps its zeros.
  cvec Z(3, 0.0);
  double ez = 1;
  // The largest element is 0 here, and dividing by its modulus would fill the vector with NaN.
  eig_csort_vectors(raw(Z), &ez, 3, 1, 1);
  EXPECT_EQ(Z, cvec(3, 0.0));
}

// Metric S = A^H A + I (positive definite), packed.
cvec random_metric(std::mt19937_64& rng, int len) {
  // x^H S x = |A x|^2 + |x|^2 is positive for every nonzero x, whatever A is, so S is a valid
  // metric.
  const cvec A = random_cvec(rng, len * len);
  cvec S(len * len);
  for (int i = 0; i < len; ++i)
    for (int j = 0; j < len; ++j) {
      cd s = i == j ? 1.0 : 0.0;
      for (int k = 0; k < len; ++k) s += std::conj(A[k * len + i]) * A[k * len + j];
      S[i * len + j] = s;
    }
  return pack(S, len);
}

// max |v_r^H S v_s - delta_rs| over the first count rows.
double metric_orthonormality(const cvec& S, const cvec& V, int len, int count) {
  double worst = 0;
  for (int r = 0; r < count; ++r)
    for (int s = 0; s < count; ++s) {
      cd d = 0;
      for (int i = 0; i < len; ++i)
        for (int j = 0; j < len; ++j) {
          // Only i <= j is stored; element (2, 1), say, is the conjugate of S[slot(1, 2)] = S[4].
          const cd sij = i <= j ? S[slot(i, j)] : std::conj(S[slot(j, i)]);
          d += std::conj(V[r * len + i]) * sij * V[s * len + j];
        }
      worst = std::max(worst, std::abs(d - (r == s ? 1.0 : 0.0)));
    }
  return worst;
}

TEST(HermitianEigen, GramSchmidtOrthonormalisesAndDrops) {
  test::init_runtime(16, 1);
  std::mt19937_64 rng(55);
  const int len = 10;
  const cvec S = random_metric(rng, len);
  // Independent vectors are all kept.
  cvec V = random_cvec(rng, 6 * len);
  EXPECT_EQ(orth_cgram_schmidt_drop(raw(S), raw(V), len, 6, 1e-8), 6);
  EXPECT_LT(metric_orthonormality(S, V, len, 6), 1e-13);
  // Nearly dependent vectors (differences of 1e-7) above the threshold stay
  // orthonormal to rounding; exact copies and combinations are dropped.
  const cvec base = random_cvec(rng, len), extra = random_cvec(rng, 3 * len);
  cvec W(6 * len);
  for (int k = 0; k < len; ++k) {
    W[0 * len + k] = base[k];
    W[1 * len + k] = base[k] + 1e-7 * extra[k];
    W[2 * len + k] = base[k]; // copy of 0
    W[3 * len + k] = base[k] + 1e-7 * extra[len + k];
    // Equals base - 1e-7 extra[k]: close to the other rows, yet a combination of rows 0 and 1, so
    // only rounding remains after projection.
    W[4 * len + k] = 2.0 * base[k] - W[1 * len + k]; // in span of 0, 1
    W[5 * len + k] = base[k] - 1e-7 * extra[2 * len + k];
  }
  // The routine packs the kept vectors to the front of W, so the inputs are saved for the span
  // test.
  const cvec W0 = W;
  // The threshold lies between the differences of 1e-7, which must survive, and the rounding-size
  // remainders of rows 2 and 4, which must not.
  EXPECT_EQ(orth_cgram_schmidt_drop(raw(S), raw(W), len, 6, 1e-11), 4);
  // One projection sweep would leave errors of about 1e-16 / 1e-7 = 1e-9, far above this bound.
  EXPECT_LT(metric_orthonormality(S, W, len, 4), 1e-13);
  // The kept vectors span the inputs 0, 1, 3, 5: the S-projection of each
  // input onto them reproduces it.
  for (int src : {0, 1, 3, 5}) {
    // The kept rows are S-orthonormal, so each coefficient v_q^H S w can be computed from the
    // input alone; what is left after subtracting all four parts lies outside their span.
    cvec r(W0.begin() + src * len, W0.begin() + (src + 1) * len);
    for (int q = 0; q < 4; ++q) {
      cd c = 0;
      for (int i = 0; i < len; ++i)
        for (int j = 0; j < len; ++j) {
          const cd sij = i <= j ? S[slot(i, j)] : std::conj(S[slot(j, i)]);
          c += std::conj(W[q * len + i]) * sij * W0[src * len + j];
        }
      for (int i = 0; i < len; ++i) r[i] -= c * W[q * len + i];
    }
    EXPECT_LT(max_abs(r), 1e-12) << src;
  }
  // Two equal vectors keep one; a zero vector with thr = 0 is dropped.
  cvec two(2 * len);
  for (int k = 0; k < len; ++k) two[k] = two[len + k] = base[k];
  EXPECT_EQ(orth_cgram_schmidt_drop(raw(S), raw(two), len, 2, 1e-6), 1);
  cvec zero(len, 0.0);
  // The remainder equals the threshold 0, so equality must count as dependent; keeping the vector
  // would mean dividing by a zero norm.
  EXPECT_EQ(orth_cgram_schmidt_drop(raw(S), raw(zero), len, 1, 0.0), 0);
}

} // namespace
}  // namespace hermitian_eigen_test
} // namespace talvero
