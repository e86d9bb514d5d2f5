// Jobs that evaluate a correlated method again and again (Hessians by
// differences of gradients, optimisations, paths): every word of the
// conventional and density-fitted dispatchers with analytic gradients runs
// four gradients of a numeric Hessian on one and two processes, and the
// last of them (water with its second hydrogen moved along x) mirrors the
// first (the first hydrogen moved along x): what one evaluation leaves
// behind changes neither the next result nor the room it finds. Twenty
// evaluations of CCSD(T) name no more timers than one, and a CCSD
// optimisation reaches the reference program's optimised energy.
#include "energy_job_support.hpp"
#include "methods/method_table.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace repeated_evaluations_e2e {
namespace repeated_evaluations_test {

using talvero::test::ChildResult;
using talvero::test::write_temp_file;
using namespace talvero::test::e2e;

// Triplet methylene in the plane x = 0, mirror-symmetric in y like kWater.
const Geometry kMethylene = {{6, 0.0, 0.0, 0.1}, {1, 0.0, 0.99, -0.55}, {1, 0.0, -0.99, -0.55}};

enum class Kind { closed, unrestricted, fitted };

struct Case {
  const char* theory;
  Kind kind;
  bool one_process_only = false;
  const char* control = "";  // more control settings (the state of CISDI)
  const char* mcscf = "";    // the active space of the multiconfiguration words
};

// The numeric-Hessian steps first..last of the word (the d2edr2 `steps`).
std::string input(const Case& c, const std::string& steps) {
  const bool fitted = c.kind == Kind::fitted;
  std::ostringstream s;
  s << "$system memory=64 disk=-64 $end\n"
    << "$control task=hessian theory=" << c.theory
    << " basis=" << (fitted ? "cc-pVDZ" : "STO-3G") << " " << c.control << " $end\n"
    << "$scf convergence=1e-10 $end\n"
    << "$integral cutij=1e-14 $end\n"
    << "$d2edr2 steps=" << steps << " $end\n";
  if (*c.mcscf) s << "$mcscf " << c.mcscf << " $end\n";
  if (c.kind == Kind::unrestricted)
    s << molecule_group(kMethylene, 3);
  else
    s << molecule_group(kWater, 1, fitted ? "cc-pVDZ&cc-pVDZ-RI" : "");
  return write_temp_file(s.str());
}

const std::vector<Case>& cases() {
  static const std::vector<Case> all = [] {
    std::vector<Case> v;
    for (const char* w :
         {"hf", "mp2", "cis", "cis01", "cid_old", "hf2", "cid", "ccd", "cisd",
          "mp3", "mp4d", "mp4dq", "mp4sdq", "mp4sdtq", "ccd4s", "ccd4st", "ccsd", "ccsd4t",
          "ccsd4t#1", "ccsd4t#2", "ccsdsd", "cis0", "cis2", "cis2x", "lmp2_n5", "lccd",
          "lccd+mp2", "ci(2)"})
      v.push_back({w, Kind::closed});
    // The default two active orbitals of water give two minima of lower
    // symmetry, mirror images of each other, and a job follows one of them
    // from one evaluation to the next; six electrons in five orbitals have a
    // minimum of the symmetry of the molecule.
    for (const char* w : {"casscf", "mcscf"})
      v.push_back({w, Kind::closed, false, "", "occupied=3 virtual=2 convergence=1e-8 iterations=64"});
    // Water over STO-3G with its core frozen has four ionised states.
    v.push_back({"cisdi", Kind::closed, false, "state=1,3"});
    for (const char* w : {"rn_hf", "rn_01cis", "rn_cc02", "rn_cc0d"}) v.push_back({w, Kind::closed, true});
    for (const char* w : {"mp2", "mp3", "cid", "cisd", "ccd", "ccd4s", "ccd4st", "ccsd", "ccsd4t",
                          "ccsd4t#1", "ccsd4t#2"})
      v.push_back({w, Kind::unrestricted});
    for (const char* w :
         {"rihf", "rilhf", "rimp2", "lehf_n3", "le2hf_n3", "lemp2_n3", "le2mp2_n3"})
      v.push_back({w, Kind::fitted});
    return v;
  }();
  return all;
}

std::string upper(std::string s) {
  for (char& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return s;
}

// Every running entry of the two correlated dispatchers with analytic
// gradients has a case.
TEST(RepeatedEvaluations, CasesCoverEveryGradientWordOfTheDispatchers) {
  std::set<const talvero::method_entry*> covered;
  for (const Case& c : cases()) {
    const talvero::method_entry* e = talvero::method_find(upper(c.theory));
    ASSERT_NE(e, nullptr) << c.theory;
    covered.insert(e);
  }
  for (const talvero::method_entry& e : talvero::method_table()) {
    const bool dispatcher = e.route == talvero::method_route::conventional ||
                            e.route == talvero::method_route::fitted;
    if (dispatcher && e.status == talvero::method_status::runs &&
        (e.derivatives & talvero::method_derivative::gradient) != 0) {
      EXPECT_TRUE(covered.count(&e)) << talvero::method_display_word(e);
    }
  }
}

// Steps 4 to 7 of the numeric Hessian of a molecule like water: +x of the
// first hydrogen, +y, +z, then +x of the second hydrogen, the mirror image
// of the first step in y.
void expect_four_mirrored_gradients(const Case& c, const ChildResult& r, int np) {
  SCOPED_TRACE(std::string(c.theory) + (c.kind == Kind::unrestricted ? " triplet CH2" : "") +
               (c.kind == Kind::fitted ? " fitted" : "") + " on " + std::to_string(np));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("named timers exist"), std::string::npos);
  for (int k = 5; k <= 6; ++k) EXPECT_EQ(step_values(r.out, "num>", k, "E=").size(), 1u) << k;
  const std::vector<double> e4 = step_values(r.out, "num>", 4, "E="),
                            e7 = step_values(r.out, "num>", 7, "E=");
  const std::vector<double> g4 = step_values(r.out, "num>", 4, "G="),
                            g7 = step_values(r.out, "num>", 7, "G=");
  ASSERT_EQ(e4.size(), 1u) << r.out;
  ASSERT_EQ(e7.size(), 1u) << r.out;
  ASSERT_EQ(g4.size(), 9u) << r.out;
  ASSERT_EQ(g7.size(), 9u) << r.out;
  EXPECT_NEAR(e7[0], e4[0], 1e-9);
  // The mirror y -> -y exchanges the hydrogens (atoms 2 and 3).
  const int image[3] = {0, 2, 1};
  for (int a = 0; a < 3; ++a)
    for (int x = 0; x < 3; ++x)
      EXPECT_NEAR(g7[3 * a + x], (x == 1 ? -1.0 : 1.0) * g4[3 * image[a] + x], 1e-7)
          << a << " " << x;
}

TEST(RepeatedEvaluations, FourGradientsOfEveryWordOnOneProcess) {
  std::vector<std::string> inputs;
  for (const Case& c : cases()) inputs.push_back(input(c, "4,7"));
  const std::vector<ChildResult> runs = run_in_pairs(inputs);
  ASSERT_EQ(runs.size(), cases().size());
  for (std::size_t i = 0; i < runs.size(); ++i) expect_four_mirrored_gradients(cases()[i], runs[i], 1);
}

TEST(RepeatedEvaluations, FourGradientsOfEveryWordOnTwoProcesses) {
  for (const Case& c : cases())
    if (!c.one_process_only) expect_four_mirrored_gradients(c, run(input(c, "4,7"), 2), 2);
}

// The timer names of the end-of-run report (after the last date line).
std::set<std::string> final_timer_names(const std::string& out) {
  static const std::regex line(R"(\n time: (.*\S) +: )");
  const std::string tail = out.substr(std::min(out.rfind("\n date:"), out.size()));
  std::set<std::string> names;
  for (auto it = std::sregex_iterator(tail.begin(), tail.end(), line);
       it != std::sregex_iterator(); ++it)
    names.insert((*it)[1].str());
  return names;
}

// Ammonia with a mirror plane x = 0 through N and the first hydrogen (the
// mirror exchanges the other two).
const Geometry kAmmonia = {{7, 0.0, 0.0, 0.1127},
                           {1, 0.0, 0.9377, -0.2630},
                           {1, 0.8121, -0.4689, -0.2630},
                           {1, -0.8121, -0.4689, -0.2630}};

std::string ammonia_hessian(const std::string& steps) {
  std::ostringstream s;
  s << "$system memory=64 disk=-64 $end\n"
    << "$control task=hessian theory=ccsd4t basis=STO-3G $end\n"
    << "$scf convergence=1e-10 $end\n$integral cutij=1e-14 $end\n"
    << "$d2edr2 steps=" << steps << " $end\n"
    << molecule_group(kAmmonia, 1);
  return write_temp_file(s.str());
}

// Twenty evaluations of CCSD(T) (the reference and the first nineteen
// displacements of the numeric Hessian of ammonia) name the same timers as
// one, and the steps that the mirror relates give the same energies.
TEST(RepeatedEvaluations, TwentyEvaluationsOnTwoProcessesKeepTheTimerTable) {
  const ChildResult one = run(ammonia_hessian("4,4"), 2), twenty = run(ammonia_hessian("0,19,1"), 2);
  ASSERT_EQ(one.status, 0) << one.out;
  ASSERT_EQ(twenty.status, 0) << twenty.out;
  const std::regex total(R"(\n Total energy \(CCSD4T\) = )");
  EXPECT_EQ(std::distance(std::sregex_iterator(twenty.out.begin(), twenty.out.end(), total),
                          std::sregex_iterator()),
            20);
  const std::set<std::string> names = final_timer_names(twenty.out);
  EXPECT_GT(names.size(), 40u);
  EXPECT_EQ(names, final_timer_names(one.out));
  const auto e = [&](int k) {
    const std::vector<double> v = step_values(twenty.out, "num>", k, "E=");
    EXPECT_EQ(v.size(), 1u) << k;
    return v.empty() ? 0.0 : v[0];
  };
  // Steps 1 to 12 move the twelve coordinates forward, 13 on backward: N
  // along +x and -x; the first hydrogen along +x and -x; the second
  // hydrogen along -x and the third along +x; the second and the third
  // along +y, and along +z.
  const int same[][2] = {{1, 13}, {4, 16}, {19, 10}, {8, 11}, {9, 12}};
  for (const auto& s : same) EXPECT_NEAR(e(s[1]), e(s[0]), 1e-9) << s[0] << " " << s[1];
  EXPECT_NEAR(e(0), energy(twenty.out), 1e-9);
}

// A CCSD optimisation of ammonia, every electron correlated, ends at the
// energy of psi4 1.3.2's CCSD optimisation (black-box run by hand: 6-31G,
// pk integrals, all electrons, r_convergence 1e-11, g_convergence
// gau_verytight): -56.2932721546987, on one and two processes.
TEST(RepeatedEvaluations, CcsdOptimisationOfAmmoniaOnOneAndTwoProcessesMeetsTheReferenceProgram) {
  const double psi4_ccsd = -56.2932721546987;
  std::ostringstream s;
  s << "$system memory=64 disk=-64 $end\n"
    << "$control task=optimize theory=CCSD basis=6-31G $end\n"
    << "$scf convergence=1e-9 core=0 $end\n$optimize tolerance=3e-5 $end\n"
    << molecule_group({{7, 0.0, 0.0, 0.12},
                       {1, 0.0, 0.95, -0.27},
                       {1, 0.82, -0.47, -0.27},
                       {1, -0.82, -0.47, -0.27}},
                      1);
  const std::string in = write_temp_file(s.str());
  for (const int np : {1, 2}) {
    const ChildResult r = run(in, np);
    ASSERT_EQ(r.status, 0) << r.out;
    const std::size_t at = r.out.find("MOL> Energy = ");
    ASSERT_NE(at, std::string::npos) << r.out;
    EXPECT_NEAR(std::stod(r.out.substr(at + 14)), psi4_ccsd, 1e-7) << np;
  }
}

}  // namespace repeated_evaluations_test
} // namespace repeated_evaluations_e2e
