/*
 * Checks partition weights formed from distances, from a density linear in the basis values and
 * from orbital densities, mostly by comparing analytic derivatives with central differences. Each
 * routine is wrapped as a weight_fn; check_derivatives moves one nuclear coordinate at a time
 * through it, while check_point_gradient keeps the nuclei and moves the point. The weight argument
 * is both input and output, so it must be set again before a call whose weight is tested. Special
 * cases with known values cover single atoms, ties, floors and the arrays a given order must leave
 * alone.
 */
#include "dft/basis_values/basis_on_grid.hpp"
#include "dft/basis_values/shell_cutoffs.hpp"
#include "dft/grids/atomic_partition.hpp"
#include "molecule/basis_record.hpp"
#include "runtime/memory_stack.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace talvero {
namespace atomic_partition_test {
namespace {

// A weight routine of the nuclear coordinates: (weight, gradient, Hessian,
// coordinates, order).
using weight_fn = std::function<void(double*, double*, double*, std::vector<double>&, int)>;

// Gradient entries and lower-triangle Hessian rows of every atom but the
// own one against central differences.
void check_derivatives(const weight_fn& f, std::vector<double> coords, const std::vector<int>& list,
                       int own, double tol) {
  const int n = static_cast<int>(list.size()), n3 = 3 * n;
  std::vector<double> g(n3), H(n3 * n3, 0.0), gp(n3), gm(n3), Hs(n3 * n3);
  double w = 1.0;
  // One call at order 2 gives the analytic gradient and Hessian; the displaced calls below need
  // only order 1, because the Hessian is compared with differences of gradients.
  f(&w, g.data(), H.data(), coords, 2);
  const double h = 1e-5;
  for (int i = 0; i < n3; ++i) {
    // Only the rows of the own atom are skipped. Its columns are still tested in the rows of later
    // atoms: with own = 0, row i = 3 also compares j = 0 to 2.
    if (i / 3 == own) continue;
    // own and i / 3 are positions in the list, and list[] turns a position into an atom number.
    // coords is a copy, so the caller's nuclei stay put.
    double& x = coords[3 * list[i / 3] + i % 3];
    const double saved = x;
    double wp = 1.0, wm = 1.0;
    x = saved + h;
    f(&wp, gp.data(), Hs.data(), coords, 1);
    x = saved - h;
    f(&wm, gm.data(), Hs.data(), coords, 1);
    x = saved;
    // The factor 1 + |g| makes tol an absolute bound for small entries and a relative one for
    // large entries.
    EXPECT_NEAR(g[i], (wp - wm) / (2 * h), tol * (1 + std::fabs(g[i]))) << i;
    // A single displacement changes the whole gradient, so the two calls above supply every column
    // of Hessian row i.
    for (int j = 0; j <= i; ++j)
      EXPECT_NEAR(H[i * n3 + j], (gp[j] - gm[j]) / (2 * h), tol * (1 + std::fabs(H[i * n3 + j])))
          << i << " " << j;
  }
}

// The gradient of the weight with respect to the point against central
// differences of the weight alone (nuclei fixed). f(w, point, dpoint).
void check_point_gradient(const std::function<void(double*, const double*, double*)>& f,
                          const double* point, double tol) {
  // All three weights start from the same 0.8, since the result scales with the incoming value; a
  // different start would spoil the difference quotient.
  double w = 0.8, dp[3];
  f(&w, point, dp);
  const double h = 1e-5;
  for (int k = 0; k < 3; ++k) {
    double p[3] = {point[0], point[1], point[2]}, wp = 0.8, wm = 0.8;
    p[k] = point[k] + h;
    // A null dpoint asks for the weight alone.
    f(&wp, p, nullptr);
    p[k] = point[k] - h;
    f(&wm, p, nullptr);
    EXPECT_NEAR(dp[k], (wp - wm) / (2 * h), tol * (1 + std::fabs(dp[k]))) << k;
  }
}

// Four atoms in a general position with unequal sizes, so that exchanged axes or atoms would
// change the results. The list is the identity, which makes positions and atom numbers agree.
struct Atoms {
  std::vector<double> coords{0.0, 0.0, 0.0, 1.5, 0.2, -0.4, -0.6, 1.3, 0.8, 0.4, -1.1, 1.2};
  std::vector<double> size{0.8, 1.1, 0.6, 0.9};
  std::vector<int> list{0, 1, 2, 3};
};

TEST(AtomicPartition, DistanceDerivativesAgainstFiniteDifferences) {
  Atoms m;
  const double point[3] = {0.35, 0.4, 0.2};
  for (double p : {0.0, 1.0, 2.5})
    for (int own : {0, 2}) {
      weight_fn f = [&](double* w, double* g, double* H, std::vector<double>& c, int order) {
        bfg_partition_weight_grad(w, g, H, m.size.data(), point, c.data(), p, m.list.data(), own,
                                  4, order);
      };
      check_derivatives(f, m.coords, m.list, own, 2e-7);
      // The gradient-only twin gives the same weight and gradient.
      std::vector<double> g1(12), g2(12), H(144);
      double w1 = 0.7, w2 = 0.7;
      bfg_partition_weight_grad(&w1, g1.data(), H.data(), m.size.data(), point, m.coords.data(), p,
                                m.list.data(), own, 4, 2);
      // The argument order differs from the call above: here p follows the list, and there is no
      // Hessian and no order.
      bfg_partition_weight_grad_only(&w2, g2.data(), m.size.data(), point, m.coords.data(),
                                     m.list.data(), p, own, 4);
      // Exact equality is intended for both weight and gradient, the own atom's entries included,
      // so a change to the arithmetic of one routine must be repeated in the other.
      EXPECT_EQ(w1, w2);
      EXPECT_EQ(g1, g2);
      check_point_gradient(
          [&](double* w, const double* pt, double* dp) {
            std::vector<double> g(12);
            // At order 1 the Hessian may be null; the optional last argument receives the
            // derivative with respect to the point.
            bfg_partition_weight_grad(w, g.data(), nullptr, m.size.data(), pt, m.coords.data(), p,
                                      m.list.data(), own, 4, 1, dp);
          },
          point, 2e-7);
    }
}

TEST(AtomicPartition, DistanceSpecialCases) {
  Atoms m;
  // One atom: W = w0.
  double w = 0.3;
  const double pt[3] = {0.2, 0.1, 0.3};
  bfg_partition_weight_grad(&w, nullptr, nullptr, m.size.data(), pt, m.coords.data(), 2.0,
                            m.list.data(), 0, 1, 0);
  EXPECT_NEAR(w, 0.3, 1e-15);
  // Equidistant from two atoms of equal size: w0 / 2.
  const double eq[3] = {0.75, 0.1, -0.2};
  // The point is the midpoint of atoms 0 and 1, and equal sizes keep the shares equal: 0.3 / 2 =
  // 0.15.
  const std::vector<double> sz(4, 0.9);
  w = 0.3;
  bfg_partition_weight_grad(&w, nullptr, nullptr, sz.data(), eq, m.coords.data(), 2.0,
                            m.list.data(), 1, 2, 0);
  EXPECT_NEAR(w, 0.15, 1e-15);
  // Size factors 0 and p = 0: w0 / n, derivatives 0, all orders above 2 as 2.
  const std::vector<double> zero(4, 0.0);
  std::vector<double> g(12, 5.0), H(144, 5.0);
  w = 0.8;
  // Four equal shares give 0.8 / 4 = 0.2. Order 7 must act as order 2, and the entries above the
  // diagonal must keep their 5.0.
  bfg_partition_weight_grad(&w, g.data(), H.data(), zero.data(), pt, m.coords.data(), 0.0,
                            m.list.data(), 3, 4, 7);
  EXPECT_NEAR(w, 0.2, 1e-15);
  for (double x : g) EXPECT_EQ(x, 0.0);
  for (int r = 0; r < 12; ++r)
    for (int c = 0; c < 12; ++c)
      if (c > r) EXPECT_EQ(H[r * 12 + c], 5.0);
      else EXPECT_EQ(H[r * 12 + c], 0.0);
  // Near a nucleus: foreign gives 0, own keeps w0; derivatives all 0.
  for (int own : {0, 1}) {
    // This point lies 1e-7 from atom 1, so own = 1 is the atom's own point and own = 0 a foreign
    // one.
    const double near[3] = {1.5 + 1e-7, 0.2, -0.4};
    g.assign(12, 5.0);
    H.assign(144, 5.0);
    w = 0.4;
    bfg_partition_weight_grad(&w, g.data(), H.data(), m.size.data(), near, m.coords.data(), 2.0,
                              m.list.data(), own, 4, 2);
    EXPECT_EQ(w, own == 1 ? 0.4 : 0.0);
    for (double x : g) EXPECT_EQ(x, 0.0);
    // Here the full square is cleared, the upper triangle included, unlike the ordinary case
    // above.
    for (double x : H) EXPECT_EQ(x, 0.0);
  }
  // Order gating, own outside the list, empty list.
  g.assign(12, 5.0);
  H.assign(144, 5.0);
  w = 0.4;
  bfg_partition_weight_grad(&w, g.data(), H.data(), m.size.data(), pt, m.coords.data(), 2.0,
                            m.list.data(), 0, 4, 0);
  for (double x : g) EXPECT_EQ(x, 5.0);
  bfg_partition_weight_grad(&w, g.data(), H.data(), m.size.data(), pt, m.coords.data(), 2.0,
                            m.list.data(), 0, 4, 1);
  for (double x : H) EXPECT_EQ(x, 5.0);
  w = 0.4;
  // Position 4 is just past the list of four atoms (0 to 3), so no share belongs to it and the
  // weight is 0.
  bfg_partition_weight_grad(&w, g.data(), H.data(), m.size.data(), pt, m.coords.data(), 2.0,
                            m.list.data(), 4, 4, 0);
  EXPECT_EQ(w, 0.0);
  g.assign(12, 5.0);
  w = 0.4;
  // With no atoms the weight becomes 0, but the gradient is not touched even though order 2 is
  // asked for.
  bfg_partition_weight_grad(&w, g.data(), H.data(), m.size.data(), pt, m.coords.data(), 2.0,
                            m.list.data(), 0, 0, 2);
  EXPECT_EQ(w, 0.0);
  for (double x : g) EXPECT_EQ(x, 5.0);
}

TEST(AtomicPartition, SelfCheckReportsSmallDifferences) {
  test::init_runtime(16, 4);
  Atoms m;
  const double pt[3] = {0.35, 0.4, 0.2};
  const std::string out = test::capture_stdout([&] {
    bfg_partition_weight_check(m.size.data(), pt, m.coords.data(), m.list.data(), 1, 4, 2.0);
  });
  EXPECT_EQ(out.rfind("w=", 0), 0u);
  EXPECT_NE(out.find("g( 1)="), std::string::npos);
  EXPECT_EQ(out.find("g( 4)="), std::string::npos); // own atom skipped
  double gmax = 1, hmax = 1;
  ASSERT_EQ(std::sscanf(out.c_str() + out.find("gmax="), "gmax=%lf hmax=%lf", &gmax, &hmax), 2);
  EXPECT_LT(gmax, 1e-6);
  // The bound for the Hessian is looser than the one for the gradient.
  EXPECT_LT(hmax, 1e-4);
}

// Density-based scheme on real basis values: the table moves with the atoms.
TEST(AtomicPartition, DensityDerivativesAgainstFiniteDifferences) {
  test::init_runtime(16, 4);
  std::vector<shell_input_rec> in(3);
  const double ex[3] = {2.5, 0.7, 0.3};
  for (int k = 0; k < 3; ++k) {
    in[k] = shell_input_rec{};
    in[k].L = k == 2 ? 1 : 0;
    in[k].n = 1;
    in[k].exponent[0] = ex[k];
    in[k].coef[0][0] = 1.0;
  }
  shell_set_rec* set = bas_shell_set_build(in.data(), 3, 0);
  Atoms m;
  const shell_set_rec* const sets[1] = {set};
  const int index[4] = {0, 0, 0, 0};
  basis_rec* b = bas_build(4, index, sets, m.coords.data());
  bfg_shell_cutoff_radii(b, 1e-300);
  std::vector<double> c(b->nf);
  // The coefficients repeat as 0.5, 0.6, 0.7, 0.5, 0.9, all positive.
  for (int f = 0; f < b->nf; ++f) c[f] = 0.5 + 0.1 * (f % 5) - (f % 5 == 3 ? 0.3 : 0.0);
  const double pt[3] = {0.35, 0.4, 0.2};
  std::vector<double> table(10 * b->nf);
  std::vector<int> num(b->nf), ranges(5);
  // The atom list for the basis values ends at -1 instead of carrying a count.
  const int terminated[5] = {0, 1, 2, 3, -1};
  for (int own : {0, 3}) {
    weight_fn f = [&](double* w, double* g, double* H, std::vector<double>& xyz, int order) {
      // The basis must point at the displaced coordinates and the table must be refilled on each
      // call; otherwise the weight would not follow the moved atoms.
      b->coords = xyz.data();
      bfg_basis_values_d2(b, pt, terminated, table.data(), num.data(), ranges.data());
      bfg_partition_weight_hess(w, g, H, c.data(), table.data(), num.data(), ranges.data(), own, 10,
                                4, order);
    };
    check_derivatives(f, m.coords, m.list, own, 2e-6);
    check_point_gradient(
        [&](double* w, const double* p, double* dp) {
          std::vector<double> g(12);
          // Set back to the fixed nuclei: the pointer left by check_derivatives refers to its own
          // copy of the coordinates, which is gone once it returns.
          b->coords = m.coords.data();
          bfg_basis_values_d2(b, p, terminated, table.data(), num.data(), ranges.data());
          bfg_partition_weight_hess(w, g.data(), nullptr, c.data(), table.data(), num.data(),
                                    ranges.data(), own, 10, 4, 1, dp);
        },
        pt, 2e-6);
  }
  // One atom: w0; two identical densities: w0 / 2; a negative density gives
  // the floor and zero derivatives for that atom.
  double tab[2][10] = {{0.02, 0.1, 0.2, 0.3, 0, 0, 0, 0, 0, 0}, {0.02, -0.1, 0.4, 0.1, 0, 0, 0, 0, 0, 0}};
  const double coef[2] = {1.0, 1.0};
  const int idx[2] = {0, 1}, rng[3] = {0, 1, 2};
  double w = 0.6;
  bfg_partition_weight_hess(&w, nullptr, nullptr, coef, tab[0], idx, rng, 0, 10, 1, 0);
  EXPECT_NEAR(w, 0.6, 1e-15);
  w = 0.6;
  // Both functions have the value 0.02 and differ only in their derivatives, so the shares are
  // equal: 0.6 / 2 = 0.3.
  bfg_partition_weight_hess(&w, nullptr, nullptr, coef, tab[0], idx, rng, 1, 10, 2, 0);
  EXPECT_NEAR(w, 0.3, 1e-15);
  tab[1][0] = -0.01;
  std::vector<double> g(6, 5.0), H(36, 5.0);
  w = 0.6;
  bfg_partition_weight_hess(&w, g.data(), H.data(), coef, tab[0], idx, rng, 1, 10, 2, 2);
  // A share goes as the density to the power 4/3, with negative densities replaced by 1e-16. The
  // expected weight is about 5e-20, so the tolerance 1e-30 still tests some ten digits.
  const double P0 = std::pow(0.02, 4.0 / 3.0), P1 = std::pow(1e-16, 4.0 / 3.0);
  EXPECT_NEAR(w, 0.6 * P1 / (P0 + P1), 1e-30);
  // Entries 3 to 5 belong to the atom at the floor, whose density is a constant there and has no
  // derivative.
  for (int k = 3; k < 6; ++k) EXPECT_EQ(g[k], 0.0);
  for (int r = 3; r < 6; ++r)
    for (int col = 3; col <= r; ++col) EXPECT_EQ(H[r * 6 + col], 0.0);
  // Order 0 and 1 leave the arrays they do not compute untouched.
  g.assign(6, 5.0);
  H.assign(36, 5.0);
  bfg_partition_weight_hess(&w, g.data(), H.data(), coef, tab[0], idx, rng, 1, 10, 2, 0);
  for (double x : g) EXPECT_EQ(x, 5.0);
  bfg_partition_weight_hess(&w, g.data(), H.data(), coef, tab[0], idx, rng, 1, 10, 2, 1);
  for (double x : H) EXPECT_EQ(x, 5.0);
  mem(set, 0, -1);
}

TEST(AtomicPartition, OrbitalDensityDerivativesAgainstFiniteDifferences) {
  test::init_runtime(16, 4);
  std::vector<shell_input_rec> in(2);
  for (int k = 0; k < 2; ++k) {
    in[k] = shell_input_rec{};
    in[k].L = k;
    in[k].n = 1;
    in[k].exponent[0] = k == 0 ? 0.6 : 0.9;
    in[k].coef[0][0] = 1.0;
  }
  shell_set_rec* set = bas_shell_set_build(in.data(), 2, 0);
  Atoms m;
  const shell_set_rec* const sets[1] = {set};
  const int bindex[4] = {0, 0, 0, 0};
  basis_rec* b = bas_build(4, bindex, sets, m.coords.data());
  bfg_shell_cutoff_radii(b, 1e-300);
  const int nf = b->nf, nfa = nf / 4;
  std::vector<int> first(5), offset(4);
  for (int a = 0; a <= 4; ++a) first[a] = b->atom_first[a];
  // Each atom owns a square block of nfa * nfa coefficients. One s and one p shell give nfa = 4,
  // hence offsets 0, 16, 32 and 48.
  for (int a = 0; a < 4; ++a) offset[a] = a * nfa * nfa;
  std::vector<double> coefs(4 * nfa * nfa), occ(nf);
  for (std::size_t k = 0; k < coefs.size(); ++k) coefs[k] = std::sin(1.0 + 0.7 * k);
  // Every third orbital is empty, the others hold 0.5 or 0.75, so unoccupied orbitals are mixed in
  // among occupied ones.
  for (int f = 0; f < nf; ++f) occ[f] = (f % 3 == 1) ? 0.0 : 0.5 + 0.25 * (f % 2);
  const double pt[3] = {0.35, 0.4, 0.2};
  const int terminated[5] = {0, 1, 2, 3, -1};
  std::vector<double> rows(10 * nf), table(10 * nf);
  std::vector<int> num(nf), ranges(5);
  const int comp_of_row[10] = {0, 1, 2, 3, 4, 6, 9, 5, 7, 8}; // row entry -> component
  for (int own : {1, 2}) {
    weight_fn f = [&](double* w, double* g, double* H, std::vector<double>& xyz, int order) {
      b->coords = xyz.data();
      const int cnt =
          bfg_basis_values_d2(b, pt, terminated, rows.data(), num.data(), ranges.data());
      // The basis routine stores ten entries per function, while the orbital scheme wants cnt
      // values per component, with its second derivatives in another order. With cnt = 16, entry 6
      // of function 2 moves from rows[26] to table[9 * 16 + 2] = table[146].
      for (int k = 0; k < cnt; ++k)
        for (int e = 0; e < 10; ++e) table[comp_of_row[e] * cnt + k] = rows[10 * k + e];
      // cnt is passed as the table's stride and must be the same count used to fill it.
      bfg_partition_weight_orbital(own, 4, m.list.data(), ranges.data(), num.data(), table.data(),
                                   cnt, first.data(), offset.data(), occ.data(), coefs.data(), w,
                                   g, H, order);
    };
    check_derivatives(f, m.coords, m.list, own, 2e-6);
  }
  // All occupations 0: every atom at the floor, W = w0 / n.
  std::vector<double> none(nf, 0.0);
  double w = 0.8;
  // The table is left over from the loop, but with zero occupations its values contribute nothing;
  // four equal floors give 0.8 / 4 = 0.2.
  bfg_partition_weight_orbital(0, 4, m.list.data(), ranges.data(), num.data(), table.data(), nf,
                               first.data(), offset.data(), none.data(), coefs.data(), &w, nullptr,
                               nullptr, 0);
  EXPECT_NEAR(w, 0.2, 1e-15);
  mem(set, 0, -1);
}

} // namespace
}  // namespace atomic_partition_test
} // namespace talvero
