// End-to-end words of the in-core family ("R_" and a method word) on one
// process, all electrons correlated: total energies against the reference
// tables (an established program, psi4 1.3.2, run as a black box; rows
// water-sto3g-mp2, -mp3, -cisd, -ccd, -ccsd of values.tsv/values2.tsv,
// water-631g-mp4, water-631g-mp4sdq, water-631gs-sph-qcisd and the singlet
// rows of water-ccpvdz-cis-detci), the exact limits of a two-electron
// system against the determinant CI, loop against matrix-product kernels,
// and the stops for what the family does not take.
#include "energy_job_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using talvero::test::ChildResult;
using talvero::test::write_temp_file;
using namespace talvero::test::e2e;

const Geometry kH2 = {{1, 0.0, 0.0, 0.0}, {1, 0.0, 0.0, 0.7414}};

std::string input(const std::string& theory, const std::string& basis,
                  const Geometry& g = kWater, int mult = 1, const std::string& extra = "",
                  const std::string& scf = "") {
  std::ostringstream s;
  s << "$system memory=64 disk=-64 $end\n"
    << "$control task=energy theory=" << theory << " basis=" << basis << " " << extra
    << " $end\n"
    << "$scf convergence=1e-10 core=0 " << scf << " $end\n"
    << "$integral cutij=1e-14 $end\n"
    << molecule_group(g, mult);
  return write_temp_file(s.str());
}

double scf_energy(const std::string& out) {
  return number_after(out, "\n SCF Total Energy = +(\\S+)\n");
}

// The value printed after the label on its last line, e.g. " E(4)3=".
double printed(const std::string& out, const std::string& label) {
  const std::regex re(std::regex_replace(label, std::regex(R"([()])"), R"(\$&)") +
                      " *(-?[0-9.]+)");
  double x = 0.0;
  bool found = false;
  for (std::sregex_iterator it(out.begin(), out.end(), re), end; it != end; ++it) {
    x = std::stod((*it)[1].str());
    found = true;
  }
  EXPECT_TRUE(found) << label << " not printed";
  return x;
}

TEST(IncoreEnergy, TotalEnergiesAgainstReferenceProgram) {
  struct Case {
    const char* theory;
    const char* basis;
    double total;
  } cases[] = {
      {"R_MP2", "STO-3G", -74.9985687902129},       // water-sto3g-mp2
      {"R_MP2_DIAG", "STO-3G", -74.9985687902129},  // the same amplitudes
      {"R_MP3", "STO-3G", -75.00817545440607},      // water-sto3g-mp3
      {"R_CISD", "STO-3G", -75.01187316974816},     // water-sto3g-cisd
      {"R_CCD", "STO-3G", -75.01221377044861},      // water-sto3g-ccd
      {"R_CCD_MM", "STO-3G", -75.01221377044861},   // loop against matrix kernels
      {"R_CCSD", "STO-3G", -75.01246170161727},     // water-sto3g-ccsd
      {"R_MP4SDQ", "6-31G", -76.11861461696469},    // water-631g-mp4sdq
      {"R_MP4", "6-31G", -76.11961921526924},       // water-631g-mp4
      {"R_QCISD", "6-31G*", -76.20446925079283},    // water-631gs-sph-qcisd
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.theory) + " " + c.basis);
    const ChildResult r = run(input(c.theory, c.basis));
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NEAR(energy(r.out), c.total, 1e-8) << r.out;
    if (std::string(c.theory) == "R_MP4") {
      // The triples part of E(4) (row water-631g-mp4) and the printed
      // orders add up to the stored total.
      EXPECT_NEAR(printed(r.out, " E(4)3="), -0.001004598304547244, 1e-8);
      EXPECT_NEAR(scf_energy(r.out) + printed(r.out, " E(2) =") + printed(r.out, " E(3) =") +
                      printed(r.out, " E(4) ="),
                  c.total, 1e-8);
    }
  }
}
