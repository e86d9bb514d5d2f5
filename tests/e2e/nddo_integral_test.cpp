// Task NDDO_INTEGRAL with a hydrogen data file (STO-3G 1s as the o set):
// the fitted $nddo1/$nddo2/$nddo3 groups are the same on 1, 2 and 4 processes; read
// back by the data-file reader they give a fitted model whose overlap and
// one-electron matrices (variant 2) equal those over the Gaussian functions
// within the fit tolerance, and whose SCF energy equals that of the same
// switches over the Gaussian functions within the fit tolerance, once the
// energy zero of the atoms is removed; an empty term list prints the groups
// as read;
// the pair curves go to a directory of the run; bad input stops with a
// message.
#include "energy_job_support.hpp"
#include "nddo_hydrogen_terms.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

namespace nddo_integral_e2e {
namespace nddo_integral_test {

using talvero::test::ChildResult;
using talvero::test::run_command;
using talvero::test::nddo_sto3g_hydrogen;
using talvero::test::write_temp_file;

const std::string kHydrogen = nddo_sto3g_hydrogen("eq=0 df=0 vo=0 bf=0 nr=2,0 s=1");

std::string run_line(const std::string& input, int np = 1) {
  std::string line = "env -u basis ";
  if (np > 1) line += talvero::test::mpiexec_exe() + " -n " + std::to_string(np) + " ";
  return line + talvero::test::talvero_exe() + " " + input;
}

std::string fit_input(const std::string& data, const std::string& group) {
  return write_temp_file("$system memory=300 disk=-200 $end\n$control task=nddo_integral basis=" +
                         data + " $end\n" + group);
}

// The printed groups $nddo1 ... $end and $nddo2 ... $end (and $nddo3).
std::string groups_of(const std::string& out) {
  std::string g;
  for (const char* name : {"\n$nddo1\n", "\n$nddo2\n", "\n$nddo3\n"}) {
    const std::size_t at = out.find(name);
    if (at == std::string::npos) continue;
    const std::size_t end = out.find("\n$end\n", at);
    if (end == std::string::npos) return "";
    g += out.substr(at + 1, end + 5 - at);
  }
  return g;
}

std::vector<double> max_lines(const std::string& out) {
  std::vector<double> v;
  for (std::size_t at = out.find("\nmax="); at != std::string::npos; at = out.find("\nmax=", at + 1))
    v.push_back(std::stod(out.substr(at + 5)));
  return v;
}

TEST(NddoIntegralTask, FittedHydrogenGroupsSameOnOneToFourProcessesGiveTheGaussianMatrices) {
  const std::string data = write_temp_file(kHydrogen, "h.dat");
  const std::string input = fit_input(data, "$integral atom=1 term=Fii+Fij+Viijj+Fijk $end\n");
  std::string reference;
  for (int np : {1, 2, 4}) {
    SCOPED_TRACE(np);
    const ChildResult r = run_command(run_line(input, np));
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string g = groups_of(r.out);
    ASSERT_NE(g.find("$nddo1\n"), std::string::npos) << r.out;
    ASSERT_NE(g.find("gooooiijj:"), std::string::npos) << r.out;
    ASSERT_NE(g.find("$nddo3\n"), std::string::npos) << r.out;
    // One line of 50 progress dots per value of R.
    EXPECT_EQ(talvero::test::count_of(r.out, std::string(50, '.') + "\n"), 50);
    if (reference.empty()) reference = g;
    EXPECT_EQ(g, reference);
  }
  // The fitted model against the Gaussian matrices: two H2 geometries
  // (two-centre terms only, tolerance 1/1024) and a distorted H4 (with the
  // three-centre terms, tolerance 1/32).
  const std::string fitted = write_temp_file(std::string(kHydrogen) + reference, "h_fit.dat");
  struct Geometry {
    const char* rest;
    double tau;
  };
  for (const Geometry& x : {Geometry{" 1 0.3 -0.2 1.4\n", 1.0 / 1024},
                            Geometry{" 1 0.1 0.4 2.6\n", 1.0 / 1024},
                            Geometry{" 1 0.3 -0.2 1.4\n 1 1.5 0.4 0.5\n 1 1.9 0.1 2.0\n", 1.0 / 32}}) {
    const ChildResult v = run_command(run_line(write_temp_file(
        "$system memory=300 disk=-200 $end\n$control task=energy theory=nddo1 basis=" + fitted +
        " $end\n$molecule units=b\n cartesian\n 1 0 0 0\n" + x.rest + "$end\n")));
    ASSERT_EQ(v.status, 0) << v.out;
    const std::vector<double> m = max_lines(v.out);
    ASSERT_EQ(m.size(), 2u) << v.out; // S, then H
    EXPECT_LE(m[0], 1.0 / 1024) << v.out;
    EXPECT_LE(m[1], x.tau) << v.out;
  }
  // The fitted SCF over o (bf=0) against its Gaussian counterpart (bf=1,
  // the two-body orthonormal SCF). The fitted groups do not set the atoms'
  // constant E0, which in the Gaussian model holds the energy of the atom's
  // own reference density: the difference of the single atoms (hydrogen,
  // doublet) is removed per atom.
  auto scf_energy = [&](int bf, const std::string& atoms, const char* header) {
    std::string file = std::string(kHydrogen) + reference;
    const std::string from = "eq=0 df=0 vo=0 bf=0 nr=2,0 s=1";
    file.replace(file.find(from), from.size(),
                 "eq=1 df=0 vo=0 bf=" + std::to_string(bf) + " nr=2,0 s=1");
    const ChildResult e = run_command(run_line(write_temp_file(
        "$system memory=300 disk=-200 $end\n$control task=energy theory=nddo1 basis=" +
        write_temp_file(file, "h_scf" + std::to_string(bf) + ".dat") +
        " print=energy $end\n$molecule units=b" + header + "\n cartesian\n" + atoms + "$end\n")));
    EXPECT_EQ(e.status, 0) << e.out;
    return talvero::test::e2e::energy(e.out);
  };
  const double atom = scf_energy(0, " 1 0 0 0\n", " multiplicity=2") -
                      scf_energy(1, " 1 0 0 0\n", " multiplicity=2");
  ASSERT_TRUE(std::isfinite(atom));
  EXPECT_GT(std::fabs(atom), 0.1); // the convention is not a rounding effect
  for (const Geometry& x : {Geometry{" 1 0.3 -0.2 1.4\n", 1.0 / 1024},
                            Geometry{" 1 0.3 -0.2 1.4\n 1 1.5 0.4 0.5\n 1 1.9 0.1 2.0\n", 1.0 / 32}}) {
    const std::string atoms = std::string(" 1 0 0 0\n") + x.rest;
    const int n = talvero::test::count_of(atoms, "\n");
    const double d = scf_energy(0, atoms, "") - scf_energy(1, atoms, "") - n * atom;
    EXPECT_LE(std::fabs(d), x.tau) << atoms;
  }
}

TEST(NddoIntegralTask, NoTermsPrintTheGroupsAsRead) {
  const std::string data = write_temp_file(std::string(kHydrogen) +
                                               "$nddo1\n atom=1 foo=-0.25 goooo=0.5\n$end\n",
                                           "h1.dat");
  const ChildResult r = run_command(run_line(fit_input(data, "$integral atom=1 $end\n")));
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string g = groups_of(r.out);
  EXPECT_NE(g.find("foo=-0.25"), std::string::npos) << r.out;
  EXPECT_NE(g.find("$nddo2"), std::string::npos) << r.out;
  EXPECT_EQ(g.find("$nddo3"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find(" N="), std::string::npos) << r.out; // no fit ran
}

// Option EFVij: without pair distances the contact distances stand in
// ("ro:", "roo:"); with them none is computed. The curve files go to a
// directory of the run in the working directory, so two runs do not mix.
TEST(NddoIntegralTask, PairCurvesOnTwoProcessesGoToADirectoryOfTheRun) {
  namespace fs = std::filesystem;
  const std::string data = write_temp_file(kHydrogen, "h3.dat");
  for (const std::string extra : {"", " distance=1.2"}) {
    SCOPED_TRACE(extra);
    const std::string work = talvero::test::make_temp_dir();
    const std::string input = fit_input(data, "$integral atom=1 term=EFVij" + extra + " $end\n");
    const ChildResult r = run_command("cd " + work + " && " + run_line(input, 2));
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("\nro:") != std::string::npos, extra.empty()) << r.out;
    EXPECT_EQ(r.out.find("\nroo:") != std::string::npos, extra.empty()) << r.out;
    const std::size_t at = r.out.find(" curve files in ");
    ASSERT_NE(at, std::string::npos) << r.out;
    const std::string dir = r.out.substr(at + 16, r.out.find('\n', at) - at - 16);
    for (const char* name : {"e-01-01.dat", "h-01-01.dat", "h-01-01-b.dat", "f-01-01.dat",
                             "v-01-01.dat"})
      EXPECT_TRUE(fs::exists(fs::path(work) / dir / name)) << dir << "/" << name;
  }
}

TEST(NddoIntegralTask, BadInputStopsWithAMessage) {
  const std::string data = write_temp_file(kHydrogen, "h2.dat");
  struct Case {
    const char* group;
    const char* text;
  } cases[] = {
      {"$integral atom=55 $end\n", " 'atom' takes 1 to 54, or at most 0 (ends the list), not 55\n"},
      {"$integral atom=1,6 term=Fii $end\n", "element 6 is not in the NDDO data file"},
      {"$integral atom=1,1 $end\n", "atom 1 is listed twice"},
      {"$integral atom=1 tolerance=0.001,0 $end\n", " 'tolerance' takes above 0 and at most 1, not 0\n"},
      {"$integral atom=1 nonsense=3 $end\n", "nonsense"},
      {"$integral atom=0 $end\n", "atom=0 (place 1): expected 1 to 5 atomic numbers from 1 to 54 (`atom`)"},
      {"$integral atom=-1 $end\n", "atom=-1 (place 1): expected 1 to 5 atomic numbers from 1 to 54 (`atom`)"},
      {"$integral atom=1,0 $end\n", "atom=0 (place 2): expected 1 to 5 atomic numbers from 1 to 54 (`atom`)"},
      {"$integral atom=1 term=Fii+Foo $end\n",
       "term=Fii+Foo: 'Foo' is no term (Fii, Fij, Viijj, Fijk, EFVij, joined by '+')"},
      {"", "no $integral group: it names the elements (atom=, 1 to 5 atomic numbers)"},
  };
  for (const Case& c : cases) {
    const ChildResult r = run_command(run_line(fit_input(data, c.group)));
    EXPECT_EQ(r.status, 1) << c.group << r.out;
    EXPECT_NE(r.out.find(c.text), std::string::npos) << c.group << r.out;
  }
}

} // namespace nddo_integral_test
} // namespace nddo_integral_e2e
