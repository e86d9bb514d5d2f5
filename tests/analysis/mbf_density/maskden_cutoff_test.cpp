// Density with a distance cutoff on a four-atom chain (blocks 1, 4, 4, 1):
// the far-pair list against its definition; the penalty energy against a
// dense evaluation, its gradient and Hessian against central differences
// of rotations made here; the penalty Newton solver at a stationary point;
// the potential energy against a dense eigen-solver, its gradient and
// response against central differences; the potential solver's density
// free of far elements with E = Tr(F D); the canonical subspaces; and the
// driver's reports (no far pairs: dE = 0).
#include "analysis/mbf_density/maskden_cutoff.hpp"

#include "blockden_test_support.hpp"
#include "maskden_chain.hpp"
#include "printed_values.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

namespace talvero {
namespace maskden_cutoff_test {

using dvec = std::vector<double>;
using test::pk;

// GoogleTest builds a new fixture for each test, so the chain, its sizes and the far lists start
// afresh every time. The const members keep a test from changing the chain, so solvers that update
// orbitals get a copy of ch.V.
class MaskdenCutoff : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(16, 1); }
  const test::MaskdenChain ch;
  // Members are initialised in the order of their declaration: ch has to stand before the sizes
  // read from it, and nv before h, the number of occupied-virtual rotations.
  const int n = ch.n, No = ch.No, nv = ch.n - ch.No, h = nv * ch.No;
  // Far pairs: (3, 1) and (4, 2) at 4 bohr, (4, 1) at 6.
  std::vector<int> far(double r0) const {
    // The buffer must hold the longest list before the call fills it. A cutoff of 1 bohr gives 33
    // elements, so 64 is enough; the resize then cuts the buffer to the returned count and keeps
    // the entries written.
    std::vector<int> idx(64);
    idx.resize(mbfx_far_pair_list(idx.data(), ch.xyz.data(), ch.offs.data(), ch.nblk, r0));
    return idx;
  }
};

// Parameter i = a + i nv of the rotations: virtual a against occupied o.
void rotate(dvec& C, int n, int No, int i, double t) {
  // The virtual index runs fastest. With n = 10 and No = 4, for example, nv = 6 and i = 8 turns
  // virtual column 4 + 2 = 6 against occupied column 1.
  const int nv = n - No, a = No + i % nv, o = i / nv;
  const double c = std::cos(t), s = std::sin(t);
  for (int r = 0; r < n; ++r) {
    // Both old values are read before either column is written. A positive t adds the virtual
    // orbital to the occupied one, which fixes the sign the analytic gradients are compared with.
    const double x = C[r + a * n], y = C[r + o * n];
    C[r + a * n] = c * x - s * y;
    C[r + o * n] = c * y + s * x;
  }
}

dvec density(const dvec& C, int n, int No) {
  // Packed lower triangle with p >= q. An occupied orbital counts once, with no factor 2 for spin,
  // so the trace of D is No.
  dvec D(static_cast<std::size_t>(n) * (n + 1) / 2, 0.0);
  for (int p = 0; p < n; ++p)
    for (int q = 0; q <= p; ++q)
      for (int k = 0; k < No; ++k) D[pk(p, q)] += C[p + k * n] * C[q + k * n];
  return D;
}

// Tr(F D) over the full matrices plus a times the squares of the far D.
double penalty_energy(const dvec& F, const dvec& C, const std::vector<int>& idx, double a, int n,
                      int No) {
  const dvec D = density(C, n, No);
  double E = 0.0;
  for (int p = 0; p < n; ++p)
    for (int q = 0; q < n; ++q) E += F[pk(p, q)] * D[pk(p, q)];
  // The trace above visits an off-diagonal pair as (p, q) and (q, p), while the penalty takes a
  // far element once. The derivative by a far D[k] is therefore 2 (F[k] + a D[k]), as if a
  // potential U = a D were added to F.
  for (int k : idx) E += a * D[k] * D[k];
  return E;
}

