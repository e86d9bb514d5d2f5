// A QM fit to the program's own PBE/cc-pVDZ energies and gradients of
// water, ammonia and methane at ten distorted geometries each (files in
// tests/data/fit_references, made by tools/make_fit_references.py); the QM
// fit of every model against references written by energy runs of theory
// QM at the same parameters; weights on blocks a model does not compute.
#include "bond_model_data.hpp"
#include "energy_job_support.hpp"
#include "fit_run_output.hpp"
#include "qm_sections.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace talvero {
namespace qm_reference_fit_test {

using test::ChildResult;

constexpr double kKcalPerHartree = 627.5094740631;

// The H/C set of the model tests with N and O added as copies of C (pair
// records of C copied for each pair that holds C), and the atom energies of
// C, N, O and the H exponent set to the start values. A synthetic set of
// the one-electron model: fast, and its SCF-free energy never fails.
std::string hcno_set(double ea_c, double ea_n, double ea_o, double aeb_h) {
  std::istringstream in(test::QM_HC_SECTION);
  std::string line, out;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::vector<std::string> f;
    for (std::string w; words >> w;) f.push_back(w);
    if (f.size() < 2 || f[0] == "m") {
      out += line + "\n";
      continue;
    }
    const bool pair = f[0] == "eb" || f[0] == "gb" || f[0] == "fb" || f[0] == "ub";
    const std::size_t elements = pair ? 2 : 1;
    bool carbon = false;
    for (std::size_t i = 1; i <= elements; ++i) carbon = carbon || f[i] == "6";
    if (!carbon) {
      if (f[0] == "aeb" && f[1] == "1") f[2] = std::to_string(aeb_h);
      std::string s;
      for (const std::string& w : f) s += w + " ";
      out += s + "\n";
      continue;
    }
    const char* z[3] = {"6", "7", "8"};
    const double ea[3] = {ea_c, ea_n, ea_o};
    const char* valence[3] = {"2", "3", "4"};
    for (int k = 0; k < 3; ++k) {
      std::vector<std::string> g = f;
      for (std::size_t i = 1; i <= elements; ++i)
        if (g[i] == "6") g[i] = z[k];
      if (g[0] == "n") g.back() = valence[k];
      if (g[0] == "ea") {
        char b[40];
        std::snprintf(b, sizeof b, "%.17g", ea[k]);
        g[2] = b;
      }
      std::string s;
      for (const std::string& w : g) s += w + " ";
      out += s + "\n";
    }
  }
  return out;
}

std::string fit_input(const std::string& set_path, const std::string& iter) {
  static const char* const names[3] = {"water", "ammonia", "methane"};
  std::string text = "$control task=QM basis=" + set_path + " $end\n$file\n& path = " + test::source_dir() +
                     "/tests/data/fit_references/*.inp\n& w = 1*e, 1*g\n";
  for (const char* n : names)
    for (int k = 1; k <= 10; ++k) {
      char b[32];
      std::snprintf(b, sizeof b, " %s_%02d\n", n, k);
      text += b;
    }
  return text + "$end\n$optimize tol=1e-6 iter=" + iter + " print=-1 $end\n$parameter ea:6 ea:7 ea:8 aeb:1 $end\n";
}

ChildResult run(const std::string& text, const std::string& name, int processes = 1) {
  return test::e2e::run_fit_input(test::write_temp_file(text, name), processes);
}

ChildResult run_fit(const std::string& path, int processes) { return test::e2e::run_fit_input(path, processes); }

std::vector<double> numbers_after(const std::string& out, const std::string& tag) {
  std::vector<double> v;
  for (std::size_t at = out.find(tag); at != std::string::npos; at = out.find(tag, at + 1))
    v.push_back(std::strtod(out.c_str() + at + tag.size(), nullptr));
  return v;
}

// The residual lines printed after the last objective: energy residuals
// (hartree), gradient residual norms (hartree/bohr) and the atom counts.
struct Residuals {
  std::vector<double> e, g;
  int components = 0;
};

Residuals last_residuals(const std::string& out) {
  Residuals r;
  const std::size_t from = out.rfind("\n   F=");
  const std::string tail = out.substr(from == std::string::npos ? 0 : from);
  const std::regex line(R"(\n (water|ammonia|methane)_\d\d +\. E= *(\S+) g= *(\S+))");
  for (auto it = std::sregex_iterator(tail.begin(), tail.end(), line); it != std::sregex_iterator(); ++it) {
    const std::string kind = (*it)[1];
    if (r.e.size() == 30) break;
    r.e.push_back(std::stod((*it)[2]));
    r.g.push_back(std::stod((*it)[3]));
    r.components += 3 * (kind == "water" ? 3 : kind == "ammonia" ? 4 : 5);
  }
  return r;
}

