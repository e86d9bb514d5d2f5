// Coulomb matrix of fitted densities against the independent three-centre
// reference; the driver adds to its input; the projection and the Coulomb
// matrix are transposes of each other; fit functions up to L = 9.
#include "integrals/coulomb_fit/fit_coulomb_matrix.hpp"

#include "integrals/coulomb_fit/fit_projection.hpp"

#include "fit_projection_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <string>

namespace talvero::test {
namespace fit_coulomb_matrix_test {
namespace {

// One test geometry: coords holds x, y, z per atom, and element gives for each atom the index of
// its shell list, so atoms with equal entries share the same shells. With {0, 1, 1}, nine
// coordinates go with three atoms.
struct Case {
  std::string name;
  std::vector<double> coords;
  std::vector<int> element;
};

// The order matters: the parameterised test picks its case by position, and the later tests take
// entry 0 and rely on its having three atoms with atom 0 alone of its element. A case appended
// here runs only once its index is also added to the Values list.
std::vector<Case> cases() {
  return {
      {"three close atoms", {0.0, 0.0, 0.0, 1.5, 0.3, -0.2, -0.6, 1.4, 0.9}, {0, 1, 1}},
      {"two distant atoms", {0.0, 0.0, 0.0, 0.4, -0.3, 10.5}, {0, 1}},
      {"single atom", {0.2, -0.1, 0.3}, {0}},
  };
}

class FitCoulombReference : public ::testing::TestWithParam<int> {};

TEST_P(FitCoulombReference, AddsTheReferenceMatrixForTwoSets) {
  init_runtime(32, 16);
  const Case g = cases()[GetParam()];
  FitSystem sys(g.coords, g.element, orbital_elements(), fit_elements());
  const auto T = sys.reference_tensor();
  const int nbf = sys.nbf(), nfit = sys.nfit();
  const std::size_t U = sys.packed();
  // Two coefficient sets stored one after the other, nfit values each; the matrices follow the
  // same layout with U packed elements per set.
  const auto c = random_vector(2 * static_cast<std::size_t>(nfit), 21u + GetParam());
  const auto ref = reference_coulomb(T, c.data(), nbf, nfit, 2);
  const double scale = max_abs(ref);
  // The bounds below are relative to the largest reference element, so an all-zero reference would
  // leave them meaningless.
  ASSERT_GT(scale, 0.0);
  // A non-zero start makes overwriting visible: a driver that replaced its input would leave an
  // error as large as H.
  const auto H = random_packed(U, 2, 3u);
  // Both thresholds must meet the same bound, so whatever thr = 1e-12 leaves out has to stay below
  // 1e-12 of the largest element.
  for (double thr : {0.0, 1e-12}) {
    // Called twice on H: H + 2 J.
    std::vector<double> J = H;
    int2e_coulomb_fit_jmat(J.data(), c.data(), sys.orbital, sys.fit, 2, 0.0, thr);
    double err = 0.0;
    for (std::size_t k = 0; k < 2 * U; ++k) err = std::max(err, std::fabs(J[k] - H[k] - ref[k]));
    EXPECT_LT(err, 1e-12 * scale) << g.name << " thr " << thr;
    // J is not reset, so this call starts from H + ref and must end at H + 2 ref; the bound
    // doubles with the accumulated error.
    int2e_coulomb_fit_jmat(J.data(), c.data(), sys.orbital, sys.fit, 2, 0.0, thr);
    err = 0.0;
    for (std::size_t k = 0; k < 2 * U; ++k)
      err = std::max(err, std::fabs(J[k] - H[k] - 2.0 * ref[k]));
    EXPECT_LT(err, 2e-12 * scale) << g.name << " thr " << thr << " (second call)";
  }
}

INSTANTIATE_TEST_SUITE_P(Geometries, FitCoulombReference, ::testing::Values(0, 1, 2));

// c . d(D) = sum_mn D_mn J_mn(c): both sides contract the same integrals.
TEST(FitCoulombMatrix, IsTheTransposeOfTheProjection) {
  init_runtime(32, 16);
  const Case g = cases()[0];
  FitSystem sys(g.coords, g.element, orbital_elements(), fit_elements());
  const int nbf = sys.nbf(), nfit = sys.nfit();
  const std::size_t U = sys.packed();
  const auto D = random_packed(U, 1, 8u);
  const auto c = random_vector(nfit, 9u);
  for (double w : {0.0, 0.4}) {
    std::vector<double> d(nfit), J(U, 0.0);
    int2e_coulomb_fit_rhs(D.data(), d.data(), sys.orbital, sys.fit, 1, w, 1e-12);
    int2e_coulomb_fit_jmat(J.data(), c.data(), sys.orbital, sys.fit, 1, w, 1e-12);
    // size sums the absolute terms. Terms of opposite sign can cancel in right, so rounding error
    // is measured against size and not against the result.
    double left = 0.0, right = 0.0, size = 0.0;
    for (int P = 0; P < nfit; ++P) left += c[P] * d[P];
    // The loops run over the full square, so each off-diagonal packed element counts twice. For
    // two functions the sum is D00 J00 + 2 D10 J10 + D11 J11.
    for (int m = 0; m < nbf; ++m)
      for (int n = 0; n < nbf; ++n) {
        right += packed_at(D.data(), m, n) * packed_at(J.data(), m, n);
        size += std::fabs(packed_at(D.data(), m, n) * packed_at(J.data(), m, n));
      }
    EXPECT_NEAR(left, right, 1e-13 * size) << "w " << w;
  }
}

// Fit coefficients on one atom only: a zero vector elsewhere adds nothing,
// so J equals the matrix of a fit basis that has functions on that atom
// only.
TEST(FitCoulombMatrix, CoefficientsOnOneAtomGiveThatAtomsPotential) {
  init_runtime(32, 16);
  const Case g = cases()[0];
  FitSystem full(g.coords, g.element, orbital_elements(), fit_elements());
  const auto fe = fit_elements();
  // The empty second list leaves atoms 1 and 2, both of element 1, without fit functions.
  FitSystem only0(g.coords, g.element, orbital_elements(), {fe[0], {}});
  // The index of atom 1's first fit function is also the number of functions on atom 0.
  const int nf0 = full.fit->atom_first[1];
  auto c = random_vector(full.nfit(), 4u);
  std::fill(c.begin() + nf0, c.end(), 0.0);
  const std::size_t U = full.packed();
  std::vector<double> J1(U, 0.0), J2(U, 0.0);
  int2e_coulomb_fit_jmat(J1.data(), c.data(), full.orbital, full.fit, 1, 0.0, 1e-12);
  // The same c serves the smaller fit basis because atom 0's functions come first in both; its
  // entries from nf0 on have no counterpart here.
  int2e_coulomb_fit_jmat(J2.data(), c.data(), only0.orbital, only0.fit, 1, 0.0, 1e-12);
  EXPECT_LE(max_abs_diff(J1.data(), J2.data(), U), 1e-14 * max_abs(J1));
}

// Fit shells of L = 4, 6 and 9 (the highest the transformations handle).
TEST(FitCoulombMatrix, HighAngularMomentumFitShells) {
  init_runtime(32, 16);
  // Orbitals sit only on the first atom and fit functions only on the second. One s and one p
  // shell make 4 orbital functions, hence 10 packed elements.
  const std::vector<std::vector<ShellSpec>> orb = {
      {{0, {{2.0, 0.6}, {0.5, 0.6}}}, {1, {{0.8, 1.0}}}}, {}};
  const std::vector<std::vector<ShellSpec>> fit = {
      {}, {{4, {{1.2, 1.0}}}, {6, {{0.9, 0.5}, {2.0, 0.5}}}, {9, {{1.5, 1.0}}}}};
  FitSystem sys({0.0, 0.0, 0.0, 0.7, -1.1, 1.3}, {0, 1}, orb, fit);
  const auto T = sys.reference_tensor();
  const int nbf = sys.nbf(), nfit = sys.nfit();
  const auto c = random_vector(nfit, 17u);
  const auto ref = reference_coulomb(T, c.data(), nbf, nfit, 1);
  std::vector<double> J(sys.packed(), 0.0);
  int2e_coulomb_fit_jmat(J.data(), c.data(), sys.orbital, sys.fit, 1, 0.0, 0.0);
  EXPECT_LT(max_abs_diff(J.data(), ref.data(), ref.size()), 1e-11 * max_abs(ref));
  // The projection is checked against the same tensor T, so the high-L shells are tested in both
  // contraction directions.
  const auto D = random_packed(sys.packed(), 1, 18u);
  const auto dref = reference_projection(T, D.data(), nbf, nfit, 1);
  std::vector<double> d(nfit);
  int2e_coulomb_fit_rhs(D.data(), d.data(), sys.orbital, sys.fit, 1, 0.0, 0.0);
  EXPECT_LT(max_abs_diff(d.data(), dref.data(), dref.size()), 1e-11 * max_abs(dref));
}

} // namespace
}  // namespace fit_coulomb_matrix_test
} // namespace talvero::test
