// End-to-end runs of theory QM_N2 (the large-system SCF of the QM model):
// the energy and gradient agree on one and two processes, for the
// one-electron and a two-electron model, and a
// geometry optimisation on two processes, which makes records between its
// geometries, starts every later geometry from the start records and ends.
#include "qm_sections.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

namespace qm_large_scf_e2e {
namespace qm_large_scf_test {

using talvero::test::ChildResult;
using talvero::test::run_command;
using talvero::test::write_temp_file;

std::string command(int np, const std::string& input) {
  std::string line = "env -u basis ";
  if (np > 1) line += talvero::test::mpiexec_exe() + " -n " + std::to_string(np) + " ";
  return line + talvero::test::talvero_exe() + " " + input;
}

std::string input(const std::string& task) {
  const std::string lib = write_temp_file(talvero::test::QM_HC_SECTION, "qm_hc.lib");
  return write_temp_file("$control task=" + task + " theory=qm_n2 print=energy basis=" + lib +
                         " $end\n$molecule units=b\n cartesian\n 6 0.0 0.0 0.0\n 1 1.2 0.9 0.1\n"
                         " 1 -0.8 1.1 -0.4\n 1 0.3 -0.5 2.1\n 1 0.2 -1.8 -0.7\n$end\n"
                         "$scf iterations=200 distance=4.4,1.5 convergence=1e-10 $end\n");
}

// The numbers of the "eng>" lines from E= on.
std::vector<double> energy_section(const std::string& out) {
  std::vector<double> v;
  const std::size_t at = out.find("eng> E=");
  if (at == std::string::npos) return v;
  const std::string rest = out.substr(at, out.find("eng>$end", at) - at);
  const std::regex number(R"(-?[0-9]+\.[0-9]+e[-+][0-9]+)");
  for (std::sregex_iterator it(rest.begin(), rest.end(), number), end; it != end; ++it) v.push_back(std::stod(it->str()));
  return v;
}

TEST(QmLargeScf, EnergyAndGradientTheSameOnOneAndTwoProcesses) {
  std::vector<std::vector<double>> runs;
  for (int np : {1, 2}) {
    const ChildResult r = run_command(command(np, input("gradient")));
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Nrrd=25"), std::string::npos) << r.out;
    // The one-electron model has no dipole: energy and gradient only.
    runs.push_back(energy_section(r.out));
    ASSERT_EQ(runs.back().size(), 1u + 15u) << r.out;
  }
  EXPECT_NEAR(runs[0][0], runs[1][0], 1e-10);
  for (std::size_t k = 1; k < runs[0].size(); ++k) EXPECT_NEAR(runs[0][k], runs[1][k], 1e-8) << k;
}

// The two-electron model (model 2) of water and a hydrogen molecule, every
// pair within the atoms' radii (so the default direct 1 runs): the same
// energy, dipole and gradient on one and two processes.
TEST(QmLargeScf, TwoElectronModelTheSameOnOneAndTwoProcesses) {
  const std::string lib = write_temp_file(talvero::test::qm_large_two_electron_section(), "qm_ho2.lib");
  const std::string in = write_temp_file(
      "$control task=gradient theory=qm_n2 print=energy basis=" + lib +
      " $end\n$molecule units=b\n cartesian\n 8 0.0 0.0 0.0\n 1 1.45 1.12 0.05\n 1 -1.40 1.15 -0.1\n"
      " 1 0.3 -2.6 0.4\n 1 0.6 -3.8 1.0\n$end\n$scf iterations=200 distance=4.4,1.5 convergence=1e-10 $end\n");
  std::vector<std::vector<double>> runs;
  for (int np : {1, 2}) {
    const ChildResult r = run_command(command(np, in));
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("EK="), std::string::npos) << r.out;
    runs.push_back(energy_section(r.out));
    ASSERT_EQ(runs.back().size(), 1u + 3u + 15u) << r.out;
  }
  EXPECT_NEAR(runs[0][0], runs[1][0], 1e-10);
  // The dipole and the gradient.
  for (std::size_t k = 1; k < runs[0].size(); ++k) EXPECT_NEAR(runs[0][k], runs[1][k], 1e-8) << k;
}

// Linear acetylene in the H/C set: levels 5 and 6 are the two halves of a
// pi pair, so no chemical potential gives a closed shell of 5 electrons
// per spin; the run stops with both levels named, on one and two
// processes alike.
TEST(QmLargeScf, DegenerateLevelsAtTheChemicalPotentialStopOnOneAndTwoProcesses) {
  const std::string lib = write_temp_file(talvero::test::QM_HC_SECTION, "qm_hc.lib");
  const std::string in = write_temp_file(
      "$control task=energy theory=qm_n2 basis=" + lib +
      " $end\n$molecule units=b\n cartesian\n 6 0.0 0.0 0.0\n 6 0.0 0.0 2.27\n 1 0.0 0.0 -2.0\n 1 0.0 0.0 4.27\n"
      "$end\n$scf iterations=200 distance=40,1 convergence=1e-10 $end\n");
  for (int np : {1, 2}) {
    const ChildResult r = run_command(command(np, in));
    EXPECT_EQ(r.status, 1) << r.out;
    const std::regex stop(R"(QM_N2: the density holds 4\.0000 electrons per spin instead of 5, and levels 5 and 6 of )"
                          R"(the Fock matrix leave no gap \((-0\.[0-9]{6}), (-0\.[0-9]{6})\): no closed shell)");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m, stop)) << r.out;
    EXPECT_NEAR(std::stod(m[1].str()), std::stod(m[2].str()), 1e-5);
    EXPECT_EQ(r.out.find("eng> E="), std::string::npos) << r.out;
  }
}

