// End-to-end runs of the model potentials through the job input: the 6-12
// dimer and cluster examples, energy results read back as input, FREP
// parameters from a library file, restraint groups and model parameter
// files named by the `control` group; the one-electron QM model on one and
// four processes, with its orbital save file.
#include "energy_job_support.hpp"
#include "dm_model_data.hpp"
#include "mm0_n2_fixtures.hpp"
#include "mm_driver_fixtures.hpp"
#include "models/qm_params/qm_text.hpp"

#include "qm_sections.hpp"
#include "qm_set2_tensor_sections.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace model_potentials_e2e {
namespace model_potentials_test {

using talvero::test::ChildResult;
using talvero::test::read_file;
using talvero::test::run_command;
using talvero::test::write_temp_file;

// The library path is given in full: no "basis" directory is prefixed.
std::string run_line(int np, const std::string& input) {
  std::string line = "env -u basis ";
  if (np > 1) line += talvero::test::mpiexec_exe() + " -n " + std::to_string(np) + " ";
  return line + talvero::test::talvero_exe() + " " + input;
}

std::string example(const std::string& name) {
  return talvero::test::source_dir() + "/examples/" + name;
}

// The "eng>$Energy" ... "eng>$end" lines of a report.
std::string energy_section(const std::string& out) {
  const std::size_t begin = out.find("eng>$Energy\n");
  const std::size_t end = out.find("eng>$end\n", begin);
  if (begin == std::string::npos || end == std::string::npos) return "";
  return out.substr(begin, end + 9 - begin);
}

// The section with the tags removed: an input group `energy`.
std::string strip_tags(const std::string& section) {
  std::istringstream in(section);
  std::string line, text;
  while (std::getline(in, line)) text += line.substr(4) + "\n";
  return text;
}

const std::string kHead = "$system memory=16 disk=-64 $end\n";

TEST(ModelPotentials, LennardJonesDimerAtTheMinimum) {
  const ChildResult r = run_command(run_line(1, example("lj_dimer.inp")));
  ASSERT_EQ(r.status, 0) << r.out;
  // The pair potential has no dipole: no D= line.
  EXPECT_EQ(energy_section(r.out),
            "eng>$Energy\neng> E=-1.0000000000000e+00\n"
            "eng> G= 0.00000000e+00  0.00000000e+00  0.00000000e+00\n"
            "eng>    0.00000000e+00  0.00000000e+00  0.00000000e+00\neng>$end\n")
      << r.out;
  EXPECT_NE(r.out.find(" G(max) = 0.00000000  |G| = 0.00000000\n"), std::string::npos);
}

TEST(ModelPotentials, ClusterGivesTheSameResultsOnOneAndFourProcesses) {
  // Reference energy from the example's coordinates.
  std::istringstream in(read_file(example("cluster_6_12.inp")));
  std::vector<double> x;
  std::string line;
  bool atoms = false;
  while (std::getline(in, line)) {
    if (line.find("cartesian") != std::string::npos) {
      atoms = true;
      continue;
    }
    if (line.starts_with("$end")) atoms = false;
    if (!atoms) continue;
    std::istringstream f(line);
    int z;
    double c[3];
    f >> z >> c[0] >> c[1] >> c[2];
    x.insert(x.end(), c, c + 3);
  }
  ASSERT_EQ(x.size(), 51u);
  double e = 0.0;
  for (std::size_t i = 0; i < 17; ++i)
    for (std::size_t j = 0; j < i; ++j) {
      double r2 = 0.0;
      for (int k = 0; k < 3; ++k) r2 += (x[3 * i + k] - x[3 * j + k]) * (x[3 * i + k] - x[3 * j + k]);
      e += std::pow(r2, -6.0) - 2.0 * std::pow(r2, -3.0);
    }

  const ChildResult one = run_command(run_line(1, example("cluster_6_12.inp")));
  const ChildResult four = run_command(run_line(4, example("cluster_6_12.inp")));
  ASSERT_EQ(one.status, 0) << one.out;
  ASSERT_EQ(four.status, 0) << four.out;
  const std::string section = energy_section(one.out);
  ASSERT_NE(section, "");
  EXPECT_EQ(energy_section(four.out), section);
  const double printed = std::stod(section.substr(section.find("E=") + 2));
  EXPECT_NEAR(printed, e, 1e-11 * std::fabs(e));
  // Seventeen gradient lines: "G=" and sixteen continuations.
  std::size_t lines = 0;
  for (std::size_t at = section.find("eng>  "); at != std::string::npos;
       at = section.find("eng>  ", at + 1))
    ++lines;
  EXPECT_EQ(lines, 16u);
  EXPECT_NE(section.find("eng> G="), std::string::npos);
}

TEST(ModelPotentials, EnergySectionReadBackAsInput) {
  const std::string text = read_file(example("cluster_6_12.inp"));
  const ChildResult first = run_command(run_line(1, example("cluster_6_12.inp")));
  ASSERT_EQ(first.status, 0) << first.out;
  const std::string section = energy_section(first.out);
  ASSERT_NE(section, "");

  // The same molecule under theory NONE, with the results as group `energy`.
  const std::string molecule = text.substr(text.find("$molecule"));
  const std::string input = write_temp_file(
      kHead + "$control task=gradient theory=none print=energy $end\n" + molecule +
      strip_tags(section));
  for (int np : {1, 2}) {
    SCOPED_TRACE(np);
    const ChildResult again = run_command(run_line(np, input));
    ASSERT_EQ(again.status, 0) << again.out;
    EXPECT_EQ(energy_section(again.out), section) << again.out;
    EXPECT_NE(again.out.find("\n\n (E="), std::string::npos) << again.out;
    EXPECT_NE(again.out.find(")\n (G)"), std::string::npos) << again.out;
  }
}

TEST(ModelPotentials, FrepParametersFromTheLibraryFile) {
  const std::string library = write_temp_file("$frep p(6)=1.6 p(2)=1.0 $end\n", "frep.lib");
  const std::string molecule = "$molecule units=b\n cartesian\n 6 0 0 0\n /\n 2 0 0 3\n$end\n";
  const std::string input = write_temp_file(
      kHead + "$control task=gradient theory=frep basis=" + library + " $end\n" + molecule);
  const ChildResult r = run_command(run_line(2, input));
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("\n 1.00 1.00\n 1.60 1.60 1.60 1.60 1.60 1.60 1.60 1.60\n 0.00"),
            std::string::npos)
      << r.out;
  // FREP never prints the energy section.
  EXPECT_EQ(r.out.find("eng>$Energy"), std::string::npos);

  const std::string missing = write_temp_file(
      kHead + "$control task=gradient theory=frep basis=/nonexistent/frep.lib $end\n" + molecule);
  EXPECT_EQ(run_command(run_line(1, missing)).status, 1);
}

