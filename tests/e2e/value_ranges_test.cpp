// End-to-end stops on values that the declared key tables, or the checks
// made where two settings meet, do not take: each run ends with status 1
// before any result, its message naming the group, the key, the value read
// and what is accepted. The values are those that used to give a wrong or
// non-finite result at status 0, or a refusal that did not say what was
// wrong.
#include "energy_job_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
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
  // The basis is joined on after the caller's control words, so a caller changes it through the
  // third argument and leaves it out of the first. Further groups land between `$control` and
  // `$molecule` unchanged, so each must be complete, with its own `$end` and newline. For example,
  // water("task=energy theory=dft", "$grid nadd=-75 $end\n") gives the groups system, control
  // (ending in basis=STO-3G), grid and molecule, in that order.
  return write_temp_file("$system memory=64 disk=-64 $end\n$control " + control + " basis=" + basis +
                         " $end\n" + groups + molecule_group(kWater, 1));
}

// One faulty job and what its report must say. The tests build these in local arrays, and the
// input files are written while an array is initialised, so all files of a test exist before its
// first job starts.
struct Case {
  // A label for the trace of a failed check; it is not compared with the report.
  const char* what;
  // What write_temp_file returned for the job's text, not the text itself; run takes it as it is.
  std::string input;
  // Pieces of text that need not be whole lines. Adjacent string literals join into one piece and
  // a comma starts the next, so a comma lost or added changes what is required. Two pieces leave
  // the text between them free: "below 10" followed by ", not 1e308\n" accepts whatever
  // explanation the report puts in between.
  std::vector<std::string> lines;  // in the report, in this order
};

// Runs one job and checks status, absence of results and message. The checks are EXPECT ones, so a
// failure is recorded and the remaining checks, and the caller's remaining cases, still run.
void expect_refused(const Case& c) {
  SCOPED_TRACE(c.what);
  // The job runs as a child process, so a crash in it shows up in the result and does not end the
  // test program.
  const ChildResult r = run(c.input);
  // The status must be exactly 1. A job that prints the right message but carries on to status 0
  // fails here.
  EXPECT_EQ(r.status, 1) << r.out;
  // Before any result.
  EXPECT_EQ(r.out.find("eng>"), std::string::npos) << r.out;
  // Two marks are searched for, here and above, and both in the whole output: a result printed
  // after the message counts against the job just as one before it does.
  EXPECT_EQ(r.out.find("Total energy"), std::string::npos) << r.out;
  // Where the next search starts. It moves past each piece found, so the pieces must appear in
  // their listed order and cannot overlap.
  std::size_t at = 0;
  for (const std::string& line : c.lines) {
    // The comparison is exact, down to spaces and line ends. A piece that starts with a line end
    // also fixes that its text begins a line of the report.
    const std::size_t found = r.out.find(line, at);
    EXPECT_NE(found, std::string::npos) << "missing: " << line << "\n" << r.out;
    // After a piece that is not found the position stays where it was, so later pieces are still
    // looked for from the last match. Adding the length to npos would wrap round: for a piece of
    // 12 characters the next search would start at 11 and could match text before the earlier
    // pieces.
    if (found != std::string::npos) at = found + line.size();
  }
}

// Two kinds of limit are covered: the fixed range of a key, and one that follows from the SCF
// threshold of the job. A `length` of 2e-5 lies within the fixed 1e-5 to 0.1 and is refused by the
// second, since 100 times 1e-6 is 0.0001. These jobs give no `$scf` group, so the 1e-6 in the
// expected text is the program's default, and changing that default changes these messages.
TEST(ValueRanges, ControlAndDifferenceSteps) {
  // Numbers are expected back as the input spelled them (1e6, not 1e+06), and in quotes where the
  // key also takes words, as `a137` does. The 1e-30 step checks just the end of the message,
  // because the case before it already holds the full wording.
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
        " convergence = 1e-6): 100 times it or more, not 1e-12\n"}},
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
        " the SCF threshold of this job ($scf convergence = 1e-6): 100 times it or more, not"
        " 2e-5\n"}},
  };
  // The jobs run one after another, and the trace set for each one names it if a check fails.
  for (const Case& c : cases) expect_refused(c);
}


