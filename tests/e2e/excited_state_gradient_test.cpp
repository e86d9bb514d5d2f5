// End-to-end excited-state gradients: the analytic gradient of a CI-singles
// state (closed shell and unrestricted, one and two processes) and of a
// TDDFT state (PBE, fitted density) against central differences of the
// same program's excited-state energies E_SCF + omega, and the invariances
// of a free molecule (the forces and their torques sum to zero); the
// singlet of the unrestricted TDDFT form has the closed-shell gradient,
// which, as the grid's atom frames turn with the molecule and the TDDFT
// gradient with them, leaves no torque.
#include "energy_job_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace excited_state_gradient_e2e {
namespace excited_state_gradient_test {

using talvero::test::ChildResult;
using talvero::test::read_file;
using talvero::test::write_temp_file;
using namespace talvero::test::e2e;

// Water without symmetry, so that every component is nonzero.
const Geometry kWaterBent = {
    {8, 0.0, 0.0, 0.1173}, {1, 0.1, 0.78, -0.45}, {1, -0.05, -0.74, -0.49}};
const Geometry kHydroxylTilted = {{8, 0.0, 0.0, 0.0}, {1, 0.05, 0.1, 0.97}};

struct Case {
  const char* name;
  Geometry g;
  int mult, np;
  std::string control, method; // control keys; the method's own groups
  std::vector<int> coords;      // components checked by differences
  double step, tol;             // bohr; hartree/bohr
};

std::string input(const Case& c, const Geometry& g, const std::string& task) {
  std::ostringstream s;
  s << "$system memory=64 disk=-64 $end\n"
    << "$control task=" << task << " " << c.control << " $end\n"
    << c.method << molecule_group(g, c.mult);
  return write_temp_file(s.str());
}

// Sum over atoms of the forces and of their torques about the origin.
void expect_free_molecule(const Geometry& g, const std::vector<double>& G, double force_tol,
                          double torque_tol) {
  double f[3] = {0, 0, 0}, t[3] = {0, 0, 0};
  for (std::size_t a = 0; a < g.size(); ++a) {
    const double r[3] = {g[a].x / kBohrAngstrom, g[a].y / kBohrAngstrom, g[a].z_ / kBohrAngstrom};
    const double* q = &G[3 * a];
    for (int k = 0; k < 3; ++k) f[k] += q[k];
    t[0] += r[1] * q[2] - r[2] * q[1];
    t[1] += r[2] * q[0] - r[0] * q[2];
    t[2] += r[0] * q[1] - r[1] * q[0];
  }
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(f[k], 0.0, force_tol) << "force " << k;
    EXPECT_NEAR(t[k], 0.0, torque_tol) << "torque " << k;
  }
}

void check(const Case& c) {
  SCOPED_TRACE(c.name);
  const ChildResult r = run(input(c, c.g, "gradient"), c.np);
  ASSERT_EQ(r.status, 0) << r.out;
  const std::vector<double> G = section_values(r.out, "eng>", "G=");
  ASSERT_EQ(G.size(), 3 * c.g.size()) << r.out;
  expect_free_molecule(c.g, G, 1e-8, 1e-8);
  const double h = c.step * kBohrAngstrom;
  for (const int k : c.coords) {
    auto e = [&](double d) {
      Geometry moved = c.g;
      double* x[3] = {&moved[k / 3].x, &moved[k / 3].y, &moved[k / 3].z_};
      *x[k % 3] += d;
      const ChildResult s = run(input(c, moved, "energy"), c.np);
      EXPECT_EQ(s.status, 0) << s.out;
      return energy(s.out);
    };
    EXPECT_NEAR(G[k], (e(h) - e(-h)) / (2 * c.step), c.tol) << k;
  }
}

// The TDDFT differences run on a grid of accuracy 1e-7 (the default is
// 1e-8): the analytic gradient differentiates the fixed grid whatever its
// size, and the coarser grid halves the run time.
const std::string kDerivativeGrid = "$grid accuracy=1e-7 $end\n";

const std::string kHfGroups = "$scf convergence=1e-10 $end\n$integral cutij=1e-14 $end\n";
const std::string kUhfGroups =
    "$scf convergence=1e-10 restrict=0 $end\n$integral cutij=1e-14 $end\n";

// The second of three closed-shell states (the second slot of every state
// record), the first state of the unrestricted radical on two processes.
TEST(ExcitedStateGradient, CiSinglesAgainstEnergyDifferences) {
  const Case cases[] = {
      {"closed shell", kWaterBent, 1, 1, "theory=cis basis=6-31G state=2,3", kHfGroups,
       {1, 2, 4, 8}, 1e-3, 2e-6},
      {"unrestricted", kHydroxylTilted, 2, 2, "theory=cis basis=6-31G state=1,2", kUhfGroups,
       {0, 5}, 1e-3, 2e-6},
  };
  for (const Case& c : cases) check(c);
}

