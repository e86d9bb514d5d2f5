// Theory QM_N3 through the program (synthetic H/O set with exchange and
// pair coupling): a gradient job of the OH radical (unrestricted by
// default) prints the same passes, energy and gradient lines on one and
// two processes, and its printed gradient equals central differences of
// the printed energies, also with a second function set, and a print value
// above 99 ends the run after the Fock analysis on every process; a path task restores the orbitals of its
// points; the sparse-build check prints sparse-against-dense differences
// at rounding level on one and two processes, with a second function set
// as well.
#include "models/qm_params/qm_text.hpp"

#include "qm_sections.hpp"
#include "qm_set2_tensor_sections.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace qm_open_shell_e2e {
namespace qm_open_shell_test {

using talvero::test::ChildResult;
using talvero::test::run_command;
using talvero::test::write_temp_file;

std::string run_line(int np, const std::string& input) {
  std::string line = "env -u basis ";
  if (np > 1) line += talvero::test::mpiexec_exe() + " -n " + std::to_string(np) + " ";
  return line + talvero::test::talvero_exe() + " " + input;
}

std::string input(const std::string& library, const std::string& task, double z_h, const std::string& scf = "") {
  return "$system memory=16 disk=-64 $end\n$control task=" + task + " theory=qm_n3 print=energy basis=" + library +
         " $end\n$scf convergence=1e-12 iterations=200" + scf + " $end\n$molecule units=b mult=2\n cartesian\n" +
         " 8 0 0 0\n 1 0.3 0.2 " + std::to_string(z_h) + "\n$end\n";
}

// Lines of the output that start with the prefix.
std::string lines_with(const std::string& out, const std::string& prefix) {
  std::istringstream in(out);
  std::string line, text;
  while (std::getline(in, line))
    if (line.compare(0, prefix.size(), prefix) == 0) text += line + "\n";
  return text;
}

double printed_energy(const std::string& out) {
  const std::size_t at = out.find("eng> E=");
  return at == std::string::npos ? 0.0 : std::stod(out.substr(at + 7));
}

// The six gradient values of the "eng> G=" lines.
std::vector<double> printed_gradient(const std::string& out) {
  std::vector<double> g;
  const std::size_t at = out.find("eng> G=");
  if (at == std::string::npos) return g;
  std::istringstream in(out.substr(at + 7));
  std::string word;
  while (g.size() < 6 && in >> word)
    if (word != "eng>") g.push_back(std::stod(word));
  return g;
}

TEST(QmOpenShell, GradientJobOnOneAndTwoProcessesAgreesWithDifferences) {
  const std::string library =
      write_temp_file(talvero::test::qm_ho_models().model2, "qm_n3.lib");
  const std::string grad_input = write_temp_file(input(library, "gradient", 1.85), "qm_n3_grad.inp");
  const ChildResult one = run_command(run_line(1, grad_input));
  ASSERT_EQ(one.status, 0) << one.out;
  EXPECT_NE(one.out.find("\n SCF: No=4,3 N=5 N1=0\n"), std::string::npos) << one.out;
  EXPECT_NE(one.out.find("converged!"), std::string::npos) << one.out;
  EXPECT_NE(one.out.find(" Spin Squared = "), std::string::npos) << one.out;
  const ChildResult two = run_command(run_line(2, grad_input));
  ASSERT_EQ(two.status, 0) << two.out;
  EXPECT_EQ(lines_with(two.out, "it="), lines_with(one.out, "it="));
  EXPECT_EQ(lines_with(two.out, " gmax ="), lines_with(one.out, " gmax ="));
  const std::vector<double> g = printed_gradient(one.out);
  ASSERT_EQ(g.size(), 6u) << one.out;
  EXPECT_EQ(printed_gradient(two.out), g);
  EXPECT_EQ(printed_energy(two.out), printed_energy(one.out));
  // The H atom's z derivative against the difference of the energies at
  // z_H +- h.
  const double h = 1e-3;
  const std::vector<std::string> fd_runs = {
      run_line(1, write_temp_file(input(library, "energy", 1.85 + h), "up.inp")),
      run_line(1, write_temp_file(input(library, "energy", 1.85 - h), "down.inp"))};
  const std::vector<ChildResult> r = talvero::test::run_commands_together(fd_runs);
  ASSERT_EQ(r[0].status, 0) << r[0].out;
  ASSERT_EQ(r[1].status, 0) << r[1].out;
  const double fd = (printed_energy(r[0].out) - printed_energy(r[1].out)) / (2 * h);
  EXPECT_NEAR(g[5], fd, 1e-5);
  EXPECT_NEAR(g[2], -g[5], 1e-10);  // no net force
  // A print value above 99 hands the final Fock matrix to the Fock
  // analysis (100 selects none) and ends the run on every process.
  const ChildResult fock =
      run_command(run_line(2, write_temp_file(input(library, "gradient", 1.85, " print=100"), "fock.inp")));
  EXPECT_EQ(fock.status, 0) << fock.out;
  EXPECT_NE(fock.out.find("converged!"), std::string::npos) << fock.out;
  EXPECT_EQ(fock.out.find(" gmax ="), std::string::npos) << fock.out;
  EXPECT_EQ(fock.out.find("eng> E="), std::string::npos) << fock.out;
  // 2002: the block eigenbasis report of the converged alpha Fock matrix
  // (O 4 and H 1 functions, 4 alpha electrons of the 7 valence ones).
  const ChildResult report =
      run_command(run_line(1, write_temp_file(input(library, "energy", 1.85, " print=2002"), "bond.inp")));
  EXPECT_EQ(report.status, 0) << report.out;
  EXPECT_NE(report.out.find("N=5 No=4\n"), std::string::npos) << report.out;
  EXPECT_NE(report.out.find("eo:"), std::string::npos) << report.out;
  EXPECT_NE(report.out.find("Fvo: max ="), std::string::npos) << report.out;
  EXPECT_EQ(report.out.find("eng> E="), std::string::npos) << report.out;
}

// The same with the second function set folded in (the H/O set of model 3
// with every second-set record, written out as a parameter section).
TEST(QmOpenShell, SecondSetGradientJobOnOneAndTwoProcessesAgreesWithDifferences) {
  talvero::test::init_runtime();
  const std::string library = write_temp_file(
      talvero::test::capture_stdout(
          [&] { talvero::qm_write_params(talvero::test::qm_ho_model3_second_set(), "$qmdata"); }),
      "qm_n3_set2.lib");
  const std::string grad_input = write_temp_file(input(library, "gradient", 1.85), "qm_n3_set2_grad.inp");
  const double h = 1e-3;
  const std::vector<ChildResult> r = talvero::test::run_commands_together(
      {run_line(1, grad_input), run_line(1, write_temp_file(input(library, "energy", 1.85 + h), "set2_up.inp")),
       run_line(1, write_temp_file(input(library, "energy", 1.85 - h), "set2_down.inp"))});
  for (const ChildResult& x : r) ASSERT_EQ(x.status, 0) << x.out;
  const ChildResult& one = r[0];
  EXPECT_NE(one.out.find("\n SCF: No=4,3 N=5 N1=5\n"), std::string::npos) << one.out;
  EXPECT_NE(one.out.find("converged!"), std::string::npos) << one.out;
  const ChildResult two = run_command(run_line(2, grad_input));
  ASSERT_EQ(two.status, 0) << two.out;
  EXPECT_EQ(lines_with(two.out, "it="), lines_with(one.out, "it="));
  const std::vector<double> g = printed_gradient(one.out);
  ASSERT_EQ(g.size(), 6u) << one.out;
  const std::vector<double> g2 = printed_gradient(two.out);
  ASSERT_EQ(g2.size(), 6u) << two.out;
  for (std::size_t x = 0; x < 6; ++x) EXPECT_NEAR(g2[x], g[x], 1e-10) << x;
  EXPECT_NEAR(printed_energy(two.out), printed_energy(one.out), 1e-10);
  const double fd = (printed_energy(r[1].out) - printed_energy(r[2].out)) / (2 * h);
  EXPECT_NEAR(g[5], fd, 1e-5);
  EXPECT_NEAR(g[2], -g[5], 1e-10);  // no net force
}

// A save target that cannot take the orbitals (a directory, or a file in a
// directory that does not exist) stops the run with a message and status 1
// before its SCF, on one and on two processes.
TEST(QmOpenShell, UnwritableSaveTargetStopsBeforeTheScf) {
  talvero::test::init_runtime();
  const std::string library = write_temp_file(
      talvero::test::capture_stdout([&] { talvero::qm_write_params(talvero::test::qm_ho_model3_second_set(), "$qmdata"); }),
      "qm_n3_save.lib");
  const std::string dir = talvero::test::make_temp_dir();
  const struct {
    std::string target;
    const char* text;
  } cases[] = {{dir, "is not a writable file"}, {dir + "/missing/qm.orb", "cannot be created"}};
  for (const auto& c : cases)
    for (int np : {1, 2}) {
      SCOPED_TRACE(c.target + " on " + std::to_string(np));
      std::string text = input(library, "energy", 1.85);
      const std::size_t at = text.find(" $end\n$scf");
      text.insert(at, " save=" + c.target);
      const ChildResult r = run_command(run_line(np, write_temp_file(text, "save.inp")));
      EXPECT_EQ(r.status, 1) << r.out;
      EXPECT_NE(r.out.find(c.text), std::string::npos) << r.out;
      EXPECT_EQ(r.out.find("converged!"), std::string::npos) << r.out;
    }
}

// A path task keeps and restores the orbitals of its points ("C"): the
// energy of the middle structure equals that of its own energy job.
TEST(QmOpenShell, PathTaskEnergiesAreThoseOfTheSingleStructures) {
  const std::string library = write_temp_file(talvero::test::qm_ho_models().model2, "qm_n3p.lib");
  auto molecule = [](double z) {
    return "$molecule units=b mult=2\n cartesian\n 8 0 0 0\n 1 0.3 0.2 " + std::to_string(z) + "\n$end\n";
  };
  const std::string path = "$system memory=16 disk=-64 $end\n$control task=path theory=qm_n3 basis=" + library +
                           " $end\n$scf convergence=1e-12 iterations=200 $end\n$path steps=2 $end\n" +
                           molecule(1.7) + molecule(1.85) + molecule(2.0);
  const ChildResult r = run_command(run_line(1, write_temp_file(path, "path.inp")));
  ASSERT_EQ(r.status, 0) << r.out;
  const std::size_t at = r.out.find(" fe=");
  ASSERT_NE(at, std::string::npos) << r.out;
  const ChildResult single = run_command(run_line(1, write_temp_file(input(library, "energy", 1.85), "mid.inp")));
  ASSERT_EQ(single.status, 0) << single.out;
  EXPECT_NEAR(std::stod(r.out.substr(at + 4)), printed_energy(single.out), 1e-7) << r.out;
}

// The five printed differences of the sparse-build check.
std::vector<double> printed_differences(const std::string& out) {
  std::vector<double> v;
  for (std::size_t at = out.find("\nmax="); at != std::string::npos; at = out.find("\nmax=", at + 1))
    v.push_back(std::stod(out.substr(at + 5)));
  return v;
}

TEST(QmOpenShell, SparseBuildCheckOnOneAndTwoProcessesMatchesTheDenseBuilds) {
  const std::string library = write_temp_file(talvero::test::qm_without_hybrids(talvero::test::qm_ho_models().model2), "qm_n3s.lib");
  // Water and a hydrogen atom beyond every cut-off (a doublet).
  const std::string molecule =
      "$molecule units=b mult=2\n cartesian\n 8 0 0 0\n 1 1.45 1.12 0.05\n 1 -1.40 1.15 -0.1\n 1 0.3 -0.4 14.0\n$end\n";
  auto check_input = [&](const std::string& theory) {
    return "$system memory=16 disk=-64 $end\n$control task=energy theory=" + theory + " basis=" + library +
           " $end\n$scf print=101 $end\n" + molecule;
  };
  // The same set with a second function set and every second-set
  // one- and two-electron table filled, and once more with a third set
  // (s on H, s and p on O) and its chain links "fo", each written out as a
  // parameter section.
  talvero::test::init_runtime();
  for (int third = 0; third < 2; ++third)
  for (int np : {1, 2}) {
    SCOPED_TRACE("second set, third " + std::to_string(third) + ", " + std::to_string(np));
    std::string base = talvero::test::qm_without_hybrids(talvero::test::qm_ho_models().model2);
    if (third) {
      base = talvero::test::qm_section_with("m 2 K 0 0 0", "m 2 K 0 fo 0", base);
      base = talvero::test::qm_section_with("n 1 0 -1 1", "n 1 0 0 0 1", base);
      base = talvero::test::qm_section_with("n 8 1 -1 2 4", "n 8 1 1 1 2 4", base);
    }
    talvero::qmdata_rec* q2 = talvero::test::qm_second_set_tensor_set(talvero::test::qm_second_set_lines(base));
    talvero::test::qm_fill_second_set(q2);
    if (third) {
      talvero::test::qm_fill_pair_records(q2, talvero::QS_FO, true, 0.2);
      for (int e = 0; e < q2->n_entries; ++e)
        for (int l = 0; l <= q2->l3[e]; ++l) talvero::qm_entry_doubles(q2, talvero::QS_CF)[e][l] = 0.6 - 0.2 * l;
    }
    const std::string set2_library = write_temp_file(
        talvero::test::capture_stdout([&] { talvero::qm_write_params(q2, "$qmdata"); }), "qm_n3s2.lib");
    std::string set2_input = check_input("qm_n3");
    set2_input.replace(set2_input.find(library), library.size(), set2_library);
    const ChildResult r = run_command(run_line(np, write_temp_file(set2_input, "check2.inp")));
    ASSERT_EQ(r.status, 0) << r.out;
    const std::vector<double> d = printed_differences(r.out);
    ASSERT_EQ(d.size(), 5u) << r.out;
    for (double x : d) EXPECT_LT(x, 1e-12) << r.out;
    // The cross-set tensors are there: the second NR count is not zero.
    const std::size_t nr = r.out.find(" NR=");
    ASSERT_NE(nr, std::string::npos) << r.out;
    EXPECT_GT(std::stoi(r.out.substr(r.out.find(',', nr) + 1)), 0) << r.out;
    if (third) {
      EXPECT_EQ(r.out.find(" NU=0 "), std::string::npos) << r.out;
    }
  }
  for (const char* theory : {"qm_n3", "qm_n2"})
    for (int np : {1, 2}) {
      if (np == 2 && std::string(theory) == "qm_n2") continue;
      SCOPED_TRACE(std::string(theory) + " " + std::to_string(np));
      const ChildResult r = run_command(run_line(np, write_temp_file(check_input(theory), "check.inp")));
      ASSERT_EQ(r.status, 0) << r.out;
      EXPECT_NE(r.out.find("Nrr=10\n"), std::string::npos) << r.out;  // 4 self entries, 3 water pairs twice
      EXPECT_NE(r.out.find("krp:"), std::string::npos) << r.out;  // other processes print their shares meanwhile
      EXPECT_NE(r.out.find("NH="), std::string::npos) << r.out;
      // One process holds every pair of the four atoms.
      if (np == 1) {
        EXPECT_NE(r.out.find("nrrv=10\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("nrrj=10\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("nrri=7\n"), std::string::npos) << r.out;
      }
      const std::vector<double> d = printed_differences(r.out);
      ASSERT_EQ(d.size(), 5u) << r.out;
      for (double x : d) EXPECT_LT(x, 1e-12) << r.out;
      EXPECT_EQ(r.out.find("eng> E="), std::string::npos) << r.out;
    }
  // With the hybrid records on, the dense builds hold terms that the sparse
  // forms leave out: the Coulomb and exchange lines show them.
  const std::string hybrid_library = write_temp_file(talvero::test::qm_ho_models().model2, "qm_n3h.lib");
  std::string hybrid_input = check_input("qm_n3");
  hybrid_input.replace(hybrid_input.find(library), library.size(), hybrid_library);
  const ChildResult h = run_command(run_line(1, write_temp_file(hybrid_input, "checkh.inp")));
  ASSERT_EQ(h.status, 0) << h.out;
  const std::vector<double> dh = printed_differences(h.out);
  ASSERT_EQ(dh.size(), 5u) << h.out;
  EXPECT_GT(dh[0], 1e-6) << h.out;
  EXPECT_GT(dh[3], 1e-6) << h.out;
  // A multiplicity beyond the electrons stops the check with a message.
  std::string bad = check_input("qm_n3");
  bad.replace(bad.find("mult=2"), 6, "mult=12");
  const ChildResult b = run_command(run_line(1, write_temp_file(bad, "checkb.inp")));
  EXPECT_EQ(b.status, 1) << b.out;
  EXPECT_NE(b.out.find("do not fit"), std::string::npos) << b.out;
}

}  // namespace qm_open_shell_test
} // namespace qm_open_shell_e2e
