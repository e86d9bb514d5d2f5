// Theory NDDO1 through the job input with a small hand-written data file of
// fitted hydrogen terms: the progress lines, the populations, the energy
// section, the analytic gradient against central differences of the
// printed energy, an optimisation, and the refusals of bad input.
#include "models/nddo/nddo_data_file.hpp"
#include "models/nddo/nddo_data_record.hpp"

#include "energy_job_support.hpp"
#include "nddo_hydrogen_terms.hpp"
#include "nddo_records.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace nddo_job_e2e {
namespace nddo_job_test {

using talvero::test::ChildResult;
using talvero::test::run_command;
using talvero::test::run_commands_together;
using talvero::test::kNddoExactSwitches;
using talvero::test::nddo_sto3g_hydrogen;
using talvero::test::write_temp_file;

// Fitted terms of a hydrogen pair (no physical parameter set).
const char* const kData = talvero::test::kNddoHydrogenTerms;

std::string run_line(const std::string& input, int np = 1) {
  std::string line = "env -u basis ";
  if (np > 1) line += talvero::test::mpiexec_exe() + " -n " + std::to_string(np) + " ";
  return line + talvero::test::talvero_exe() + " " + input;
}

std::string input(const std::string& task, const std::string& atoms, const std::string& extra = "") {
  const std::string library = write_temp_file(kData, "nddo.dat");
  return write_temp_file("$system memory=300 disk=-200 $end\n$control task=" + task +
                         " theory=nddo1 basis=" + library + extra + " $end\n" +
                         "$molecule units=b\n cartesian\n" + atoms + "$end\n");
}

double energy_of(const std::string& out) {
  const std::size_t at = out.find("eng> E=");
  return at == std::string::npos ? NAN : std::stod(out.substr(at + 7));
}

// Energy runs of theory NDDO1 over a data file and of theory HF/STO-3G, on
// the same atoms and with the same extra control words; `molecule` is the
// molecule group's header (bohr unless said), `system` the words of the
// $system group (scratch in memory unless said).
ChildResult run_nddo1(const std::string& data, const std::string& atoms, const std::string& control = "",
                      const std::string& molecule = "$molecule units=b",
                      const std::string& system = "memory=300 disk=-200") {
  return run_command(run_line(write_temp_file(
      "$system " + system + " $end\n$control task=energy theory=nddo1 basis=" + data +
      " print=energy" + control + " $end\n" + molecule + "\n cartesian\n" + atoms + "$end\n")));
}

ChildResult run_hf_sto3g(const std::string& atoms, const std::string& control = "",
                         const std::string& molecule = "$molecule units=b") {
  return run_command(run_line(write_temp_file(
      "$system memory=64 disk=-64 $end\n$control task=energy theory=hf basis=STO-3G" + control +
      " $end\n$scf convergence=1e-10 $end\n$integral cutij=1e-14 $end\n" + molecule +
      "\n cartesian\n" + atoms + "$end\n")));
}

const std::string kChain = " 1 0 0 0\n 1 0.1 0.2 1.45\n 1 -0.2 0.1 2.9\n 1 0.3 -0.1 4.4\n";

TEST(NddoJob, EnergyGradientAndOptimisationOfHydrogenChains) {
  const ChildResult e = run_command(run_line(input("energy", kChain, " print=energy")));
  ASSERT_EQ(e.status, 0) << e.out;
  EXPECT_NE(e.out.find("\n Natom=4\n Na=2 Nb=2 Nf=4+0 NH=10 NR=55\n"), std::string::npos) << e.out;
  EXPECT_NE(e.out.find(" it=  0: E="), std::string::npos);
  EXPECT_NE(e.out.find(" pop:\n"), std::string::npos);
  EXPECT_NE(e.out.find(" bond:\n"), std::string::npos);

  const ChildResult g = run_command(run_line(input("gradient", kChain, " print=energy")));
  ASSERT_EQ(g.status, 0) << g.out;
  const std::size_t at = g.out.find("eng> G=");
  ASSERT_NE(at, std::string::npos) << g.out;
  const double gz1 = [&] {
    // Atom 2, z: the sixth gradient value.
    std::string rest = g.out.substr(at + 7);
    double v[6];
    std::size_t used = 0;
    for (double& x : v) {
      while (rest[used] == ' ' || rest[used] == '\n' || rest.compare(used, 4, "eng>") == 0)
        used += rest.compare(used, 4, "eng>") == 0 ? 4 : 1;
      std::size_t k = 0;
      x = std::stod(rest.substr(used), &k);
      used += k;
    }
    return v[5];
  }();
  auto chain_with = [&](double dz) {
    char line[64];
    std::snprintf(line, sizeof line, " 1 0.1 0.2 %.6f\n", 1.45 + dz);
    return " 1 0 0 0\n" + std::string(line) + " 1 -0.2 0.1 2.9\n 1 0.3 -0.1 4.4\n";
  };
  const double ep = energy_of(run_command(run_line(input("energy", chain_with(1e-3), " print=energy"))).out);
  const double em = energy_of(run_command(run_line(input("energy", chain_with(-1e-3), " print=energy"))).out);
  EXPECT_NEAR(gz1, (ep - em) / 2e-3, 1e-5);

  const ChildResult o = run_command(run_line(input("optimize", " 1 0 0 0\n 1 0 0 1.6\n")));
  ASSERT_EQ(o.status, 0) << o.out;
}

// Two chains of 120 hydrogens 1000 bohr apart: 240 functions, whose
// supermatrix over all function pairs (4.2e8 doubles) the serial job used to
// refuse. The integrals are kept by atom pairs, and the far-apart chains
// give twice the energy of one chain (the terms of the data file decay
// within a few bohr).
TEST(NddoJob, FarApartChainsBeyondTheFullSupermatrixAreSizeConsistent) {
  auto chain = [](double shift) {
    std::string atoms;
    for (int k = 0; k < 120; ++k) {
      char line[96];
      std::snprintf(line, sizeof line, " 1 %.4f %.4f %.4f\n", 0.1 * ((k * 7) % 3 - 1),
                    0.1 * ((k * 5) % 3 - 1), 1.45 * k + shift);
      atoms += line;
    }
    return atoms;
  };
  const std::string data = write_temp_file(kData, "nddo.dat");
  const ChildResult one = run_nddo1(data, chain(0.0), "", "$molecule units=b", "memory=300 disk=-400");
  ASSERT_EQ(one.status, 0) << one.out;
  const ChildResult two = run_nddo1(data, chain(0.0) + chain(1000.0), "", "$molecule units=b",
                                    "memory=300 disk=-400");
  ASSERT_EQ(two.status, 0) << two.out;
  EXPECT_EQ(two.out.find("supermatrix"), std::string::npos) << two.out;
  EXPECT_EQ(two.out.find("did not converge"), std::string::npos);
  EXPECT_NEAR(energy_of(two.out), 2.0 * energy_of(one.out), 1e-9);
}

TEST(NddoJob, BadInputStops) {
  // Odd electron count for a singlet; an element the file does not hold.
  const ChildResult odd = run_command(run_line(input("energy", " 1 0 0 0\n 1 0 0 1.4\n 1 0 0 2.8\n")));
  EXPECT_EQ(odd.status, 1) << odd.out;
  EXPECT_NE(odd.out.find("multiplicit"), std::string::npos) << odd.out;
  const ChildResult missing = run_command(run_line(input("energy", " 1 0 0 0\n 6 0 0 2.0\n 1 0 0 4.0\n")));
  EXPECT_EQ(missing.status, 1) << missing.out;
  EXPECT_NE(missing.out.find("atom 2"), std::string::npos) << missing.out;
  // Switches that select no model variant.
  std::string no_variant = kData;
  no_variant.replace(no_variant.find("eq=0 df=0 vo=0 bf=0 nr=2,0 s=2"), 30, "eq=1 df=0 vo=2 bf=1 nr=2,0 s=0");
  const ChildResult none = run_command(run_line(write_temp_file(
      "$system memory=300 disk=-200 $end\n$control task=energy theory=nddo1 basis=" +
      write_temp_file(no_variant, "novariant.dat") + " $end\n$molecule units=b\n cartesian\n 1 0 0 0\n 1 0 0 1.4\n$end\n")));
  EXPECT_EQ(none.status, 1) << none.out;
  EXPECT_NE(none.out.find("\n NDDO: the switches eq=1 vo=2 bf=1 nr=2,0 s=0 of the group $nddo select no model"
                          " variant (docs/models.md lists them)\n"),
            std::string::npos)
      << none.out;
  // A data file without the H-H pair terms: refused, not left out of the
  // energy, under every choice of switches that takes the fitted terms (the
  // fitted one-shot, the comparison, the fitted SCF over o, with the v
  // functions to second order and over o and v, also with eq=1; theory
  // NDDO, which always takes them, on two processes), and with an entry for
  // another pair (H-He) in place of H-H.
  const std::string no_pairs = std::string(kData).substr(0, std::string(kData).find("$nddo2"));
  const std::string he = " atom=2 L=0 ne=2 E0=-2.8\n$end\n$basis\n1 0\n 2 1 -0.5\n 1.3 0.45\n 0.25 0.65\n"
                         "2 0\n 1 1 -0.9\n 1.5 1.0\n$end\n";
  const std::string other_pair = std::string(kData).substr(0, std::string(kData).find("$end")) + he +
                                 "$nddo2\n atom=1,2\n eij: n=1 a=1.0 c=0.3\n$end\n";
  struct Switches {
    const char* line;
    const char* theory;
    int processes;
    bool other_pair;
  } switches[] = {{"eq=0 df=0 vo=0 bf=0 nr=2,0 s=2", "nddo1", 1, false},
                  {"eq=0 df=0 vo=0 bf=0 nr=2,0 s=0", "nddo1", 1, false},
                  {"eq=0 df=0 vo=0 bf=0 nr=2,0 s=1", "nddo1", 1, false},
                  {"eq=1 df=0 vo=0 bf=0 nr=2,0 s=1", "nddo1", 1, false},
                  {"eq=1 df=0 vo=1 bf=0 nr=2,0 s=1", "nddo1", 1, false},
                  {"eq=1 df=0 vo=4 bf=0 nr=2,0 s=1", "nddo1", 1, false},
                  {"eq=1 df=0 vo=0 bf=0 nr=2,0 s=1", "nddo1", 1, true},
                  {"eq=0 df=0 vo=1 bf=0 nr=2,0 s=1", "nddo", 2, false}};
  for (const Switches& w : switches) {
    SCOPED_TRACE(std::string(w.line) + " " + w.theory + (w.other_pair ? " H-He" : ""));
    std::string file = w.other_pair ? other_pair : no_pairs;
    file.replace(file.find("eq=0 df=0 vo=0 bf=0 nr=2,0 s=2"), 30, w.line);
    const std::string path = write_temp_file(file, "nopair.dat");
    const std::string input = write_temp_file("$system memory=300 disk=-200 $end\n$control task=energy theory=" +
                                              std::string(w.theory) + " basis=" + path +
                                              " $end\n$molecule units=b\n cartesian\n 1 0 0 0\n 1 0 0 1.4\n$end\n");
    const std::string before = talvero::test::read_file(input);
    const ChildResult pair = run_command(run_line(input, w.processes));
    EXPECT_EQ(pair.status, 1) << pair.out;
    EXPECT_NE(pair.out.find("': the group $nddo2 has no entry atom=1,1 (H-H): " +
                            std::string(w.theory == std::string("nddo") ? "NDDO" : "NDDO1") +
                            " needs the two-centre terms of every pair of elements of the molecule\n"),
              std::string::npos)
        << pair.out;
    EXPECT_EQ(talvero::test::read_file(input), before);
  }
  // An H-H entry without its core term eij: the fitted core term would be
  // the bare repulsion of the two valence charges (q/r with exponent 0),
  // which put two H2 1000 bohr apart 4 mhartree above twice one H2.
  std::string no_core = kData;
  no_core.erase(no_core.find(" eij: n=1 a=1.0 c=0.3\n"), 22);
  for (const auto& [theory, processes] : {std::pair<std::string, int>{"nddo1", 1}, {"nddo", 2}}) {
    SCOPED_TRACE(theory);
    const ChildResult r = run_command(run_line(
        write_temp_file("$system memory=300 disk=-200 $end\n$control task=energy theory=" + theory + " basis=" +
                        write_temp_file(no_core, "nocore.dat") +
                        " $end\n$molecule units=b\n cartesian\n 1 0 0 0\n 1 0 0 1.4\n$end\n"),
        processes));
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("': the entry atom=1,1 (H-H) of the group $nddo2 has no core term 'eij' with an exponent"
                         " above 0 (field 'a'): without it the core term of the pair is the bare repulsion of the valence"
                         " charges at any distance\n"),
              std::string::npos)
        << r.out;
  }
}

