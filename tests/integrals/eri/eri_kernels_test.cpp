#include "integrals/eri/eri_kernels.hpp"

#include "../estimate_test_support.hpp"
#include "integrals/hermite/boys.hpp"
#include "integrals/hermite/hermite_codes.hpp"
#include "integrals/hermite/hermite_coulomb.hpp"
#include "integrals/hermite/pair_hermite.hpp"
#include "integrals/pairs/pair_records.hpp"
#include "molecule/basis_record.hpp"
#include "runtime/memory_stack.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace talvero {
namespace eri_kernels_test {
namespace {

using test::RefShell;
using test::ShellSpec;
using test::TestBasis;

class EriKernels : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(256, 4); }
};

double max_abs(const std::vector<double>& v) {
  double m = 0.0;
  for (double x : v) m = std::max(m, std::fabs(x));
  return m;
}

struct List {
  prim_pair_rec* head = nullptr;
  int n = 0;
};

// (L1, L2) block list of two atoms, first atom x, second atom y; value
// expansions (one set) or, with rel, the product and gradient-product sets.
List lblock_list(const basis_rec* basis, int x, int L1, int y, int L2, bool rel = false) {
  List l;
  const shell_set_rec* s1 = basis->sets[x];
  const shell_set_rec* s2 = basis->sets[y];
  const double* p1 = basis->coords + 3 * x;
  const double* p2 = basis->coords + 3 * y;
  gint_pairs_lblock(&l.head, &l.n, s1, s2, p1, p2, 0.0, L1, L2, rel ? 2 : 0, rel ? 2 : 1);
  if (l.n == 0) return l;
  if (rel)
    gint_pairexp_value2(l.head, s1, s2, p1, p2, l.n, 0.0, L1, L2);
  else
    gint_pairexp_value(l.head, s1, s2, p1, p2, l.n, 0.0, L1, L2);
  return l;
}

int shell_index(const basis_rec* basis, int atom, int L, int s) {
  return basis->atom_first_shell[atom] + basis->sets[atom]->l_first[L] + s;
}

// Contracted block of groups (i, la) (j, lb) (k, lc) (l, ld) by
// int2e_eri_block_contract; empty when a list is empty.
std::vector<double> block(const basis_rec* basis, int i, int la, int j, int lb, int k, int lc,
                          int l, int ld, const double* op = nullptr, bool rel = false) {
  const shell_set_rec* const* S = basis->sets;
  const List bra = lblock_list(basis, j, lb, i, la, rel);
  if (bra.n == 0) return {};
  const List ket = lblock_list(basis, l, ld, k, lc, rel);
  std::vector<double> out;
  if (ket.n > 0) {
    const std::size_t size = static_cast<std::size_t>(S[i]->l_count[la]) * S[j]->l_count[lb] *
                             S[k]->l_count[lc] * S[l]->l_count[ld] * (2 * la + 1) *
                             (2 * lb + 1) * (2 * lc + 1) * (2 * ld + 1);
    out.assign(size, -7.0);
    if (rel)
      int2e_eri_block_contract_rel(out.data(), ket.head, bra.head, S[l], S[k], 0.0, S[j], S[i],
                                   ket.n, bra.n, ld, lc, lb, la);
    else
      int2e_eri_block_contract(out.data(), op, ket.head, bra.head, S[l], S[k], 0.0, S[j], S[i],
                               ket.n, bra.n, ld, lc, lb, la);
    mem(ket.head, 0, -1);
  }
  mem(bra.head, 0, -1);
  return out;
}

// Every shell quartet of a group block against the independent reference.
void expect_block_matches_reference(const basis_rec* basis, const std::vector<RefShell>& ref,
                                    int i, int la, int j, int lb, int k, int lc, int l, int ld,
                                    double rel_tol) {
  const auto out = block(basis, i, la, j, lb, k, lc, l, ld);
  ASSERT_FALSE(out.empty());
  const shell_set_rec* const* S = basis->sets;
  const int ni = S[i]->l_count[la], nj = S[j]->l_count[lb];
  const int nk = S[k]->l_count[lc], nl = S[l]->l_count[ld];
  const std::size_t f = static_cast<std::size_t>(2 * la + 1) * (2 * lb + 1) * (2 * lc + 1) *
                        (2 * ld + 1);
  for (int a = 0; a < ni; ++a)
    for (int b = 0; b < nj; ++b)
      for (int c = 0; c < nk; ++c)
        for (int d = 0; d < nl; ++d) {
          const auto expect = test::eri_reference(
              ref[shell_index(basis, i, la, a)], ref[shell_index(basis, j, lb, b)],
              ref[shell_index(basis, k, lc, c)], ref[shell_index(basis, l, ld, d)]);
          const double scale = std::max(max_abs(expect), 1e-3); // blocks zero by symmetry
          const double* got = out.data() + (((a * nj + b) * nk + c) * nl + d) * f;
          for (std::size_t x = 0; x < f; ++x)
            ASSERT_NEAR(got[x], expect[x], rel_tol * scale)
                << "L " << la << lb << lc << ld << " shells " << a << b << c << d << " at " << x;
        }
}