// Energy and gradient of every "num>$Energy<k>" section (k = 0 when
// unnumbered).
std::map<int, std::pair<double, std::vector<double>>> numbered_sections(const std::string& out) {
  std::map<int, std::pair<double, std::vector<double>>> result;
  const std::regex head("num>\\$Energy(\\d*)\n");
  for (auto it = std::sregex_iterator(out.begin(), out.end(), head); it != std::sregex_iterator();
       ++it) {
    const std::size_t start = it->position() + it->length();
    const std::string body = out.substr(start, out.find("num>$end", start) - start);
    const std::string text = "\nnum>$Energy\n" + body + "num>$end\n";
    const std::string k = (*it)[1];
    result[k.empty() ? 0 : std::stoi(k)] = {number_after(text, "\nnum> E=(\\S+)\n"),
                                            section_values(text, "num>", "G=")};
  }
  return result;
}

// TDDFT (PBE) of hydrogen fluoride off the axes, its third state (sigma to
// sigma*; the first two are the degenerate pi ones). The differences along
// three coordinates come from numeric-Hessian runs, whose displaced
// evaluations keep the shells of the reference geometry's molecular grid
// and turn its atom frames, which is what the analytic gradient
// differentiates; separate runs would adapt their shells. The fit-metric solve is the default shifted and
// refined one.
TEST(ExcitedStateGradient, TddftAgainstEnergyDifferences) {
  const Geometry molecule = {{9, 0.0, 0.0, 0.0}, {1, 0.05, 0.1, 0.91}};
  const double h = 1e-3;
  std::ostringstream s;
  s << "$system memory=64 disk=-64 $end\n"
    << "$control task=hessian derivative=numeric theory=tddft basis=STO-3G state=3,3 $end\n"
    << "$dft functional=pbe $end\n$scf convergence=1e-10 $end\n" << kDerivativeGrid
    << "$d2edr2 length=" << h << " displace=2 $end\n"
    << molecule_group(molecule, 1);
  const int n3 = 6;
  const ChildResult r = run_difference_steps(s.str(), n3);
  ASSERT_EQ(r.status, 0) << r.out;
  const auto sec = numbered_sections(r.out);
  ASSERT_EQ(static_cast<int>(sec.size()),
            1 + 2 * (kLastDifferenceCoordinate - kFirstDifferenceCoordinate + 1))
      << r.out;
  const std::vector<double>& G = sec.at(0).second;
  ASSERT_EQ(static_cast<int>(G.size()), n3) << r.out;
  for (int i = kFirstDifferenceCoordinate; i <= kLastDifferenceCoordinate; ++i)
    EXPECT_NEAR(G[i - 1], (sec.at(i).first - sec.at(n3 + i).first) / (2 * h), 2e-6) << i - 1;
}

// The first closed-shell singlet is the second state of the unrestricted
// form (below it the triplet): the same energy and gradient (the closed
// shell on two processes).
TEST(ExcitedStateGradient, TddftUnrestrictedSingletIsTheClosedShellOne) {
  auto gradient = [](const std::string& state, const std::string& scf, int np) {
    std::ostringstream s;
    s << "$system memory=64 disk=-64 $end\n"
      << "$control task=gradient theory=tddft basis=STO-3G state=" << state << " $end\n"
      << "$dft functional=pbe $end\n$scf convergence=1e-10 " << scf << " $end\n"
      << molecule_group(kWaterBent, 1);
    return run(write_temp_file(s.str()), np);
  };
  const ChildResult closed = gradient("1,4", "", 2), open = gradient("2,6", "restrict=0", 1);
  ASSERT_NO_FATAL_FAILURE(expect_same_energy_and_gradient(closed, open, 1e-8, 1e-7));
  const std::vector<double> gc = section_values(closed.out, "eng>", "G=");
  expect_free_molecule(kWaterBent, gc, 1e-8, 1e-8);
  expect_free_molecule(kWaterBent, section_values(open.out, "eng>", "G="), 1e-8, 1e-8);
}

}  // namespace excited_state_gradient_test
} // namespace

