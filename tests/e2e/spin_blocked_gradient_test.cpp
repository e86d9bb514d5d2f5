// End-to-end gradients of the spin-blocked family over unrestricted
// references (all electrons correlated; MP3, CISD, and CID, CCD, CCD4S and
// CCSD with either ladder): the method's densities (CCD and CCD4S through the
// E1(CCD) response, CCSD through the E1(CCSD) response, CCD4S with its
// one-particle blocks rebuilt from the diagonals and the Lagrangian), the
// orbital response of both spins and the two-particle density over the
// integral record against central differences (step 1e-4 bohr) of this
// program's own energies for a bent hydroxyl radical and triplet methylene,
// also for the triples words (CCD4ST, CCSD4T and its two variants) with the
// triples' derivatives; the CCSD and CCSD4T gradients against a peer
// program's (CCSD, CCSD(T)); a closed shell with restrict=0 gives the
// gradient of the closed-shell family; the same gradient on one and three
// processes; the relaxed-density dipole against the finite-field derivative
// of the energy.
#include "energy_job_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <span>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace spin_blocked_gradient_e2e {
namespace spin_blocked_gradient_test {

using talvero::test::ChildResult;
using talvero::test::write_temp_file;
using namespace talvero::test::e2e;

// Off-axis hydrogen: every Cartesian component of the gradient is nonzero.
const Geometry kHydroxylBent = {{8, 0.0, 0.03, 0.0}, {1, 0.05, 0.0, 0.97}};
const Geometry kCh2TripletDistorted = {
    {6, 0.0, 0.02, 0.0}, {1, 0.03, 0.99, -0.43}, {1, 0.0, -0.97, -0.41}};

struct Job {
  const char* theory;
  const char* basis;
  const Geometry* g;
  int mult;
  const char* scf = "restrict=0";
  const char* ci = "";
};

std::string input(const Job& j, const Geometry& g, const std::string& task,
                  const std::string& field = "") {
  std::ostringstream s;
  s << "$system memory=64 disk=-64 $end\n"
    << "$control task=" << task << " theory=" << j.theory << " basis=" << j.basis;
  if (!field.empty()) s << " field=" << field;
  s << " $end\n"
    << "$scf convergence=1e-10 core=0 " << j.scf << " $end\n"
    << "$integral cutij=1e-14 $end\n";
  if (*j.ci != '\0') s << "$ci " << j.ci << " $end\n";
  s << molecule_group(g, j.mult);
  return write_temp_file(s.str());
}

std::vector<double> gradient_of(const Job& j, int np) {
  const ChildResult r = run(input(j, *j.g, "gradient"), np);
  EXPECT_EQ(r.status, 0) << j.theory << "\n" << r.out;
  return section_values(r.out, "eng>", "G=");
}

// The energy input of the job with Cartesian component k moved by d bohr.
std::string moved_input(const Job& j, int k, double d) {
  Geometry moved = *j.g;
  double* x[3] = {&moved[k / 3].x, &moved[k / 3].y, &moved[k / 3].z_};
  *x[k % 3] += d * kBohrAngstrom;
  return input(j, moved, "energy");
}

// A job and the Cartesian components its gradient is checked at.
struct DifferenceCase {
  Job job;
  std::vector<int> coords;
};

// The analytic gradient (2 processes) against central differences (step
// 1e-4 bohr) of the energies, the two displaced runs side by side on the two
// reserved cores.
void expect_gradients_match_differences(std::span<const DifferenceCase> cases) {
  const double h = 1e-4;
  for (const DifferenceCase& c : cases) {
    const std::vector<double> g = gradient_of(c.job, 2);
    ASSERT_EQ(g.size(), 3 * c.job.g->size()) << c.job.theory;
    for (const int k : c.coords) {
      const std::vector<double> e =
          energies_together({moved_input(c.job, k, h), moved_input(c.job, k, -h)});
      EXPECT_NEAR(g[k], (e[0] - e[1]) / (2.0 * h), 1e-6)
          << c.job.theory << " " << c.job.basis << " " << k;
    }
  }
}

// The gradient of the hydroxyl radical job against a peer's energy and
// gradient.
void expect_peer_gradient(const Job& oh, double peer_energy, const double (&peer)[6]) {
  const ChildResult r = run(input(oh, kHydroxylBent, "gradient"), 2);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NEAR(energy(r.out), peer_energy, 1e-9);
  const std::vector<double> g = section_values(r.out, "eng>", "G=");
  ASSERT_EQ(g.size(), 6u) << r.out;
  for (int k = 0; k < 6; ++k) EXPECT_NEAR(g[k], peer[k], 1e-8) << k;
}

// restrict=0 and restrict=1 on closed-shell water give the same gradient;
// the open-shell gradient of the hydroxyl radical in `oh_basis` does not
// depend on the number of processes.
void expect_closed_shell_and_process_counts(const char* theory, const char* ci,
                                            const char* oh_basis) {
  const Job u{theory, "6-31G", &kWaterDistorted, 1, "restrict=0", ci};
  const Job r{theory, "6-31G", &kWaterDistorted, 1, "restrict=1", ci};
  const std::vector<double> gu = gradient_of(u, 2), gr = gradient_of(r, 2);
  ASSERT_EQ(gu.size(), 9u) << theory;
  ASSERT_EQ(gr.size(), 9u) << theory;
  for (std::size_t k = 0; k < gu.size(); ++k) EXPECT_NEAR(gu[k], gr[k], 1e-8) << theory << k;

  const Job oh{theory, oh_basis, &kHydroxylBent, 2, "restrict=0", ci};
  const std::vector<double> g1 = gradient_of(oh, 1), g3 = gradient_of(oh, 3);
  ASSERT_EQ(g1.size(), 6u) << theory;
  ASSERT_EQ(g3.size(), 6u) << theory;
  for (std::size_t k = 0; k < g1.size(); ++k) EXPECT_NEAR(g1[k], g3[k], 1e-10) << theory << k;
}

TEST(SpinBlockedGradient, AgainstEnergyDifferences) {
  const DifferenceCase cases[] = {
      {{"MP3", "6-31G", &kHydroxylBent, 2}, {0, 4, 5}},
      {{"MP3", "STO-3G", &kCh2TripletDistorted, 3}, {1, 3, 8}},
      {{"CID", "6-31G", &kHydroxylBent, 2, "restrict=0", "v4=1"}, {1, 3, 5}},
      {{"CID", "STO-3G", &kCh2TripletDistorted, 3, "restrict=0", "v4=1"}, {2, 6}},
      {{"CISD", "6-31G", &kHydroxylBent, 2}, {0, 2, 5}},
      {{"CISD", "STO-3G", &kCh2TripletDistorted, 3}, {1, 7}},
      {{"CCD", "6-31G", &kHydroxylBent, 2, "restrict=0", "v4=1"}, {1, 3, 5}},
      {{"CCD", "STO-3G", &kCh2TripletDistorted, 3, "restrict=0", "v4=1"}, {0, 8}},
      // The ladder from the stored AO integrals (the default).
      {{"CID", "6-31G", &kHydroxylBent, 2, "restrict=0", "v4=0"}, {0, 4}},
      {{"CCD", "6-31G", &kHydroxylBent, 2, "restrict=0", "v4=0"}, {2, 5}},
      {{"CCD", "STO-3G", &kCh2TripletDistorted, 3, "restrict=0", "v4=0"}, {1, 6}},
      {{"CCD4S", "6-31G", &kHydroxylBent, 2, "restrict=0", "v4=0"}, {0, 3, 5}},
      {{"CCD4S", "STO-3G", &kCh2TripletDistorted, 3, "restrict=0", "v4=1"}, {2, 7}},
      {{"CCSD", "6-31G", &kHydroxylBent, 2, "restrict=0", "v4=1"}, {0, 4, 5}},
      {{"CCSD", "6-31G", &kHydroxylBent, 2, "restrict=0", "v4=0"}, {1, 3}},
      {{"CCSD", "STO-3G", &kCh2TripletDistorted, 3, "restrict=0", "v4=0"}, {2, 4, 7}},
  };
  expect_gradients_match_differences(cases);
}

// The UCCSD gradient of the bent hydroxyl radical (6-31G, Cartesian d, all
// electrons) against an independent program: psi4 1.3.2, black-box run (UHF
// reference, scf_type pk, the geometry in bohr unmoved), E(CCSD) =
// -75.462071049111643.
TEST(SpinBlockedGradient, CcsdAgainstPeerGradient) {
  const double peer[6] = {0.00112467785355,  -0.00067480671221, 0.02181875035883,
                          -0.00112467785355, 0.00067480671213,  -0.02181875035883};
  expect_peer_gradient({"CCSD", "6-31G", &kHydroxylBent, 2, "restrict=0", "v4=0"},
                       -75.462071049111643, peer);
}

// restrict=0 on closed-shell water: the gradient of the closed-shell
// family; and the gradient does not depend on the number of processes.
TEST(SpinBlockedGradient, ClosedShellAndProcessCounts) {
  for (const auto& [theory, ci] : {std::pair{"MP3", ""}, {"CID", "v4=1"}, {"CISD", ""}, {"CCD", "v4=1"},
        {"CID", "v4=0"}, {"CCD", "v4=0"}, {"CCD4S", "v4=0"}, {"CCSD", "v4=1"},
        {"CCSD", "v4=0"}}) {
    expect_closed_shell_and_process_counts(theory, ci, "6-31G");
  }
}

// The triples words: the triples' derivatives added to the densities and to
// the right-hand side of the response, against central differences (step
// 1e-4 bohr) of this program's own energies. 6-31G, where the triples move
// the gradient by some 1e-4 hartree/bohr (in STO-3G by less than the
// tolerance).
TEST(SpinBlockedGradient, TriplesAgainstEnergyDifferences) {
  const DifferenceCase cases[] = {
      {{"CCSD4T", "6-31G", &kHydroxylBent, 2, "restrict=0", "v4=0"}, {0, 5}},
      {{"CCSD4T", "6-31G", &kCh2TripletDistorted, 3, "restrict=0", "v4=1"}, {1, 8}},
      {{"CCD4ST", "6-31G", &kHydroxylBent, 2, "restrict=0", "v4=1"}, {1, 5}},
      {{"CCD4ST", "6-31G", &kCh2TripletDistorted, 3, "restrict=0", "v4=0"}, {3}},
      {{"CCSD4T#1", "6-31G", &kHydroxylBent, 2, "restrict=0", "v4=0"}, {2}},
      {{"CCSD4T#2", "6-31G", &kHydroxylBent, 2, "restrict=0", "v4=1"}, {4}},
  };
  expect_gradients_match_differences(cases);
}

// The CCSD4T gradient of the bent hydroxyl radical (6-31G, all electrons)
// against an independent program's CCSD(T): psi4 1.3.2, black-box run (UHF
// reference, scf_type pk, r_convergence 1e-10, the geometry in bohr
// unmoved), E(CCSD(T)) = -75.462630610242073.
TEST(SpinBlockedGradient, TriplesAgainstPeerGradient) {
  const double peer[6] = {0.00115691753329,  -0.00069415052006, 0.02244420014589,
                          -0.00115691753329, 0.00069415051998,  -0.02244420014589};
  expect_peer_gradient({"CCSD4T", "6-31G", &kHydroxylBent, 2, "restrict=0", "v4=0"},
                       -75.462630610242073, peer);
}

// The triples words with restrict=0 on closed-shell water give the
// gradients of the closed-shell family; the open-shell gradient does not
// depend on the number of processes.
TEST(SpinBlockedGradient, TriplesClosedShellAndProcessCounts) {
  for (const auto& [theory, ci] : {std::pair{"CCSD4T", "v4=0"}, {"CCSD4T", "v4=1"},
        {"CCD4ST", "v4=0"}, {"CCSD4T#1", "v4=1"}, {"CCSD4T#2", "v4=0"}}) {
    expect_closed_shell_and_process_counts(theory, ci, "STO-3G");
  }
}

// The dipole of the gradient run comes from the relaxed densities: +dE/dF
// of the energies in a field of +-F along each axis.
// (Triplet methylene: the hydroxyl radical's nearly degenerate pi orbitals
// keep its UHF reference from converging in a field.)
TEST(SpinBlockedGradient, RelaxedDipoleIsTheFiniteFieldDipole) {
  for (const char* theory : {"MP3", "CCSD"}) {
    const Job ch2{theory, "STO-3G", &kCh2TripletDistorted, 3};
    const ChildResult r = run(input(ch2, kCh2TripletDistorted, "gradient"), 2);
    ASSERT_EQ(r.status, 0) << r.out;
    const std::vector<double> d = section_values(r.out, "eng>", "D=");
    ASSERT_EQ(d.size(), 3u) << r.out;
    const double F = 1e-4;
    for (int k = 0; k < 3; ++k) {
      // The two fields side by side on the two reserved cores.
      const std::vector<double> e =
          energies_together({input(ch2, kCh2TripletDistorted, "energy", field_along(k, F)),
                             input(ch2, kCh2TripletDistorted, "energy", field_along(k, -F))});
      ASSERT_EQ(e.size(), 2u);
      EXPECT_NEAR(d[k], (e[0] - e[1]) / (2.0 * F), 1e-6) << theory << " " << k;
    }
  }
}

}  // namespace spin_blocked_gradient_test
} // namespace spin_blocked_gradient_e2e
