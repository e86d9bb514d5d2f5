// Confinement and anchor restraints: energies against closed forms,
// gradients and Hessians against finite differences, torsion wrapping,
// invariance of the anchors under rigid motion, and terms switched off.
#include "geometry/optimize/restraints.hpp"

#include "molecules.hpp"
#include "records.hpp"
#include "runtime/scratch_store.hpp"
#include "test_support.hpp"
#include "geometry/record_names.hpp"
#include "molecule/record_names.hpp"
#include "report/record_names.hpp"
#include "scf/record_names.hpp"
#include "test_record_names.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace talvero {
namespace restraints_test {
namespace {

using Vec = std::vector<double>;

// A bent, twisted four-atom chain (bohr).
const Vec kChain = {0.1, -0.2, 0.05, 1.5, 0.1, -0.1, 2.2, 1.4, 0.2, 3.5, 1.9, 1.3};
constexpr double kPi = 3.141592653589793;

struct Confinement {
  std::vector<int> list;  // 5 ints per coordinate, 0-based, without the end record
  Vec centres;            // M vectors of L values
  Vec weights;            // L
  Vec params;             // p0, p1, p2
};

void store_confinement(const Confinement& c) {
  const int L = static_cast<int>(c.weights.size());
  const int M = static_cast<int>(c.centres.size()) / L;
  std::vector<int> list = c.list;
  list.insert(list.end(), 5, 0);
  test::write_int(rec::confine_L, L);
  test::write_int(rec::confine_M, M);
  test::write_ints(rec::confine_k, list);
  test::write_doubles(rec::confine_o, c.centres);
  test::write_doubles(rec::confine_h, c.weights);
  test::write_doubles(rec::confine_p, c.params);
  test::write_doubles(rec::confine_r, Vec(L, 0.0));
}

// Energy, gradient and packed Hessian added by both terms at x, starting
// from zero results.
struct Result {
  double e = 0.0;
  Vec g, H;
};
Result restrained(const Vec& x, int mode) {
  const std::size_t n = x.size();
  test::set_model_coordinates(x);
  test::write_doubles(rec::Energy, {0.0});
  test::write_doubles(rec::Gradient, Vec(n, 0.0));
  test::write_doubles(rec::Hessian, Vec(n * (n + 1) / 2, 0.0));
  opt_confine_restraint(rec::Molecule, rec::Energy, rec::Gradient, rec::Hessian, rec::confine_k, rec::confine_o,
                        rec::confine_h, rec::confine_r, rec::confine_p, rec::confine_L, rec::confine_M, mode, 0);
  opt_anchor_restraint(rec::Molecule, rec::Energy, rec::Gradient, rec::Hessian, rec::anchor_k, rec::anchor_o,
                       rec::anchor_h, rec::anchor_N, mode, 0);
  Result r;
  r.e = test::read_doubles(rec::Energy, 1)[0];
  r.g = test::read_doubles(rec::Gradient, static_cast<std::int64_t>(n));
  r.H = test::read_doubles(rec::Hessian, static_cast<std::int64_t>(n * (n + 1) / 2));
  return r;
}

void set_up() {
  test::init_runtime(16, 16);
  test::store_model_molecule({6, 6, 6, 6}, kChain);
  test::write_int(rec::confine_L, 0);
  test::write_int(rec::confine_M, 0);
  test::write_int(rec::anchor_N, 0);
}

// Central differences of the energy (gradient) and of the gradient
// (Hessian) against the analytic terms.
void expect_derivatives_match(const Vec& x0, bool hessian) {
  const Result a = restrained(x0, hessian ? 2 : 1);
  const double h = 1e-5;
  const std::size_t n = x0.size();
  for (std::size_t i = 0; i < n; ++i) {
    Vec xp = x0, xm = x0;
    xp[i] += h;
    xm[i] -= h;
    const Result p = restrained(xp, 1), m = restrained(xm, 1);
    EXPECT_NEAR(a.g[i], (p.e - m.e) / (2 * h), 1e-7 * (1.0 + std::fabs(a.g[i]))) << i;
    if (!hessian) continue;
    for (std::size_t j = 0; j <= i; ++j)
      EXPECT_NEAR(a.H[i * (i + 1) / 2 + j], (p.g[j] - m.g[j]) / (2 * h), 2e-6) << i << "," << j;
  }
}

TEST(Restraints, ConfinementDerivativesMatchFiniteDifferences) {
  // A bond, an angle and a torsion around a centre off the geometry;
  // harmonic, on a shell, and on a shell with a cone term.
  const std::vector<int> list = {1, 0, 1, -1, -1, 2, 0, 1, 2, -1, 3, 0, 1, 2, 3};
  const Vec centre = {2.6, 1.9, 0.4};
  const Vec cone = {0.3, -0.5, 1.0};
  struct Case {
    Vec params;
    bool with_cone;
  };
  for (const Case& c : {Case{{0.0, 1.3, 0.0}, false}, Case{{0.4, 2.0, 0.0}, false},
                        Case{{0.4, 2.0, 0.7}, true}, Case{{0.0, 1.0, 0.5}, true}}) {
    SCOPED_TRACE(c.params[0] + 10 * c.params[2]);
    set_up();
    Vec centres = centre;
    if (c.with_cone) centres.insert(centres.end(), cone.begin(), cone.end());
    store_confinement({list, centres, {1.0, 0.7, 0.4}, c.params});
    expect_derivatives_match(kChain, true);
  }
}

TEST(Restraints, HarmonicEnergyAndWrappedTorsion) {
  // Torsion of the chain and a target 2 degrees away across +-180 degrees.
  set_up();
  store_confinement({{3, 0, 1, 2, 3}, {0.0}, {1.0}, {0.0, 1.0, 0.0}});
  restrained(kChain, 0);
  const double phi = test::read_doubles(rec::confine_r, 1)[0];
  const double target = phi > 0.0 ? phi - 2 * kPi + 0.02 : phi + 2 * kPi - 0.02;
  store_confinement({{3, 0, 1, 2, 3}, {target}, {1.5}, {0.0, 1.0, 0.0}});
  EXPECT_NEAR(restrained(kChain, 0).e, 0.5 * 1.5 * 0.02 * 0.02, 1e-14);
  // Bond to 2.0 bohr with weight 3: E = 3/2 (r - 2)^2.
  store_confinement({{1, 0, 3, -1, -1}, {2.0}, {3.0}, {0.0, 1.0, 0.0}});
  double r2 = 0.0;
  for (int k = 0; k < 3; ++k) r2 += (kChain[9 + k] - kChain[k]) * (kChain[9 + k] - kChain[k]);
  EXPECT_NEAR(restrained(kChain, 0).e, 1.5 * std::pow(std::sqrt(r2) - 2.0, 2), 1e-13);
}

TEST(Restraints, AnchorsKeepTheShapeAndIgnoreRigidMotion) {
  set_up();
  // Atoms 4, 1 and 3 (1-based) anchored to a distorted copy.
  const Vec ref = {3.4, 2.0, 1.1, 0.0, 0.0, 0.0, 2.3, 1.2, 0.4};
  test::write_int(rec::anchor_N, 3);
  test::write_ints(rec::anchor_k, {3, 0, 2});
  test::write_doubles(rec::anchor_o, ref);
  test::write_doubles(rec::anchor_h, {1.0, 2.0, 0.5});
  const Result a = restrained(kChain, 2);
  EXPECT_GT(a.e, 1e-3);
  expect_derivatives_match(kChain, true);
  Vec moved = kChain;
  test::move_rigidly(moved.data(), 4, 7u, {0.3, -1.2, 2.0});
  EXPECT_NEAR(restrained(moved, 1).e, a.e, 1e-10);

  // One anchored atom always superposes.
  test::write_int(rec::anchor_N, 1);
  EXPECT_NEAR(restrained(kChain, 1).e, 0.0, 1e-14);
}

TEST(Restraints, AnchorHessiansMatchDifferencesOfGradients) {
  // Two atoms (only their distance is restrained), three nearly collinear
  // atoms, one atom anchored twice, and all four atoms with the reference
  // a mirror image of the chain (a superposition far from exact).
  const Vec mirrored = {-0.1, -0.2, 0.05, -1.5, 0.1, -0.1, -2.2, 1.4, 0.2, -3.5, 1.9, 1.3};
  const Vec line = {0.0, 0.0, 0.0, 1.4, 0.0, 0.0, 3.0, 0.001, 0.0};
  struct Case {
    const char* name;
    std::vector<int> atoms;
    Vec reference, force;
  } cases[] = {
      {"two atoms", {0, 2}, {0.0, 0.0, 0.0, 2.0, 1.0, 0.5}, {1.0, 0.6}},
      {"collinear reference", {1, 0, 3}, line, {0.8, 1.0, 1.5}},
      {"atom anchored twice", {2, 0, 2}, {0.1, 0.2, 0.3, -1.0, 0.4, 0.2, 2.4, 1.0, -0.1}, {1.0, 0.5, 2.0}},
      {"mirror image", {0, 1, 2, 3}, mirrored, {1.0, 1.0, 0.7, 1.2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set_up();
    test::write_int(rec::anchor_N, static_cast<int>(c.atoms.size()));
    test::write_ints(rec::anchor_k, c.atoms);
    test::write_doubles(rec::anchor_o, c.reference);
    test::write_doubles(rec::anchor_h, c.force);
    expect_derivatives_match(kChain, true);
  }
  // Anchors together with a confinement: both Hessians add.
  set_up();
  store_confinement({{1, 0, 3, -1, -1}, {2.0}, {3.0}, {0.0, 1.0, 0.0}});
  test::write_int(rec::anchor_N, 3);
  test::write_ints(rec::anchor_k, {3, 0, 2});
  test::write_doubles(rec::anchor_o, {3.4, 2.0, 1.1, 0.0, 0.0, 0.0, 2.3, 1.2, 0.4});
  test::write_doubles(rec::anchor_h, {1.0, 2.0, 0.5});
  expect_derivatives_match(kChain, true);
}

TEST(Restraints, TermsOffLeaveTheResultsUntouched) {
  set_up();
  const std::size_t n = kChain.size();
  const Vec g(n, 0.25), H(n * (n + 1) / 2, -1.5);
  test::write_doubles(rec::Energy, {-3.0});
  test::write_doubles(rec::Gradient, g);
  test::write_doubles(rec::Hessian, H);
  // Counts of zero, and a confinement with no reference vector.
  store_confinement({{1, 0, 1, -1, -1}, {2.0}, {1.0}, {0.0, 1.0, 0.0}});
  test::write_int(rec::confine_M, 0);
  opt_confine_restraint(rec::Molecule, rec::Energy, rec::Gradient, rec::Hessian, rec::confine_k, rec::confine_o,
                        rec::confine_h, rec::confine_r, rec::confine_p, rec::confine_L, rec::confine_M, 2, 1);
  opt_anchor_restraint(rec::Molecule, rec::Energy, rec::Gradient, rec::Hessian, rec::anchor_k, rec::anchor_o,
                       rec::anchor_h, rec::anchor_N, 2, 1);
  EXPECT_EQ(test::read_doubles(rec::Energy, 1)[0], -3.0);
  EXPECT_EQ(test::read_doubles(rec::Gradient, static_cast<std::int64_t>(n)), g);
  EXPECT_EQ(test::read_doubles(rec::Hessian, static_cast<std::int64_t>(H.size())), H);
}

} // namespace
}  // namespace restraints_test
} // namespace talvero