// The model energy is a model energy: the atom energies are parameters,
// and the absolute PBE energies (about -76, -56 and -40 hartree) are met
// only because the C, N and O atom energies are fitted with the rest (H's
// stays fixed: with one heavy atom per molecule the four atom energies
// would leave one combination free). The start is within 0.1 hartree of
// the fitted atom energies; the H exponent moves the gradients.
TEST(QmReferenceFit, PbeEnergiesAndGradientsOfThreeMolecules) {
  const std::string start = test::write_temp_file(hcno_set(-29.2, -44.1, -62.3, 6.5), "qm_hcno_start.dat");
  const ChildResult r = run(fit_input(start, "20,8"), "qm_pbe_fit.inp");
  ASSERT_EQ(r.status, 0) << r.out;
  // Groups parameter and function are read: no warning names them.
  EXPECT_EQ(r.out.find("does not read"), std::string::npos) << r.out;
  // The objective of every iteration never rises and ends below the start.
  std::vector<double> fi;
  for (std::size_t at = r.out.find(" iteration "); at != std::string::npos; at = r.out.find(" iteration ", at + 1)) {
    const std::size_t e = r.out.find(": f=", at);
    if (e != std::string::npos && e - at < 20) fi.push_back(std::strtod(r.out.c_str() + e + 4, nullptr));
  }
  ASSERT_GE(fi.size(), 2u) << r.out;
  for (std::size_t i = 1; i < fi.size(); ++i) EXPECT_LE(fi[i], fi[i - 1]) << "iteration " << i;
  const std::vector<double> finals = numbers_after(r.out, ", F=");
  ASSERT_FALSE(finals.empty()) << r.out;
  const double F = finals.back();
  EXPECT_LT(F, 0.99 * fi.front());
  // The residual lines of the final point give the objective again:
  // F = (sum of squared energy residuals + squared gradient norms) / 2
  // with unit weights (to the printed digits of the lines).
  const Residuals res = last_residuals(r.out);
  ASSERT_EQ(res.e.size(), 30u) << r.out;
  double se = 0.0, sg = 0.0;
  for (std::size_t k = 0; k < res.e.size(); ++k) {
    se += res.e[k] * res.e[k];
    sg += res.g[k] * res.g[k];
  }
  EXPECT_NEAR(0.5 * (se + sg), F, 1e-6 * F);
  const double rms_e = std::sqrt(se / 30.0) * kKcalPerHartree;
  const double rms_g = std::sqrt(sg / res.components) * kKcalPerHartree;
  std::printf(" QM fit to PBE/cc-pVDZ: F %.10g -> %.10g in %zu iterations; RMS energy error %.3f kcal/mol,"
              " RMS gradient error %.3f kcal/mol/bohr\n",
              fi.front(), F, fi.size() - 1, rms_e, rms_g);
  // The final group as the parameter file: the objective at its start is
  // the final one.
  const std::string group = test::e2e::final_group(r.out, "$qmdata");
  ASSERT_FALSE(group.empty()) << r.out;
  const std::string fitted = test::write_temp_file(group, "qm_hcno_fitted.dat");
  const ChildResult again = run(fit_input(fitted, "1,0"), "qm_pbe_again.inp");
  ASSERT_EQ(again.status, 0) << again.out;
  const std::vector<double> F_again = numbers_after(again.out, "\n   F=");
  ASSERT_FALSE(F_again.empty()) << again.out;
  EXPECT_NEAR(F_again.front(), F, 1e-10 * F);
}

// The fit evaluates each model as an energy run of theory QM does: at the
// parameters that wrote the references (energies of water, hydroxide and
// the OH radical from energy runs) every molecule's energy residual is
// zero, for every model of the m line (the plain core for model -1), and
// on two processes as on one.
TEST(QmFitTask, ObjectiveIsZeroAtTheParametersOfTheEnergyRuns) {
  struct Molecule {
    const char* name;
    const char* header;
    const char* atoms;
  };
  const Molecule molecules[] = {
      {"water", "", " 8 0.0 0.0 0.1\n 1 1.45 0.0 -1.0\n 1 -1.38 0.1 -0.95\n"},
      {"hydroxide", " charge=-1", " 8 0.0 0.0 0.0\n 1 0.3 -0.2 1.8\n"},
      {"radical", " mult=2", " 8 0.1 0.0 0.0\n 1 -0.4 0.2 1.75\n"},
  };
  const char* const models[] = {"m 0 0 0 0", "m 1 0 0 0", "m 1 K 0 0 0", "m 2 K 0 0 0",
                                "m 3 K 0 0 0", "m 4 0 0 0", "m -1 0 0 0"};
  for (const char* model : models) {
    SCOPED_TRACE(model);
    std::string set = test::qm_section_with("m 1 0 0 0", model, test::QM_HO_SCF_SECTION);
    if (std::string(model) == "m -1 0 0 0") set = test::qm_section_d(set);
    const std::string path = test::write_temp_file(set, "qm_fit_model.dat");
    const std::string dir = test::make_temp_dir();
    std::string names;
    for (const Molecule& m : molecules) {
      const std::string geometry = std::string("$molecule units=b") + m.header + "\n cartesian\n" + m.atoms + "$end\n";
      const ChildResult e = test::run_command(
          test::talvero_exe() + " " +
          test::write_temp_file("$system memory=64 disk=-64 $end\n$control task=energy theory=qm print=energy basis=" +
                                    path + " $end\n$scf convergence=1e-12 iterations=200 $end\n" + geometry,
                                "qm_fit_energy.inp"));
      ASSERT_EQ(e.status, 0) << e.out;
      char energy[40];
      std::snprintf(energy, sizeof energy, "%.17g", test::e2e::energy(e.out));
      std::ofstream(dir + "/" + m.name + ".inp") << geometry << "$energy e=" << energy << " $end\n";
      names += std::string(" ") + m.name + "\n";
    }
    const std::string input = test::write_temp_file(
        "$system memory=64 disk=-64 $end\n$control task=QM basis=" + path + " $end\n$scf convergence=1e-12 "
        "iterations=200 $end\n$file\n& path = " + dir + "/*.inp\n& w = 1*e\n" + names +
            "$end\n$optimize iter=1,0 print=-1 $end\n$parameter ea:8 $end\n",
        "qm_fit_models.inp");
    for (int processes : {1, 2}) {
      if (processes == 2 && std::string(model) != "m 1 K 0 0 0") continue;
      const ChildResult r = run_fit(input, processes);
      ASSERT_EQ(r.status, 0) << r.out;
      const std::size_t from = r.out.find("\n   F=");
      ASSERT_NE(from, std::string::npos) << r.out;
      for (const Molecule& m : molecules) {
        const std::regex line("\n " + std::string(m.name) + " +\\. E= *(\\S+) ");
        std::smatch hit;
        const std::string tail = r.out.substr(from);
        ASSERT_TRUE(std::regex_search(tail, hit, line)) << m.name << "\n" << r.out;
        EXPECT_LT(std::fabs(std::stod(hit[1])), 1e-7) << m.name << "\n" << r.out;
      }
    }
  }
}

