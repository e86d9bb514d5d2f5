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
  const std::string mm0_library =
      write_temp_file("$mm0data\nmodel eq 3\ntype\n H = @1\n O = @8\n$end\n", "mm0.lib");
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
      // The tasks on the orbitals or the density of an SCF, with a model.
      {"VXC with a model theory", "$control task=vxc theory=6-12 $end\n" + kDimer,
       "\n VXC finds the local exchange-correlation potential of an SCF or correlated density from its"
       " orbitals (theory=hf, mp2, rihf, rimp2 ...): theory 6-12 is a model without them\n"},
      {"VC with a model theory", "$control task=vc theory=6-12 $end\n" + kDimer,
       "\n VC finds the local correlation potential of an SCF or correlated density from its orbitals"
       " (theory=hf, mp2, rihf, rimp2 ...): theory 6-12 is a model without them\n"},
      {"MBF with a model theory", "$control task=mbf theory=6-12 $end\n" + kDimer,
       "\n MBF and MBF2 hand the orbitals of a density-functional SCF to the minimal-basis analysis"
       " (theory=dft, ridft, osdft ...): theory 6-12 is a model without them\n"},
      {"NMR with a model theory", "$control task=nmr theory=6-12 $end\n" + kDimer,
       "\n NMR computes the shieldings from the orbitals of a closed-shell Hartree-Fock or DFT SCF"
       " (theory=hf, rihf or dft): theory 6-12 is a model without them\n"},
      {"ISOGRID with a model theory",
       "$control task=isogrid theory=6-12 $end\n$isogrid d=0.002 n=2 r=4,0,0,-4,0,0 $end\n" + kDimer,
       "\n ISOGRID spreads points over an isodensity surface of the density of SCF orbitals (theory=hf,"
       " dft ...; theory=frep over that of its model): theory 6-12 is a model without them\n"},
      // MM0_N2's dipole is that of its charges, whatever the field.
      {"DIPOLE with a theory that reads no field",
       "$control task=dipole theory=mm0_n2 basis=" + mm0_library + " $end\n" + kWaterAngstrom,
       "\n DIPOLE differentiates the energy and the dipole with respect to an outside electric field:"
       " theory MM0_N2 reads no field, so it has no such derivatives (task=energy gives its energy and any"
       " dipole of its charges)\n"},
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