// The comparison variant (bf=0 eq=0 s=1) prints the fitted and Gaussian
// matrices and computes no energy: its energy run prints no E= line (not a
// zero), and a gradient or optimisation stops instead of taking zeros as
// converged forces.
TEST(NddoJob, ComparisonVariantPrintsNoEnergyAndRefusesDerivatives) {
  std::string data = kData;
  data.replace(data.find("eq=0 df=0 vo=0 bf=0 nr=2,0 s=2"), 30, "eq=0 df=0 vo=0 bf=0 nr=2,0 s=1");
  const std::string library = write_temp_file(data, "compare.dat");
  for (const char* task : {"energy", "gradient", "optimize"}) {
    SCOPED_TRACE(task);
    const ChildResult r = run_command(run_line(write_temp_file(
        "$system memory=300 disk=-200 $end\n$control task=" + std::string(task) +
        " theory=nddo1 basis=" + library + " $end\n$molecule units=b\n cartesian\n" + kChain + "$end\n")));
    EXPECT_NE(r.out.find("variant 2 compares matrices only and computes no energy"), std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("eng> E="), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("eng> G="), std::string::npos) << r.out;
    if (std::string(task) == "energy") {
      EXPECT_EQ(r.status, 0) << r.out;
    } else {
      EXPECT_EQ(r.status, 1) << r.out;
      EXPECT_NE(r.out.find("computes no gradient: use task=energy"), std::string::npos) << r.out;
    }
  }
}