TEST(ModelPotentials, H0GivesTheModelHessianThroughGradientAndHessianTasks) {
  // H2 along z at 1.4 bohr: zero energy and gradient; the Hessian has the
  // closed-form stretch term 0.210746 on the zz elements only.
  const std::string molecule = "$molecule units=b\n cartesian\n 1 0 0 0\n 1 0 0 1.4\n$end\n";
  const std::string zeros = "0.00000000e+00  0.00000000e+00  0.00000000e+00\n";
  for (const std::string task : {"gradient", "hessian"}) {
    SCOPED_TRACE(task);
    const std::string input = write_temp_file(
        kHead + "$control task=" + task + " theory=h0 print=energy $end\n" + molecule);
    const ChildResult r = run_command(run_line(2, input));
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string section = energy_section(r.out);
    EXPECT_NE(section.find("eng> E= 0.0000000000000e+00\n"), std::string::npos) << r.out;
    EXPECT_NE(section.find("eng> G= " + zeros + "eng>    " + zeros), std::string::npos) << r.out;
    if (task == "gradient") continue;
    const std::string h = "0.00000000e+00  0.00000000e+00  0.00000000e+00  0.00000000e+00  "
                          "0.00000000e+00";
    EXPECT_NE(section.find("eng> H= " + h + "  2.10745570e-01\neng>    " + h +
                           "  0.00000000e+00\neng>    " + h + " -2.10745570e-01\n"
                           "eng>    0.00000000e+00  0.00000000e+00  2.10745570e-01\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(" Linear molecule.\n"), std::string::npos) << r.out;
    // The frequency table; no derivative block (the model has no dipole).
    EXPECT_NE(r.out.find("\n |    1 | "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Dipole and Polarizability Derivatives"), std::string::npos) << r.out;
  }
}

TEST(ModelPotentials, JobInputStepsByTheoryAndTask) {
  const std::string library =
      write_temp_file("$mm type=p4_n2_1 q=18 -1 r=1.2 u=0.3 $end\n", "models.lib");
  const std::string qm_library =
      write_temp_file("$qmdata\nm 0 0 0 0\nn 1 0 -1 1\nra 1 0.6\nfa 1 0 -0.25\n$end\n", "qm.lib");
  const std::string qm_scf_library = write_temp_file(talvero::test::QM_HO_SCF_SECTION, "qm_scf.lib");
  const std::string qm_charge_library =
      write_temp_file("$qmdata\nm -64 0 0 0\nn 1 0 -1 1\nra 1 0.6\n$end\n", "qm_charge.lib");
  const std::string qm_core_library = write_temp_file(
      talvero::test::qm_section_with("m 1 0 0 0", "m -1 K 0 0 0", talvero::test::qm_section_d(talvero::test::QM_HO_SCF_SECTION)),
      "qm_core.lib");
  const std::string dimer = "$molecule units=b\n cartesian\n 1 0 0 0\n 1 0 0 1\n$end\n";
  // The bond-order variant of MM0 (model 3): two H atoms 1 bohr apart at the
  // centre of their term, inside its cut-off 4 (the mean r0): the bond order
  // 1 - exp(-(1 - exp(-2 (4 - 1)/4))^4) = 0.30527871 is each atom's valence.
  const std::string mm0_library = write_temp_file(
      "$mm0data\nmodel eq 3\ntype\n H = @1\natom { r0 } H 4.0\nbo { rbo0 abo0 } H 0 H 1.0 2.0\n"
      "$end\n",
      "mm0.lib");
  // Charge equilibration (model 8): two equal atoms keep zero charges, so
  // the energy is the sum of their e, 2 x -0.05.
  const std::string qeq_library = write_temp_file(
      "$mm0data\nmodel eq 8 nv 3\ntype\n H = @1\natom { e uq vq a0 r0 } H -0.05 0.1 0.9 1.2 3.0\n"
      "$end\n",
      "qeq.lib");
  // The model-Hessian variant (model -2): zero energy, a Hessian of the
  // atom types, and the vibrational analysis over it.
  const std::string mh_library = write_temp_file(
      "$mm0data\nmodel eq -2\nr0 0.5 0.6 0.7\ntype\n H = @1\n"
      "atom { a0 ra cq h11 h22 h33 r0 } H 0.8 1.6 0.01 0.35 0.12 0.004 2.3\n$end\n",
      "mh.lib");
  struct Case {
    std::string control;
    std::string groups;
    std::vector<std::string> expect;  // in this order
    int status = 1;
  } cases[] = {
      // Restraint groups are read and their terms added: one anchored atom
      // adds nothing; the bond of 1 bohr held at 0.6 angstrom adds
      // (1 - 0.6 x 1.8897259886)^2 / 2.
      {"task=gradient theory=6-12 print=energy", "$anchor k=1 h=0.5 $end\n",
       {"\n anchor: n=1\n", "\n anchor: e=0.00000000 g=0.00000000\n",
        "eng> E=-1.0000000000000e+00\n"},
       0},
      {"task=energy theory=6-12 print=energy", "$confine k=1,1,2,0,0 o=0.6 h=1 $end\n",
       {"\n p=  0.00000000,  1.00000000,  0.00000000\n",
        "    1 stretch    1   2   0   0     1.000000    0.600000",
        "\nz=  0.13383559 t=  0.00000000 e=  0.00895598\n", "eng> E=-9.9104401"},
       0},
      // The MMA parameters come from the library file, on the master; the
      // "p4" pair 1 bohr apart (r0 = 1.2, u = 0.3, w = r0^2 sqrt(30 4/18),
      // s = (r0^2 + w - 1)/w) gives u (4 s^30 - 30 s^4)/26.
      {"task=gradient theory=mma print=energy basis=" + library, "",
       {"\n mm: '" + library + "'\n", "eng> E= 7.81166261505"},
       0},
      // The MM0 parameter reader is built; the library has no "$mm0data" group.
      {"task=gradient theory=mm0 basis=" + library, "", {"\n 'mm0data'?\n"}},
      {"task=energy theory=mm0 print=energy basis=" + mm0_library, "",
       {" c:\n  0.30527871\n  0.30527871\n", "eng> E= 0.0000000000000e+00\n"},
       0},
      {"task=gradient theory=mm0 print=energy basis=" + qeq_library, "",
       {"eng> E=-1.0000000000000e-01\n", "eng> G="}, 0},
      // The derivative check of the charge equilibration: 6 coordinates and
      // 3 field components; the field block carries the polarisability.
      {"task=etest theory=mm0 basis=" + qeq_library, "",
       {" gx=", "H:\n", "d:\n", "\ngmax=0.0000000", "\nhmax=0.0000000"}, 0},
      {"task=hessian theory=mm0 print=energy basis=" + mh_library, "",
       {"eng> E= 0.0000000000000e+00\n", "eng> H=", "\n |    1 | "}, 0},
      // The MM parameter reader is built; the library has no "$mmdata" group.
      {"task=gradient theory=mm basis=" + library, "",
       {"\n mm file: '" + library + "'\n", "'mmdata' ?\n"}},
      // The QM parameter reader is built; the library has no "$qmdata" section.
      {"task=gradient theory=qm basis=" + library, "", {"\n qm file: '" + library + "'\n", "\n 'qmdata'?\n"}},
      // With a section, the parameters and the `scf` options are read on the
      // master and the one-electron model runs there; an unknown `scf` key
      // stops the set-up. Every parameter but the valence counts and the
      // level of H is 0: the core matrix holds the two levels alone, and of
      // the reference energy only the unscreened monopole Coulomb record is
      // left, -(-1/r) = 1 hartree at 1 bohr; with two electrons at -0.25
      // hartree E = 0.5.
      {"task=energy theory=qm print=energy basis=" + qm_library, "$scf iterations=40 di=30 $end\n",
       {"\n qm file: '" + qm_library + "'\n", "eng> E= 5.0000000000000e-01\n"},
       0},
      // A charge model gives no energy: theory QM refuses it before it runs.
      {"task=energy theory=qm basis=" + qm_charge_library, "",
       {"\n QM model: model -64 gives charges or a density but no energy (model -16 does)\n"}},
      // Model 1 runs the orbital optimiser for energies and gradients.
      {"task=energy theory=qm print=energy basis=" + qm_scf_library, "", {"eng> E="}, 0},
      {"task=gradient theory=qm print=energy basis=" + qm_scf_library, "", {"eng> E=", "eng> G="}, 0},
      // The core-orbital model -1: the energy at the orbitals of the plain core.
      {"task=energy theory=qm print=energy basis=" + qm_core_library, "", {"eng> E="}, 0},
      {"task=gradient theory=qm print=energy basis=" + qm_core_library, "", {"eng> E=", "eng> G="}, 0},
      {"task=energy theory=qm basis=" + qm_library, "$scf frobnicate=1 $end\n",
       {"\n qm file: '" + qm_library + "'\n", "frobnicate"}},
      // The NDDO data file reader makes the parameter record in the scratch
      // store held in memory (filled in place there, not on the stack): a
      // store too small for it stops with the size it needs.
      {"task=gradient theory=nddo basis=" + library, "",
       {"out of disk space (nddo_data)", "at least 118 MiB needed: raise `$system disk=`"}},
      // The bond-model reader is built; the library has no "$bmdata" group.
      {"task=gradient theory=bm_1 basis=" + library, "", {"'bmdata' ?"}},
      // PATHX reads the path structures; one structure makes no path.
      {"task=pathx theory=6-12", "",
       {" molecule input: ''\n\n 1 structures.", "needs two end structures"}},
      // Quantum-chemical theories read atoms, basis, SCF, grid and method
      // groups; here the library groups stand in the input.
      // ... and run the Hartree-Fock energy to the end.
      {"task=energy theory=hf", "$basis\n default = s\n set = s\n 1 1\n 0 1\n 1.0 1.0\n$end\n",
       {"\n Basis set input: ''\n", "Dimension of wavefunction basis      2", "\n grid:",
        "SCF Total Energy"},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.control);
    const std::string input =
        write_temp_file(kHead + "$control " + c.control + " $end\n" + dimer + c.groups);
    const ChildResult r = run_command(run_line(2, input));
    EXPECT_EQ(r.status, c.status) << r.out;
    std::size_t at = 0;
    for (const std::string& s : c.expect) {
      at = r.out.find(s, at);
      EXPECT_NE(at, std::string::npos) << s << "\n" << r.out;
      if (at == std::string::npos) break;
    }
  }
}

// Charge equilibration of MM0 (model 8) on a water dimer with two atom
// types: the same energy, dipole and gradient on one, two and four
// processes, and a gradient that does not vanish (the charges move).
TEST(ModelPotentials, Mm0ChargeEquilibrationSameOnOneTwoAndFourProcesses) {
  const std::string library = write_temp_file(
      "$mm0data\nmodel eq 8 nv 3\ntype\n H = @1\n O = @8\n"
      "atom { e uq vq a0 r0 } H -0.05 0.1 0.9 1.2 3.0 O -0.2 -0.3 1.4 0.9 3.5\n$end\n",
      "qeq_dimer.lib");
  const std::string input = write_temp_file(
      kHead + "$control task=gradient theory=mm0 print=energy basis=" + library + " $end\n" +
          "$molecule units=b\n cartesian\n 8 0 0 0\n 1 1.43 0 1.11\n 1 -1.43 0 1.11\n"
          " 8 0.4 5.3 -0.6\n 1 1.2 6.4 0.5\n 1 -1.1 5.9 -1.2\n$end\n",
      "qeq_dimer.inp");
  const ChildResult one = run_command(run_line(1, input));
  ASSERT_EQ(one.status, 0) << one.out;
  const std::string section = energy_section(one.out);
  ASSERT_NE(section.find("eng> G="), std::string::npos) << one.out;
  const std::size_t g = section.find("eng> G=");
  const std::string gradient = section.substr(g + 7, section.find('\n', g) - g - 7);
  std::istringstream gx(gradient);
  double g0 = 0.0, g1 = 0.0, g2 = 0.0;
  gx >> g0 >> g1 >> g2;
  EXPECT_GT(std::fabs(g0) + std::fabs(g1) + std::fabs(g2), 1e-6) << section;
  for (int np : {2, 4}) {
    const ChildResult r = run_command(run_line(np, input));
    ASSERT_EQ(r.status, 0) << np << "\n" << r.out;
    EXPECT_EQ(energy_section(r.out), section) << np;
  }
}

// The default MM0 model (charge equilibration with induced multipoles up to
// octupoles, pair charge transfer and charge-dependent polarisabilities) on
// water: the derivative check of the input passes, OPTIMIZE converges, and
// the HESSIAN at the optimised structure has three real frequencies.
TEST(ModelPotentials, Mm0DefaultModelOptimizeAndHessian) {
  const std::string library = write_temp_file(
      "$mm0data\nmodel eq 0 nv 3 vmm 6\ntype\n O = @8\n H = @1\n"
      "atom { e q0 uq vq v3q v4q avq a0 a1 a2 a3 h11 h22 h33 vh11 vh22 vh33 cq avh ovh r0 }\n"
      " O -75.0 -0.4 0.30 2.0 0.05 0 0 1.8 1.4 1.2 1.0 2.0 3.0 4.0 1.0 1.0 1.5 2.5 1.5 0.8 3.6\n"
      " H -0.5 0.2 -0.10 1.6 0.02 0.03 0.5 1.2 1.3 0 0 0.8 0 0 0.3 0 0 1.8 0 0 2.4\n"
      "bond { roo aoo rq0 aq0 q0r hq0r biqr bjqr }\n O 0 H 1.8 0.9 1.9 1.0 0.02 0.3 1.0 1.0\n"
      " H 0 H 2.8 0.7 2.0 0.8 0.0 0.2 1.0 1.0\n"
      "pair { aru arv ur vr bh1 bh2 bh3 ch1 ch2 ch3 cvh1 cvh2 cvh3 dh1 dh2 dh3 }\n"
      " O 0 H 1.0 0.8 0.05 0.10 0.30 0.40 0.50 0.20 0.30 0.40 0.10 0.10 0.10 1.5 1.6 1.7\n"
      " H 0 O 0.9 0.7 -0.04 0.08 0.20 0 0 0.15 0 0 0.05 0 0 1.4 0 0\n$end\n",
      "eem.lib");
  auto input = [&](const std::string& task, const std::string& molecule) {
    return write_temp_file(kHead + "$control task=" + task + " theory=mm0 print=energy basis=" +
                               library + " $end\n" + molecule,
                           task + ".inp");
  };
  const std::string water =
      "$molecule units=b\n cartesian\n 8 0 0 0\n 1 1.43 0 1.11\n 1 -1.43 0.1 1.11\n$end\n";
  const ChildResult check = run_command(run_line(1, input("etest", water)));
  ASSERT_EQ(check.status, 0) << check.out;
  EXPECT_EQ(talvero::test::count_of(check.out, " g"), 12) << check.out;
  double gmax = 1.0, hmax = 1.0;
  const std::size_t at = check.out.find("gmax=");
  ASSERT_NE(at, std::string::npos) << check.out;
  ASSERT_EQ(std::sscanf(check.out.c_str() + at, "gmax=%lf\nhmax=%lf", &gmax, &hmax), 2);
  EXPECT_LT(gmax, 1e-6);
  EXPECT_LT(hmax, 1e-6);

  const ChildResult opt = run_command(run_line(1, input("optimize", water)));
  ASSERT_EQ(opt.status, 0) << opt.out;
  ASSERT_NE(opt.out.find("OPTIMIZATION CONVERGED"), std::string::npos) << opt.out;
  // The last "xyz>" structure (angstrom).
  std::istringstream lines(opt.out);
  std::string line;
  std::vector<std::string> atoms;
  while (std::getline(lines, line))
    if (line.rfind("xyz> O ", 0) == 0 || line.rfind("xyz> H ", 0) == 0) {
      if (line.rfind("xyz> O ", 0) == 0) atoms.clear();
      atoms.push_back(line.substr(7));
    }
  ASSERT_EQ(atoms.size(), 3u) << opt.out;
  const std::string minimum = "$molecule\n cartesian\n 8 " + atoms[0] + "\n 1 " + atoms[1] +
                              "\n 1 " + atoms[2] + "\n$end\n";
  const ChildResult hess = run_command(run_line(1, input("hessian", minimum)));
  ASSERT_EQ(hess.status, 0) << hess.out;
  int real = 0;
  for (int mode = 1; mode <= 3; ++mode) {
    const std::size_t m = hess.out.find(" mode   " + std::to_string(mode) + ", freq=");
    ASSERT_NE(m, std::string::npos) << hess.out;
    const std::string freq = hess.out.substr(m + 16, hess.out.find('\n', m) - m - 16);
    if (freq.find('i') == std::string::npos) ++real;
  }
  EXPECT_EQ(real, 3) << hess.out;
}

// The QM model of a C-H-H-C chain (synthetic H/C section): the same energy
// and gradient on one and four processes (the model runs on the master, the
// other processes only wait for it); a save file written by one run
// is read by the next, which gives the same energy; a directory as save
// target, and one in a directory that does not exist, are refused.
TEST(ModelPotentials, QmModelOverProcessesAndSaveFile) {
  const std::string dir = talvero::test::make_temp_dir();
  const std::string library = write_temp_file(talvero::test::QM_HC_SECTION, "qmhc.lib");
  const std::string chain = "$molecule units=b\n cartesian\n 6 0 0 0\n 1 1.2 0.9 0.1\n"
                            " 1 -0.8 1.1 -0.4\n 6 0.3 -0.5 2.1\n$end\n";
  auto input = [&](const std::string& save) {
    return write_temp_file(kHead + "$control task=gradient theory=qm print=energy basis=" + library +
                               (save.empty() ? "" : " save=" + save) + " $end\n" + chain,
                           "qm.inp");
  };
  const std::string orbitals = dir + "/qm.orb";
  const ChildResult one = run_command(run_line(1, input(orbitals)));
  ASSERT_EQ(one.status, 0) << one.out;
  const std::string section = energy_section(one.out);
  ASSERT_NE(section.find("eng> G="), std::string::npos) << one.out;
  const ChildResult four = run_command(run_line(4, input("")));
  ASSERT_EQ(four.status, 0) << four.out;
  EXPECT_EQ(energy_section(four.out), section);
  const ChildResult again = run_command(run_line(1, input(orbitals)));
  ASSERT_EQ(again.status, 0) << again.out;
  EXPECT_NE(again.out.find("\n read \"" + orbitals + "\"\n"), std::string::npos) << again.out;
  EXPECT_EQ(energy_section(again.out), section);
  const ChildResult refused = run_command(run_line(1, input(dir)));
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.out.find("is not a writable file"), std::string::npos) << refused.out;
  const ChildResult nowhere = run_command(run_line(1, input(dir + "/missing/qm.orb")));
  EXPECT_EQ(nowhere.status, 1);
  EXPECT_NE(nowhere.out.find("cannot be created"), std::string::npos) << nowhere.out;
}

// The self-consistent QM model (model 1, synthetic set) on water: the
// optimisation through its analytic gradient converges, the Hessian by
// differences of those gradients at the result has three real (positive)
// frequencies, and one and four processes give the same lines.
TEST(ModelPotentials, QmScfWaterOptimisationEndsAtAMinimum) {
  const std::string library = write_temp_file(talvero::test::QM_HO_SCF_SECTION, "qm_scf_water.lib");
  const std::string input = write_temp_file(
      kHead + "$control task=optimize+hessian theory=qm print=energy basis=" + library + " $end\n" +
          "$molecule units=b\n cartesian\n 8 0 0 0\n 1 1.45 1.12 0.05\n 1 -1.40 1.15 -0.1\n$end\n",
      "qm_scf_water.inp");
  auto frequencies = [](const std::string& out) {
    std::string lines;
    for (std::size_t at = out.find(" mode "); at != std::string::npos; at = out.find(" mode ", at + 1))
      lines += out.substr(at, out.find('\n', at) - at) + "\n";
    return lines;
  };
  const ChildResult one = run_command(run_line(1, input));
  ASSERT_EQ(one.status, 0) << one.out;
  EXPECT_NE(one.out.find("OPTIMIZATION CONVERGED"), std::string::npos) << one.out;
  const std::string freq = frequencies(one.out);
  int modes = 0;
  for (std::size_t at = freq.find("freq="); at != std::string::npos; at = freq.find("freq=", at + 1)) {
    const std::string line = freq.substr(at + 5, freq.find('\n', at) - at - 5);
    EXPECT_EQ(line.find('i'), std::string::npos) << freq;
    EXPECT_GT(std::stod(line), 0.0) << freq;
    ++modes;
  }
  EXPECT_EQ(modes, 3) << one.out;
  const ChildResult four = run_command(run_line(4, input));
  ASSERT_EQ(four.status, 0) << four.out;
  EXPECT_EQ(frequencies(four.out), freq);
}

// The analytic Hessian of the QM SCF model (orbital response; also over
// both sets of a second function set, written out as a parameter section,
// whose displaced gradients start from the whole orbital space of the
// previous evaluation) and of the one-electron model (relaxation of its
// levels) gives the frequencies of the Hessian by differences of analytic
// gradients. The OH radical with a second set: from the core start the
// hole sits in an orbital of the wrong symmetry class, a state stationary by
// symmetry alone (the SCF must find the lower state, or the two routes
// describe different states), and the displaced gradients of models 2 and 3
// start near a flat direction (the SCF must not cycle there).
TEST(ModelPotentials, QmScfAnalyticHessianEqualsDifferencesOfGradients) {
  talvero::test::init_runtime();
  const char* water = "$molecule units=b\n cartesian\n 8 0 0 0\n 1 1.45 1.12 0.05\n 1 -1.40 1.15 -0.1\n$end\n";
  const char* radical = "$molecule units=b mult=2\n cartesian\n 8 0 0 0\n 1 0.2 0.1 1.85\n$end\n";
  auto second_set = [](const char* model) {
    return talvero::test::capture_stdout(
        [&] { talvero::qm_write_params(talvero::test::qm_second_set_ho_set(model), "$qmdata"); });
  };
  const struct {
    const char* name;
    std::string library;
    const char* molecule;
  } cases[] = {
      {"model 1", talvero::test::qm_section_with("m 1 0 0 0", "m 1 K 0 0 0", talvero::test::QM_HO_SCF_SECTION), water},
      {"model 0", talvero::test::qm_section_with("m 1 0 0 0", "m 0 0 0 0", talvero::test::QM_HO_SCF_SECTION), water},
      {"model 1, second set", second_set("m 1 K 0 0 0"), water},
      {"model 1, second set, OH radical", second_set("m 1 K 0 0 0"), radical},
      {"model 2, second set, OH radical", second_set("m 2 K 0 0 0"), radical},
      {"model 3, second set, OH radical", second_set("m 3 K 0 0 0"), radical},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string library = write_temp_file(c.library, "qm_scf_hess.lib");
    auto run = [&](const char* derivative) {
      const std::string input = write_temp_file(kHead + "$control task=hessian theory=qm derivative=" + derivative +
                                                    " print=energy basis=" + library + " $end\n" + c.molecule,
                                                "qm_scf_hess.inp");
      const ChildResult r = run_command(run_line(1, input));
      EXPECT_EQ(r.status, 0) << r.out;
      // The analytic job prints the polarisability of the models that
      // compute one (1 to 3), no table of zeros for model 0.
      if (std::string(derivative) == "analytic") {
        EXPECT_EQ(r.out.find(" Dipole Polarizability:") != std::string::npos,
                  std::string(c.name) != "model 0")
            << r.out;
      }
      // The rows " | mode | frequency[i] | mass |" of the frequency table.
      std::vector<double> freq;
      const std::regex row("\n \\| +\\d+ \\| +([0-9.]+)(i?) ?\\|");
      for (std::sregex_iterator m(r.out.begin(), r.out.end(), row), end; m != end; ++m)
        freq.push_back((*m)[2].length() == 0 ? std::stod((*m)[1]) : -std::stod((*m)[1]));
      return freq;
    };
    const std::vector<double> analytic = run("analytic"), numeric = run("numeric");
    ASSERT_EQ(analytic.size(), numeric.size());
    ASSERT_FALSE(analytic.empty());
    for (std::size_t k = 0; k < analytic.size(); ++k) EXPECT_NEAR(analytic[k], numeric[k], 0.5) << k;
  }
}

// The atom, bond and pair terms of the MM0 response-model water sets.
const std::string kResponseWaterTerms =
    "atom { r0 q0 uq vq a0 cq c6 a1 a2 a3 h11 h22 h33 vh11 vh22 vh33 ovh avh }"
    " O 3.6 -0.6 0.3 1.1 1.8 0.6 1.2 1.3 1.1 1.0 1.2 0.7 0.3 0.4 0.2 0.1 0.1 2.0"
    "  H 2.4 0.3 -0.1 0.8 1.2 0.3 0.5 1.4 0 0 0.6 0 0 0.2 0 0 0.3 1.8\n"
    "bond { ro ar b0 b1 b2 roo aoo } O 0 H 1.8 1.1 -0.2 0.05 0.02 1.8 0.9"
    "  H 0 H 2.9 0.8 -0.01 0 0 2.9 0.5\n";

// The MM0 response model (model 2) on water with pair charge transfer,
// induced multipoles up to order 3 on O with charge-dependent own and
// neighbour polarisabilities, the damped Coulomb matrix and the
// charge-weighted angle terms (phases on, the two hydrogens alike): the
// job's derivative check
// (central differences of the model's own energies and gradients) agrees
// with the analytic derivatives, the Hessian gives three vibrations, and
// the optimisation converges below the starting energy.
TEST(ModelPotentials, Mm0ResponseModelDerivativeCheckHessianAndOptimisation) {
  const std::string library = write_temp_file(
      "$mm0data\nmodel eq 2 nv 3 vmm 6\ntype\n O = @8\n H = @1\n" + kResponseWaterTerms +
      "ec { h0s h1s h2s h3s h0rrs h1rrs h2rrs h3rrs } H 0 O 0 H 0.02 0.01 0.03 0.004 0.1 0.05"
      " 0.02 0.01\n"
      "uc { u0s u1s u2s u3s u0rrs u1rrs u2rrs u3rrs dus cus } H 0 O 0 H 0.02 0.03 0.01 0.004 0.1"
      " 0.05 0.02 0.01 0.11 0.19\n"
      "vc { v0s v1s v2s v3s v0rrs v1rrs v2rrs v3rrs } H 0 O 0 H 0.02 0.01 0.03 0.004 0.1 0.05"
      " 0.02 0.01\n"
      "qc { q0s q1s q2s q3s q0rrs q1rrs q2rrs q3rrs dqs cqs biqc bkqc bjqc } H 0 O 0 H 0.02 0.03"
      " 0.01 0.004 0.1 0.05 0.02 0.01 0.13 0 5 5 5\n"
      "bond { rq0 aq0 q0r hq0r biqr bjqr } O 0 H 1.8 1.2 0.05 0.35 5 5\n"
      "pair { aru arv ur vr bh1 bh2 bh3 ch1 ch2 ch3 cvh1 cvh2 cvh3 dh1 dh2 dh3 }"
      " O 0 H 1.2 1.0 0.04 0.06 0.05 0.03 0.02 0.04 0.03 0.02 0.02 0.01 0.01 1.2 1.0 0.9"
      "  H 0 O 0.8 1.3 -0.03 0.09 0.03 0 0 0.02 0 0 0.01 0 0 0.9 0 0\n$end\n",
      "response.lib");
  auto run = [&](const std::string& task) {
    const std::string input = write_temp_file(
        kHead + "$control task=" + task + " theory=mm0 print=energy basis=" + library +
            " $end\n$molecule units=b\n cartesian\n 8 0 0 0\n 1 1.43 0 1.11\n"
            " 1 -1.43 0 1.11\n$end\n",
        "response.inp");
    return run_command(run_line(1, input));
  };
  const ChildResult check = run("etest");
  ASSERT_EQ(check.status, 0) << check.out;
  double gmax = 1.0, hmax = 1.0;
  const std::size_t at = check.out.find("gmax=");
  ASSERT_NE(at, std::string::npos) << check.out;
  ASSERT_EQ(std::sscanf(check.out.c_str() + at, "gmax=%lf\nhmax=%lf", &gmax, &hmax), 2);
  EXPECT_LT(gmax, 1e-6) << check.out;
  EXPECT_LT(hmax, 1e-6) << check.out;

  const ChildResult hessian = run("hessian");
  ASSERT_EQ(hessian.status, 0) << hessian.out;
  EXPECT_NE(hessian.out.find(" mode   3, freq="), std::string::npos) << hessian.out;
  EXPECT_EQ(hessian.out.find(" mode   4, freq="), std::string::npos) << hessian.out;

  const ChildResult opt = run("optimize");
  ASSERT_EQ(opt.status, 0) << opt.out;
  EXPECT_NE(opt.out.find("OPTIMIZATION CONVERGED"), std::string::npos) << opt.out;
  const std::size_t first = opt.out.find("eng> E="), last = opt.out.rfind("eng> E=");
  ASSERT_NE(first, std::string::npos) << opt.out;
  EXPECT_LT(std::stod(opt.out.substr(last + 7, 20)), std::stod(opt.out.substr(first + 7, 20)))
      << opt.out;
}

// Theory MM0_N2 on the two waters, peroxide and three-bonded oxygen of the
// shared fixture (every term on, bonds given with their multiplicities):
// the same energy and gradient on one, two and three processes, and a
// gradient that does not vanish.
TEST(ModelPotentials, Mm0N2SameOnOneTwoAndThreeProcesses) {
  // The reference charges of O and H set to -0.7 and 0.5: the five O and
  // nine H of the cluster carry the charge 1 of the molecule (its qb terms
  // cancel).
  std::string body = talvero::test::kMm0N2Params;
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"O -0.3 0.5 -0.4 ", "O -0.3 0.5 -0.7 "},
                                 {"H -0.1 0.3 0.2 ", "H -0.1 0.3 0.5 "}})
    body.replace(body.find(from), from.size(), to);
  const std::string library = write_temp_file("$mm0data\n" + body + "$end\n", "mm0n2.lib");
  const talvero::test::mm0_n2_molecule m = talvero::test::mm0_n2_cluster();
  std::ostringstream mol;
  mol.precision(17);
  mol << "$molecule units=b charge=1\n cartesian\n";
  for (int i = 0; i < m.n(); ++i) {
    mol << " " << m.z[i] << " " << m.x[3 * i] << " " << m.x[3 * i + 1] << " " << m.x[3 * i + 2];
    for (int k = 0; k < m.K && m.klist[m.K * i + k] >= 0; ++k)
      mol << (k == 0 ? " k=" : ",") << m.klist[m.K * i + k] + 1 << "("
          << m.kmult[m.K * i + k] << ")";
    mol << "\n";
  }
  mol << "$end\n";
  const std::string input = write_temp_file(
      kHead + "$control task=gradient theory=mm0_n2 print=energy basis=" + library + " $end\n" +
          mol.str(),
      "mm0n2.inp");
  const ChildResult one = run_command(run_line(1, input));
  ASSERT_EQ(one.status, 0) << one.out;
  const std::vector<double> g = talvero::test::e2e::gradient_of(one.out);
  ASSERT_EQ(g.size(), 3u * m.n()) << one.out;
  double size = 0.0;
  for (double v : g) size += std::fabs(v);
  EXPECT_GT(size, 1e-4);
  for (int np : {2, 3}) {
    const ChildResult r = run_command(run_line(np, input));
    talvero::test::e2e::expect_same_energy_and_gradient(one, r, 1e-10, 1e-10, 3 * m.n());
  }
}

