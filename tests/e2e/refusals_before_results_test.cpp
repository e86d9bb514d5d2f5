// Jobs refused for what their settings ask stop before any result: status
// 1, the refusal's line, and no energy section, no SCF energy and no
// finite-difference step in the output. Each case used to stop only after
// its evaluation had printed its results.
#include "energy_job_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <string>

namespace refusals_before_results_e2e {
namespace refusals_before_results_test {

using talvero::test::ChildResult;
using talvero::test::write_temp_file;
using namespace talvero::test::e2e;

const std::string kWaterAngstrom =
    "$molecule cartesian\n 8 0 0 0.1173\n 1 0 0.7572 -0.4692\n 1 0 -0.7572 -0.4692\n$end\n";
const std::string kTriplet =
    "$molecule mult=3 cartesian\n 8 0 0 0.1173\n 1 0 0.7572 -0.4692\n 1 0 -0.7572 -0.4692\n$end\n";
const std::string kDimer = "$molecule units=b cartesian\n 18 0 0 0\n 18 0 0 1.1\n$end\n";

TEST(RefusalsBeforeResults, EachStopsWithItsLineBeforeAnyResult) {
  const struct {
    const char* name;
    std::string input;
    const char* line;
  } cases[] = {
      {"espmap count without a Lebedev rule",
       "$control task=potential theory=hf basis=STO-3G $end\n$espmap n=100 $end\n" + kWaterAngstrom,
       "\n espmap: n = 100 is not the point count of a Lebedev rule (6, 14, 26, 38, 50, 86, 110, 146, ...; the"
       " next above is 110)\n"},
      {"NUMERIC with a model theory", "$control task=numeric theory=6-12 $end\n" + kDimer,
       "\n NUMERIC needs the occupied orbitals of an SCF (records Basis, Ca, Na): theory 6-12 is a model without"
       " them\n"},
      {"CHECK_DERIVATIVES with a model theory", "$control task=check_derivatives theory=6-12 $end\n" + kDimer,
       "\n CHECK_DERIVATIVES checks the derivative matrices of the SCF densities: theory 6-12 is a model"
       " without them\n"},
      {"NMR of an open shell", "$control task=nmr theory=dft basis=STO-3G $end\n" + kTriplet,
       " not available in this version: NMR shieldings of an open-shell or relativistic reference: the"
       " shieldings are those of closed-shell Hartree-Fock and DFT with four=0\n"},
      {"dynamic polarisability of an open shell",
       "$control task=polarizability theory=dft basis=STO-3G wavelength=500 $end\n" + kTriplet,
       " not available in this version: dynamic polarizabilities of an open-shell, relativistic or"
       " core-potential wave function: they are those of closed-shell DFT with four=0 and an all-electron"
       " basis; task=hessian or task=dipole gives the static polarisability of this one\n"},
      // Report options that the theory or the bases cannot give.
      {"CHARGES after Hartree-Fock", "$control task=energy theory=hf basis=STO-3G print=charges $end\n" +
                                         kWaterAngstrom,
       "\n print option CHARGES partitions the fitted density of a density-functional run; theory HF has"
       " none (CHARGE_N partitions the orbital-basis density)\n"},
      {"CHARGE_B without a fit basis", "$control task=energy theory=hf basis=STO-3G print=charge_b $end\n" +
                                           kWaterAngstrom,
       "\n print option CHARGE_B needs a fit basis (basis2)\n"},
      // MP2 has no analytic Hessian: the exact-Hessian optimisation takes
      // differences of gradients from its first step.
      {"part of the steps for a geometry step's Hessian",
       "$control task=optimize theory=mp2 basis=STO-3G $end\n$optimize exact=1 $end\n"
       "$d2edr2 displace=2 steps=1,3 $end\n" +
           kWaterAngstrom,
       "\n the Hessian of a geometry step takes every displacement: give no steps in $d2edr2\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ChildResult r = run(write_temp_file("$system memory=64 disk=-64 $end\n" + c.input));
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
    for (const char* result : {"eng>", "num>", "SCF Total Energy", "Total energy"})
      EXPECT_EQ(r.out.find(result), std::string::npos) << result << "\n" << r.out;
  }
}

} // namespace refusals_before_results_test
} // namespace refusals_before_results_e2e
