// End-to-end tasks VC and VXC (the local correlation potential of the
// method's density for the weights of the `scf` key wv): the Hartree-Fock
// density needs no correlation potential (F = E = the SCF energy, one
// iteration per weight) over stored and fitted integrals and for closed,
// restricted open and unrestricted shells; the exchange-correlation
// potential of the Hartree-Fock density over stored and fitted integrals
// agrees to the fit error; the relaxed MP2, the CISD, the CI-doubles and
// the CCSD densities are approached closer as the weight grows, the same on
// one and two processes, and two implementations of CID, and of CCSD, give
// one potential.
// The relaxed densities of RI-MP2, CAS-SCF, MCSCF, HF2 (of closed and of
// restricted open shells) and a CI-singles state and the local-exchange
// Hartree-Fock densities are targets too.
#include "energy_job_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace local_correlation_potential_e2e {
namespace local_correlation_potential_test {

using talvero::test::ChildResult;
using talvero::test::write_temp_file;
using namespace talvero::test::e2e;

std::string input(const std::string& task, const std::string& theory, const Geometry& g,
                  int mult, const std::string& scf = "", const std::string& sets = "") {
  std::ostringstream s;
  s << "$system memory=64 disk=-64 $end\n"
    << "$control task=" << task << " theory=" << theory << " basis=cc-pVDZ $end\n"
    << "$scf convergence=1e-7 " << scf << " $end\n"
    << molecule_group(g, mult, sets);
  return write_temp_file(s.str());
}

// One pass of the potential: its weight and its iteration lines.
struct Pass {
  double w = 0.0;
  struct It {
    double F, E, Ra, Rb, g;
  };
  std::vector<It> its;
};

std::vector<Pass> passes(const std::string& out) {
  std::vector<Pass> p;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    double w = 0.0;
    int K = 0;
    if (std::sscanf(line.c_str(), " Local Correlation Potential w=%lf K=%d", &w, &K) == 2) {
      p.push_back({w, {}});
      continue;
    }
    int it = 0;
    Pass::It x{};
    if (!p.empty() && std::sscanf(line.c_str(), " It=%d F=%lf E=%lf R=%lf,%lf g=%lf", &it, &x.F,
                                  &x.E, &x.Ra, &x.Rb, &x.g) == 6) {
      p.back().its.push_back(x);
    } else if (!p.empty() && std::sscanf(line.c_str(), " It=%d F=%lf E=%lf R=%lf g=%lf", &it,
                                         &x.F, &x.E, &x.Ra, &x.g) == 5) {
      x.Rb = x.Ra;
      p.back().its.push_back(x);
    }
  }
  return p;
}

std::string run_ok(const std::string& in, int np = 1) {
  const ChildResult r = run(in, np);
  EXPECT_EQ(r.status, 0) << r.out;
  return r.out;
}

// The three passes of the input each converge with a density error above
// the floor that falls with the weight; two processes give the same passes.
void expect_falling_passes_on_two_processes(const std::string& in, double floor) {
  const std::vector<Pass> one = passes(run_ok(in));
  const std::vector<Pass> two = passes(run_ok(in, 2));
  ASSERT_EQ(one.size(), 3u);
  ASSERT_EQ(two.size(), 3u);
  double last = 1.0;
  for (int k = 0; k < 3; ++k) {
    const Pass::It& a = one[k].its.back();
    EXPECT_LE(a.g, 1e-7);
    EXPECT_GT(a.Ra, floor);
    EXPECT_LT(a.Ra, last);
    last = a.Ra;
    EXPECT_NEAR(two[k].its.back().F, a.F, 2e-8);
    EXPECT_NEAR(two[k].its.back().Ra, a.Ra, 2e-8);
  }
}

