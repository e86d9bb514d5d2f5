// Hartree-Fock with Coulomb and exchange on a grid of points: the grid set-up
// from a radial-grid descriptor (every sphere on the one process) and
// the SCF energies of water (RHF) and OH (UHF, ROHF) against those of the
// stored-integral loop, the error shrinking as the grid grows.
#include "scf/hf/pseudospectral_scf.hpp"

#include "../hf_loops_test_support.hpp"
#include "input/record_names.hpp"
#include "jobs/record_names.hpp"
#include "pseudospectral_test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

namespace talvero {
namespace pseudospectral_driver_test {
namespace {

struct PsCase {
  const char* name;
  std::vector<test::hf::AngstromAtom> (*atoms)();
  const char* set;
  int Na, Nb, restricted;
};

const PsCase kCases[] = {
    {"water STO-3G RHF", test::hf::water, "STO-3G", 5, 5, 1},
    {"OH STO-3G UHF", test::hf::hydroxyl, "STO-3G", 5, 4, 0},
    {"OH STO-3G ROHF", test::hf::hydroxyl, "STO-3G", 5, 4, 1},
};

// Exact-integral HF energy of water in STO-3G, psi4 1.3.2 (reference table).
constexpr double kWaterSto3g = -74.96302313852732;

struct PsRun {
  int npoints = 0;
  double exact = 0.0;  // the stored-integral loop on the same system
  double energy[5] = {};
};

// Grid of the descriptor, core-Hamiltonian start, the SCF on the grid.
PsRun run_case(const PsCase& c, int nr, int na) {
  test::init_runtime(128, 128);
  const auto atoms = test::hf::to_bohr(c.atoms());
  const test::hf::HfSystem s = test::hf::hf_prepare(atoms, c.set);
  PsRun out;
  test::hf::hf_core_guess(s.n, {}, c.restricted == 0);
  out.exact = test::hf::hf_run(s.n, s.enuc, c.Na, c.Nb, c.restricted, 60, 1e-8).e_total;
  test::hf::hf_core_guess(s.n, {}, c.restricted == 0);
  test::store_ps_descriptor(rec::sGrid, static_cast<int>(atoms.size()), nr, na);
  test::capture_stdout([&] {
    out.npoints =
        scf_pseudospectral_grid(rec::ps_xg, rec::ps_wg, rec::ps_ng, rec::Molecule, rec::sGrid);
    const double cutij[2] = {1e-12, 1e-12};
    scf_pseudospectral_driver({
        .molecule = rec::Molecule, .basis = rec::Basis, .overlap = rec::S, .core = rec::H,
        .points = rec::ps_xg, .weights = rec::ps_wg, .cutij = cutij, .convergence = 1e-7,
        .ca = rec::Ca, .cb = rec::Cb, .eb = rec::eb, .da = rec::Da, .db = rec::Db, .fa = rec::Fa,
        .fb = rec::Fb, .d = rec::D, .w = rec::W, .dj = rec::DJ, .fj = rec::FJ, .dk = rec::DK,
        .fk = rec::FK, .scf_g = rec::scfG, .scf_x = rec::scfX, .scf_z = rec::scfZ,
        .energy = out.energy, .na = c.Na, .nb = c.Nb, .restricted = c.restricted, .nbasis = s.n,
        .npoints = out.npoints, .iterations = 60});
  });
  return out;
}

// The energy approaches the exact-integral one as the grid grows; the finest
// grid is within a loose tolerance and the components add up. Every
// described point is placed, all spheres on the one process, weights
// (quadrature times partition) never negative.
TEST(PseudospectralDriver, EnergiesApproachTheExactIntegralOnes) {
  struct Grid {
    int nr, na;
  };
  const Grid grids[] = {{16, 50}, {32, 110}, {60, 194}};
  for (const PsCase& c : kCases) {
    const int natom = static_cast<int>(c.atoms().size());
    SCOPED_TRACE(c.name);
    double previous = 1.0;
    for (const Grid& g : grids) {
      const PsRun r = run_case(c, g.nr, g.na);
      if (c.Na == c.Nb) {
        EXPECT_NEAR(r.exact, kWaterSto3g, 1e-8);
      }
      ASSERT_EQ(r.npoints, natom * g.nr * g.na);
      for (int o : test::read_ints(rec::ps_ng, natom * g.nr)) EXPECT_EQ(o, 0);
      for (double x : test::read_doubles(rec::ps_wg, r.npoints)) ASSERT_TRUE(x >= 0.0);
      const double error = std::fabs(r.energy[0] - r.exact);
      std::printf("%s grid %d x %d: %d points, E = %.10f, error %.2e\n", c.name, g.nr, g.na,
                  r.npoints, r.energy[0], error);
      EXPECT_LT(error, previous);
      EXPECT_NEAR(r.energy[0], r.energy[1] + r.energy[2] + r.energy[3] + r.energy[4], 1e-9);
      previous = error;
    }
    EXPECT_LT(previous, 5e-5);
  }
}

} // namespace
}  // namespace pseudospectral_driver_test
} // namespace talvero
