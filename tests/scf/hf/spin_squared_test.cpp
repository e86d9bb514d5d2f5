// Spin squared on synthetic overlap and orbital records with closed-form
// answers.
#include "scf/hf/spin_squared.hpp"

#include "../spin_squared_test_support.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/record_names.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace talvero {
namespace spin_squared_test {
namespace {

using test::orbitals::columns;
using test::orbitals::make_metric;
using test::orbitals::Matrix;
using test::orbitals::Metric;
using test::orbitals::packed;
using test::orbitals::write;

class SpinSquaredTest : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(16, 16); }
};

TEST_F(SpinSquaredTest, SpinSquaredOfPureSpinStates) {
  const Metric g = make_metric(7, 11);
  write(rec::S, packed(g.S, g.m));
  rec_alloc(rec::Ca, 8 * g.m * g.m);
  rec_alloc(rec::Cb, 8 * g.m * g.m);
  // Rotating the occupied orbitals of a spin among themselves changes nothing.
  Matrix rotated = columns(g, {0, 1, 2});
  const double c = std::cos(0.7), s = std::sin(0.7);
  for (int i = 0; i < g.m; ++i) {
    const double a = rotated[i], b = rotated[g.m + i];
    rotated[i] = c * a + s * b;
    rotated[g.m + i] = -s * a + c * b;
  }
  struct Case {
    std::vector<int> alpha, beta;
    bool rotate_beta;
    double expect;
  } cases[] = {
      {{0, 1, 2}, {0, 1, 2}, false, 0.0},     // closed shell
      {{0, 1, 2}, {0, 1, 2}, true, 0.0},      // the same space, other orbitals
      {{0, 1, 2, 3}, {0, 1, 2}, true, 0.75},  // one unpaired electron
      {{0, 1}, {}, false, 2.0},               // Nb = 0: S(S+1) with S = 1
      {{0, 1, 2}, {0}, false, 2.0},           // triplet with a paired core
      {{4}, {5}, false, 1.0},                 // two electrons in orthogonal orbitals, Ms = 0
  };
  for (const Case& k : cases) {
    write(rec::Ca, columns(g, k.alpha));
    write(rec::Cb, k.rotate_beta ? rotated : columns(g, k.beta));
    double s2 = -1.0;
    const int na = static_cast<int>(k.alpha.size()), nb = static_cast<int>(k.beta.size());
    prop_spin_squared(rec::S, rec::Ca, rec::Cb, &s2, g.m, na, nb);
    EXPECT_NEAR(s2, k.expect, 1e-12) << na << " " << nb;
  }
}

} // namespace
}  // namespace spin_squared_test
} // namespace talvero
