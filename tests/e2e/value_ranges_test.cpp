// End-to-end stops on values that the declared key tables, or the checks
// made where two settings meet, do not take: each run ends with status 1
// before any result, its message naming the group, the key, the value read
// and what is accepted. The values are those that used to give a wrong or
// non-finite result at status 0, or a refusal that did not say what was
// wrong.
#include "energy_job_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace value_ranges_e2e {
namespace value_ranges_test {

using talvero::test::ChildResult;
using talvero::test::write_temp_file;
using namespace talvero::test::e2e;

// A water job with these control words and further groups.
std::string water(const std::string& control, const std::string& groups = "",
                  const std::string& basis = "STO-3G") {
  return write_temp_file("$system memory=64 disk=-64 $end\n$control " + control + " basis=" + basis +
                         " $end\n" + groups + molecule_group(kWater, 1));
}

struct Case {
  const char* what;
  std::string input;
  std::vector<std::string> lines;  // in the report, in this order
};

void expect_refused(const Case& c) {
  SCOPED_TRACE(c.what);
  const ChildResult r = run(c.input);
  EXPECT_EQ(r.status, 1) << r.out;
  // Before any result.
  EXPECT_EQ(r.out.find("eng>"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Total energy"), std::string::npos) << r.out;
  std::size_t at = 0;
  for (const std::string& line : c.lines) {
    const std::size_t found = r.out.find(line, at);
    EXPECT_NE(found, std::string::npos) << "missing: " << line << "\n" << r.out;
    if (found != std::string::npos) at = found + line.size();
  }
}

TEST(ValueRanges, ControlAndDifferenceSteps) {
  const Case cases[] = {
      {"speed of light that overflows", water("task=energy theory=hf a137=1e308"),
       {"*** error in '$control' reading variable 'a137'\n 'a137' takes OLD, NEW or a number, 1 to"
        " 1e20, not '1e308'\n"}},
      {"field of 1e308", water("task=energy theory=hf field=1e308,0,0"),
       {"*** error in '$control' reading variable 'field'\n 'field' takes -1 to 1, not 1e308\n"}},
      {"wavelength of 1e-320 nm", water("task=polarizability theory=dft wavelength=1e-320"),
       {"*** error in '$control' reading variable 'wavelength'\n 'wavelength' takes 1 to 1e12, or"
        " at most 0 (0 the static one; below 0 ends the list), not 1e-320\n"}},
      // The DIPOLE tasks take the size of the field's first component as
      // their step: below 100 times the SCF threshold it is noise.
      {"field step of 1e-12", water("task=dipole theory=hf field=1e-12"),
       {"*** error in '$control' reading variable 'field'\n 'field' takes a field step (the size of"
        " its first component) of 0.0001 to 0.1 au with the SCF threshold of this job ($scf"
        " convergence = 1e-06): 100 times it or more, not 1e-12\n"}},
      {"field step of 1e-30", water("task=dipole theory=hf field=1e-30"), {", not 1e-30\n"}},
      {"difference step of 1e-320", water("task=hessian theory=hf derivative=numeric",
                                          "$d2edr2 length=1e-320 $end\n"),
       {"*** error in '$d2edr2' reading variable 'length'\n 'length' takes 1e-5 to 0.1, not"
        " 1e-320\n"}},
      {"difference step of 1e6", water("task=hessian theory=hf derivative=numeric",
                                       "$d2edr2 length=1e6 $end\n"),
       {"'length' takes 1e-5 to 0.1, not 1e6\n"}},
      {"difference step below the SCF precision",
       water("task=hessian theory=hf derivative=numeric", "$d2edr2 length=2e-5 $end\n"),
       {"*** error in '$d2edr2' reading variable 'length'\n 'length' takes 0.0001 to 0.1 bohr with"
        " the SCF threshold of this job ($scf convergence = 1e-06): 100 times it or more, not"
        " 2e-05\n"}},
  };
  for (const Case& c : cases) expect_refused(c);
}

} // namespace value_ranges_test
} // namespace value_ranges_e2e