// The charges of MM0 model 2 and of MM0_N2 come from the set alone (each
// type's q0, the integer after ':' of a type name, qb on both atoms of a bond
// with its own entry). With a set whose charges make water neutral: the
// charges sum to zero, the dipole does not move with the molecule, and two
// waters 1000 bohr apart have twice the energy of one, on one and two
// processes. With the shared MM0_N2 set, whose qb terms leave water a
// charge of -0.02, both theories refuse the neutral molecule.
TEST(ModelPotentials, Mm0ChargesSumToTheMoleculesChargeOnOneAndTwoProcesses) {
  const std::string response = write_temp_file(
      "$mm0data\nmodel eq 2 nv 3 vmm 6\ntype\n O = @8\n H = @1\n" + kResponseWaterTerms +
      "qc { q0s q1s q2s q3s q0rrs q1rrs q2rrs q3rrs dqs cqs biqc bkqc bjqc } H 0 O 0 H 0.02 0.03"
      " 0.01 0.004 0.1 0.05 0.02 0.01 0.13 0 5 5 5\n"
      "bond { rq0 aq0 q0r hq0r biqr bjqr } O 0 H 1.8 1.2 0.05 0.35 5 5\n"
      "bond { qb } O 1 H 0.02  O 2 H -0.02\n$end\n",
      "charge_response.lib");
  std::string body = talvero::test::kMm0N2Params;
  const std::string n2_lib = write_temp_file("$mm0data\n" + body + "$end\n", "charge_n2.lib");
  const std::string qb2 = "0.7 -0.02 1.85";
  body.replace(body.find(qb2), qb2.size(), "0.7 -0.01 1.85");
  const std::string n2_neutral = write_temp_file("$mm0data\n" + body + "$end\n", "neutral_n2.lib");
  // Waters with the O-H bonds of order 1 and 2, shifted by (dx, 0, dz).
  auto waters = [](const std::vector<std::pair<double, double>>& at) {
    std::ostringstream m;
    m.precision(17);
    m << "$molecule units=b\n cartesian\n";
    int first = 1;
    for (const auto& [dx, dz] : at) {
      m << " 8 " << dx << " 0 " << dz << " k=" << first + 1 << "(1)," << first + 2 << "(2)\n"
        << " 1 " << 1.43 + dx << " 0 " << 1.11 + dz << " k=" << first << "(1)\n"
        << " 1 " << -1.43 + dx << " 0.1 " << 1.05 + dz << " k=" << first << "(2)\n";
      first += 3;
    }
    return m.str() + "$end\n";
  };
  auto input = [&](const std::string& theory, const std::string& lib, const std::string& molecule) {
    return write_temp_file(kHead + "$control task=energy theory=" + theory +
                           " print=energy basis=" + lib + " $end\n" + molecule, "charge.inp");
  };
  auto dipole = [](const std::string& out) {
    std::vector<double> d(3, 0.0);
    const std::size_t at = out.find("eng> D=");
    EXPECT_NE(at, std::string::npos) << out;
    if (at != std::string::npos) std::sscanf(out.c_str() + at + 7, "%lf %lf %lf", &d[0], &d[1], &d[2]);
    return d;
  };
  for (int np : {1, 2}) {
    SCOPED_TRACE(np);
    const ChildResult one = run_command(run_line(np, input("mm0", response, waters({{0.0, 0.0}}))));
    ASSERT_EQ(one.status, 0) << one.out;
    // Mode 0 prints each atom's type, charge and multipoles after " E=".
    std::istringstream lines(one.out.substr(one.out.find("\n E=") + 1));
    std::string line, type;
    std::getline(lines, line);
    double sum = 0.0, q = 0.0;
    for (int a = 0; a < 3 && std::getline(lines, line); ++a) {
      std::istringstream(line) >> type >> q;
      sum += q;
    }
    EXPECT_NEAR(sum, 0.0, 2e-5) << one.out;
    const ChildResult moved =
        run_command(run_line(np, input("mm0", response, waters({{10.0, -10.0}}))));
    ASSERT_EQ(moved.status, 0) << moved.out;
    const std::vector<double> d0 = dipole(one.out), d1 = dipole(moved.out);
    EXPECT_GT(std::fabs(d0[0]) + std::fabs(d0[2]), 1e-3) << one.out;
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(d1[k], d0[k], 1e-8) << k;
    for (const auto& [theory, lib] : {std::pair<std::string, std::string>{"mm0", response},
                                      {"mm0_n2", n2_neutral}}) {
      SCOPED_TRACE(theory);
      auto energy = [&](const std::string& molecule) {
        const ChildResult r = run_command(run_line(np, input(theory, lib, molecule)));
        EXPECT_EQ(r.status, 0) << r.out;
        return talvero::test::e2e::energy(r.out);
      };
      const double e1 = energy(waters({{0.0, 0.0}})), e2 = energy(waters({{0.0, 0.0}, {1000.0, 3.0}}));
      EXPECT_GT(std::fabs(e1), 1e-3);
      EXPECT_NEAR(e2, 2.0 * e1, 1e-8);
    }
    for (const std::string theory : {"mm0", "mm0_n2"}) {
      const ChildResult r = run_command(run_line(np, input(theory, n2_lib, waters({{0.0, 0.0}}))));
      EXPECT_EQ(r.status, 1) << r.out;
      EXPECT_NE(r.out.find(": the atoms' charges sum to -0.020000, not to the molecule's charge 0"),
                std::string::npos)
          << r.out;
    }
  }
}

}  // namespace model_potentials_test
} // namespace model_potentials_e2e