// Contracted groups of s, p and d (general contraction in s) on three atoms,
// every L combination with bra and ket on different atom pairs.
TEST_F(EriKernels, BlockContractionMatchesReferenceThroughD) {
  TestBasis tb({0.0, 0.0, 0.0, 1.3, -0.4, 0.7, -0.9, 1.1, 0.5});
  const basis_rec* basis = tb.basis;
  const auto ref = test::reference_shells(basis);
  const int atoms[][4] = {{0, 1, 2, 0}, {1, 0, 0, 2}, {0, 0, 0, 0}, {2, 1, 1, 2}};
  for (const auto& q : atoms)
    for (int la = 0; la <= basis->sets[q[0]]->lmax; ++la)
      for (int lb = 0; lb <= basis->sets[q[1]]->lmax; ++lb)
        for (int lc = 0; lc <= basis->sets[q[2]]->lmax; ++lc)
          for (int ld = 0; ld <= basis->sets[q[3]]->lmax; ++ld)
            expect_block_matches_reference(basis, ref, q[0], la, q[1], lb, q[2], lc, q[3], ld,
                                           1e-11);
}

// The two-lane and four-lane forms of the kernels give the same blocks bit
// for bit, with couples near (Taylor form of the Boys function) and far
// apart (asymptotic form), and on one centre.
TEST_F(EriKernels, BlockContractionSameInNarrowAndWideLanes) {
  TestBasis tb({0.0, 0.0, 0.0, 1.3, -0.4, 0.7, 7.5, 6.0, -5.5});
  const basis_rec* basis = tb.basis;
  const int atoms[][4] = {{0, 1, 2, 0}, {2, 2, 0, 1}, {0, 0, 0, 0}};
  const bool wide = int2e_wide_kernels_in_use();
  for (const auto& q : atoms)
    for (int la = 0; la <= basis->sets[q[0]]->lmax; ++la)
      for (int lb = 0; lb <= basis->sets[q[1]]->lmax; ++lb)
        for (int lc = 0; lc <= basis->sets[q[2]]->lmax; ++lc)
          for (int ld = 0; ld <= basis->sets[q[3]]->lmax; ++ld) {
            int2e_wide_kernels(true);
            const auto a = block(basis, q[0], la, q[1], lb, q[2], lc, q[3], ld);
            int2e_wide_kernels(false);
            const auto b = block(basis, q[0], la, q[1], lb, q[2], lc, q[3], ld);
            ASSERT_EQ(a.size(), b.size());
            for (std::size_t x = 0; x < a.size(); ++x)
              ASSERT_EQ(a[x], b[x]) << "L " << la << lb << lc << ld << " at " << x;
          }
  int2e_wide_kernels(wide);
}

// f, g and h shells (two-primitive contractions) against the reference
// (whose quadrature is exact up to a total angular momentum of 15).
TEST_F(EriKernels, BlockContractionMatchesReferenceForFAndG) {
  const std::vector<ShellSpec> heavy = {{0, {{4.0, 0.6}, {0.9, 0.5}}},
                                        {2, {{1.1, 0.7}, {0.4, 0.4}}},
                                        {3, {{0.9, 0.8}, {0.35, 0.3}}},
                                        {4, {{0.7, 1.0}}},
                                        {5, {{0.8, 1.0}}}};
  const std::vector<ShellSpec> light = {{1, {{1.4, 0.5}, {0.45, 0.6}}}, {3, {{0.6, 1.0}}}};
  shell_set_rec* s0 = test::make_shell_set(heavy);
  shell_set_rec* s1 = test::make_shell_set(light);
  std::vector<double> xyz = {0.1, -0.2, 0.3, 1.2, 0.5, -0.6};
  const int index[2] = {0, 1};
  const shell_set_rec* const sets[2] = {s0, s1};
  basis_rec* basis = bas_build(2, index, sets, xyz.data());
  const auto ref = test::reference_shells(basis);
  const int cases[][8] = {{0, 4, 1, 3, 0, 3, 1, 1}, {1, 3, 0, 4, 1, 1, 0, 0},
                          {0, 4, 0, 4, 1, 1, 1, 3}, {0, 3, 1, 3, 0, 2, 1, 3},
                          {0, 4, 0, 3, 0, 4, 0, 2}, {1, 3, 1, 3, 0, 4, 1, 1},
                          {0, 5, 0, 5, 0, 5, 0, 0}, {0, 5, 1, 1, 0, 5, 0, 0}};
  for (const auto& c : cases)
    expect_block_matches_reference(basis, ref, c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7],
                                   1e-10);
  mem(s0, 0, -1);
}

// General contraction: several shells of one L over the same exponents,
// so that one primitive quartet serves several shell quartets.
TEST_F(EriKernels, GeneralContractionMatchesReference) {
  const std::vector<ShellSpec> heavy = {{0, {{6.0, 0.3}, {1.4, 0.6}, {0.4, 0.2}}},
                                        {0, {{6.0, -0.1}, {1.4, -0.3}, {0.4, 0.9}}},
                                        {0, {{0.4, 1.0}}},
                                        {1, {{2.0, 0.4}, {0.5, 0.7}}},
                                        {1, {{2.0, -0.2}, {0.5, 1.1}}},
                                        {2, {{0.9, 1.0}}}};
  const std::vector<ShellSpec> light = {{0, {{2.5, 0.5}, {0.45, 0.6}}},
                                        {0, {{2.5, 0.1}, {0.45, -0.8}}},
                                        {1, {{0.7, 1.0}}}};
  shell_set_rec* s0 = test::make_shell_set(heavy);
  shell_set_rec* s1 = test::make_shell_set(light);
  std::vector<double> xyz = {0.0, 0.1, 0.0, 1.1, -0.5, 0.6, -0.4, 0.9, -0.8};
  const int index[3] = {0, 1, 1};
  const shell_set_rec* const sets[2] = {s0, s1};
  const basis_rec* basis = bas_build(3, index, sets, xyz.data());
  const auto ref = test::reference_shells(basis);
  const int cases[][8] = {{0, 0, 1, 0, 0, 0, 2, 0}, {0, 1, 0, 0, 1, 0, 2, 1},
                          {0, 1, 0, 1, 1, 1, 0, 2}, {1, 0, 2, 0, 0, 1, 0, 0},
                          {0, 2, 1, 0, 0, 1, 1, 0}, {2, 1, 0, 1, 1, 0, 0, 0}};
  for (const auto& c : cases)
    expect_block_matches_reference(basis, ref, c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7],
                                   1e-11);
  mem(s0, 0, -1);
}