// A weight on a block that the model's hook leaves at zero is refused at the
// set-up, before any iteration; the same molecule with computed blocks
// only still runs. One water reference (PBE energy, dipole and gradient)
// with a C6 value added.
struct RefusalCase {
  const char* task;
  const char* weights;
  const char* message;  // "": the run goes on
};

std::string refusal_dir() {
  const std::string dir = test::make_temp_dir();
  std::ifstream in(test::source_dir() + "/tests/data/fit_references/water_01.inp");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::ofstream(dir + "/water.inp") << text << "$e2r6 e=25.0 $end\n";
  return dir;
}

std::string refusal_input(const std::string& dir, const RefusalCase& c) {
  const bool qm = std::string(c.task) == "QM";
  const std::string set = qm ? hcno_set(-29.2, -44.1, -62.3, 6.5)
                             : test::bm_group(test::kBmPairTerms + test::kBmAngleTerms);
  const std::string path = test::write_temp_file(set, qm ? "refusal_qm.dat" : "refusal_bm.dat");
  return std::string("$control task=") + c.task + " basis=" + path + " $end\n$file\n& path = " + dir +
         "/*.inp\n& w = " + c.weights + "\n water\n$end\n$optimize iter=1,0 print=-1 $end\n$parameter " +
         (qm ? "ea:8" : "ea:e:8") + " $end\n";
}

TEST(FitRefusal, WeightsOnBlocksTheModelCannotComputeStopTheRun) {
  const RefusalCase cases[] = {
      {"QM", "1*e, 1*r", "dipole, which model QM does not compute"},
      {"QM", "1*e, 1*a", "polarisability, which model QM does not compute"},
      {"QM", "1*e, 1*c6", "C6 coefficient, which model QM does not compute"},
      {"BM", "1*e, 1*p", "atom charges, which model BM does not compute"},
      {"BM", "1*e, 1*c6", "C6 coefficient, which model BM does not compute"},
      {"QM", "1*e, 1*g, 1*p", ""},
      {"BM", "1*e, 1*g, 1*r", ""},
  };
  const std::string dir = refusal_dir();
  for (const RefusalCase& c : cases) {
    const ChildResult r = run(refusal_input(dir, c), "refusal.inp");
    SCOPED_TRACE(std::string(c.task) + " " + c.weights);
    if (*c.message == '\0') {
      EXPECT_EQ(r.status, 0) << r.out;
      EXPECT_EQ(r.out.find("not available"), std::string::npos) << r.out;
      EXPECT_NE(r.out.find("\n   F="), std::string::npos) << r.out;
    } else {
      EXPECT_EQ(r.status, 1) << r.out;
      EXPECT_NE(r.out.find(std::string("\n a weight asks for the ") + c.message + ": set its weight to 0\n"),
                std::string::npos)
          << r.out;
      EXPECT_EQ(r.out.find("\n   F="), std::string::npos) << r.out;
    }
  }
}

TEST(FitRefusal, RefusalStopsEveryProcess) {
  const ChildResult r = run(refusal_input(refusal_dir(), {"QM", "1*e, 1*r", ""}), "refusal2.inp", 2);
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("\n a weight asks for the dipole, which model QM does not compute: set its"
                       " weight to 0\n"),
            std::string::npos)
      << r.out;
}

} // namespace qm_reference_fit_test
} // namespace talvero
