// End-to-end analytic gradients of the scalar-relativistic Hamiltonian
// (four = 1) over the stored integrals of the conventional dispatcher, for
// Hartree-Fock and the correlated methods that differentiate their
// densities over the integral record:
//  - each gradient against central differences of the four = 1 energy;
//  - with the speed of light scaled up, the non-relativistic gradient;
//  - one and two processes give the same gradient;
//  - the integral-direct Hartree-Fock gradient and the analytic
//    Hartree-Fock Hessian stop with a message.
#include "energy_job_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace relativistic_gradient_e2e {
namespace relativistic_gradient_test {

using talvero::test::ChildResult;
using talvero::test::write_temp_file;
using namespace talvero::test::e2e;

// A job on a water molecule slightly off symmetry.
struct Job {
  const char* theory;
  int charge = 0, mult = 1;
  const char* scf = "";
  const char* task = "gradient";
  const char* integral = "";
  const char* groups = "";  // more input groups
};

// An active space of two orbitals beyond the four doubly occupied ones of
// the water molecule below its frozen oxygen 1s (MCSCF takes more than the
// default 32 macro-iterations to reach 1e-9).
const char* const kActiveSpace =
    "$mcscf core=1 occupied=4 virtual=2 convergence=1e-9 iterations=64 $end\n";

// 6-31G of H and O with its small-component contractions; c: the speed of
// light of the library and of the control group ("" for the shipped
// non-relativistic library).
std::string input(const Job& j, const std::string& c) {
  const std::string lib =
      c.empty() ? std::string("6-31G")
                : relativistic_library("6-31G", "c137 = " + c, {1, 8}, 1);
  std::ostringstream s;
  s << "$system memory=64 disk=-64 $end\n"
    << "$control task=" << j.task << " theory=" << j.theory << " basis=" << lib;
  if (!c.empty()) s << " four=1 a137=" << c;
  s << " $end\n"
    << "$scf convergence=1e-10 " << j.scf << " $end\n"
    << "$integral cutij=1e-14 " << j.integral << " $end\n"
    << kActiveSpace << j.groups
    << "$molecule units=b charge=" << j.charge << " mult=" << j.mult << "\n cartesian\n"
    << " 8 0 0 0.221664\n 1 0 1.430901 -0.886665\n 1 0.02 -1.430901 -0.886665\n$end\n";
  return write_temp_file(s.str());
}

const char* const kPhysical = "137.0359895";

// The methods: the closed-shell, unrestricted and restricted open-shell
// references, MP2 of a closed and an open shell, the determinant CI, the
// closed-shell coupled-cluster family (also local MP2 with domains cut,
// whose localised orbitals follow the dipole matrices), CI doubles over
// dealt amplitudes, the spin-blocked family of an unrestricted reference,
// HF2, CAS-SCF and MCSCF.
const Job kJobs[] = {{"hf"},
                     {"hf", 1, 2},
                     {"hf", 1, 2, "restrict=1"},
                     {"mp2"},
                     {"mp2", 1, 2},
                     {"ci(2)"},
                     {"ccsd"},
                     {"lmp2_n5", 0, 1, "", "gradient", "", "$ci ecut=1e-3 $end\n"},
                     {"cid_old"},
                     {"mp3", 1, 2},
                     {"hf2"},
                     {"casscf"},
                     {"mcscf"}};

std::string name(const Job& j) {
  return std::string(j.theory) + " charge " + std::to_string(j.charge) + " " + j.scf;
}

TEST(RelativisticGradient, MatchesDifferencesOfTheEnergy) {
  for (const Job& j : kJobs) {
    SCOPED_TRACE(name(j));
    Job n = j;
    n.task = "hessian derivative=numeric";
    expect_gradient_matches_differences(input(n, kPhysical));
  }
}

// c = 10^6: the relativistic terms vanish to far below the tolerance, and
// the gradient is the non-relativistic one of the same basis; at the
// physical speed of light it clearly differs.
TEST(RelativisticGradient, LargeSpeedOfLightGivesNonRelativisticGradient) {
  for (const Job& j : {kJobs[1], kJobs[4], kJobs[6], kJobs[7], kJobs[9], kJobs[11]}) {
    SCOPED_TRACE(name(j));
    const ChildResult r[3] = {run(input(j, "")), run(input(j, "1e6")), run(input(j, kPhysical))};
    expect_same_energy_and_gradient(r[0], r[1], 1e-8, 1e-8);
    const std::vector<double> g0 = gradient_of(r[0].out), g = gradient_of(r[2].out);
    ASSERT_EQ(g.size(), 9u) << r[2].out;
    double shift = 0.0;
    for (std::size_t k = 0; k < 9; ++k) shift = std::max(shift, std::fabs(g[k] - g0[k]));
    EXPECT_GT(shift, 5e-5);
  }
}

TEST(RelativisticGradient, SameOnTwoProcesses) {
  for (const Job& j : {kJobs[0], kJobs[4], kJobs[6], kJobs[8], kJobs[11]}) {
    SCOPED_TRACE(name(j));
    const std::string in = input(j, kPhysical);
    expect_same_energy_and_gradient(run(in), run(in, 2), 1e-9, 1e-9);
  }
}

// The scalar-relativistic gradient differentiates the stored integrals;
// the analytic Hartree-Fock Hessian has no scalar-relativistic form.
TEST(RelativisticGradient, StopsWithAMessage) {
  struct Case {
    Job job;
    const char* message;
  } cases[] = {
      {{"hf", 0, 1, "", "gradient", "direct=1"},
       "differentiates the stored two-electron integrals; use direct=0"},
      {{"hf", 0, 1, "", "hessian derivative=analytic"},
       "no analytic second derivatives of the scalar-relativistic Hamiltonian; use"
       " derivative=numeric"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const ChildResult r = run(input(c.job, kPhysical));
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
  }
}

}  // namespace relativistic_gradient_test
} // namespace
