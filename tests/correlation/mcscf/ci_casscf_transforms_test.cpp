// CAS-SCF transforms to the basis against dense products written from their
// closed forms, the electron count with the overlap, the symmetric-block
// form of the weighted density and its blindness to the upper triangle.
#include "correlation/mcscf/ci_casscf_transforms.hpp"

#include "casscf_transform_reference.hpp"
#include "random_data.hpp"
#include "records.hpp"
#include "test_support.hpp"
#include "runtime/record_name.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace talvero {
namespace ci_casscf_transforms_test {
namespace {

using test::Dense;

// One input name serves both transforms: it holds the packed density for the first and the matrix
// G for the second. The two correction records are written in the cases that use them; the other
// calls pass no_record in their place.
constexpr record_name<double> kOrb{"t.orbitals"};
constexpr record_name<double> kIn{"t.in"};
constexpr record_name<double> kG0{"t.g0"};
constexpr record_name<double> kC1{"t.c1"};
constexpr record_name<double> kOut{"t.out"};

class CasScfTransforms : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(); }
};

// Compares the lower triangle, which is all that the packed form stores; the full reference is
// indexed by column, p by packed_at.
void expect_packed_equals(const std::vector<double>& p, const Dense& full, int N, double tol) {
  for (int i = 0; i < N; ++i)
    for (int j = 0; j <= i; ++j)
      EXPECT_NEAR(p[test::packed_at(i, j)], full[i + std::size_t(N) * j], tol) << i << ' ' << j;
}

// Runs the transform through the records. D is the packed m x m block, U the full column-major N x
// N matrix, and the result has N(N+1)/2 elements.
std::vector<double> active_to_ao(const Dense& U, const std::vector<double>& D, int N, int first,
                                 int m) {
  test::write_doubles(kOrb, U);
  test::write_doubles(kIn, D);
  dci_active_density_to_ao(kOut, kIn, kOrb, N, first, m);
  return test::read_doubles(kOut, std::int64_t(N) * (N + 1) / 2);
}

// Orthonormal columns (Gram-Schmidt of random columns).
Dense orthonormal(int N, unsigned seed) {
  Dense U = test::random_vec(std::size_t(N) * N, seed);
  for (int j = 0; j < N; ++j) {
    double* c = &U[std::size_t(N) * j];
    // The second pass removes the overlap with earlier columns that rounding leaves after the
    // first. Both passes rely on the columns k < j having unit length already, since d q is the
    // projection just for a normalised q.
    for (int pass = 0; pass < 2; ++pass)
      for (int k = 0; k < j; ++k) {
        const double* q = &U[std::size_t(N) * k];
        double d = 0;
        for (int i = 0; i < N; ++i) d += q[i] * c[i];
        for (int i = 0; i < N; ++i) c[i] -= d * q[i];
      }
    double n2 = 0;
    for (int i = 0; i < N; ++i) n2 += c[i] * c[i];
    for (int i = 0; i < N; ++i) c[i] /= std::sqrt(n2);
  }
  return U;
}

TEST_F(CasScfTransforms, ActiveDensityIsTheDenseProduct) {
  const int N = 7;
  const Dense U = test::random_vec(std::size_t(N) * N, 3);
  struct Case { int first, m; bool unit; };
  // The whole orbital range, a block in the middle (orbitals 2 to 4), a single orbital whose
  // density is one number, and a unit density on orbitals 1 to 4.
  for (const Case c : {Case{0, N, false}, Case{2, 3, false}, Case{4, 1, false}, Case{1, 4, true}}) {
    std::vector<double> D = test::random_vec(std::size_t(c.m) * (c.m + 1) / 2, 11 + c.m);
    if (c.unit)
      for (int i = 0; i < c.m; ++i)
        for (int j = 0; j <= i; ++j) D[test::packed_at(i, j)] = i == j;
    const std::vector<double> P = active_to_ao(U, D, N, c.first, c.m);
    expect_packed_equals(P, test::active_to_ao_reference(U, D, N, c.first, c.m), N, 1e-13);
    if (!c.unit) continue;
    // Unit density: the projector Ua Ua^T of the chosen orbitals.
    for (int mu = 0; mu < N; ++mu)
      for (int nu = 0; nu <= mu; ++nu) {
        // Summed directly from U, so this check depends neither on the reference routine nor on
        // how it unpacks D.
        double s = 0;
        for (int k = c.first; k < c.first + c.m; ++k)
          s += U[mu + std::size_t(N) * k] * U[nu + std::size_t(N) * k];
        EXPECT_NEAR(P[test::packed_at(mu, nu)], s, 1e-14);
      }
  }
}

