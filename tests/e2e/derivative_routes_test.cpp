// End-to-end routes to derivatives and the stops that name them: an
// optimisation with exact Hessians of a theory without analytic second
// derivatives (MP2, CCSD) takes them from differences of its gradients, as
// the HESSIAN task does, and reaches the minimum of the quasi-Newton
// optimisation; where a message names a route (derivative=numeric) that
// route runs; the words without any derivatives (GCI2, GUESS) say what
// they compute instead; CISDI with more states than occupied orbitals (the
// default count for water) names the request that runs, and it runs.
#include "energy_job_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace derivative_routes_e2e {
namespace derivative_routes_test {

using talvero::test::ChildResult;
using talvero::test::write_temp_file;
using namespace talvero::test::e2e;

std::string input(const std::string& task, const std::string& theory,
                  const std::string& control = "", const std::string& groups = "") {
  std::ostringstream s;
  s << "$system memory=64 disk=-64 $end\n"
    << "$control task=" << task << " theory=" << theory << " basis=STO-3G " << control
    << " $end\n"
    << "$scf convergence=1e-10 $end\n"
    << "$integral cutij=1e-14 $end\n"
    << groups << molecule_group(kWater, 1);
  return write_temp_file(s.str());
}

TEST(DerivativeRoutes, ExactHessianOptimisationByDifferencesOfGradients) {
  const std::string exact = "$optimize exact=1 $end\n";
  double e_mp2 = 0.0;
  for (const char* theory : {"MP2", "CCSD"}) {
    SCOPED_TRACE(theory);
    const ChildResult with = run(input("optimize", theory, "", exact));
    const ChildResult without = run(input("optimize", theory));
    ASSERT_EQ(with.status, 0) << with.out;
    ASSERT_EQ(without.status, 0) << without.out;
    EXPECT_NE(with.out.find("OPTIMIZATION CONVERGED"), std::string::npos) << with.out;
    // One Hessian by differences per optimisation step.
    EXPECT_GE(talvero::test::count_of(with.out, "NUMERICAL COMPUTATION OF SECOND DERIVATIVES"), 2) << with.out;
    EXPECT_NEAR(energy(with.out), energy(without.out), 1e-7);
    if (std::string(theory) == "MP2") e_mp2 = energy(without.out);
  }
  // The advice of an analytic request is the route above.
  const ChildResult analytic = run(input("optimize", "MP2", "derivative=analytic", exact));
  EXPECT_EQ(analytic.status, 1) << analytic.out;
  EXPECT_NE(analytic.out.find("theory MP2: this version has no analytic second derivatives of"
                              " it; use derivative=numeric"),
            std::string::npos)
      << analytic.out;
  const ChildResult numeric = run(input("optimize", "MP2", "derivative=numeric", exact));
  ASSERT_EQ(numeric.status, 0) << numeric.out;
  EXPECT_NEAR(energy(numeric.out), e_mp2, 1e-7);
  const ChildResult ccsd = run(input("hessian", "CCSD", "derivative=analytic"));
  EXPECT_EQ(ccsd.status, 1) << ccsd.out;
  EXPECT_NE(ccsd.out.find("theory CCSD: this version has no analytic second derivatives of it;"
                          " use derivative=numeric"),
            std::string::npos)
      << ccsd.out;
}

// The differences of an exact-Hessian step keep the grid the optimiser
// chose: the grid is built at the first geometry and again only where the
// optimiser asks for a finer one (after a drop of the gradient by a decade;
// the step that follows skips its trust test), so the energies it compares
// lie on one grid. Lithium hydride with RIDFT (no analytic Hessian).
TEST(DerivativeRoutes, ExactHessianStepsKeepTheOptimisersGrid) {
  std::ostringstream s;
  s << "$system memory=64 disk=-64 $end\n"
    << "$control task=optimize theory=ridft basis=STO-3G $end\n$scf convergence=1e-8 $end\n"
    << "$optimize exact=1 steps=8 $end\n"
    << molecule_group({{3, 0.0, 0.0, 0.0}, {1, 0.03, 0.05, 1.55}}, 1);
  const ChildResult r = run(write_temp_file(s.str()));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("OPTIMIZATION CONVERGED"), std::string::npos) << r.out;
  const int hessians = talvero::test::count_of(r.out, "NUMERICAL COMPUTATION OF SECOND DERIVATIVES");
  const int steps = talvero::test::count_of(r.out, "Geometry Optimization Step");
  const int trusted = talvero::test::count_of(r.out, "trust test =");
  // The SCF's line of a grid construction (" grid: points order").
  const std::regex built("\n grid: +\\d+ +\\d+\n");
  const int grids = static_cast<int>(
      std::distance(std::sregex_iterator(r.out.begin(), r.out.end(), built), std::sregex_iterator()));
  EXPECT_GE(hessians, 2) << r.out;
  // The steps after the preparing one (step 0): the first has nothing to
  // test, every later one without a trust test follows a grid change.
  EXPECT_EQ(grids, 1 + (steps - 2 - trusted)) << r.out;
  EXPECT_LT(grids, steps) << r.out;
}

TEST(DerivativeRoutes, WordsWithoutDerivativesSayWhatTheyCompute) {
  const std::string active = "$mcscf occupied=1 virtual=1 $end\n";
  struct Case {
    std::string in;
    const char* says;
  } cases[] = {
      {input("gradient", "GCI2", "", active),
       "theory GCI2: the configuration-class CI has no analytic derivatives; it computes"
       " energies (task=energy and the property tasks)"},
      {input("hessian", "GCI2", "derivative=numeric", active),
       "theory GCI2: the configuration-class CI has no analytic derivatives; it computes"
       " energies"},
      {input("gradient", "GSCI", "", active),
       "theory GSCI: the spin-orbital CI has no analytic derivatives; it computes energies"},
      {input("gradient", "GUESS"),
       "theory GUESS gives the densities and properties of the stored orbitals (task=energy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    const ChildResult r = run(c.in);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("use derivative=numeric"), std::string::npos) << r.out;
  }
}

// Water with a frozen core has four occupied orbitals: the default state
// (1 of the 5 lowest of state=1,6) stops naming the request that runs, and
// that request gives a cation above the molecule.
TEST(DerivativeRoutes, IonisedStatesNameTheRequestThatRuns) {
  const ChildResult plain = run(input("energy", "CISDI"));
  EXPECT_EQ(plain.status, 1) << plain.out;
  EXPECT_NE(plain.out.find("theory CISDI: 5 ionised states asked for (state=1,6 takes the K - 1"
                           " lowest; K is 6 when not given); 4 occupied orbitals give at most 4"
                           " (one started from each): state=1,5 runs"),
            std::string::npos)
      << plain.out;
  const ChildResult asked = run(input("energy", "CISDI", "state=1,5"));
  ASSERT_EQ(asked.status, 0) << asked.out;
  EXPECT_GT(energy(asked.out), -74.97);
}

}  // namespace derivative_routes_test
} // namespace derivative_routes_e2e
