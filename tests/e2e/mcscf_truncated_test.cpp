// End-to-end MCSCF of a level-truncated active space of water (two occupied
// and two virtual active orbitals, doubles at most): it converges well
// within the iteration limit (without the positive-curvature rule of its
// quasi-Newton update it climbed and took about 300 iterations) to an energy
// between the MCSCF of the complete space and the CI of the Hartree-Fock
// orbitals.
#include "energy_job_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>

namespace mcscf_truncated_e2e {
namespace mcscf_truncated_test {

using talvero::test::ChildResult;
using talvero::test::write_temp_file;
using namespace talvero::test::e2e;

std::string input(const std::string& theory, const std::string& mcscf) {
  std::ostringstream s;
  s << "$system memory=64 disk=-64 $end\n"
    << "$control task=energy theory=" << theory << " basis=cc-pVDZ $end\n"
    << "$scf convergence=1e-10 core=0 $end\n"
    << "$integral cutij=1e-14 $end\n"
    << "$mcscf occupied=2 virtual=2 " << mcscf << " $end\n"
    << molecule_group(kWater, 1);
  return write_temp_file(s.str());
}

TEST(McscfTruncated, WaterConvergesBetweenCompleteSpaceAndCasCi) {
  const ChildResult mc = run(input("mcscf", "excitation=2 convergence=1e-7 iterations=200"));
  ASSERT_EQ(mc.status, 0) << mc.out;
  std::regex line("ITERATION +([0-9]+): E = +(\\S+) \\(.*\\), g = (\\S+),");
  int count = 0;
  double first = 0.0, g = 1.0;
  for (std::sregex_iterator it(mc.out.begin(), mc.out.end(), line), end; it != end; ++it) {
    if (count++ == 0) first = std::stod((*it)[2]);
    g = std::stod((*it)[3]);
  }
  EXPECT_LT(count, 199) << mc.out;
  // Printed to eight decimals: a gradient just below the threshold shows as it.
  EXPECT_LE(g, 1e-7);
  const double e = energy(mc.out);
  // The complete space from the same start (the second-order CAS-SCF settles
  // in a higher local minimum of this active space, about -76.052).
  const ChildResult cas = run(input("mcscf", "convergence=1e-8 iterations=200"));
  ASSERT_EQ(cas.status, 0) << cas.out;
  EXPECT_LT(e, first - 1e-3);
  EXPECT_GT(e, energy(cas.out));
}

}  // namespace mcscf_truncated_test
} // namespace
