// Stored three-centre integrals: the projection and the Coulomb matrix built
// from them match the independent three-centre reference and the recomputed
// builds; a store is used only for its own bases, operator and threshold,
// keeps nothing without room and gives its memory back.
#include "integrals/coulomb_fit/fit_integral_store.hpp"

#include "integrals/coulomb_fit/fit_coulomb_matrix.hpp"
#include "integrals/coulomb_fit/fit_projection.hpp"
#include "runtime/memory_stack.hpp"

#include "fit_projection_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace talvero::test {
namespace fit_integral_store_test {
namespace {

// Three coordinates per atom in coords, and for each atom in element an index into the lists of
// orbital_elements() and fit_elements().
struct Geometry {
  std::string name;
  std::vector<double> coords;
  std::vector<int> element;
};

// The test parameter is an index into this list, so a geometry added here also needs its number in
// the instantiation below.
std::vector<Geometry> geometries() {
  return {
      {"three close atoms", {0.0, 0.0, 0.0, 1.5, 0.3, -0.2, -0.6, 1.4, 0.9}, {0, 1, 1}},
      {"two distant atoms", {0.0, 0.0, 0.0, 0.4, -0.3, 10.5}, {0, 1}},
      {"single atom", {0.2, -0.1, 0.3}, {0}},
  };
}

struct Builds {
  std::vector<double> d, J;
};

// Runs the same two driver calls with or without an open store; the drivers themselves look for
// one that fits these bases, operator 0.0 and thr. J starts from zeros because its driver adds to
// it.
Builds builds(FitSystem& sys, const std::vector<double>& D, const std::vector<double>& c,
              double thr) {
  Builds b{std::vector<double>(2 * static_cast<std::size_t>(sys.nfit())),
           std::vector<double>(2 * sys.packed(), 0.0)};
  int2e_coulomb_fit_rhs(D.data(), b.d.data(), sys.orbital, sys.fit, 2, 0.0, thr);
  int2e_coulomb_fit_jmat(b.J.data(), c.data(), sys.orbital, sys.fit, 2, 0.0, thr);
  return b;
}

class FitIntegralStore : public ::testing::TestWithParam<int> {};

TEST_P(FitIntegralStore, BuildsMatchTheReferenceAndTheRecomputedBuilds) {
  init_runtime(64, 16);
  const Geometry g = geometries()[GetParam()];
  FitSystem sys(g.coords, g.element, orbital_elements(), fit_elements());
  const auto T = sys.reference_tensor();
  const int nbf = sys.nbf(), nfit = sys.nfit();
  const auto D = random_packed(sys.packed(), 2, 51u + GetParam());
  const auto c = random_vector(2 * static_cast<std::size_t>(nfit), 61u + GetParam());
  const auto dref = reference_projection(T, D.data(), nbf, nfit, 2);
  const auto Jref = reference_coulomb(T, c.data(), nbf, nfit, 2);
  const double dscale = max_abs(dref), Jscale = max_abs(Jref);
  for (double thr : {0.0, 1e-12}) {
    SCOPED_TRACE(g.name + " thr " + std::to_string(thr));
    // Must run before the store is opened, otherwise both results would come from stored integrals
    // and their comparison would show nothing.
    const Builds direct = builds(sys, D, c, thr);
    ASSERT_GT(int2e_coulomb_fit_store_open(sys.orbital, sys.fit, thr, 0), 0);
    // Makes sure that the next builds find a matching store and do not quietly recompute.
    ASSERT_GE(int2e_coulomb_fit_store_find(sys.orbital, sys.fit, 0.0, thr), 0);
    const Builds stored = builds(sys, D, c, thr);
    int2e_coulomb_fit_store_close();
    EXPECT_LT(max_abs_diff(stored.d.data(), dref.data(), dref.size()), 1e-12 * dscale);
    EXPECT_LT(max_abs_diff(stored.J.data(), Jref.data(), Jref.size()), 1e-12 * Jscale);
    // Stored and recomputed builds use the same integrals and may differ only by rounding, hence a
    // bound a hundred times tighter than against the independent reference.
    EXPECT_LT(max_abs_diff(stored.d.data(), direct.d.data(), dref.size()), 1e-14 * dscale);
    EXPECT_LT(max_abs_diff(stored.J.data(), direct.J.data(), Jref.size()), 1e-14 * Jscale);
  }
}

INSTANTIATE_TEST_SUITE_P(Geometries, FitIntegralStore, ::testing::Values(0, 1, 2));

TEST(FitIntegralStoreUse, OnlyItsOwnThresholdAndOperatorAndNothingWithoutRoom) {
  init_runtime(64, 16);
  const Geometry g = geometries()[0];
  FitSystem sys(g.coords, g.element, orbital_elements(), fit_elements());
  std::int64_t left = 0, after = 0;
  // Reads the memory still free. sys is built already, so its own share does not disturb the
  // comparison with after at the end.
  mem(&left, 0, 'm');
  // The last argument is memory to be kept free. Asking for all that is left leaves no room, so
  // the call returns 0 and registers no store.
  EXPECT_EQ(int2e_coulomb_fit_store_open(sys.orbital, sys.fit, 1e-12, left), 0);
  EXPECT_LT(int2e_coulomb_fit_store_find(sys.orbital, sys.fit, 0.0, 1e-12), 0);

  const std::int64_t bytes = int2e_coulomb_fit_store_open(sys.orbital, sys.fit, 1e-12, 0);
  // Every atom block of the three atoms, nfit values per pair of functions.
  const std::int64_t nbf = sys.nbf();
  // Atom pairs j <= i with full diagonal blocks lie between the triangle and the square: atoms of
  // 2, 1 and 1 functions give 4 + 2 + 2 + 1 + 1 + 1 = 11 pairs, between 10 and 16.
  EXPECT_LE(bytes, 8 * sys.nfit() * nbf * nbf);
  EXPECT_GE(bytes, 8 * sys.nfit() * nbf * (nbf + 1) / 2);
  EXPECT_GE(int2e_coulomb_fit_store_find(sys.orbital, sys.fit, 0.0, 1e-12), 0);
  EXPECT_LT(int2e_coulomb_fit_store_find(sys.orbital, sys.fit, 0.4, 1e-12), 0);
  // The threshold has to match exactly: even a looser request is not served from the tighter
  // store.
  EXPECT_LT(int2e_coulomb_fit_store_find(sys.orbital, sys.fit, 0.0, 1e-10), 0);
  // A second store for another threshold; the first is kept.
  EXPECT_GT(int2e_coulomb_fit_store_open(sys.orbital, sys.fit, 1e-10, 0), 0);
  EXPECT_GE(int2e_coulomb_fit_store_find(sys.orbital, sys.fit, 0.0, 1e-10), 0);
  EXPECT_GE(int2e_coulomb_fit_store_find(sys.orbital, sys.fit, 0.0, 1e-12), 0);
  int2e_coulomb_fit_store_close();
  EXPECT_LT(int2e_coulomb_fit_store_find(sys.orbital, sys.fit, 0.0, 1e-12), 0);
  mem(&after, 0, 'm');
  // One close call gives back both stores, since the free memory is again what it was before the
  // first was opened.
  EXPECT_EQ(after, left);
}

} // namespace
}  // namespace fit_integral_store_test
} // namespace talvero::test
