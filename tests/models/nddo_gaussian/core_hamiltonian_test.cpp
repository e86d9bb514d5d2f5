// The one-electron matrix over complete atomic potentials: the model
// density's potential over s functions against the closed-form integrals,
// the matrix as kinetic energy plus every atom's frozen-core terms plus
// that potential, the two-centre approximation (a block between two atoms
// does not see a third one), the model occupations, and the gradient
// against central differences with translational invariance.
#include "models/nddo_gaussian/core_hamiltonian.hpp"
#include "models/nddo_gaussian/gauss_one_electron.hpp"
#include "models/nddo_gaussian/gauss_potential.hpp"

#include "finite_difference.hpp"
#include "gauss_fixture.hpp"
#include "random_data.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace talvero {
namespace core_hamiltonian_test {
namespace {

using Vec = std::vector<double>;

int function_count(const test::GaussMolecule& m) {
  int N = 0;
  for (const auto* e : m.atoms) N += e->no + e->nv;
  return N;
}

TEST(NddoCoreHamiltonian, ModelDensityPotentialOverSFunctions) {
  test::init_runtime(16, 8);
  const auto m = test::hydrogen_molecule(3);
  const auto sh = test::reference_shells(m, true); // o of H0..H2, then v of H0..H2
  const nddo_atom_type_rec* H = m.el.H.get();
  const double* R = m.xyz.data();
  // o of atom 0 against v of atom 1 in the model density of atom 2 (one
  // electron in the 1s function): (ab|cc) - x/2 (ac|bc).
  const test::GaussRefShell &a = sh[0].shell, &b = sh[4].shell, &c = sh[2].shell;
  for (double x : {1.0, 0.0}) {
    double v = 0.0;
    nddo_density_potential_block(&v, R, R + 3, R + 6, H, H, x, H, 0, 1, 0);
    EXPECT_NEAR(v, test::s_repulsion(a, b, c, c) - 0.5 * x * test::s_repulsion(a, c, b, c), 1e-12);
  }
  // The whole matrix: kinetic energy, every atom's frozen-core terms and
  // model-density potentials.
  const int N = function_count(m);
  Vec Hm(N * (N + 1) / 2), T(Hm.size(), 0.0);
  nddo_core_hamiltonian(Hm.data(), m.xyz.data(), m.atoms.data(), 1, 3, 1, 1.0);
  nddo_gauss_kinetic_matrix(T.data(), m.xyz.data(), m.atoms.data(), 3, 1);
  nddo_gauss_potential_matrix(T.data(), m.xyz.data(), m.atoms.data(), 3, 1);
  for (int p = 0; p < N; ++p)
    for (int q = 0; q <= p; ++q) {
      double model = 0.0;
      for (int k = 0; k < 3; ++k)
        model += test::s_repulsion(sh[p].shell, sh[q].shell, sh[k].shell, sh[k].shell) -
                 0.5 * test::s_repulsion(sh[p].shell, sh[k].shell, sh[q].shell, sh[k].shell);
      EXPECT_NEAR(Hm[test::packed_index(p, q)], T[test::packed_index(p, q)] + model, 1e-12)
          << p << "," << q;
    }
}

TEST(NddoCoreHamiltonian, TwoCentreBlocksIgnoreAThirdAtom) {
  test::init_runtime(32, 8);
  auto m = test::gauss_molecule();
  const int N = function_count(m);
  Vec A(N * (N + 1) / 2), B(A.size());
  nddo_core_hamiltonian(A.data(), m.xyz.data(), m.atoms.data(), 0, m.n(), 1, 1.0);
  m.xyz[6] += 0.7; // the carbon-like atom 2 moves
  m.xyz[8] -= 0.4;
  nddo_core_hamiltonian(B.data(), m.xyz.data(), m.atoms.data(), 0, m.n(), 1, 1.0);
  // Functions: o of O (9), H (1), C (4), H (1), then v of H (1), C (4), H (1).
  const int o0 = 0, h1 = 9, c2 = 10, h3 = 14;
  EXPECT_EQ(A[test::packed_index(h1, o0)], B[test::packed_index(h1, o0)]);
  EXPECT_EQ(A[test::packed_index(h3, o0 + 4)], B[test::packed_index(h3, o0 + 4)]);
  EXPECT_EQ(A[test::packed_index(h3, h1)], B[test::packed_index(h3, h1)]);
  // ... but the one-centre blocks and the carbon's own blocks do.
  EXPECT_GT(std::fabs(A[test::packed_index(h1, h1)] - B[test::packed_index(h1, h1)]), 1e-6);
  EXPECT_GT(std::fabs(A[test::packed_index(c2, o0)] - B[test::packed_index(c2, o0)]), 1e-6);
}

TEST(NddoCoreHamiltonian, ModelOccupations) {
  nddo_atom_type_rec e{};
  e.L = 2;
  e.ne[0] = 2;
  e.ne[1] = 4;
  e.ne[2] = 0;
  double occ[9];
  nddo_atom_function_occupations(occ, &e);
  const double expect[9] = {2.0, 4.0 / 3.0, 4.0 / 3.0, 4.0 / 3.0, 0, 0, 0, 0, 0};
  for (int k = 0; k < 9; ++k) EXPECT_DOUBLE_EQ(occ[k], expect[k]) << k;
}

TEST(NddoCoreHamiltonian, GradientAgainstCentralDifferences) {
  test::init_runtime(32, 8);
  const auto m = test::gauss_molecule();
  const int N = function_count(m);
  const Vec D = test::random_symmetric(N, 5);
  struct Case {
    int all_centres;
    double x;
  };
  for (const Case c : {Case{1, 1.0}, Case{0, 0.0}}) {
    SCOPED_TRACE(c.all_centres);
    auto energy = [&](const Vec& xyz) {
      Vec Hm(D.size());
      nddo_core_hamiltonian(Hm.data(), xyz.data(), m.atoms.data(), c.all_centres, m.n(), 1, c.x);
      double s = 0.0;
      for (int p = 0; p < N; ++p)
        for (int q = 0; q < N; ++q) s += D[test::packed_index(p, q)] * Hm[test::packed_index(p, q)];
      return s;
    };
    Vec g(m.xyz.size(), 0.0);
    nddo_core_hamiltonian_gradient(c.x, D.data(), g.data(), m.xyz.data(), m.atoms.data(),
                                   c.all_centres, m.n(), 1);
    test::expect_gradient_coordinates(energy, m.xyz, g, {1, 5, 6, 11}, 1e-8);
    for (int k = 0; k < 3; ++k) {
      double sum = 0.0;
      for (int a = 0; a < m.n(); ++a) sum += g[3 * a + k];
      EXPECT_NEAR(sum, 0.0, 1e-10);
    }
  }
  // One atom: no gradient.
  Vec g1(3, 0.0);
  nddo_core_hamiltonian_gradient(1.0, D.data(), g1.data(), m.xyz.data(), m.atoms.data(), 1, 1, 1);
  for (double v : g1) EXPECT_EQ(v, 0.0);
}

} // namespace
}  // namespace core_hamiltonian_test
} // namespace talvero