// (hh|hh) over two atoms, beyond the reference's exact range and through
// the contraction path without the dense table copy, against the pair-list
// kernel over shell-pair lists (contraction coefficients in the expansions).
TEST_F(EriKernels, HighOrderBlocksAgreeWithPairListKernel) {
  shell_set_rec* s0 = test::make_shell_set({{5, {{1.3, 0.6}, {0.5, 0.8}}}});
  shell_set_rec* s1 = test::make_shell_set({{5, {{0.9, 1.0}}}});
  std::vector<double> xyz = {0.1, 0.0, -0.2, 0.8, 0.4, 0.3};
  const int index[2] = {0, 1};
  const shell_set_rec* const sets[2] = {s0, s1};
  const basis_rec* basis = bas_build(2, index, sets, xyz.data());
  const auto out = block(basis, 1, 5, 0, 5, 1, 5, 0, 5);
  ASSERT_EQ(out.size(), 14641u);
  prim_pair_rec** t = nullptr;
  int* n = nullptr;
  // First atom 0, second atom 1: (1 0 | 1 0) with list 1 = list 2.
  gint_pairs_by_shell(&t, &n, basis->sets[0], basis->sets[1], basis->coords, basis->coords + 3,
                      0.0, 0, 1);
  gint_pairexp_shellpairs(t, basis->sets[0], basis->sets[1], basis->coords, basis->coords + 3);
  std::vector<double> ref(14641);
  int2e_eri_pairlist_kernel(ref.data(), t[0], t[0], n[0], n[0], 121, 0.0, 121);
  const double scale = max_abs(ref);
  for (std::size_t x = 0; x < ref.size(); ++x) ASSERT_NEAR(out[x], ref[x], 1e-11 * scale) << x;
  mem(s0, 0, -1);
}

// The full tensor of a three-atom basis from blocks of every group quartet
// has the eight-fold permutational symmetry.
TEST_F(EriKernels, FullTensorHasEightFoldSymmetry) {
  TestBasis tb({0.0, 0.0, 0.0, 1.3, -0.4, 0.7, -0.9, 1.1, 0.5});
  const basis_rec* basis = tb.basis;
  const int N = basis->nf;
  std::vector<double> T(static_cast<std::size_t>(N) * N * N * N, 0.0);
  const auto first = [&](int atom, int L, int s) {
    return basis->shell_first[shell_index(basis, atom, L, s)];
  };
  const shell_set_rec* const* S = basis->sets;
  for (int i = 0; i < basis->natom; ++i)
    for (int j = 0; j < basis->natom; ++j)
      for (int k = 0; k < basis->natom; ++k)
        for (int l = 0; l < basis->natom; ++l)
          for (int la = 0; la <= S[i]->lmax; ++la)
            for (int lb = 0; lb <= S[j]->lmax; ++lb)
              for (int lc = 0; lc <= S[k]->lmax; ++lc)
                for (int ld = 0; ld <= S[l]->lmax; ++ld) {
                  const auto out = block(basis, i, la, j, lb, k, lc, l, ld);
                  ASSERT_FALSE(out.empty());
                  const int na = 2 * la + 1, nb = 2 * lb + 1, nc = 2 * lc + 1, nd = 2 * ld + 1;
                  std::size_t x = 0;
                  for (int a = 0; a < S[i]->l_count[la]; ++a)
                    for (int b = 0; b < S[j]->l_count[lb]; ++b)
                      for (int c = 0; c < S[k]->l_count[lc]; ++c)
                        for (int d = 0; d < S[l]->l_count[ld]; ++d)
                          for (int ma = 0; ma < na; ++ma)
                            for (int mb = 0; mb < nb; ++mb)
                              for (int mc = 0; mc < nc; ++mc)
                                for (int md = 0; md < nd; ++md) {
                                  const std::size_t A = first(i, la, a) + ma,
                                                    B = first(j, lb, b) + mb,
                                                    C = first(k, lc, c) + mc,
                                                    D = first(l, ld, d) + md;
                                  T[((A * N + B) * N + C) * N + D] = out[x++];
                                }
                }
  const auto at = [&](std::size_t a, std::size_t b, std::size_t c, std::size_t d) {
    return T[((a * N + b) * N + c) * N + d];
  };
  double largest = 0.0;
  for (double v : T) largest = std::max(largest, std::fabs(v));
  for (std::size_t a = 0; a < static_cast<std::size_t>(N); ++a)
    for (std::size_t b = 0; b < static_cast<std::size_t>(N); ++b)
      for (std::size_t c = 0; c < static_cast<std::size_t>(N); ++c)
        for (std::size_t d = 0; d < static_cast<std::size_t>(N); ++d) {
          const double v = at(a, b, c, d);
          const double tol = 1e-13 * largest;
          ASSERT_NEAR(at(b, a, c, d), v, tol);
          ASSERT_NEAR(at(a, b, d, c), v, tol);
          ASSERT_NEAR(at(b, a, d, c), v, tol);
          ASSERT_NEAR(at(c, d, a, b), v, tol);
          ASSERT_NEAR(at(d, c, a, b), v, tol);
          ASSERT_NEAR(at(c, d, b, a), v, tol);
          ASSERT_NEAR(at(d, c, b, a), v, tol);
        }
}