// The limits on `fraction` come from the molecule and its basis. Water has 10 electrons, and
// STO-3G gives it 7 orbitals (5 on oxygen, 1 on each hydrogen) that hold 14. Removing 10 leaves
// none, and removing -4 fills them all, hence "above -4 and below 10". Another default basis in
// water() would change this text. The spelling of echoed names also matters: a functional comes
// back in capitals, 'AS(NAN)', while the guess type is printed as ZZ in the line before the error
// and as 'zz' in the message.
TEST(ValueRanges, SettingsOfTheScfAndItsReference) {
  const Case cases[] = {
      // Every electron removed, or more: the bare nuclear repulsion, or a
      // crash, at status 0.
      {"fractional charge of all the electrons", water("task=energy theory=dft", "$scf ttype=1 fraction=10 $end\n"),
       {"*** error in '$scf' reading variable 'fraction'\n 'fraction' takes above -4 and below 10"
        " (electrons removed from the 10, leaving some and no more than the 7 orbitals hold), not"
        " 10\n"}},
      {"fractional charge of 1e308", water("task=energy theory=dft", "$scf ttype=1 fraction=1e308 $end\n"),
       {"'fraction' takes above -4 and below 10", ", not 1e308\n"}},
      // Keys of the fractional-occupation SCF without it: nothing changes.
      {"fractional charge without ttype", water("task=energy theory=dft", "$scf fraction=0.5 $end\n"),
       {"*** error in '$scf' reading variable 'fraction'\n 'fraction' takes 0 without `ttype` (it is"
        " the fractional charge of the fractional-occupation SCF, which a nonzero `ttype` turns on:"
        " give ttype=1 or 2 with it, or leave it out), not 0.5\n"}},
      {"smearing width without ttype", water("task=energy theory=dft", "$scf temperature=0.01 $end\n"),
       {" 'temperature' takes 0 without `ttype` (it is the smearing width of the"}},
      // Atoms left out of the grid integral: 10 hartree off with no shells.
      {"no radial shells for fluorine",
       write_temp_file("$system memory=64 disk=-64 $end\n$control task=energy theory=dft"
                       " basis=STO-3G $end\n$grid nradial(9)=0 $end\n$molecule units=b\n"
                       " cartesian\n 9 0 0 0\n 1 0 0 1.7325\n$end\n"),
       {"*** error in '$grid' reading variable 'nradial'\n 'nradial' takes 1 to 1e6 radial shells, or"
        " below 0 (the element table) for element 9 (F) of this molecule with theory DFT, which"
        " integrates on the grid: without shells the atom's density drops out of the integral, not"
        " nradial(9) = 0\n"}},
      {"radial shells removed by nadd", water("task=energy theory=dft", "$grid nadd=-75 $end\n"),
       {"*** error in '$grid' reading variable 'nadd'\n 'nadd' takes a value that leaves at least 1"
        " radial shell for element 1 (H) of this molecule with theory DFT, which integrates on the"
        " grid: without shells the atom's density drops out of the integral, not -75\n"}},
      {"restriction code -2", water("task=energy theory=hf", "$scf restrict=-2 $end\n"),
       {" 'restrict' takes 0 to 1, or -1 (the default), or 2 or more (restricted, as 1), not -2\n"}},
      {"density cut-off 1", water("task=energy theory=dft", "$dft zero=1 $end\n"),
       {"*** error in '$dft' reading variable 'zero'\n 'zero' (value 1) takes 0 to 0.0001, or below 0"
        " (the functional's), not 1\n"}},
      {"density cut-off 1e308", water("task=energy theory=dft", "$dft zero=1e308 $end\n"),
       {" 'zero' (value 1) takes 0 to 0.0001, or below 0 (the functional's), not 1e308\n"}},
      {"fit-metric shift 1", water("task=energy theory=rihf", "$integral vcut=1 $end\n", "cc-pVDZ"),
       {"*** error in '$integral' reading variable 'vcut'\n 'vcut' takes 0 to 0.01, or below 0 (the"
        " default), not 1\n"}},
      {"fit-metric shift 1e308", water("task=energy theory=rihf", "$integral vcut=1e308 $end\n", "cc-pVDZ"),
       {" 'vcut' takes 0 to 0.01, or below 0 (the default), not 1e308\n"}},
      {"a functional number that is not one", water("task=energy theory=ridft", "$dft functional=as(nan) $end\n"),
       {"*** error in '$dft' reading variable 'functional'\n 'functional' takes a name whose numbers"
        " are finite, such as LPBE(0.3), not 'AS(NAN)'\n"}},
      {"a range parameter below 0", water("task=energy theory=ridft", "$dft functional=lpbe(-1) $end\n"),
       {" 'functional' takes a range parameter w of 0 to 1e6 bohr^-1, not 'LPBE(-1)'\n"}},
      {"guess of an unknown type", water("task=energy theory=hf", "$guess type=zz $end\n"),
       {"typ=ZZ\n*** error in '$guess' reading variable 'type'\n 'type' takes NEW, OLD, F or SKIP, not"
        " 'zz'\n"}},
      {"saved orbitals without a file", water("task=energy theory=hf", "$guess read=1 $end\n"),
       {"*** error in '$guess' reading variable 'read'\n 'read' takes 1 only with the orbitals saved by"
        " an earlier run: `$control save=` names no file, not 1\n"}},
  };
  for (const Case& c : cases) expect_refused(c);
}