TEST(LocalCorrelationPotentialJob, HartreeFockDensityNeedsNoCorrelationPotential) {
  struct Case {
    const char* name;
    std::string theory, scf, sets, energy_line;
    const Geometry& g;
    int mult;
  } cases[] = {
      {"RHF", "hf", "", "", " SCF Total Energy\\s*=\\s*(\\S+)", kWater, 1},
      {"RI-HF", "rihf", "", "cc-pVDZ&cc-pVDZ-JKFIT", " Total   Energy\\s*=\\s*(\\S+)", kWater, 1},
      {"ROHF", "hf", "restrict=1", "", " SCF Total Energy\\s*=\\s*(\\S+)", kHydroxyl, 2},
      {"UHF", "hf", "restrict=0", "", " SCF Total Energy\\s*=\\s*(\\S+)", kHydroxyl, 2},
      {"RI-ROHF", "rihf", "restrict=1", "cc-pVDZ&cc-pVDZ-JKFIT", " Total   Energy\\s*=\\s*(\\S+)",
       kHydroxyl, 2},
      {"RI-UHF", "rihf", "restrict=0", "cc-pVDZ&cc-pVDZ-JKFIT", " Total   Energy\\s*=\\s*(\\S+)",
       kHydroxyl, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = run_ok(input("vc", c.theory, c.g, c.mult, c.scf, c.sets));
    const double escf = number_after(out, c.energy_line);
    const std::vector<Pass> p = passes(out);
    ASSERT_EQ(p.size(), 3u) << out;
    const double w[3] = {1.0, 4.0, 16.0};
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(p[k].w, w[k]);
      ASSERT_EQ(p[k].its.size(), 1u) << out;
      EXPECT_NEAR(p[k].its[0].F, escf, 2e-8);
      EXPECT_NEAR(p[k].its[0].E, escf, 2e-8);
      EXPECT_LT(std::fabs(p[k].its[0].Ra) + std::fabs(p[k].its[0].Rb), 1e-8);
    }
    EXPECT_EQ(out.find(" c="), std::string::npos);
    // The kinetic energy of the final densities of each pass is the SCF
    // one (the conventional passes print it; the fitted ones do not, their
    // summary does).
    const bool fitted = c.theory == "rihf";
    EXPECT_EQ(talvero::test::count_of(out, " Kinetic Energy = "), fitted ? 1 : 3); // RI: summary
    if (!fitted) {
      const double t = number_after(out, " Kinetic   Energy =\\s*(\\S+)");
      std::istringstream lines(out);
      std::string line;
      while (std::getline(lines, line)) {
        if (line.starts_with(" Kinetic Energy = ")) {
          EXPECT_NEAR(std::stod(line.substr(18)), t, 2e-8);
        }
      }
    }
  }
}

// The weight sequences of wv: one weight for wv = 1, six up to 1024 for
// wv = 3000.
TEST(LocalCorrelationPotentialJob, WeightsFollowTheKeyWv) {
  for (const auto& [wv, expected] :
       {std::pair<std::string, std::vector<double>>{"1", {1.0}},
        {"3000", {1.0, 4.0, 16.0, 64.0, 256.0, 1024.0}}}) {
    const std::string out = run_ok(input("vc", "hf", kWater, 1, "wv=" + wv));
    std::vector<double> w;
    for (const Pass& p : passes(out)) w.push_back(p.w);
    EXPECT_EQ(w, expected) << out;
    EXPECT_EQ(talvero::test::count_of(out, " Kinetic Energy = "), int(expected.size()));
  }
}

// The exchange-correlation potential of the Hartree-Fock density: the
// density error left at each weight is the same over stored and fitted
// integrals up to the fit error, and falls with the weight; the fitted
// passes are the same on two processes.
TEST(LocalCorrelationPotentialJob, StoredAndFittedIntegralsAgree) {
  const std::vector<Pass> stored = passes(run_ok(input("vxc", "hf", kWater, 1)));
  const std::string fit = input("vxc", "rihf", kWater, 1, "", "cc-pVDZ&cc-pVDZ-JKFIT");
  const std::vector<Pass> fitted = passes(run_ok(fit));
  const std::vector<Pass> fitted2 = passes(run_ok(fit, 2));
  ASSERT_EQ(stored.size(), 3u);
  ASSERT_EQ(fitted.size(), 3u);
  ASSERT_EQ(fitted2.size(), 3u);
  double last = 1.0;
  for (int k = 0; k < 3; ++k) {
    const double r = stored[k].its.back().Ra, rf = fitted[k].its.back().Ra;
    EXPECT_LT(stored[k].its.back().g, 1e-7);
    EXPECT_LT(fitted[k].its.back().g, 1e-7);
    EXPECT_NEAR(rf / r, 1.0, 2e-3);
    EXPECT_NEAR(fitted2[k].its.back().F, fitted[k].its.back().F, 2e-8); // printed to 1e-8
    EXPECT_LT(r, last);
    last = r;
  }
}

