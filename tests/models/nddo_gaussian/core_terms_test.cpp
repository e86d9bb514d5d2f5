// Core energy and moments (closed forms: two unit cores 2 bohr apart), the
// atomic-density pair energies against the closed-form s integrals and
// their gradient against finite differences, the potential blocks of a
// third atom (attraction, explicit core Coulomb and exchange, projector)
// against closed forms over s functions, and the potential-matrix gradient
// and the atom-in-field derivative against finite differences; the added
// model-density potential against the supermatrix contraction.
#include "models/nddo_gaussian/core_energy.hpp"
#include "models/nddo_gaussian/frozen_core.hpp"
#include "models/nddo_gaussian/gauss_eri.hpp"
#include "models/nddo_gaussian/gauss_potential.hpp"
#include "models/nddo_gaussian/gauss_sets.hpp"

#include "finite_difference.hpp"
#include "gauss_fixture.hpp"
#include "random_data.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace talvero {
namespace core_terms_test {
namespace {

using Vec = std::vector<double>;

TEST(NddoGaussCore, CoreRepulsionOfTwoUnitCores) {
  test::init_runtime(8, 8);
  auto m = test::hydrogen_molecule(2);
  m.xyz = {0.3, -0.1, 0.2, 0.3, -0.1, 2.2}; // 2 bohr along z
  double E = -1.0;
  nddo_core_repulsion_energy(&E, m.xyz.data(), nullptr, m.atoms.data(), 2);
  EXPECT_NEAR(E, 0.5, 1e-15);
  Vec g(6, 9.0);
  double mom[9];
  nddo_core_repulsion_gradient(g.data(), mom, m.xyz.data(), m.atoms.data(), 2);
  // dE/dz of the first atom: the repulsion 1/R pulls it away from the
  // second, which lies along +z: +0.25 along the first-to-second direction.
  EXPECT_NEAR(g[2], 0.25, 1e-15);
  EXPECT_NEAR(g[5], -0.25, 1e-15);
  EXPECT_NEAR(g[0] + g[1] + g[3] + g[4], 0.0, 1e-15);
  EXPECT_NEAR(mom[0], 0.6, 1e-15);
  EXPECT_NEAR(mom[5], 0.04 + 4.84, 1e-14);
  EXPECT_NEAR(mom[8], -0.1 * 0.2 - 0.1 * 2.2, 1e-15);
  double out[3];
  EXPECT_NEAR(nddo_point_charge_coulomb(out, m.xyz.data(), m.xyz.data() + 3, m.atoms[0], m.atoms[1], 1),
              2.0, 1e-15);
  // A field adds Z f.r; no atoms give 0; one atom gives its E0.
  const double f[3] = {0.0, 0.0, 0.1};
  nddo_core_repulsion_energy(&E, m.xyz.data(), f, m.atoms.data(), 2);
  EXPECT_NEAR(E, 0.5 + 0.1 * (0.2 + 2.2), 1e-15);
  nddo_core_repulsion_energy(&E, m.xyz.data(), nullptr, m.atoms.data(), 0);
  EXPECT_EQ(E, 0.0);
}

TEST(NddoGaussCore, AtomicDensityEnergies) {
  test::init_runtime(16, 8);
  const auto m = test::hydrogen_molecule(2);
  const auto sh = test::reference_shells(m, false);
  const double J = test::s_repulsion(sh[0].shell, sh[0].shell, sh[1].shell, sh[1].shell);
  const double K = test::s_repulsion(sh[0].shell, sh[1].shell, sh[0].shell, sh[1].shell);
  const double self = test::s_repulsion(sh[0].shell, sh[0].shell, sh[0].shell, sh[0].shell);
  for (double x : {0.0, 1.0}) {
    double e = 0.0;
    nddo_atom_pair_density_energy(&e, m.xyz.data(), m.xyz.data() + 3, m.atoms[0], m.atoms[1], 0, x);
    EXPECT_NEAR(e, J - 0.5 * x * K, 1e-12);
    double E = 0.0;
    nddo_atomic_density_energy(&E, m.xyz.data(), m.atoms.data(), 2, x);
    EXPECT_NEAR(E, -(J - 0.5 * x * K) - (1 - 0.5 * x) * self, 1e-12);
  }
  // One atom: minus half its self term.
  double E1 = 0.0;
  nddo_atomic_density_energy(&E1, m.xyz.data(), m.atoms.data(), 1, 1.0);
  EXPECT_NEAR(E1, -0.25 * self, 1e-12);
  // Gradient over a molecule with p and d shells.
  const auto w = test::gauss_molecule();
  for (double x : {0.0, 1.0}) {
    auto energy = [&](const Vec& c) {
      double E = 0.0;
      nddo_atomic_density_energy(&E, c.data(), w.atoms.data(), w.n(), x);
      return E;
    };
    Vec g(w.xyz.size(), 0.0);
    nddo_atomic_density_gradient(g.data(), w.xyz.data(), w.atoms.data(), w.n(), x);
    test::expect_gradient_coordinates(energy, w.xyz, g, {0, 5, 7}, 1e-8);
  }
}

TEST(NddoGaussCore, PotentialBlocksOverSFunctionsEqualClosedForms) {
  test::init_runtime(16, 8);
  auto m = test::hydrogen_molecule(2);
  m.atoms.push_back(m.el.C.get());
  m.xyz.insert(m.xyz.end(), {1.1, -0.9, 0.4});
  const auto sh = test::reference_shells(m, true);
  const nddo_atom_type_rec* H = m.el.H.get();
  const nddo_atom_type_rec* C = m.el.C.get();
  const double* A = m.xyz.data();
  const double* B = m.xyz.data() + 3;
  const double* Cp = m.xyz.data() + 6;
  const std::array<double, 3> Cr = {Cp[0], Cp[1], Cp[2]};
  const test::GaussRefShell core{0, {C->alpha[0], C->alpha[0] + C->np[0]}, {C->cc[0][0], C->cc[0][0] + 5}, Cr};
  // o of atom 0 against v of atom 1.
  const test::GaussRefShell& a = sh[0].shell;
  const test::GaussRefShell& b = sh[5].shell;
  double v = 0.0;
  nddo_gauss_attraction_block(&v, A, B, Cp, H, H, C, 0, 1, 0);
  EXPECT_NEAR(v, -6.0 * test::s_attraction(a, b, Cr), 1e-12);
  nddo_core_term_args x{A, B, Cp, H, H, C, 0, 1, 0};
  nddo_core_coulomb_matrix(&v, x);
  EXPECT_NEAR(v, 2.0 * test::s_repulsion(a, b, core, core), 1e-12);
  nddo_core_exchange_matrix(&v, x);
  EXPECT_NEAR(v, -test::s_repulsion(a, core, b, core), 1e-12);
  nddo_gauss_core_projector_block(&v, A, B, Cp, H, H, C, 0, 1, 0);
  const double sa = test::pair_reference(a, core, 0)[0], sb = test::pair_reference(b, core, 0)[0];
  EXPECT_NEAR(v, 11.3 * sa * sb, 1e-12);
  // The molecular matrix over H-H elements: the sum of every atom's terms.
  const int N = 2 + 2 + 8;
  Vec M(N * (N + 1) / 2, 0.0);
  nddo_gauss_potential_matrix(M.data(), m.xyz.data(), m.atoms.data(), 3, 1);
  // Element (o of H0, v of H1): global o functions H0 0, H1 1, C 2-5; v H0 6, H1 7.
  const double expect = -test::s_attraction(a, b, sh[0].shell.R) - test::s_attraction(a, b, sh[1].shell.R) -
                        6.0 * test::s_attraction(a, b, Cr) + 2.0 * test::s_repulsion(a, b, core, core) -
                        test::s_repulsion(a, core, b, core) + 11.3 * sa * sb;
  EXPECT_NEAR(M[test::packed_index(0, 7)], expect, 1e-12);
  // The ECP is empty for an element without channels.
  Vec e(1, 5.0);
  nddo_core_term_args y{A, B, A, H, H, H, 0, 1, 0};
  nddo_ecp_matrix(e.data(), y);
  EXPECT_EQ(e[0], 0.0);
}

TEST(NddoGaussCore, PotentialGradientAndAtomInFieldAgainstDifferences) {
  test::init_runtime(32, 8);
  const auto m = test::gauss_molecule();
  int N = 0;
  for (const auto* e : m.atoms) N += e->no + e->nv;
  const Vec P = test::random_symmetric(N, 7);
  auto energy = [&](const Vec& c) {
    Vec V(P.size(), 0.0);
    nddo_gauss_potential_matrix(V.data(), c.data(), m.atoms.data(), m.n(), 1);
    double s = 0.0;
    for (int p = 0; p < N; ++p)
      for (int q = 0; q < N; ++q) s += P[test::packed_index(p, q)] * V[test::packed_index(p, q)];
    return s;
  };
  Vec g(m.xyz.size(), 0.0);
  nddo_gauss_potential_matrix_grad(P.data(), g.data(), m.xyz.data(), m.atoms.data(), m.n(), 1);
  test::expect_gradient_coordinates(energy, m.xyz, g, {2, 6, 7, 10}, 1e-8);
  for (int c = 0; c < 3; ++c) {
    double sum = 0.0;
    for (int a = 0; a < m.n(); ++a) sum += g[3 * a + c];
    EXPECT_NEAR(sum, 0.0, 1e-10);
  }
  // Atom in the field of the carbon-like atom (attraction, core Coulomb and
  // exchange, projector): the derivative with respect to A.
  const double* C = m.xyz.data() + 6;
  double d[3];
  nddo_atom_in_field_energy(d, m.xyz.data(), C, m.atoms[0], m.atoms[2], 1);
  for (int c = 0; c < 3; ++c) {
    auto f = [&](double u) {
      double A[3] = {m.xyz[0], m.xyz[1], m.xyz[2]};
      A[c] = u;
      double e = 0.0;
      nddo_atom_in_field_energy(&e, A, C, m.atoms[0], m.atoms[2], 0);
      return e;
    };
    EXPECT_NEAR(d[c], test::central_difference(f, m.xyz[c], 1e-3), 1e-8);
  }
}


TEST(NddoGaussCore, PseudopotentialMatrix) {
  test::init_runtime(16, 8);
  const auto m = test::gauss_molecule();
  // A hydrogen-like core atom with an s and a p channel.
  nddo_atom_type_rec ecp = *m.el.H;
  ecp.ecp = 1;
  ecp.lcore = 1;
  ecp.necp[0] = 2;
  ecp.ecp_c[0][0] = 2.0, ecp.ecp_n[0][0] = 0, ecp.ecp_a[0][0] = 1.5;
  ecp.ecp_c[0][1] = -0.7, ecp.ecp_n[0][1] = 2, ecp.ecp_a[0][1] = 0.6;
  ecp.necp[1] = 1;
  ecp.ecp_c[1][0] = 0.9, ecp.ecp_n[1][0] = 1, ecp.ecp_a[1][0] = 0.8;
  // One centre, s functions: 4 pi sum_k c_k int R_a R_b r^n_k exp(-a_k r^2) dr
  // (the s channel alone), against the 48-point radial rule.
  const nddo_atom_type_rec* H = m.el.H.get();
  const double* A = m.xyz.data() + 3;
  nddo_core_term_args one{A, A, A, H, H, &ecp, 0, 1, 0};
  double v = 0.0;
  nddo_ecp_matrix(&v, one);
  double ref = 0.0;
  for (int t = 0; t < 2; ++t)
    for (int i = 0; i < H->np[0]; ++i)
      for (int j = 0; j < H->np[0]; ++j) {
        const double p = H->alpha[0][i] + H->alpha[0][j] + ecp.ecp_a[0][t];
        const int k = ecp.ecp_n[0][t];
        ref += 4 * std::numbers::pi * ecp.ecp_c[0][t] * H->co[0][i] * H->cv[0][j] *
               std::tgamma(0.5 * (k + 1)) / (2 * std::pow(p, 0.5 * (k + 1)));
      }
  EXPECT_NEAR(v, ref, 1e-6 * std::fabs(ref));
  // Two centres and a third: symmetric for one set on both sides, and the
  // derivative slices against differences.
  const double* O = m.xyz.data();
  const double* C = m.xyz.data() + 6;
  const nddo_atom_type_rec* Ox = m.el.O.get();
  const int n = Ox->no;
  Vec M(n * n);
  nddo_core_term_args same{O, O, C, Ox, Ox, &ecp, 0, 0, 0};
  nddo_ecp_matrix(M.data(), same);
  for (int a = 0; a < n; ++a)
    for (int b = 0; b < a; ++b) EXPECT_NEAR(M[a * n + b], M[b * n + a], 1e-14);
  const nddo_atom_type_rec* Cx = m.el.C.get();
  const int nb = Cx->nv;
  Vec d(6 * n * nb);
  nddo_core_term_args pair{O, C, A, Ox, Cx, &ecp, 0, 1, 1};
  nddo_ecp_matrix(d.data(), pair);
  for (int side = 0; side < 2; ++side)
    for (int c = 0; c < 3; ++c) {
      const double fd = test::central_difference(
          [&](double u) {
            double a[3] = {O[0], O[1], O[2]}, b[3] = {C[0], C[1], C[2]};
            (side == 0 ? a : b)[c] = u;
            Vec w(n * nb);
            nddo_core_term_args x{a, b, A, Ox, Cx, &ecp, 0, 1, 0};
            nddo_ecp_matrix(w.data(), x);
            return w[2 * n + 5];
          },
          (side == 0 ? O : C)[c], 1e-3);
      EXPECT_NEAR(d[(3 * side + c) * n * nb + 2 * n + 5], fd, 1e-8) << side << c;
    }
}
// The model-density potential added over all block pairs equals the
// contraction of the full supermatrix with every atom's diagonal model
// density, sum_c occ_c [(pq|cc) - 1/2 (pc|qc)], and leaves what P held.
TEST(NddoGaussCore, DensityPotentialAddedEqualsSupermatrixContraction) {
  test::init_runtime(16, 8);
  auto m = test::hydrogen_molecule(2);
  m.atoms.push_back(m.el.C.get());
  m.xyz.insert(m.xyz.end(), {1.1, -0.9, 0.4});
  for (int with_v : {0, 1}) {
    const nddo_gauss_layout g(m.atoms.data(), m.n(), with_v != 0);
    const int N = g.total;
    const std::size_t np = static_cast<std::size_t>(N) * (N + 1) / 2;
    Vec S(np * (np + 1) / 2);
    nddo_eri_full_packed(S.data(), m.xyz.data(), m.atoms.data(), m.n(), with_v ? 4 : 0);
    auto eri = [&](int p, int q, int r, int s) {
      return S[test::packed_index(static_cast<int>(test::packed_index(p, q)), static_cast<int>(test::packed_index(r, s)))];
    };
    // Diagonal model density over the o functions of each atom.
    Vec occ(N, 0.0);
    for (int a = 0; a < m.n(); ++a) nddo_atom_function_occupations(occ.data() + g.start[a], m.atoms[a]);
    const Vec P0 = test::random_vec(np, 7u);
    Vec P = P0;
    nddo_density_potential_add(P.data(), m.xyz.data(), m.atoms.data(), m.n(), with_v);
    double worst = 0.0;
    for (int p = 0; p < N; ++p)
      for (int q = 0; q <= p; ++q) {
        double v = 0.0;
        for (int c = 0; c < N; ++c) v += occ[c] * (eri(p, q, c, c) - 0.5 * eri(p, c, q, c));
        worst = std::max(worst, std::fabs(P[test::packed_index(p, q)] - P0[test::packed_index(p, q)] - v));
      }
    EXPECT_LT(worst, 1e-11) << with_v;
  }
}

} // namespace
}  // namespace core_terms_test
} // namespace talvero
