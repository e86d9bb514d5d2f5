// End-to-end scalar-relativistic (four = 1) runs of the fitted-density
// theories RIDFT (stored and integral-direct) and TDDFT: with the speed of
// light scaled up their energies, excitation energies and gradients equal
// the non-relativistic ones; at the physical speed of light RIDFT minimises
// the same fitted-density energy as the scalar-relativistic DFT, and its
// analytic gradient matches central differences of the energies; one and
// two processes agree. Hybrid RIDFT takes its fitted exact exchange over the
// same scalar-relativistic pair densities: its energy and gradient pass the
// same checks, and the relativistic shift of exact exchange alone is that
// of the four-centre Hartree-Fock energy. The open-shell singlet SCF, whose
// integrals are the non-relativistic ones, stops.
#include "energy_job_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace relativistic_fitted_e2e {
namespace relativistic_fitted_test {

using talvero::test::ChildResult;
using talvero::test::write_temp_file;
using namespace talvero::test::e2e;

// He and H: the STO-3G s shell and three diffuse s shells each; with four = 1
// the small-component contraction (third column) repeats the large one.
std::string library(const std::string& header, bool relativistic) {
  const std::vector<std::pair<int, std::vector<SShell>>> elements = {
      {1, {{{3.42525091, 0.15432897}, {0.62391373, 0.53532814}, {0.16885540, 0.44463454}},
           {{0.3, 1.0}},
           {{0.08, 1.0}},
           {{0.03, 1.0}}}},
      {2, {{{6.36242139, 0.15432897}, {1.15892300, 0.53532814}, {0.31364979, 0.44463454}},
           {{0.5, 1.0}},
           {{0.15, 1.0}},
           {{0.05, 1.0}}}}};
  return s_shell_library(header, relativistic, elements);
}

// c: "" (non-relativistic), "1e6" (scaled up) or "old" (physical).
// TDDFT converges its states and its response to the SCF convergence
// value: a tight one exhausts the few single excitations of this basis
// before the residuals reach it.
std::string input(const std::string& c, const std::string& control,
                  const std::string& groups = "", const std::string& functional = "pbe") {
  const bool td = control.find("tddft") != std::string::npos;
  const bool rel = !c.empty();
  const std::string lib =
      library(rel ? "c137 = " + std::string(c == "old" ? "137.0359895" : c) + "\n nuc = 0" : "",
              rel);
  std::ostringstream s;
  s << "$system memory=64 disk=-64 $end\n"
    << "$control basis=" << lib << " " << control;
  if (rel) s << " four=1 a137=" << c;
  s << " $end\n$dft functional=" << functional << " $end\n$scf convergence="
    << (td ? "1e-7" : "1e-10") << " $end\n" << groups
    << "$molecule units=b charge=0 mult=1\n cartesian\n"
    << " 2 0 0 0\n 1 0 0 1.5\n 1 0.3 0 -1.4\n$end\n";
  return write_temp_file(s.str());
}

std::vector<double> excitation_energies(const std::string& out) {
  std::vector<double> v;
  const std::regex row(" state +\\d+: E = +\\S+, DE = +(\\S+),");
  for (std::sregex_iterator i(out.begin(), out.end(), row), e; i != e; ++i)
    v.push_back(std::stod((*i)[1]));
  return v;
}

struct Case {
  const char* name;
  const char* control;
  const char* groups;
};

const Case kCases[] = {
    {"RIDFT", "theory=ridft", ""},
    {"RIDFT direct", "theory=ridft", "$integral direct=1 $end\n"},
    {"TDDFT", "theory=tddft state=2,2", ""},
};

// c = 1e6: energy (TDDFT: SCF plus the second state's excitation energy),
// the printed excitation energies and the analytic gradient as without the
// relativistic terms.
TEST(RelativisticFitted, LargeSpeedOfLightGivesNonRelativisticResults) {
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.name);
    const std::string control = std::string("task=gradient ") + k.control;
    const ChildResult nr = run(input("", control, k.groups));
    const ChildResult sr = run(input("1e6", control, k.groups));
    ASSERT_EQ(nr.status, 0) << nr.out;
    ASSERT_EQ(sr.status, 0) << sr.out;
    EXPECT_NEAR(energy(sr.out), energy(nr.out), 1e-8);
    const std::vector<double> wn = excitation_energies(nr.out), ws = excitation_energies(sr.out);
    ASSERT_EQ(ws.size(), wn.size());
    for (std::size_t i = 0; i < wn.size(); ++i) EXPECT_NEAR(ws[i], wn[i], 1e-6); // printed to 1e-6
    const std::vector<double> gn = section_values(nr.out, "eng>", "G="),
                              gs = section_values(sr.out, "eng>", "G=");
    ASSERT_EQ(gn.size(), 9u) << nr.out;
    ASSERT_EQ(gs.size(), 9u) << sr.out;
    for (std::size_t i = 0; i < 9; ++i) EXPECT_NEAR(gs[i], gn[i], 1e-7) << i;
  }
}

