// Supermatrix Fock builds and pair densities against brute-force sums over
// the full four-index array of random eight-fold symmetric integrals, the
// pair density as the two-electron energy, and the population print.
#include "models/nddo_scf/fock_builds.hpp"

#include "dense_reference.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace talvero {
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

} // namespace
} // namespace talvero
