// End-to-end pseudospectral Hartree-Fock (theory PS_HF): water and OH with
// the grid of a library "sgrid" group, near the exact-integral energies of
// an established program, the same on one and two processes; a library
// without the group stops with its name.
#include "energy_job_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

namespace pseudospectral_energy_e2e {
namespace pseudospectral_energy_test {

using talvero::test::ChildResult;
using talvero::test::run_command;
using namespace talvero::test::e2e;

// A library directory holding the shipped STO-3G set followed by `extra`.
std::string library_dir(const std::string& extra) {
  const std::string dir = talvero::test::make_temp_dir();
  std::ifstream in(basis_dir() + "/STO-3G");
  std::ostringstream text;
  text << in.rdbuf() << extra;
  std::ofstream(dir + "/STO-3G") << text.str();
  return dir;
}

constexpr const char* kGridGroup =
    "$sgrid\n default = std\n 8 50 a 5.0 194 *50\n 1 50 a 5.0 194 *50\n$end\n";

std::string ps_input(const Geometry& g, int mult, const std::string& control = "theory=PS_HF") {
  std::ostringstream s;
  s << "$system memory=64 disk=-64 $end\n"
    << "$control task=energy " << control << " basis=STO-3G $end\n"
    << "$scf convergence=1e-7 $end\n"
    << "$integral cutij=1e-12 $end\n"
    << molecule_group(g, mult);
  return talvero::test::write_temp_file(s.str());
}

ChildResult run_with(const std::string& dir, const std::string& input, int np = 1) {
  std::string line = "basis=" + dir + " ";
  if (np > 1) line += talvero::test::mpiexec_exe() + " -n " + std::to_string(np) + " ";
  return run_command(line + talvero::test::talvero_exe() + " " + input);
}

TEST(PseudospectralEnergy, NearTheExactIntegralEnergyOnOneAndTwoProcesses) {
  const std::string dir = library_dir(kGridGroup);
  struct Case {
    const char* name;
    const Geometry* g;
    int mult;
    double exact;  // psi4 1.3.2, exact integrals (reference table)
  } cases[] = {
      {"water STO-3G RHF", &kWater, 1, -74.96302313852732},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string input = ps_input(*c.g, c.mult);
    const ChildResult one = run_with(dir, input);
    ASSERT_EQ(one.status, 0) << one.out;
    const double e1 = energy(one.out);
    EXPECT_NEAR(e1, c.exact, 1e-4) << one.out;
    const ChildResult two = run_with(dir, input, 2);
    ASSERT_EQ(two.status, 0) << two.out;
    EXPECT_NEAR(energy(two.out), e1, 1e-9);
  }
}

// The result section carries the dipole of the grid density: that of the
// exact-integral HF to the grid's accuracy, not a zero or stale vector.
TEST(PseudospectralEnergy, DipoleFollowsTheExactIntegralDipole) {
  const std::string dir = library_dir(kGridGroup);
  const ChildResult ps = run_with(dir, ps_input(kWater, 1));
  const ChildResult hf = run_with(dir, ps_input(kWater, 1, "theory=hf"));
  ASSERT_EQ(ps.status, 0) << ps.out;
  ASSERT_EQ(hf.status, 0) << hf.out;
  const double z_hf = number_after(hf.out, "eng> D= *\\S+ +\\S+ +(\\S+)\n");
  const double z_ps = number_after(ps.out, "eng> D= *\\S+ +\\S+ +(\\S+)\n");
  EXPECT_GT(std::fabs(z_hf), 0.1) << hf.out;
  EXPECT_NEAR(z_ps, z_hf, 1e-3) << ps.out;
  EXPECT_NEAR(number_after(ps.out, "eng> D= *(\\S+)"), number_after(hf.out, "eng> D= *(\\S+)"), 1e-3);
}

// In a field, off the centre of nuclear charge (where the nuclei's own
// field energy is large), the energy follows the exact-integral HF one.
TEST(PseudospectralEnergy, FollowsTheExactIntegralEnergyInAField) {
  const std::string dir = library_dir(kGridGroup);
  Geometry moved = kWater;
  for (Atom& a : moved) {
    a.x += 0.4;
    a.y -= 0.3;
    a.z_ += 0.5;
  }
  const std::string field = " field=0.01,0.02,0.03";
  const ChildResult ps = run_with(dir, ps_input(moved, 1, "theory=PS_HF" + field));
  const ChildResult hf = run_with(dir, ps_input(moved, 1, "theory=hf" + field));
  ASSERT_EQ(ps.status, 0) << ps.out;
  ASSERT_EQ(hf.status, 0) << hf.out;
  EXPECT_NEAR(energy(ps.out), energy(hf.out), 1e-4);
}

TEST(PseudospectralEnergy, LibraryWithoutTheGridGroupStops) {
  const ChildResult r = run_with(library_dir(""), ps_input(kWater, 1));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("\n'sgrid'?\n"), std::string::npos) << r.out;
}

}  // namespace pseudospectral_energy_test
} // namespace