// A generic orthonormal set: the eigenvectors turned by every rotation.
dvec turned_orbitals(const test::MaskdenChain& ch) {
  dvec C = ch.V;
  // At the eigenvectors themselves the gradient of Tr(F D) vanishes, and a wrong term there could
  // go unseen. Angles of up to 0.2 give a point where the trace and the penalty both contribute.
  // The fixed seed gives every caller the same orbitals.
  const dvec t = test::random_values(ch.No * (ch.n - ch.No), 11, -0.2, 0.2);
  for (std::size_t i = 0; i < t.size(); ++i) rotate(C, ch.n, ch.No, static_cast<int>(i), t[i]);
  return C;
}

// The eigenvalues of F + U (U on the far elements) by the dense solver.
dvec shifted_eigenvalues(const test::MaskdenChain& ch, const dvec& U, const std::vector<int>& idx) {
  dvec Fu = ch.F;
  // One packed element stands for both F(p, q) and F(q, p), so the shifted matrix stays symmetric.
  for (std::size_t k = 0; k < idx.size(); ++k) Fu[idx[k]] += U[k];
  dvec w;
  test::jacobi_eigen(ch.dense(Fu), ch.n, w);
  return w;
}

double max_far(const dvec& D, const std::vector<int>& idx) {
  // An empty list gives 0, so a bound on the far density holds trivially when the cutoff exceeds
  // the chain length.
  double m = 0.0;
  for (int k : idx) m = std::max(m, std::fabs(D[k]));
  return m;
}

double max_orthonormality_error(const dvec& C, int n) {
  double e = 0.0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      double s = 0.0;
      for (int r = 0; r < n; ++r) s += C[r + i * n] * C[r + j * n];
      // Deviation of the overlap of columns i and j from the unit matrix; the largest one is
      // returned, so norms and mutual overlaps share one bound.
      e = std::max(e, std::fabs(s - (i == j ? 1.0 : 0.0)));
    }
  return e;
}

TEST_F(MaskdenCutoff, FarPairListHoldsEachFarElementOnceInBlockOrder) {
  EXPECT_DOUBLE_EQ(mbfx_max_atom_distance(ch.xyz.data(), ch.nblk), 6.0);
  EXPECT_EQ(mbfx_max_atom_distance(ch.xyz.data(), 1), 0.0);
  struct Case {
    double r0;
    int L;  // sum of n_b n_j over the pairs at least r0 apart
  };
  // At 1 bohr every atom pair counts: 4 + 16 + 4 for the neighbours, 4 + 4 at 4 bohr and 1 for the
  // ends, 33 in total. The cutoffs 3 and 4 both give 9 because a pair exactly r0 apart belongs to
  // the list.
  const Case cases[] = {{1.0, 33}, {3.0, 9}, {4.0, 9}, {5.0, 1}, {7.0, 0}};
  std::vector<int> atom(n);
  for (int b = 0; b < ch.nblk; ++b)
    for (int p = ch.offs[b]; p < ch.offs[b + 1]; ++p) atom[p] = b;
  for (const Case& c : cases) {
    // With a null output pointer the function still returns the count.
    EXPECT_EQ(mbfx_far_pair_list(nullptr, ch.xyz.data(), ch.offs.data(), ch.nblk, c.r0), c.L);
    const std::vector<int> idx = far(c.r0);
    ASSERT_EQ(static_cast<int>(idx.size()), c.L) << c.r0;
    EXPECT_EQ(std::set<int>(idx.begin(), idx.end()).size(), idx.size()) << c.r0;
    std::vector<std::vector<int>> keys;
    for (int k : idx) {
      // Inverts the packed index k = p (p + 1) / 2 + q. For k = 12 the loop stops at p = 4, since
      // 15 > 12, and q = 12 - 10 = 2.
      int p = 0;
      while ((p + 1) * (p + 2) / 2 <= k) ++p;
      const int q = k - p * (p + 1) / 2;
      // Strictly greater: an element within one atom's diagonal block is never far, and the row
      // belongs to the later atom.
      ASSERT_GT(atom[p], atom[q]) << k;
      EXPECT_GE(2.0 * (atom[p] - atom[q]), c.r0) << k;
      // Sorting by row atom, column atom, row and column spells out the block order, so is_sorted
      // checks the whole sequence at once.
      keys.push_back({atom[p], atom[q], p, q});
    }
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end())) << c.r0;
  }
}

