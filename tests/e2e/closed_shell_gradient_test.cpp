// End-to-end gradients of the closed-shell distributed family over the
// stored integrals of distorted water (all electrons correlated): the
// relaxed densities, the orbital response and the two-particle density over
// the integral record against central differences (step 1e-4 bohr) of this
// program's own energies (an ionised state among them); the same gradient
// on one, two and three processes and with either ladder; the
// relaxed-density dipole against the finite-field derivative of the
// energy; the family starts no more named
// timers than it reserves at its start.
#include "correlation/coupled_cluster/closed_shell_dispatch.hpp"
#include "energy_job_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace closed_shell_gradient_e2e {
namespace closed_shell_gradient_test {

using talvero::test::ChildResult;
using talvero::test::write_temp_file;
using namespace talvero::test::e2e;

std::string input(const Geometry& g, const std::string& task, const std::string& theory,
                  const std::string& basis, const std::string& ci,
                  const std::string& field = "", const std::string& state = "") {
  std::ostringstream s;
  s << "$system memory=64 disk=-64 $end\n"
    << "$control task=" << task << " theory=" << theory << " basis=" << basis;
  if (!field.empty()) s << " field=" << field;
  if (!state.empty()) s << " state=" << state;
  s << " $end\n"
    << "$scf convergence=1e-10 core=0 $end\n"
    << "$integral cutij=1e-14 $end\n"
    << "$ci " << ci << " $end\n"
    << molecule_group(g, 1);
  return write_temp_file(s.str());
}

struct Case {
  const char* theory;
  const char* basis;
  const char* ci;
  std::vector<int> coords; // Cartesian components checked by differences
  const char* state = "";   // the state selector of the excited-state words
};

std::vector<double> gradient_of(const Case& c, int np) {
  const ChildResult r = run(input(kWaterDistorted, "gradient", c.theory, c.basis, c.ci, "", c.state), np);
  EXPECT_EQ(r.status, 0) << c.theory << "\n" << r.out;
  return section_values(r.out, "eng>", "G=");
}

TEST(ClosedShellGradient, AgainstEnergyDifferences) {
  const Case cases[] = {
      {"CID", "STO-3G", "v4=1", {1, 5}},     {"CID", "STO-3G", "v4=0", {2}},
      {"CISD", "STO-3G", "v4=1", {3, 8}},    {"CISD", "STO-3G", "v4=0", {1}},
      {"CCD", "6-31G", "v4=1", {4, 6}},      {"CCD", "STO-3G", "v4=0", {0}},
      {"CCSD", "6-31G", "v4=0", {6}},        {"CCSD", "STO-3G", "v4=1", {1, 5}},
      {"MP3", "6-31G", "v4=0", {6}},         {"MP4SDQ", "STO-3G", "v4=0", {8}},
      {"MP4SDTQ", "STO-3G", "v4=1", {1}},    {"CCD4S", "STO-3G", "v4=0", {8}},
      {"CCD4ST", "STO-3G", "v4=1", {1}},     {"CCSD4T", "STO-3G", "v4=0", {2}},
      {"CCSD4T#1", "STO-3G", "v4=1", {1}},   {"CCSD4T#2", "STO-3G", "v4=1", {1}},
      // The second ionised state (state 0 is the reference).
      {"CISDI", "STO-3G", "v4=1", {1, 8}, "2,3"},
  };
  const double h = 1e-4;
  for (const Case& c : cases) {
    const std::vector<double> g = gradient_of(c, 2);
    ASSERT_EQ(g.size(), 9u) << c.theory;
    for (const int k : c.coords) {
      auto moved_input = [&](double d) {
        Geometry moved = kWaterDistorted;
        double* x[3] = {&moved[k / 3].x, &moved[k / 3].y, &moved[k / 3].z_};
        *x[k % 3] += d * kBohrAngstrom;
        return input(moved, "energy", c.theory, c.basis, c.ci, "", c.state);
      };
      // Both steps at once on the two cores the test reserves.
      const std::vector<ChildResult> s = run_together({moved_input(h), moved_input(-h)});
      for (const ChildResult& r : s) EXPECT_EQ(r.status, 0) << r.out;
      EXPECT_NEAR(g[k], (energy(s[0].out) - energy(s[1].out)) / (2.0 * h), 1e-6)
          << c.theory << " " << c.ci << " " << k;
    }
  }
}

// The gradient does not depend on the number of processes nor on the
// ladder (to the printed digits).
TEST(ClosedShellGradient, SameOnAnyProcessCountAndLadder) {
  for (const char* theory : {"CISD", "CCSD"}) {
    const std::vector<double> ref = gradient_of({theory, "STO-3G", "v4=1", {}}, 1);
    ASSERT_EQ(ref.size(), 9u) << theory;
    for (const auto& [np, ci] :
         {std::pair{2, "v4=1"}, {3, "v4=1"}, {4, "v4=1"}, {1, "v4=0"}, {3, "v4=0"}}) {
      const std::vector<double> g = gradient_of({theory, "STO-3G", ci, {}}, np);
      ASSERT_EQ(g.size(), ref.size());
      for (size_t k = 0; k < g.size(); ++k)
        EXPECT_NEAR(g[k], ref[k], 1e-9) << theory << " " << np << " " << ci << " " << k;
    }
  }
}

// Ammonia's degenerate orbital pairs: the pair blocks of the triples'
// relaxed density treat them as degenerate (no division by an energy
// difference at round-off level), so the gradient keeps the mirror symmetry
// y -> -y (H2 <-> H3) on one and two processes and matches central
// differences of the energy.
TEST(ClosedShellGradient, TriplesOfDegenerateOrbitalsKeepTheSymmetryOnOneAndTwoProcesses) {
  // Reference geometry (C3v): N at the origin, H1 in the xz plane.
  const Geometry ammonia = {{7, 0.0, 0.0, 0.0},
                            {1, 0.93771742, 0.0, -0.38162783},
                            {1, -0.46885871, 0.81208711, -0.38162783},
                            {1, -0.46885871, -0.81208711, -0.38162783}};
  auto gradient_on = [&](int np) {
    const ChildResult r = run(input(ammonia, "gradient", "CCSD4T", "STO-3G", "v4=0"), np);
    EXPECT_EQ(r.status, 0) << r.out;
    return section_values(r.out, "eng>", "G=");
  };
  const std::vector<double> g1 = gradient_on(1), g2 = gradient_on(2);
  ASSERT_EQ(g1.size(), 12u);
  ASSERT_EQ(g2.size(), 12u);
  for (const std::vector<double>* g : {&g1, &g2}) {
    const std::vector<double>& x = *g;
    EXPECT_NEAR(x[1], 0.0, 1e-10);    // N, y
    EXPECT_NEAR(x[4], 0.0, 1e-10);    // H1, y
    EXPECT_NEAR(x[6], x[9], 1e-10);   // H2, H3: x
    EXPECT_NEAR(x[7], -x[10], 1e-10); // y
    EXPECT_NEAR(x[8], x[11], 1e-10);  // z
  }
  for (size_t k = 0; k < g1.size(); ++k) EXPECT_NEAR(g2[k], g1[k], 1e-10) << k;
  const double h = 1e-4;
  const int k = 6; // H2, x
  auto moved_input = [&](double d) {
    Geometry moved = ammonia;
    moved[k / 3].x += d * kBohrAngstrom;
    return input(moved, "energy", "CCSD4T", "STO-3G", "v4=0");
  };
  const std::vector<ChildResult> s = run_together({moved_input(h), moved_input(-h)});
  for (const ChildResult& r : s) EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NEAR(g1[k], (energy(s[0].out) - energy(s[1].out)) / (2.0 * h), 1e-6);
}

// The dipole of the gradient run comes from the relaxed density: +dE/dF of
// the energies in a field of +-F along each axis.
TEST(ClosedShellGradient, RelaxedDipoleIsTheFiniteFieldDipole) {
  const double F = 1e-4;
  const ChildResult r = run(input(kWaterDistorted, "gradient", "CCD", "STO-3G", "v4=1"), 2);
  ASSERT_EQ(r.status, 0) << r.out;
  const std::vector<double> d = section_values(r.out, "eng>", "D=");
  ASSERT_EQ(d.size(), 3u) << r.out;
  for (int k = 0; k < 3; ++k) {
    auto e = [&](double f) {
      const ChildResult s =
          run(input(kWaterDistorted, "energy", "CCD", "STO-3G", "v4=1", field_along(k, f)));
      EXPECT_EQ(s.status, 0) << s.out;
      return energy(s.out);
    };
    EXPECT_NEAR(d[k], (e(F) - e(-F)) / (2.0 * F), 1e-6) << k;
  }
}

// The timer names of a run's reports.
std::set<std::string> timer_names(const std::string& out) {
  static const std::regex line(R"(\n time: (.*\S) +: )");
  std::set<std::string> names;
  for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator();
       ++it)
    names.insert((*it)[1].str());
  return names;
}

