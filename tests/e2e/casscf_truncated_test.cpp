// End-to-end CAS-SCF over a level-truncated active space (two occupied and
// two virtual active orbitals, doubles at most) of water in 6-31G: the
// energy equals that of the MCSCF of the same space on one and two
// processes, the second-order step converging in fewer iterations;
// the gradient of one state and of a state of an average against central
// differences of our own energies.
#include "energy_job_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace casscf_truncated_e2e {
namespace casscf_truncated_test {

using talvero::test::ChildResult;
using talvero::test::write_temp_file;
using namespace talvero::test::e2e;

const Geometry kDistortedWater = {
    {8, 0.0, 0.0, 0.1173}, {1, 0.1, 0.78, -0.45}, {1, -0.05, -0.74, -0.49}};

std::string input(const std::string& theory, const std::string& mcscf, const Geometry& g,
                  const std::string& task = "energy", const std::string& control = "") {
  std::ostringstream s;
  s << "$system memory=64 disk=-64 $end\n"
    << "$control task=" << task << " theory=" << theory << " basis=6-31G " << control
    << " $end\n"
    << "$scf convergence=1e-10 core=0 $end\n"
    << "$integral cutij=1e-14 $end\n"
    << "$mcscf occupied=2 virtual=2 excitation=2 " << mcscf << " $end\n"
    << molecule_group(g, 1);
  return write_temp_file(s.str());
}

int count_of(const std::string& text, const std::string& word) {
  int n = 0;
  for (auto p = text.find(word); p != std::string::npos; p = text.find(word, p + 1)) ++n;
  return n;
}

// The symmetric water starts from orbitals of its own symmetry, whose
// steps end at a saddle point (-75.9998474) with the downhill directions of
// lower symmetry outside every Krylov space; the run leaves it by their
// negative curvature, not by round-off.
TEST(CasScfTruncated, WaterEqualsMcscfOfTheSameSpace) {
  struct Case {
    const char* name;
    const Geometry* geometry;
    std::vector<int> processes;
  } cases[] = {{"distorted", &kDistortedWater, {1, 2}}, {"symmetric", &kWater, {1}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ChildResult mc =
        run(input("mcscf", "convergence=1e-9 iterations=400", *c.geometry));
    ASSERT_EQ(mc.status, 0) << mc.out;
    for (int np : c.processes) {
      SCOPED_TRACE(np);
      const ChildResult cas =
          run(input("casscf", "convergence=1e-9 iterations=100", *c.geometry), np);
      ASSERT_EQ(cas.status, 0) << cas.out;
      EXPECT_NE(cas.out.find(" converged.\n"), std::string::npos) << cas.out;
      EXPECT_NEAR(energy(cas.out), energy(mc.out), 1e-8);
      EXPECT_LT(count_of(cas.out, " Iteration "), count_of(mc.out, "ITERATION"));
    }
  }
}

// One state, and the second of two averaged states (relaxed by the orbital
// response with the CI response of the truncated space).
TEST(CasScfTruncated, GradientAgainstEnergyDifferences) {
  const char* mcscf = "convergence=1e-9 iterations=100";
  struct Case {
    const char* control;
    int np;
  } cases[] = {{"", 2}, {"state=1,2 weight=0.5,0.5", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.control);
    const ChildResult r = run(input("casscf", mcscf, kDistortedWater, "gradient", c.control), c.np);
    ASSERT_EQ(r.status, 0) << r.out;
    const std::vector<double> grad = section_values(r.out, "eng>", "G=");
    ASSERT_EQ(grad.size(), 9u) << r.out;
    const int k = 4; // y of the first hydrogen
    const double h = 0.001 * kBohrAngstrom;
    auto at = [&](double d) {
      Geometry moved = kDistortedWater;
      moved[1].y += d;
      return input("casscf", mcscf, moved, "energy", c.control);
    };
    // Each pair of displacements side by side on the two reserved cores.
    const std::vector<double> e1 = energies_together({at(h), at(-h)}),
                              e2 = energies_together({at(2 * h), at(-2 * h)});
    const double fd = (8.0 * (e1[0] - e1[1]) - (e2[0] - e2[1])) / (12.0 * 0.001);
    EXPECT_NEAR(grad[k], fd, 1e-7);
  }
}

}  // namespace casscf_truncated_test
} // namespace