// Atoms of one s shell with the given primitives; releasing `set` frees both.
struct SAtoms {
  shell_set_rec* set;
  basis_rec* basis;
};
SAtoms s_atoms(std::vector<double>& xyz, const std::vector<std::pair<double, double>>& prims,
               int natom = 1) {
  shell_set_rec* set = test::make_shell_set({{0, prims}});
  std::vector<int> index(natom, 0);
  const shell_set_rec* const sets[1] = {set};
  return {set, bas_build(natom, index.data(), sets, xyz.data())};
}

double s_norm(double a) { return std::pow(2.0 * a / M_PI, 0.75); }

// A normalised s function of exponent a: (ss|ss) = 2 sqrt(a/pi).
TEST_F(EriKernels, NormalisedSFunctionSelfRepulsion) {
  for (const double a : {0.05, 1.0, 37.5}) {
    std::vector<double> xyz = {0.3, -0.1, 0.2};
    const SAtoms at = s_atoms(xyz, {{a, s_norm(a)}});
    const auto out = block(at.basis, 0, 0, 0, 0, 0, 0, 0, 0);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_NEAR(out[0], 2.0 * std::sqrt(a / M_PI), 1e-14 * std::sqrt(a)) << a;
    mem(at.set, 0, -1);
  }
}

// H2 in STO-3G (zeta 1.24) at R = 1.4 bohr: the textbook integrals.
TEST_F(EriKernels, HydrogenMoleculeStoThreeG) {
  const double z2 = 1.24 * 1.24;
  const double e[3] = {2.227660 * z2, 0.405771 * z2, 0.109818 * z2};
  const double c[3] = {0.154329, 0.535328, 0.444635};
  std::vector<std::pair<double, double>> prims;
  for (int k = 0; k < 3; ++k) prims.push_back({e[k], c[k] * s_norm(e[k])});
  std::vector<double> xyz = {0.0, 0.0, 0.0, 0.0, 0.0, 1.4};
  const SAtoms at = s_atoms(xyz, prims, 2);
  const basis_rec* basis = at.basis;
  const double v1111 = block(basis, 0, 0, 0, 0, 0, 0, 0, 0)[0];
  const double v1122 = block(basis, 0, 0, 0, 0, 1, 0, 1, 0)[0];
  const double v2111 = block(basis, 1, 0, 0, 0, 0, 0, 0, 0)[0];
  const double v2121 = block(basis, 1, 0, 0, 0, 1, 0, 0, 0)[0];
  EXPECT_NEAR(v1111, 0.7746, 1e-4);
  EXPECT_NEAR(v1122, 0.5697, 1e-4);
  EXPECT_NEAR(v2111, 0.4441, 1e-4);
  EXPECT_NEAR(v2121, 0.2970, 1e-4);
  // (22|22) = (11|11) by symmetry of the molecule.
  EXPECT_NEAR(block(basis, 1, 0, 1, 0, 1, 0, 1, 0)[0], v1111, 1e-14);
  mem(at.set, 0, -1);
}

// Shell-pair lists (coefficients carried in the expansions) through the
// pair-list kernel in both loop orders against the reference.
TEST_F(EriKernels, PairListKernelBothLoopOrdersMatchReference) {
  TestBasis tb({0.0, 0.0, 0.0, 1.3, -0.4, 0.7, -0.9, 1.1, 0.5});
  const basis_rec* basis = tb.basis;
  const auto ref = test::reference_shells(basis);
  const shell_set_rec* s0 = basis->sets[0];
  const shell_set_rec* s2 = basis->sets[2];
  const double* r0 = basis->coords;
  const double* r2 = basis->coords + 6;
  prim_pair_rec** t00 = nullptr;
  prim_pair_rec** t20 = nullptr;
  int *n00 = nullptr, *n20 = nullptr;
  gint_pairs_by_shell(&t00, &n00, s0, s0, r0, r0, 0.0, 0, 1);
  gint_pairexp_shellpairs(t00, s0, s0, r0, r0);
  gint_pairs_by_shell(&t20, &n20, s2, s0, r2, r0, 0.0, 0, 1);
  gint_pairexp_shellpairs(t20, s2, s0, r2, r0);
  const int first0 = basis->atom_first_shell[0], first2 = basis->atom_first_shell[2];
  std::vector<double> out(2000), swapped(2000);
  int both = 0;
  for (int x = 0; x < s0->ns * s0->ns; ++x)
    for (int y = 0; y < s2->ns * s0->ns; ++y) {
      // List 1: (first atom 0 shell x % ns, second atom 0 shell x / ns);
      // list 2: (first atom 2, second atom 0).
      const int d = x % s0->ns, c = x / s0->ns, b = y % s2->ns, a = y / s2->ns;
      const int nd = 2 * s0->shell_l[d] + 1, nc = 2 * s0->shell_l[c] + 1;
      const int nb = 2 * s2->shell_l[b] + 1, na = 2 * s0->shell_l[a] + 1;
      const int m1 = nc * nd, m2 = na * nb;
      const int N1 = n00[x], N2 = n20[y];
      int2e_eri_pairlist_kernel(out.data(), t00[x], t20[y], N1, N2, m1, 0.0, m2);
      int2e_eri_pairlist_kernel(swapped.data(), t20[y], t00[x], N2, N1, m2, 0.0, m1);
      if (N1 != N2) ++both;
      const auto expect = test::eri_reference(ref[first0 + a], ref[first2 + b], ref[first0 + c],
                                              ref[first0 + d]);
      const double scale = max_abs(expect);
      for (int ma = 0; ma < na; ++ma)
        for (int mb = 0; mb < nb; ++mb)
          for (int mc = 0; mc < nc; ++mc)
            for (int md = 0; md < nd; ++md) {
              const double v = expect[((ma * nb + mb) * nc + mc) * nd + md];
              const int i1 = mc * nd + md, i2 = ma * nb + mb;
              ASSERT_NEAR(out[i2 * m1 + i1], v, 1e-11 * scale);
              ASSERT_NEAR(swapped[i1 * m2 + i2], v, 1e-11 * scale);
            }
    }
  EXPECT_GT(both, 5);
  mem(t00, 0, -1);
}