// A range parameter below 1e-100 bohr^-1, where w^2 underflows in the
// attenuated exchange, gives the w -> 0 limit the functional reaches
// smoothly (the same energy at 1e-10 and 1e-160, and at 0).
TEST(ValueRanges, TinyRangeParametersGiveTheirLimit) {
  // The parameter is passed as text so that the program reads exactly the spelling given here.
  // Each call runs a complete energy job.
  auto lpbe = [](const char* w) {
    return energy_of(water("task=energy theory=ridft", std::string("$dft functional=lpbe(") + w + ") $end\n",
                           "3-21G"));
  };
  // The reference uses a w whose square, 1e-20, is an ordinary double. The square of 1e-160 is
  // 1e-320, below the smallest normal double of about 2.2e-308, so the comparison sets a job with
  // underflow against one without.
  const double limit = lpbe("1e-10");
  // Checked by itself so that a non-finite reference is reported as such and not as a difference
  // between two energies.
  EXPECT_TRUE(std::isfinite(limit));
  EXPECT_NEAR(lpbe("1e-160"), limit, 1e-9);
  // Zero is the lower end of the accepted range, 0 to 1e6, so it must run, whereas the test above
  // expects -1 to be refused.
  EXPECT_NEAR(lpbe("0"), limit, 1e-9);
}

