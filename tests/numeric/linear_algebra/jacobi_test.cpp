/*
 * Checks the Jacobi eigenvalue solvers for packed real symmetric and Hermitian matrices together
 * with the plane rotations on packed storage and on vectors. The rotations are compared with dense
 * products built from an explicit rotation matrix, the solvers with eig_sym, closed forms and
 * residuals of the eigenvalue equation. The solvers get a working copy of the matrix, and the
 * residuals use the untouched input. The Hermitian solver writes a trace to standard output, so
 * its tests run it in a child process, print the results there and parse them from the captured
 * text.
 */
#include "numeric/linear_algebra/jacobi.hpp"

#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "random_data.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <random>
#include <string>
#include <vector>

namespace talvero {
namespace jacobi_test {
namespace {

using cplx = std::complex<double>;
using test::pk;
using test::random_symmetric;

// Logical element (i, j) of a packed Hermitian matrix.
cplx herm(const std::vector<double>& a, int i, int j) {
  // Row i starts at i (i + 1) doubles, twice the real packed offset, because each element is a
  // real and imaginary pair. Element (2, 1) is at 6 + 2 = 8 and 9. The upper triangle is the
  // conjugate of the stored element, reached by one recursive call.
  if (i >= j) return {a[i * (i + 1) + 2 * j], a[i * (i + 1) + 2 * j + 1]};
  return std::conj(herm(a, j, i));
}

std::vector<double> random_hermitian(int n, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  // n (n + 1) / 2 complex elements of two doubles each: 30 doubles for n = 5.
  std::vector<double> a(static_cast<std::size_t>(n) * (n + 1));
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      a[i * (i + 1) + 2 * j] = u(rng);
      // A Hermitian matrix has a real diagonal. No random number is drawn for this zero, so the
      // sequence depends on the branch.
      a[i * (i + 1) + 2 * j + 1] = i == j ? 0.0 : u(rng);
    }
  return a;
}

void expect_sign_rule(const double* v, int len, const std::string& what) {
  int big = 0;
  // The strict comparison keeps the first of several components of equal size, so on a tie the
  // lowest index decides the sign. Needs len of at least one.
  for (int i = 1; i < len; ++i)
    if (std::fabs(v[i]) > std::fabs(v[big])) big = i;
  EXPECT_GE(v[big], 0.0) << what;
}

TEST(Jacobi, AgreesWithEigSymAndSolvesTheProblem) {
  test::init_runtime(16, 1);
  for (int n : {2, 3, 4, 9, 16}) {
    const auto a0 = random_symmetric(n, 300u + n);
    auto a = a0;
    std::vector<double> V(n * n), w(n);
    // A last argument of 0 means no start vectors: the solver fills V itself, with vector k in the
    // n values from k * n.
    eig_jacobi(a.data(), V.data(), w.data(), n, 0);
    auto b = a0;
    std::vector<double> Vs(n * n), ws(n);
    eig_sym(b.data(), Vs.data(), ws.data(), n);
    for (int k = 0; k < n; ++k) {
      EXPECT_NEAR(w[k], ws[k], 1e-14) << n << ":" << k;
      // A component-wise match needs the same order and the same sign from both solvers, and well
      // separated eigenvalues; a repeated one would leave its vectors free to turn within their
      // subspace.
      for (int i = 0; i < n; ++i) EXPECT_NEAR(V[k * n + i], Vs[k * n + i], 1e-12) << n << ":" << k;
      expect_sign_rule(V.data() + k * n, n, "sign");
      // A v = w v and orthonormality.
      for (int i = 0; i < n; ++i) {
        double s = 0.0;
        for (int j = 0; j < n; ++j) s += a0[pk(i, j)] * V[k * n + j];
        EXPECT_NEAR(s, w[k] * V[k * n + i], 1e-13); // off-diagonal stop at 1e-14 rms
      }
      // Taking l up to k covers each pair once and includes the norm at l = k.
      for (int l = 0; l <= k; ++l) {
        double s = 0.0;
        for (int i = 0; i < n; ++i) s += V[k * n + i] * V[l * n + i];
        EXPECT_NEAR(s, k == l ? 1.0 : 0.0, 1e-15);
      }
    }
  }
}

TEST(Jacobi, DiagonalAndOrderOne) {
  test::init_runtime(16, 1);
  // Packed diag(2, -1, 0.5). No rotation is needed, so the comparison is exact, and it shows the
  // sorting: the eigenvalues -1, 0.5, 2 bring along the unit vectors 1, 2 and 0.
  std::vector<double> a = {2.0, 0.0, -1.0, 0.0, 0.0, 0.5};
  std::vector<double> V(9), w(3);
  eig_jacobi(a.data(), V.data(), w.data(), 3, 0);
  EXPECT_EQ(w, (std::vector<double>{-1.0, 0.5, 2.0}));
  EXPECT_EQ(V, (std::vector<double>{0, 1, 0, 0, 0, 1, 1, 0, 0}));

  // Order one with a given vector: only the sign rule acts.
  double a1 = 3.0, w1 = 0.0;
  std::vector<double> v = {0.2, -0.9, 0.1};
  // The component of largest size is -0.9, so the whole vector changes sign.
  eig_jacobi(&a1, v.data(), &w1, 1, 3);
  EXPECT_EQ(w1, 3.0);
  EXPECT_EQ(v, (std::vector<double>{-0.2, 0.9, -0.1}));
  double b1 = -2.0, u1 = 5.0;
  // With length 0 the vector is set up by the solver, so the 5.0 in u1 must be replaced by 1.
  eig_jacobi(&b1, &u1, &w1, 1, 0);
  EXPECT_EQ(w1, -2.0);
  EXPECT_EQ(u1, 1.0);
}

TEST(Jacobi, StartVectorsGiveEigenvectorsInThatBasis) {
  test::init_runtime(16, 1);
  // Four orthonormal vectors of length 6 as the basis.
  const int n = 4, len = 6;
  std::mt19937_64 rng(8);
  std::normal_distribution<double> g;
  std::vector<double> B(n * len);
  for (auto& x : B) x = g(rng);
  // Gram-Schmidt runs twice per vector: the second pass removes the overlap that rounding left
  // after the first, which the tight orthogonality limit below depends on.
  for (int j = 0; j < n; ++j)
    for (int pass = 0; pass < 2; ++pass) {
      for (int l = 0; l < j; ++l) {
        double t = 0.0;
        for (int i = 0; i < len; ++i) t += B[l * len + i] * B[j * len + i];
        for (int i = 0; i < len; ++i) B[j * len + i] -= t * B[l * len + i];
      }
      double s = 0.0;
      for (int i = 0; i < len; ++i) s += B[j * len + i] * B[j * len + i];
      for (int i = 0; i < len; ++i) B[j * len + i] /= std::sqrt(s);
    }
  const auto a0 = random_symmetric(n, 77);
  auto a = a0;
  auto W = B;
  std::vector<double> w(n);
  // The matrix has order 4 but the vectors have length 6, so W holds one vector every 6 values. On
  // return each is a combination of the columns of B.
  eig_jacobi(a.data(), W.data(), w.data(), n, len);
  // C = B^T W holds the eigenvectors of A in the basis B.
  for (int k = 0; k < n; ++k) {
    expect_sign_rule(W.data() + k * len, len, "sign");
    std::vector<double> c(n);
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < len; ++i) c[j] += B[j * len + i] * W[k * len + i];
    double nrm = 0.0;
    for (int j = 0; j < n; ++j) {
      nrm += c[j] * c[j];
      double s = 0.0;
      for (int l = 0; l < n; ++l) s += a0[pk(j, l)] * c[l];
      EXPECT_NEAR(s, w[k] * c[j], 1e-13);
    }
    EXPECT_NEAR(nrm, 1.0, 1e-14); // W lies in the span of B
    for (int l = 0; l < k; ++l) {
      double s = 0.0;
      for (int i = 0; i < len; ++i) s += W[k * len + i] * W[l * len + i];
      EXPECT_NEAR(s, 0.0, 1e-15);
    }
  }
}

TEST(Jacobi, PackedRotationIsASimilarityTransform) {
  // The larger cases have long contiguous runs below both indices.
  struct Case {
    int n, p, q;
  };
  // The last case has p > q, so the rotation must also work when the first index is the larger
  // one.
  for (const Case& t : {Case{5, 1, 3}, Case{24, 11, 19}, Case{24, 19, 10}}) {
    const int n = t.n, p = t.p, q = t.q;
    const auto a0 = random_symmetric(n, 12);
    const double th = 0.7, s = std::sin(th), c = std::cos(th);
    auto a = a0;
    mat_packed_jacobi_rotate(a.data(), p, q, n, s, c);
    // G^T A G with G the identity except G_pp = G_qq = c, G_qp = s, G_pq = -s.
    auto G = [&](int i, int j) {
      if (i == j) return i == p || i == q ? c : 1.0;
      if (i == q && j == p) return s;
      if (i == p && j == q) return -s;
      return 0.0;
    };
    for (int i = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j) {
        double r = 0.0;
        for (int k = 0; k < n; ++k)
          for (int l = 0; l < n; ++l) r += G(k, i) * a0[pk(k, l)] * G(l, j);
        EXPECT_NEAR(a[pk(i, j)], r, 1e-15) << n << ": " << i << "," << j;
      }
    // Exactly the pairwise turn of every other element of the two columns.
    auto exact = a0;
    for (int k = 0; k < n; ++k) {
      // The elements where both indices are p or q are turned from both sides, so they are left to
      // the tolerance check against the dense product.
      if (k == p || k == q) continue;
      const double xp = a0[pk(k, p)], xq = a0[pk(k, q)];
      exact[pk(k, p)] = c * xp + s * xq;
      exact[pk(k, q)] = c * xq - s * xp;
    }
    for (int k = 0; k < n; ++k)
      for (int l = 0; l <= k; ++l) {
        if ((k == p || k == q) && (l == p || l == q)) continue;
        // Exact equality means that the long contiguous runs must round just as the scalar formula
        // does. Elements outside rows and columns p and q must be unchanged, since exact starts as
        // a copy of the input.
        EXPECT_EQ(a[pk(k, l)], exact[pk(k, l)]) << n << ": " << k << "," << l;
      }
  }
}

TEST(Jacobi, HermitianRotationsAgreeWithComplexArithmetic) {
  const int n = 5, p = 0, q = 3;
  const auto a0 = random_hermitian(n, 21);
  // Solver-style parameters: P1 P4 = P2 P3.
  const double s = std::sin(0.4), c = std::cos(0.4), ch = std::cos(1.1), sh = std::sin(1.1);
  // The squares of the four parameters sum to one, which makes the matrix U below unitary.
  const double P1 = s * ch, P2 = c * ch, P3 = s * sh, P4 = c * sh;
  auto a = a0;
  mat_packed_hermitian_rotate(a.data(), p, q, n, P1, P2, P3, P4);
  auto U = [&](int i, int j) -> cplx {
    if (i == p && j == p) return {P2, -P4};
    if (i == p && j == q) return {P1, P3};
    if (i == q && j == p) return {-P1, P3};
    if (i == q && j == q) return {P2, P4};
    return i == j ? 1.0 : 0.0;
  };
  // The reference here is U A U^H, with U acting on the rows, while the real test above forms G^T
  // A G.
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      cplx t = 0.0;
      for (int k = 0; k < n; ++k)
        for (int l = 0; l < n; ++l) t += U(i, k) * herm(a0, k, l) * std::conj(U(j, l));
      const cplx got(a[i * (i + 1) + 2 * j], a[i * (i + 1) + 2 * j + 1]);
      // The modulus covers both parts at once, so an imaginary remainder on the diagonal would
      // show as well.
      EXPECT_NEAR(std::abs(got - t), 0.0, 1e-15) << i << "," << j;
    }