// At the physical speed of light RIDFT (stored and direct) is the
// scalar-relativistic fitted-density DFT. The two theories differ by their
// grids (built from different densities, a few 1e-6 here), a difference
// that cancels in the relativistic shift E(four=1) - E(four=0); the shift
// itself is far larger.
TEST(RelativisticFitted, RiDftIsTheScalarRelativisticFittedDft) {
  double E[2][2];
  for (int rel = 0; rel < 2; ++rel)
    for (int ri = 0; ri < 2; ++ri) {
      const ChildResult r =
          run(input(rel ? "old" : "", ri ? "task=energy theory=ridft" : "task=energy theory=dft"));
      ASSERT_EQ(r.status, 0) << r.out;
      E[rel][ri] = energy(r.out);
    }
  const ChildResult direct =
      run(input("old", "task=energy theory=ridft", "$integral direct=1 $end\n"));
  ASSERT_EQ(direct.status, 0) << direct.out;
  EXPECT_NEAR(E[1][1] - E[0][1], E[1][0] - E[0][0], 1e-8);
  EXPECT_NEAR(energy(direct.out), E[1][1], 1e-8);
  EXPECT_LT(E[1][1], E[0][1] - 1e-5);
}

// The numeric-Hessian runs keep the grid of the reference geometry, which
// the analytic gradient differentiates whatever its size: a grid coarser
// than the default (accuracy 1e-7) halves their time.
const std::string kDerivativeGrid = "$grid accuracy=1e-7 $end\n";

// The analytic RIDFT gradient (stored and integral-direct) against the
// energies of a numeric-Hessian run (+h along each coordinate, then -h).
TEST(RelativisticFitted, RiDftGradientMatchesDifferences) {
  for (const char* groups : {"", "$integral direct=1 $end\n"}) {
    SCOPED_TRACE(groups);
    ASSERT_NO_FATAL_FAILURE(expect_gradient_matches_differences(input(
        "old", "task=hessian derivative=numeric theory=ridft", groups + kDerivativeGrid)));
  }
}

// The same energies (and RIDFT gradients) on one and two processes at the
// physical speed of light.
TEST(RelativisticFitted, SameOnTwoProcesses) {
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.name);
    const bool gradient = std::string(k.control).find("ridft") != std::string::npos;
    const std::string in =
        input("old", std::string(gradient ? "task=gradient " : "task=energy ") + k.control,
              k.groups);
    const ChildResult one = run(in, 1), two = run(in, 2);
    ASSERT_EQ(one.status, 0) << one.out;
    ASSERT_EQ(two.status, 0) << two.out;
    EXPECT_NEAR(energy(two.out), energy(one.out), 1e-9);
    if (!gradient) continue;
    const std::vector<double> g1 = section_values(one.out, "eng>", "G="),
                              g2 = section_values(two.out, "eng>", "G=");
    ASSERT_EQ(g1.size(), 9u) << one.out;
    ASSERT_EQ(g2.size(), 9u) << two.out;
    for (std::size_t i = 0; i < 9; ++i) EXPECT_NEAR(g2[i], g1[i], 1e-8) << i;
  }
}

// The orbital-density nonlocal C6 term has no scalar-relativistic form:
// it stops naming what is missing.
TEST(RelativisticFitted, OrbitalDensityNonlocalCorrelationStops) {
  const ChildResult r = run(input("old", "task=energy theory=ridft", "", "rpw86pbevv"));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("not available in this version: nonlocal correlation with the"
                       " scalar-relativistic"),
            std::string::npos)
      << r.out;
}

// Hybrid RIDFT with the fitted exact exchange of the scalar-relativistic
// pair densities: PBE0 stored and integral-direct, and a range-separated
// exchange.
struct HybridCase {
  const char* functional;
  const char* groups;
};
const HybridCase kHybrids[] = {
    {"pbe1", ""}, {"pbe1", "$integral direct=1 $end\n"}, {"lrpbe(3)", ""}};

