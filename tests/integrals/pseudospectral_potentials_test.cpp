// Coulomb and exchange potentials on grid points against the potential
// matrices of unit point charges placed at the same points: J(g) =
// sum_mn D_mn A_mn(g) and K(m, g) = sum_n A_mn(g) X(n, g), two vectors at
// once, plain and relativistic integrals; a threshold above every pair
// adds nothing to the exchange.
#include "integrals/pseudospectral_potentials.hpp"

#include "integrals/one_electron/nuclear_attraction.hpp"
#include "one_electron/potential_test_support.hpp"
#include "random_data.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace talvero {
namespace {

using test::PotentialSystem;

class PseudospectralPotentials : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(128, 8); }
};

const double kPoints[] = {0.3, 0.1, -0.2,  2.0, -1.0, 0.5, -0.6, 1.3, 0.9,
                          0.1, -0.2, 0.15, 0.0, 0.0,  6.0};
// Number of points in kPoints: 15 coordinates, three per point.
constexpr int kNg = 5;

// A(g) as a full nf x nf matrix per point, from the potential matrix of a
// unit attractive charge at the point (sign turned).
std::vector<double> reference_integrals(const PotentialSystem& s, bool rel) {
  // The layout is [g][m][n] with both triangles filled, so the tests can sum over all m and n
  // without caring about packing.
  const int nf = s.nf();
  std::vector<double> A(static_cast<std::size_t>(kNg) * nf * nf);
  std::vector<double> V(s.packed());
  for (int g = 0; g < kNg; ++g) {
    const double one = 1.0, zero = 0.0;
    // Cleared for every point, so that nothing from the previous point can enter this one.
    std::fill(V.begin(), V.end(), 0.0);
    if (rel)
      int1e_point_charge_matrix(V.data(), &one, kPoints + 3 * g, s.basis, 1, 1, 0.0);
    else
      int1e_potential_per_centre(V.data(), s.basis, kPoints + 3 * g, &one, &zero, 1, 0.0);
    for (int m = 0; m < nf; ++m)
      for (int n = 0; n < nf; ++n)
        A[(static_cast<std::size_t>(g) * nf + m) * nf + n] =
            -V[test::pk(static_cast<std::size_t>(std::max(m, n)),
                        static_cast<std::size_t>(std::min(m, n)))];
  }
  return A;
}

TEST_F(PseudospectralPotentials, CoulombOfTwoDensitiesMatchesPointChargeTraces) {
  PotentialSystem s;
  const int nf = s.nf();
  const auto A = reference_integrals(s, false);
  std::vector<double> D = test::random_symmetric(nf, 3);
  const auto D2 = test::random_symmetric(nf, 11);
  // The second density follows the first directly, so density v starts at v * s.packed().
  D.insert(D.end(), D2.begin(), D2.end());
  // The start value 0.5 is also the start of ref below, which checks that the routine adds to J
  // and does not overwrite it.
  std::vector<double> J(2 * kNg, 0.5);
  int2e_pseudospectral_coulomb(J.data(), D.data(), kPoints, s.basis, kNg, 2, 1e-14);
  for (int v = 0; v < 2; ++v)
    for (int g = 0; g < kNg; ++g) {
      double ref = 0.5;
      // The sum runs over the full square, so each off-diagonal element of the packed density
      // counts twice: for nf = 2 it is D00 A00 + 2 D10 A10 + D11 A11.
      for (int m = 0; m < nf; ++m)
        for (int n = 0; n < nf; ++n)
          ref += D[v * s.packed() + test::pk(static_cast<std::size_t>(std::max(m, n)),
                                             static_cast<std::size_t>(std::min(m, n)))] *
                 A[(static_cast<std::size_t>(g) * nf + m) * nf + n];
      // The tolerance is absolute for values below 1 and relative above, so a small potential does
      // not demand unreachable digits.
      EXPECT_NEAR(J[static_cast<std::size_t>(v * kNg + g)], ref, 1e-10 * std::max(1.0, std::fabs(ref)))
          << v << " " << g;
    }
}

TEST_F(PseudospectralPotentials, ExchangeOfTwoVectorsMatchesPointChargeMatrices) {
  for (bool rel : {false, true}) {
    PotentialSystem s(false, rel);
    const int nf = s.nf();
    const auto A = reference_integrals(s, rel);
    const std::size_t stride = static_cast<std::size_t>(nf) * kNg;
    // X and K share the layout [v][function][g], with the point index fastest and stride elements
    // per vector.
    std::vector<double> X(2 * stride);
    // Fixed, irregular values: a mix-up of points, functions or vectors changes the result and
    // cannot cancel by symmetry.
    for (std::size_t i = 0; i < X.size(); ++i) X[i] = std::sin(0.7 * i + 0.3) * (i % 7 == 0 ? 2 : 1);
    std::vector<double> K(2 * stride, -0.25);
    int2e_pseudospectral_exchange(K.data(), X.data(), kPoints, s.basis, kNg, 2, 1e-14, rel ? 1 : 0);
    double worst = 0.0;
    for (int v = 0; v < 2; ++v)
      for (int m = 0; m < nf; ++m)
        for (int g = 0; g < kNg; ++g) {
          // Like J above, K is added to, here from -0.25. The sum uses X at the same point g only;
          // points do not mix.
          double ref = -0.25;
          for (int n = 0; n < nf; ++n)
            ref += A[(static_cast<std::size_t>(g) * nf + m) * nf + n] *
                   X[v * stride + static_cast<std::size_t>(n) * kNg + g];
          const double got = K[v * stride + static_cast<std::size_t>(m) * kNg + g];
          worst = std::max(worst, std::fabs(got - ref) / std::max(1.0, std::fabs(ref)));
        }
    // One check on the worst deviation replaces a message per element; rel tells which kind of
    // integrals failed.
    EXPECT_LT(worst, 1e-10) << "rel " << rel;
  }
}

TEST_F(PseudospectralPotentials, ThresholdAboveEveryPairAddsNoExchange) {
  PotentialSystem s;
  const int nf = s.nf();
  std::vector<double> X(static_cast<std::size_t>(nf) * kNg, 1.0), K(X.size(), 2.5);
  int2e_pseudospectral_exchange(K.data(), X.data(), kPoints, s.basis, kNg, 1, 1e30, 0);
  // Exact equality is right here: with every pair screened out, K must keep its start value to the
  // last bit.
  for (double k : K) EXPECT_EQ(k, 2.5);
}

} // namespace
} // namespace talvero