TEST_F(MaskdenCutoff, PenaltyGradientAndHessianMatchCentralDifferences) {
  const std::vector<int> idx = far(3.5);
  const int L = static_cast<int>(idx.size());
  const double a = 4.0, s = 1e-4;
  const dvec C = turned_orbitals(ch);
  double E = 0.0;
  dvec g(h), U(L);
  mbfx_cutoff_penalty_energy_grad(&E, g.data(), ch.F.data(), C.data(), U.data(), idx.data(), a,
                                  n, No, L);
  EXPECT_NEAR(E, penalty_energy(ch.F, C, idx, a, n, No), 1e-12);
  const dvec D = density(C, n, No);
  // U is the potential that the penalty adds to F, one value per far element in the order of idx.
  for (int k = 0; k < L; ++k) EXPECT_NEAR(U[k], a * D[idx[k]], 1e-14);
  dvec e(h, 0.0), Hv(h), gp(h), gm(h);
  double Ep = 0.0, Em = 0.0;
  for (int i = 0; i < h; ++i) {
    dvec Cp = C, Cm = C;
    rotate(Cp, n, No, i, s);
    rotate(Cm, n, No, i, -s);
    EXPECT_NEAR(g[i], (penalty_energy(ch.F, Cp, idx, a, n, No) -
                       penalty_energy(ch.F, Cm, idx, a, n, No)) / (2 * s), 1e-7) << i;
    // The Hessian column is the change of the gradient between the two turned orbital sets, each
    // gradient taken with respect to rotations of its own set. U is not needed here and is passed
    // as null.
    mbfx_cutoff_penalty_energy_grad(&Ep, gp.data(), ch.F.data(), Cp.data(), nullptr, idx.data(),
                                    a, n, No, L);
    mbfx_cutoff_penalty_energy_grad(&Em, gm.data(), ch.F.data(), Cm.data(), nullptr, idx.data(),
                                    a, n, No, L);
    e[i] = 1.0;
    mbfx_cutoff_penalty_hessvec(Hv.data(), ch.F.data(), C.data(), e.data(), idx.data(), n, a, No,
                                L);
    // The unit vector must be zero again before the next parameter, or the next product would be a
    // sum of columns.
    e[i] = 0.0;
    for (int k = 0; k < h; ++k) EXPECT_NEAR(Hv[k], (gp[k] - gm[k]) / (2 * s), 1e-6) << i << " " << k;
  }
}

TEST_F(MaskdenCutoff, PenaltyCheckPrintsNearZeroDifferences) {
  const std::vector<int> idx = far(3.5);
  const dvec C = turned_orbitals(ch);
  const std::string out = test::capture_stdout([&] {
    mbfx_cutoff_penalty_fd_check(ch.F.data(), C.data(), idx.data(), n, No,
                                 static_cast<int>(idx.size()), 4.0);
  });
  const std::vector<std::string> lines = test::lines_of(out);
  int count = 0;
  // A gradient line is followed by two lines of h numbers, the Hessian column and its differences;
  // the bound on l keeps both reads inside the output.
  for (std::size_t l = 0; l + 2 < lines.size(); ++l) {
    if (lines[l].rfind("g(", 0) != 0) continue;
    ++count;
    EXPECT_LT(std::fabs(test::parenthesised(lines[l])), 1e-7) << lines[l];
    const dvec column = test::numbers_of(lines[l + 1]), diff = test::numbers_of(lines[l + 2]);
    ASSERT_EQ(static_cast<int>(diff.size()), h);
    ASSERT_EQ(static_cast<int>(column.size()), h);
    for (double x : diff) EXPECT_LT(std::fabs(x), 1e-6) << lines[l];
  }
  // Without this count the test would pass on a report with no gradient lines.
  EXPECT_EQ(count, h);
  EXPECT_NE(out.find("g(  1, 2) = "), std::string::npos) << out;
}