// The counts in the `$energy` messages follow from the three atoms of water: 3N is 9 gradient
// values, and the packed Hessian holds 9 * 10 / 2 = 45. A list of any other length is refused, not
// padded. For `tolerance`, "(value 1)" gives the position in a key that takes several values.
TEST(ValueRanges, OptimiserPathAndDynamicsSettings) {
  // Written out in full because water() puts a single `$molecule` group in its file and this job
  // is given two. The two structures are identical, which does not matter here: the job has to
  // stop at its tolerance before it uses them.
  const std::string saddle_pair = "$system memory=64 disk=-64 $end\n$control task=saddle theory=hf"
                                  " basis=STO-3G $end\n$optimize tolerance=1e308 $end\n" +
                                  molecule_group(kWater, 1) + molecule_group(kWater, 1);
  // A complete `$molecule` group, so joining it to itself gives the path jobs their two
  // structures, while the thermostat job takes it once. The 6-12 jobs are written without a basis.
  const std::string argon = "$molecule units=b cartesian\n 18 0.01 0.02 -0.01\n 18 0.0 0.53 0.85\n"
                            " 18 0.01 -0.52 0.86\n 18 0.0 0.52 -0.84\n$end\n";
  const Case cases[] = {
      // IRC took a negative tolerance as met after one step.
      {"IRC with a negative tolerance", water("task=irc theory=hf", "$optimize tolerance=-1 $end\n"),
       {"*** error in '$optimize' reading variable 'tolerance'\n 'tolerance' (value 1) takes 1e-12"
        " to 0.1, not -1\n"}},
      {"saddle search with a tolerance of 1e308", write_temp_file(saddle_pair),
       {" 'tolerance' (value 1) takes 1e-12 to 0.1, not 1e308\n"}},
      {"path tension of 1e308",
       write_temp_file("$control task=path theory=6-12 $end\n$path tension=1e308 $end\n" + argon + argon),
       {"*** error in '$path' reading variable 'tension'\n 'tension' takes 0 to 1000, not 1e308\n"}},
      {"path of -1 steps",
       write_temp_file("$control task=path theory=6-12 $end\n$path steps=-1 $end\n" + argon + argon),
       {" 'steps' takes 1 to 100000, not -1\n"}},
      {"thermostat energy of 1e308",
       write_temp_file("$control task=thermostat theory=6-12 $end\n$dynamic n=4 i=1 e=1e308 $end\n" + argon),
       {"*** error in '$dynamic' reading variable 'e'\n 'e' takes above 0 and at most 10, not 1e308\n"}},
      // Two of the 45 values of a water Hessian.
      {"Hessian given in part", water("task=optimize theory=hf", "$energy e=-74.9 h=1,2 $end\n"),
       {"*** error in '$energy' reading variable 'h'\n 'h' takes all 45 of the 3N(3N+1)/2 values of"
        " the packed Hessian, or none, not 2 values\n"}},
      {"gradient given in part", water("task=optimize theory=hf", "$energy e=-74.9 g=0.1 $end\n"),
       {" 'g' takes all 9 of the 3N values of the gradient, or none, not 1 values\n"}},
  };
  for (const Case& c : cases) expect_refused(c);
}

// The limits on `localize` follow from the number of vibrations. The diatomic has 3 * 2 - 5 = 1,
// so 1,6 would end at mode 1 + 6 - 1 = 6. Water has 3 * 3 - 6 = 3, so 4,1 already starts past the
// last one. Temperatures are counted from 1 in their list, which makes the 1 K of 300,1
// "temperature 2". A list of -1 ends at its first entry and so holds no temperature at all.
TEST(ValueRanges, PropertySettings) {
  // The lowest temperature accepted depends on the molecule, so the expected pieces stop at "takes
  // " and leave that number open, while the upper limit of 10000 K is fixed. Some of these
  // messages print the temperature as a formatted number, not as typed: 1e100 comes back as
  // 1e+100.
  const Case cases[] = {
      {"symmetry number 1e-320", water("task=hessian theory=hf", "$thermo sigma=1e-320 $end\n"),
       {"*** error in '$thermo' reading variable 'sigma'\n 'sigma' takes 1 to 1000, not 1e-320\n"}},
      {"NMR point at 1e308 angstrom", water("task=nmr theory=hf", "$nmr points=1e308,0,0 $end\n"),
       {"*** error in '$nmr' reading variable 'points'\n 'points' takes -10000 to 10000, not 1e308\n"}},
      // Blocks of localised modes that take in the translations and
      // rotations after the vibrations: frequencies of 1.6e6 cm-1.
      {"localised block past the vibration of a diatomic",
       write_temp_file("$system memory=64 disk=-64 $end\n$control task=hessian theory=hf"
                       " basis=STO-3G $end\n$thermo localize=1,6 $end\n$molecule units=b\n"
                       " cartesian\n 9 0 0 0\n 1 0 0 1.7325\n$end\n"),
       {"*** error in '$thermo' reading variable 'localize'\n 'localize' takes i, n with the n modes"
        " from mode i among the 1 vibration of this molecule (3N-5: i from 1, i + n - 1 at most 1),"
        " or n = 0, not 1, 6\n"}},
      {"localised block from past the vibrations", water("task=hessian theory=hf", "$thermo localize=4,1 $end\n"),
       {" 'localize' takes i, n with the n modes from mode i among the 3 vibrations of this molecule"
        " (3N-6: i from 1, i + n - 1 at most 3), or n = 0, not 4, 1\n"}},
      // Tables where the model means nothing: T = 0.000 K with S = -1848
      // cal/(mol K), energies of a hundred digits.
      {"temperature of 1e-101 K", water("task=hessian theory=hf", "$thermo temperature=1e-101 $end\n"),
       {"*** error in '$thermo' reading variable 'temperature'\n temperature 1 is 1e-101 K: there the"
        " ideal-gas model gives this molecule a negative translational entropy", " the"
        " thermochemistry takes "}},
      {"temperature of 1 K", water("task=hessian theory=hf", "$thermo temperature=300,1 $end\n"),
       {" temperature 2 is 1 K: there the ideal-gas model gives this molecule a negative rotational"
        " entropy"}},
      {"temperature list without an entry", water("task=hessian theory=hf", "$thermo temperature=-1 $end\n"),
       {"*** error in '$thermo' reading variable 'temperature'\n 'temperature' takes a list of"
        " temperatures above 0 K with at least one entry before its first negative one, not -1\n"}},
      {"temperature of 1e100 K", water("task=hessian theory=hf", "$thermo temperature=1e100 $end\n"),
       {" temperature 1 is 1e+100 K: above 10000 K no molecule holds together, and the energies of"
        " the table outgrow its columns; the thermochemistry takes ", " to 10000 K for it\n"}},
  };
  for (const Case& c : cases) expect_refused(c);
}


