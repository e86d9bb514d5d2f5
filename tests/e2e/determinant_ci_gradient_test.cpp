// End-to-end gradient of the determinant CI of "CI(": with every orbital
// correlated and the complete space (the full CI, whose energy does not
// depend on the orbitals) and, relaxed by the response of the Hartree-Fock
// orbitals, with a frozen core or a truncated space; against central
// differences of our own CI energies on one and two processes and against
// a peer's gradient. The relaxed dipole is the field derivative of the
// energy.
#include "energy_job_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace determinant_ci_gradient_e2e {
namespace determinant_ci_gradient_test {

using talvero::test::ChildResult;
using talvero::test::write_temp_file;
using namespace talvero::test::e2e;

std::string ci_input(const std::string& theory, const Geometry& g, const char* basis,
                     const char* task, int core = 0, const char* control = "", int mult = 1) {
  std::ostringstream s;
  s << "$system memory=64 disk=-64 $end\n"
    << "$control task=" << task << " theory=" << theory << " basis=" << basis << " " << control
    << " $end\n"
    << "$scf convergence=1e-10 core=" << core << (mult > 1 ? " restrict=1" : "") << " $end\n"
    << "$integral cutij=1e-14 $end\n"
    << molecule_group(g, mult);
  return write_temp_file(s.str());
}

TEST(DeterminantCiGradient, FullCiAgainstEnergyDifferences) {
  const Geometry water = {{8, 0.0, 0.0, 0.1173}, {1, 0.1, 0.78, -0.45}, {1, -0.05, -0.74, -0.49}};
  struct Case {
    const char* name;
    const char* theory;
    Geometry g;
    const char* basis;
    int np, k;
    const char* control = "";
    int mult = 1;
  } cases[] = {
      {"stretched H2", "CI(2)", {{1, 0.0, 0.0, 0.0}, {1, 0.0, 0.1, 2.0 * kBohrAngstrom}},
       "cc-pVDZ", 2, 5},
      {"distorted water", "CI(4)", water, "STO-3G", 1, 4},
      {"distorted water, oxygen", "CI(8)", water, "STO-3G", 2, 2},
      // The second root of three: the densities of the selected state.
      {"distorted water, state 1", "CI(4)", water, "STO-3G", 1, 4, "state=1,3"},
      // A restricted open-shell reference: the doublet of OH.
      {"hydroxyl radical", "CI(3)", {{8, 0.0, 0.0, 0.0}, {1, 0.1, 0.05, 0.9697}}, "STO-3G", 2, 5,
       "", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ChildResult r = run(ci_input(c.theory, c.g, c.basis, "gradient", 0, c.control, c.mult), c.np);
    ASSERT_EQ(r.status, 0) << r.out;
    const std::vector<double> grad = section_values(r.out, "eng>", "G=");
    ASSERT_EQ(grad.size(), 3 * c.g.size()) << r.out;
    const double h = 0.001 * kBohrAngstrom;
    auto at = [&](double d) {
      Geometry moved = c.g;
      double* x[3] = {&moved[c.k / 3].x, &moved[c.k / 3].y, &moved[c.k / 3].z_};
      *x[c.k % 3] += d;
      return ci_input(c.theory, moved, c.basis, "energy", 0, c.control, c.mult);
    };
    // Each pair of displacements side by side on the two reserved cores.
    const std::vector<double> e1 = energies_together({at(h), at(-h)}),
                              e2 = energies_together({at(2 * h), at(-2 * h)});
    const double fd = (8.0 * (e1[0] - e1[1]) - (e2[0] - e2[1])) / (12.0 * 0.001);
    EXPECT_NEAR(grad[c.k], fd, 1e-7);
  }
}

// Frozen core, truncated space, or both, over closed and restricted open
// shells; water distorted out of symmetry so that no component vanishes.
TEST(DeterminantCiGradient, RelaxedAgainstEnergyDifferences) {
  const Geometry water = {{8, 0.0, 0.0, 0.1173}, {1, 0.1, 0.78, -0.45}, {1, -0.05, -0.74, -0.49}};
  struct Case {
    const char* name;
    const char* theory;
    Geometry g;
    const char* basis;
    int core, np, k;
    std::vector<double> peer = {}; // every component, when a peer program gave them
    int mult = 1;
    const char* control = "";
  } cases[] = {
      {"truncated", "CI(2)", water, "STO-3G", 0, 1, 4},
      // The second root of three.
      {"frozen core and truncated, state 1", "CI(2)", water, "STO-3G", 1, 1, 8, {}, 1,
       "state=1,3"},
      {"frozen-core full CI", "CI(4)", water, "STO-3G", 1, 2, 7},
      // Peer: psi4 CISD with a frozen core, five-point finite differences
      // (E = -76.11360997552563).
      {"frozen core and truncated", "CI(2)", water, "6-31G", 1, 2, 5,
       {-0.0008591611530894129, -0.009000578194623503, -0.0009785560174032273,
        -0.0008848809451715411, -0.010205129201439265, -0.003388240034719767,
        0.0017440420982610975, 0.019205707396062806, 0.004366796052122998}},
      {"lithium hydride, frozen core", "CI(2)", {{3, 0.0, 0.0, 0.0}, {1, 0.05, 0.02, 1.6}},
       "6-31G", 1, 1, 5},
      // Restricted open shells: the doublet of OH and the triplet of NH.
      {"hydroxyl radical, truncated", "CI(2)", {{8, 0.0, 0.0, 0.0}, {1, 0.1, 0.05, 0.9697}},
       "STO-3G", 0, 1, 2, {}, 2},
      {"imidogen, frozen core and truncated", "CI(2)", {{7, 0.0, 0.0, 0.0}, {1, 0.1, 0.05, 1.04}},
       "6-31G", 1, 2, 0, {}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ChildResult r =
        run(ci_input(c.theory, c.g, c.basis, "gradient", c.core, c.control, c.mult), c.np);
    ASSERT_EQ(r.status, 0) << r.out;
    const std::vector<double> grad = section_values(r.out, "eng>", "G=");
    ASSERT_EQ(grad.size(), 3 * c.g.size()) << r.out;
    for (std::size_t k = 0; k < c.peer.size(); ++k) EXPECT_NEAR(grad[k], c.peer[k], 1e-7) << k;
    const double h = 0.001 * kBohrAngstrom;
    auto moved_by = [&](double d) {
      Geometry moved = c.g;
      double* x[3] = {&moved[c.k / 3].x, &moved[c.k / 3].y, &moved[c.k / 3].z_};
      *x[c.k % 3] += d;
      return ci_input(c.theory, moved, c.basis, "energy", c.core, c.control, c.mult);
    };
    // E(d) - E(-d), both runs side by side on the two reserved cores.
    auto difference = [&](double d) {
      const std::vector<double> e = energies_together({moved_by(d), moved_by(-d)});
      return e[0] - e[1];
    };
    const double fd = (8.0 * difference(h) - difference(2 * h)) / (12.0 * 0.001);
    EXPECT_NEAR(grad[c.k], fd, 1e-7);
  }
}

// The dipole of the relaxed density of a frozen-core CI(2) of water against
// central differences of the energy in a homogeneous field along each axis.
TEST(DeterminantCiGradient, RelaxedDipoleIsTheFieldDerivative) {
  const Geometry water = {{8, 0.0, 0.0, 0.1173}, {1, 0.1, 0.78, -0.45}, {1, -0.05, -0.74, -0.49}};
  const ChildResult r = run(ci_input("CI(2)", water, "6-31G", "gradient", 1));
  ASSERT_EQ(r.status, 0) << r.out;
  const std::vector<double> mu = dipole(r.out);
  ASSERT_EQ(mu.size(), 3u) << r.out;
  const double h = 5e-4;
  for (int axis = 0; axis < 3; ++axis) {
    auto e = [&](double f) {
      std::string field = "field=";
      for (int k = 0; k < 3; ++k) field += (k ? "," : "") + std::to_string(k == axis ? f : 0.0);
      const ChildResult s = run(ci_input("CI(2)", water, "6-31G", "energy", 1, field.c_str()));
      EXPECT_EQ(s.status, 0) << s.out;
      return energy(s.out);
    };
    EXPECT_NEAR(mu[axis], (e(h) - e(-h)) / (2 * h), 1e-5) << axis;
  }
}

}  // namespace determinant_ci_gradient_test
} // namespace