// A hydrogen-only data file whose o set is the STO-3G 1s contraction, with
// E0 = 0 and the switches of the exact SCF over the Gaussian functions
// (eq=1 vo=4 s=1 nr=4): the NDDO1 energy of a distorted H4 is the program's
// own RHF/STO-3G energy, also in a homogeneous field, and so is the
// unit-metric many-body SCF (s=0) of an order covering the four atoms.
const std::string kExactHydrogen = nddo_sto3g_hydrogen(kNddoExactSwitches);

TEST(NddoJob, ExactGaussianScfOfHydrogenIsTheProgramsHartreeFock) {
  const std::string data = write_temp_file(kExactHydrogen, "nddo_h.dat");
  const std::string atoms = " 1 0 0 0\n 1 0.1 -0.2 1.45\n 1 1.6 0.3 0.2\n 1 1.5 0.1 1.9\n";
  // Without and with a homogeneous field, which both take the same way.
  for (const std::string field : {"", " field=0.002,-0.001,0.003"}) {
    const ChildResult nddo = run_nddo1(data, atoms, field);
    ASSERT_EQ(nddo.status, 0) << nddo.out;
    const ChildResult hf = run_hf_sto3g(atoms, field);
    ASSERT_EQ(hf.status, 0) << hf.out;
    EXPECT_NEAR(energy_of(nddo.out), energy_of(hf.out), 1e-8) << field;
    if (!field.empty()) continue;
    // With the scratch in files the parameter record is written to them and
    // read back instead of being filled and read in place: the same energy.
    const ChildResult files = run_nddo1(
        data, atoms, "", "$molecule units=b",
        "memory=300 disk=1 path=\"" + talvero::test::make_temp_dir() + "\"");
    ASSERT_EQ(files.status, 0) << files.out;
    EXPECT_NEAR(energy_of(files.out), energy_of(nddo.out), 1e-12);
    // The unit-metric many-body SCF (s=0) of order 4 over the four atoms is
    // the same calculation in orthogonalised functions.
    std::string many_body = data;
    many_body.replace(many_body.size() - 4, 4, "_mb.dat");
    {
      std::ifstream in(data);
      std::stringstream text;
      text << in.rdbuf();
      std::string t = text.str();
      t.replace(t.find(" s=1"), 4, " s=0");
      std::ofstream(many_body) << t;
    }
    const ChildResult mb = run_nddo1(many_body, atoms);
    ASSERT_EQ(mb.status, 0) << mb.out;
    EXPECT_NEAR(energy_of(mb.out), energy_of(hf.out), 1e-8);
    EXPECT_EQ(mb.out.find("truncated"), std::string::npos) << mb.out;
    // Order 3 over four atoms is a truncated sum, and the report says so.
    {
      std::ifstream in(many_body);
      std::stringstream text;
      text << in.rdbuf();
      std::string t = text.str();
      t.replace(t.find(" nr=4"), 5, " nr=3");
      many_body.replace(many_body.size() - 4, 4, "3.dat");
      std::ofstream(many_body) << t;
    }
    const ChildResult cut = run_nddo1(many_body, atoms);
    ASSERT_EQ(cut.status, 0) << cut.out;
    EXPECT_NE(cut.out.find("many-body sum of order 3 over 4 atoms (variant 8): truncated, an"
                           " approximation to the exact SCF without a lower bound"),
              std::string::npos)
        << cut.out;
  }
}