TEST_F(CasScfTransforms, ActiveDensityKeepsTheElectronCountWithTheOverlap) {
  // Overlap S = A^T A + N I = L L^T; orbitals U = L^-T satisfy U^T S U = 1,
  // so tr(P S) = tr(D) for the active density of any orbital block.
  const int N = 6, first = 2, m = 3;
  const Dense A = test::random_vec(std::size_t(N) * N, 5);
  Dense S(std::size_t(N) * N), L(std::size_t(N) * N, 0.0), U(std::size_t(N) * N, 0.0);
  for (int i = 0; i < N; ++i)
    for (int j = 0; j < N; ++j) {
      // A^T A has no negative eigenvalue, so adding N on the diagonal keeps those of S at 6 or
      // more and the square roots of the factorisation real.
      double s = i == j ? N : 0;
      for (int k = 0; k < N; ++k) s += A[k + N * i] * A[k + N * j];
      S[i + N * j] = s;
    }
  // Cholesky factorisation by columns: column j needs the finished columns before it, and i starts
  // at j so that L(j, j) is set before the elements below are divided by it.
  for (int j = 0; j < N; ++j)
    for (int i = j; i < N; ++i) {
      double s = S[i + N * j];
      for (int k = 0; k < j; ++k) s -= L[i + N * k] * L[j + N * k];
      L[i + N * j] = i == j ? std::sqrt(s) : s / L[j + N * j];
    }
  // Back substitution from the last row up, as row i needs the elements below it. Rows under the
  // diagonal come out zero, and the first nonzero element is U(c, c) = 1 / L(c, c).
  for (int c = 0; c < N; ++c) // L^T U = 1, column by column (U upper triangular)
    for (int i = N - 1; i >= 0; --i) {
      double s = i == c ? 1 : 0;
      for (int k = i + 1; k < N; ++k) s -= L[k + N * i] * U[k + N * c];
      U[i + N * c] = s / L[i + N * i];
    }
  // Packed by rows, so the diagonal sits at positions 0, 2 and 5: 1.9 + 1.2 + 0.9 = 4.
  const std::vector<double> D = {1.9, 0.05, 1.2, -0.02, 0.1, 0.9}; // trace 4
  const std::vector<double> P = active_to_ao(U, D, N, first, m);
  double count = 0;
  // The trace of P S runs over the full square, so each stored off-diagonal element of P is used
  // twice, once for (i, j) and once for (j, i).
  for (int i = 0; i < N; ++i)
    for (int j = 0; j < N; ++j) count += P[test::packed_at(i, j)] * S[i + N * j];
  EXPECT_NEAR(count, 4.0, 1e-12);
}

struct WeightedCase { int N, no; bool correction; };