namespace excited_state_gradient_e2e {
namespace excited_state_gradient_test {

// TDDFT (PBE) gradient of a planar HeH2 (cc-pVDZ, fit functions
// outnumbering the basis functions) against the central differences of
// numeric-Hessian runs (fixed grid, two processes): the components out of
// the xz plane vanish, and one process gives the gradient of two.
TEST(ExcitedStateGradient, TddftPlanarMolecules) {
  struct TdCase {
    const char* name;
    Geometry g;
    const char* control;
  };
  const double b = kBohrAngstrom;
  const TdCase cases[] = {
      {"HeH2", {{2, 0.0, 0.0, 0.0}, {1, 0.0, 0.0, 1.5 * b}, {1, 0.3 * b, 0.0, -1.4 * b}},
       "basis=cc-pVDZ state=2,2"},
  };
  const double h = 1e-3;
  for (const TdCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto text = [&](const std::string& task, const std::string& extra) {
      std::ostringstream s;
      s << "$system memory=64 disk=-64 $end\n$control task=" << task << " theory=tddft "
        << c.control << " $end\n$dft functional=pbe $end\n$scf convergence=1e-9 $end\n"
        << kDerivativeGrid << extra << molecule_group(c.g, 1);
      return write_temp_file(s.str());
    };
    std::ostringstream step;
    step << "$d2edr2 length=" << h << " displace=2 $end\n";
    // The long numeric run takes both cores the test reserves; the gradient
    // of one process is compared with its reference-point gradient below.
    const int n3 = static_cast<int>(3 * c.g.size());
    const ChildResult r =
        run_difference_steps(read_file(text("hessian derivative=numeric", step.str())), n3,
                             kFirstDifferenceCoordinate, kLastDifferenceCoordinate, 2);
    ASSERT_EQ(r.status, 0) << r.out;
    const auto sec = numbered_sections(r.out);
    ASSERT_EQ(static_cast<int>(sec.size()),
              1 + 2 * (kLastDifferenceCoordinate - kFirstDifferenceCoordinate + 1))
        << r.out;
    const std::vector<double>& G = sec.at(0).second;
    ASSERT_EQ(static_cast<int>(G.size()), n3) << r.out;
    for (int i = kFirstDifferenceCoordinate; i <= kLastDifferenceCoordinate; ++i)
      EXPECT_NEAR(G[i - 1], (sec.at(i).first - sec.at(n3 + i).first) / (2 * h), 2e-6) << i - 1;
    for (int i = 1; i < n3; i += 3) EXPECT_NEAR(G[i], 0.0, 1e-10) << i;
    const ChildResult two = run(text("gradient", ""));
    ASSERT_EQ(two.status, 0) << two.out;
    const std::vector<double> G2 = section_values(two.out, "eng>", "G=");
    ASSERT_EQ(static_cast<int>(G2.size()), n3) << two.out;
    for (int i = 0; i < n3; ++i) EXPECT_NEAR(G2[i], G[i], 1e-8) << i;
  }
}

}  // namespace excited_state_gradient_test
} // namespace

namespace excited_state_gradient_e2e {
namespace excited_state_gradient_test {

// TDDFT (PBE, 6-31G) gradients against central differences at two steps
// (2e-3 and 1e-3 bohr, from numeric-Hessian runs that keep the shells of
// the reference geometry's grid, here one of accuracy 1e-7, and turn its
// atom frames; the frames' turn moves the methylene gradient by 2e-5): the
// closed-shell lithium hydride, the triplet methylene (unrestricted, Na -
// Nb = 2) and water in cc-pVDZ (z of the oxygen only), each off its
// symmetry axes and in a state without a degenerate partner. Both steps
// give the gradient: the step error of the smooth energy stays below 8e-7
// here. Water's differences moved by 3e-5 between the steps while the
// functional's small-density screen met its floor with a jump in the
// kernel where the fitted density changes sign.
TEST(ExcitedStateGradient, TddftAgainstDifferencesAtTwoSteps) {
  struct TdCase {
    const char* name;
    Geometry g;
    int mult;
    const char* basis;
    int last;  // the last coordinate checked (the first: z of the first atom)
  };
  const int first = kFirstDifferenceCoordinate;
  const TdCase cases[] = {
      {"lithium hydride", {{3, 0.0, 0.0, 0.0}, {1, 0.05, 0.08, 1.60}}, 1, "6-31G", first + 1},
      {"triplet methylene", {{6, 0.0, 0.0, 0.1}, {1, 0.0, 0.98, -0.35}, {1, 0.05, -0.97, -0.4}}, 3,
       "6-31G", first + 1},
      {"water", kWaterBent, 1, "cc-pVDZ", first},
  };
  for (const TdCase& c : cases) {
    const int n3 = static_cast<int>(3 * c.g.size());
    std::vector<double> G;
    for (const double h : {2e-3, 1e-3}) {
      SCOPED_TRACE(std::string(c.name) + " step " + std::to_string(h));
      std::ostringstream s;
      s << "$system memory=64 disk=-64 $end\n$control task=hessian derivative=numeric"
        << " theory=tddft basis=" << c.basis << " state=1,3 $end\n$dft functional=pbe $end\n"
        << "$scf convergence=1e-10 $end\n$grid accuracy=1e-7 $end\n$d2edr2 length=" << h
        << " displace=2 $end\n" << molecule_group(c.g, c.mult);
      // The z of the first atom and (but for water) the x of the second.
      const int last = c.last;
      const ChildResult r = run_difference_steps(s.str(), n3, first, last);
      ASSERT_EQ(r.status, 0) << r.out;
      const auto sec = numbered_sections(r.out);
      ASSERT_EQ(static_cast<int>(sec.size()), 1 + 2 * (last - first + 1)) << r.out;
      // The reference point's gradient is the same in both runs.
      if (G.empty()) G = sec.at(0).second;
      ASSERT_EQ(static_cast<int>(G.size()), n3) << r.out;
      for (int i = 0; i < n3; ++i) EXPECT_NEAR(sec.at(0).second[i], G[i], 1e-9) << i;
      for (int i = first; i <= last; ++i)
        EXPECT_NEAR(G[i - 1], (sec.at(i).first - sec.at(n3 + i).first) / (2 * h), 1e-6) << i - 1;
    }
  }
}

}  // namespace excited_state_gradient_test
} // namespace
