// Atomic model Hamiltonian solution and the orbital sign convention.
#include "scf/atom/atom_core_solve.hpp"

#include "atom_test_support.hpp"
#include "integrals/shells/basis_shells.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/ecp_record.hpp"
#include "runtime/memory_stack.hpp"
#include "scf/atom/atom_radial_matrices.hpp"
#include "scf/atom/model_densities.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace talvero {
namespace atom_core_solve_test {
namespace {

using test::Blocks;

constexpr double kC = 137.035999;

// Radial function of shell s of l at r straight from its primitives.
double shell_value(const shell_set_rec* S, int s, double r) {
  const int l = S->shell_l[s];
  double v = 0.0;
  for (int e = 0; e < S->ne; ++e)
    v += S->c1[e * S->ns + s] * std::pow(r, l) * std::exp(-S->exponent[e] * r * r);
  return v;
}

// A one-electron atom in a large even-tempered basis: the model Hamiltonian
// of hydrogen is kinetic energy plus the bare nucleus, levels -1/(2 n^2).
TEST(AtomCoreSolve, HydrogenLevels) {
  test::init_runtime(32, 4);
  shell_set_rec* S = test::even_tempered_set({26, 18, 12}, {0.002, 0.002, 0.002}, 2.0);
  Blocks b(test::shells_per_l(S));
  scf_atom_core_solve(b.m.data(), b.v1.data(), S, nullptr, 1, 0, 0.0, kC);
  EXPECT_NEAR(b.v1[0][0], -0.5, 2e-6);
  EXPECT_NEAR(b.v1[0][1], -0.125, 2e-6);
  EXPECT_NEAR(b.v1[0][2], -1.0 / 18, 2e-6);
  EXPECT_NEAR(b.v1[1][0], -0.125, 2e-6);
  EXPECT_NEAR(b.v1[1][1], -1.0 / 18, 2e-6);
  EXPECT_NEAR(b.v1[2][0], -1.0 / 18, 2e-6);
}

struct Case {
  const char* name;
  int z, rel, ncore;
  double zeta;
};

// Energies equal the eigenvalues of H c = e S c from a plain Cholesky and
// Jacobi reference; orbitals are S-orthonormal and diagonalise H.
TEST(AtomCoreSolve, MatchesReferenceGeneralisedEigenproblem) {
  const Case cases[] = {
      {"neon", 10, 0, 0, 0.0},
      {"argon with a 10-electron core", 18, 0, 10, 0.0},
      {"oxygen scalar-relativistic", 8, 1, 0, 0.0},
      {"carbon with a Gaussian nucleus", 6, 0, 0, 2.0e8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::init_runtime(32, 4);
    shell_set_rec* S = test::even_tempered_set({14, 9, 4}, {0.05, 0.08, 0.2}, 2.5, c.rel);
    for (int k = 0; k < S->ne * S->ns; ++k) S->c2[k] = S->c1[k] / kC;
    ecp_atom_rec ecp;
    ecp_atom_clear(&ecp);
    ecp.ncore = c.ncore;
    const ecp_atom_rec* E = c.ncore ? &ecp : nullptr;
    Blocks b(test::shells_per_l(S));
    scf_atom_core_solve(b.m.data(), b.v1.data(), S, E, c.z, c.rel, c.zeta, kC);

    // The model Hamiltonian assembled here from the radial kernels.
    Blocks Sm(test::shells_per_l(S)), Hm(test::shells_per_l(S));
    double f[8], v[8];
    const int M = scf_atom_density_gaussians(f, v, c.z, c.ncore);
    const double zeff = c.z - c.ncore;
    if (c.rel) {
      scf_atom_overlap_sr(Sm.m.data(), S);
      scf_atom_kinetic_sr(Hm.m.data(), S, kC);
      scf_atom_nuclear_sr(Hm.m.data(), S, zeff, c.zeta);
      scf_atom_density_potential_sr(Hm.m.data(), S, f, v, M);
    } else {
      scf_atom_overlap(Sm.m.data(), S);
      scf_atom_kinetic(Hm.m.data(), S);
      scf_atom_nuclear(Hm.m.data(), S, zeff, c.zeta);
      scf_atom_density_potential(Hm.m.data(), S, f, v, M);
    }
    for (int l = 0; l <= S->lmax; ++l) {
      const int n = b.n[l];
      const auto Sd = test::unpack(Sm.m[l], n), Hd = test::unpack(Hm.m[l], n);
      const auto ref = test::generalised_eigenvalues(Hd, Sd, n);
      for (int k = 0; k < n; ++k)
        EXPECT_NEAR(b.v1[l][k], ref[k], 1e-9 * std::max(1.0, std::fabs(ref[k]))) << l << " " << k;
      const double* C = b.m[l];
      for (int i = 0; i < n; ++i)
        for (int j = 0; j <= i; ++j) {
          double s = 0.0, h = 0.0;
          for (int p = 0; p < n; ++p)
            for (int q = 0; q < n; ++q) {
              s += C[i * n + p] * Sd[p * n + q] * C[j * n + q];
              h += C[i * n + p] * Hd[p * n + q] * C[j * n + q];
            }
          EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-10) << l << " " << i << " " << j;
          EXPECT_NEAR(h, i == j ? b.v1[l][i] : 0.0, 1e-8 * std::max(1.0, std::fabs(b.v1[l][i])));
        }
    }
  }
}

// Core electrons of an ECP lower the nuclear charge and leave the innermost
// model Gaussians: helium with one core electron keeps a charge of 1 and an
// empty model density, so its levels are those of hydrogen.
TEST(AtomCoreSolve, EcpCoreElectronsLowerTheCharge) {
  test::init_runtime(32, 4);
  shell_set_rec* S = test::even_tempered_set({26, 16}, {0.004, 0.008}, 2.0);
  ecp_atom_rec ecp;
  ecp_atom_clear(&ecp);
  ecp.ncore = 1;
  Blocks b(test::shells_per_l(S));
  scf_atom_core_solve(b.m.data(), b.v1.data(), S, &ecp, 2, 0, 0.0, kC);
  EXPECT_NEAR(b.v1[0][0], -0.5, 2e-6);
  EXPECT_NEAR(b.v1[1][0], -0.125, 2e-6);
}

TEST(AtomCoreSolve, DiracBlocksMatchReference) {
  test::init_runtime(32, 4);
  shell_set_rec* S = test::even_tempered_set({12, 8}, {0.05, 0.08}, 2.5, 2);
  for (int k = 0; k < S->ne * S->ns; ++k) {
    S->c2[k] = S->c1[k] / kC;
    S->c3[k] = S->c1[k];
    S->c4[k] = S->c1[k] / kC;
  }
  const int nb = 3;
  Blocks b({12, 8, 8});
  scf_atom_core_solve_dirac(b.m.data(), b.v1.data(), S, 10, 0.0, kC);
  Blocks Sm({12, 8, 8}), Hm({12, 8, 8}), Km({12, 8, 8});
  double f[8], v[8];
  const int M = scf_atom_density_gaussians(f, v, 10, 0);
  scf_atom_overlap_dirac(Sm.m.data(), S);
  scf_atom_kinetic_dirac(Km.m.data(), S, kC);
  scf_atom_nuclear_dirac(Hm.m.data(), S, 10.0, 0.0);
  scf_atom_density_potential_dirac(Hm.m.data(), S, f, v, M);
  for (int blk = 0; blk < nb; ++blk) {
    const int n = b.n[blk];
    for (int k = 0; k < n * (n + 1) / 2; ++k) Hm.m[blk][k] += Km.m[blk][k];
    const auto ref = test::generalised_eigenvalues(test::unpack(Hm.m[blk], n),
                                                   test::unpack(Sm.m[blk], n), n);
    for (int k = 0; k < n; ++k)
      EXPECT_NEAR(b.v1[blk][k], ref[k], 1e-9 * std::max(1.0, std::fabs(ref[k]))) << blk << " " << k;
  }
  // Spin-orbit splitting of the 2p level: j = 1/2 below j = 3/2.
  EXPECT_LT(b.v1[1][0], b.v1[2][0]);
}

// Two identical s shells make the overlap singular: the run stops with a
// message naming the atom and l instead of producing NaN orbitals.
TEST(AtomCoreSolve, DependentBasisStops) {
  test::init_runtime(16, 4);
  std::vector<shell_input_rec> in;
  test::add_even_tempered(in, 0, 4, 0.1, 3.0);
  test::add_even_tempered(in, 0, 1, 0.3, 1.0);
  shell_set_rec* S = bas_shell_set_build(in.data(), static_cast<int>(in.size()), 0);
  bas_shell_normalize(S, 0);
  Blocks b(test::shells_per_l(S));
  const auto r = test::run_in_child(
      [&] { scf_atom_core_solve(b.m.data(), b.v1.data(), S, nullptr, 3, 0, 0.0, kC); });
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("atom Z=3: the basis functions of l=0 are linearly dependent"),
            std::string::npos)
      << r.out;
}

// The largest |r R(r)| over the 51 radii decides the sign; orbitals past
// counts[l] and blocks above ltop are not touched.
TEST(AtomCoreSolve, OrbitalSignsFollowLargestOuterValue) {
  test::init_runtime(16, 4);
  shell_set_rec* S = test::even_tempered_set({4, 3, 2}, {0.1, 0.2, 0.3}, 3.0);
  Blocks b(test::shells_per_l(S));
  // Coefficients with both signs, so that inner and outer lobes compete.
  for (int l = 0; l < 3; ++l)
    for (int k = 0; k < b.n[l]; ++k)
      for (int s = 0; s < b.n[l]; ++s)
        b.m[l][k * b.n[l] + s] = std::sin(1.7 * (k + 1) * (s + 1) + l) * ((s + k) % 2 ? -1 : 1);
  const Blocks before = b;
  const int counts[3] = {4, 2, 2};
  scf_atom_fix_orbital_signs(b.m.data(), S, counts, 1);
  for (int l = 0; l < 3; ++l) {
    const int n = b.n[l];
    for (int k = 0; k < n; ++k) {
      double ext = 0.0;
      for (int t = 0; t <= 50; ++t) {
        const double r = 0.005 * std::pow(2000.0, t / 50.0);
        double F = 0.0;
        for (int s = 0; s < n; ++s)
          F += before.m[l][k * n + s] * shell_value(S, S->l_first[l] + s, r);
        F *= r;
        if (std::fabs(F) > std::fabs(ext)) ext = F;
      }
      const bool touched = l <= 1 && k < counts[l];
      const double sign = touched && ext < 0.0 ? -1.0 : 1.0;
      for (int s = 0; s < n; ++s)
        EXPECT_EQ(b.m[l][k * n + s], sign * before.m[l][k * n + s]) << l << " " << k;
    }
  }
}

} // namespace
}  // namespace atom_core_solve_test
} // namespace talvero
