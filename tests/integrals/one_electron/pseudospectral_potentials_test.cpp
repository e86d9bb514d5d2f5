// Coulomb and exchange potentials on grid points against the potential
// matrices of unit point charges placed at the same points: J(g) =
// sum_mn D_mn A_mn(g) and K(m, g) = sum_n A_mn(g) X(n, g), two vectors at
// once, plain and relativistic integrals; a threshold above every pair
// adds nothing to the exchange.
#include "integrals/one_electron/pseudospectral_potentials.hpp"

#include "integrals/one_electron/nuclear_attraction.hpp"
#include "molecule/basis_record.hpp"
#include "potential_test_support.hpp"
#include "random_data.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace talvero {
namespace pseudospectral_potentials_test {
namespace {

using test::PotentialSystem;

class PseudospectralPotentials : public ::testing::Test {
protected:
  // PotentialSystem takes its records from mem, so the runtime has to be up before a test body
  // builds one.
  void SetUp() override { test::init_runtime(128, 8); }
};

// Five points as x, y, z triples. The third and fourth sit exactly on atoms 2 and 0 of
// PotentialSystem, so the case of zero distance between point and shell centre is covered; the
// last lies 6 bohr out on the z axis.
const double kGridPoints[] = {0.3, 0.1, -0.2,  2.0, -1.0, 0.5, -0.6, 1.3, 0.9,
                          0.1, -0.2, 0.15, 0.0, 0.0,  6.0};
// Has to stay the number of triples above (15 / 3 = 5), since the loops read kGridPoints + 3 * g
// up to g = kNg - 1.
constexpr int kNg = 5;

// A(g) as a full nf x nf matrix per point, from the potential matrix of a
// unit attractive charge at the point (sign turned).
std::vector<double> reference_integrals(const PotentialSystem& s, bool rel) {
  // Element (m, n) of point g is at (g * nf + m) * nf + n, with both triangles stored. rel has to
  // agree with how s was built, because PotentialSystem fills the second coefficients c2 only for
  // rel = true.
  const int nf = s.nf();
  std::vector<double> A(static_cast<std::size_t>(kNg) * nf * nf);
  std::vector<double> V(s.packed());
  for (int g = 0; g < kNg; ++g) {
    const double one = 1.0, zero = 0.0;
    std::fill(V.begin(), V.end(), 0.0);
    if (rel)
      int1e_point_charge_matrix(V.data(), &one, kGridPoints + 3 * g, s.basis, 1, 1, 0.0);
    else
      int1e_potential_per_centre(V.data(), s.basis, kGridPoints + 3 * g, &one, &zero, 1, 0.0);
    // max and min put the larger index first, so (m, n) and (n, m) read the same packed element.
    // The minus sign turns the matrix of an attractive charge into that of +1/r.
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
  // The two packed triangles lie one after the other, the second starting at s.packed(). Different
  // seeds make them unequal, so densities that were swapped or used twice would show.
  std::vector<double> D = test::random_symmetric(nf, 3);
  const auto D2 = test::random_symmetric(nf, 11);
  D.insert(D.end(), D2.begin(), D2.end());
  // The start value 0.5 is also the start of ref below, so the test passes only if the routine
  // adds to J instead of overwriting it.
  std::vector<double> J(2 * kNg, 0.5);
  int2e_pseudospectral_coulomb(J.data(), D.data(), kGridPoints, s.basis, kNg, 2, 1e-14);
  for (int v = 0; v < 2; ++v)
    for (int g = 0; g < kNg; ++g) {
      double ref = 0.5;
      // Running over the full square counts each off-diagonal packed element twice, as the trace
      // of two symmetric matrices needs.
      for (int m = 0; m < nf; ++m)
        for (int n = 0; n < nf; ++n)
          ref += D[v * s.packed() + test::pk(static_cast<std::size_t>(std::max(m, n)),
                                             static_cast<std::size_t>(std::min(m, n)))] *
                 A[(static_cast<std::size_t>(g) * nf + m) * nf + n];
      EXPECT_NEAR(J[static_cast<std::size_t>(v * kNg + g)], ref, 1e-10 * std::max(1.0, std::fabs(ref)))
          << v << " " << g;
    }
}

TEST_F(PseudospectralPotentials, ExchangeOfTwoVectorsMatchesPointChargeMatrices) {
  for (bool rel : {false, true}) {
    PotentialSystem s(false, rel);
    const int nf = s.nf();
    const auto A = reference_integrals(s, rel);
    // In X and K the point index runs fastest, then the function, then the vector: element (n, g)
    // of vector v is at v * stride + n * kNg + g.
    const std::size_t stride = static_cast<std::size_t>(nf) * kNg;
    std::vector<double> X(2 * stride);
    for (std::size_t i = 0; i < X.size(); ++i) X[i] = std::sin(0.7 * i + 0.3) * (i % 7 == 0 ? 2 : 1);
    std::vector<double> K(2 * stride, -0.25);
    int2e_pseudospectral_exchange(K.data(), X.data(), kGridPoints, s.basis, kNg, 2, 1e-14, rel ? 1 : 0);
    double worst = 0.0;
    for (int v = 0; v < 2; ++v)
      for (int m = 0; m < nf; ++m)
        for (int g = 0; g < kNg; ++g) {
          double ref = -0.25;
          for (int n = 0; n < nf; ++n)
            ref += A[(static_cast<std::size_t>(g) * nf + m) * nf + n] *
                   X[v * stride + static_cast<std::size_t>(n) * kNg + g];
          const double got = K[v * stride + static_cast<std::size_t>(m) * kNg + g];
          worst = std::max(worst, std::fabs(got - ref) / std::max(1.0, std::fabs(ref)));
        }
    EXPECT_LT(worst, 1e-10) << "rel " << rel;
  }
}

TEST_F(PseudospectralPotentials, OnePassGivesBothPotentialsWithAndWithoutKeptIntegrals) {
  // No store, a store for all blocks and one for about half of them, each
  // filled by one call and read back by the next: every call gives the J
  // and K of the point-charge matrices.
  PotentialSystem s;
  const int nf = s.nf();
  const auto A = reference_integrals(s, false);
  std::vector<double> D = test::random_symmetric(nf, 5);
  const std::size_t stride = static_cast<std::size_t>(nf) * kNg;
  std::vector<double> X(2 * stride);
  for (std::size_t i = 0; i < X.size(); ++i) X[i] = std::cos(0.9 * i + 0.1);
  const auto all = int2e_pseudospectral_store_doubles(s.basis, kNg);
  std::vector<double> kept(static_cast<std::size_t>(all));
  for (const std::int64_t capacity : {std::int64_t{0}, all, all / 2}) {
    ps_point_store store;
    store.values = kept.data();
    store.capacity = capacity;
    for (int call = 0; call < 2; ++call) {
      // J and K start afresh for both calls: the routine adds to them, so a second call into the
      // same arrays would double the contributions.
      std::vector<double> J(kNg, 0.5), K(2 * stride, -0.25);
      int2e_pseudospectral_coulomb_exchange(J.data(), D.data(), 1, K.data(), X.data(), 2,
                                            kGridPoints, s.basis, kNg, 1e-14,
                                            capacity == 0 ? nullptr : &store);
      double worst = 0.0;
      for (int g = 0; g < kNg; ++g) {
        double ref = 0.5;
        for (int m = 0; m < nf; ++m)
          for (int n = 0; n < nf; ++n)
            ref += D[test::pk(static_cast<std::size_t>(std::max(m, n)),
                              static_cast<std::size_t>(std::min(m, n)))] *
                   A[(static_cast<std::size_t>(g) * nf + m) * nf + n];
        worst = std::max(worst, std::fabs(J[static_cast<std::size_t>(g)] - ref));
      }
      for (int v = 0; v < 2; ++v)
        for (int m = 0; m < nf; ++m)
          for (int g = 0; g < kNg; ++g) {
            double ref = -0.25;
            for (int n = 0; n < nf; ++n)
              ref += A[(static_cast<std::size_t>(g) * nf + m) * nf + n] *
                     X[v * stride + static_cast<std::size_t>(n) * kNg + g];
            const double got = K[v * stride + static_cast<std::size_t>(m) * kNg + g];
            worst = std::max(worst, std::fabs(got - ref));
          }
      EXPECT_LT(worst, 1e-10) << "capacity " << capacity << " call " << call;
      // With capacity 0 the store is never passed on, so filled has to keep its initial false.
      // With half the room it is still expected to be true, so filled does not mean that all
      // blocks were kept.
      EXPECT_EQ(store.filled, capacity > 0) << capacity;
    }
  }
}

TEST_F(PseudospectralPotentials, ThresholdAboveEveryPairAddsNoExchange) {
  PotentialSystem s;
  const int nf = s.nf();
  std::vector<double> X(static_cast<std::size_t>(nf) * kNg, 1.0), K(X.size(), 2.5);
  // With the threshold at 1e30 every pair is to be skipped, so K has to come back with exactly its
  // start value, without any tolerance.
  int2e_pseudospectral_exchange(K.data(), X.data(), kGridPoints, s.basis, kNg, 1, 1e30, 0);
  for (double k : K) EXPECT_EQ(k, 2.5);
}

TEST_F(PseudospectralPotentials, PointMatricesMatchPointChargeMatrices) {
  PotentialSystem s;
  const int nf = s.nf();
  const auto A = reference_integrals(s, false);
  // Unlike J and K above, this output has to be overwritten: ref contains no 7.0, so a routine
  // that added to out would fail.
  std::vector<double> out(s.packed() * kNg, 7.0);
  int1e_point_potential_matrices(out.data(), s.basis, kGridPoints, kNg, 1e-20);
  double worst = 0.0;
  for (int g = 0; g < kNg; ++g)
    for (int m = 0; m < nf; ++m)
      for (int n = 0; n <= m; ++n) {
        const auto M = static_cast<std::size_t>(m), N = static_cast<std::size_t>(n);
        const double ref = A[(static_cast<std::size_t>(g) * nf + M) * nf + N];
        worst = std::max(worst, std::fabs(out[g * s.packed() + test::pk(M, N)] - ref));
      }
  EXPECT_LT(worst, 1e-10);
}

TEST_F(PseudospectralPotentials, FitFunctionPotentialsFollowTheGaussianCharge) {
  // An s function of one exponent: V(R) proportional to erf(sqrt(a) R) / R;
  // p functions vanish on their nodal planes.
  const double a = 0.7;
  shell_set_rec* set = test::make_shell_set({{0, {{a, 1.0}}}, {1, {{0.9, 1.0}}}});
  double centre[3] = {0.2, -0.1, 0.3};
  const shell_set_rec* sets[1] = {set};
  const int index[1] = {0};
  basis_rec* fit = bas_build(1, index, sets, centre);
  // The offsets from the centre are (0, 0, 0.5), (1.7, 0, 0) and (-2.2, 2.0, 0), which give the
  // distances in R below.
  const double pts[9] = {0.2, -0.1, 0.3 + 0.5, 0.2 + 1.7, -0.1, 0.3, 0.2 - 2.2, 1.9, 0.3};
  std::vector<double> out(static_cast<std::size_t>(fit->nf) * 3, 0.0);
  int2e_fit_point_potentials(fit, out.data(), pts, 3);
  const double R[3] = {0.5, 1.7, std::hypot(2.2, 2.0)};
  // Ratios to point 0 cancel the normalisation of the s function, leaving only the shape
  // erf(sqrt(a) R) / R to compare.
  const double shape0 = std::erf(std::sqrt(a) * R[0]) / R[0];
  for (int k = 1; k < 3; ++k)
    EXPECT_NEAR(out[static_cast<std::size_t>(k)] / out[0],
                std::erf(std::sqrt(a) * R[k]) / R[k] / shape0, 1e-12)
        << k;
  // Points 0 and 1 lie on the z and x axes through the centre: two p
  // potentials vanish there; point 2 lies in the plane z = z_centre only.
  for (int k = 0; k < 3; ++k) {
    // Counting the zeros leaves the order of the three p components open. At point 0, on the z
    // axis, the x and y functions vanish; point 2 shares only its z coordinate with the centre, so
    // just one does.
    int zeros = 0;
    for (int c = 1; c < 4; ++c)
      zeros += std::fabs(out[static_cast<std::size_t>(3 * c + k)]) < 1e-13 ? 1 : 0;
    EXPECT_EQ(zeros, k < 2 ? 2 : 1) << k;
  }
  mem(set, 0, -1);
}

} // namespace
}  // namespace pseudospectral_potentials_test
} // namespace talvero