// The two contraction orders of one record couple agree (swapping the
// records transposes the block), and the threshold rule: a couple whose
// bound equals thr is skipped by the primitive kernel and kept by the
// pair-list kernel; records that all fail leave zeros.
TEST_F(EriKernels, PrimitiveKernelSidesAndThresholdEquality) {
  TestBasis tb({0.0, 0.0, 0.0, 1.3, -0.4, 0.7, -0.9, 1.1, 0.5});
  const basis_rec* basis = tb.basis;
  const List l1 = lblock_list(basis, 0, 2, 1, 1); // d on 0, p on 1
  const List l2 = lblock_list(basis, 2, 0, 0, 0); // s on 2, s on 0
  const int m1 = 15, m2 = 1;
  ASSERT_EQ(l1.n, 1);
  ASSERT_GE(l2.n, 3);
  const prim_pair_rec& r1 = l1.head[0];
  const prim_pair_rec& r2 = l2.head[2];
  std::vector<double> a(m1 * m2), b(m1 * m2);
  ASSERT_EQ(int2e_eri_prim_kernel(a.data(), nullptr, &r1, &r2, m1, m2, 0.0), 0);
  ASSERT_EQ(int2e_eri_prim_kernel(b.data(), nullptr, &r2, &r1, m2, m1, 0.0), 0);
  for (int i = 0; i < m1; ++i) EXPECT_NEAR(a[i], b[i], 1e-14 * max_abs(a));

  const double pf = r1.K * r2.K * (1.0 / kTwoPi52);
  const double bound = std::fabs(std::sqrt(r1.p * r2.p / (r1.p + r2.p)) * pf);
  std::vector<double> c(m1, 5.0);
  EXPECT_EQ(int2e_eri_prim_kernel(c.data(), nullptr, &r1, &r2, m1, m2, bound), 1);
  EXPECT_EQ(c[0], 5.0);
  int2e_eri_pairlist_kernel(c.data(), &r1, &r2, 1, 1, m1, bound, m2);
  for (int i = 0; i < m1; ++i) EXPECT_NEAR(c[i], a[i], 1e-14 * max_abs(a));
  int2e_eri_pairlist_kernel(c.data(), &r1, &r2, 1, 1, m1, std::nextafter(bound, HUGE_VAL), m2);
  for (int i = 0; i < m1; ++i) EXPECT_EQ(c[i], 0.0);
  mem(l1.head, 0, -1);
}

// The pair-list kernel (Taylor form of the Boys function) against sums of
// the primitive kernel (fitted form) on both loop orders, by the distance of
// the two pairs from T = 0 across the switch to the asymptotic form at
// T = 2n + 36 (about 8.4 bohr for the d d | p p couple).
TEST_F(EriKernels, PairListKernelAgreesWithPrimitiveKernelAtEveryDistance) {
  for (double R : {0.0, 0.3, 1.7, 6.0, 8.2, 8.6, 15.0}) {
    TestBasis tb({0.0, 0.0, 0.0, R, 0.0, 0.0});
    const List dd = lblock_list(tb.basis, 0, 2, 0, 2);
    const List ss = lblock_list(tb.basis, 1, 0, 1, 0);
    const List pp = lblock_list(tb.basis, 1, 1, 1, 1);
    ASSERT_EQ(dd.n, 1);
    ASSERT_GT(ss.n, 1);
    for (const List* ket : {&ss, &pp}) {
      const int m1 = 25, m2 = ket == &ss ? 1 : 9;
      std::vector<double> expect(m1 * m2, 0.0), one(m1 * m2), a(m1 * m2), b(m1 * m2);
      for (int k = 0; k < ket->n; ++k) {
        int2e_eri_prim_kernel(one.data(), nullptr, dd.head, ket->head + k, m1, m2, 0.0);
        for (int x = 0; x < m1 * m2; ++x) expect[x] += one[x];
      }
      int2e_eri_pairlist_kernel(a.data(), dd.head, ket->head, dd.n, ket->n, m1, 0.0, m2);
      int2e_eri_pairlist_kernel(b.data(), ket->head, dd.head, ket->n, dd.n, m2, 0.0, m1);
      const double scale = max_abs(expect);
      ASSERT_GT(scale, 0.0) << R;
      for (int i2 = 0; i2 < m2; ++i2)
        for (int i1 = 0; i1 < m1; ++i1) {
          const double v = expect[i2 * m1 + i1];
          EXPECT_NEAR(a[i2 * m1 + i1], v, 1e-13 * scale) << R << " " << i1 << " " << i2;
          EXPECT_NEAR(b[i1 * m2 + i2], v, 1e-13 * scale) << R << " " << i1 << " " << i2;
        }
    }
    mem(tb.mark, 0, -1);
  }
}