// The dipole of an energy group is one the variant forms: the exact SCF
// over the Gaussian functions gives the program's RHF/STO-3G dipole of the
// distorted H4; the fitted SCF (populations giving about -0.085 au along
// z), the fitted one-shot model and the two-body Gaussian one-shot model
// form no moments and print no D= line, where they printed zeros.
TEST(NddoJob, OnlyVariantsThatFormMomentsPrintADipole) {
  const std::string atoms = " 1 0 0 0\n 1 0.1 -0.2 1.45\n 1 1.6 0.3 0.2\n 1 1.5 0.1 1.9\n";
  const ChildResult exact = run_nddo1(write_temp_file(kExactHydrogen, "nddo_h.dat"), atoms);
  const ChildResult hf = run_hf_sto3g(atoms);
  ASSERT_EQ(exact.status, 0) << exact.out;
  ASSERT_EQ(hf.status, 0) << hf.out;
  const std::vector<double> d = talvero::test::e2e::section_values(exact.out, "eng>", "D="),
                            d_hf = talvero::test::e2e::section_values(hf.out, "eng>", "D=");
  ASSERT_EQ(d.size(), 3u) << exact.out;
  ASSERT_EQ(d_hf.size(), 3u) << hf.out;
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(d[k], d_hf[k], 1e-6) << k;
  auto switched = [](std::string text, const std::string& from, const std::string& to) {
    text.replace(text.find(from), from.size(), to);
    return write_temp_file(text, "nddo_switched.dat");
  };
  const std::string fitted = "eq=0 df=0 vo=0 bf=0 nr=2,0 s=2";
  const std::string datas[] = {
      write_temp_file(kData, "nddo.dat"),
      switched(kData, fitted, "eq=0 df=0 vo=0 bf=0 nr=2,0 s=0"),
      switched(kExactHydrogen, kNddoExactSwitches, "eq=0 df=0 vo=4 bf=1 nr=4,0 s=0")};
  for (const std::string& data : datas) {
    const ChildResult r = run_nddo1(data, kChain);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_FALSE(std::isnan(energy_of(r.out))) << r.out;
    EXPECT_TRUE(talvero::test::e2e::section_values(r.out, "eng>", "D=").empty()) << r.out;
  }
}

// The data file of water's all-electron STO-3G elements with the exact
// switches and vo=`vo`: oxygen's s contractions as its o and v functions of
// l = 0 (the 1s as the o function when `core`), its 2p the o function of
// l = 1.
std::string water_sto3g_data(bool core, int vo) {
  // Oxygen's s contractions: the o function's primitives first, each row
  // exponent, o coefficient, v coefficient.
  const std::string s1[3] = {"130.70932 0.15432897", "23.808861 0.53532814", "6.4436083 0.44463454"};
  const std::string s2[3] = {"5.0331513 -0.09996723", "1.1695961 0.39951283", "0.380389 0.70011547"};
  std::string shell = core ? " 6 2 -18.48 -0.71\n" : " 6 2 -0.71 -18.48\n";
  for (const std::string& row : core ? s1 : s2) shell += " " + row + " 0.0\n";
  for (const std::string& row : core ? s2 : s1) {
    const std::size_t cut = row.find(' ');
    shell += " " + row.substr(0, cut) + " 0.0" + row.substr(cut) + "\n";
  }
  return write_temp_file("$nddo\n eq=1 df=0 vo=" + std::to_string(vo) + R"( bf=1 nr=4,0 s=1
 atom=1 L=0 ne=1 E0=0.0
 atom=8 L=1,0 ne=4,4 E0=0.0
$end
$basis
1 0
 3 1 -0.185
 3.42525091 0.15432897
 0.62391373 0.53532814
 0.16885540 0.44463454
8 1
)" + shell + R"( 3 1 -0.139
 5.0331513 0.15591627
 1.1695961 0.60768372
 0.380389 0.39195739
$end
)", std::string(core ? "nddo_ow_core" : "nddo_ow_valence") + std::to_string(vo) + ".dat");
}

