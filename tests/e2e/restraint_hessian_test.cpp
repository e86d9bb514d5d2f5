// End-to-end restraint terms in second derivatives: task HESSIAN of water
// (HF/STO-3G) held by anchors to a distorted reference and by a shell
// confinement of a bond and the angle gives the same Hessian analytically
// (derivative=analytic) as by central differences of its analytic
// gradients (derivative=numeric), both of which carry the restraints.
#include "energy_job_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace restraint_hessian_e2e {
namespace restraint_hessian_test {

using talvero::test::ChildResult;
using talvero::test::write_temp_file;
using namespace talvero::test::e2e;

std::string input(const std::string& derivative, const std::string& restraints) {
  std::ostringstream s;
  s << "$system memory=64 disk=-64 $end\n"
    << "$control task=hessian theory=hf basis=STO-3G derivative=" << derivative << " $end\n"
    << "$scf convergence=1e-10,1e-8 $end\n"
    << (derivative == "numeric" ? "$d2edr2 length=0.001 displace=2 $end\n" : "") << restraints
    << molecule_group(kWaterDistorted, 1);
  return write_temp_file(s.str(), derivative + ".inp");
}

TEST(RestraintHessians, AnalyticEqualsDifferencesOfGradientsOnTwoProcesses) {
  const std::string anchors = "$anchor k=1,2,3 h=1,0.6,1.4 o=0,0,0.2,0,0.6,-0.5,0.1,-0.8,-0.4 $end\n";
  const std::string confined =
      anchors + "$confine k=1,1,2,0,0,2,2,1,3,0 o=1.1,100 h=0.5,0.3 p=0.1,1,0 $end\n";
  const std::string free_run = run(input("analytic", ""), 2).out;
  for (const std::string& restraints : {anchors, confined}) {
    SCOPED_TRACE(restraints);
    const ChildResult a = run(input("analytic", restraints), 2);
    const ChildResult n = run(input("numeric", restraints), 2);
    ASSERT_EQ(a.status, 0) << a.out;
    ASSERT_EQ(n.status, 0) << n.out;
    const std::vector<double> H = section_values(a.out, "eng>", "H="),
                              Hn = section_values(n.out, "eng>", "H="),
                              H0 = section_values(free_run, "eng>", "H=");
    ASSERT_EQ(H.size(), 45u) << a.out;
    ASSERT_EQ(Hn.size(), H.size()) << n.out;
    ASSERT_EQ(H0.size(), H.size()) << free_run;
    double shift = 0.0;
    for (std::size_t k = 0; k < H.size(); ++k) {
      EXPECT_NEAR(H[k], Hn[k], 1e-5) << k;
      shift = std::max(shift, std::abs(H[k] - H0[k]));
    }
    // The restraints change the Hessian well beyond that tolerance.
    EXPECT_GT(shift, 0.1);
  }
}

}  // namespace restraint_hessian_test
}  // namespace restraint_hessian_e2e