// Butane in the H/C set has levels 13 and 14 3e-5 hartree apart: at a
// cut-off of 4.4 bohr the density takes 14 electrons per spin whatever mu
// is; the run stops naming the cut-off, on one and two processes alike.
TEST(QmLargeScf, AGapTooSmallForTheCutOffStopsOnOneAndTwoProcesses) {
  const std::string lib = write_temp_file(talvero::test::QM_HC_SECTION, "qm_hc.lib");
  const std::string in = write_temp_file(
      "$control task=energy theory=qm_n2 basis=" + lib +
          " $end\n$molecule units=b\n cartesian\n 6 0.0 0.0 0.0\n 6 2.37 1.68 0.0\n 6 4.75 0.0 0.0\n"
          " 6 7.12 1.68 0.0\n 1 0.0 -1.19 1.69\n 1 0.0 -1.19 -1.69\n 1 2.37 2.87 1.69\n 1 2.37 2.87 -1.69\n"
          " 1 4.75 -1.19 1.69\n 1 4.75 -1.19 -1.69\n 1 7.12 2.87 1.69\n 1 7.12 2.87 -1.69\n 1 -1.94 -0.3 0.0\n"
          " 1 9.06 1.98 0.0\n$end\n$scf iterations=200 distance=4.4,1.5 convergence=1e-7 $end\n",
      "qm_butane.inp");
  for (int np : {1, 2}) {
    const ChildResult r = run_command(command(np, in));
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("electrons per spin instead of 13 (a level crossed the chemical potential"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("set between levels 13 and 14 at"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("the density cut-off 4.4 does not hold this count"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("eng> E="), std::string::npos) << r.out;
  }
}

// An SCF stopped by its iteration limit reports no energy and ends with
// status 1, for the large-system SCF and the open-shell SCF, on one and two
// processes; the same input with enough iterations gives an energy.
TEST(QmLargeScf, UnconvergedScfStopsWithoutAnEnergyOnOneAndTwoProcesses) {
  const std::string lib = write_temp_file(talvero::test::QM_HC_SECTION, "qm_hc.lib");
  struct Case {
    const char* theory;
    int iterations;
    int status;
  };
  const Case cases[] = {{"qm_n2", 1, 1}, {"qm_n2", 2, 1}, {"qm_n3", 0, 1}, {"qm_n3", 1, 1},
                        {"qm_n3", 2, 1}, {"qm_n2", 200, 0}, {"qm_n3", 200, 0}};
  for (const Case& k : cases)
    for (int np : {1, 2}) {
      if (np == 2 && k.status == 0) continue;
      const std::string in = write_temp_file(
          std::string("$control task=gradient theory=") + k.theory + " print=energy basis=" + lib +
              " $end\n$molecule units=b\n cartesian\n 6 0.0 0.0 0.0\n 1 1.2 0.9 0.1\n 1 -0.8 1.1 -0.4\n"
              " 1 0.3 -0.5 2.1\n 1 0.2 -1.8 -0.7\n$end\n$scf iterations=" +
              std::to_string(k.iterations) + " distance=4.4,1.5 convergence=1e-10 $end\n",
          "qm_unconverged.inp");
      const ChildResult r = run_command(command(np, in));
      const std::string what = std::string(k.theory) + " iterations=" + std::to_string(k.iterations) + " np=" +
                               std::to_string(np) + "\n" + r.out;
      EXPECT_EQ(r.status, k.status) << what;
      if (k.status == 0) {
        EXPECT_NE(r.out.find("eng> E="), std::string::npos) << what;
        continue;
      }
      EXPECT_NE(r.out.find("the SCF did not converge in " + std::to_string(k.iterations)), std::string::npos)
          << what;
      EXPECT_EQ(r.out.find("eng> E="), std::string::npos) << what;
      EXPECT_EQ(r.out.find("eng> G="), std::string::npos) << what;
    }
}

// 134 waters (402 atoms) on a 6 x 6 x 4 grid 5.4 bohr apart, each turned
// its own way, in the two-electron model at the tests' cut-off: the SCF
// converges with the electron count held to 1e-2 per spin and the energy
// equals that of the same run on two processes.
TEST(QmLargeScf, FourHundredAtomWaterClusterConvergesOnOneAndTwoProcesses) {
  const std::string lib = write_temp_file(talvero::test::qm_large_two_electron_section(), "qm_ho2.lib");
  std::string atoms;
  char line[96];
  for (int k = 0; k < 134; ++k) {
    const double o[3] = {5.4 * (k % 6), 5.4 * (k / 6 % 6), 5.4 * (k / 36)};
    const double a = 2.399963 * k, b = 1.1 + 0.7 * k, c = 0.3 * k * k;  // rotation angles
    std::snprintf(line, sizeof line, " 8 %.5f %.5f %.5f\n", o[0], o[1], o[2]);
    atoms += line;
    for (const double side : {1.43, -1.43}) {
      double v[3] = {side, 1.11, 0.0};
      const double x1 = v[0] * std::cos(a) - v[1] * std::sin(a), y1 = v[0] * std::sin(a) + v[1] * std::cos(a);
      const double y2 = y1 * std::cos(b) - v[2] * std::sin(b), z2 = y1 * std::sin(b) + v[2] * std::cos(b);
      v[0] = x1 * std::cos(c) - y2 * std::sin(c);
      v[1] = x1 * std::sin(c) + y2 * std::cos(c);
      v[2] = z2;
      std::snprintf(line, sizeof line, " 1 %.5f %.5f %.5f\n", o[0] + v[0], o[1] + v[1], o[2] + v[2]);
      atoms += line;
    }
  }
  const std::string in = write_temp_file("$control task=energy theory=qm_n2 print=energy basis=" + lib +
                                             " $end\n$molecule units=b\n cartesian\n" + atoms +
                                             "$end\n$scf iterations=100 distance=4.4,1.5 convergence=1e-7 $end\n",
                                         "qm_water134.inp");
  std::vector<double> energies;
  for (int np : {1, 2}) {
    const ChildResult r = run_command(command(np, in));
    ASSERT_EQ(r.status, 0) << r.out.substr(r.out.size() > 4000 ? r.out.size() - 4000 : 0);
    const std::size_t na = r.out.rfind("\nna=");
    ASSERT_NE(na, std::string::npos);
    EXPECT_LT(std::fabs(std::atof(r.out.c_str() + na + 4)), 1e-2);
    const std::vector<double> e = energy_section(r.out);
    ASSERT_FALSE(e.empty());
    energies.push_back(e[0]);
  }
  EXPECT_NEAR(energies[0], energies[1], 1e-7);
}

TEST(QmLargeScf, OptimisationOnTwoProcessesStartsFromTheRecords) {
  const ChildResult r = run_command(command(2, input("optimize")));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_GE(talvero::test::count_of(r.out, "start density from record"), 2) << r.out;
  EXPECT_NE(r.out.find("xyz> E = "), std::string::npos) << r.out;
}

}  // namespace qm_large_scf_test
} // namespace qm_large_scf_e2e
