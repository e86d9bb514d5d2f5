// Supermatrix Fock builds and pair densities against brute-force sums over
// the full four-index array of random eight-fold symmetric integrals, the
// pair density as the two-electron energy, and the population print; the
// compact-list builds against the supermatrix builds over the expanded list,
// the compact-list densities as the Coulomb and exchange energies, and the
// small DIIS SCF over the expanded list against the rotation SCF.
#include "models/nddo_scf/fock_builds.hpp"
#include "models/nddo_integrals/eri_supermatrix.hpp"
#include "models/nddo_scf/rotation_scf.hpp"

#include "dense_reference.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace talvero {
namespace fock_builds_test {
namespace {

using Vec = std::vector<double>;
using test::packed_at;

constexpr int kFunctions = 4;

// (ij|kl) from the supermatrix.
double eri(const Vec& V, int i, int j, int k, int l) {
  const std::size_t ij = packed_at(i, j), kl = packed_at(k, l);
  return V[ij >= kl ? ij * (ij + 1) / 2 + kl : kl * (kl + 1) / 2 + ij];
}

Vec random_packed(std::size_t size, double phase) {
  Vec v(size);
  for (std::size_t k = 0; k < size; ++k) v[k] = std::sin(1.3 * k + phase) * 0.5;
  return v;
}

TEST(NddoFockBuilds, CoulombAndExchangeAgainstBruteForce) {
  const int np = kFunctions * (kFunctions + 1) / 2;
  const Vec V = random_packed(static_cast<std::size_t>(np) * (np + 1) / 2, 0.3);
  const Vec Pa = random_packed(np, 1.1), Pb = random_packed(np, 2.9);
  Vec J(np), Ka(np), Kb(np), J2(np), Kc(np);
  nddo_fock_jk_supermatrix(J.data(), Ka.data(), Kb.data(), Pa.data(), Pb.data(), V.data(), kFunctions);
  nddo_fock_j_supermatrix(J2.data(), Pa.data(), V.data(), kFunctions);
  nddo_fock_jk_supermatrix(J2.data(), Kc.data(), Kc.data(), Pa.data(), Pb.data(), V.data(), kFunctions);
  for (int a = 0; a < kFunctions; ++a)
    for (int b = 0; b <= a; ++b) {
      double j = 0.0, ka = 0.0, kb = 0.0;
      for (int c = 0; c < kFunctions; ++c)
        for (int d = 0; d < kFunctions; ++d) {
          j += eri(V, a, b, c, d) * (Pa[packed_at(c, d)] + Pb[packed_at(c, d)]);
          ka -= eri(V, a, c, b, d) * Pa[packed_at(c, d)];
          kb -= eri(V, a, c, b, d) * Pb[packed_at(c, d)];
        }
      EXPECT_NEAR(J[packed_at(a, b)], j, 1e-14);
      EXPECT_NEAR(Ka[packed_at(a, b)], ka, 1e-14);
      EXPECT_NEAR(Kb[packed_at(a, b)], kb, 1e-14);
      EXPECT_NEAR(J2[packed_at(a, b)], j, 1e-14);
      EXPECT_NEAR(Kc[packed_at(a, b)], ka, 1e-14);
    }
}

TEST(NddoFockBuilds, PairDensityGivesTheTwoElectronEnergy) {
  const int np = kFunctions * (kFunctions + 1) / 2;
  const std::size_t nr = static_cast<std::size_t>(np) * (np + 1) / 2;
  const Vec V = random_packed(nr, 0.7);
  const Vec Pa = random_packed(np, 0.4), Pb = random_packed(np, 1.9);
  Vec G(nr), Gj(nr);
  nddo_pair_density_jk(G.data(), Pa.data(), Pb.data(), Pa.data(), Pb.data(), kFunctions);
  nddo_pair_density_j(Gj.data(), Pa.data(), Pb.data(), kFunctions);
  // Gamma = 1/2 P P - 1/4 sum_s (Ps_ik Ps_jl + Ps_il Ps_jk) element by element.
  std::size_t at = 0;
  for (int i = 0; i < kFunctions; ++i)
    for (int j = 0; j <= i; ++j)
      for (int k = 0; k <= i; ++k)
        for (int l = 0; l <= (k < i ? k : j); ++l, ++at) {
          auto p = [&](const Vec& P, int x, int y) { return P[packed_at(x, y)]; };
          const double tot = (p(Pa, i, j) + p(Pb, i, j)) * (p(Pa, k, l) + p(Pb, k, l));
          double ex = 0.0;
          for (const Vec* P : {&Pa, &Pb})
            ex += p(*P, i, k) * p(*P, j, l) + p(*P, i, l) * p(*P, j, k);
          EXPECT_NEAR(G[at], 0.5 * tot - 0.25 * ex, 1e-15);
          EXPECT_NEAR(Gj[at], 0.25 * (p(Pa, i, j) * p(Pb, k, l) + p(Pb, i, j) * p(Pa, k, l)),
                      1e-15);
        }
}

TEST(NddoFockBuilds, PopulationPrint) {
  // Two atoms: four functions and one; a closed-shell density.
  const int first[3] = {0, 4, 5};
  Vec D(15);
  for (std::size_t k = 0; k < D.size(); ++k) D[k] = 0.1 * (k + 1);
  const std::string out =
      test::capture_stdout([&] { nddo_print_bond_population(D.data(), D.data(), first, 2); });
  // s: 2 D00 = 0.2; p: 2 (D11 + D22 + D33) = 2 (0.3 + 0.6 + 1.0); second atom 2 D44 = 3.0.
  EXPECT_NE(out.find(" pop:\n  0.20000  3.80000\n  3.00000\n bond:\n"), std::string::npos) << out;
  // Bond index 4 sum_m D(4, m)^2 over m < 4 = 4 (1.1^2 + 1.2^2 + 1.3^2 + 1.4^2).
  EXPECT_NE(out.find("25.2"), std::string::npos) << out;
}

// Two atoms of 2 and 3 functions: the compact list holds (0,0) 6, (1,0)
// 3 x 6 and (1,1) 21 entries.
struct CompactList {
  static constexpr int natom = 2, n = 5, np = 15;
  const int first[3] = {0, 2, 5};
  Vec list = random_packed(45, 0.8), V;
  CompactList() {
    for (double& v : list) v *= 0.2;
    V.assign(np * (np + 1) / 2, 0.0);
    nddo_eri_scatter_coulomb_pairs(V.data(), list.data(), first, natom);
  }
};

double trace_full(const Vec& A, const Vec& B, int n) {
  double s = 0.0;
  for (int a = 0; a < n; ++a)
    for (int b = 0; b < n; ++b) s += A[packed_at(a, b)] * B[packed_at(a, b)];
  return s;
}

TEST(NddoFockBuilds, CompactListBuildsEqualTheSupermatrixBuilds) {
  const CompactList c;
  const int n = CompactList::n, np = CompactList::np;
  const Vec P = random_packed(np, 0.45);
  Vec J(np, 0.0), K(np, 0.0), Jref(np), Kref(np), dJ(45), dK(45, 0.0);
  nddo_compact_coulomb_build(J.data(), P.data(), c.list.data(), c.first, CompactList::natom);
  nddo_compact_exchange_build(K.data(), P.data(), c.list.data(), c.first, CompactList::natom);
  nddo_fock_j_supermatrix(Jref.data(), P.data(), c.V.data(), n);
  nddo_fock_jk_supermatrix(Jref.data(), Kref.data(), Kref.data(), P.data(), P.data(), c.V.data(), n);
  nddo_fock_j_supermatrix(Jref.data(), P.data(), c.V.data(), n);
  for (int p = 0; p < np; ++p) {
    EXPECT_NEAR(J[p], Jref[p], 1e-14) << p;
    EXPECT_NEAR(K[p], Kref[p], 1e-14) << p;
  }
  // The builds add to what the arrays hold.
  Vec J2 = J;
  nddo_compact_coulomb_build(J2.data(), P.data(), c.list.data(), c.first, CompactList::natom);
  for (int p = 0; p < np; ++p) EXPECT_NEAR(J2[p], 2.0 * J[p], 1e-14);
  // Densities: the list contracted with them gives 1/2 tr(P J[P]) and
  // 1/2 tr(P (-K[P])).
  nddo_compact_coulomb_density(dJ.data(), P.data(), c.first, CompactList::natom);
  nddo_compact_exchange_density(dK.data(), P.data(), c.first, CompactList::natom);
  double eJ = 0.0, eK = 0.0;
  for (int t = 0; t < 45; ++t) {
    eJ += dJ[t] * c.list[t];
    eK += dK[t] * c.list[t];
  }
  EXPECT_NEAR(eJ, 0.5 * trace_full(P, Jref, n), 1e-14);
  EXPECT_NEAR(eK, 0.5 * trace_full(P, Kref, n), 1e-14);
}

TEST(NddoFockBuilds, SmallLoopOverTheExpandedListAgreesWithTheRotationScf) {
  test::init_runtime();
  const CompactList c;
  const int n = CompactList::n, np = CompactList::np;
  Vec H(np, 0.0);
  for (int a = 0; a < n; ++a)
    for (int b = 0; b <= a; ++b) H[packed_at(a, b)] = a == b ? -1.0 + 0.5 * a : 0.05 * std::cos(a + 2.0 * b);
  Vec C(n * n, 0.0), e(n, 0.0);
  for (int k = 0; k < n; ++k) C[k * n + k] = 1.0;
  const std::string out = test::capture_stdout(
      [&] { nddo_scf_small_loop_test(H.data(), c.list.data(), C.data(), e.data(), c.first, 2, 2, n, 2); });
  const std::size_t at = out.find("e:\n");
  ASSERT_NE(at, std::string::npos) << out;
  EXPECT_NE(out.find("C:\n", at), std::string::npos);
  std::istringstream row(out.substr(at + 3));
  Vec printed(n);
  for (double& x : printed) row >> x;
  // The rotation SCF over the same supermatrix (unit metric, P0 = 0).
  Vec V = c.V, P0(np, 0.0), P(np), G(np), Cr(n * n, 0.0), er(n);
  for (int k = 0; k < n; ++k) Cr[k * n + k] = 1.0;
  double E = 0.0;
  nddo_rotation_scf_args a;
  a.V = V.data();
  a.H = H.data();
  a.P0 = P0.data();
  a.P_total = P.data();
  a.G_total = G.data();
  a.C = Cr.data();
  a.e = er.data();
  a.E = &E;
  a.na = a.nb = 2;
  a.n = n;
  a.final_outputs = 0;
  a.print = 0;
  nddo_scf_rotation_orthonormal(a);
  // Printed to 8 digits, the DIIS loop converged to about 1e-8.
  for (int k = 0; k < n; ++k) EXPECT_NEAR(printed[k], er[k], 1e-7) << k;
  // The caller's orbitals are not changed; an open shell prints both spins.
  EXPECT_EQ(C[0], 1.0);
  const std::string open = test::capture_stdout(
      [&] { nddo_scf_small_loop_test(H.data(), c.list.data(), C.data(), e.data(), c.first, 3, 2, n, 2); });
  for (const char* label : {"ea:\n", "Ca:\n", "eb:\n", "Cb:\n"})
    EXPECT_NE(open.find(label), std::string::npos) << label;
}

} // namespace
}  // namespace fock_builds_test
} // namespace talvero