const std::string kWaterAtoms = " 8 0 0 0.1173\n 1 0 0.7572 -0.4692\n 1 0 -0.7572 -0.4692\n";

// Water with all-electron STO-3G elements and the same switches: an atom
// set holds one function per l, so oxygen's 1s and 2s contractions are its
// o and v functions of l = 0 in either order (the 2p is the o function of
// l = 1); the SCF over o and v is RHF/STO-3G with p functions in the exact
// supermatrix. From the 2s as the o function the Hueckel start must rotate
// the 1s in from the virtual space: the descent once ended there on a
// stationary state 1.35 hartree above, a saddle point of the orbital
// rotations with a virtual level below an occupied one.
TEST(NddoJob, ExactGaussianScfOfWaterIsTheProgramsHartreeFock) {
  const ChildResult hf = run_hf_sto3g(kWaterAtoms, "", "$molecule");
  ASSERT_EQ(hf.status, 0) << hf.out;
  for (const bool core : {true, false}) {
    SCOPED_TRACE(core ? "1s as the o function" : "2s as the o function");
    const ChildResult nddo = run_nddo1(water_sto3g_data(core, 4), kWaterAtoms, "", "$molecule");
    ASSERT_EQ(nddo.status, 0) << nddo.out;
    EXPECT_EQ(nddo.out.find("did not converge"), std::string::npos) << nddo.out;
    EXPECT_NEAR(energy_of(nddo.out), energy_of(hf.out), 1e-8);
    // The start from the atoms' densities lies within a hartree of the
    // answer in either form (a unit start over the atom functions took 15
    // and 37 iterations).
    const std::size_t first = nddo.out.find(" it=  0: E=");
    ASSERT_NE(first, std::string::npos) << nddo.out;
    EXPECT_LT(std::stod(nddo.out.substr(first + 11)) - energy_of(hf.out), 1.0);
    EXPECT_LT(talvero::test::count_of(nddo.out, " it="), 15) << nddo.out;
  }
}

// The variants that add the v functions only to second order run the SCF
// over the o functions: oxygen's four s electrons do not fit its one o
// function of l = 0, and the run stops naming the element (it used to end
// far below the Hartree-Fock energy with large gradients).
TEST(NddoJob, ElectronsBeyondTheScfFunctionsAreRefused) {
  for (const int vo : {1, 2, 3}) {
    SCOPED_TRACE(vo);
    const ChildResult r = run_nddo1(water_sto3g_data(true, vo), kWaterAtoms, "", "$molecule");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("element O puts 4 electrons of l=0 into its o functions that hold 2"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("eng> E="), std::string::npos) << r.out;
  }
}

// The atom-basis orbitals an SCF over the Gaussian functions prints (the
// last "C:" block, one orbital per column) as the values of a `ce` group
// (one orbital after the other).
std::string printed_orbitals_as_ce(const std::string& out, int n) {
  const std::size_t at = out.rfind("\nC:\n");
  if (at == std::string::npos) return "";
  std::istringstream rows(out.substr(at + 4));
  std::vector<double> c(static_cast<std::size_t>(n) * n);
  for (int i = 0; i < n; ++i)
    for (int k = 0; k < n; ++k) rows >> c[static_cast<std::size_t>(k) * n + i];
  std::ostringstream ce;
  ce.precision(10);
  ce << "$ce n=" << n << " c=";
  for (std::size_t q = 0; q < c.size(); ++q) ce << (q ? "," : "") << c[q];
  return ce.str() + " $end\n";
}

// The group basis of hydrogen in STO-3G (one contracted s function).
const char* const kHydrogenSto3gBasis = R"($basis
1 0
 3 1 -0.5
 3.42525091 0.15432897
 0.62391373 0.53532814
 0.16885540 0.44463454
$end
)";

