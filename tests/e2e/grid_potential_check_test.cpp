// The grid potential-integral check of the property report (print options
// TEST_PS, TEST_PS1, TEST_PS2) on H2 in STO-3G: the quadrature of the
// overlap and of the two-electron integrals agrees with the analytic
// matrices at the grid's accuracy and worsens on a coarser grid, the exact
// integrals are the published ones, batches give the all-points residual of
// the corrected variant, one process and two print the same lines, and a
// zero batch or a quadrature beyond the memory is refused.
#include "energy_job_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace grid_potential_check_e2e {
namespace grid_potential_check_test {

using talvero::test::ChildResult;
using talvero::test::count_of;
using talvero::test::run_command;
using talvero::test::write_temp_file;
using namespace talvero::test::e2e;

std::string h2_input(const std::string& theory, const std::string& print,
                     const std::string& gtest = "", int memory = 64) {
  std::ostringstream s;
  s << "$system memory=" << memory << " disk=-64 $end\n"
    << "$control task=energy theory=" << theory << " basis=STO-3G print=" << print << " $end\n"
    << "$scf convergence=1e-8 $end\n";
  if (!gtest.empty()) s << "$gtest " << gtest << " $end\n";
  s << "$molecule units=b\n cartesian\n 1 0.0 0.0 0.0\n 1 0.0 0.0 1.4\n$end\n";
  return write_temp_file(s.str());
}

// The maxima of the "dS" or "dR" lines in output order; each line's -log2
// must be that of its maximum.
std::vector<double> maxima(const std::string& out, const std::string& label) {
  std::vector<double> v;
  const std::regex line("\n" + label + ": max = ([0-9.]+), -log2 = +([-0-9.]+|inf)(?=\n)");
  for (std::sregex_iterator it(out.begin(), out.end(), line), end; it != end; ++it) {
    const double m = std::stod((*it)[1].str());
    v.push_back(m);
    if (m > 0.0) {
      EXPECT_NEAR(std::stod((*it)[2].str()), -std::log2(m), 0.051) << it->str();
    }
  }
  return v;
}

// The packed rows printed after a label line ("R:", "S:"): `rows` rows.
std::vector<double> packed_after(const std::string& out, const std::string& label, int rows) {
  std::vector<double> v;
  const std::size_t at = out.find("\n" + label + "\n");
  if (at == std::string::npos) return v;
  std::istringstream in(out.substr(at + label.size() + 2));
  for (int k = 0; k < rows * (rows + 1) / 2; ++k) {
    double x = 0;
    if (!(in >> x)) break;
    v.push_back(x);
  }
  return v;
}

TEST(GridPotentialCheck, DescriptorGridOfHydrogenAgainstTheAnalyticIntegrals) {
  // e = 2^-24 (the default) and 2^-10: each runs the descriptor as built
  // and the refined one, one "dS" and three "dR" lines each.
  const ChildResult fine = run(h2_input("hf", "test_ps", "prn=2"));
  const ChildResult coarse = run(h2_input("hf", "test_ps", "e=9.765625e-4"));
  ASSERT_EQ(fine.status, 0) << fine.out;
  ASSERT_EQ(coarse.status, 0) << coarse.out;
  EXPECT_EQ(count_of(fine.out, "\n\n GRID: e = 5.96046448e-08, 5.96046448e-08\n"), 1) << fine.out;
  const std::vector<double> dS = maxima(fine.out, "dS"), dR = maxima(fine.out, "dR");
  const std::vector<double> dS_coarse = maxima(coarse.out, "dS");
  ASSERT_EQ(dS.size(), 2u) << fine.out;
  ASSERT_EQ(dR.size(), 6u) << fine.out;
  ASSERT_EQ(dS_coarse.size(), 2u) << coarse.out;
  for (double m : dS) EXPECT_LT(m, 5e-7);
  for (double m : dR) EXPECT_LT(m, 5e-7);
  for (int pass = 0; pass < 2; ++pass) EXPECT_GT(dS_coarse[pass], 10 * dS[pass]) << pass;
  // The exact integrals (pq|rs) over pairs 11, 21, 22 and the overlap of
  // H2 in STO-3G at 1.4 bohr (Szabo and Ostlund, Modern Quantum Chemistry,
  // section 3.5.2).
  const std::vector<double> R = packed_after(fine.out, "R:", 3);
  const double published[] = {0.7746, 0.4441, 0.2970, 0.5697, 0.4441, 0.7746};
  ASSERT_EQ(R.size(), 6u) << fine.out;
  for (int k = 0; k < 6; ++k) EXPECT_NEAR(R[k], published[k], 6e-5) << k;
  const std::vector<double> S = packed_after(fine.out, "S:", 2);
  ASSERT_EQ(S.size(), 3u) << fine.out;
  EXPECT_NEAR(S[1], 0.6593, 6e-5);
}

TEST(GridPotentialCheck, BatchesGiveTheAllPointsResidualOfTheCorrectedVariant) {
  // A positive m runs the refined pass alone with the variant corrected by
  // S_num^-1/2 S^1/2, batch by batch.
  const ChildResult all = run(h2_input("hf", "test_ps"));
  const ChildResult batches = run(h2_input("hf", "test_ps", "m=700"));
  ASSERT_EQ(all.status, 0) << all.out;
  ASSERT_EQ(batches.status, 0) << batches.out;
  const std::vector<double> dS = maxima(all.out, "dS"), dR = maxima(all.out, "dR");
  const std::vector<double> dS_b = maxima(batches.out, "dS"), dR_b = maxima(batches.out, "dR");
  ASSERT_EQ(dR.size(), 6u) << all.out;
  ASSERT_EQ(dS_b.size(), 1u) << batches.out;
  ASSERT_EQ(dR_b.size(), 1u) << batches.out;
  EXPECT_NEAR(dS_b[0], dS[1], 2e-12);
  EXPECT_NEAR(dR_b[0], dR[5], 2e-12);
}

// A library with the shipped STO-3G set and a grid group for the stored
// descriptor.
const std::string& grid_library() {
  static const std::string dir = [] {
    const std::string d = talvero::test::make_temp_dir();
    std::ifstream in(basis_dir() + "/STO-3G");
    std::ostringstream text;
    text << in.rdbuf() << "$sgrid\n default = std\n 1 50 a 5.0 194 *50\n$end\n";
    std::ofstream(d + "/STO-3G") << text.str();
    return d;
  }();
  return dir;
}

ChildResult run_with_grid_library(const std::string& input, int np = 1) {
  std::string line = "basis=" + grid_library() + " ";
  if (np > 1) line += talvero::test::mpiexec_exe() + " -n " + std::to_string(np) + " ";
  return run_command(line + talvero::test::talvero_exe() + " " + input);
}

TEST(GridPotentialCheck, MolecularAndStoredGridsOfAKohnShamRun) {
  const ChildResult r = run_with_grid_library(h2_input("dft", "test_ps2+test_ps1"));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(count_of(r.out, "\n\n GRID: e = "), 2) << r.out;
  const std::vector<double> dS = maxima(r.out, "dS"), dR = maxima(r.out, "dR");
  ASSERT_EQ(dS.size(), 2u) << r.out;
  ASSERT_EQ(dR.size(), 6u) << r.out;
  for (double m : dS) EXPECT_LT(m, 1e-5);
  for (double m : dR) EXPECT_LT(m, 1e-5);
  // Positive m: both grids are set up, and no pass runs.
  const ChildResult none = run_with_grid_library(h2_input("dft", "test_ps2+test_ps1", "m=512"));
  ASSERT_EQ(none.status, 0) << none.out;
  EXPECT_EQ(count_of(none.out, "\n\n GRID: e = "), 2) << none.out;
  EXPECT_EQ(none.out.find("dS: max"), std::string::npos) << none.out;
  EXPECT_EQ(none.out.find("dR: max"), std::string::npos) << none.out;
}

TEST(GridPotentialCheck, SameLinesOnOneAndTwoProcesses) {
  // The descriptor grid, then the molecular and the stored grids.
  for (const std::string& input :
       {h2_input("hf", "test_ps"), h2_input("dft", "test_ps2+test_ps1")}) {
    const ChildResult one = run_with_grid_library(input),
                      two = run_with_grid_library(input, 2);
    ASSERT_EQ(one.status, 0) << one.out;
    ASSERT_EQ(two.status, 0) << two.out;
    for (const char* label : {"dS", "dR"}) {
      const std::vector<double> a = maxima(one.out, label), b = maxima(two.out, label);
      ASSERT_EQ(a.size(), b.size()) << label << two.out;
      ASSERT_FALSE(a.empty()) << label;
      for (std::size_t k = 0; k < a.size(); ++k) EXPECT_NEAR(a[k], b[k], 2e-12) << label << k;
    }
  }
}

TEST(GridPotentialCheck, RefusesAZeroBatchAndAQuadratureBeyondTheMemory) {
  // m = 0 is refused with the job input, before the SCF.
  const ChildResult zero = run(h2_input("hf", "test_ps", "m=0"));
  EXPECT_EQ(zero.status, 1) << zero.out;
  EXPECT_NE(zero.out.find("*** error in '$gtest' reading variable 'm'\n 'm' takes 1 to 1073741824, or"
                          " -1073741824 to -1 (all points at once, |m| at a time, and three"
                          " quadratures), not 0\n"),
            std::string::npos)
      << zero.out;
  EXPECT_EQ(zero.out.find("Total energy"), std::string::npos) << zero.out;
  // All points at once keep NPP + 2 NP Nw doubles: at e = 2^-30 about 3 MB
  // for H2, beyond what a memory of 6 MB leaves after the overlap pass;
  // batches of points fit.
  const ChildResult big = run(h2_input("hf", "test_ps", "e=9.313225746154785e-10", 6));
  EXPECT_EQ(big.status, 1) << big.out;
  EXPECT_NE(big.out.find("\n gtest: the quadrature of all"), std::string::npos) << big.out;
  EXPECT_NE(big.out.find("(NPP + 2 NP Nw doubles), the memory left has"), std::string::npos)
      << big.out;
  const ChildResult fits = run(h2_input("hf", "test_ps", "e=9.313225746154785e-10 m=1000", 6));
  EXPECT_EQ(fits.status, 0) << fits.out;
  EXPECT_EQ(maxima(fits.out, "dR").size(), 1u) << fits.out;
}

}  // namespace grid_potential_check_test
} // namespace grid_potential_check_e2e