// Operator records on s functions: erf(sqrt(w) r)/r alone (c1 = 0) from the
// closed form, the complementary split c1/r + c2 erf = 1/r - erf, and the
// same operators through the block contraction.
TEST_F(EriKernels, OperatorRecordsOnSFunctions) {
  std::vector<double> xyz = {0.0, 0.0, 0.0, 0.4, -1.1, 0.8};
  const SAtoms at = s_atoms(xyz, {{0.8, s_norm(0.8)}, {2.5, 0.3}}, 2);
  const basis_rec* basis = at.basis;
  const List bra = lblock_list(basis, 0, 0, 1, 0);
  const List ket = lblock_list(basis, 1, 0, 1, 0);
  const double w = 0.7;
  const double erf_only[3] = {w, 0.0, 1.0}, erfc[3] = {w, 1.0, -1.0};
  for (int x = 0; x < bra.n; ++x)
    for (int y = 0; y < ket.n; ++y) {
      const prim_pair_rec& r1 = ket.head[y];
      const prim_pair_rec& r2 = bra.head[x];
      double plain = 0, lr = 0, sr = 0;
      ASSERT_EQ(int2e_eri_prim_kernel(&plain, nullptr, &r1, &r2, 1, 1, 0.0), 0);
      ASSERT_EQ(int2e_eri_prim_kernel(&lr, erf_only, &r1, &r2, 1, 1, 0.0), 0);
      ASSERT_EQ(int2e_eri_prim_kernel(&sr, erfc, &r1, &r2, 1, 1, 0.0), 0);
      const double p = r1.p, q = r2.p, rho = p * q / (p + q), mu = rho * w / (rho + w);
      double R2 = 0.0;
      for (int k = 0; k < 3; ++k) R2 += (r1.P[k] - r2.P[k]) * (r1.P[k] - r2.P[k]);
      double F0[1], G0[1];
      gint_boys_reference(F0, 0, rho * R2);
      gint_boys_reference(G0, 0, mu * R2);
      const double norm = r1.K * r2.K * r1.buf[0] * r2.buf[0] / (2.0 * std::pow(M_PI, 2.5)) *
                          std::sqrt(rho);
      EXPECT_NEAR(plain, norm * F0[0], 1e-13 * std::fabs(plain));
      EXPECT_NEAR(lr, norm * std::sqrt(mu / rho) * G0[0], 1e-13 * std::fabs(plain));
      EXPECT_NEAR(sr, plain - lr, 1e-13 * std::fabs(plain));
    }
  // The contracted block with an operator record: the coefficient-weighted
  // sum of the primitive values.
  const shell_set_rec* set = basis->sets[0];
  for (const double* op : {static_cast<const double*>(nullptr), erf_only, erfc}) {
    double expect = 0.0;
    for (int x = 0; x < bra.n; ++x)
      for (int y = 0; y < ket.n; ++y) {
        double v = 0.0;
        int2e_eri_prim_kernel(&v, op, &ket.head[y], &bra.head[x], 1, 1, 0.0);
        expect += set->c1[bra.head[x].ia] * set->c1[bra.head[x].ib] * set->c1[ket.head[y].ia] *
                  set->c1[ket.head[y].ib] * v;
      }
    const auto got = block(basis, 1, 0, 0, 0, 1, 0, 1, 0, op);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_NEAR(got[0], expect, 1e-14 * std::fabs(expect));
  }
  mem(at.set, 0, -1);
}

