// Descriptor grids: radial integrals of Gaussians on an atom's grid against
// the closed forms, molecular integrals of Gaussians and the overlap matrix
// on the adapted grid of two atoms, the layout of the expansions (order,
// totals, owned shells), the builders' fields, the pair orders of a lone
// atom and the stop for more atoms, and the small helpers.
#include "dft/grids/descriptor_grids.hpp"

#include "../xc_integration_support.hpp"
#include "dft/basis_values/point_set_basis.hpp"
#include "dft/basis_values/shell_cutoffs.hpp"
#include "dft/grids/angular_order_model.hpp"
#include "dft/grids/angular_shells.hpp"
#include "dft/grids/lebedev.hpp"
#include "dft/grids/radial_quadrature.hpp"
#include "integrals/one_electron/overlap_matrices.hpp"
#include "integrals/one_electron/radial_integrals.hpp"
#include "runtime/memory_stack.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

namespace talvero {
namespace descriptor_grids_test {
namespace {

using Vec = std::vector<double>;
using xc_test::Shell;
using xc_test::System;

// Each entry is a shell type followed by exponent and coefficient pairs. Atom 0 goes up to type 2
// and atom 1 only to type 1, so the two atoms start with different angular needs.
std::vector<std::vector<Shell>> sets() {
  return {{{0, {{6.0, 1.0}}}, {0, {{1.2, 1.0}}}, {0, {{0.35, 1.0}}}, {1, {{0.8, 1.0}}},
           {2, {{0.5, 1.0}}}},
          {{0, {{3.0, 1.0}}}, {0, {{0.5, 1.0}}}, {1, {{0.7, 1.0}}}}};
}

struct Points {
  Vec w, xyz;
};

// The buffers are sized from total_points at the time of the call, so a routine that changes the
// angular counts has to run before this one. Kind 1 gives the same weights as
// grid_radial_desc_points_owned.
Points expand(const radial_grid_rec* d, const double* coords, int kind) {
  Points p;
  p.w.assign(d->total_points, 0.0);
  p.xyz.assign(3 * static_cast<std::size_t>(d->total_points), 0.0);
  grid_radial_desc_points(p.w.data(), p.xyz.data(), coords, d, kind);
  return p;
}

// Sum over the points of w f(|p - centre|), f = r^k exp(-c r^2).
double integrate(const Points& p, const double* centre, int k, double c) {
  double s = 0.0;
  for (std::size_t i = 0; i < p.w.size(); ++i) {
    const double dx = p.xyz[3 * i] - centre[0], dy = p.xyz[3 * i + 1] - centre[1],
                 dz = p.xyz[3 * i + 2] - centre[2];
    const double r2 = dx * dx + dy * dy + dz * dz;
    // The power acts on r^2, hence k/2: k = 4 gives r2^2 = r^4. With k = 0 the factor is 1 even
    // for a point on the centre, as pow(0, 0) is 1.
    s += p.w[i] * std::pow(r2, 0.5 * k) * std::exp(-c * r2);
  }
  return s;
}

TEST(DescriptorGrids, RadialIntegralsOfGaussiansOnOneAtom) {
  test::init_runtime(32, 16);
  System S({0.3, -0.2, 0.1}, {sets()[0]}, 1, 6, 6, 1.0);
  radial_grid_rec* d = grid_radial_desc_from_basis(S.fit, 1e-8, 1e-10);
  ASSERT_EQ(d->natom, 1);
  // The start order is 8 where the highest shell type is 2; BuilderFields expects 4 where it is 1.
  EXPECT_EQ(d->base_orders[0], 8);
  // With one atom there is no neighbour to share points with, so both kinds of weights have to
  // meet the same closed forms.
  for (int kind : {0, 1}) {
    const Points p = expand(d, S.coords.data(), kind);
    for (int k : {0, 1, 2, 4})
      for (double c : {0.7, 2.4, 12.0}) {
        // The volume element brings a factor r^2, so r^k is compared with the radial integral of
        // power k + 2; k = 4 asks for r^6.
        const double want = int1e_radial_gauss_integral(k + 2, c);
        EXPECT_NEAR(integrate(p, S.coords.data(), k, c), want, 1e-9 * want)
            << "kind " << kind << " k " << k << " c " << c;
      }
  }
  mem(d, 0, -1);
}

TEST(DescriptorGrids, AdaptedGridOfTwoAtoms) {
  test::init_runtime(64, 16);
  System S({0.0, 0.0, 0.0, 0.4, 0.9, 1.7}, sets(), 1, 6, 6, 1.0);
  radial_grid_rec* d = grid_radial_desc_from_basis(S.fit, 1e-7, 1e-10);
  // Copied before the adaptation overwrites the counts. It belongs to atom 0, which has the higher
  // shell type, and serves as the bar for both atoms.
  const int start = d->angular_counts[0];
  // This changes total_points along with the counts, so it has to precede expand.
  grid_radial_desc_adapt_orders(d, S.fit, 0, 1e-7, 0.0);
  int raised = 0, total = 0;
  for (int j = 0; j < d->nradial; ++j) {
    // The order lookup returns -1 for a count without a usable rule, such as 74 or 100, so a
    // positive order shows that the count can be expanded.
    EXPECT_GT(grid_lebedev_order(d->angular_counts[j]), 0) << j;
    raised += d->angular_counts[j] > start;
    total += d->angular_counts[j];
  }
  EXPECT_EQ(total, d->total_points);
  EXPECT_GT(raised, 0);
  for (int kind : {0, 1}) {
    SCOPED_TRACE(kind);
    const Points p = expand(d, S.coords.data(), kind);
    // Gaussians on each atom and between them, and x^2 exp(-c r^2).
    const double mid[3] = {0.2, 0.45, 0.85};
    // The midpoint carries no atom, so its Gaussian is integrated correctly only if the two atoms'
    // weights share space properly. The element type is spelled out to let the pointers and the
    // array mid stand in one list.
    for (const double* centre : std::vector<const double*>{S.coords.data(), S.coords.data() + 3, mid})
      for (double c : {0.9, 3.0}) {
        // A Gaussian exp(-c r^2) integrates to (pi/c)^(3/2) over space: about 6.52 for c = 0.9 and
        // 1.07 for c = 3.
        const double want = std::pow(std::numbers::pi / c, 1.5);
        EXPECT_NEAR(integrate(p, centre, 0, c), want, 2e-6 * want);
      }
    double x2 = 0.0;
    for (std::size_t i = 0; i < p.w.size(); ++i) {
      const double x = p.xyz[3 * i] - mid[0], y = p.xyz[3 * i + 1] - mid[1],
                   z = p.xyz[3 * i + 2] - mid[2];
      x2 += p.w[i] * x * x * std::exp(-1.1 * (x * x + y * y + z * z));
    }
    // The factor x^2 divides the plain Gaussian integral by 2c = 2.2, giving about 2.194. Unlike
    // the integrals above, this one depends on direction about its centre.
    const double want = std::pow(std::numbers::pi / 1.1, 1.5) / 2.2;
    EXPECT_NEAR(x2, want, 2e-6 * want);
    // Products of the basis functions: the overlap matrix.
    const int N = S.fit->nf;
    // Packed triangle of a symmetric matrix: N = 3 would need 6 elements. Both arrays are made
    // anew for each kind, so no sums carry over.
    Vec A(static_cast<std::size_t>(N) * (N + 1) / 2, 0.0), Sref(A.size(), 0.0);
    grid_point_overlap_accumulate(A.data(), p.xyz.data(), p.w.data(), S.fit,
                                  static_cast<int>(p.w.size()), 1e-14);
    int1e_overlap(Sref.data(), S.fit, 1e-16);
    // The tolerance is absolute for overlaps near zero and grows with larger elements.
    for (std::size_t e = 0; e < A.size(); ++e)
      EXPECT_NEAR(A[e], Sref[e], 1e-5 * (1.0 + std::fabs(Sref[e]))) << e;
  }
  mem(d, 0, -1);
}

TEST(DescriptorGrids, ExpansionLayoutAndOwnedShells) {
  test::init_runtime(32, 16);
  System S({0.0, 0.0, 0.0, 0.4, 0.9, 1.7}, sets(), 1, 6, 6, 1.0);
  radial_grid_rec* d = grid_radial_desc_from_basis(S.fit, 1e-5, 1e-8);
  // Atom by atom, radial point by radial point, Lebedev point by point.
  const Points p = expand(d, S.coords.data(), 1);
  ASSERT_EQ(static_cast<int>(p.w.size()), d->total_points);
  int total = 0;
  for (int j = 0; j < d->nradial; ++j) total += d->angular_counts[j];
  EXPECT_EQ(total, d->total_points);
  // The first radial point of atom 1, and so also the number of radial points of atom 0.
  const int j1 = d->first_points[1];
  int at = 0;
  // Counts the points that precede shell j1, all of them on atom 0; coordinates of that shell then
  // begin at 3 * at.
  for (int j = 0; j < j1; ++j) at += d->angular_counts[j];
  Vec xyz(3 * d->angular_counts[j1]), w(d->angular_counts[j1]);
  // Rebuilds the first shell of atom 1 directly. The offsets 3 and 9 step over atom 0's
  // coordinates and its nine rotation entries.
  bfg_angular_shell(xyz.data(), w.data(), S.coords.data() + 3, d->rotations + 9,
                    d->angular_counts[j1], d->radii[j1], d->weights[j1] / (4 * std::numbers::pi));
  // Compared exactly: the expansion has to give the same coordinates as the direct call, without a
  // rounding allowance.
  for (std::size_t q = 0; q < xyz.size(); ++q) EXPECT_EQ(p.xyz[3 * at + q], xyz[q]);

  // The shells owned by process 0 and by process 1 together give every
  // point once, with the cell-step weights.
  std::vector<int> owner(d->nradial);
  // Ownership changes every three radial points: 0 to 2 go to process 0, 3 to 5 to process 1, 6 to
  // 8 to process 0 again.
  for (int j = 0; j < d->nradial; ++j) owner[j] = (j / 3) % 2;
  Points own[2];
  int count[2];
  for (int q = 0; q < 2; ++q) {
    // Full length for either process, although its points fill only the first count[q] places.
    own[q].w.assign(d->total_points, 0.0);
    own[q].xyz.assign(3 * static_cast<std::size_t>(d->total_points), 0.0);
    count[q] = grid_radial_desc_points_owned(own[q].w.data(), own[q].xyz.data(), S.coords.data(),
                                             d, owner.data(), q);
  }
  EXPECT_EQ(count[0] + count[1], d->total_points);
  // Each process packs its points without gaps, in the order of the full expansion. So g runs over
  // all points while next[q] advances only on shells of q: the first point of shell 3 is entry 0
  // of process 1.
  int next[2] = {0, 0}, g = 0;
  for (int j = 0; j < d->nradial; ++j)
    for (int k = 0; k < d->angular_counts[j]; ++k, ++g) {
      const int q = owner[j];
      EXPECT_EQ(own[q].w[next[q]], p.w[g]);
      EXPECT_EQ(own[q].xyz[3 * next[q] + 2], p.xyz[3 * g + 2]);
      ++next[q];
    }
  mem(d, 0, -1);
}

TEST(DescriptorGrids, BuilderFields) {
  test::init_runtime(32, 16);
  // Every exponent above 0.5: the outer radius uses 0.5.
  System S({0.0, 0.0, 0.0}, {{{0, {{9.0, 1.0}}}, {0, {{2.0, 1.0}}}, {1, {{1.5, 1.0}}}}}, 1, 6,
           6, 1.0);
  radial_grid_rec* d = grid_radial_desc_from_basis(S.fit, 1e-8, 1e-10);
  double E = 0.0, P = 0.0, x = 0.0, f = 0.0;
  grid_extent_factor(&E, 1e-8);
  grid_points_per_octave(&P, 1e-8);
  grid_partition_params(&x, &f, 1e-8);
  // The smallest exponent, 1.5, is replaced by 0.5. Twice that is 1.0, so the orientation exponent
  // is 1.0 and the factor f reaches the partition scale unchanged.
  EXPECT_EQ(d->cutoff_radii[0], E * E);
  EXPECT_EQ(d->orientation_exponents[0], 1.0);
  EXPECT_EQ(d->partition_scales[0], f);
  EXPECT_EQ(d->partition_exponent, x);
  // With this spacing exp(P * spacing) = 2, so P steps make one doubling.
  EXPECT_EQ(d->spacing, std::numbers::ln2 / P);
  EXPECT_EQ(d->base_orders[0], 4);
  for (int j = 0; j < d->nradial; ++j) EXPECT_EQ(d->angular_counts[j], grid_lebedev_next_count(4));

  // Shell-set rules: counts of the rule, exponent data set afterwards.
  radial_grid_rec* e = grid_radial_desc_from_shells(S.fit, 3, 0.1, 1e-9);
  // Null outputs leave just the returned number of radial points; with one atom that is the whole
  // of nradial.
  EXPECT_EQ(e->nradial, grid_radial_rule_shells(nullptr, nullptr, S.fit->sets[0], 3, 0.1, 1e-9));
  EXPECT_EQ(e->spacing, 0.1);
  EXPECT_EQ(e->threshold, 1e-9);
  EXPECT_EQ(e->accuracy, 0.0);
  // Has to be set before the exponents, which use it: 0.25 * 3.0 gives the partition scale 0.75
  // below. Here 3.0 is twice the true smallest exponent 1.5, without the replacement by 0.5.
  e->partition_scale_factor = 0.25;
  grid_radial_desc_set_exponents(e, S.fit, 1e-9);
  EXPECT_EQ(e->orientation_exponents[0], 3.0);
  // About 6.91, the r^2 at which exp(-3 r^2) has fallen to 1e-9.
  EXPECT_EQ(e->cutoff_radii[0], -std::log(1e-9) / 3.0);
  EXPECT_EQ(e->partition_scales[0], 0.75);
  double twice = 0.0, ratio = 0.0;
  // The ratio is the last argument over twice the smallest exponent: 6.0 / 3.0 = 2.0.
  grid_shell_set_min_exponent_pair(&twice, &ratio, S.fit->sets[0], 6.0);
  EXPECT_EQ(twice, 3.0);
  EXPECT_EQ(ratio, 2.0);

  // A lone atom: pair orders give the start rule on every shell.
  grid_radial_desc_pair_orders(d, S.coords.data(), 1e-8);
  int total = 0;
  for (int j = 0; j < d->nradial; ++j) {
    EXPECT_EQ(d->angular_counts[j], grid_lebedev_next_count(4));
    total += d->angular_counts[j];
  }
  EXPECT_EQ(d->total_points, total);
  mem(d, 0, -1);
}

TEST(DescriptorGrids, AdaptedOrdersOfSFunctionsStayAtTheStartRule) {
  test::init_runtime(32, 16);
  System S({0.0, 0.0, 0.0}, {{{0, {{5.0, 1.0}}}, {0, {{0.4, 1.0}}}}}, 1, 6, 6, 1.0);
  radial_grid_rec* d = grid_radial_desc_from_basis(S.fit, 1e-8, 1e-10);
  grid_radial_desc_adapt_orders(d, S.fit, 0, 1e-8, 0.3);
  // A product of two s functions on one centre depends on r alone, so no shell needs more than the
  // 6-point rule.
  for (int j = 0; j < d->nradial; ++j) EXPECT_EQ(d->angular_counts[j], 6);
  EXPECT_EQ(d->total_points, 6 * d->nradial);
  mem(d, 0, -1);
}

// Counts of the pair-order selection for two atoms; start: the counts of
// the start rules the descriptor is built with.
std::vector<int> pair_counts(const std::vector<double>& coords, std::vector<int>* start = nullptr) {
  System S(coords, sets(), 1, 6, 6, 1.0);
  radial_grid_rec* d = grid_radial_desc_from_basis(S.fit, 1e-6, 1e-8);
  // Taken here because the pair orders overwrite the counts in place.
  if (start) start->assign(d->angular_counts, d->angular_counts + d->nradial);
  grid_radial_desc_pair_orders(d, S.coords.data(), 1e-6);
  std::vector<int> counts(d->angular_counts, d->angular_counts + d->nradial);
  int total = 0;
  for (int c : counts) total += c;
  EXPECT_EQ(d->total_points, total);
  mem(d, 0, -1);
  return counts;
}

TEST(DescriptorGrids, PairOrdersOfSeveralAtomsFollowTheOrderModel) {
  test::init_runtime(32, 16);
  const std::vector<int> near = pair_counts({0.0, 0.0, 0.0, 0.4, 0.9, 1.7});
  // The same pair turned and moved: the same orders.
  const double r = std::sqrt(0.4 * 0.4 + 0.9 * 0.9 + 1.7 * 1.7);
  // Only the distance, about 1.965, is kept. Its rounding does not matter, since the compared
  // counts are integers.
  EXPECT_EQ(pair_counts({1.0, -2.0, 0.5, 1.0, -2.0 + r, 0.5}), near);
  // A neighbour far away asks for nothing: the start rule everywhere.
  std::vector<int> start;
  const std::vector<int> far = pair_counts({0.0, 0.0, 0.0, 0.0, 0.0, 400.0}, &start);
  int raised = 0;
  // One index serves all three lists, which relies on the radial points following from the shells
  // and thresholds and not from the distance.
  for (std::size_t k = 0; k < near.size(); ++k) {
    EXPECT_EQ(far[k], start[k]);
    EXPECT_GE(near[k], far[k]);
    raised += near[k] > far[k];
  }
  EXPECT_GT(raised, 0);
}

TEST(AngularOrderModel, ModelFunctionsAgainstTheirDirectForms) {
  EXPECT_EQ(test_model_expm1_ramp(-1.0, 2.0), 0.0);
  EXPECT_EQ(test_model_expm1_ramp(0.0, 2.0), 0.0);
  // The direct form gives x + x^2 = 1e-9 + 1e-18, which a double can tell from 1e-9. Exact
  // equality therefore requires the linear form at small arguments.
  EXPECT_EQ(test_model_expm1_ramp(1e-9, 2.0), 1e-9);
  EXPECT_NEAR(test_model_expm1_ramp(0.7, 2.0), (std::exp(1.4) - 1) / 2, 1e-15);
  // log(1 + exp(40)) exceeds 40 by about 4e-18, far below the spacing of doubles there.
  EXPECT_EQ(test_model_softplus(40.0, 1.0), 40.0);
  EXPECT_NEAR(test_model_softplus(0.3, 2.0), std::log(1 + std::exp(0.6)) / 2, 1e-15);
  for (double x : {-3.0, -0.5, 0.0, 0.5, 3.0}) {
    SCOPED_TRACE(x);
    EXPECT_NEAR(test_model_logistic(x), 1 / (1 + std::exp(x)), 1e-16);
    // The factor 2.7 is 2.0 + 0.7, which makes the ratio 1 at x = 0.
    EXPECT_NEAR(test_model_exp_ratio(x, 2.0, 0.7),
                2.7 * std::exp(0.7 * x) / (2.0 + 0.7 * std::exp(2.7 * x)), 1e-14);
    // Nearly 1.3 x for small x, levelling off at 2: x = 3 gives about 1.9988 instead of 3.9.
    EXPECT_NEAR(test_model_smooth_cap(x, 1.3, 2.0),
                1.3 * x / std::pow(1 + std::pow(1.3 * x / 2.0, 8), 0.125), 1e-14);
    EXPECT_NEAR(test_model_quartic_pade(x, 1, 2, 3, 4, 5, 0.5),
                (1 + 2 * x + 3 * x * x + 4 * x * x * x + 5 * x * x * x * x) / (x * x + 0.5 * x + 1),
                1e-12);
    EXPECT_NEAR(test_model_quartic_two_lorentz(x, 1, 2, 3, 4, 5, 0.5, 0.2, 1.1),
                (1 + 2 * x + 3 * x * x + 4 * x * x * x + 5 * x * x * x * x) /
                    ((0.5 * (x - 0.2) * (x - 0.2) + 1) * ((x - 1.1) * (x - 1.1) / 0.5 + 1)),
                1e-12);
  }
  // No overflow at large arguments of either sign.
  for (double x : {-1000.0, 1000.0}) {
    // exp leaves the range of a double above about 709, so a term such as exp(2.7 * 1000) cannot
    // be formed as a finite number.
    EXPECT_TRUE(std::isfinite(test_model_logistic(x)));
    EXPECT_TRUE(std::isfinite(test_model_exp_ratio(x, 2.0, 0.7)));
  }
  // With x = 2, the 12 is 6 * 2 and the 53 is 2^2 + 7^2.
  EXPECT_NEAR(test_model_log_exp(2.0, 1, 2, 3, 4, 5, 6, 7),
              5 * std::exp(-12.0) + 64 + 2 - std::log(2 / std::sqrt(53.0)) + 6, 1e-13);
}

TEST(AngularOrderModel, ZeroBelowTheThresholdThenLinear) {
  // The threshold in z found by bisection: exactly 0 below it, and just
  // above it the order grows as (z - T) A.
  for (const auto& [x, y] : {std::pair{1.5, 3.0}, std::pair{4.0, 6.0}, std::pair{0.8, 1.2}}) {
    SCOPED_TRACE(x);
    // The bisection needs a zero order at lo and a positive one at hi. The two assertions
    // establish this, and each step keeps it.
    double lo = -200, hi = 200;
    ASSERT_EQ(test_model_angular_order(x, y, lo), 0.0);
    ASSERT_GT(test_model_angular_order(x, y, hi), 0.0);
    // Far more halvings than needed: the bracket of width 400 shrinks to neighbouring doubles,
    // after which further steps change nothing.
    for (int it = 0; it < 200; ++it) {
      const double mid = 0.5 * (lo + hi);
      (test_model_angular_order(x, y, mid) > 0 ? hi : lo) = mid;
    }
    EXPECT_EQ(test_model_angular_order(x, y, lo - 1e-3), 0.0);
    // Dividing two values close above the threshold cancels the unknown slope A; the expected
    // ratio is about 2.
    const double a1 = test_model_angular_order(x, y, hi + 1e-9);
    const double a2 = test_model_angular_order(x, y, hi + 2e-9);
    EXPECT_NEAR(a2 / a1, (hi + 2e-9 - lo) / (hi + 1e-9 - lo), 1e-5);
  }
}

TEST(DescriptorGrids, SmallHelpers) {
  const double point[3] = {1.0, 2.0, 2.0};
  const double positions[6] = {5.0, 5.0, 5.0, 0.0, 0.0, 0.0};
  // The last of the two positions is the origin, at distance sqrt(1 + 4 + 4) = 3.
  EXPECT_NEAR(grid_inverse_distance_last(point, positions, 2, 99.0), 1.0 / 3.0, 1e-15);
  // Without positions the last argument stands in as a squared distance: 1 / sqrt(16) = 0.25.
  EXPECT_NEAR(grid_inverse_distance_last(point, positions, 0, 16.0), 0.25, 1e-15);
  // A zero squared distance acts as 2^-64, so the result is 2^32 and not infinite.
  EXPECT_NEAR(grid_inverse_distance_last(point, positions, -1, 0.0), std::sqrt(0x1p64), 1.0);
  const int list[2] = {1, 0};
  double F = 0.0;
  grid_shell_weight_factor(&F, point, positions, list, 2, 0.1, 0.5);
  // The squared distances are 9 and 34; each adds exp(-0.1 r^2) / sqrt(r^2 + 0.5) to 1.
  EXPECT_NEAR(F, 1.0 + std::exp(-0.9) / std::sqrt(9.5) + std::exp(-3.4) / std::sqrt(34.5), 1e-15);
  // F still holds the previous sum, so an empty list has to reset it to 1.
  grid_shell_weight_factor(&F, point, positions, list, 0, 0.1, 0.5);
  EXPECT_EQ(F, 1.0);
}

} // namespace
}  // namespace descriptor_grids_test
} // namespace talvero