TEST(ValueRanges, MoleculeAndWhatItHolds) {
  // The order of the structures matters: the message gives the atom of structure 1 first, so the
  // expected "-1 1" needs the ghost atoms in the first group.
  const std::string ghosts_then_atoms =
      "$system memory=64 disk=-64 $end\n$control task=saddle theory=hf basis=STO-3G $end\n"
      "$molecule units=b cartesian\n -1 0 0 0\n -1 0 0 1.4\n$end\n"
      "$molecule units=b cartesian\n 1 0 0 0\n 1 0 0 1.5\n$end\n";
  // These jobs are written out in full because water() fixes the molecule, and here the molecule
  // is what is at fault or what sets the limit. Where a message gives an atom, fragment or
  // structure number, the count starts at 1 in the order of the input.
  const Case cases[] = {
      // The tolerance moved every atom to the origin.
      {"symmetry tolerance of 1e308",
       write_temp_file("$system memory=64 disk=-64 $end\n$control task=energy theory=hf basis=STO-3G"
                       " $end\n" + std::string("$molecule symmetry=1,1e308\n cartesian\n 8 0 0 0.1173\n"
                       " 1 0 0.7572 -0.4692\n 1 0 -0.7572 -0.4692\n$end\n")),
       {"*** error in '$molecule' reading variable 'symmetry'\n 'symmetry' (value 2) takes above 0"
        " and at most 0.1, or at most 0 (the default 0.01), not 1e308\n"}},
      {"symmetrisation that merges two atoms",
       write_temp_file("$system memory=64 disk=-64 $end\n$control task=energy theory=hf basis=STO-3G"
                       " $end\n$molecule symmetry=1,0.1 units=b\n cartesian\n 8 0 0 0\n 1 0 0.08 1.8\n"
                       " 1 0 -0.08 1.8\n$end\n"),
       {"\n symmetrising within 0.1 bohr brings atoms 2 and 3 to 0.000000 bohr apart\n `$molecule"
        " symmetry = 1, 0.1`: atoms must stay at least 0.1 bohr apart"}},
      // HI with the ECP of iodine (28 electrons): 26 electrons are left.
      {"charge beyond the electrons outside the ECP cores",
       write_temp_file("$system memory=64 disk=-64 $end\n$control task=energy theory=hf basis=def2-SVP"
                       " $end\n$molecule charge=30\n cartesian\n 53 0 0 0\n 1 0 0 1.61\n$end\n"),
       {"*** error in '$molecule' reading variable 'charge'\n 'charge' takes at most 26 (28 of the 54"
        " electrons are in the ECP cores of the basis), not 30\n"}},
      // A fragment of an odd electron count in a closed shell, and
      // fragments whose unpaired electrons do not give the molecule's.
      {"fragment of seven electrons",
       write_temp_file("$system memory=64 disk=-64 $end\n$control task=energy theory=hf basis=STO-3G"
                       " $end\n$molecule units=b\n cartesian\n 7 0 0 0.2\n /\n 1 1.77 0 -0.52\n"
                       " 1 -0.885 1.5329 -0.52\n 1 -0.885 -1.5329 -0.52\n$end\n"),
       {"  illegal charge/multiplicity\n", " fragment 1 of 2 (atom 1): charge 0, multiplicity 1: 7"
        " electrons allow the multiplicities 2, 4, ..., 8\n a fragment takes its charge and"
        " multiplicity from `charge = n` and `multiplicity = n` lines among its atoms (fragment 1"
        " starts with the header's, a fragment after `/` with 0 and 1)"}},
      {"two doublet fragments of a singlet",
       write_temp_file("$system memory=64 disk=-64 $end\n$control task=energy theory=hf basis=STO-3G"
                       " $end\n$molecule units=b\n cartesian\n 7 0 0 0.2\n multiplicity=2\n /\n"
                       " multiplicity=2\n 1 1.77 0 -0.52\n 1 -0.885 1.5329 -0.52\n"
                       " 1 -0.885 -1.5329 -0.52\n$end\n"),
       {" charge/multiplicity???\n the 2 fragments hold 6 alpha and 4 beta electrons (their charges"
        " add up to 0), the molecule 5 and 5 (charge 0, multiplicity 1)\n a fragment takes its"}},
      // The library is read in its order: its first element misread with
      // four=1 is one the molecule does not hold; the message names the
      // element of the molecule that is not read.
      {"scalar-relativistic Hamiltonian with a non-relativistic library",
       write_temp_file("$system memory=64 disk=-64 $end\n$control task=energy theory=hf basis=STO-3G"
                       " four=1 $end\n$molecule units=b\n cartesian\n 9 0 0 0\n 1 0 0 1.7325\n"
                       "$end\n"),
       {"\n basis library, element 1 (H): its data do not end where the next element begins\n\n***"
        " error in '$control': four = 1 reads 2 coefficients (c, c') per primitive, and the basis"
        " library's primitives carry 1 coefficient, the form of four = 0"}},
      {"path whose first structure holds ghost atoms", write_temp_file(ghosts_then_atoms),
       {"\n atom # 1: -1 1\n atom 1 is -1 in structure 1 and 1 in structure 2 (the $molecule group 2)"}},
      // No electrons: no ray from the centre meets the density value.
      {"isodensity surface without electrons",
       write_temp_file("$system memory=64 disk=-64 $end\n$control task=energy theory=hf basis=STO-3G"
                       " print=isodensity $end\n$espmap n=26 $end\n$molecule charge=2 units=b\n"
                       " cartesian\n 1 0 0 0\n 1 0 0 1.4\n$end\n"),
       {"\n the isodensity surface of 0.0001: 26 of the 26 rays from the centre find no point where"
        " the density is 0.0001 (`$espmap d`"}},
      // H2 STO-3G: about 0.6 electrons per bohr^3 at the nuclei. (Water
      // exceeds 0.9 near its oxygen, and the rays through it keep the job.)
      {"isodensity value above the density of the molecule",
       write_temp_file("$system memory=64 disk=-64 $end\n$control task=energy theory=hf basis=STO-3G"
                       " print=isodensity $end\n$espmap n=26 d=0.9 $end\n$molecule units=b\n"
                       " cartesian\n 1 0 0 0\n 1 0 0 1.4\n$end\n"),
       {"\n the isodensity surface of 0.9: 26 of the 26 rays from the centre find no point where"
        " the density is 0.9 (`$espmap d`"}},
  };
  for (const Case& c : cases) expect_refused(c);
}

} // namespace value_ranges_test
} // namespace value_ranges_e2e