TEST_F(MaskdenCutoff, PenaltyNewtonEndsAtAStationaryPoint) {
  const std::vector<int> idx = far(3.5);
  const int L = static_cast<int>(idx.size());
  const double a = 8.0;
  dvec C = ch.V, U(L, 0.0);
  const std::string out = test::capture_stdout([&] {
    mbfx_cutoff_penalty_newton(C.data(), ch.F.data(), U.data(), idx.data(), n, No, a, 1e-6, L, 32);
  });
  ASSERT_NE(out.find("It=-1:"), std::string::npos) << out;
  EXPECT_LT(max_orthonormality_error(C, n), 1e-13);
  const dvec D = density(C, n, No);
  for (int k = 0; k < L; ++k) EXPECT_NEAR(U[k], a * D[idx[k]], 1e-14);
  // No first-order change along random rotations.
  const double s = 1e-4;
  // E(+s) - E(-s) is 2 s times the slope along d, as the terms even in s cancel. The bound 2 s
  // 1e-5 = 2e-9 thus limits the slope to 1e-5.
  for (unsigned seed : {1u, 2u, 3u}) {
    const dvec d = test::random_values(h, seed);
    dvec Cp = C, Cm = C;
    for (int i = 0; i < h; ++i) {
      rotate(Cp, n, No, i, s * d[i]);
      rotate(Cm, n, No, i, -s * d[i]);
    }
    EXPECT_NEAR(penalty_energy(ch.F, Cp, idx, a, n, No), penalty_energy(ch.F, Cm, idx, a, n, No),
                2 * s * 1e-5) << seed;
  }
  // The penalty takes far density away.
  EXPECT_LT(max_far(D, idx), 0.5 * max_far(ch.projector(No), idx));
}

TEST_F(MaskdenCutoff, PotentialEnergyGradientAndResponseMatchCentralDifferences) {
  const std::vector<int> idx = far(3.5);
  const int L = static_cast<int>(idx.size());
  const double s = 1e-4;
  const dvec U = test::random_values(L, 4, -0.05, 0.05);
  dvec C(n * n), e(n), g(L);
  double E = 0.0;
  // The results go to arrays chosen by the caller. The displaced evaluations use Cx and ex,
  // because the response below needs C and e as they were at the undisplaced U.
  const auto eval = [&](const dvec& u, dvec& Cu, dvec& eu, dvec& gu) {
    double Eu = 0.0;
    mbfx_cutoff_potential_energy_grad(&Eu, gu.data(), Cu.data(), eu.data(), ch.F.data(), u.data(),
                                      idx.data(), n, No, L, 0);
    return Eu;
  };
  E = eval(U, C, e, g);
  const dvec w = shifted_eigenvalues(ch, U, idx);
  double Eref = 0.0;
  for (int k = 0; k < No; ++k) Eref += w[k];
  EXPECT_NEAR(E, Eref, 1e-12);
  for (int k = 0; k < n; ++k) EXPECT_NEAR(e[k], w[k], 1e-12);
  EXPECT_LT(max_orthonormality_error(C, n), 1e-13);
  std::vector<dvec> H(L, dvec(L));
  dvec unit(L, 0.0), Cx(n * n), ex(n), gp(L), gm(L);
  for (int j = 0; j < L; ++j) {
    dvec Up = U, Um = U;
    Up[j] += s;
    Um[j] -= s;
    const double Ep = eval(Up, Cx, ex, gp), Em = eval(Um, Cx, ex, gm);
    // A step in one packed U shifts two matrix elements, so this derivative equals 2 D on that
    // element. A vanishing gradient therefore means that no far density is left.
    EXPECT_NEAR(g[j], (Ep - Em) / (2 * s), 1e-8) << j;
    unit[j] = 1.0;
    mbfx_cutoff_potential_hessvec(H[j].data(), C.data(), e.data(), unit.data(), idx.data(), n, No,
                                  L);
    unit[j] = 0.0;
    for (int k = 0; k < L; ++k) EXPECT_NEAR(H[j][k], (gp[k] - gm[k]) / (2 * s), 1e-6) << j << k;
  }
  // A second derivative: symmetric, and E is concave in U.
  for (int j = 0; j < L; ++j) {
    // The sum of the lowest No eigenvalues is the minimum of Tr((F + U) D) over projectors, a
    // minimum of functions linear in U, hence concave.
    EXPECT_LE(H[j][j], 0.0);
    for (int k = 0; k < j; ++k) EXPECT_NEAR(H[j][k], H[k][j], 1e-12);
  }
}