// The input orbitals (group `ce`) start the self-consistent Gaussian
// variants: the converged orbitals of the exact SCF over the o functions,
// fed back, start at the answer and end within two steps at the same
// energy, the program's RHF/STO-3G; fed to the unit-metric SCF over the
// complete many-body sum they reach that energy too, where its unit start
// ends on a state 8 mhartree above at this geometry. A table smaller than
// the minimal basis stops.
TEST(NddoJob, InputOrbitalsStartTheGaussianScf) {
  const std::string basis = kHydrogenSto3gBasis;
  const std::string exact = write_temp_file("$nddo\n eq=1 df=0 vo=0 bf=1 nr=4,0 s=1\n"
                                            " atom=1 L=0 ne=1 E0=0.0\n$end\n" + basis,
                                            "nddo_h_guess.dat");
  const std::string unit = write_temp_file("$nddo\n eq=1 df=0 vo=0 bf=1 nr=4,0 s=0\n"
                                           " atom=1 L=0 ne=1 E0=0.0\n$end\n" + basis,
                                           "nddo_h_guess_unit.dat");
  const std::string atoms = " 1 0 0 0\n 1 0.1 -0.2 1.45\n 1 1.7 0.3 0.2\n 1 1.5 0.1 2.0\n";
  const ChildResult hf = run_hf_sto3g(atoms);
  ASSERT_EQ(hf.status, 0) << hf.out;
  const ChildResult first = run_nddo1(exact, atoms);
  ASSERT_EQ(first.status, 0) << first.out;
  EXPECT_NEAR(energy_of(first.out), energy_of(hf.out), 1e-8);
  const std::string ce = printed_orbitals_as_ce(first.out, 4);
  ASSERT_FALSE(ce.empty()) << first.out;
  for (const std::string& data : {exact, unit}) {
    SCOPED_TRACE(data);
    const ChildResult again = run_nddo1(data, atoms, "", ce + "$molecule units=b");
    ASSERT_EQ(again.status, 0) << again.out;
    EXPECT_NEAR(energy_of(again.out), energy_of(hf.out), 1e-8);
    if (data != exact) continue;
    EXPECT_NEAR(energy_of(again.out), energy_of(first.out), 1e-11);
    EXPECT_LE(talvero::test::count_of(again.out, " it="), 3) << again.out;
    const std::size_t g = again.out.find(" it=  0: E=");
    ASSERT_NE(g, std::string::npos) << again.out;
    EXPECT_LT(std::stod(again.out.substr(again.out.find("g=", g) + 2)), 1e-6) << again.out;
  }
  const ChildResult small = run_nddo1(exact, atoms, "", "$ce n=2 c=1,0,0,1 $end\n$molecule units=b");
  EXPECT_EQ(small.status, 1) << small.out;
  EXPECT_NE(small.out.find("the guess over 4 minimal functions does not fit its record of 2 x 2"),
            std::string::npos)
      << small.out;
  EXPECT_EQ(small.out.find("eng> E="), std::string::npos) << small.out;
}

// The unit-metric many-body SCF (s=0) of an order covering the atoms has
// more than one minimum over the orbital rotations: for this distorted H4
// one lies 8 mhartree above the RHF state (the orbitals below, converged
// there from the unit matrix), and a curvature test at it finds every
// direction uphill. From the Hueckel orbitals (bf=1) or the unit matrix
// (bf=0), from those higher orbitals given as input, with and without the
// functional, and for the H3 doublet, the run ends at the lowest state:
// the program's RHF (ROHF for H3) in STO-3G without the functional, the
// exact SCF with it.
TEST(NddoJob, UnitMetricManyBodyScfEndsAtTheLowestState) {
  const std::string basis = kHydrogenSto3gBasis;
  auto data = [&](const std::string& flags, const std::string& name) {
    return write_temp_file("$nddo\n " + flags + "\n atom=1 L=0 ne=1 E0=0.0\n$end\n" + basis, name);
  };
  const std::string h4 = " 1 0 0 0\n 1 0.1 -0.2 1.45\n 1 1.7 0.3 0.2\n 1 1.5 0.1 2.0\n";
  const std::string h3 = " 1 0 0 0\n 1 0.1 -0.2 1.5\n 1 1.4 0.3 0.4\n";
  const std::string higher = printed_orbitals_as_ce(
      "\nC:\n"
      "  0.49477806  0.67479696  0.10125514  0.53813673\n"
      "  0.54595015  0.15584084 -0.57487642 -0.58921064\n"
      "  0.49231485 -0.19806336  0.77213802 -0.34957097\n"
      "  0.46342119 -0.69363795 -0.25113218  0.49095807\n",
      4);
  const std::string h4_rhf = " units=b", h3_rohf = " units=b mult=2";
  auto hf = [&](const std::string& atoms, const std::string& molecule) {
    return run_command(run_line(write_temp_file(
        "$system memory=64 disk=-64 $end\n$control task=energy theory=hf basis=STO-3G $end\n"
        "$scf convergence=1e-10 restrict=1 $end\n$integral cutij=1e-14 $end\n$molecule" +
        molecule + "\n cartesian\n" + atoms + "$end\n")));
  };
  struct Case {
    std::string flags, atoms, molecule, ce;
  };
  const std::vector<Case> cases = {
      {"df=0 vo=0 bf=1", h4, h4_rhf, ""},     {"df=0 vo=0 bf=0", h4, h4_rhf, ""},
      {"df=0 vo=0 bf=1", h4, h4_rhf, higher}, {"df=1 vo=0 bf=1", h4, h4_rhf, ""},
      {"df=1 vo=0 bf=0", h4, h4_rhf, higher}, {"df=0 vo=0 bf=1", h3, h3_rohf, ""},
      {"df=1 vo=0 bf=1", h3, h3_rohf, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags + c.molecule + (c.ce.empty() ? "" : " from the higher orbitals"));
    const std::string unit = data("eq=1 " + c.flags + " nr=4,0 s=0", "nddo_h_lowest.dat");
    const ChildResult mb = run_nddo1(unit, c.atoms, "", c.ce + "$molecule" + c.molecule);
    ASSERT_EQ(mb.status, 0) << mb.out;
    double reference = NAN;
    if (c.flags.find("df=1") == std::string::npos) {
      const ChildResult ref = hf(c.atoms, c.molecule);
      ASSERT_EQ(ref.status, 0) << ref.out;
      reference = energy_of(ref.out);
    } else {
      const std::string exact = data("eq=1 " + c.flags + " nr=4,0 s=1", "nddo_h_lowest_exact.dat");
      const ChildResult ref = run_nddo1(exact, c.atoms, "", "$molecule" + c.molecule);
      ASSERT_EQ(ref.status, 0) << ref.out;
      reference = energy_of(ref.out);
    }
    EXPECT_NEAR(energy_of(mb.out), reference, 1e-8) << mb.out;
  }
}