// The relaxed MP2 density (closed shell, unrestricted and restricted open
// shell), the CISD density and the relaxed CI-doubles and CCSD densities
// of a closed shell: every pass
// converges, the density error falls with the weight; two processes give
// the same passes.
TEST(LocalCorrelationPotentialJob, CorrelatedDensityOnOneAndTwoProcesses) {
  struct Case {
    const char* name;
    const char* theory;
    const Geometry& g;
    int mult;
    const char* scf;
  } cases[] = {{"water MP2", "mp2", kWater, 1, ""},
               {"OH unrestricted MP2", "mp2", kHydroxyl, 2, "restrict=0"},
               {"OH restricted open-shell MP2", "mp2", kHydroxyl, 2, "restrict=1"},
               {"water CISD", "ci(2)", kWater, 1, ""},
               {"water CI doubles", "cid_old", kWater, 1, ""},
               {"water CCSD", "ccsd", kWater, 1, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string in = input("vc", c.theory, c.g, c.mult, c.scf);
    const std::vector<Pass> one = passes(run_ok(in));
    const std::vector<Pass> two = passes(run_ok(in, 2));
    ASSERT_EQ(one.size(), 3u);
    ASSERT_EQ(two.size(), 3u);
    double last = 1.0;
    for (int k = 0; k < 3; ++k) {
      const Pass::It& a = one[k].its.back();
      EXPECT_LE(a.g, 1e-7);
      EXPECT_GT(a.Ra + a.Rb, 0.0);
      EXPECT_LT(a.Ra + a.Rb, last);
      last = a.Ra + a.Rb;
      EXPECT_NEAR(two[k].its.back().F, a.F, 2e-8); // printed to 1e-8
      EXPECT_NEAR(two[k].its.back().Ra, a.Ra, 2e-8);
    }
  }
}

// One relaxed density from two implementations: CID of the closed-shell
// family and the CI doubles over dealt amplitudes; CCSD of the closed-shell
// family and of the spin-blocked family over unrestricted orbitals (equal
// to the restricted ones for water). Every pass ends at the same
// functional, energy and density error (of each spin).
TEST(LocalCorrelationPotentialJob, TwoImplementationsOfOneDensityGiveOnePotential) {
  struct Case {
    const char *theory, *scf;
  } pairs[][2] = {{{"cid", ""}, {"cid_old", ""}}, {{"ccsd", ""}, {"ccsd", "restrict=0"}}};
  for (const auto& pair : pairs) {
    SCOPED_TRACE(std::string(pair[1].theory) + " " + pair[1].scf);
    const std::vector<Pass> a = passes(run_ok(input("vc", pair[0].theory, kWater, 1, pair[0].scf)));
    const std::vector<Pass> b = passes(run_ok(input("vc", pair[1].theory, kWater, 1, pair[1].scf)));
    ASSERT_EQ(a.size(), 3u);
    ASSERT_EQ(b.size(), 3u);
    for (int k = 0; k < 3; ++k) {
      const Pass::It &x = a[k].its.back(), &y = b[k].its.back();
      EXPECT_LE(x.g, 1e-7);
      EXPECT_LE(y.g, 1e-7);
      EXPECT_NEAR(y.F, x.F, 2e-8) << k;
      EXPECT_NEAR(y.E, x.E, 2e-8) << k;
      EXPECT_NEAR(y.Ra, x.Ra, 2e-8) << k;
      EXPECT_NEAR(y.Rb, x.Rb, 2e-8) << k;
    }
  }
}

// The relaxed RI-MP2 density of the fitted gradient chain (closed shell and
// unrestricted): at each weight the density error left is that of the
// relaxed MP2 density over the stored integrals up to the fit error; every
// pass converges; two processes give the same passes.
TEST(LocalCorrelationPotentialJob, FittedMp2DensityMatchesStoredMp2) {
  struct Case {
    const char* name;
    const Geometry& g;
    int mult;
    const char* scf;
  } cases[] = {{"water", kWater, 1, ""}, {"OH unrestricted", kHydroxyl, 2, "restrict=0"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Pass> stored = passes(run_ok(input("vc", "mp2", c.g, c.mult, c.scf)));
    const std::string fit = input("vc", "rimp2", c.g, c.mult, c.scf, "cc-pVDZ&cc-pVDZ-JKFIT");
    const std::vector<Pass> fitted = passes(run_ok(fit));
    const std::vector<Pass> fitted2 = passes(run_ok(fit, 2));
    ASSERT_EQ(stored.size(), 3u);
    ASSERT_EQ(fitted.size(), 3u);
    ASSERT_EQ(fitted2.size(), 3u);
    for (int k = 0; k < 3; ++k) {
      const Pass::It& s = stored[k].its.back();
      const Pass::It& f = fitted[k].its.back();
      EXPECT_LE(f.g, 1e-7);
      EXPECT_NEAR(f.Ra / s.Ra, 1.0, 5e-3);
      EXPECT_NEAR(f.Rb / s.Rb, 1.0, 5e-3);
      EXPECT_NEAR(fitted2[k].its.back().F, f.F, 2e-8); // printed to 1e-8
      EXPECT_NEAR(fitted2[k].its.back().Ra, f.Ra, 2e-8);
    }
  }
}

std::string input_with(const std::string& control, const Geometry& g, int mult,
                       const std::string& scf, const std::string& mcscf) {
  std::ostringstream s;
  s << "$system memory=64 disk=-64 $end\n"
    << "$control task=vc " << control << " $end\n"
    << "$scf convergence=1e-7 " << scf << " $end\n";
  if (!mcscf.empty()) s << "$mcscf " << mcscf << " $end\n";
  s << molecule_group(g, mult);
  return write_temp_file(s.str());
}

// A target that is the Hartree-Fock density of the run: each of the three
// passes ends at once (one iteration, no density error for either spin,
// F = E = the SCF energy).
void expect_hartree_fock_passes(const std::string& out) {
  const double escf = number_after(out, " SCF Total Energy\\s*=\\s*(\\S+)");
  const std::vector<Pass> hf = passes(out);
  ASSERT_EQ(hf.size(), 3u);
  for (const Pass& q : hf) {
    ASSERT_EQ(q.its.size(), 1u) << out;
    EXPECT_NEAR(q.its[0].F, escf, 2e-8);
    EXPECT_NEAR(q.its[0].E, escf, 2e-8);
    EXPECT_LT(std::fabs(q.its[0].Ra), 1e-8);
    EXPECT_LT(std::fabs(q.its[0].Rb), 1e-8);
  }
}

// The relaxed densities of the multiconfiguration references: with every
// orbital active CAS-SCF and MCSCF are the full CI, whose density the
// determinant CI gives by another route, so every pass is the same; with one
// doubly occupied active orbital CAS-SCF is Hartree-Fock, whose density
// needs no correlation potential (one iteration, R = 0, F = E = the SCF
// energy). Two processes give the same passes.
TEST(LocalCorrelationPotentialJob, MulticonfigurationDensities) {
  const std::string full = "occupied=5 virtual=2 convergence=1e-8";
  const std::vector<Pass> ci =
      passes(run_ok(input_with("theory=ci(10) basis=STO-3G", kWater, 1, "core=0", "")));
  ASSERT_EQ(ci.size(), 3u);
  struct Case {
    const char* name;
    const char* control;
    int np;
  } cases[] = {{"CAS-SCF", "theory=casscf basis=STO-3G", 1},
               {"CAS-SCF, two processes", "theory=casscf basis=STO-3G", 2},
               {"MCSCF", "theory=mcscf basis=STO-3G", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Pass> p =
        passes(run_ok(input_with(c.control, kWater, 1, "core=0", full), c.np));
    ASSERT_EQ(p.size(), 3u);
    for (int k = 0; k < 3; ++k) {
      EXPECT_LE(p[k].its.back().g, 1e-7);
      EXPECT_GT(p[k].its.back().Ra, 1e-5);
      EXPECT_NEAR(p[k].its.back().Ra, ci[k].its.back().Ra, 2e-8); // printed to 1e-8
      EXPECT_NEAR(p[k].its.back().F, ci[k].its.back().F, 2e-8);
    }
  }
  expect_hartree_fock_passes(run_ok(input_with("theory=casscf basis=cc-pVDZ", kWater, 1, "",
                                                "occupied=1 virtual=0 convergence=1e-8")));
}

// The spin densities of open-shell CAS-SCF and MCSCF states (stationary in
// orbitals and CI, so the final densities need no response): with the
// singly occupied orbital alone active both are ROHF, whose densities need
// no potential; with three active orbitals the two drivers reach one state,
// whose passes agree with each other and on two processes. A state of an
// open-shell CAS-SCF average stops.
TEST(LocalCorrelationPotentialJob, OpenShellMulticonfigurationDensities) {
  for (const char* theory : {"theory=casscf basis=STO-3G", "theory=mcscf basis=STO-3G"}) {
    SCOPED_TRACE(theory);
    expect_hartree_fock_passes(
        run_ok(input_with(theory, kHydroxyl, 2, "restrict=1", "occupied=1 virtual=0 convergence=1e-8")));
  }
  const std::string space = "occupied=2 virtual=1 convergence=1e-8 iterations=300";
  const std::vector<Pass> cas =
      passes(run_ok(input_with("theory=casscf basis=cc-pVDZ", kHydroxyl, 2, "restrict=1", space)));
  ASSERT_EQ(cas.size(), 3u);
  struct Case {
    const char* name;
    const char* control;
    int np;
  } cases[] = {{"CAS-SCF, two processes", "theory=casscf basis=cc-pVDZ", 2},
               {"MCSCF", "theory=mcscf basis=cc-pVDZ", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Pass> p = passes(run_ok(input_with(c.control, kHydroxyl, 2, "restrict=1", space), c.np));
    ASSERT_EQ(p.size(), 3u);
    for (int k = 0; k < 3; ++k) {
      EXPECT_LE(p[k].its.back().g, 1e-7);
      EXPECT_GT(p[k].its.back().Rb, 1e-5);
      EXPECT_NEAR(p[k].its.back().F, cas[k].its.back().F, 2e-8); // printed to 1e-8
      EXPECT_NEAR(p[k].its.back().Ra, cas[k].its.back().Ra, 2e-8);
      EXPECT_NEAR(p[k].its.back().Rb, cas[k].its.back().Rb, 2e-8);
    }
  }
  const ChildResult r = run(input_with("theory=casscf basis=STO-3G state=0,2 weight=1,1", kHydroxyl, 2,
                                       "restrict=1", "occupied=2 virtual=1 convergence=1e-8"));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find(" not available in this version: spin densities of a state of a state-averaged"
                       " open-shell CAS-SCF"),
            std::string::npos)
      << r.out;
}

// The relaxed density of a CI-singles state: every pass converges, the
// density error falls with the weight and stays well above that of the
// ground-state methods (an excited state is no ground-state determinant's);
// two processes give the same passes. The spin-flip states stop.
TEST(LocalCorrelationPotentialJob, SinglesStateDensityAndStops) {
  // At convergence=1e-7 the last pass may stop, by rounding, at a
  // stationary point above the minimum (F = -75.66227 against -75.68926)
  // before the step finds the descent: the tighter threshold reaches the
  // minimum on one and two processes.
  ASSERT_NO_FATAL_FAILURE(expect_falling_passes_on_two_processes(
      input_with("theory=cis basis=cc-pVDZ state=1,1", kWater, 1, "convergence=1e-8", ""),
      1e-3));
  // The lowest singles state of the NH2 radical (a beta electron moved
  // between the two highest orbitals) is the lowest state of its symmetry:
  // by the last weight one determinant of the other occupation reproduces
  // its spin densities closely; the beta error, the moved electron's, is the
  // larger at the first weight.
  {
    const Geometry nh2 = {{7, 0.0, 0.0, 0.15097}, {1, 0.0, 0.80229, -0.52008},
                          {1, 0.0, -0.80229, -0.52008}};
    const std::string in =
        input_with("theory=cis basis=cc-pVDZ state=1,1", nh2, 2, "restrict=0", "");
    const std::vector<Pass> one = passes(run_ok(in));
    const std::vector<Pass> two = passes(run_ok(in, 2));
    ASSERT_EQ(one.size(), 3u);
    ASSERT_EQ(two.size(), 3u);
    for (int k = 0; k < 3; ++k) {
      EXPECT_LE(one[k].its.back().g, 1e-7);
      EXPECT_NEAR(two[k].its.back().F, one[k].its.back().F, 2e-8);
      EXPECT_NEAR(two[k].its.back().Rb, one[k].its.back().Rb, 2e-8);
    }
    EXPECT_GT(one[0].its.back().Rb, 10.0 * one[0].its.back().Ra);
    EXPECT_LT(one[2].its.back().Ra + one[2].its.back().Rb, 1e-4);
  }
  struct Stop {
    std::string in;
    const char* message;
  } stops[] = {
      {input_with("theory=cism basis=cc-pVDZ", kHydroxyl, 2, "restrict=0", ""),
       "the one-particle density of the method for the local correlation potentials for CISM:"
       " the method forms no relaxed density; theory=hf, mp2"},
  };
  for (const Stop& s : stops) {
    const ChildResult r = run(s.in);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(" not available in this version: " + std::string(s.message)),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("Local Correlation Potential"), std::string::npos);
  }
}

// The relaxed HF2 densities of a closed shell and of a restricted open
// shell (its two relaxed spin densities): without core functions in a
// minimal basis HF2 is Hartree-Fock (ROHF for the radical), whose density
// needs no potential (one iteration per weight, R = 0 for both spins, F = E
// = the SCF energy); in cc-pVDZ every pass converges and the density error
// falls with the weight, the same on two processes.
TEST(LocalCorrelationPotentialJob, ValenceSpaceSecondOrderDensity) {
  for (const auto& [g, mult, scf] :
       {std::tuple{kWater, 1, "core=0"}, std::tuple{kHydroxyl, 2, "core=0 restrict=1"}}) {
    SCOPED_TRACE(mult);
    expect_hartree_fock_passes(run_ok(input_with("theory=hf2 basis=STO-3G", g, mult, scf, "")));
  }
  ASSERT_NO_FATAL_FAILURE(expect_falling_passes_on_two_processes(
      input_with("theory=hf2 basis=cc-pVDZ", kWater, 1, "", ""), 0.0));
  const std::string open =
      input_with("theory=hf2 basis=cc-pVDZ", kHydroxyl, 2, "restrict=1", "");
  ASSERT_NO_FATAL_FAILURE(expect_falling_passes_on_two_processes(open, 0.0));
  const std::vector<Pass> beta = passes(run_ok(open));
  ASSERT_EQ(beta.size(), 3u);
  for (int k = 1; k < 3; ++k) EXPECT_LT(beta[k].its.back().Rb, beta[k - 1].its.back().Rb);
}

// The densities of the local-exchange Hartree-Fock words, over the full
// fitted integrals: the robust pair fit's density is that of RI-HF to the
// fit error, so the passes end on the RI-HF determinant (R = 0, F = E = the
// RI-HF energy); the plain pair fit's density differs (its energy is not
// bounded by RI-HF), every pass converges and the error falls with the
// weight. The local-fit MP2 has no density and stops.
TEST(LocalCorrelationPotentialJob, LocalExchangeDensities) {
  const std::string sets = "cc-pVDZ&cc-pVDZ-JKFIT";
  const double erihf =
      number_after(run_ok(input("energy", "rihf", kWater, 1, "", sets)),
                   " Total   Energy\\s*=\\s*(\\S+)");
  const std::vector<Pass> robust = passes(run_ok(input("vc", "le2hf_n3", kWater, 1, "", sets)));
  const std::vector<Pass> plain = passes(run_ok(input("vc", "lehf_n3", kWater, 1, "", sets)));
  ASSERT_EQ(robust.size(), 3u);
  ASSERT_EQ(plain.size(), 3u);
  double last = 1.0;
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(robust[k].its.back().F, erihf, 2e-8);
    EXPECT_LT(robust[k].its.back().Ra, 1e-8);
    const Pass::It& a = plain[k].its.back();
    EXPECT_LE(a.g, 1e-7);
    EXPECT_GT(a.Ra, 1e-6);
    EXPECT_LT(a.Ra, last);
    last = a.Ra;
  }
  const ChildResult r = run(input("vc", "lemp2_n3", kWater, 1, "", sets));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find(" not available in this version: the one-particle density of the method"
                       " for the local correlation potentials for LEMP2_N3: theory=rihf, rimp2"),
            std::string::npos)
      << r.out;
}

}  // namespace local_correlation_potential_test
} // namespace
