// Ground-state occupation of converged SCF orbitals: the aufbau check and
// re-occupation on small matrices with known levels, the decision at
// convergence, the guess orderings that ask for another state, and the
// loops on the fault that first showed it: hydrogen fluoride from a guess
// whose fluorine model density is a faithful fit of the atom's density
// converged to a state 1.09 hartree above the ground state, its lowest
// virtual level (-0.44) below its highest occupied one (-0.16).
#include "scf/steps/scf_aufbau.hpp"

#include "../dft_iterations_test_support.hpp"
#include "../hf_loops_test_support.hpp"
#include "scf/atom/model_densities.hpp"
#include "scf/hf/initial_guess.hpp"
#include "molecule/record_names.hpp"
#include "scf/record_names.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <numeric>
#include <string>
#include <vector>

namespace talvero {
namespace scf_aufbau_test {
namespace {

using test::read_doubles;

// Peer value of RHF/cc-pVDZ hydrogen fluoride (F at the origin, H at
// z = 0.9168 angstrom): psi4 1.3.2, spherical d, 1e-10 convergence.
constexpr double kPeerHydrogenFluoride = -100.0194187031;

class ScfAufbau : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(64, 64); }
};

void write(const char* name, const std::vector<double>& v) {
  rec_alloc(name, 8 * static_cast<std::int64_t>(v.size()));
  rec_write(name, 0, v.data(), 8 * static_cast<std::int64_t>(v.size()));
}

// Packed diagonal matrix.
std::vector<double> packed_diagonal(const std::vector<double>& d) {
  const int n = static_cast<int>(d.size());
  std::vector<double> P(static_cast<std::size_t>(n) * (n + 1) / 2, 0.0);
  for (int i = 0; i < n; ++i) P[static_cast<std::size_t>(i) * (i + 1) / 2 + i] = d[i];
  return P;
}

// Orthogonal n x n matrix: the unit matrix with columns i and j rotated by t.
std::vector<double> rotated_unit(int n, int i, int j, double t) {
  std::vector<double> C(static_cast<std::size_t>(n) * n, 0.0);
  for (int k = 0; k < n; ++k) C[static_cast<std::size_t>(k) * n + k] = 1.0;
  C[static_cast<std::size_t>(i) * n + i] = std::cos(t);
  C[static_cast<std::size_t>(i) * n + j] = std::sin(t);
  C[static_cast<std::size_t>(j) * n + i] = -std::sin(t);
  C[static_cast<std::size_t>(j) * n + j] = std::cos(t);
  return C;
}

// Index of the basis function an orbital column lies on (a unit vector up
// to sign), or -1.
int unit_index(const std::vector<double>& C, int n, int column) {
  for (int k = 0; k < n; ++k)
    if (std::fabs(std::fabs(C[static_cast<std::size_t>(column) * n + k]) - 1.0) < 1e-12) return k;
  return -1;
}

// Closed shell with F = diag(-1.0, -0.2, -0.5, 0.3) and two occupied
// orbitals that mix functions 0 and 1: the occupied levels are -1.0 and
// -0.2, the virtual ones -0.5 and 0.3. Re-occupation puts the lowest two
// levels (functions 0 and 2) in the occupied block.
TEST_F(ScfAufbau, ClosedShellLevelsAndReoccupation) {
  const int n = 4;
  write(rec::Fa, packed_diagonal({-1.0, -0.2, -0.5, 0.3}));
  write(rec::Ca, rotated_unit(n, 0, 1, 0.3));
  scf_aufbau_orbitals o;
  o.n = n;
  o.Na = o.Nb = 2;
  o.restricted = 1;
  scf_aufbau_gap g = scf_aufbau_check(o, 0);
  EXPECT_EQ(g.violated, 1);
  EXPECT_EQ(g.spin, 0);
  EXPECT_NEAR(g.e_occupied, -0.2, 1e-12);
  EXPECT_NEAR(g.e_virtual, -0.5, 1e-12);
  EXPECT_EQ(g.occupied, 1);
  EXPECT_EQ(g.virtual_orbital, 2);

  g = scf_aufbau_check(o, 1);
  EXPECT_EQ(g.violated, 1);
  const std::vector<double> C = read_doubles(rec::Ca, n * n);
  std::vector<int> occupied = {unit_index(C, n, 0), unit_index(C, n, 1)};
  std::sort(occupied.begin(), occupied.end());
  EXPECT_EQ(occupied, (std::vector<int>{0, 2}));
  EXPECT_EQ(scf_aufbau_check(o, 0).violated, 0);
}

// Levels exactly degenerate across the boundary, or apart by less than the
// tolerance, are not a violation; a gap of the right sign is none either.
TEST_F(ScfAufbau, DegenerateBoundaryIsNoViolation) {
  const int n = 3;
  scf_aufbau_orbitals o;
  o.n = n;
  o.Na = o.Nb = 1;
  o.restricted = 1;
  write(rec::Ca, rotated_unit(n, 0, 1, 0.0));
  for (double e1 : {-0.4, -0.4 - 0.5 * SCF_AUFBAU_TOLERANCE, 0.1}) {
    write(rec::Fa, packed_diagonal({-0.4, e1, 0.5}));
    const scf_aufbau_gap g = scf_aufbau_check(o, 1);
    EXPECT_EQ(g.violated, 0) << e1;
    EXPECT_NEAR(g.e_virtual, e1, 1e-12);
  }
}

// Unrestricted orbitals: each spin is tested against its own Fock matrix;
// a beta hole below the beta occupied level is reported as beta, and only
// the beta orbitals are re-occupied.
TEST_F(ScfAufbau, UnrestrictedSpinsApart) {
  const int n = 3;
  write(rec::Fa, packed_diagonal({-0.9, -0.3, 0.2}));
  write(rec::Fb, packed_diagonal({-0.8, 0.4, -0.1}));
  const std::vector<double> unit = rotated_unit(n, 0, 1, 0.0);
  write(rec::Ca, unit);
  write(rec::Cb, unit);
  scf_aufbau_orbitals o;
  o.n = n;
  o.Na = 2;
  o.Nb = 2;
  o.restricted = 0;
  const scf_aufbau_gap g = scf_aufbau_check(o, 1);
  EXPECT_EQ(g.violated, 1);
  EXPECT_EQ(g.spin, 1);
  EXPECT_NEAR(g.e_occupied, 0.4, 1e-12);
  EXPECT_NEAR(g.e_virtual, -0.1, 1e-12);
  EXPECT_EQ(read_doubles(rec::Ca, n * n), unit);
  const std::vector<double> Cb = read_doubles(rec::Cb, n * n);
  EXPECT_EQ(unit_index(Cb, n, 2), 1);
  EXPECT_EQ(scf_aufbau_check(o, 0).violated, 0);
}

// Restricted open shell (one closed, one open orbital): alpha levels from
// the diagonal of Fa against the virtual ones, beta levels from Fb of the
// closed orbital against the open and virtual ones; the worse boundary is
// exchanged in both orbital records.
TEST_F(ScfAufbau, RestrictedOpenShellDiagonals) {
  const int n = 3;
  write(rec::Fa, packed_diagonal({-0.9, -0.5, 0.3}));
  write(rec::Fb, packed_diagonal({-0.4, -0.6, 0.5}));
  const std::vector<double> unit = rotated_unit(n, 0, 1, 0.0);
  write(rec::Ca, unit);
  write(rec::Cb, unit);
  scf_aufbau_orbitals o;
  o.n = n;
  o.Na = 2;
  o.Nb = 1;
  o.restricted = 1;
  const scf_aufbau_gap g = scf_aufbau_check(o, 1);
  EXPECT_EQ(g.violated, 1);
  EXPECT_EQ(g.spin, 1);
  EXPECT_EQ(g.occupied, 0);
  EXPECT_EQ(g.virtual_orbital, 1);
  EXPECT_NEAR(g.e_occupied, -0.4, 1e-12);
  EXPECT_NEAR(g.e_virtual, -0.6, 1e-12);
  for (const char* name : {rec::Ca, rec::Cb}) {
    const std::vector<double> C = read_doubles(name, n * n);
    EXPECT_EQ(unit_index(C, n, 0), 1) << name;
    EXPECT_EQ(unit_index(C, n, 1), 0) << name;
  }
}

// The decision at convergence: a first violation is re-occupied; a second
// one at the same energy keeps the state with a note; at a higher energy,
// or with no iterations left, the state is not the ground state.
TEST_F(ScfAufbau, DecisionAtConvergence) {
  const int n = 4;
  scf_aufbau_orbitals o;
  o.n = n;
  o.Na = o.Nb = 2;
  o.restricted = 1;
  auto violated_start = [&] {
    write(rec::Fa, packed_diagonal({-1.0, -0.2, -0.5, 0.3}));
    write(rec::Ca, rotated_unit(n, 0, 1, 0.0));
  };
  struct Case {
    double e_second;
    int room, expect;
    const char* note;
  } cases[] = {
      {-10.0, 1, SCF_AUFBAU_KEEP, "re-occupation gives the same energy, state kept"},
      {-9.0, 1, SCF_AUFBAU_FAILED, "not the ground state"},
      {-10.5, 0, SCF_AUFBAU_FAILED, "not the ground state"},
  };
  for (const Case& c : cases) {
    scf_aufbau_progress p;
    violated_start();
    std::string out = test::capture_stdout(
        [&] { EXPECT_EQ(scf_aufbau_at_convergence(p, o, -10.0, 1), SCF_AUFBAU_REOCCUPIED); });
    EXPECT_NE(out.find(" aufbau: virtual orbital 3 (-0.500000) lies below occupied orbital 2 "
                       "(-0.200000), alpha spin: orbitals re-occupied\n"),
              std::string::npos)
        << out;
    violated_start();
    out = test::capture_stdout(
        [&] { EXPECT_EQ(scf_aufbau_at_convergence(p, o, c.e_second, c.room), c.expect); });
    EXPECT_NE(out.find(c.note), std::string::npos) << out;
  }
  // Not wanted: nothing is checked or printed.
  scf_aufbau_progress off;
  off.wanted = 0;
  violated_start();
  const std::string out = test::capture_stdout(
      [&] { EXPECT_EQ(scf_aufbau_at_convergence(off, o, -10.0, 1), SCF_AUFBAU_KEEP); });
  EXPECT_TRUE(out.empty()) << out;
}

// Guess orderings that move any of the first n orbitals ask for another
// state; missing or identity orderings ask for the ground state.
TEST_F(ScfAufbau, GuessOrderingsDecideWhetherToCheck) {
  const int n = 4;
  EXPECT_EQ(scf_aufbau_wanted(n), 1);
  std::vector<int> order(2 * n);
  std::iota(order.begin(), order.end(), 0);
  rec_alloc(rec::guess_na, 8LL * n);
  rec_write(rec::guess_na, 0, order.data(), 8LL * n);
  rec_alloc(rec::guess_nb, 8LL * n);
  rec_write(rec::guess_nb, 0, order.data(), 8LL * n);
  EXPECT_EQ(scf_aufbau_wanted(n), 1);
  std::swap(order[1], order[2]);
  rec_write(rec::guess_nb, 0, order.data(), 8LL * n);
  EXPECT_EQ(scf_aufbau_wanted(n), 0);
  // Entries beyond the first n do not count.
  std::iota(order.begin(), order.end(), 0);
  std::swap(order[n], order[n + 1]);
  rec_write(rec::guess_nb, 0, order.data(), 8LL * n);
  EXPECT_EQ(scf_aufbau_wanted(n), 1);
}

// Hydrogen fluoride, F at the origin and H at z = 0.9168 angstrom.
std::vector<test::StageAtom> hydrogen_fluoride() {
  return test::hf::to_bohr({{9, 0.0, 0.0, 0.0}, {1, 0.0, 0.0, 0.9168}});
}

// The model-density guess over "Molecule" and "Basis" (n functions) with
// the fluorine row that a faithful fit of the atomic density gives: too
// compact for a guess without exchange, it puts the 2p levels near +0.3
// hartree and one pi level among the virtual ones.
void faithful_fluorine_guess(int n) {
  double exponents[SCF_MODEL_MAX_GAUSSIANS], weights[SCF_MODEL_MAX_GAUSSIANS];
  const int m = scf_atom_density_gaussians(exponents, weights, 9, 0);
  double charges[SCF_MODEL_MAX_GAUSSIANS];
  for (int k = 0; k < m; ++k)
    charges[k] = weights[k] / std::pow(exponents[k] / std::numbers::pi, 1.5);
  const double faithful_e[2] = {65.341490741738383, 1.6329172128592275};
  const double faithful_q[2] = {1.7231585665042677, 6.2768414334957319};
  scf_atom_density_set_row(9, 2, faithful_e, faithful_q);
  std::vector<double> a(SCF_GUESS_ELEMENTS);
  scf_guess_default_exponents(a.data());
  test::capture_stdout([&] {
    scf_guess_model_density(rec::Ca, rec::Cb, rec::ea, rec::eb, no_record, no_record, 1e-14, rec::Molecule, rec::Basis,
                            no_record, a.data(), 0, 0);
  });
  scf_atom_density_set_row(9, m, exponents, charges);
  // The guess's highest occupied level lies above a virtual one.
  if (run_state.master) {
    const std::vector<double> e = read_doubles(rec::ea, n);
    EXPECT_GT(e[4], 0.2);
  }
}

// The stored-integral loop from that guess converges first to the excited
// state, re-occupies and ends in the ground state at the peer energy.
// With a guess ordering (a run that asks for another state) the excited
// state is the answer, and its hole lies below the highest occupied level.
TEST_F(ScfAufbau, HydrogenFluorideFromAWrongGuessReachesTheGroundState) {
  test::init_runtime(128, 256);
  const test::hf::HfSystem sys = test::hf::hf_prepare(hydrogen_fluoride(), "cc-pVDZ");
  const int n = sys.n;
  const double enuc = sys.enuc;
  faithful_fluorine_guess(n);
  const std::vector<double> guess = read_doubles(rec::Ca, static_cast<std::int64_t>(n) * n);
  const test::hf::HfResult r = test::hf::hf_run(n, enuc, 5, 5, 1, 64, 1e-8);
  ASSERT_EQ(r.status, SCF_HF_CONVERGED) << r.out;
  EXPECT_NEAR(r.e_total, kPeerHydrogenFluoride, 2e-8) << r.out;
  EXPECT_NE(r.out.find("alpha spin: orbitals re-occupied"), std::string::npos) << r.out;
  const std::vector<double> e = read_doubles(rec::ea, n);
  EXPECT_LT(e[4], e[5]);

  std::vector<int> order(2 * n);
  std::iota(order.begin(), order.end(), 0);
  std::swap(order[n - 2], order[n - 1]);  // any reordering asks for another state
  rec_alloc(rec::guess_na, 8LL * n);
  rec_write(rec::guess_na, 0, order.data(), 8LL * n);
  rec_write(rec::Ca, 0, guess.data(), 8LL * n * n);
  const test::hf::HfResult x = test::hf::hf_run(n, enuc, 5, 5, 1, 64, 1e-8);
  ASSERT_EQ(x.status, SCF_HF_CONVERGED) << x.out;
  EXPECT_EQ(x.out.find("aufbau"), std::string::npos) << x.out;
  EXPECT_GT(x.e_total, kPeerHydrogenFluoride + 1.0);
  const std::vector<double> ex = read_doubles(rec::ea, n);
  EXPECT_LT(ex[5], ex[4] - 0.1);
}

// The Kohn-Sham loop (fitted-Hartree model) from the same guess: the
// quasi-Newton and the Newton procedure both end in the state that a
// core-Hamiltonian start reaches. The quasi-Newton steps converge to the
// excited state first and re-occupy; the Newton step's trust region leaves
// that saddle point by itself.
TEST_F(ScfAufbau, KohnShamLoopFromAWrongGuessReachesTheGroundState) {
  using test::dft::prepare;
  using test::dft::run_hartree;
  using test::dft::settings;
  const std::vector<test::StageAtom> atoms = hydrogen_fluoride();
  double reference[2];
  for (int p = 0; p < 2; ++p) {
    test::init_runtime(128, 256);
    prepare(atoms, "cc-pVDZ");
    const test::dft::Run r = run_hartree(settings(5, 5, 1, p + 1, 64));
    ASSERT_EQ(r.status, SCF_DFT_CONVERGED) << r.out;
    EXPECT_EQ(r.out.find("aufbau"), std::string::npos) << r.out;
    reference[p] = r.energies[0];
  }
  for (int p = 0; p < 2; ++p) {
    SCOPED_TRACE(p);
    test::init_runtime(128, 256);
    const int n = prepare(atoms, "cc-pVDZ").first;
    faithful_fluorine_guess(n);
    const test::dft::Run r = run_hartree(settings(5, 5, 1, p + 1, 64));
    ASSERT_EQ(r.status, SCF_DFT_CONVERGED) << r.out;
    EXPECT_NEAR(r.energies[0], reference[p], 1e-8) << r.out;
    if (p == 0) {
      EXPECT_NE(r.out.find("orbitals re-occupied"), std::string::npos) << r.out;
    }
  }
}

} // namespace
}  // namespace scf_aufbau_test
} // namespace talvero
