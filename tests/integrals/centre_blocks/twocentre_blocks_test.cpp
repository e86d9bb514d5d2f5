// Contracted two-centre fit blocks and point-potential blocks: atom blocks
// of contracted fit sets (s to g, shared exponents) against the independent
// quadrature ERIs with exponent-0 partners, the derivative matrices against
// central differences, the scatter's component selection, and the point
// blocks (plain, seven-component and two-set) against the quadrature ERIs
// with the point as a very tight normalised Gaussian.
#include "integrals/centre_blocks/twocentre_blocks.hpp"

#include "../estimate_test_support.hpp"
#include "integrals/hermite/onecentre_hermite.hpp"
#include "integrals/hermite/pair_hermite.hpp"
#include "integrals/pairs/pair_records.hpp"
#include "molecule/basis_record.hpp"
#include "runtime/memory_stack.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

namespace talvero {
namespace twocentre_blocks_test {
namespace {

using test::RefShell;
using test::ShellSpec;

constexpr double kPi = 3.14159265358979323846;

// Fit sets: shells of several L, one exponent shared by an s and a d shell,
// contracted and uncontracted shells.
const std::vector<ShellSpec> kFitX = {{0, {{4.0, 0.6}, {0.9, 0.5}}}, {0, {{0.3, 1.0}}},
                                      {1, {{1.6, 0.8}, {0.5, 0.4}}}, {2, {{0.9, 1.0}}},
                                      {3, {{1.1, 0.7}, {0.6, 0.5}}}, {4, {{0.8, 1.0}}}};
const std::vector<ShellSpec> kFitY = {{0, {{2.5, 1.0}}}, {1, {{0.7, 1.0}}},
                                      {2, {{1.3, 0.6}, {0.4, 0.9}}}, {3, {{0.9, 1.0}}},
                                      {4, {{1.0, 1.0}}}};

// Reference shells of a set at a centre, in set order (by L).
std::vector<RefShell> ref_shells(const shell_set_rec* set, std::array<double, 3> C) {
  std::vector<RefShell> out;
  for (int s = 0; s < set->ns; ++s) {
    RefShell r{set->shell_l[s], {}, {}, C};
    for (int e = 0; e < set->ne; ++e) {
      const double c = set->c1[e * set->ns + s];
      if (c == 0.0) continue;
      r.exps.push_back(set->exponent[e]);
      r.coefs.push_back(c);
    }
    out.push_back(r);
  }
  return out;
}

// Per-L one-centre lists of a set (released with the returned mark).
struct Lists {
  prim_centre_rec* table[12] = {};
  int counts[11] = {};
  Lists(const shell_set_rec* set, const double* C) {
    gint_onecentre_by_l(table, counts, set, C, 1);
    gint_onecentre_sph_by_l(table, counts, set);
  }
};

// (P on set 1 at C1 | Q on set 2 at C2) as nf2 x nf1 row-major (d = 0) or
// the three derivative matrices (d = 1).
std::vector<double> atoms(const shell_set_rec* s1, const shell_set_rec* s2,
                          std::array<double, 3> C1, std::array<double, 3> C2, int d, int code,
                          double omega) {
  void* mark = mem(nullptr, 8, 1);
  const Lists l1(s1, C1.data()), l2(s2, C2.data());
  std::vector<double> out(static_cast<std::size_t>(d == 0 ? 1 : 3) * s1->nf * s2->nf, -5.0);
  if (d == 0)
    gint_2c_atoms_block(out.data(), s1, s2, l1.table, l2.table, l1.counts, omega, l2.counts,
                        code);
  else
    gint_2c_atoms_grad(out.data(), s1, s2, l1.table, l2.table, l1.counts, omega, l2.counts,
                       code);
  mem(mark, 0, -1);
  return out;
}

TEST(TwoCentreBlocks, AtomBlockMatchesQuadratureReference) {
  test::init_runtime(32, 1);
  shell_set_rec* X = test::make_shell_set(kFitX);
  shell_set_rec* Y = test::make_shell_set(kFitY);
  const std::array<double, 3> C1 = {0.2, -0.3, 0.5}, C2 = {-1.1, 0.4, 1.3};
  const auto rx = ref_shells(X, C1), ry = ref_shells(Y, C2);
  // omega = 0 selects the plain operator whatever the code.
  for (int code : {0, 2, -1}) {
    const auto v = atoms(X, Y, C1, C2, 0, code, 0.0);
    int q0 = 0;
    for (const RefShell& b : ry) {
      int p0 = 0;
      for (const RefShell& a : rx) {
        const RefShell za{0, {0.0}, {1.0}, C1}, zb{0, {0.0}, {1.0}, C2};
        const auto ref = test::eri_reference(a, za, b, zb);
        const int na = 2 * a.L + 1, nb = 2 * b.L + 1;
        for (int mq = 0; mq < nb; ++mq)
          for (int mp = 0; mp < na; ++mp)
            EXPECT_NEAR(v[(q0 + mq) * X->nf + p0 + mp], ref[mp * nb + mq], 1e-10)
                << a.L << " " << b.L << " " << code;
        p0 += na;
      }
      q0 += 2 * b.L + 1;
    }
  }
  mem(X, 0, -1);
}

TEST(TwoCentreBlocks, DerivativeMatricesMatchCentralDifferences) {
  test::init_runtime(32, 1);
  shell_set_rec* X = test::make_shell_set(kFitX);
  shell_set_rec* Y = test::make_shell_set(kFitY);
  const std::array<double, 3> C1 = {0.2, -0.3, 0.5}, C2 = {-0.7, 0.4, 1.0};
  const double h = 1e-4;
  for (const auto& op : {std::pair{0, 0.0}, std::pair{-1, 0.8}}) {
    const auto g = atoms(X, Y, C1, C2, 1, op.first, op.second);
    const std::size_t n = static_cast<std::size_t>(X->nf) * Y->nf;
    double big = 0.0;
    for (double x : g) big = std::max(big, std::fabs(x));
    for (int k = 0; k < 3; ++k) {
      auto Cp = C1, Cm = C1;
      Cp[k] += h;
      Cm[k] -= h;
      const auto vp = atoms(X, Y, Cp, C2, 0, op.first, op.second);
      const auto vm = atoms(X, Y, Cm, C2, 0, op.first, op.second);
      for (std::size_t e = 0; e < n; ++e)
        EXPECT_NEAR(g[k * n + e], (vp[e] - vm[e]) / (2 * h), 1e-7 * big) << k << " " << e;
    }
  }
  mem(X, 0, -1);
}

TEST(TwoCentreBlocks, ScatterCopiesOnlyTheSelectedComponents) {
  // Two row shells (ci = 1) by one column shell (cj = 3), skip 1, three
  // components of a four-component source, into 3 matrices of 4 x 5 at
  // row 1, column 2.
  std::vector<double> src(2 * 4 * 3);
  for (std::size_t i = 0; i < src.size(); ++i) src[i] = 100.0 + static_cast<double>(i);
  std::vector<double> target(3 * 4 * 5, -1.0);
  gint_block_scatter2c(target.data(), src.data(), 5, 4, 2, 1, 3, 1, 1, 2, 1, 3);
  for (int k = 0; k < 3; ++k)
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 5; ++c) {
        double want = -1.0;
        if ((r == 1 || r == 2) && c >= 2) want = src[(r - 1) * 12 + (1 + k) * 3 + (c - 2)];
        EXPECT_EQ(target[k * 20 + r * 5 + c], want) << k << r << c;
      }
  gint_block_scatter2c(target.data(), src.data(), 5, 4, 0, 0, 3, 1, 0, 2, 0, 1);
  EXPECT_EQ(target[0], -1.0);
}

// Orbital sets of the point-potential tests: first and second coefficient
// matrices (the second only for the two-set builder).
struct OrbitalShell {
  int L;
  std::vector<double> exps, c1, c2;
};

shell_set_rec* orbital_set(const std::vector<OrbitalShell>& shells) {
  std::vector<shell_input_rec> in(shells.size());
  for (std::size_t k = 0; k < shells.size(); ++k) {
    in[k] = shell_input_rec{};
    in[k].L = shells[k].L;
    in[k].n = static_cast<int>(shells[k].exps.size());
    for (int p = 0; p < in[k].n; ++p) {
      in[k].exponent[p] = shells[k].exps[p];
      in[k].coef[0][p] = shells[k].c1[p];
      in[k].coef[1][p] = shells[k].c2[p];
    }
  }
  return bas_shell_set_build(in.data(), static_cast<int>(in.size()), 0);
}

const std::vector<OrbitalShell> kOrbA = {{0, {3.0, 0.7}, {0.5, 0.7}, {0.3, -0.4}},
                                         {1, {1.2, 0.4}, {0.6, 0.5}, {0.2, 0.9}},
                                         {2, {0.8}, {1.0}, {0.5}}};
const std::vector<OrbitalShell> kOrbB = {{0, {1.5}, {1.0}, {0.8}},
                                         {1, {0.9, 0.3}, {0.4, 0.7}, {-0.6, 0.3}}};

// Reference (a b | unit charge at point): the point as a normalised
// Gaussian of exponent 1e10, the fourth function an exponent-0 s.
std::vector<double> point_reference(const RefShell& a, const RefShell& b,
                                    std::array<double, 3> point) {
  const double z = 1e10;
  const RefShell c{0, {z}, {std::pow(z / kPi, 1.5)}, point}, d{0, {0.0}, {1.0}, point};
  return test::eri_reference(a, b, c, d); // [ma][mb]
}

// One (LA, LB) point block over a fresh pair list: kind 0 plain, 7 the
// seven-component builder, 2 the two-set builder.
std::vector<double> point_block(const shell_set_rec* A, const shell_set_rec* B,
                                std::array<double, 3> RA, std::array<double, 3> RB,
                                std::array<double, 3> point, int LA, int LB, int kind,
                                double thr = 0.0) {
  void* mark = mem(nullptr, 8, 1);
  prim_pair_rec* list = nullptr;
  int count = 0;
  const int extra = kind == 7 ? 1 : kind == 2 ? 2 : 0, copies = kind == 0 ? 1 : kind;
  gint_pairs_lblock(&list, &count, A, B, RA.data(), RB.data(), 1e-30, LA, LB, extra, copies);
  if (kind == 0) gint_pairexp_value(list, A, B, RA.data(), RB.data(), count, 0.0, LA, LB);
  if (kind == 7) gint_pairexp_grad(list, A, B, RA.data(), RB.data(), count, 0.0, LA, LB);
  if (kind == 2) gint_pairexp_value2(list, A, B, RA.data(), RB.data(), count, 0.0, LA, LB);
  const int per = (kind == 7 ? 7 : 1) * (2 * LA + 1) * (2 * LB + 1);
  std::vector<double> out(static_cast<std::size_t>(per) * A->l_count[LA] * B->l_count[LB], -9.0);
  if (kind == 0) gint_point_lblock(out.data(), point.data(), list, A, B, count, thr, LA, LB);
  if (kind == 7) gint_point_lblock_deriv(out.data(), point.data(), list, A, B, count, thr, LA, LB);
  if (kind == 2) gint_point_lblock_dual(out.data(), point.data(), list, A, B, count, thr, LA, LB);
  mem(mark, 0, -1);
  return out;
}

TEST(PointPotentialBlocks, PlainAndSevenComponentBlocksMatchReferences) {
  test::init_runtime(32, 1);
  shell_set_rec* A = orbital_set(kOrbA);
  shell_set_rec* B = orbital_set(kOrbB);
  const std::array<double, 3> RA = {0.1, 0.2, -0.3}, RB = {0.9, -0.5, 0.4}, C = {0.4, 0.6, 0.5};
  const auto ra = ref_shells(A, RA), rb = ref_shells(B, RB);
  const double h = 1e-4;
  for (int LA = 0; LA <= A->lmax; ++LA)
    for (int LB = 0; LB <= B->lmax; ++LB) {
      const int cA = 2 * LA + 1, cB = 2 * LB + 1, c = cA * cB;
      const int nA = A->l_count[LA], nB = B->l_count[LB];
      const auto v = point_block(A, B, RA, RB, C, LA, LB, 0);
      const auto g = point_block(A, B, RA, RB, C, LA, LB, 7);
      for (int sb = 0; sb < nB; ++sb)
        for (int sa = 0; sa < nA; ++sa) {
          const auto ref = point_reference(ra[A->l_first[LA] + sa], rb[B->l_first[LB] + sb], C);
          const std::size_t at = static_cast<std::size_t>(sb * nA + sa);
          for (int mb = 0; mb < cB; ++mb)
            for (int ma = 0; ma < cA; ++ma) {
              const int j = mb * cA + ma;
              EXPECT_NEAR(v[at * c + j], ref[ma * cB + mb], 1e-8) << LA << LB << sa << sb << j;
              EXPECT_NEAR(g[at * 7 * c + j], v[at * c + j], 1e-12);
            }
        }
      // Derivative blocks 1-3 (centre A) and 4-6 (centre B).
      for (int k = 0; k < 6; ++k) {
        auto Ap = RA, Am = RA, Bp = RB, Bm = RB;
        if (k < 3) {
          Ap[k] += h;
          Am[k] -= h;
        } else {
          Bp[k - 3] += h;
          Bm[k - 3] -= h;
        }
        const auto vp = point_block(A, B, Ap, Bp, C, LA, LB, 0);
        const auto vm = point_block(A, B, Am, Bm, C, LA, LB, 0);
        for (int s = 0; s < nA * nB; ++s)
          for (int j = 0; j < c; ++j)
            EXPECT_NEAR(g[(s * 7 + 1 + k) * c + j], (vp[s * c + j] - vm[s * c + j]) / (2 * h),
                        2e-7)
                << LA << LB << " k " << k;
      }
    }
  mem(A, 0, -1);
}

TEST(PointPotentialBlocks, TwoSetBlockAddsQuarterOfGradientProduct) {
  test::init_runtime(32, 1);
  // s shells only: grad(a).grad(b) of two s primitives is 4ab (r-A).(r-B)
  // times the product, i.e. the sum over x, y, z of p-p products with
  // coefficients -2a c; the system's p functions are sqrt(3) times x, y, z.
  const std::vector<OrbitalShell> sa = {{0, {2.0, 0.6}, {0.4, 0.8}, {0.7, -0.3}}};
  const std::vector<OrbitalShell> sb = {{0, {1.1, 0.35}, {0.9, 0.2}, {0.5, 0.6}}};
  shell_set_rec* A = orbital_set(sa);
  shell_set_rec* B = orbital_set(sb);
  const std::array<double, 3> RA = {0.0, 0.3, 0.1}, RB = {0.8, -0.2, 0.6}, C = {0.5, 0.5, -0.4};
  const auto v = point_block(A, B, RA, RB, C, 0, 0, 2);
  const auto ref1 = point_reference(ref_shells(A, RA)[0], ref_shells(B, RB)[0], C);
  RefShell pa{1, {2.0, 0.6}, {-2 * 2.0 * 0.7, -2 * 0.6 * -0.3}, RA};
  RefShell pb{1, {1.1, 0.35}, {-2 * 1.1 * 0.5, -2 * 0.35 * 0.6}, RB};
  const auto ref2 = point_reference(pa, pb, C);
  const double want = ref1[0] + 0.25 * (ref2[0] + ref2[4] + ref2[8]) / 3.0;
  EXPECT_NEAR(v[0], want, 1e-8);
  // A threshold above every pair's size leaves the block zero.
  const auto none = point_block(A, B, RA, RB, C, 0, 0, 2, 1e30);
  EXPECT_EQ(none[0], 0.0);
  mem(A, 0, -1);
}

} // namespace
}  // namespace twocentre_blocks_test
} // namespace talvero
