// Level-blocked sigma kernels: every kernel on every coupled pair of blocks
// against the Hamiltonian built determinant by determinant from creation
// and annihilation operators (restricted to the level space in its phases),
// the whole-vector sigma against the full-space sigma restricted to the
// space, the explicit-Hamiltonian blocks and the whole packed matrix
// against the same reference, and elements worked out by hand.
#include "correlation/ci/ci_full_space.hpp"
#include "correlation/ci/ci_level_hamiltonian.hpp"
#include "correlation/ci/ci_level_sigma.hpp"
#include "correlation/ci/ci_reference_fock.hpp"
#include "correlation/ci/ci_strings.hpp"

#include "ci_reference.hpp"
#include "random_data.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace talvero {
namespace ci_level_sigma_test {
namespace {

struct Space {
  int na, nb, n, K;
};

struct LevelProblem {
  Space s;
  test::ActiveIntegrals I;
  dci_level_tables_rec t;
  std::vector<double> H; // dense D x D in the level space, row-major
  std::vector<double> Fa, Fb;
  double eref = 0.0;
  int D = 0;

  LevelProblem(Space sp, unsigned seed)
      : s(sp), I(test::random_active_integrals(sp.n, seed)),
        t(dci_level_space_tables(sp.na, sp.nb, sp.n, sp.K)) {
    const test::DeterminantBasis b = test::determinant_basis(s.na, s.nb, s.n);
    const std::vector<double> Hf = test::reference_hamiltonian(I, b);
    const std::size_t F = b.bits.size();
    const dci_level_space_map map = dci_level_to_full_map(s.na, s.nb, s.n, s.K);
    D = t.dimension;
    H.resize(static_cast<std::size_t>(D) * D);
    for (int i = 0; i < D; ++i)
      for (int j = 0; j < D; ++j)
        H[std::size_t(i) * D + j] = map.sign[i] * map.sign[j] *
                                     Hf[std::size_t(map.full_index[i]) * F + map.full_index[j]];
    Fa.resize(I.h.size());
    Fb.resize(I.h.size());
    dci_reference_fock(Fa.data(), Fb.data(), &eref, I.h.data(), I.g.data(), s.na, s.nb, s.n);
  }
  std::int64_t size(int p, int q) const {
    if (p < 0 || q < 0 || p + q > s.K) return 0;
    return std::int64_t(t.alpha_count()[p]) * t.beta_count()[q];
  }
};

// The kernel that couples source (ps, qs) into target (pt, qt); false when
// no kernel does.
bool apply(const LevelProblem& P, double* y, const double* x, int pt, int qt, int ps, int qs) {
  const int na = P.s.na, nb = P.s.nb, n = P.s.n;
  const double* g = P.I.g.data();
  const int dp = pt - ps, dq = qt - qs;
  if (dp == 0 && dq == 0) dci_sigma_same_block(y, x, P.Fa.data(), P.Fb.data(), g, na, nb, n, ps, qs);
  else if (dp == -1 && dq == 0) dci_sigma_alpha_down1(y, x, P.Fa.data(), g, na, nb, n, ps, qs);
  else if (dp == 0 && dq == -1) dci_sigma_beta_down1(y, x, P.Fb.data(), g, na, nb, n, ps, qs);
  else if (dp == -2 && dq == 0) dci_sigma_alpha_down2(y, x, g, na, nb, n, ps, qs);
  else if (dp == 0 && dq == -2) dci_sigma_beta_down2(y, x, g, na, nb, n, ps, qs);
  else if (dp == -1 && dq == -1) dci_sigma_both_down1(y, x, g, na, nb, n, ps, qs);
  else if (dp == 1 && dq == 0) dci_sigma_alpha_up1(y, x, P.Fa.data(), g, na, nb, n, pt, qt);
  else if (dp == 0 && dq == 1) dci_sigma_beta_up1(y, x, P.Fb.data(), g, na, nb, n, pt, qt);
  else if (dp == 2 && dq == 0) dci_sigma_alpha_up2(y, x, g, na, nb, n, pt, qt);
  else if (dp == 0 && dq == 2) dci_sigma_beta_up2(y, x, g, na, nb, n, pt, qt);
  else if (dp == 1 && dq == 1) dci_sigma_both_up1(y, x, g, na, nb, n, pt, qt);
  else if (dp == 1 && dq == -1) dci_sigma_alpha_up_beta_down(y, x, g, na, nb, n, ps, qs);
  else if (dp == -1 && dq == 1) dci_sigma_alpha_down_beta_up(y, x, g, na, nb, n, ps, qs);
  else return false;
  return true;
}

// Singlet-like and triplet-like spaces (na = nb and na != nb), levels up to
// four, a nearly filled alpha space, a one-electron spin and an empty one.
const Space kSpaces[] = {{2, 2, 4, 2}, {3, 2, 5, 3}, {3, 3, 6, 2}, {2, 1, 5, 3},
                         {3, 1, 4, 4}, {2, 2, 5, 4}, {2, 0, 4, 2}};

TEST(CiLevelSigma, EveryKernelEqualsTheSlaterCondonBlocks) {
  unsigned seed = 3;
  for (const Space& sp : kSpaces) {
    const LevelProblem P(sp, seed++);
    int pairs = 0;
    for (int pt = 0; pt <= sp.K; ++pt)
      for (int qt = 0; pt + qt <= sp.K; ++qt)
        for (int ps = 0; ps <= sp.K; ++ps)
          for (int qs = 0; ps + qs <= sp.K; ++qs) {
            const std::int64_t R = P.size(pt, qt), S = P.size(ps, qs);
            if (R == 0 || S == 0) continue;
            const std::vector<double> x = test::random_vec(static_cast<std::size_t>(S), seed + pairs);
            // The target's previous content stays: start from ones.
            std::vector<double> y(static_cast<std::size_t>(R), 1.0);
            if (!apply(P, y.data(), x.data(), pt, qt, ps, qs)) continue;
            ++pairs;
            const int ot = P.t.offset(pt, qt), os = P.t.offset(ps, qs);
            double worst = 0.0;
            for (std::int64_t i = 0; i < R; ++i) {
              double ref = 1.0;
              for (std::int64_t j = 0; j < S; ++j)
                ref += P.H[std::size_t(ot + i) * P.D + os + j] * x[j];
              if (ot == os) ref -= P.eref * x[i];
              worst = std::max(worst, std::abs(y[i] - ref));
            }
            EXPECT_LT(worst, 1e-12) << "na=" << sp.na << " nb=" << sp.nb << " n=" << sp.n
                                    << " target (" << pt << "," << qt << ") source (" << ps
                                    << "," << qs << ")";
          }
    EXPECT_GT(pairs, 0);
    // Blocks that no kernel couples are zero in the reference.
    for (int pt = 0; pt <= sp.K; ++pt)
      for (int qt = 0; pt + qt <= sp.K; ++qt)
        for (int ps = 0; ps <= sp.K; ++ps)
          for (int qs = 0; ps + qs <= sp.K; ++qs) {
            const int dp = std::abs(pt - ps), dq = std::abs(qt - qs);
            if (dp + dq <= 2 || P.size(pt, qt) == 0 || P.size(ps, qs) == 0) continue;
            for (std::int64_t i = 0; i < P.size(pt, qt); ++i)
              for (std::int64_t j = 0; j < P.size(ps, qs); ++j)
                EXPECT_EQ(P.H[std::size_t(P.t.offset(pt, qt) + i) * P.D + P.t.offset(ps, qs) + j], 0.0);
          }
  }
}

TEST(CiLevelSigma, WholeVectorEqualsTheFullSpaceSigmaInTheSpace) {
  unsigned seed = 20;
  for (const Space& sp : kSpaces) {
    const LevelProblem P(sp, seed++);
    const dci_level_space_map map = dci_level_to_full_map(sp.na, sp.nb, sp.n, sp.K);
    const std::int64_t F = dci_full_string_count(sp.n, sp.na) * dci_full_string_count(sp.n, sp.nb);
    const std::vector<double> x = test::random_vec(static_cast<std::size_t>(P.D), seed);
    std::vector<double> full(static_cast<std::size_t>(F), 0.0), fs(full.size(), 0.0);
    for (int i = 0; i < P.D; ++i) full[map.full_index[i]] = map.sign[i] * x[i];
    dci_full_sigma(fs.data(), full.data(), P.I.h.data(), P.I.g.data(), sp.na, sp.nb, sp.n);
    std::vector<double> y(static_cast<std::size_t>(P.D), 0.0);
    dci_level_sigma(y.data(), x.data(), P.Fa.data(), P.Fb.data(), P.I.g.data(), sp.na, sp.nb,
                    sp.n, sp.K);
    for (int i = 0; i < P.D; ++i)
      EXPECT_NEAR(y[i] + P.eref * x[i], map.sign[i] * fs[map.full_index[i]], 1e-12)
          << "na=" << sp.na << " nb=" << sp.nb << " n=" << sp.n << " K=" << sp.K << " i=" << i;
  }
}

double eri(const test::ActiveIntegrals& I, int i, int j, int k, int l) {
  return I.g[test::ci_pack(test::ci_pack(i, j), test::ci_pack(k, l))];
}

TEST(CiLevelSigma, WorkedElements) {
  // na = nb = 2, n = 4: from the beta double (holes 0, 1, particles 0, 1)
  // of block (0, 2) to the beta single with hole 0 and particle 0.
  const LevelProblem P({2, 2, 4, 2}, 77);
  const test::ActiveIntegrals& I = P.I;
  std::vector<double> y(4, 0.0), x(1, 1.0);
  dci_sigma_beta_down1(y.data(), x.data(), P.Fb.data(), I.g.data(), 2, 2, 4, 0, 2);
  const double expect = P.Fb[test::ci_pack(3, 1)] - (eri(I, 3, 1, 0, 0) - eri(I, 3, 0, 0, 1)) +
                        (eri(I, 3, 1, 2, 2) - eri(I, 3, 2, 2, 1));
  EXPECT_NEAR(y[0], expect, 1e-14);
  // na = 3, nb = 2, n = 6: the unit vector at element 0 of block (2, 1)
  // (alpha holes 0, 1, particles 3, 4; beta hole 0, particle 2) lowered to
  // block (1, 1): 24 elements change, the first two by the single alpha
  // replacements 1 -> 4 and 1 -> 3.
  {
    const LevelProblem Q({3, 2, 6, 3}, 78);
    const test::ActiveIntegrals& J = Q.I;
    std::vector<double> in(static_cast<std::size_t>(Q.size(2, 1)), 0.0),
        out(static_cast<std::size_t>(Q.size(1, 1)), 0.0);
    in[0] = 1.0;
    dci_sigma_alpha_down1(out.data(), in.data(), Q.Fa.data(), J.g.data(), 3, 2, 6, 2, 1);
    const double e0 = Q.Fa[test::ci_pack(1, 4)] - (eri(J, 1, 4, 0, 0) - eri(J, 1, 0, 0, 4)) +
                      (eri(J, 1, 4, 3, 3) - eri(J, 1, 3, 3, 4)) - eri(J, 1, 4, 0, 0) +
                      eri(J, 1, 4, 2, 2);
    const double e1 = Q.Fa[test::ci_pack(1, 3)] - (eri(J, 1, 3, 0, 0) - eri(J, 1, 0, 0, 3)) +
                      (eri(J, 1, 3, 4, 4) - eri(J, 1, 4, 4, 3)) - eri(J, 1, 3, 0, 0) +
                      eri(J, 1, 3, 2, 2);
    EXPECT_NEAR(out[0], e0, 1e-14);
    EXPECT_NEAR(out[1], -e1, 1e-14);
    EXPECT_EQ(std::count_if(out.begin(), out.end(), [](double v) { return v != 0.0; }), 24);
  }
  // The reference block to itself adds nothing.
  double y0 = 0.25, x0 = 1.0;
  dci_sigma_same_block(&y0, &x0, P.Fa.data(), P.Fb.data(), I.g.data(), 2, 2, 4, 0, 0);
  EXPECT_EQ(y0, 0.25);
  // p = 1, q = 0: the single-excitation matrix, d(i,j) Fa(a,b) - d(a,b)
  // Fa(i,j) + (ai|jb) - (ab|ji) between (j, b) and (i, a).
  const int na = 2, n = 4;
  std::vector<double> s(4), c(4);
  for (int col = 0; col < 4; ++col) {
    std::fill(c.begin(), c.end(), 0.0);
    std::fill(s.begin(), s.end(), 0.0);
    c[col] = 1.0;
    dci_sigma_same_block(s.data(), c.data(), P.Fa.data(), P.Fb.data(), I.g.data(), na, 2, n, 1, 0);
    const int i = col / 2, a = na + col % 2;
    for (int row = 0; row < 4; ++row) {
      const int j = row / 2, b = na + row % 2;
      const double v = (i == j ? P.Fa[test::ci_pack(a, b)] : 0.0) -
                       (a == b ? P.Fa[test::ci_pack(i, j)] : 0.0) + eri(I, a, i, j, b) -
                       eri(I, a, b, j, i);
      EXPECT_NEAR(s[row], v, 1e-13) << row << " " << col;
    }
  }
}

TEST(CiLevelHamiltonian, BlocksAndMatrixEqualTheSlaterCondonMatrix) {
  unsigned seed = 40;
  for (const Space& sp : kSpaces) {
    const LevelProblem P(sp, seed++);
    const int na = sp.na, nb = sp.nb, n = sp.n;
    const double* g = P.I.g.data();
    // Column block (p, q), neighbour (p + dp, q + dq).
    const int moves[6][2] = {{-1, 0}, {0, -1}, {-2, 0}, {0, -2}, {-1, -1}, {1, -1}};
    int blocks = 0;
    for (int p = 0; p <= sp.K; ++p)
      for (int q = 0; p + q <= sp.K; ++q)
        for (const auto& mv : moves) {
          const int pn = p + mv[0], qn = q + mv[1];
          const std::int64_t S = P.size(p, q), R = P.size(pn, qn);
          if (S == 0 || R == 0) continue;
          // Entry contents are discarded.
          std::vector<double> M(static_cast<std::size_t>(R * S), 7.0);
          if (mv[0] == -1 && mv[1] == 0) dci_hmat_alpha_down1(M.data(), P.Fa.data(), g, na, nb, n, p, q);
          if (mv[0] == 0 && mv[1] == -1) dci_hmat_beta_down1(M.data(), P.Fb.data(), g, na, nb, n, p, q);
          if (mv[0] == -2) dci_hmat_alpha_down2(M.data(), g, na, nb, n, p, q);
          if (mv[1] == -2) dci_hmat_beta_down2(M.data(), g, na, nb, n, p, q);
          if (mv[0] == -1 && mv[1] == -1) dci_hmat_both_down1(M.data(), g, na, nb, n, p, q);
          if (mv[0] == 1) dci_hmat_alpha_up_beta_down(M.data(), g, na, nb, n, p, q);
          ++blocks;
          const int on = P.t.offset(pn, qn), oc = P.t.offset(p, q);
          double worst = 0.0;
          for (std::int64_t x = 0; x < S; ++x)
            for (std::int64_t y = 0; y < R; ++y)
              worst = std::max(worst, std::abs(M[x * R + y] - P.H[std::size_t(on + y) * P.D + oc + x]));
          EXPECT_LT(worst, 1e-12) << "na=" << na << " nb=" << nb << " n=" << n << " block (" << p
                                  << "," << q << ") move " << mv[0] << "," << mv[1];
        }
    EXPECT_GT(blocks, 0);
    std::vector<double> H(static_cast<std::size_t>(P.D) * (P.D + 1) / 2, 3.0);
    double energy = 0.0;
    dci_build_hamiltonian_matrix(H.data(), &energy, P.I.h.data(), g, na, nb, n, sp.K);
    EXPECT_NEAR(energy, P.eref, 1e-12);
    double worst = 0.0;
    for (int I = 0; I < P.D; ++I)
      for (int J = 0; J <= I; ++J)
        worst = std::max(worst, std::abs(H[std::size_t(I) * (I + 1) / 2 + J] + (I == J ? P.eref : 0.0) -
                                         P.H[std::size_t(I) * P.D + J]));
    EXPECT_LT(worst, 1e-12) << "na=" << na << " nb=" << nb << " n=" << n << " K=" << sp.K;
  }
}

TEST(CiLevelHamiltonian, WorkedElements) {
  // na = nb = 1, n = 2, p = q = 1: Fa(1,0) - (10|00) + (10|11), and the
  // same with Fb for the beta kernel.
  const LevelProblem P({1, 1, 2, 2}, 91);
  const test::ActiveIntegrals& I = P.I;
  double M = 0.0;
  dci_hmat_alpha_down1(&M, P.Fa.data(), I.g.data(), 1, 1, 2, 1, 1);
  EXPECT_NEAR(M, P.Fa[1] - eri(I, 1, 0, 0, 0) + eri(I, 1, 0, 1, 1), 1e-14);
  dci_hmat_beta_down1(&M, P.Fb.data(), I.g.data(), 1, 1, 2, 1, 1);
  EXPECT_NEAR(M, P.Fb[1] - eri(I, 1, 0, 0, 0) + eri(I, 1, 0, 1, 1), 1e-14);
  // Both levels one: every determinant of (1, 1) couples to the reference
  // with (a i|b j), sign +1.
  const LevelProblem Q({2, 2, 4, 2}, 92);
  std::vector<double> B(16);
  dci_hmat_both_down1(B.data(), Q.I.g.data(), 2, 2, 4, 1, 1);
  for (int ib = 0; ib < 2; ++ib)
    for (int ia = 0; ia < 2; ++ia)
      for (int pb = 0; pb < 2; ++pb)
        for (int pa = 0; pa < 2; ++pa) {
          const int x = ((ib * 2 + ia) * 2 + pb) * 2 + pa;
          EXPECT_NEAR(B[x], eri(Q.I, 2 + pa, ia, 2 + pb, ib), 1e-14) << x;
        }
}

} // namespace
}  // namespace ci_level_sigma_test
} // namespace talvero
