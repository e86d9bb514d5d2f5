// Potential of a density at points: values against traces of the
// single-centre potential matrices (point and Gaussian centres, plain and
// relativistic forms), first and second derivatives against central
// differences of the lower order, Laplace outside the density, and the
// serial form against the collective one.
#include "integrals/one_electron/density_potential.hpp"

#include "finite_difference.hpp"
#include "integrals/one_electron/nuclear_attraction.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"
#include "potential_test_support.hpp"
#include "random_data.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace talvero {
namespace density_potential_test {
namespace {

using test::PotentialSystem;

class DensityPotential : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(128, 8); }
};

double trace(const std::vector<double>& D, const std::vector<double>& M, int n) {
  double t = 0.0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) t += (i == j ? 1.0 : 2.0) * D[test::pk(i, j)] * M[test::pk(i, j)];
  return t;
}

// sum D_mn <m| 1/|r - C| |n> (C a point, or a Gaussian charge of exponent
// zeta), from the potential matrix of a unit centre.
double reference_value(const PotentialSystem& s, const std::vector<double>& D, const double* C,
                       double zeta, bool rel) {
  std::vector<double> V(s.packed(), 0.0);
  if (rel) {
    const double one = 1.0;
    int1e_point_charge_matrix(V.data(), &one, C, s.basis, 1, 1, 0.0);
  } else {
    const double one = 1.0;
    int1e_potential_per_centre(V.data(), s.basis, C, &one, &zeta, 1, 0.0);
  }
  return -trace(D, V, s.nf());
}

const double kPoints[] = {0.3, 0.1, -0.2, 2.0, -1.0, 0.5, -0.6, 1.3, 0.9, 0.0, 0.0, 6.0};
constexpr int kNpoints = 4;

TEST_F(DensityPotential, ValuesMatchTracesOfThePotentialMatrices) {
  for (bool rel : {false, true}) {
    PotentialSystem s(false, rel);
    const auto D = test::random_symmetric(s.nf(), 5);
    std::vector<double> v(kNpoints, 0.0);
    int1e_density_potential_at_points(v.data(), kPoints, D.data(), s.basis, 0, kNpoints, 0.0,
                                      rel ? 1 : 0);
    for (int k = 0; k < kNpoints; ++k) {
      const double ref = reference_value(s, D, kPoints + 3 * k, 0.0, rel);
      EXPECT_NEAR(v[k], ref, 1e-11 * std::max(1.0, std::fabs(ref))) << k << " rel " << rel;
    }
  }
}

TEST_F(DensityPotential, GaussianNucleiAverageThePotential) {
  PotentialSystem s(true);
  const auto D = test::random_symmetric(s.nf(), 7);
  std::vector<double> v(3, 0.0);
  int1e_density_potential_at_nuclei(s.mol, s.basis, D.data(), v.data(), 0);
  for (int a = 0; a < 3; ++a) {
    const double ref = reference_value(s, D, s.mol->coords + 3 * a, s.mol->nuc_exponent[a], false);
    EXPECT_NEAR(v[a], ref, 1e-11 * std::max(1.0, std::fabs(ref))) << a;
  }
  // The point-nucleus value differs: the density is concentrated there.
  std::vector<double> w(1, 0.0);
  int1e_density_potential_at_points(w.data(), s.mol->coords, D.data(), s.basis, 0, 1, 0.0, 0);
  EXPECT_GT(std::fabs(w[0] - v[0]), 1e-3);
}

// Central differences of order L - 1 values give the order-L derivatives.
// At point nuclei the nuclei forms are the points forms at their positions.
TEST_F(DensityPotential, NucleiFormsAreThePointFormsAtTheNuclei) {
  for (bool rel : {false, true}) {
    PotentialSystem s(false, rel);
    const auto D = test::random_symmetric(s.nf(), 17);
    std::vector<double> a(30, 0.0), b(30, 0.0);
    if (rel)
      int1e_density_potential_at_nuclei_rel(s.mol, s.basis, D.data(), a.data(), 2);
    else
      int1e_density_potential_at_nuclei(s.mol, s.basis, D.data(), a.data(), 2);
    int1e_density_potential_at_points_serial(b.data(), s.mol->coords, D.data(), s.basis, 2, 3,
                                             1e-12, rel ? 1 : 0);
    for (int k = 0; k < 30; ++k) EXPECT_NEAR(a[k], b[k], 1e-12 * std::max(1.0, std::fabs(b[k])));
  }
}

TEST_F(DensityPotential, DerivativesMatchFiniteDifferences) {
  PotentialSystem s;
  const auto D = test::random_symmetric(s.nf(), 9);
  const auto at = [&](const double* C, int L) {
    std::vector<double> v((L + 1) * (L + 2) * (L + 3) / 6, 0.0);
    int1e_density_potential_at_points_serial(v.data(), C, D.data(), s.basis, L, 1, 0.0, 0);
    return v;
  };
  // Second-order block order: xx, yy, zz, xy, xz, yz.
  const int cart2[3][3] = {{4, 7, 8}, {7, 5, 9}, {8, 9, 6}};
  for (int k = 0; k < kNpoints; ++k) {
    const double* C = kPoints + 3 * k;
    const auto v2 = at(C, 2);
    double scale = 0.0;
    for (double x : v2) scale = std::max(scale, std::fabs(x));
    for (int i = 0; i < 3; ++i) {
      const auto fd = [&](int L, int comp) {
        return test::central_difference(
            [&](double u) {
              double P[3] = {C[0], C[1], C[2]};
              P[i] = u;
              return at(P, L)[comp];
            },
            C[i], 1e-4);
      };
      EXPECT_NEAR(v2[1 + i], fd(0, 0), 1e-8 * scale) << k << " " << i;
      for (int j = 0; j < 3; ++j)
        EXPECT_NEAR(v2[cart2[i][j]], fd(1, 1 + j), 1e-7 * scale) << k << " " << i << j;
    }
  }
}

TEST_F(DensityPotential, LaplacianVanishesFarFromTheDensity) {
  PotentialSystem s;
  const auto D = test::random_symmetric(s.nf(), 11);
  const double far[3] = {7.0, -6.0, 8.0};
  std::vector<double> v(10, 0.0);
  int1e_density_potential_at_points(v.data(), far, D.data(), s.basis, 2, 1, 0.0, 0);
  const double lap = v[4] + v[5] + v[6];
  EXPECT_GT(std::fabs(v[4]), 1e-5);
  EXPECT_LT(std::fabs(lap), 1e-10 * std::fabs(v[4]));
}

TEST_F(DensityPotential, SerialAndCollectiveFormsAgree) {
  PotentialSystem s;
  const auto D = test::random_symmetric(s.nf(), 13);
  std::vector<double> a(4 * kNpoints, 0.5), b(4 * kNpoints, 0.5);
  int1e_density_potential_at_points(a.data(), kPoints, D.data(), s.basis, 1, kNpoints, 1e-14, 0);
  int1e_density_potential_at_points_serial(b.data(), kPoints, D.data(), s.basis, 1, kNpoints,
                                           1e-14, 0);
  for (int x = 0; x < 4 * kNpoints; ++x) EXPECT_NEAR(a[x], b[x], 1e-13) << x;
}

} // namespace
}  // namespace density_potential_test
} // namespace talvero