// The dispatcher refuses to start when the timer table lacks room for the
// family's reservation: the gradient runs of the words with the most
// stages (solver, first-order equations, triples, densities, orbital
// response, density transformation; either ladder) name at most that many
// timers beyond those of the Hartree-Fock gradient of the same molecule,
// each and all together (a later call finds the timers of earlier ones).
TEST(ClosedShellGradient, FamilyStartsNoMoreTimersThanItReserves) {
  const ChildResult hf = run(input(kWaterDistorted, "gradient", "HF", "STO-3G", "v4=0"));
  ASSERT_EQ(hf.status, 0) << hf.out;
  const std::set<std::string> base = timer_names(hf.out);
  const std::pair<const char*, const char*> cases[] = {
      {"CCSD4T", "v4=0"}, {"CCSD4T", "v4=1"}, {"MP4SDTQ", "v4=0"}, {"CISD", "v4=1"},
      {"CIS2", "v4=0"}};
  std::set<std::string> all;
  for (const auto& [theory, ci] : cases) {
    const ChildResult r = run(input(kWaterDistorted, "gradient", theory, "STO-3G", ci), 2);
    ASSERT_EQ(r.status, 0) << theory << "\n" << r.out;
    std::size_t added = 0;
    for (const std::string& name : timer_names(r.out))
      if (base.count(name) == 0) ++added, all.insert(name);
    EXPECT_GT(added, 20u) << theory << " " << ci;
    EXPECT_LE(added, std::size_t(talvero::dcc_family_timers)) << theory << " " << ci;
  }
  EXPECT_LE(all.size(), std::size_t(talvero::dcc_family_timers));
}

}  // namespace closed_shell_gradient_test
} // namespace