// Scalar-relativistic contraction: with zero second coefficients it equals
// the plain contraction. With second coefficients B on the ket only, the
// difference to the plain block is (ab | grad c . grad d)/4 over the B
// contractions of c and d, which equals 1/4 sum_x d2/dC_x dD_x (ab|cd)
// (central differences of the reference).
TEST_F(EriKernels, RelativisticContractionMatchesPlainAndGradientProducts) {
  const auto set_with = [](double f2) {
    std::vector<shell_input_rec> in(3);
    const double ex[3][2] = {{3.0, 0.7}, {1.5, 0.5}, {0.9, 0.9}};
    const int L[3] = {0, 1, 2};
    for (int k = 0; k < 3; ++k) {
      in[k] = shell_input_rec{};
      in[k].L = L[k];
      in[k].n = k == 2 ? 1 : 2;
      for (int p = 0; p < in[k].n; ++p) {
        in[k].exponent[p] = ex[k][p];
        in[k].coef[0][p] = 0.5 + 0.3 * p;
        in[k].coef[1][p] = f2 * (0.8 - 0.5 * p);
      }
    }
    return bas_shell_set_build(in.data(), 3, 1);
  };
  shell_set_rec* large = set_with(0.0);
  shell_set_rec* both = set_with(1.0);
  std::vector<double> xyz = {0.0, 0.0, 0.0, 0.9, -0.3, 0.4};
  {
    const int index[2] = {0, 0};
    const shell_set_rec* const sets[1] = {large};
    basis_rec* basis = bas_build(2, index, sets, xyz.data());
    for (int la = 0; la <= 2; ++la)
      for (int lc = 0; lc <= 1; ++lc) {
        const auto r = block(basis, 0, la, 1, 1, 1, lc, 0, 2, nullptr, true);
        const auto v = block(basis, 0, la, 1, 1, 1, lc, 0, 2);
        ASSERT_EQ(r.size(), v.size());
        const double scale = max_abs(v);
        for (std::size_t x = 0; x < v.size(); ++x) ASSERT_NEAR(r[x], v[x], 1e-12 * scale);
      }
    mem(basis, 0, -1);
  }
  // Atoms 0, 1 (bra, first coefficients only) and 2, 3 (ket, both).
  std::vector<double> xyz4 = {0.0, 0.0, 0.0, 0.9, -0.3, 0.4, -0.5, 0.6, 0.2, 0.3, 0.8, -0.7};
  const int index[4] = {0, 0, 1, 1};
  const shell_set_rec* const sets[2] = {large, both};
  basis_rec* basis = bas_build(4, index, sets, xyz4.data());
  const auto ref = [&](int atom, int L, double dx, int axis, bool second) {
    const shell_set_rec* s = basis->sets[atom];
    RefShell r;
    r.L = L;
    r.centre = {basis->coords[3 * atom], basis->coords[3 * atom + 1],
                basis->coords[3 * atom + 2]};
    if (axis >= 0) r.centre[axis] += dx;
    const int sh = s->l_first[L];
    for (int e = 0; e < s->ne; ++e) {
      const double c = (second ? s->c2 : s->c1)[e * s->ns + sh];
      if (c == 0.0) continue;
      r.exps.push_back(s->exponent[e]);
      r.coefs.push_back(c);
    }
    return r;
  };
  // The gradient-product side as ket (atoms 2, 3) and as bra.
  const int cases[][4] = {{0, 1, 1, 0}, {1, 0, 1, 1}, {2, 0, 0, 0}};
  for (const bool grad_ket : {true, false})
    for (const auto& L : cases) {
      const int A = grad_ket ? 0 : 2, B = grad_ket ? 1 : 3, C = grad_ket ? 2 : 0,
                D = grad_ket ? 3 : 1;
      const int La = grad_ket ? L[0] : L[2], Lb = grad_ket ? L[1] : L[3];
      const int Lc = grad_ket ? L[2] : L[0], Ld = grad_ket ? L[3] : L[1];
      const auto rel = block(basis, A, La, B, Lb, C, Lc, D, Ld, nullptr, true);
      const auto plain = block(basis, A, La, B, Lb, C, Lc, D, Ld);
      ASSERT_FALSE(rel.empty());
      ASSERT_EQ(rel.size(), plain.size());
      const double h = 1e-3;
      std::vector<double> fd(rel.size(), 0.0);
      for (int axis = 0; axis < 3; ++axis)
        for (int s1 : {1, -1})
          for (int s2 : {1, -1}) {
            // Displace the two shells of the gradient-product pair.
            const double da = grad_ket ? 0 : s1 * h, db = grad_ket ? 0 : s2 * h;
            const double dc = grad_ket ? s1 * h : 0, dd = grad_ket ? s2 * h : 0;
            const auto v = test::eri_reference(
                ref(A, La, da, grad_ket ? -1 : axis, !grad_ket),
                ref(B, Lb, db, grad_ket ? -1 : axis, !grad_ket),
                ref(C, Lc, dc, grad_ket ? axis : -1, grad_ket),
                ref(D, Ld, dd, grad_ket ? axis : -1, grad_ket));
            for (std::size_t x = 0; x < v.size(); ++x) fd[x] += s1 * s2 * v[x] / (4 * h * h);
          }
      const double scale = max_abs(fd);
      ASSERT_GT(scale, 1e-3);
      for (std::size_t x = 0; x < rel.size(); ++x)
        EXPECT_NEAR(rel[x] - plain[x], 0.25 * fd[x], 2e-6 * scale)
            << grad_ket << " " << La << Lb << Lc << Ld << " " << x;
    }
  // Both densities on both sides: exchanging bra and ket transposes the
  // block (the product-product, mixed and gradient-gradient parts alike).
  const int both_idx[4] = {1, 1, 1, 1};
  const shell_set_rec* const both_sets[2] = {large, both};
  basis_rec* all = bas_build(4, both_idx, both_sets, xyz4.data());
  for (const auto& L : cases) {
    const auto x1 = block(all, 0, L[0], 1, L[1], 2, L[2], 3, L[3], nullptr, true);
    const auto x2 = block(all, 2, L[2], 3, L[3], 0, L[0], 1, L[1], nullptr, true);
    const std::size_t nab = (2 * L[0] + 1) * (2 * L[1] + 1), ncd = (2 * L[2] + 1) * (2 * L[3] + 1);
    ASSERT_EQ(x1.size(), nab * ncd);
    const double scale = max_abs(x1);
    for (std::size_t i = 0; i < nab; ++i)
      for (std::size_t j = 0; j < ncd; ++j)
        ASSERT_NEAR(x1[i * ncd + j], x2[j * nab + i], 1e-12 * scale);
  }
  mem(large, 0, -1);
}

