// Fit metric: every element of the water metric against the independent
// quadrature ERIs (exponent-0 partners), s-s elements of the attenuated
// metric against the closed form, positive definiteness (Cholesky and the
// smallest Jacobi eigenvalue) and rotation invariance of the spectrum, a
// one-atom basis; the pair-list Coulomb kernel against contracted reference
// ERIs, its one-sided flag and empty lists.
#include "integrals/coulomb_fit/coulomb_metric.hpp"

#include "../estimate_test_support.hpp"
#include "integrals/pairs/pair_densities.hpp"
#include "integrals/pairs/potential_matrices.hpp"
#include "molecule/basis_record.hpp"
#include "runtime/memory_stack.hpp"
#include "jacobi_eigen.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace talvero {
namespace coulomb_metric_test {
namespace {

using test::jacobi_eigenvalues;
using test::RefShell;
using test::ShellSpec;

// n uncontracted shells of angular momentum L, exponents a b^k.
void even_tempered(std::vector<ShellSpec>& out, int L, int n, double a, double b) {
  // Appends, so repeated calls on one vector stack up shells of several L. With a = 0.25, b = 3
  // and n = 6 the exponents run 0.25, 0.75, 2.25, 6.75, 20.25, 60.75, each with coefficient 1.
  for (int k = 0; k < n; ++k) out.push_back({L, {{a * std::pow(b, k), 1.0}}});
}

// Even-tempered fit sets for water (oxygen s to f, hydrogen s to d) as a
// molecular fit basis record.
struct FitWater {
  std::vector<double> coords;
  basis_rec* basis = nullptr;
  void* mark = nullptr;
  explicit FitWater(std::vector<double> xyz = {0.0, 0.0, 0.2217, 0.0, 1.4309, -0.8867, 0.0,
                                               -1.4309, -0.8867})
      : coords(std::move(xyz)) {
    std::vector<ShellSpec> O, H;
    even_tempered(O, 0, 6, 0.25, 3.0);
    even_tempered(O, 1, 4, 0.3, 2.8);
    even_tempered(O, 2, 3, 0.4, 2.5);
    even_tempered(O, 3, 2, 0.6, 2.5);
    even_tempered(H, 0, 4, 0.2, 3.0);
    even_tempered(H, 1, 2, 0.4, 2.5);
    even_tempered(H, 2, 1, 0.7, 2.0);
    shell_set_rec* sets[2] = {test::make_shell_set(O), nullptr};
    // The oxygen set is the first block this object takes from the memory stack, so its address
    // serves as the release mark. It has to be allocated before the hydrogen set and the basis,
    // which lie above it and go with it in the destructor.
    mark = sets[0];
    sets[1] = test::make_shell_set(H);
    // Both hydrogens share set 1. With 2L + 1 functions per shell, oxygen has 6 + 12 + 15 + 14 =
    // 47 functions and each hydrogen 4 + 6 + 5 = 15, so the basis holds 77.
    const int index[3] = {0, 1, 1};
    const shell_set_rec* const s[2] = {sets[0], sets[1]};
    basis = bas_build(static_cast<int>(coords.size() / 3), index, s, coords.data());
  }
  // Releases everything taken from the stack since the mark, so objects of this type must die in
  // reverse order of construction. Copying is deleted because a second destructor would release
  // the same mark again.
  ~FitWater() { mem(mark, 0, -1); }
  FitWater(const FitWater&) = delete;
  FitWater& operator=(const FitWater&) = delete;
  int n() const { return basis->nf; }
};

constexpr double kPi = 3.14159265358979323846;

std::vector<double> metric(const basis_rec* fit, int kind = 0, double w = 0.0) {
  // The packed lower triangle starts at -3 rather than 0, so an element that the metric routine
  // skips, or adds to instead of setting, shows up as a wrong value in the comparisons.
  std::vector<double> V(static_cast<std::size_t>(fit->nf) * (fit->nf + 1) / 2, -3.0);
  int2e_aux_coulomb_metric(V.data(), fit, kind, w);
  return V;
}

double at(const std::vector<double>& V, int i, int j) {
  // Only the lower triangle is stored, so the larger index becomes the row: (1, 3) and (3, 1) both
  // read element 3 * 4 / 2 + 1 = 7.
  const int I = std::max(i, j), J = std::min(i, j);
  return V[static_cast<std::size_t>(I) * (I + 1) / 2 + J];
}

// Reference shells of the whole fit basis with their first functions.
std::vector<std::pair<RefShell, int>> shells_of(const basis_rec* fit) {
  std::vector<std::pair<RefShell, int>> out;
  const auto refs = test::reference_shells(fit);
  // Relies on the reference shells coming in the same order as the shells of the basis record;
  // shell_first then gives the row in the metric where shell s begins.
  for (int s = 0; s < fit->nshell; ++s) out.push_back({refs[s], fit->shell_first[s]});
  return out;
}

std::vector<double> dense(const std::vector<double>& V, int n) {
  std::vector<double> A(static_cast<std::size_t>(n) * n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) A[i * n + j] = at(V, i, j);
  return A;
}

TEST(CoulombMetric, WaterMetricMatchesQuadratureReference) {
  test::init_runtime(32, 4);
  FitWater w;
  const auto V = metric(w.basis);
  const auto shells = shells_of(w.basis);
  for (std::size_t a = 0; a < shells.size(); ++a)
    for (std::size_t b = 0; b <= a; ++b) {
      const RefShell& P = shells[a].first;
      const RefShell& Q = shells[b].first;
      // An s function of exponent 0 and coefficient 1 equals 1 everywhere, so multiplying P and Q
      // by such partners leaves them unchanged and the four-index reference integral reduces to
      // the two-index element (P|Q).
      const RefShell zp{0, {0.0}, {1.0}, P.centre}, zq{0, {0.0}, {1.0}, Q.centre};
      const auto ref = test::eri_reference(P, zp, Q, zq);
      const int np = 2 * P.L + 1, nq = 2 * Q.L + 1;
      for (int i = 0; i < np; ++i)
        for (int j = 0; j < nq; ++j) {
          // The partners have one component each, so the reference block is just np by nq with the
          // Q component running fastest.
          const double r = ref[i * nq + j];
          EXPECT_NEAR(at(V, shells[a].second + i, shells[b].second + j), r,
                      1e-10 * (1 + std::fabs(r)))
              << a << " " << b << " " << i << " " << j;
        }
    }
}

TEST(CoulombMetric, AttenuatedMetricOfSFunctionsMatchesClosedForm) {
  test::init_runtime(32, 4);
  std::vector<ShellSpec> s;
  even_tempered(s, 0, 4, 0.3, 2.7);
  shell_set_rec* set = test::make_shell_set(s);
  std::vector<double> xyz = {0.0, 0.0, 0.0, 0.3, -1.2, 0.9};
  const shell_set_rec* const sets[1] = {set};
  const int index[2] = {0, 0};
  basis_rec* fit = bas_build(2, index, sets, xyz.data());
  for (double w : {0.0, 0.6}) {
    const auto V = metric(fit, -1, w);
    for (int i = 0; i < 8; ++i)
      for (int j = 0; j <= i; ++j) {
        // Each atom carries the same four s functions, so i / 4 is the atom and i % 4 the
        // exponent: function 5 is the second shell of atom 1, with exponent 0.3 * 2.7 = 0.81.
        const double a = set->exponent[i % 4], b = set->exponent[j % 4];
        const double R = (i / 4 == j / 4) ? 0.0 : std::sqrt(0.09 + 1.44 + 0.81);
        const double rho = a * b / (a + b), pref = std::pow(kPi * kPi / (a * b), 1.5);
        const auto erf_r = [&](double x) {
          // For coinciding centres erf(sqrt(x) R) / R would be 0 / 0; its limit for R to 0 is 2
          // sqrt(x / pi).
          return R == 0.0 ? 2 * std::sqrt(x / kPi) : std::erf(std::sqrt(x) * R) / R;
        };
        // The attenuated value is the full Coulomb term minus the long-range one, whose exponent
        // is rho w / (rho + w). For a = b = 0.3 and w = 0.6, rho is 0.15 and the reduced exponent
        // 0.09 / 0.75 = 0.12. At w = 0 nothing is subtracted.
        const double ref =
            pref * (erf_r(rho) - (w > 0 ? erf_r(rho * w / (rho + w)) : 0.0));
        // The tolerance scales with the unattenuated integral, not with ref, since ref is a
        // difference and can be much smaller than the two terms whose rounding it inherits.
        EXPECT_NEAR(at(V, i, j), ref, 1e-12 * pref * erf_r(rho)) << w << " " << i << " " << j;
      }
  }
  mem(set, 0, -1);
}

TEST(CoulombMetric, PositiveDefiniteAndRotationInvariant) {
  test::init_runtime(32, 4);
  FitWater w;
  const int n = w.n();
  const auto A = dense(metric(w.basis), n);
  // Plain Cholesky succeeds with positive pivots.
  std::vector<double> L = A;
  // Factorizes column by column in place, using the lower triangle only. A symmetric matrix is
  // positive definite exactly when every pivot d is positive, and the assertion stops the test
  // before the square root of a bad pivot.
  for (int j = 0; j < n; ++j) {
    double d = L[j * n + j];
    for (int k = 0; k < j; ++k) d -= L[j * n + k] * L[j * n + k];
    ASSERT_GT(d, 0.0) << j;
    L[j * n + j] = std::sqrt(d);
    for (int i = j + 1; i < n; ++i) {
      double s = L[i * n + j];
      for (int k = 0; k < j; ++k) s -= L[i * n + k] * L[j * n + k];
      L[i * n + j] = s / L[j * n + j];
    }
  }
  const auto e = jacobi_eigenvalues(A, n);
  EXPECT_GT(e.front(), 0.0);
  // The same molecule rotated about an arbitrary axis and moved.
  const double c = std::cos(0.7), s = std::sin(0.7);
  std::vector<double> xyz(9);
  // Turns by 0.7 rad about x, then by 0.7 rad about y, then shifts. Single elements change because
  // p, d and f components mix within their shells, but that mixing is orthogonal, so the
  // eigenvalues must stay the same.
  for (int a = 0; a < 3; ++a) {
    const double* r = w.coords.data() + 3 * a;
    const double x = r[0], y = c * r[1] - s * r[2], z = s * r[1] + c * r[2];
    xyz[3 * a] = c * x + s * z + 0.4;
    xyz[3 * a + 1] = y - 1.1;
    xyz[3 * a + 2] = -s * x + c * z + 0.3;
  }
  FitWater rotated(xyz);
  const auto e2 = jacobi_eigenvalues(dense(metric(rotated.basis), n), n);
  // Compares by position, which needs both spectra in ascending order; the largest eigenvalue sets
  // the scale of the allowed error.
  for (int i = 0; i < n; ++i) EXPECT_NEAR(e2[i], e[i], 1e-10 * e.back()) << i;
}

TEST(CoulombMetric, OneFitAtomGivesItsDiagonalBlock) {
  test::init_runtime(32, 4);
  std::vector<ShellSpec> s = {{0, {{1.5, 0.6}, {0.4, 0.8}}}, {2, {{0.9, 1.0}}},
                                    {3, {{1.2, 1.0}}}};
  // Allocated before the empty set and the basis, so releasing this one pointer at the end frees
  // all three.
  shell_set_rec* set = test::make_shell_set(s);
  shell_set_rec* none = test::make_shell_set({});
  // A second atom without fit shells adds nothing.
  std::vector<double> xyz = {1.5, 0.0, 0.0, 0.5, -0.2, 0.7};
  const shell_set_rec* const sets[2] = {none, set};
  const int index[2] = {0, 1};
  basis_rec* fit = bas_build(2, index, sets, xyz.data());
  ASSERT_EQ(none->lmax, -1);
  const auto V = metric(fit);
  const auto shells = shells_of(fit);
  for (const auto& a : shells)
    for (const auto& b : shells) {
      // All shells sit on the second atom, so one unit function at that centre serves as partner
      // on both sides. The loops take both shell orders, which reads each off-diagonal block
      // through its transpose as well.
      const RefShell z{0, {0.0}, {1.0}, a.first.centre};
      const auto ref = test::eri_reference(a.first, z, b.first, z);
      const int nb = 2 * b.first.L + 1;
      for (int i = 0; i < 2 * a.first.L + 1; ++i)
        for (int j = 0; j < nb; ++j)
          EXPECT_NEAR(at(V, a.second + i, b.second + j), ref[i * nb + j], 1e-10);
    }
  mem(set, 0, -1);
}

// Pair-list kernel over the three-atom orbital basis of the estimate tests:
// list 1 the pairs of atoms (0, 1), list 2 of atoms (2, 1).
struct PairLists {
  test::TestBasis tb{{0.0, 0.1, -0.2, 1.3, 0.4, 0.2, -0.5, 1.1, 0.9}};
  prim_pair_rec* l1 = nullptr;
  prim_pair_rec* l2 = nullptr;
  int n1 = 0, n2 = 0;
  const double* X(int a) const { return tb.coords.data() + 3 * a; }
  const shell_set_rec* S(int a) const { return tb.basis->sets[a]; }
  int nf(int a) const { return S(a)->nf; }
  // Density blocks D1 (nf0 x nf1) and D2 (nf2 x nf1), two sets each.
  std::vector<double> D1, D2;
  PairLists() {
    D1.resize(2 * nf(0) * nf(1));
    D2.resize(2 * nf(2) * nf(1));
    for (std::size_t i = 0; i < D1.size(); ++i) D1[i] = std::sin(0.7 * i + 0.3);
    for (std::size_t i = 0; i < D2.size(); ++i) D2[i] = std::cos(1.3 * i - 0.2);
    // The pair list has to exist before its densities can be filled, and the count n1 set here is
    // passed on to the next call. The fill uses the same atoms and shell sets as the list.
    gint_pairs_by_exponent(&l1, &n1, X(0), X(1), S(0), S(1), 0.0, 0, 2, 2, 1);
    gint_prim_2c_value(l1, nullptr, X(0), X(1), S(0), S(1), D1.data(), n1, 2);
    gint_pairs_by_exponent(&l2, &n2, X(2), X(1), S(2), S(1), 0.0, 0, 2, 2, 1);
    gint_prim_2c_value(l2, nullptr, X(2), X(1), S(2), S(1), D2.data(), n2, 2);
  }
  // Turns the accumulated potential of a list into a matrix block over atoms a and 1 for both
  // sets. The atom a must be the first atom of that list: 0 for l1, 2 for l2.
  std::vector<double> J(prim_pair_rec* l, int n, int a) const {
    std::vector<double> out(2 * nf(a) * nf(1));
    gint_prim_2c_value_b(l, nullptr, X(a), X(1), S(a), S(1), out.data(), n, 2);
    return out;
  }
};

// J_ab (set s) = sum over c, d of (ab|cd) D_cd from the reference ERIs; a on
// atom a, b on atom 1, c on atom c, d on atom 1.
std::vector<double> reference_J(const PairLists& p, int a, int c, const std::vector<double>& D) {
  const auto refs = test::reference_shells(p.tb.basis);
  const basis_rec* B = p.tb.basis;
  const int na = p.nf(a), nb = p.nf(1), nc = p.nf(c);
  std::vector<double> J(2 * na * nb, 0.0);
  const auto shells = [&](int atom) {
    std::vector<int> v;
    for (int s = B->atom_first_shell[atom]; s < B->atom_first_shell[atom + 1]; ++s) v.push_back(s);
    return v;
  };
  for (int sa : shells(a))
    for (int sb : shells(1))
      for (int sc : shells(c))
        for (int sd : shells(1)) {
          const auto eri = test::eri_reference(refs[sa], refs[sb], refs[sc], refs[sd]);
          const int la = 2 * refs[sa].L + 1, lb = 2 * refs[sb].L + 1, lc = 2 * refs[sc].L + 1,
                    ld = 2 * refs[sd].L + 1;
          // Offsets of the shells within their own atom, since the density and J blocks cover one
          // atom pair and not the whole basis.
          const int fa = B->shell_first[sa] - B->atom_first[a],
                    fb = B->shell_first[sb] - B->atom_first[1],
                    fc = B->shell_first[sc] - B->atom_first[c],
                    fd = B->shell_first[sd] - B->atom_first[1];
          for (int set = 0; set < 2; ++set)
            for (int i = 0; i < la; ++i)
              for (int j = 0; j < lb; ++j)
                for (int k = 0; k < lc; ++k)
                  for (int l = 0; l < ld; ++l)
                    J[set * na * nb + (fa + i) + na * (fb + j)] +=
                        eri[((i * lb + j) * lc + k) * ld + l] *
                        D[set * nc * nb + (fc + k) + nc * (fd + l)];
        }
  return J;
}

TEST(PairPairCoulombKernel, BothListsReceiveTheirCoulombMatrices) {
  test::init_runtime(32, 4);
  PairLists p;
  int2e_pair_pair_coulomb_kernel(p.l1, p.l2, p.n1, p.n2, 2, 0, 0.0);
  const auto J1 = p.J(p.l1, p.n1, 0), J2 = p.J(p.l2, p.n2, 2);
  // The densities cross over: list 1 receives the potential of D2 and list 2 that of D1.
  const auto R1 = reference_J(p, 0, 2, p.D2), R2 = reference_J(p, 2, 0, p.D1);
  for (std::size_t i = 0; i < J1.size(); ++i) EXPECT_NEAR(J1[i], R1[i], 1e-9) << i;
  for (std::size_t i = 0; i < J2.size(); ++i) EXPECT_NEAR(J2[i], R2[i], 1e-9) << i;
}

TEST(PairPairCoulombKernel, OneSidedFlagAndEmptyLists) {
  test::init_runtime(32, 4);
  PairLists p;
  // The record at index n2, one past the last pair, is read for its buffer pointer, which marks
  // the end of the contiguous storage of the list.
  const std::vector<double> buf2(p.l2[0].buf, p.l2[p.n2].buf); // both buffers of list 2
  int2e_pair_pair_coulomb_kernel(p.l1, p.l2, p.n1, 0, 2, 0, 0.0);
  int2e_pair_pair_coulomb_kernel(p.l1, p.l2, 0, p.n2, 2, 0, 0.0);
  EXPECT_EQ(std::vector<double>(p.l2[0].buf, p.l2[p.n2].buf), buf2);
  // Exact zero is expected: with either list empty no potential is added, and the accumulators of
  // list 1 still hold their initial zeros. The one-sided call that follows depends on this, as its
  // result is compared without subtracting earlier contributions.
  for (double x : p.J(p.l1, p.n1, 0)) EXPECT_EQ(x, 0.0);
  int2e_pair_pair_coulomb_kernel(p.l1, p.l2, p.n1, p.n2, 2, 1, 0.0);
  // List 2 unchanged (densities restored, accumulators untouched); list 1
  // has its full Coulomb matrix.
  EXPECT_EQ(std::vector<double>(p.l2[0].buf, p.l2[p.n2].buf), buf2);
  const auto J1 = p.J(p.l1, p.n1, 0), R1 = reference_J(p, 0, 2, p.D2);
  for (std::size_t i = 0; i < J1.size(); ++i) EXPECT_NEAR(J1[i], R1[i], 1e-9) << i;
}

} // namespace
}  // namespace coulomb_metric_test
} // namespace talvero
