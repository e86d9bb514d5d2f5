// Results a run did not compute are not printed. The input's `energy` group
// writes the result records ("Dipole", "Polariz", "DipoleX", "PolarizX")
// before the run; here it fills them with a value no method gives
// (123456.789). Each model family's "$Energy" section, and the vibrational
// report of a Hessian step, is then the same as without the group: the
// families with a dipole print theirs, the others print no dipole line, and
// the report shows the infrared column only for a Hessian step that made
// dipole derivatives and the Raman columns only for one that made
// polarisability derivatives (differences of the DFT polarisabilities of
// its steps). MM0_N2's dipole is that of its charges, here the types' fixed
// charges (closed form). The energy and the gradient the group gives are
// not printed either where a derivative task's evaluation writes no
// gradient or Hessian: it stops. Theory NONE starts every evaluation from
// zero.
#include "bond_model_data.hpp"
#include "dm_model_data.hpp"
#include "energy_job_support.hpp"
#include "mm_driver_fixtures.hpp"
#include "nddo_hydrogen_terms.hpp"
#include "qm_sections.hpp"
#include "records.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace unwritten_results_e2e {
namespace unwritten_results_test {

using talvero::test::ChildResult;
using talvero::test::run_command;
using talvero::test::tagged_lines;
using talvero::test::write_temp_file;

// The result records filled with the poison before the run.
const std::string kPoison =
    "$energy d=123456.789,123456.789,123456.789 a=123456.789,123456.789,123456.789"
    " dx=123456.789,123456.789,123456.789 ax=123456.789,123456.789,123456.789 $end\n";

ChildResult run_job(const std::string& input, int np) {
  std::string line = "env -u basis ";
  if (np > 1) line += talvero::test::mpiexec_exe() + " -n " + std::to_string(np) + " ";
  return run_command(line + talvero::test::talvero_exe() + " " + input);
}

// The job on its own and behind the poison.
ChildResult run_job(const std::string& control, const std::string& library, const std::string& groups,
                    bool poisoned, int np = 1, const std::string& system = "memory=64 disk=-64") {
  // A job without a model library names its basis itself.
  const std::string basis = library.empty() ? "" : " basis=" + write_temp_file(library, "model.lib");
  return run_job(write_temp_file("$system " + system + " $end\n$control " + control + basis + " $end\n" +
                                     (poisoned ? kPoison : "") + groups,
                                 "job.inp"),
                 np);
}


// The vibrational report up to the zero-point energy.
std::string vibrational_report(const std::string& out) {
  const std::size_t at = out.find(" VIBRATIONAL ANALYSIS");
  if (at == std::string::npos) return "";
  return out.substr(at, out.find(" ZPVE", at) - at);
}

std::string atoms_group(const std::vector<int>& z, const double* xyz, const std::string& header = "$molecule units=b") {
  std::string text = header + "\n cartesian\n";
  for (std::size_t i = 0; i < z.size(); ++i) {
    char line[96];
    std::snprintf(line, sizeof line, " %d %.10f %.10f %.10f\n", z[i], xyz[3 * i], xyz[3 * i + 1], xyz[3 * i + 2]);
    text += line;
  }
  return text + "$end\n";
}

const double kWaterH2[15] = {0.0, 0.0, 0.0, 1.45, 1.12, 0.05, -1.40, 1.15, -0.1, 0.3, -2.6, 0.4, 0.6, -3.8, 1.0};
const double kMethane[15] = {0.0, 0.0, 0.0, 1.2, 0.9, 0.1, -0.8, 1.1, -0.4, 0.3, -0.5, 2.1, 0.2, -1.8, -0.7};
const double kWater[9] = {0.0, 0.0, 0.0, 1.43, 0.0, 1.11, -1.43, 0.1, 1.05};
const double kHydrogenChain[12] = {0, 0, 0, 0.1, 0.2, 1.45, -0.2, 0.1, 2.9, 0.3, -0.1, 4.4};

// An MM0 set whose charges are the types' q0 (no charge-transfer terms):
// O -0.4, H 0.2.
const std::string kMm0FixedCharges =
    "$mm0data\nmodel eq 2 nv 3\ntype\n O = @8\n H = @1\n"
    "atom { e cq q0 uq vq a0 r0 } O -0.3 0.5 -0.4 0.2 0.5 1.6 6.0  H -0.1 0.3 0.2 -0.1 0.4 1.2 4.0\n"
    "bond { ro ar b0 b1 b2 } O 0 H 1.8 1.1 -0.2 0.05 0.02  H 0 H 2.9 0.8 -0.01 0.0 0.01\n$end\n";

struct Family {
  const char* name;
  const char* control;
  std::string library, groups;
  bool dipole;  // the family computes a dipole for this set
  int np;
  std::string system = "memory=64 disk=-64";
  bool energy = true;  // the family computes an energy
};

std::vector<Family> families() {
  const std::string scf = "$scf iterations=200 distance=4.4,1.5 convergence=1e-10 $end\n";
  const std::string water_h2 = atoms_group({8, 1, 1, 1, 1}, kWaterH2);
  const std::string methane = atoms_group({6, 1, 1, 1, 1}, kMethane);
  const std::string water = atoms_group({8, 1, 1}, kWater);
  const std::string chain = atoms_group({1, 1, 1, 1}, kHydrogenChain);
  const auto& bw = talvero::test::kBmWater;
  const std::string qm2 = talvero::test::qm_large_two_electron_section();
  // The parallel NDDO takes the fitted terms with vo=1 and s not 0.
  std::string nddo_parallel = talvero::test::kNddoHydrogenTerms;
  nddo_parallel.replace(nddo_parallel.find("eq=0 df=0 vo=0 bf=0 nr=2,0 s=2"), 30, "eq=0 df=0 vo=1 bf=0 nr=2,0 s=1");
  return {
      {"QM model 1", "task=energy theory=qm", talvero::test::QM_HO_SCF_SECTION, water, true, 1},
      {"QM model 0", "task=energy theory=qm", talvero::test::QM_HC_SECTION, methane, false, 1},
      {"QM_N2 model 2", "task=gradient theory=qm_n2 print=energy", qm2, scf + water_h2, true, 2},
      {"QM_N2 model 0", "task=gradient theory=qm_n2 print=energy", talvero::test::QM_HC_SECTION, scf + methane,
       false, 2},
      {"MM0", "task=energy theory=mm0 print=energy", kMm0FixedCharges, water, true, 1},
      {"MM0 model 3", "task=energy theory=mm0 print=energy",
       "$mm0data\nmodel eq 3\ntype\n H = @1\n O = @8\n$end\n", water, false, 1},
      {"MM0_N2", "task=gradient theory=mm0_n2 print=energy", kMm0FixedCharges, water, true, 2},
      {"MM", "task=gradient theory=mm print=energy", talvero::test::mm_driver_params(),
       talvero::test::mm_driver_methanol_water().group(), true, 2},
      {"BM_1", "task=gradient theory=bm_1 print=energy", talvero::test::bm_group(talvero::test::kBmPairTerms +
                                                                                  talvero::test::kBmAngleTerms),
       atoms_group(bw.z, bw.xyz.data()), false, 1},
      {"DM_1", "task=gradient theory=dm_1 print=energy", talvero::test::kDmWaterRecord,
       atoms_group({8, 1, 1}, talvero::test::kDmWaterXyz), true, 1},
      // The pair potential and the model Hessian have no charges.
      {"6-12", "task=gradient theory=6-12 print=energy", "", water, false, 1},
      {"theory h0", "task=energy theory=h0 print=energy", "", water, false, 1},
      // The fitted NDDO1 SCF forms no electric moments.
      {"NDDO1", "task=gradient theory=nddo1", talvero::test::kNddoHydrogenTerms, chain, false, 1,
       "memory=300 disk=-200"},
      // The one-shot NDDO set-up computes no energy: no section at all.
      {"NDDO", "task=energy theory=nddo", nddo_parallel, chain, false, 2, "memory=300 disk=-200",
       false},
  };
}

TEST(UnwrittenResults, ModelFamiliesPrintOnlyWhatTheyComputeOnOneAndTwoProcesses) {
  for (const Family& f : families()) {
    SCOPED_TRACE(f.name);
    const ChildResult plain = run_job(f.control, f.library, f.groups, false, f.np, f.system);
    ASSERT_EQ(plain.status, 0) << plain.out;
    const ChildResult poisoned = run_job(f.control, f.library, f.groups, true, f.np, f.system);
    ASSERT_EQ(poisoned.status, 0) << poisoned.out;
    const std::string section = tagged_lines(poisoned.out, "eng>");
    ASSERT_EQ(section.find(" E=") != std::string::npos, f.energy) << poisoned.out;
    EXPECT_EQ(section, tagged_lines(plain.out, "eng>"));
    EXPECT_EQ(poisoned.out.find("1.23456789e+05"), std::string::npos) << poisoned.out;
    EXPECT_EQ(section.find(" D=") != std::string::npos, f.dipole) << section;
  }
}

// The fixed charges -0.4 on O and 0.2 on each H of kWater: the dipole
// sum q_i r_i, the same on one and two processes.
TEST(UnwrittenResults, Mm0N2DipoleIsThatOfItsChargesOnOneAndTwoProcesses) {
  const double q[3] = {-0.4, 0.2, 0.2};
  double d[3] = {0.0, 0.0, 0.0};
  for (int a = 0; a < 3; ++a)
    for (int k = 0; k < 3; ++k) d[k] += q[a] * kWater[3 * a + k];
  for (int np : {1, 2}) {
    const ChildResult r = run_job("task=energy theory=mm0_n2 print=energy", kMm0FixedCharges,
                                  atoms_group({8, 1, 1}, kWater), false, np);
    ASSERT_EQ(r.status, 0) << r.out;
    double v[3] = {0.0, 0.0, 0.0};
    const std::size_t at = r.out.find("eng> D=");
    ASSERT_NE(at, std::string::npos) << r.out;
    ASSERT_EQ(std::sscanf(r.out.c_str() + at + 7, "%lf %lf %lf", &v[0], &v[1], &v[2]), 3) << r.out;
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(v[k], d[k], 1e-12) << k;
  }
}

TEST(UnwrittenResults, VibrationalReportShowsOnlyTheDerivativesTheHessianStepMade) {
  const auto& bw = talvero::test::kBmWater;
  const std::string sto3g = talvero::test::e2e::basis_dir() + "/STO-3G";
  const struct {
    const char* name;
    std::string control;
    std::string library, groups;
    bool infrared, raman;
  } cases[] = {
      // Differences of gradients; the pair potential has no dipole.
      {"6-12", "task=hessian theory=6-12", "", "$molecule units=b cartesian\n 18 0 0 0\n 18 0 0 1\n$end\n", false,
       false},
      // Analytic second derivatives without dipole derivatives.
      {"BM_1", "task=hessian theory=bm_1",
       talvero::test::bm_group(talvero::test::kBmPairTerms + talvero::test::kBmAngleTerms),
       atoms_group(bw.z, bw.xyz.data()), false, false},
      // The MM0 model Hessian: no charges, no dipole derivatives.
      {"MM0 model -2", "task=hessian theory=mm0",
       "$mm0data\nmodel eq -2 nv 3 vmm 0\nr0 0.5 0.6 0.7\ntype\n O = @8\n H = @1\n"
       "atom { a0 h11 h22 cq h33 ra r0 } O 0.9 0.4 0.15 0.02 0.005 1.8 2.6"
       "  H 0.8 0.35 0.12 0.01 0.004 1.6 2.3\n$end\n",
       atoms_group({8, 1, 1}, kWater), false, false},
      // Analytic second derivatives and dipole derivatives.
      {"QM", "task=hessian theory=qm", talvero::test::QM_HO_SCF_SECTION, atoms_group({8, 1, 1}, kWater), true,
       false},
      // Differences of gradients and of the polarisabilities of each step
      // (a wavelength asks for them).
      {"DFT", "task=hessian theory=dft wavelength=0 derivative=numeric basis=" + sto3g, "",
       "$d2edr2 displace=1 $end\n$molecule cartesian\n 8 0 0 0.1173\n 1 0 0.7572 -0.4692\n"
       " 1 0 -0.7572 -0.4692\n$end\n",
       true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ChildResult plain = run_job(c.control, c.library, c.groups, false);
    ASSERT_EQ(plain.status, 0) << plain.out;
    const ChildResult poisoned = run_job(c.control, c.library, c.groups, true);
    ASSERT_EQ(poisoned.status, 0) << poisoned.out;
    const std::string report = vibrational_report(poisoned.out);
    ASSERT_NE(report.find("| Mode | Freq.   | Mass.  |"), std::string::npos) << poisoned.out;
    EXPECT_EQ(report, vibrational_report(plain.out));
    EXPECT_EQ(tagged_lines(poisoned.out, "eng>"), tagged_lines(plain.out, "eng>"));
    EXPECT_EQ(report.find("IR Int.") != std::string::npos, c.infrared) << report;
    EXPECT_EQ(report.find("  dipole:\n") != std::string::npos, c.infrared) << report;
    EXPECT_EQ(report.find("|Raman A. |Raman D.|") != std::string::npos, c.raman) << report;
    EXPECT_EQ(report.find("  e. dipole - e. dipole:\n") != std::string::npos, c.raman) << report;
    if (!c.raman) {
      EXPECT_EQ(report.find("ROA"), std::string::npos) << report;
    }
    EXPECT_EQ(poisoned.out.find("1.23456789e+05"), std::string::npos) << poisoned.out;
  }
}

// The field-derivative task of a theory that reads no field would give
// the differences of equal energies as its dipole and polarisability: it
// stops before its evaluations, and the poison is nowhere.
TEST(UnwrittenResults, FieldDerivativesOfATheoryThatReadsNoFieldStopBeforeTheirEvaluations) {
  const std::string dimer = "$molecule units=b cartesian\n 18 0 0 0\n 18 0 0 1.1\n$end\n";
  const ChildResult r = run_job("task=dipole2 theory=6-12", "", dimer, true);
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("\n DIPOLE2 differentiates the energy and the dipole with respect to an outside"
                       " electric field: theory 6-12 reads no field, so it has no such derivatives"
                       " (task=energy gives its energy and any dipole of its charges)\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("Dipole Moment"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Polarizability"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("eng>"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("num>"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("1.23456789e+05"), std::string::npos) << r.out;
}

// The input's `energy` group with an energy and a full gradient of the
// three atoms of kWater, all the poison.
std::string energy_poison() {
  std::string text = "$energy e=123456.789 g=";
  for (int k = 0; k < 9; ++k) text += std::string(k ? "," : "") + "123456.789";
  return text + " $end\n";
}

// Theory NONE has no energy terms: every evaluation starts from zero, or
// from the energy the input's `energy` group gives, not from the energy and
// gradient an earlier one left. Under a harmonic stretch restraint (force
// constant 1) each energy is that start plus z^2 / 2 and the gradient's
// norm sqrt(2) z, z the printed distance from the target (closed form), at
// every step of the optimisation that drives z to 0.
TEST(UnwrittenResults, NoneStartsEveryEvaluationFromZeroOnTwoProcesses) {
  for (const double given : {0.0, -1.25}) {
    SCOPED_TRACE(given);
    const std::string energy = given != 0.0 ? "$energy e=-1.25 $end\n" : "";
    const std::string input = talvero::test::write_temp_file(
        "$system memory=64 disk=-64 $end\n$control task=optimize theory=none print=energy $end\n" + energy +
            "$confine k=1,1,2,0,0 o=1.2 h=1.0 $end\n" + atoms_group({8, 1, 1}, kWater),
        "none.inp");
    const ChildResult r = run_job(input, 2);
    ASSERT_EQ(r.status, 0) << r.out;
    std::istringstream in(r.out);
    std::string line;
    double z = -1.0;
    int steps = 0;
    while (std::getline(in, line)) {
      double t = 0, e = 0, gmax = 0, gnorm = 0;
      if (std::sscanf(line.c_str(), "z=%lf t=%lf e=%lf", &z, &t, &e) == 3) continue;
      if (std::sscanf(line.c_str(), "eng> E=%lf", &e) == 1) {
        ASSERT_GE(z, 0.0) << line;
        EXPECT_NEAR(e, given + 0.5 * z * z, 1e-8) << "step " << steps;
        ++steps;
      } else if (std::sscanf(line.c_str(), " G(max) = %lf  |G| = %lf", &gmax, &gnorm) == 2) {
        EXPECT_NEAR(gmax, z, 1e-7) << "step " << steps;
        EXPECT_NEAR(gnorm, std::sqrt(2.0) * z, 1e-7) << "step " << steps;
      }
    }
    EXPECT_GE(steps, 3) << r.out;
    EXPECT_LT(z, 1e-4) << r.out;
  }
}

// A derivative task whose evaluation writes no gradient, or no Hessian,
// stops rather than hand on the input's (here the poison) or zeros; an
// evaluation that computes nothing prints no energy line.
TEST(UnwrittenResults, EvaluationsWithoutTheAskedResultPrintNoneOfItOnTwoProcesses) {
  const std::string water = atoms_group({8, 1, 1}, kWater);
  const struct {
    const char* name;
    std::string control, library, groups;
    int status;
    const char* line;  // the stop, or null
  } cases[] = {
      // The empty evaluation of the integral setting direct=-255.
      {"empty evaluation, energy", "task=energy theory=hf basis=STO-3G", "", "$integral direct=-255 $end\n" + water,
       0, nullptr},
      {"empty evaluation, gradient", "task=gradient theory=hf basis=STO-3G", "",
       "$integral direct=-255 $end\n" + water, 1,
       "\n theory HF computes no gradient: the gradient, optimisation, path, dynamics and Hessian tasks need one"
       " (task=energy gives its energy)\n"},
      // The large-system QM SCF has gradients only.
      {"QM_N2 with analytic second derivatives", "task=hessian theory=qm_n2 derivative=analytic print=energy",
       talvero::test::QM_HO_SCF_SECTION, "$scf iterations=200 $end\n" + water, 1,
       "\n QM_N2 computes no analytic second derivatives: leave out derivative=analytic (the Hessian then comes"
       " from differences of gradients)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ChildResult r = run_job(c.control, c.library, energy_poison() + c.groups, false, 2);
    EXPECT_EQ(r.status, c.status) << r.out;
    if (c.line) {
      EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
      EXPECT_EQ(r.out.find("eng>"), std::string::npos) << r.out;
      EXPECT_EQ(r.out.find("freq="), std::string::npos) << r.out;
    } else {
      EXPECT_NE(r.out.find("\neng>$Energy\neng>$end\n"), std::string::npos) << r.out;
    }
    EXPECT_EQ(tagged_lines(r.out, "eng>").find("1.2345678900000e+05"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("1.23456789e+05"), std::string::npos) << r.out;
  }
}

} // namespace unwritten_results_test
} // namespace unwritten_results_e2e