  std::vector<double> x = {0.3, -0.2, 1.0, 0.5}, y = {-0.7, 0.1, 0.25, -1.5};
  const auto x0 = x, y0 = y;
  // The length counts complex numbers, not doubles. The factors are those of rows p and q of U, as
  // -(P1 - i P3) is the element (q, p).
  vec_complex_plane_rotate(x.data(), y.data(), 2, P1, P2, P3, P4);
  for (int k = 0; k < 2; ++k) {
    const cplx xo(x0[2 * k], x0[2 * k + 1]), yo(y0[2 * k], y0[2 * k + 1]);
    const cplx xn = cplx(P2, -P4) * xo + cplx(P1, P3) * yo;
    const cplx yn = cplx(P2, P4) * yo - cplx(P1, -P3) * xo;
    EXPECT_NEAR(std::abs(cplx(x[2 * k], x[2 * k + 1]) - xn), 0.0, 1e-15);
    EXPECT_NEAR(std::abs(cplx(y[2 * k], y[2 * k + 1]) - yn), 0.0, 1e-15);
  }
}

TEST(Jacobi, HermitianTwoByTwoClosedFormAndTrace) {
  test::init_runtime(16, 1);
  const double a = 1.5, b = -0.5;
  const cplx z(0.3, -0.4);
  const auto out = test::run_in_child([&] {
    std::vector<double> A = {a, 0.0, z.real(), z.imag(), b, 0.0};
    std::vector<double> V(8), w(2);
    eig_jacobi_hermitian(A.data(), V.data(), w.data(), 2, 0);
    // Fifteen decimals keep the printing error well below the 1e-14 limit applied after parsing.
    std::printf("w %.15f %.15f\n", w[0], w[1]);
  });
  ASSERT_EQ(out.status, 0);
  // The eigenvalues are m -+ r. Here m = 0.5, half the difference of the diagonal is 1 and
  // std::norm(z) is the squared modulus 0.25, so r = sqrt(1.25) and the values are about -0.618
  // and 1.618.
  const double m = (a + b) / 2, r = std::sqrt(((a - b) / 2) * ((a - b) / 2) + std::norm(z));
  double w0 = 0.0, w1 = 0.0;
  const auto at = out.out.find("w ");
  ASSERT_NE(at, std::string::npos);
  ASSERT_EQ(2, std::sscanf(out.out.c_str() + at, "w %lf %lf", &w0, &w1));
  EXPECT_NEAR(w0, m - r, 1e-14);
  EXPECT_NEAR(w1, m + r, 1e-14);
  // One trace line per sweep from iter 0; the last reports the stop level.
  EXPECT_EQ(out.out.rfind("iter =  0, aaij = ", 0), 0u) << out.out;
  // One rotation diagonalises a matrix of order two, so the level printed for the next sweep is
  // already zero to all digits shown.
  EXPECT_NE(out.out.find("iter =  1, aaij =   0.00000000000000\n"), std::string::npos) << out.out;
}