// The SCF in the orthonormal basis over the complete atomic potentials
// with the two-body supermatrix (eq=1 vo=0 s=1 nr=2 over the Gaussian
// functions): for H2 the order covers both atoms and the reference density
// is the atoms' model density, so the energy is the program's own
// RHF/STO-3G energy.
TEST(NddoJob, OrthonormalManyBodyScfOfH2IsTheProgramsHartreeFock) {
  const std::string data = write_temp_file(R"($nddo
 eq=1 df=0 vo=0 bf=1 nr=2,0 s=1
 atom=1 L=0 ne=1 E0=0.0
$end
$basis
1 0
 3 1 -0.5
 3.42525091 0.15432897
 0.62391373 0.53532814
 0.16885540 0.44463454
$end
)", "nddo_h_mb.dat");
  const std::string atoms = " 1 0 0 0\n 1 0.1 -0.2 1.45\n";
  const ChildResult nddo = run_nddo1(data, atoms);
  ASSERT_EQ(nddo.status, 0) << nddo.out;
  const ChildResult hf = run_hf_sto3g(atoms);
  ASSERT_EQ(hf.status, 0) << hf.out;
  EXPECT_NEAR(energy_of(nddo.out), energy_of(hf.out), 1e-8);
}

// The exact SCF over the Gaussian functions with the PBE expansion about
// the atomic densities (df=1): H2 runs, and its analytic gradient along the
// bond equals the central difference of the energy; the forces sum to zero.
TEST(NddoJob, ExactGaussianScfWithExchangeCorrelationExpansion) {
  const std::string data = write_temp_file(R"($nddo
 eq=1 df=1 vo=4 bf=1 nr=4,0 s=1
 atom=1 L=0 ne=1 E0=0.0
$end
$basis
1 0
 3 1 -0.5
 3.42525091 0.15432897
 0.62391373 0.53532814
 0.16885540 0.44463454
$end
)", "nddo_h_xc.dat");
  auto run = [&](const char* task, double z) {
    char atoms[96];
    std::snprintf(atoms, sizeof atoms, " 1 0 0 0\n 1 0 0 %.6f\n", z);
    return run_command(run_line(write_temp_file(
        std::string("$system memory=300 disk=-200 $end\n$control task=") + task +
        " theory=nddo1 basis=" + data + " print=energy $end\n$molecule units=b\n cartesian\n" +
        atoms + "$end\n")));
  };
  const ChildResult g = run("gradient", 1.4);
  ASSERT_EQ(g.status, 0) << g.out;
  const std::size_t at = g.out.find("eng> G=");
  ASSERT_NE(at, std::string::npos) << g.out;
  std::istringstream in(g.out.substr(at + 7));
  double v[6];
  for (double& x : v) {
    std::string word;
    while (in >> word && word == "eng>") {}
    x = std::stod(word);
  }
  const ChildResult ep = run("energy", 1.401), em = run("energy", 1.399);
  ASSERT_EQ(ep.status, 0) << ep.out;
  const double numeric = (energy_of(ep.out) - energy_of(em.out)) / 2e-3;
  EXPECT_NEAR(v[5], numeric, 1e-6);
  EXPECT_GT(std::fabs(v[5]), 1e-3);
  for (int d = 0; d < 3; ++d) EXPECT_NEAR(v[d] + v[3 + d], 0.0, 1e-8) << d;
}

// The test record of H, C and O (tests/support/nddo_records) as a data
// file, with the switches of the one-shot set-up and a small basis group.
std::string three_element_file() {
  auto data = talvero::test::nddo_test_record();
  talvero::test::nddo_add_test_hamiltonian(*data);
  talvero::test::nddo_set_test_switches(*data, 0, 0, 1, 0, 2, 2);
  const std::string groups = talvero::test::capture_stdout([&] {
    talvero::nddo_print_atom_group(data.get(), "$nddo");
    talvero::nddo_print_onecentre_group(data.get());
    talvero::nddo_print_twocentre_group(data.get());
    talvero::nddo_print_threecentre_group(data.get());
  });
  const char* basis = R"($basis
1 0
 2 1 -0.5
 1.3 0.45
 0.25 0.65
6 1
 2 2 -0.7 0.3
 3.0 0.5 0.4
 0.4 0.6 -0.8
 2 2 -0.4 0.3
 1.0 0.6 0.2
 0.3 0.5 0.9
8 2
 2 2 -1.2 0.4
 5.0 0.5 0.3
 0.6 0.6 -0.9
 2 1 -0.6
 1.8 0.6
 0.4 0.5
 1 1 0.3
 1.2 1.0
$end
)";
  return write_temp_file(groups + basis, "nddo3.dat");
}

