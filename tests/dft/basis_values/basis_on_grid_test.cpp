#include "dft/basis_values/basis_on_grid.hpp"
#include "dft/basis_values/shell_cutoffs.hpp"
#include "dft/basis_values/solid_harmonics.hpp"
#include "molecule/basis_record.hpp"
#include "runtime/memory_stack.hpp"
#include "basis_values_reference.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

namespace talvero {
namespace basis_on_grid_test {
namespace {

struct Shell {
  int L;
  std::vector<std::pair<double, double>> prims; // (exponent, coefficient)
};

shell_set_rec* make_set(const std::vector<Shell>& shells) {
  std::vector<shell_input_rec> in(shells.size());
  for (std::size_t k = 0; k < shells.size(); ++k) {
    in[k] = shell_input_rec{};
    in[k].L = shells[k].L;
    in[k].n = static_cast<int>(shells[k].prims.size());
    for (int p = 0; p < in[k].n; ++p) {
      in[k].exponent[p] = shells[k].prims[p].first;
      in[k].coef[0][p] = shells[k].prims[p].second;
    }
  }
  return bas_shell_set_build(in.data(), static_cast<int>(in.size()), 0);
}

// Three atoms of two kinds: s, p, d and f shells, contracted and shared
// exponents, on the memory stack (released by the destructor).
struct Basis {
  std::vector<double> coords{0.0, 0.0, 0.0, 1.4, -0.3, 0.5, -0.8, 1.1, 0.9};
  basis_rec* basis = nullptr;
  void* mark = nullptr;
  Basis(double t = 1e-14) {
    test::init_runtime(16, 4);
    shell_set_rec* heavy = make_set({{0, {{5.0, 0.4}, {1.2, 0.7}}},
                                     {0, {{0.35, 1.0}}},
                                     {1, {{2.1, 0.5}, {0.5, 0.8}}},
                                     {2, {{0.8, 1.0}}},
                                     {3, {{1.2, 0.6}}}});
    mark = heavy;
    shell_set_rec* light = make_set({{0, {{3.0, 0.3}, {0.6, 0.9}}}, {1, {{0.6, 1.0}}}});
    const shell_set_rec* const sets[2] = {heavy, light};
    const int index[3] = {0, 1, 0};
    basis = bas_build(3, index, sets, coords.data());
    bfg_shell_cutoff_radii(basis, t);
  }
  ~Basis() { mem(mark, 0, -1); }
};

constexpr int kB[4] = {1, 4, 10, 20};
using routine = int (*)(const basis_rec*, const double*, const int*, double*, int*, int*);
constexpr routine kRoutine[4] = {bfg_basis_values, bfg_basis_values_d1, bfg_basis_values_d2,
                                 bfg_basis_values_d3};

struct Result {
  int count = 0;
  std::vector<double> v;
  std::vector<int> num, off;
};

Result run(int order, const basis_rec* b, const double* p, std::vector<int> atoms) {
  Result r;
  r.v.assign(static_cast<std::size_t>(kB[order]) * b->nf, -99.0);
  r.num.assign(b->nf, -99);
  r.off.assign(atoms.size() + 1, -99);  // one offset per list position, plus the end
  atoms.push_back(-1);
  r.count = kRoutine[order](b, p, atoms.data(), r.v.data(), r.num.data(), r.off.data());
  return r;
}

// Plain reference: every shell of every listed atom with its exponents in
// reach, value = (sum c exp(-alpha r^2)) S(L, i).
TEST(BasisOnGrid, ValuesAgainstPlainContraction) {
  Basis B;
  const double p[3] = {0.6, 0.2, -0.4};
  const std::vector<int> atoms = {2, 0, 1};
  const Result r = run(0, B.basis, p, atoms);
  int pos = 0;
  for (std::size_t q = 0; q < atoms.size(); ++q) {
    const int a = atoms[q];
    EXPECT_EQ(r.off[q], pos);
    const std::vector<double> ref = test::plain_atom_values(B.basis, a, p);
    for (std::size_t i = 0; i < ref.size(); ++i, ++pos) {
      EXPECT_NEAR(r.v[pos], ref[i], 1e-14);
      EXPECT_EQ(r.num[pos], B.basis->atom_first[a] + static_cast<int>(i));
    }
  }
  EXPECT_EQ(r.count, pos);
  EXPECT_EQ(r.off[atoms.size()], pos);
}

// One normalised primitive per shell against the textbook normalised
// Cartesian Gaussians: s, p_x, d_xy.
TEST(BasisOnGrid, NormalisedGaussians) {
  test::init_runtime(16, 4);
  const double al = 0.7;
  auto norm = [&](int L) { // unit overlap of c r^L Y-normalised S(L, i)
    double dfact = 1.0;
    for (int k = 2 * L + 1; k > 1; k -= 2) dfact *= k;
    const double I = dfact / std::pow(2.0, L + 2) / std::pow(2 * al, L + 1) *
                     std::sqrt(M_PI / (2 * al));
    return 1.0 / std::sqrt(4 * M_PI * I);
  };
  shell_set_rec* set = make_set({{0, {{al, norm(0)}}}, {1, {{al, norm(1)}}}, {2, {{al, norm(2)}}}});
  void* mark = set;
  double coords[3] = {0.1, 0.2, 0.3};
  const shell_set_rec* const sets[1] = {set};
  const int index[1] = {0};
  basis_rec* b = bas_build(1, index, sets, coords);
  bfg_shell_cutoff_radii(b, 1e-14);
  const double p[3] = {0.9, -0.4, 0.7};
  const double x = 0.8, y = -0.6, z = 0.4, r2 = x * x + y * y + z * z;
  const Result r = run(0, b, p, {0});
  ASSERT_EQ(r.count, 9);
  const double e = std::exp(-al * r2);
  EXPECT_NEAR(r.v[0], std::pow(2 * al / M_PI, 0.75) * e, 1e-14);
  EXPECT_NEAR(r.v[2], std::pow(128 * std::pow(al, 5) / std::pow(M_PI, 3), 0.25) * x * e, 1e-14);
  EXPECT_NEAR(r.v[8], std::pow(2048 * std::pow(al, 7) / std::pow(M_PI, 3), 0.25) * x * y * e,
              1e-14);
  mem(mark, 0, -1);
}

// Every derivative routine against central differences of the routine one
// order lower, all exponents in reach.
TEST(BasisOnGrid, DerivativesAgainstFiniteDifferences) {
  Basis B(1e-300);
  const double p[3] = {0.45, 0.3, 0.15};
  const std::vector<int> atoms = {0, 1, 2};
  const int up[10][3] = {{1, 2, 3},    {4, 7, 8},    {7, 5, 9},    {8, 9, 6},    {10, 13, 14},
                         {15, 11, 16}, {17, 18, 12}, {13, 15, 19}, {14, 19, 17}, {19, 16, 18}};
  const double h = 1e-5;
  for (int order = 1; order < 4; ++order) {
    const Result r = run(order, B.basis, p, atoms);
    const int lo = order == 1 ? 0 : order == 2 ? 1 : 4;
    const int hi = order == 1 ? 1 : order == 2 ? 4 : 10;
    for (int dir = 0; dir < 3; ++dir) {
      double pp[3] = {p[0], p[1], p[2]}, pm[3] = {p[0], p[1], p[2]};
      pp[dir] += h;
      pm[dir] -= h;
      const Result rp = run(order - 1, B.basis, pp, atoms);
      const Result rm = run(order - 1, B.basis, pm, atoms);
      ASSERT_EQ(rp.count, r.count);
      const int Bl = kB[order - 1], Bh = kB[order];
      for (int f = 0; f < r.count; ++f)
        for (int e = lo; e < hi; ++e) {
          const double fd = (rp.v[Bl * f + e] - rm.v[Bl * f + e]) / (2 * h);
          const double an = r.v[Bh * f + up[e][dir]];
          EXPECT_NEAR(an, fd, 1e-6 * (1 + std::fabs(an))) << order << " " << f << " " << e;
        }
    }
  }
}

TEST(BasisOnGrid, OrdersAgreeOnCountsNumbersAndValues) {
  Basis B;
  const double p[3] = {2.2, -1.0, 3.5};
  const std::vector<int> atoms = {1, 2, 0};
  const Result r0 = run(0, B.basis, p, atoms);
  for (int order = 1; order < 4; ++order) {
    const Result r = run(order, B.basis, p, atoms);
    ASSERT_EQ(r.count, r0.count);
    EXPECT_EQ(r.off, r0.off);
    for (int f = 0; f < r.count; ++f) {
      EXPECT_EQ(r.num[f], r0.num[f]);
      EXPECT_EQ(r.v[kB[order] * f], r0.v[f]);
    }
  }
}

TEST(BasisOnGrid, ListsRangesAndBoundaries) {
  Basis B;
  const double p[3] = {0.2, 0.1, -0.1};
  // Empty list: count 0, only offset 0 written.
  {
    std::vector<int> atoms = {-1};
    std::vector<int> off = {-5, -5};
    std::vector<double> v(4);
    std::vector<int> num(4, -5);
    EXPECT_EQ(bfg_basis_values(B.basis, p, atoms.data(), v.data(), num.data(), off.data()), 0);
    EXPECT_EQ(off[0], 0);
    EXPECT_EQ(off[1], -5);
  }
  // An atom out of reach gets an empty range; the others are unaffected.
  const double far[3] = {40.0, 0.0, 0.0};
  const double* c0 = B.coords.data();
  const double d2 = (far[0] - c0[0]) * (far[0] - c0[0]);
  ASSERT_GT(d2, B.basis->atom_radius2[0]);
  const double pt[3] = {far[0], far[1], far[2]};
  const Result r = run(1, B.basis, pt, {0, 1});
  EXPECT_EQ(r.off[0], 0);
  EXPECT_EQ(r.off[1], 0);
  EXPECT_EQ(r.count, r.off[2]);

  // r^2 exactly at rho(j) keeps the exponent; just beyond drops it. The f
  // shell (last shell of atom 0) has exponent 1.2, shared with the first s.
  shell_set_rec* set = B.basis->sets[0];
  const double x = p[0] - c0[0], y = p[1] - c0[1], z = p[2] - c0[2];
  const double r2 = x * x + y * y + z * z;
  int jf = -1;
  for (int j = 0; j < set->ne; ++j)
    if (set->exponent[j] == 0.8) jf = j; // the d shell's only exponent
  ASSERT_GE(jf, 0);
  set->exp_radius2[jf] = r2;
  const Result in = run(0, B.basis, p, {0});
  set->exp_radius2[jf] = std::nextafter(r2, 0.0);
  const Result out = run(0, B.basis, p, {0});
  EXPECT_EQ(out.count, in.count - 5);
  // The skipped d shell leaves a gap of five numbers.
  const int d_first = set->shell_first[3];
  for (int f = 0; f < out.count; ++f) EXPECT_TRUE(out.num[f] < d_first || out.num[f] >= d_first + 5);
  EXPECT_EQ(out.num[d_first], d_first + 5);
}

TEST(BasisOnGrid, PointAtTheCentre) {
  Basis B;
  const Result r = run(1, B.basis, B.coords.data() + 3, {1});
  const shell_set_rec* set = B.basis->sets[1];
  ASSERT_EQ(r.count, 4);
  double R0 = 0.0;
  for (int j = 0; j < set->ne; ++j) R0 += set->c1[j * set->ns + 1];
  // p functions: z, x, y; value 0, derivative R0 sqrt(3) in their direction.
  const int dir[3] = {3, 1, 2};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(r.v[4 * (1 + i)], 0.0);
    for (int d = 1; d < 4; ++d)
      EXPECT_NEAR(r.v[4 * (1 + i) + d], d == dir[i] ? R0 * std::sqrt(3.0) : 0.0, 1e-14);
  }
}

} // namespace
}  // namespace basis_on_grid_test
} // namespace talvero