TEST(Jacobi, HermitianSolverOnARandomMatrix) {
  test::init_runtime(16, 1);
  const int n = 6;
  const auto a0 = random_hermitian(n, 5);
  const auto out = test::run_in_child([&] {
    auto a = a0;
    std::vector<double> V(2 * n * n), w(n);
    eig_jacobi_hermitian(a.data(), V.data(), w.data(), n, 0);
    // The vectors are rotated with the same unitary factors as the rows of
    // A, so vector k is the complex conjugate of the eigenvector of A (the
    // eigenvector of A when the stored number is read as A_ji).
    // The real 2n x 2n form [[Re, -Im], [Im, Re]] has every eigenvalue twice.
    const int m = 2 * n;
    std::vector<double> R(static_cast<std::size_t>(m) * (m + 1) / 2);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) {
        const cplx h = herm(a0, i, j);
        // The two diagonal blocks are symmetric, so their lower halves are enough.
        if (i >= j) {
          R[pk(i, j)] = h.real();
          R[pk(n + i, n + j)] = h.real();
        }
        // Row n + i lies below column j for all i and j, so this block is stored in full. The
        // upper right block -Im follows by symmetry because Im is antisymmetric.
        R[pk(n + i, j)] = h.imag();
      }
    std::vector<double> Vr(m * m), wr(m);
    eig_sym(R.data(), Vr.data(), wr.data(), m);
    auto vc = [&](int k, int i) { return cplx(V[2 * (k * n + i)], V[2 * (k * n + i) + 1]); };
    double err = 0.0;
    for (int k = 0; k < n; ++k) {
      // In ascending order the doubled eigenvalues sit next to each other: value k of A pairs with
      // 2k and 2k + 1 of the real form.
      err = std::max({err, std::fabs(w[k] - wr[2 * k]), std::fabs(w[k] - wr[2 * k + 1])});
      for (int i = 0; i < n; ++i) {
        cplx s = 0.0;
        for (int j = 0; j < n; ++j) s += herm(a0, i, j) * std::conj(vc(k, j));
        err = std::max(err, std::abs(s - w[k] * std::conj(vc(k, i))));
      }
      for (int l = 0; l <= k; ++l) {
        cplx s = 0.0;
        for (int i = 0; i < n; ++i) s += std::conj(vc(l, i)) * vc(k, i);
        err = std::max(err, std::abs(s - (k == l ? 1.0 : 0.0)));
      }
      // The child reports a single number, so a wrong order is folded into it as an error far
      // above the limit.
      if (k > 0 && w[k] < w[k - 1]) err = 1.0;
    }
    std::printf("err %.3e\n", err);
  });
  ASSERT_EQ(out.status, 0);
  const auto at = out.out.find("err ");
  ASSERT_NE(at, std::string::npos);
  // Starts above the limit, so a failed parse makes the test fail.
  double err = 1.0;
  std::sscanf(out.out.c_str() + at, "err %lf", &err);
  EXPECT_LT(err, 1e-14) << out.out;
}

} // namespace
}  // namespace jacobi_test
} // namespace talvero