// The lines from " Nr=" to the end of the "Coo:" matrix.
std::string one_shot_block(const std::string& out) {
  const std::size_t a = out.find("\n Nr=");
  const std::size_t c = out.find("Coo:", a);
  if (a == std::string::npos || c == std::string::npos) return "";
  std::size_t end = c;
  std::istringstream in(out.substr(c));
  std::string line;
  std::getline(in, line);
  end += line.size() + 1;
  while (std::getline(in, line) && !line.empty() && (line[0] == ' ' || line[0] == '-')) end += line.size() + 1;
  return out.substr(a, end - a);
}

TEST(NddoJob, OneShotSetUpIdenticalOnOneToFourProcesses) {
  const std::string library = three_element_file();
  const std::string molecule =
      "$molecule units=b\n cartesian\n 8 0 0.1 0\n 1 1.7 0.4 -0.2\n 6 -0.3 2.4 0.5\n"
      " 1 -1.1 -0.8 0.9\n 1 -0.9 3.4 -0.6\n 1 0.6 2.9 1.5\n$end\n";
  const char* const theories[] = {"nddo", "nddo_n1"};
  std::vector<std::string> inputs, single;
  for (const char* theory : theories) {
    inputs.push_back(write_temp_file("$system memory=300 disk=-200 $end\n$control "
                                     "task=energy theory=" + std::string(theory) +
                                     " basis=" + library + " $end\n" + molecule));
    single.push_back(run_line(inputs.back(), 1));
  }
  // The single-process runs of both theories side by side on the two
  // reserved cores.
  const std::vector<ChildResult> ones = run_commands_together(single);
  std::string reference;
  for (std::size_t t = 0; t < std::size(theories); ++t)
    for (int np : {1, 2, 3, 4}) {
      SCOPED_TRACE(std::string(theories[t]) + " on " + std::to_string(np));
      const ChildResult r = np == 1 ? ones[t] : run_command(run_line(inputs[t], np));
      ASSERT_EQ(r.status, 0) << r.out;
      const std::string block = one_shot_block(r.out);
      ASSERT_NE(block.find("\n Nr=6 Nf=17+5\n"), std::string::npos) << r.out;
      // The Coo: matrix is taken whole: 17 rows of o functions at least.
      const std::string coo = block.substr(block.find("Coo:"));
      EXPECT_GE(std::count(coo.begin(), coo.end(), '\n'), 18) << coo;
      for (const char* label : {"Foo:", "Fvo:", "Fvv:", "Doo:", "eo:"})
        EXPECT_NE(block.find(label), std::string::npos) << label;
      if (reference.empty()) reference = block;
      EXPECT_EQ(block, reference);
    }
  // No gradient from the one-shot set-up.
  const std::string grad = write_temp_file("$system memory=300 disk=-200 $end\n$control "
                                           "task=gradient theory=nddo basis=" + library +
                                           " $end\n" + molecule);
  const ChildResult g = run_command(run_line(grad, 2));
  EXPECT_EQ(g.status, 1) << g.out;
  EXPECT_NE(g.out.find("compute no energy or gradient"), std::string::npos) << g.out;
  // NDDO1 takes one process.
  const ChildResult two = run_command(run_line(input("energy", " 1 0 0 0\n 1 0 0 1.4\n"), 2));
  EXPECT_EQ(two.status, 1) << two.out;
  EXPECT_NE(two.out.find("NDDO1 runs on one process"), std::string::npos) << two.out;
}

// Values of the data file that gave a chain of four hydrogens -3.32
// instead of -5.27 hartree (a negative gooooiijj exponent), two chains far
// apart below twice one (an exponent of 0 with coefficients, an expansion
// of the exchange and correlation over fitted terms), or no repulsion of
// the electrons on an atom (no goooo): each stops with the line that names
// its place, before any result.
TEST(NddoJob, DataValuesOutsideTheirMeaningStop) {
  const std::string chain = " 1 0 0 0\n 1 0 0.1 1.45\n 1 0 0.4 2.9\n 1 0 0.9 4.35\n";
  const struct {
    const char* what;
    std::string from, to, line;
  } cases[] = {
      {"negative exponent", "gooooiijj: n=1 a=0.5", "gooooiijj: n=1 a=-0.5",
       "', group '$nddo2', line 20, record 'gooooiijj (g term of HH)', field 'a': read -0.5, expected a finite number"
       " of 0 or more (at most 1e+15)\n"},
      {"exponent 0 with coefficients", "sooij: n=2 a=0.6", "sooij: n=2 a=0",
       "', group '$nddo2', line 17, record 'sooij (sf term of HH)', field 'a': read 0, expected a finite number"
       " above 0 with coefficients: the term exp(-a r) P(r) would not fall off with the distance\n"},
      {"missing goooo", " goooo=0.6", "",
       "': the group $nddo1 has no record 'goooo' of element 1 (H), atom=1 goooo=..: NDDO1 takes the element's"
       " one-centre two-electron parameters over the o functions from it\n"},
      {"expansion over fitted terms", "df=0", "df=1",
       "', group '$nddo', record 'settings', field 'df': read 1, expected 0 with the fitted terms (bf=0 and eq=0"
       " s=2): the exchange-correlation expansion runs over the Gaussian functions\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string data = kData;
    data.replace(data.find(c.from), c.from.size(), c.to);
    const ChildResult r = run_nddo1(write_temp_file(data, "nddo.dat"), chain);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("eng>"), std::string::npos) << r.out;
  }
}

}  // namespace nddo_job_test
} // namespace
