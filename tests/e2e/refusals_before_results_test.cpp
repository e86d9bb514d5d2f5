// Jobs refused for what their settings ask stop before any result: status
// 1, the refusal's line, and no energy section, no SCF energy, no
// finite-difference step and no table of the task in the output. Each case
// used to stop only after its evaluation had printed its results, or
// printed tables of zeros.
#include "energy_job_support.hpp"
#include "qm_sections.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <string>

namespace refusals_before_results_e2e {
namespace refusals_before_results_test {

using talvero::test::ChildResult;
using talvero::test::write_temp_file;
using namespace talvero::test::e2e;

// No units word is given here, unlike in kDimer, so the numbers are read in the program's default
// unit. The O-H distance is sqrt(0.7572^2 + 0.5865^2) = 0.958, where 0.5865 is 0.1173 + 0.4692. It
// is a std::string so that the rows can append it to their literals with +.
const std::string kWaterAngstrom =
    "$molecule cartesian\n 8 0 0 0.1173\n 1 0 0.7572 -0.4692\n 1 0 -0.7572 -0.4692\n$end\n";
// The same atoms and positions as kWaterAngstrom; only the multiplicity differs. The ten electrons
// then have two unpaired, which is what the shielding and dynamic polarisability rows are refused
// for.
const std::string kTriplet =
    "$molecule mult=3 cartesian\n 8 0 0 0.1173\n 1 0 0.7572 -0.4692\n 1 0 -0.7572 -0.4692\n$end\n";
// Used with theory 6-12, whose rows give no basis word because the model has no orbitals. The
// number of atoms shows in an expected text: the $walk row quotes "2 atoms", so another molecule
// here would need that row changed.
const std::string kDimer = "$molecule units=b cartesian\n 18 0 0 0\n 18 0 0 1.1\n$end\n";

// Unlike a search for key phrases, the rows here hold the refusals almost word for word, so
// rewording a message in the program means editing its row.
TEST(RefusalsBeforeResults, EachStopsWithItsLineBeforeAnyResult) {
  // Written before the table because the row for MM0_N2 splices the returned string into its basis
  // word. The section has a type for H and one for O, the two elements of the water that the row
  // runs.
  const std::string mm0_library =
      write_temp_file("$mm0data\nmodel eq 3\ntype\n H = @1\n O = @8\n$end\n", "mm0.lib");
  // The row that uses this expects the refusal for a parameter set of model 0, so it holds only
  // while the 'm' line of this shared section gives model 0.
  const std::string qm0_library = write_temp_file(talvero::test::QM_HC_SECTION, "qm0.lib");
  // Local to the test because a single row, the QM model one, needs it. The C-H distances are
  // about 1.57 and 1.55 bohr, so the molecule has no two equivalent bonds.
  const std::string methylene =
      "$molecule units=b cartesian\n 6 0 0 0\n 1 1.25 0.95 0.05\n 1 -1.20 0.98 -0.1\n$end\n";
  // Each row carries one expected text, the refusal with its advice in it, because the search
  // below runs over the whole output and can cross line ends.
  const struct {
    const char* name;
    // The text of the job without its $system group, which the loop puts in front. The groups
    // follow one another unchanged, so each needs its closing $end and newline.
    std::string input;
    // A leading newline pins the text to the start of an output line and a trailing one to its
    // end, so a message that gains or loses words fails. Two rows, the open-shell shieldings and
    // polarisability, begin without a newline, and the DIPOLE1X row stops early because the DIPOLE
    // row already holds the rest of the sentence. Numbers are part of the text: for n=100, between
    // the rules of 86 and 110 points, the message has to name 110 as the next above.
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
      // The polar tensors differentiate gradients, which the spin-orbital
      // families do not have.
      {"DIPOLE with a theory without a gradient",
       "$control task=dipole theory=s_ccsd basis=STO-3G $end\n" + kWaterAngstrom,
       "\n DIPOLE also differentiates the gradient with respect to an outside electric field (the"
       " atomic polar tensors): theory S_CCSD has no analytic gradient (the task table of"
       " docs/methods.md); DIPOLE1 and DIPOLE2 need no gradient\n"},
      {"DIPOLE1X with a theory without a gradient",
       "$control task=dipole1x theory=u_ccsd basis=STO-3G $end\n" + kWaterAngstrom,
       "\n DIPOLE1X also differentiates the gradient"},
      // Report options that the theory or the bases cannot give.
      {"ISODENSITY without espmap points",
       "$control task=energy theory=hf basis=STO-3G print=isodensity $end\n" + kWaterAngstrom,
       "\n print option ISODENSITY puts the electrostatic potential on the points of $espmap n=,"
       " and the input gives none: give n, the point count of a Lebedev rule (6, 14, 26, 38, 50, 86,"
       " 110, 146, ...)\n"},
      {"CHARGES after Hartree-Fock", "$control task=energy theory=hf basis=STO-3G print=charges $end\n" +
                                         kWaterAngstrom,
       "\n print option CHARGES partitions the fitted density of a density-functional run; theory HF has"
       " none (CHARGE_N partitions the orbital-basis density)\n"},
      {"CHARGE_B without a fit basis", "$control task=energy theory=hf basis=STO-3G print=charge_b $end\n" +
                                           kWaterAngstrom,
       "\n print option CHARGE_B partitions the density fitted in the fit basis (basis2), and"
       " theory HF reads none here: `$control fit=v` reads it for theory=hf (the density-fitted"
       " SCF) and the density-fitted theories (rihf, rimp2, dft, ...), or print=charge_n"
       " partitions the orbital-basis density\n"},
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
      // The stored orbitals have no energy, which a field could change.
      {"DIPOLE1 with the guess",
       "$control task=dipole1 theory=guess basis=STO-3G field=0.001 $end\n" + kWaterAngstrom,
       "\n DIPOLE1 differentiates the energy and the dipole with respect to an outside electric field:"
       " theory GUESS reads no field, so it has no such derivatives (task=energy reports its orbitals"
       " and the analyses of their density)\n"},
      // The one-electron QM model ignores the field and has no dipole.
      {"DIPOLE1 with QM model 0",
       "$control task=dipole1 theory=qm basis=" + qm0_library + " $end\n" + methylene,
       "\n DIPOLE1 differentiates the energy and the dipole with respect to an outside electric field:"
       " the QM parameter set is of model 0 (its 'm' line), whose energy takes no field and which has no"
       " dipole, so it has no such derivatives (a QM set of model 1 to 3 has them, or another theory)\n"},
      // Tasks whose tables would be zeros from what the input lacks.
      {"FORCECONST without a Hessian in the input",
       "$control task=forceconst theory=h0 $end\n$coord index=1 1 2 0 0 0 0 0 0 0 $end\n" + kWaterAngstrom,
       "\n FORCECONST converts a given Cartesian Hessian, and the input has none: give the group $energy"
       " with e=, g= and h= (the $Energy section that a task=hessian run prints, without its tags)\n"},
      {"NSS_NUM", "$control task=nss_num theory=6-12 $end\n" + kDimer,
       "\n not available in this version: NSS_NUM, the differences of the energy and of the vector"
       " \"ns_v\" over a parameter of each atom that the task announces in \"ns_i\": no theory of this"
       " version takes that parameter, so every difference would be 0\n"},
      {"STERIC without points", "$control task=steric theory=6-12 $end\n" + kDimer,
       "\n STERIC maps the probe over given points: give their number and positions in $steric n= r="
       " (three coordinates per point, bohr) with the fit weights w=\n"},
      {"STERIC without weights",
       "$control task=steric theory=6-12 $end\n$steric n=2 r=0,0,3,0,3,0 $end\n" + kDimer,
       "\n $steric: the charge fit weighs the 2 points by w=, and every weight is 0: give w= (one weight"
       " per point; 1 for each weighs them alike)\n"},
      {"WALK with a wall of no volume", "$control task=walk theory=6-12 $end\n$walk n=4 hb=1 $end\n" + kDimer,
       "\n $walk v1=0: the wall (hb=1) needs a positive volume per atom whose sphere (2 atoms times it)"
       " is a finite number; give one, or hb=0 for no wall\n"},
      // MP2 has no analytic Hessian: the exact-Hessian optimisation takes
      // differences of gradients from its first step.
      {"part of the steps for a geometry step's Hessian",
       "$control task=optimize theory=mp2 basis=STO-3G $end\n$optimize exact=1 $end\n"
       "$d2edr2 displace=2 steps=1,3 $end\n" +
           kWaterAngstrom,
       "\n the Hessian of a geometry step takes every displacement: give no steps in $d2edr2\n"},
  };
  // The struct of the table has no name, so the element type can only be deduced. References avoid
  // copying the input string of each row.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The input file of a row is written only when its turn comes; the two library files that some
    // rows name already exist by then.
    const ChildResult r = run(write_temp_file("$system memory=64 disk=-64 $end\n" + c.input));
    // A refusal is a deliberate stop with status 1, so any other nonzero status fails as well.
    // EXPECT lets the marker checks below run even then, which shows whether results were printed.
    EXPECT_EQ(r.status, 1) << r.out;
    // Searches the complete output because the expected text includes line ends, which a
    // line-by-line search would never match.
    EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
    // Every marker is looked for in every row, whatever its task. None may occur in a refusal
    // text, or a correct refusal would fail. That is why "\npoint " and "\nss:\n" begin with a
    // newline: the ISODENSITY message contains "the point count", which the bare word would match.
    // Case matters too: "Dipole Moment" does not match the lower-case "dipole" of the messages,
    // and "hh=" does not match the "h=" that the FORCECONST refusal asks for. A new marker needs
    // the same check against all rows.
    for (const char* result : {"eng>", "num>", "SCF Total Energy", "Total energy", "Dipole Moment",
                               "hh=", "\nss:\n", "sum=", "\npoint ", " P = ", "esp>"})
      EXPECT_EQ(r.out.find(result), std::string::npos) << result << "\n" << r.out;
  }
}

} // namespace refusals_before_results_test
} // namespace refusals_before_results_e2e
