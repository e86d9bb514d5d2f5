// End-to-end Hartree-Fock energies with the def2 effective core potentials
// of the shipped library, against the RHF energies psi4 1.3.2 (Debian
// package, run once as a black box: scf_type pk, puream, the def2-SVP basis
// and ECP of its library, e_convergence 1e-10) gives for the same
// geometries; the same energy on several processes; DFT with an ECP runs.
#include "energy_job_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

namespace ecp_energy_e2e {
namespace ecp_energy_test {

using talvero::test::ChildResult;
using talvero::test::make_temp_dir;
using talvero::test::run_command;
using talvero::test::talvero_exe;
using talvero::test::write_temp_file;
using namespace talvero::test::e2e;

std::string input(const std::string& theory, const Geometry& g) {
  std::ostringstream s;
  s << "$system memory=64 disk=-64 $end\n"
    << "$control task=energy theory=" << theory << " basis=def2-SVP $end\n"
    << "$scf convergence=1e-9 $end\n"
    << (theory == "dft" ? "$dft functional=pbe $end\n" : "") << molecule_group(g, 1);
  return write_temp_file(s.str());
}

const Geometry kHI = {{53, 0.0, 0.0, 0.0}, {1, 0.0, 0.0, 1.609}};
const Geometry kXe = {{54, 0.0, 0.0, 0.0}};
const Geometry kAuH = {{79, 0.0, 0.0, 0.0}, {1, 0.0, 0.0, 1.524}};

TEST(EcpEnergy, HartreeFockAgainstReference) {
  struct Case {
    const char* name;
    const Geometry* g;
    double expect; // psi4 1.3.2, RHF/def2-SVP with the def2 ECP
    double tol;
    int np;
  } cases[] = {
      {"HI", &kHI, -297.2315316634, 1e-7, 1},
      {"Xe", &kXe, -328.2983936756, 1e-7, 2},
      // 3.2e-5 hartree from psi4 (def2-TZVP: 2e-6). psi4 reports "Failed to
      // converge" in its ECP integrals here, and its ECP matrix differs from
      // ours only in elements between H p, s and Au d, f functions (it gives 0
      // for <H p_x|U|Au f(m=+1)>, which symmetry allows); Au+ alone agrees to
      // 1e-10, and our radial quadrature is converged (48 against 300 points).
      {"AuH", &kAuH, -135.3425354265, 5e-5, 1},
  };
  for (const Case& c : cases) {
    const ChildResult r = run(input("hf", *c.g), c.np);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NEAR(energy(r.out), c.expect, c.tol) << c.name;
  }
}

TEST(EcpEnergy, SameOnThreeProcessesAndDftRuns) {
  const std::string in = input("hf", kHI);
  const ChildResult one = run(in, 1), three = run(in, 3);
  ASSERT_EQ(one.status, 0) << one.out;
  ASSERT_EQ(three.status, 0) << three.out;
  EXPECT_NEAR(energy(one.out), energy(three.out), 1e-9);
  const ChildResult dft = run(input("dft", kHI), 2);
  ASSERT_EQ(dft.status, 0) << dft.out;
  EXPECT_TRUE(std::isfinite(energy(dft.out))) << dft.out;
}

// The def2-SVP library without its ecp group: iodine's valence basis set
// alone cannot hold the atom's electrons.
TEST(EcpEnergy, MissingEcpStopsNamingElementAndBasis) {
  std::ifstream in(basis_dir() + "/def2-SVP");
  std::stringstream text;
  text << in.rdbuf();
  std::string lib = text.str();
  const std::size_t start = lib.find("$ecp");
  ASSERT_NE(start, std::string::npos);
  const std::size_t end = lib.find("$end", start);
  lib.erase(start, end + 4 - start);
  const std::string dir = make_temp_dir();
  std::ofstream(dir + "/def2-SVP") << lib;
  const ChildResult r = run_command("basis=" + dir + " " + talvero_exe() + " " + input("hf", kHI));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("atom 1: I needs an effective core potential with the basis set '" + dir +
                       "/def2-SVP'"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("the library has no ECP for I"), std::string::npos) << r.out;
}

}  // namespace ecp_energy_test
} // namespace