TEST_F(MaskdenCutoff, PotentialSolverLeavesNoFarDensity) {
  const std::vector<int> idx = far(3.5);
  const int L = static_cast<int>(idx.size());
  const double E0 = ch.lowest_sum(No);
  // From the eigenvectors of F by the first diagonalisation, and from the
  // eigenvectors carried along in their own basis.
  double Es[2] = {};
  for (int flag0 : {0, 1}) {
    dvec C = ch.V, e(n), U(L, 0.0);
    double E = 0.0;
    const std::string out = test::capture_stdout([&] {
      mbfx_cutoff_potential_solver(&E, C.data(), e.data(), ch.F.data(), U.data(), idx.data(),
                                   1e-6, n, No, L, 64, flag0);
    });
    ASSERT_NE(out.find("\nIt=-1:"), std::string::npos) << out;
    const dvec D = density(C, n, No);
    // The gradient is 2 D, so 5e-7 here corresponds to the 1e-6 given to the solver.
    EXPECT_LT(max_far(D, idx), 5e-7) << flag0;
    double trFD = 0.0;
    for (int p = 0; p < n; ++p)
      for (int q = 0; q < n; ++q) trFD += ch.F[pk(p, q)] * D[pk(p, q)];
    // With the far D gone, Tr(U D) vanishes and the orbital energy sum of F + U equals Tr(F D).
    EXPECT_NEAR(E, trFD, 1e-8) << flag0;
    // E0 is the minimum over densities of No orbitals; demanding zero far elements can only raise
    // the energy.
    EXPECT_GT(E, E0) << flag0;
    EXPECT_LT(max_orthonormality_error(C, n), 1e-12);
    // The orbitals are those of F + U: e are its eigenvalues (carried along
    // from pass to pass, an occupied orbital may cross a virtual one).
    const dvec w = shifted_eigenvalues(ch, U, idx);
    dvec es = e;
    std::sort(es.begin(), es.end());
    for (int k = 0; k < n; ++k) EXPECT_NEAR(es[k], w[k], 1e-10) << flag0 << " " << k;
    Es[flag0] = E;
  }
  EXPECT_NEAR(Es[0], Es[1], 1e-10);
}

TEST_F(MaskdenCutoff, CanonicalSubspaceKeepsItsSpanAndDiagonalisesFPlusU) {
  const std::vector<int> idx = far(3.5);
  const int L = static_cast<int>(idx.size());
  const dvec U = test::random_values(L, 8, -0.1, 0.1);
  dvec Fu = ch.F;
  for (int k = 0; k < L; ++k) Fu[idx[k]] += U[k];
  const dvec C0 = turned_orbitals(ch);
  for (int part = 0; part < 2; ++part) {
    // The first pass takes the occupied columns and the second the virtual ones. Orbitals are
    // stored column by column, so either subspace is one contiguous range.
    const int first = part == 0 ? 0 : No, m = part == 0 ? No : nv;
    dvec Cs(C0.begin() + first * n, C0.begin() + (first + m) * n), es(m);
    // The routine overwrites Cs in place; the copy keeps the span it started from.
    const dvec Cs0 = Cs;
    const std::string out = test::capture_stdout([&] {
      mbfx_canonicalise_subspace(Cs.data(), es.data(), ch.F.data(), U.data(), idx.data(), n, m, L);
    });
    EXPECT_NE(out.find("e:\n"), std::string::npos);
    EXPECT_NE(out.find("C:\n"), std::string::npos);
    for (int i = 0; i < m; ++i)
      for (int j = 0; j < m; ++j) {
        double x = 0.0;
        for (int p = 0; p < n; ++p)
          for (int q = 0; q < n; ++q) x += Cs[p + i * n] * Fu[pk(p, q)] * Cs[q + j * n];
        EXPECT_NEAR(x, i == j ? es[i] : 0.0, 1e-12) << part << " " << i << " " << j;
      }
    for (int i = 1; i < m; ++i) EXPECT_LE(es[i - 1], es[i]);
    for (int p = 0; p < n; ++p)
      for (int q = 0; q < n; ++q) {
        // The vectors may mix within the subspace, so the projectors Cs Cs^T are compared and not
        // the columns.
        double a = 0.0, b = 0.0;
        for (int k = 0; k < m; ++k) {
          a += Cs[p + k * n] * Cs[q + k * n];
          b += Cs0[p + k * n] * Cs0[q + k * n];
        }
        EXPECT_NEAR(a, b, 1e-12);
      }
  }
}