TEST_F(CasScfTransforms, WeightedDensityIsTheWrittenOutForm) {
  // With no = N there are no virtual orbitals, so the mixed term vanishes and the occupied block
  // stands alone, both with and without the correction.
  for (const WeightedCase c : {WeightedCase{6, 3, false}, WeightedCase{6, 2, true},
                               WeightedCase{5, 5, false}, WeightedCase{5, 5, true}}) {
    test::init_runtime(); // fresh records: every case has its own sizes
    const std::size_t NN = std::size_t(c.N) * c.N, Nno = std::size_t(c.N) * c.no;
    const Dense U = test::random_vec(NN, 7), G = test::random_vec(Nno, 8);
    // An empty matrix makes the reference leave out G0^T C1, matching the no_record arguments
    // given to the transform below.
    const Dense G0 = c.correction ? test::random_vec(Nno, 9) : Dense{};
    const Dense C1 = c.correction ? test::random_vec(Nno, 10) : Dense{};
    test::write_doubles(kOrb, U);
    test::write_doubles(kIn, G);
    if (c.correction) {
      test::write_doubles(kG0, G0);
      test::write_doubles(kC1, C1);
    }
    dci_ao_weighted_density(kOut, kIn, kOrb, c.correction ? kG0 : no_record,
                            c.correction ? kC1 : no_record, c.N, c.no);
    const auto W = test::read_doubles(kOut, std::int64_t(c.N) * (c.N + 1) / 2);
    expect_packed_equals(W, test::weighted_reference(U, G, G0, C1, c.N, c.no), c.N, 1e-13);
  }
}

TEST_F(CasScfTransforms, WeightedDensityOfASymmetricOccupiedBlock) {
  // Orthonormal U and G = Uo M + Uv B: Uo^T G = M, Uv^T G = B. With M
  // symmetric W = -2 Uo M Uo^T - 2 (Uv B Uo^T + Uo B^T Uv^T); changing the
  // upper triangle of M changes nothing.
  const int N = 6, no = 2, nv = N - no;
  const Dense U = orthonormal(N, 21);
  const Dense B = test::random_vec(std::size_t(nv) * no, 22);
  const double m00 = 0.7, m10 = -0.3, m11 = 1.1;
  // Builds G for a chosen upper element M(0, 1) and returns the packed W; U, B and the other
  // elements of M stay fixed between calls.
  auto weighted = [&](double m01) {
    const double M[4] = {m00, m10, m01, m11}; // column-major
    Dense G(std::size_t(N) * no, 0.0);
    for (int mu = 0; mu < N; ++mu)
      for (int j = 0; j < no; ++j) {
        double g = 0;
        for (int i = 0; i < no; ++i) g += U[mu + N * i] * M[i + no * j];
        for (int a = 0; a < nv; ++a) g += U[mu + N * (no + a)] * B[a + nv * j];
        G[mu + N * j] = g;
      }
    test::write_doubles(kOrb, U);
    test::write_doubles(kIn, G);
    dci_ao_weighted_density(kOut, kIn, kOrb, no_record, no_record, N, no);
    return test::read_doubles(kOut, N * (N + 1) / 2);
  };
  const auto W = weighted(m10);
  const double M[4] = {m00, m10, m10, m11};
  for (int mu = 0; mu < N; ++mu)
    for (int nu = 0; nu <= mu; ++nu) {
      // The signs are negative because the transform works with -(Uo^T G) and -(Uv^T G), which are
      // -M and -B for this G.
      double w = 0;
      for (int i = 0; i < no; ++i)
        for (int j = 0; j < no; ++j) w -= 2 * U[mu + N * i] * M[i + no * j] * U[nu + N * j];
      for (int a = 0; a < nv; ++a)
        for (int j = 0; j < no; ++j) {
          const double b = B[a + nv * j];
          w -= 2 * (U[mu + N * (no + a)] * b * U[nu + N * j] + U[mu + N * j] * b * U[nu + N * (no + a)]);
        }
      EXPECT_NEAR(W[test::packed_at(mu, nu)], w, 1e-13) << mu << ' ' << nu;
    }
  // M(0, 1) goes from -0.3 to 5.0, which alters the whole second column of G. In the lower
  // triangle and the virtual block that change cancels through the orthogonality of U, hence up to
  // round-off, so the results are compared with a tolerance.
  const auto W2 = weighted(5.0);
  for (std::size_t k = 0; k < W.size(); ++k) EXPECT_NEAR(W2[k], W[k], 1e-13) << k;
}

} // namespace
}  // namespace ci_casscf_transforms_test
} // namespace talvero
