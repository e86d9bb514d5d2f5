// The CI states of the unrestricted family (U_CISD, U_CISDT: every spin of
// the determinant space) and of the in-core closed-shell family (R_CISDT:
// singlets) are the peer's lowest roots, none skipped, on stretched bonds,
// near-degenerate diatomics and an open shell, and they take a few
// iterations each (the subspace is not collapsed every iteration).
//
// Peer values: psi4 1.3.2 detci (RHF reference, symmetry c1, all
// electrons, ex_level 2 or 3, r_convergence 1e-7), with ms0 false for the
// unrestricted family (roots of every spin; which of them are singlets is
// seen from a run with ms0 true or calc_s_squared) and ms0 true for the
// singlets; NWChem 7.0.2 TCE (UHF) for the CISDT of the CN radical. The
// roots are measured from the peer's SCF energy.
#include "energy_job_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace ci_state_roots_e2e {
namespace ci_state_roots_test {

using talvero::test::ChildResult;
using talvero::test::count_of;
using talvero::test::write_temp_file;
using namespace talvero::test::e2e;

// Water with both O-H bonds 1.5 times their length (the oxygen kept).
const Geometry kWaterStretched = {
    {8, 0.0, 0.0, 0.1173}, {1, 0.0, 1.1358, -0.76245}, {1, 0.0, -1.1358, -0.76245}};
// F2 at 1.5 times its bond length (1.4119 angstrom).
const Geometry kFluorineStretched = {{9, 0.0, 0.0, 0.0}, {9, 0.0, 0.0, 2.11785}};
const Geometry kCarbonDimer = {{6, 0.0, 0.0, 0.0}, {6, 0.0, 0.0, 1.2425}};
const Geometry kCyanoRadical = {{6, 0.0, 0.0, 0.0}, {7, 0.0, 0.0, 1.1718}};

struct Row {
  const char* name;
  const char* theory;
  const Geometry* geometry;
  int mult;
  int states;                // state=0,states: the ground state is stored
  std::vector<double> roots; // the peer's, from its SCF energy
  int most_iterations;       // " E:" lines of the run at most
};

std::string input(const Row& r) {
  std::ostringstream s;
  s << "$system memory=128 disk=-128 $end\n$control task=energy theory=" << r.theory
    << " basis=STO-3G state=0," << r.states
    << " $end\n$scf convergence=1e-10 core=0 $end\n$integral cutij=1e-14 $end\n"
    << molecule_group(*r.geometry, r.mult);
  return write_temp_file(s.str());
}

// The energy of state k of the " St." lines (8 decimals), or 1e9.
double state_energy(const std::string& out, int k) {
  char head[32];
  std::snprintf(head, sizeof head, "\n St. %2d: E=", k);
  const std::size_t at = out.find(head);
  return at == std::string::npos ? 1e9 : std::stod(out.substr(at + std::string(head).size()));
}

TEST(CiStateRoots, LowestRootsOfEverySpinAgainstPeers) {
  const Row rows[] = {
      // Each collapsed onto its Ritz vectors every iteration and took 18,
      // 23 and 24 iterations.
      {"water U_CISD", "U_CISD", &kWater, 1, 3,
       {-0.0488500312, 0.3702903352, 0.4302442114}, 12},
      {"water U_CISDT", "U_CISDT", &kWater, 1, 3,
       {-0.0489403391, 0.3494112395, 0.4098411944}, 15},
      {"water R_CISDT", "R_CISDT", &kWater, 1, 3,
       {-0.0489403391, 0.4098411944, 0.4930868101}, 15},
      // The triplet at 0.0247 and the singlet at 0.0487 were skipped (the
      // roots came out as 0.0746 and 0.1056).
      {"stretched water U_CISD", "U_CISD", &kWaterStretched, 1, 3,
       {-0.1385089741, 0.0246876827, 0.0487361113}, 16},
      // The ground state, whose reference start lies above ten excited
      // states, was not followed: no convergence in 128 iterations.
      {"stretched F2 U_CISD", "U_CISD", &kFluorineStretched, 1, 3,
       {-0.2851390770, -0.2793656537, -0.2793656537}, 12},
      // A triplet pair below the singlets; 32 iterations (with four
      // states no convergence in 128).
      {"C2 U_CISDT", "U_CISDT", &kCarbonDimer, 1, 2, {-0.2252130833, -0.2055086522}, 22},
      // The singlets of C2 up to the Delta_g pair (without a single
      // excitation); the fourth did not converge in 32 iterations.
      {"C2 R_CISDT", "R_CISDT", &kCarbonDimer, 1, 6,
       {-0.2252130833, -0.1501039982, -0.1501039981, -0.0586448919, -0.0448146757,
        -0.0448146757},
       20},
      // NWChem TCE CISDT correlation energy (UHF); no convergence in 128
      // iterations.
      {"CN U_CISDT", "U_CISDT", &kCyanoRadical, 2, 1, {-0.1338535979}, 16},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const ChildResult job = run(input(r));
    EXPECT_EQ(job.status, 0) << job.out;
    if (job.status != 0) continue;
    for (int k = 0; k < r.states; ++k)
      EXPECT_NEAR(state_energy(job.out, k), r.roots[std::size_t(k)], 2e-8) << k;
    const double scf = number_after(job.out, "\n SCF Total Energy = +(\\S+)\n");
    EXPECT_NEAR(energy(job.out) - scf, r.roots[0], 2e-8);
    EXPECT_LE(count_of(job.out, "\n E:\n"), r.most_iterations);
  }
}

} // namespace ci_state_roots_test
} // namespace ci_state_roots_e2e
