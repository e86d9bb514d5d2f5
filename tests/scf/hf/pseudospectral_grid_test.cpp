// The quadrature of the pseudospectral grid for molecules of several atoms:
// the overlap matrix summed over the grid points, sum_g w_g phi_m phi_n,
// against the exact overlap integrals, and the pseudospectral SCF energy of
// methane against the exact-integral one, both on medium atom grids.
#include "scf/hf/pseudospectral_scf.hpp"

#include "../hf_loops_test_support.hpp"
#include "input/record_names.hpp"
#include "integrals/shells/basis_values.hpp"
#include "jobs/record_names.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/record_names.hpp"
#include "pseudospectral_test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace talvero {
namespace pseudospectral_grid_test {
namespace {

using Atoms = std::vector<test::hf::AngstromAtom>;

// Geometries of the reference table (angstrom).
Atoms methane() {
  const double c = 0.62757974;
  return {{6, 0.0, 0.0, 0.0}, {1, c, c, c}, {1, -c, -c, c}, {1, -c, c, -c}, {1, c, -c, -c}};
}
Atoms ammonia() {
  return {{7, 0.0, 0.0, 0.0},
          {1, 0.93771742, 0.0, -0.38162783},
          {1, -0.46885871, 0.81208711, -0.38162783},
          {1, -0.46885871, -0.81208711, -0.38162783}};
}

Atoms ethanol() {
  return {{6, -1.00306706, -0.18841527, 0.0},       {6, 0.50893294, -0.18841527, 0.0},
          {8, 0.94638292, 1.17408189, 0.0},         {1, 1.91731046, 1.18594460, 0.0},
          {1, -1.38479310, -1.20938796, 0.0},       {1, -1.38479310, 0.32207107, -0.88418828},
          {1, -1.38479310, 0.32207107, 0.88418828}, {1, 0.89241002, -0.70897506, 0.88373516},
          {1, 0.89241002, -0.70897506, -0.88373516}};
}

// Exact-integral RHF energy of methane in STO-3G, psi4 1.3.2 (reference table).
constexpr double kMethaneSto3g = -39.726810114904865;

// Integrals of the system and the grid of nr x na points per atom (all
// spheres on this process); returns the number of points.
int prepare(const Atoms& atoms, int nr, int na, test::hf::HfSystem* s) {
  test::init_runtime(128, 128);
  const auto bohr = test::hf::to_bohr(atoms);
  *s = test::hf::hf_prepare(bohr, "STO-3G");
  test::store_ps_descriptor(rec::sGrid, static_cast<int>(bohr.size()), nr, na);
  int ng = 0;
  test::capture_stdout([&] {
    ng = scf_pseudospectral_grid(rec::ps_xg, rec::ps_wg, rec::ps_ng, rec::Molecule, rec::sGrid);
  });
  return ng;
}

// Largest |S_grid - S| over the basis.
double grid_overlap_error(const Atoms& atoms, int nr, int na) {
  test::hf::HfSystem s;
  const int ng = prepare(atoms, nr, na, &s);
  const auto xyz = test::read_doubles(rec::ps_xg, 3 * std::int64_t{ng});
  const auto w = test::read_doubles(rec::ps_wg, ng);
  const int n = s.n;
  const auto S = test::read_doubles(rec::S, std::int64_t{n} * (n + 1) / 2);
  molecule_rec* mol = mol_load(0, rec::Molecule);
  basis_rec* basis = bas_load(0, rec::Basis, mol);
  std::vector<double> Sg(S.size(), 0.0), phi(static_cast<std::size_t>(n)),
      v(static_cast<std::size_t>(std::max(basis->nf_max, 1)));
  for (int g = 0; g < ng; ++g) {
    for (int a = 0; a < basis->natom; ++a) {
      const shell_set_rec* set = basis->sets[a];
      int2e_atom_basis_values_at_point(v.data(), xyz.data() + 3 * g, basis->coords + 3 * a, set);
      for (int p = 0; p < set->nf; ++p) phi[static_cast<std::size_t>(basis->atom_first[a] + p)] = v[p];
    }
    for (int m = 0, q = 0; m < n; ++m)
      for (int l = 0; l <= m; ++l, ++q) Sg[q] += w[g] * phi[m] * phi[l];
  }
  double e = 0.0;
  for (std::size_t q = 0; q < S.size(); ++q) e = std::max(e, std::fabs(Sg[q] - S[q]));
  return e;
}

// The quadrature error the angular rule implies: about 1e-5 with 194 points,
// 1e-6 with 434, for large atoms bonded to several small ones as for water.
// (Equal atomic cells with a steep step gave methane 4e-4 and 2e-5.)
TEST(PseudospectralGrid, OverlapOnTheGridOfSeveralAtoms) {
  struct Case {
    const char* name;
    Atoms (*atoms)();
    int nr, na;
    double tolerance;
  };
  const Case cases[] = {
      {"water", test::hf::water, 50, 194, 5e-5}, {"water", test::hf::water, 50, 434, 2e-6},
      {"ammonia", ammonia, 50, 194, 5e-5},       {"ammonia", ammonia, 50, 434, 2e-6},
      {"methane", methane, 50, 194, 5e-5},       {"methane", methane, 50, 434, 2e-6},
      {"ethanol", ethanol, 50, 194, 5e-5},       {"ethanol", ethanol, 50, 434, 2e-6},
  };
  for (const Case& c : cases) {
    const double e = grid_overlap_error(c.atoms(), c.nr, c.na);
    std::printf("%s grid %d x %d: max |S_grid - S| = %.2e\n", c.name, c.nr, c.na, e);
    EXPECT_LT(e, c.tolerance) << c.name << " " << c.nr << " x " << c.na;
  }
}

// The SCF energy on the grid against the stored-integral loop of the same
// run (methane also against the reference table): ethanol within 1e-4 on
// 50 x 194 points per atom, methane within 2e-5 on 50 x 434 (equal atomic
// cells with a steep step gave 1.9e-4 and 1.7e-4).
TEST(PseudospectralGrid, EnergiesOnMediumGridsOfSeveralAtoms) {
  struct Case {
    const char* name;
    Atoms (*atoms)();
    int Na, nr, na;
    double tolerance;
  };
  const Case cases[] = {{"ethanol", ethanol, 13, 50, 194, 1e-4},
                        {"methane", methane, 5, 50, 434, 2e-5}};
  for (const Case& c : cases) {
    test::hf::HfSystem s;
    const int ng = prepare(c.atoms(), c.nr, c.na, &s);
    test::hf::hf_core_guess(s.n);
    const double exact = test::hf::hf_run(s.n, s.enuc, c.Na, c.Na, 1, 200, 1e-8).e_total;
    if (c.Na == 5) {
      EXPECT_NEAR(exact, kMethaneSto3g, 1e-7);
    }
    // The grid SCF starts from the exact-integral orbitals.
    double energy[5] = {};
    test::capture_stdout([&] {
      const double cutij[2] = {1e-12, 1e-12};
      scf_pseudospectral_driver({
          .molecule = rec::Molecule, .basis = rec::Basis, .overlap = rec::S, .core = rec::H,
          .points = rec::ps_xg, .weights = rec::ps_wg, .cutij = cutij, .convergence = 1e-6,
          .ca = rec::Ca, .cb = rec::Cb, .eb = rec::eb, .da = rec::Da, .db = rec::Db, .fa = rec::Fa,
          .fb = rec::Fb, .d = rec::D, .w = rec::W, .dj = rec::DJ, .fj = rec::FJ, .dk = rec::DK,
          .fk = rec::FK, .scf_g = rec::scfG, .scf_x = rec::scfX, .scf_z = rec::scfZ,
          .energy = energy, .na = c.Na, .nb = c.Na, .restricted = 1, .nbasis = s.n, .npoints = ng,
          .iterations = 60});
    });
    std::printf("%s grid %d x %d: E = %.10f, error %.2e\n", c.name, c.nr, c.na, energy[0],
                energy[0] - exact);
    EXPECT_NEAR(energy[0], exact, c.tolerance) << c.name << " " << c.nr << " x " << c.na;
  }
}

} // namespace
}  // namespace pseudospectral_grid_test
} // namespace talvero