TEST_F(MaskdenCutoff, DriverReportsTheEnergyChangeOfThePotential) {
  const double E0 = ch.lowest_sum(No);
  struct Case {
    double r0;
    int L;
  };
  // r0 beyond the largest distance: nothing to remove, dE = 0.
  for (const Case c : {Case{3.5, 9}, Case{10.0, 0}}) {
    const std::string out = test::capture_stdout([&] {
      mbfx_cutoff_density_driver(ch.F.data(), ch.xyz.data(), ch.offs.data(), No, ch.nblk, 2,
                                 c.r0);
    });
    EXPECT_NE(out.find(" L = " + std::to_string(c.L) + "\n"), std::string::npos) << out;
    const std::size_t at = out.find(" E  =");
    ASSERT_NE(at, std::string::npos) << out;
    // E0 is read from its last occurrence in the output, E and dE from their first.
    const dvec v = test::numbers_after(out, " E0 =", 1, out.rfind(" E0 =")),
               E = test::numbers_after(out, " E  =", 1), dE = test::numbers_after(out, " dE =", 1);
    EXPECT_NEAR(v[0], E0, 1e-11);
    if (c.L == 0) {
      EXPECT_NEAR(dE[0], 0.0, 1e-12);
    } else {
      EXPECT_GT(dE[0], 1e-6);
    }
    // Ties the three printed numbers together, so dE cannot come from another reference than E0.
    EXPECT_NEAR(E[0] - v[0], dE[0], 2e-12);
    // The density after the solver has no far elements; U lives only there.
    const dvec D = test::numbers_after(out, "D:", ch.F.size(), at);
    const dvec Up = test::numbers_after(out, "U:", ch.F.size(), at);
    ASSERT_EQ(D.size(), ch.F.size());
    ASSERT_EQ(Up.size(), ch.F.size());
    const std::vector<int> idx = far(c.r0);
    EXPECT_LT(max_far(D, idx), 1e-6);
    double tr = 0.0;
    for (int p = 0; p < n; ++p) tr += D[pk(p, p)];
    EXPECT_NEAR(tr, No, 1e-7);
    const std::set<int> farset(idx.begin(), idx.end());
    for (std::size_t k = 0; k < Up.size(); ++k) {
      if (!farset.count(static_cast<int>(k))) {
        // Exact zero is required outside the far list. For r0 = 10 that list is empty, and the
        // whole printed U has to be zero.
        EXPECT_EQ(Up[k], 0.0) << k;
      }
    }
  }
}

TEST_F(MaskdenCutoff, DriverPenaltyStagesEndWithoutFarBonds) {
  const std::string out = test::capture_stdout([&] {
    mbfx_cutoff_density_driver(ch.F.data(), ch.xyz.data(), ch.offs.data(), No, ch.nblk, 1, 3.5);
  });
  EXPECT_EQ(test::count_of(out, "umax = "), 11);
  // The block-pair norms (2,1) (3,1) (3,2) (4,1) (4,2) (4,3) of 2 D: the far
  // pairs (3,1), (4,1) and (4,2) vanish, the near ones do not.
  const dvec b = test::numbers_after(out, "bond:", 6, out.rfind("bond:"));
  ASSERT_EQ(b.size(), 6u);
  for (int k : {1, 3, 4}) EXPECT_LT(b[k], 1e-11) << k;
  for (int k : {0, 2, 5}) EXPECT_GT(b[k], 1e-2) << k;
  // The first report still shows density between atoms 3 and 1, so the zeros at the end come from
  // the stages and not from the chain itself.
  const dvec first = test::numbers_after(out, "bond:", 6);
  EXPECT_GT(first[1], 1e-6);
}

} // namespace maskden_cutoff_test
} // namespace talvero