// c = 1e6: energy and analytic gradient as without the relativistic terms.
TEST(RelativisticFitted, HybridLargeSpeedOfLightGivesNonRelativisticResults) {
  for (const HybridCase& k : kHybrids) {
    SCOPED_TRACE(std::string(k.functional) + " " + k.groups);
    const ChildResult nr = run(input("", "task=gradient theory=ridft", k.groups, k.functional));
    const ChildResult sr = run(input("1e6", "task=gradient theory=ridft", k.groups, k.functional));
    ASSERT_NO_FATAL_FAILURE(expect_same_energy_and_gradient(nr, sr, 1e-8, 1e-7));
  }
}

// At the physical speed of light: the analytic gradient against central
// differences of the energies of a numeric-Hessian run (the direct
// gradient equals the stored one, below).
TEST(RelativisticFitted, HybridGradientMatchesDifferences) {
  for (const HybridCase& k : {kHybrids[0], kHybrids[2]}) {
    SCOPED_TRACE(std::string(k.functional) + " " + k.groups);
    ASSERT_NO_FATAL_FAILURE(expect_gradient_matches_differences(
        input("old", "task=hessian derivative=numeric theory=ridft",
              std::string(k.groups) + kDerivativeGrid, k.functional)));
  }
}

// The stored tensor and the recomputed rows are two separate evaluations of
// the relativistic three-centre integrals: the same energy and gradient,
// on one and two processes.
TEST(RelativisticFitted, HybridStoredDirectAndTwoProcessesAgree) {
  const std::string stored = input("old", "task=gradient theory=ridft", "", "pbe1");
  const std::string direct =
      input("old", "task=gradient theory=ridft", "$integral direct=1 $end\n", "pbe1");
  // The single-process runs side by side on the two reserved cores; the
  // stored one on one process is the reference of the others.
  const std::vector<ChildResult> ones = run_together({stored, direct});
  ASSERT_EQ(ones.size(), 2u);
  const ChildResult results[] = {ones[0], run(stored, 2), ones[1], run(direct, 2)};
  std::vector<std::pair<double, std::vector<double>>> runs;
  for (const ChildResult& r : results) {
    ASSERT_EQ(r.status, 0) << r.out;
    runs.emplace_back(energy(r.out), section_values(r.out, "eng>", "G="));
    ASSERT_EQ(runs.back().second.size(), 9u) << r.out;
  }
  for (std::size_t k = 1; k < runs.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_NEAR(runs[k].first, runs[0].first, 1e-8);
    for (std::size_t i = 0; i < 9; ++i) EXPECT_NEAR(runs[k].second[i], runs[0].second[i], 1e-7);
  }
}

// Exact exchange alone (functional HF): the relativistic shift
// E(four=1) - E(four=0) of the fitted exchange equals that of the
// four-centre Hartree-Fock energy, whose fitting errors (a few 1e-3 in this
// small fit basis) cancel in the shift. Exchange over the plain pair
// densities would miss about 9e-5 of it.
TEST(RelativisticFitted, FittedExactExchangeShiftMatchesFourCentreHartreeFock) {
  double shift[2];
  for (int ri = 0; ri < 2; ++ri) {
    const std::string control = ri ? "task=energy theory=ridft" : "task=energy theory=hf";
    const ChildResult nr = run(input("", control, "", "hf"));
    const ChildResult sr = run(input("old", control, "", "hf"));
    ASSERT_EQ(nr.status, 0) << nr.out;
    ASSERT_EQ(sr.status, 0) << sr.out;
    shift[ri] = energy(sr.out) - energy(nr.out);
  }
  EXPECT_LT(shift[0], -5e-5);
  EXPECT_NEAR(shift[1], shift[0], 1e-6);
}

// The open-shell singlet SCF runs over the non-relativistic integrals: with
// four=1 it stops before its SCF, on one and on two processes, instead of
// reporting the four=0 energy.
TEST(RelativisticFitted, OpenShellSingletStopsBeforeItsScfOnOneAndTwoProcesses) {
  const std::string in = input("old", "task=energy theory=osdft");
  for (int np : {1, 2}) {
    SCOPED_TRACE(np);
    const ChildResult r = run(in, np);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("not available in this version: the open-shell singlet SCF (OSDFT) with"
                         " a relativistic Hamiltonian (four != 0)"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("Total energy"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("eng>"), std::string::npos) << r.out;
  }
}

}  // namespace relativistic_fitted_test
} // namespace