namespace model_potentials_e2e {
namespace model_potentials_test {

// The derivative check of the QM energy (`scf` print 7) on water with model
// 1 (synthetic set, exchange on): 25 displaced energies and gradients
// against the analytic gradient, dipole, Hessian, dipole derivatives and
// polarizability; the run then ends normally without an energy section, on
// one process and on two (the check runs on the master). Short bonds: at
// longer ones the synthetic set responds so anharmonically to the field
// that differences with steps of 1e-4 au err by more than 1e-6.
TEST(ModelPotentials, QmDerivativeCheckEndsTheRun) {
  const std::string library = write_temp_file(
      talvero::test::qm_section_with("m 1 0 0 0", "m 1 K 0 0 0", talvero::test::QM_HO_SCF_SECTION), "qm_check.lib");
  const std::string input = write_temp_file(
      kHead + "$control task=energy theory=qm print=energy basis=" + library + " $end\n" +
          "$scf print=7 convergence=1e-13 $end\n" +
          "$molecule units=b\n cartesian\n 8 0 0 0\n 1 1.25 0.95 0.05\n 1 -1.20 0.98 -0.1\n$end\n",
      "qm_check.inp");
  auto value = [](const std::string& out, const std::string& tag) {
    const std::size_t at = out.find("\n" + tag);
    return at == std::string::npos ? 1.0 : std::stod(out.substr(at + 1 + tag.size()));
  };
  for (int np : {1, 2}) {
    SCOPED_TRACE(np);
    const ChildResult r = run_command(run_line(np, input));
    ASSERT_EQ(r.status, 0) << r.out;
    std::size_t lines = 0;
    for (std::size_t at = r.out.find("\n g"); at != std::string::npos; at = r.out.find("\n g", at + 1))
      if (r.out.compare(at + 3, 1, "x") == 0 || r.out.compare(at + 3, 1, "y") == 0 ||
          r.out.compare(at + 3, 1, "z") == 0)
        ++lines;
    EXPECT_EQ(lines, 12u) << r.out;
    EXPECT_NE(r.out.find("\nH:\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nd:\n"), std::string::npos) << r.out;
    EXPECT_LT(value(r.out, "gmax="), 1e-6) << r.out;
    EXPECT_LT(value(r.out, "hmax="), 1e-6) << r.out;
    EXPECT_EQ(r.out.find("eng>"), std::string::npos) << r.out;
  }
}

// The static tensor that task POLARIZABILITY prints: nine elements.
std::vector<double> printed_polarizability(const std::string& out) {
  std::vector<double> a;
  const std::size_t at = out.find(" Electric Dipole - Electric Dipole:\n");
  if (at == std::string::npos) return a;
  std::istringstream lines(out.substr(at));
  std::string line;
  std::getline(lines, line);
  for (int row = 0; row < 3 && std::getline(lines, line); ++row) {
    for (char& c : line)
      if (c == '=') c = ' ';
    std::istringstream w(line);
    std::string tag;
    double x;
    while (w >> tag >> x) a.push_back(x);
  }
  return a;
}

// Task POLARIZABILITY with theory QM (model 1, and the unrestricted doublet
// of model 3 with pair coupling; synthetic sets): the static tensor equals the
// field derivatives of the dipole by finite fields (task DIPOLE, fields of
// 1e-4 au), the same on one and two processes; a model without a
// polarizability and photon energies other than 0 are refused.
TEST(ModelPotentials, QmPolarizabilityEqualsFiniteFieldDipoleDerivatives) {
  const std::string exchange =
      talvero::test::qm_section_with("m 1 0 0 0", "m 1 K 0 0 0", talvero::test::QM_HO_SCF_SECTION);
  const std::string ag6 = "r0 1 3.2\nag6 1 0 3.0 2.5\nag6 8 0 2.5 3.0\nag6 8 1 -2.0 2.8";
  const std::string p3 = talvero::test::qm_section_with(
      "r0 1 3.2", ag6, talvero::test::qm_section_with("m 1 K 0 0 0", "m 3 K 0 0 0", exchange));
  const std::string atoms = "\n cartesian\n 8 0 0 0\n 1 1.25 0.95 0.05\n 1 -1.20 0.98 -0.1\n$end\n";
  const std::string molecule = "$molecule units=b" + atoms;
  struct Case {
    const char* name;
    std::string section, molecule;
  };
  const Case cases[] = {{"model 1 closed shell", exchange, molecule},
                        {"model 3 unrestricted doublet", p3, "$molecule units=b charge=1 mult=2" + atoms}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string library = write_temp_file(c.section, "qm_polariz.lib");
    auto input = [&](const std::string& control) {
      return write_temp_file(kHead + "$control " + control + " theory=qm basis=" + library +
                                 " $end\n$scf convergence=1e-13 iterations=64 $end\n" + c.molecule,
                             "qm_polariz.inp");
    };
    const std::string task = input("task=polarizability");
    const ChildResult one = run_command(run_line(1, task));
    const ChildResult two = run_command(run_line(2, task));
    ASSERT_EQ(one.status, 0) << one.out;
    ASSERT_EQ(two.status, 0) << two.out;
    const std::vector<double> a1 = printed_polarizability(one.out), a2 = printed_polarizability(two.out);
    ASSERT_EQ(a1.size(), 9u) << one.out;
    ASSERT_EQ(a2.size(), 9u) << two.out;
    for (int k = 0; k < 9; ++k) EXPECT_EQ(a1[k], a2[k]) << k;
    const ChildResult fd = run_command(run_line(1, input("task=dipole field=1e-4,0,0")));
    ASSERT_EQ(fd.status, 0) << fd.out;
    const std::vector<double> A = talvero::test::e2e::section_values(fd.out, "num>", "A=");
    ASSERT_EQ(A.size(), 6u) << fd.out;
    const int order[6][2] = {{0, 0}, {1, 0}, {1, 1}, {2, 0}, {2, 1}, {2, 2}};
    double trace = 0;
    for (int m = 0; m < 6; ++m) {
      const int i = order[m][0], j = order[m][1];
      EXPECT_NEAR(a1[3 * i + j], -A[m], 1e-6) << i << j;
      EXPECT_EQ(a1[3 * i + j], a1[3 * j + i]);
      if (i == j) trace += a1[3 * i + j];
    }
    EXPECT_GT(std::fabs(trace), 1e-3);
  }
  // Model 0 has no polarizability; the QM model has no frequency response.
  const std::string m0 = write_temp_file(talvero::test::QM_HC_SECTION, "qm_polariz0.lib");
  const std::string hc = "$molecule units=b\n cartesian\n 6 0 0 0\n 1 1.25 0.95 0.05\n 1 -1.20 0.98 -0.1\n$end\n";
  const ChildResult none =
      run_command(run_line(1, write_temp_file(kHead + "$control task=polarizability theory=qm basis=" + m0 +
                                                  " $end\n" + hc,
                                              "qm_polariz0.inp")));
  EXPECT_EQ(none.status, 1) << none.out;
  EXPECT_NE(none.out.find("model 0 gives no polarizability (models 1 to 3 do)"), std::string::npos) << none.out;
  const std::string m1 = write_temp_file(cases[0].section, "qm_polariz1.lib");
  const ChildResult waves = run_command(run_line(
      1, write_temp_file(kHead + "$control task=polarizability theory=qm wavelength=0,500 basis=" + m1 + " $end\n" +
                             molecule,
                         "qm_polariz1.inp")));
  EXPECT_EQ(waves.status, 1) << waves.out;
  EXPECT_NE(waves.out.find("gives the static polarizability only"), std::string::npos) << waves.out;
}

// The models over the plain core (model -1, the d option of model 0, also
// in the large-system SCF) and the exchange models give two waters 1000
// bohr apart twice the energy of one (their dipole-dipole term is below
// 1e-8 there), on one and two processes. Without the plain core records
// model -1 gave the pair 8 hartree above twice one water; it is refused.
TEST(ModelPotentials, QmCoreModelsAddAtADistanceOnOneAndTwoProcesses) {
  const std::string water = " 8 0.0 0.05 0.12\n 1 0.1 1.43 -0.98\n 1 -0.05 -1.40 -0.95\n";
  const std::string far = " 8 0.3 -0.2 1000.12\n 1 0.4 1.18 999.02\n 1 0.25 -1.65 999.05\n";
  const std::string d = talvero::test::qm_section_d(talvero::test::QM_HO_SCF_SECTION);
  const struct {
    const char* theory;
    std::string set;
  } cases[] = {
      {"qm", talvero::test::qm_section_with("m 1 0 0 0", "m -1 0 0 0", d)},
      {"qm", talvero::test::qm_section_with("m 1 0 0 0", "m -1 K 0 0 0", d)},
      {"qm", talvero::test::qm_section_with("m 1 0 0 0", "m 0 d 0 0 0", d)},
      {"qm_n2", talvero::test::qm_section_with("m 1 0 0 0", "m 0 d 0 0 0", d)},
      {"qm", talvero::test::qm_section_with("m 1 0 0 0", "m 2 K 0 0 0", talvero::test::QM_HO_SCF_SECTION)},
      {"qm_n3", talvero::test::qm_without_records(talvero::test::qm_section_with("m 1 0 0 0", "m 3 K 0 0 0",
                                                                                 talvero::test::QM_HO_SCF_SECTION),
                                                  {"yb", "ha"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.set.substr(0, c.set.find('\n', 9)));
    const std::string lib = write_temp_file(c.set, "qm_far.lib");
    for (int np : {1, 2}) {
      SCOPED_TRACE(np);
      auto energy = [&](const std::string& atoms) {
        const ChildResult r = run_command(run_line(
            np, write_temp_file(kHead + "$control task=energy theory=" + c.theory + " print=energy basis=" + lib +
                                    " $end\n$scf convergence=1e-11 $end\n$molecule units=b\n cartesian\n" + atoms +
                                    "$end\n",
                                "qm_far.inp")));
        EXPECT_EQ(r.status, 0) << r.out;
        return talvero::test::e2e::energy(r.out);
      };
      const double one = energy(water), two = energy(water + far);
      EXPECT_GT(std::fabs(one), 1.0);
      EXPECT_NEAR(two, 2.0 * one, 1e-7);
    }
  }
  const std::string bare = write_temp_file(
      talvero::test::qm_section_with("m 1 0 0 0", "m -1 0 0 0", talvero::test::QM_HO_SCF_SECTION), "qm_bare.lib");
  const ChildResult r = run_command(run_line(
      1, write_temp_file(kHead + "$control task=gradient theory=qm basis=" + bare + " $end\n$molecule units=b\n"
                                 " cartesian\n" + water + far + "$end\n",
                         "qm_bare.inp")));
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("\n QM model: element 8 has no plain core in the parameter set"), std::string::npos) << r.out;
}

// MM (every process), MM_1 (the master) and DM_1: a molecule and a copy of
// it 1000 bohr away (turned, and listed after it) have twice the energy of
// one, on one and two processes, with the tests' sets that switch every
// kind of term on (MM_1 with its own fields too).
TEST(ModelPotentials, MmAndDmCopiesFarApartAddOnOneAndTwoProcesses) {
  const talvero::test::mm_driver_molecule one = talvero::test::mm_driver_methanol_water();
  talvero::test::mm_driver_molecule two = one;
  const int n = one.n();
  for (int i = 0; i < n; ++i) {
    const double* x = one.x.data() + 3 * i;
    two.add(one.z[static_cast<std::size_t>(i)], one.names[32 * static_cast<std::size_t>(i)], -x[1] + 0.3,
            x[0] - 0.2, x[2] + 1000.0);
  }
  for (int i = 0; i < n; ++i)
    for (int k = 0; k < one.K && one.klist[one.K * i + k] >= 0; ++k)
      if (one.klist[one.K * i + k] > i) two.bond(n + i, n + one.klist[one.K * i + k]);
  std::string dm_one = "$molecule units=b\n cartesian\n", dm_two;
  for (int a = 0; a < 3; ++a) {
    const double* x = talvero::test::kDmWaterXyz + 3 * a;
    char line[120];
    std::snprintf(line, sizeof line, " %d %.6f %.6f %.6f\n", talvero::test::kDmWaterZ[a], x[0], x[1], x[2]);
    dm_one += line;
    std::snprintf(line, sizeof line, " %d %.6f %.6f %.6f\n", talvero::test::kDmWaterZ[a], x[1] + 0.4, -x[0],
                  x[2] + 1000.0);
    dm_two += line;
  }
  dm_two = dm_one + dm_two + "$end\n";
  dm_one += "$end\n";
  const std::string mm = write_temp_file(talvero::test::mm_driver_params(), "mm_far.lib");
  const std::string mm1 = write_temp_file(talvero::test::mm_driver_params("all"), "mm1_far.lib");
  const std::string dm = write_temp_file(talvero::test::kDmWaterRecord, "dm_far.lib");
  const struct {
    const char* theory;
    std::string lib, single, pair;
  } cases[] = {{"mm", mm, one.group(), two.group()},
               {"mm_1", mm1, one.group(), two.group()},
               {"dm_1", dm, dm_one, dm_two}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.theory);
    for (int np : {1, 2}) {
      SCOPED_TRACE(np);
      auto energy = [&](const std::string& molecule) {
        const ChildResult r = run_command(run_line(
            np, write_temp_file(kHead + "$control task=energy theory=" + c.theory + " print=energy basis=" + c.lib +
                                    " $end\n" + molecule,
                                "far.inp")));
        EXPECT_EQ(r.status, 0) << r.out;
        return talvero::test::e2e::energy(r.out);
      };
      const double e1 = energy(c.single), e2 = energy(c.pair);
      EXPECT_GT(std::fabs(e1), 1.0);
      EXPECT_NEAR(e2, 2.0 * e1, 1e-7);
    }
  }
}

}  // namespace model_potentials_test
} // namespace model_potentials_e2e