// The primitive kernel on random blocks against two references built from
// the same Boys values and Hermite table: the contraction through the
// codes (gather one side into the other's space, odd orders of the list-2
// side negated, fixed-length dots), which it equals exactly whichever way it
// runs, and the plain double sum over both sides' terms. Cases cover both
// contraction sides, dots longer than 56 terms, block counts that leave
// lane remainders, and a couple too large for the dense table.
TEST_F(EriKernels, PrimitiveKernelEqualsTheContractionThroughTheCodes) {
  struct Case {
    int L1, L2, m1, m2;
  };
  const Case cases[] = {{0, 0, 1, 1}, {2, 2, 5, 5},    {4, 6, 45, 125}, {6, 4, 125, 45},
                        {7, 3, 9, 3}, {3, 7, 17, 10},  {8, 8, 11, 7},   {10, 10, 3, 2}};
  std::mt19937_64 rng(21);
  std::uniform_real_distribution<double> U(-1.0, 1.0);
  const int* codes = gint_hermite_codes();
  const auto order = [&](int x) { return codes[x] % 41 + codes[x] / 41 % 41 + codes[x] / 1681; };
  std::vector<double> table(HERMITE_TABLE_DOUBLES), seq(48);
  for (const Case& c : cases) {
    const int n1 = gint_ncomp(c.L1), n2 = gint_ncomp(c.L2), n = c.L1 + c.L2;
    std::vector<double> b1(static_cast<std::size_t>(c.m1) * n1), b2(static_cast<std::size_t>(c.m2) * n2);
    for (double& x : b1) x = U(rng);
    for (double& x : b2) x = U(rng);
    prim_pair_rec r1{}, r2{};
    r1.p = 1.3, r1.K = 2.1, r1.P[0] = 0.2, r1.P[1] = -0.5, r1.P[2] = 0.9, r1.Lsum = c.L1;
    r2.p = 0.7, r2.K = 1.6, r2.P[0] = -0.4, r2.P[1] = 0.3, r2.P[2] = 0.1, r2.Lsum = c.L2;
    r1.buf = r1.buf2 = b1.data();
    r2.buf = r2.buf2 = b2.data();
    std::vector<double> out(static_cast<std::size_t>(c.m1) * c.m2, -7.0);
    ASSERT_EQ(int2e_eri_prim_kernel(out.data(), nullptr, &r1, &r2, c.m1, c.m2, 0.0), 0);

    const double pf = r1.K * r2.K * (1.0 / kTwoPi52), rho = r1.p * r2.p / (r1.p + r2.p);
    const double PQ[3] = {r1.P[0] - r2.P[0], r1.P[1] - r2.P[1], r1.P[2] - r2.P[2]};
    gint_boys(seq.data(), n, PQ[0] * PQ[0] + PQ[1] * PQ[1] + PQ[2] * PQ[2], rho, pf);
    irec_hermite_r(table.data(), seq.data(), PQ, n);
    std::vector<double> ref(out.size());
    if (static_cast<long>(c.m1) * n2 < static_cast<long>(c.m2) * n1) {
      std::vector<double> w(n2);
      for (int i1 = 0; i1 < c.m1; ++i1) {
        std::fill(w.begin(), w.end(), 0.0);
        irec_gather_dot(w.data(), table.data(), &b1[static_cast<std::size_t>(i1) * n1], codes, n2, n1);
        irec_negate_odd(w.data(), c.L2);
        for (int i2 = 0; i2 < c.m2; ++i2)
          ref[static_cast<std::size_t>(i2) * c.m1 + i1] =
              irec_dot_kernels[c.L2](w.data(), &b2[static_cast<std::size_t>(i2) * n2]);
      }
    } else {
      std::vector<double> neg(n2), w(n1);
      for (int i2 = 0; i2 < c.m2; ++i2) {
        std::copy_n(&b2[static_cast<std::size_t>(i2) * n2], n2, neg.begin());
        irec_negate_odd(neg.data(), c.L2);
        std::fill(w.begin(), w.end(), 0.0);
        irec_gather_dot(w.data(), table.data(), neg.data(), codes, n1, n2);
        for (int i1 = 0; i1 < c.m1; ++i1)
          ref[static_cast<std::size_t>(i2) * c.m1 + i1] =
              irec_dot_kernels[c.L1](&b1[static_cast<std::size_t>(i1) * n1], w.data());
      }
    }
    for (int i2 = 0; i2 < c.m2; ++i2)
      for (int i1 = 0; i1 < c.m1; ++i1) {
        const std::size_t at = static_cast<std::size_t>(i2) * c.m1 + i1;
        ASSERT_EQ(out[at], ref[at]) << c.L1 << " " << c.L2 << " at " << i1 << " " << i2;
        if (i1 > 2 || i2 > 2) continue; // the plain sums of a few entries
        double sum = 0.0, mag = 0.0;
        for (int k1 = 0; k1 < n1; ++k1)
          for (int k2 = 0; k2 < n2; ++k2) {
            const double t = b1[static_cast<std::size_t>(i1) * n1 + k1] *
                             b2[static_cast<std::size_t>(i2) * n2 + k2] *
                             table[codes[k1] + codes[k2]] * (order(k2) % 2 ? -1.0 : 1.0);
            sum += t;
            mag += std::fabs(t);
          }
        EXPECT_NEAR(out[at], sum, 1e-13 * mag) << c.L1 << " " << c.L2 << " at " << i1 << " " << i2;
      }
  }
}

} // namespace
}  // namespace eri_kernels_test
} // namespace talvero
