// End-to-end stops on bad model data: every data file of the table ends the
// job with exit status 1 and the line that names the file, the group, the
// record (or the atom) and what the field takes; the unchanged data files
// run (the first cases), so each refusal is caused by the one edit. A few
// cases also run on two processes.
#include "bond_model_data.hpp"
#include "dm_model_data.hpp"
#include "energy_job_support.hpp"
#include "mm_driver_fixtures.hpp"
#include "qm_sections.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace model_data_messages_e2e {
namespace model_data_messages_test {

using talvero::test::ChildResult;
using talvero::test::run_command;
using talvero::test::write_temp_file;

// The text with the first `from` replaced by `to` (the fixture must hold it).
std::string edited(std::string text, const std::string& from, const std::string& to) {
  // Only the first match is edited, so `from` has to be long enough to hit the intended record
  // before any other text. With an empty `to` the match is deleted, and a `from` that ends in a
  // newline takes the whole record line out.
  const std::size_t at = text.find(from);
  // A non-fatal check, because GoogleTest's ASSERT macros need a function that returns void. When
  // the fixture's text has changed, the failure prints the text that was looked for, and the
  // calling test goes on with its other cases.
  EXPECT_NE(at, std::string::npos) << from;
  // The guard matters: std::string::replace throws std::out_of_range at npos, which would end the
  // whole test. A missing `from` gives the text back unedited, so a row that expects a refusal
  // then also fails on its status.
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Atom order and spelling are part of the contract. The expected messages count atoms from 1, with
// oxygen as atom 1 and the hydrogens as atoms 2 and 3, and the edits search for pieces such as
// 'units=b', ' 1 0.1 1.43' and ' 1 -0.05 -1.40 -0.95'. Reformatting a number here breaks those
// rows.
const std::string kWater = "$molecule units=b\n cartesian\n"
                           " 8 0.0 0.05 0.12\n 1 0.1 1.43 -0.98\n 1 -0.05 -1.40 -0.95\n$end\n";
// Oxygen and hydrogen together have 8 + 1 = 9 electrons, an odd number, hence mult=2. This is the
// open shell that the row on model -64 needs, and the radical that the comment in the table keeps
// out of the run expected to succeed.
const std::string kHydroxyl = "$molecule units=b mult=2\n cartesian\n 8 0 0 0\n 1 0.3 0.2 1.85\n$end\n";
// The ' /' line splits the atoms into the two fragments that the task mm0dimer asks for. kWater
// has no such line, which is why the same task refuses it with '1 fragment'.
const std::string kWaterDimer = "$molecule units=b\n cartesian\n"
                                " 8 0.0 0.0 0.0\n 1 1.8 0.0 0.0\n 1 -0.45 1.74 0.0\n /\n"
                                " 8 5.5 0.0 0.0\n 1 6.0 1.7 0.3\n 1 6.0 -0.9 -1.4\n$end\n";
// The carbons come first, so messages about type 6 name atom 1 and messages about type 1 name atom
// 3, the first hydrogen. The molecule has H-C-C-H chains, which the rows on the torsion records
// need; water has none.
const std::string kEthene = "$molecule units=b\n cartesian\n 6 0.017501 0.022345 1.222966\n"
                            " 6 0.097370 0.031555 -1.192587\n 1 -0.035168 1.702293 2.319976\n"
                            " 1 -0.006033 -1.708384 2.353565\n 1 -0.025361 1.689968 -2.368994\n"
                            " 1 0.069216 -1.790021 -2.325605\n$end\n";
// The butane of the bond-model tests.
std::string butane_group() {
  // z holds one atomic number per atom and xyz is flat with three coordinates per atom: atom a = 2
  // reads xyz[6], xyz[7] and xyz[8].
  const talvero::test::BmMolecule& m = talvero::test::kBmButane;
  std::string s = "$molecule units=b\n cartesian\n";
  // Room for one atom line. With a two-digit element and coordinates like -12.345678 a line takes
  // 1 + 2 + 3 * 11 + 1 = 37 characters. snprintf would cut a longer one short and lose its
  // newline, joining two atoms on one line.
  char line[96];
  for (std::size_t a = 0; a < m.z.size(); ++a) {
    std::snprintf(line, sizeof line, " %d %.6f %.6f %.6f\n", m.z[a], m.xyz[3 * a], m.xyz[3 * a + 1], m.xyz[3 * a + 2]);
    s += line;
  }
  return s + "$end\n";
}
// Filled during static initialisation, before main runs, so kBmButane has to be initialised by
// then. The table uses it for the torsion chains that end at hydrogen; the message names atom 5,
// the first hydrogen after the four carbons.
const std::string kButane = butane_group();
// Two hydrogen atoms bring two electrons and charge=2 takes both away, 2 - 2 = 0. That is the edge
// the electron-count checks of the three QM theories have to catch.
const std::string kBareProtons = "$molecule units=b charge=2\n cartesian\n 1 0 0 0\n 1 0.1 0 1.4\n$end\n";
// Shared tail of one message. It starts at the colon because the rows put the theory's own name in
// front ('\n QM model' or '\n QM_N2'), and it ends with the newline so that the complete line is
// compared.
const std::string kNoPlainCore = ": element 8 has no plain core in the parameter set: no level 'fda' and no pair record"
                                 " 'fdb' (with a prefactor 'afdb') with an element of the molecule (models -1 and -16 of the field"
                                 " 'model' of the 'm' line, and its d option, take the plain core)\n";
// The smallest MM0 set used here: a model number and the two element types, without atom or bond
// records. Rows insert records by replacing 'model eq 3\n' or ' O = @8\n', so those line ends must
// stay. With no type for Z = 17, it also serves the rows in which a chlorine is left without one.
const std::string kMm0 = "$mm0data\nmodel eq 3\ntype\n H = @1\n O = @8\n$end\n";

// Rows of the table fill this by position, so a new field belongs at the end, with a default. A
// row that stops after its lines means: exit status 1, one process, data written to a temporary
// file. To set two_processes a row must spell out the status before it, as in '1, true'.
struct Case {
  const char* what;
  std::string control;  // task and theory words
  // Still has to be given in the rows that set `file`, because the fields are positional, but the
  // test then neither writes nor uses it.
  std::string data;     // the data file's text
  std::string molecule; // the molecule group
  // Pieces of the output, not necessarily whole lines. A piece that starts with "', group" begins
  // at the quote that closes the data file's path, since the temporary path is not known when the
  // table is built. A leading or trailing newline pins the piece to the start or the end of an
  // output line.
  std::vector<std::string> lines; // texts the output must hold, in this order
  int status = 1;
  bool two_processes = false;
  // A path that does not exist, for the rows on a missing data file. The job then gets this path
  // as its basis and has to report the system's error for it.
  std::string file = ""; // the data file named instead of the written one
};

// The MM0 water set of the model tests with its model number, the oxygen's
// charge-cloud exponent a0 and the O-H bond's steepness ar.
std::string mm0_water(const std::string& model, const std::string& a0, const std::string& ar) {
  // The arguments are spliced in as text, so '-1.1' reaches the reader exactly as written. a0 is
  // the fifth name of the atom list and lands after O 3.6 -0.6 0.3 1.1; ar is the second name of
  // the bond list and lands after O 0 H 1.8. Hydrogen keeps its own a0 of 1.2 and the H-H bond its
  // ar of 0.8, so a bad argument spoils just one record.
  return "$mm0data\nmodel eq " + model + " nv 3 vmm 6\ntype\n O = @8\n H = @1\n"
         "atom { r0 q0 uq vq a0 cq c6 a1 a2 a3 h11 h22 h33 vh11 vh22 vh33 ovh avh } O 3.6 -0.6 0.3 1.1 " + a0 +
         " 0.6 1.2 1.3 1.1 1.0 1.2 0.7 0.3 0.4 0.2 0.1 0.1 2.0  H 2.4 0.3 -0.1 0.8 1.2 0.3 0.5 1.4 0 0 0.6 0 0 0.2 0"
         " 0 0.3 1.8\nbond { ro ar b0 b1 b2 roo aoo } O 0 H 1.8 " + ar + " -0.2 0.05 0.02 1.8 0.9  H 0 H 2.9 0.8 -0.01"
         " 0 0 2.9 0.5\n$end\n";
}

// Built on call and not as a global, so that a failed search in edited() is reported inside the
// running test and the strings of the shared headers are ready. When adding a row, take a set that
// runs as given and change one thing in it; otherwise the message may come from a different fault
// than the one the row names.
std::vector<Case> cases() {
  // The bond-model set that most bmdata edits start from. Its numbers are separated by varying
  // runs of blanks ('eb  1  8', 'ac  8'), and the searched text has to copy them exactly.
  const std::string bm = talvero::test::bm_group(talvero::test::kBmPairTerms + talvero::test::kBmAngleTerms);
  // The larger set for the rows on the bond-order Gaussians. Their limit is w c^2 >= 13.8155,
  // since exp(-13.8155) is about 1e-6. The set's own 'ac 8' has c = 1.15 and w = 16, so w c^2 =
  // 21.16 passes. With c = 1, w = 13.815 is refused and w = 13.8155 runs, which brackets the limit
  // from both sides.
  const std::string bm_every =
      talvero::test::bm_group(talvero::test::kBmPairTerms + talvero::test::kBmAngleTerms + talvero::test::kBmEveryTerm);
  // The model counts 8 valence electrons for water, 6 of oxygen and 1 of each hydrogen. The rows
  // on the charge follow from that: charge 10 leaves 8 - 10 = -2 electrons, and charge 8 leaves 0,
  // the first value that must be refused.
  const std::string dm = talvero::test::kDmWaterRecord;
  // Whole-number fields are tested right at their edge: 2147483648 is one more than a 32-bit int
  // holds, so the reader has to refuse it instead of wrapping it to a negative type number.
  const std::string mm = talvero::test::mm_driver_params();
  // The atoms carry type names, and their charges sum to 0. The rows remove the name of atom 1,
  // replace it by one the list lacks, or ask for charge=2, so that each of the lookup and the
  // charge check has its own refusal.
  const std::string mm_mol = talvero::test::mm_driver_methanol_water().group();
  // Messages for '$qmdata' quote the word as it stands in the file (read '-1.0', read '1e308') and
  // name the record by its key alone ('eb'). The other groups print the parsed number without
  // quotes (-2.0 becomes -2, 1e300 becomes 1e+300) and add the record's labels ('eb 1 8'). A new
  // row has to follow the form of its group.
  const std::string qm = talvero::test::QM_HO_SCF_SECTION;
  // Control words shared by the rows of one model. Rows that need another theory on the same data,
  // such as mm_1, qm or qm_n2, spell the words out, because each theory puts its own name into the
  // message or runs its own check.
  const std::string bm_job = "task=energy theory=bm_1", dm_job = "task=energy theory=dm_1";
  const std::string mm_job = "task=energy theory=mm", qm_job = "task=energy theory=qm_n3";
  // The dimer task prints 'ratio' when it succeeds, which the row on the unchanged set looks for.
  // Rows on a single water use task=energy instead, since this task would stop at the fragment
  // count.
  const std::string mm0_job = "task=mm0dimer theory=mm0";
  // Two kinds of refusal are mixed below. Messages with "group ..., record ..., field ..." come
  // from a value that is out of range by itself. Messages that name an atom or a pair, such as
  // 'atoms 1 and 2', depend on the molecule: the same set could serve another molecule that does
  // not need the record.
  return {
      {"bmdata as given", bm_job, bm, kWater, {" E  = "}, 0},
      {"dmdata as given", dm_job, dm, kWater, {"ratio"}, 0},
      {"mmdata as given", mm_job, mm, mm_mol, {"eng> E="}, 0},
      // A closed shell: the SCF of the radical with this made-up set reaches
      // a saddle and does not settle within the default iterations.
      {"qmdata as given", qm_job, qm, kWater, {"eng> E="}, 0},
      {"mm0data as given", mm0_job, kMm0, kWaterDimer, {"ratio"}, 0},
      // Values that are no finite numbers, or beyond what a field can mean.
      {"bmdata inf", bm_job, edited(bm, "eb  1  8 0.3", "eb  1  8 inf"), kWater,
       {"', group '$bmdata', record 'eb 1 8', field 'rate': read inf, expected a finite number"}, 1, true},
      {"qmdata nan in a radial record", qm_job, edited(qm, "eb 1 1 a* 0.3", "eb 1 1 a* nan"), kWater,
       {"', group '$qmdata', record 'eb', field 'c0': read 'nan', expected a finite number (magnitude at most 1e+15)\n"}, 1,
       true},
      {"mm0data inf", "task=energy theory=mm0",
       "$mm0data\nmodel eq 2 nv 3 vmm 6\ntype\n O = @8\n H = @1\natom { r0 q0 uq } O 3.6 -0.6 inf H 2.4 0.3 -0.1"
       "\n$end\n", kWater,
       {"', group '$mm0data', record 'atom O', field 'uq': read inf, expected a finite number (magnitude at most"
        " 1e+15)\n"}, 1, true},
      {"bmdata huge", bm_job, edited(bm, "c0 0.01", "c0 1e300"), kWater,
       {"', group '$bmdata', record 'c0', field 'width': read 1e+300, expected a finite number"
        " of 0 or more (at most 1e+15)\n"}},
      {"bmdata label of no n record", bm_job, edited(bm, "ub  1  6", "ub  1  7"), kWater,
       {"record 'ub 1 7': type 7 has no 'n' record"}, 1, true},
      {"bmdata without the charge terms of oxygen", bm_job,
       edited(bm, "ua  8 0.3 1.6 1.5 0.0004 1.7 10 1.4 1.7 9\n", ""), kWater,
       {"\n bond model: the charge matrix is not positive definite (smallest eigenvalue ",
        "\n the group '$bmdata' has no 'ua 8' record (the charge model of the type of atom 1)\n"}, 1, true},
      {"bmdata without the type of an atom", bm_job, bm, edited(kWater, " 1 0.1 1.43", " 13 0.1 1.43"),
       {"\n bond model: atom 2 (Z = 13) has no type: the group '$bmdata' has no 'n' record 13\nnum?\n"}, 1, true},
      {"dmdata environment depth beyond the typing", dm_job, edited(dm, "m 0 2 2 1 2 5", "m 0 2 2 2147483647 2 5"),
       kWater, {"group '$dmdata', record 'm', field 'depth': read 2147483647, expected a whole number from 0 to 255\n"}, 1, true},
      {"dm water of charge 10", dm_job, dm, edited(kWater, "units=b", "units=b charge=10"),
       {"DM model: the charge 10 leaves -2 electrons (the atoms have 8 valence electrons): the model"
        " needs at least one\n"}, 1, true},
      {"dm water of charge 8", dm_job, dm, edited(kWater, "units=b", "units=b charge=8"),
       {"DM model: the charge 8 leaves 0 electrons"}},
      {"dmdata nan", dm_job, edited(dm, "sa 8 1.2", "sa 8 nan"), kWater,
       {"', group '$dmdata', record 'sa 8', field 'a': read nan, expected a finite number"}, 1, true},
      // Steepnesses, widths and radii below 0: switches and screenings that
      // grow with the distance (two waters far apart would still interact),
      // or a steepness that cancels another type's in their mean.
      {"dmdata negative switch steepness", dm_job, edited(dm, "sa 8 1.2", "sa 8 -1.2"), kWater,
       {"', group '$dmdata', record 'sa 8', field 'a': read -1.2, expected a finite number of 0 or more (at most"
        " 1e+15)\n"}, 1, true},
      {"dmdata steepness opposite to another type's", dm_job, edited(dm, "sa 1 1.5", "sa 1 -1.2"), kWater,
       {"', group '$dmdata', record 'sa 1', field 'a': read -1.2, expected a finite number of 0 or more"}},
      {"dmdata negative switch radius", dm_job, edited(dm, "sa 8 1.2 2.5", "sa 8 1.2 -2.5"), kWater,
       {"', group '$dmdata', record 'sa 8', field 'r': read -2.5, expected a finite number of 0 or more"}},
      {"dmdata negative pair switch steepness", dm_job, edited(dm, "ob 1 8 2.0", "ob 1 8 -2.0"), kWater,
       {"', group '$dmdata', record 'ob 1 8', field 'a': read -2, expected a finite number of 0 or more"}, 1, true},
      {"dmdata negative Coulomb width", dm_job, edited(dm, "ua 8 0.3 1.2 1.0", "ua 8 0.3 1.2 -1.0"), kWater,
       {"', group '$dmdata', record 'ua 8', field 'a': read -1, expected a finite number of 0 or more"}},
      {"dmdata negative damping exponent", dm_job, edited(dm, "va 8 1 0.6 0.05 1.1", "va 8 1 0.6 0.05 -1.1"),
       kWater, {"', group '$dmdata', record 'va 8', field 'a': read -1.1, expected a finite number of 0 or more"}},
      // A pair term given with a steepness of 0 stays on at any distance.
      {"dmdata pair term of steepness 0", dm_job,
       edited(dm, "vb ow hw 2 0.01 0.005 0.01 0.01 1.1 1.9", "vb ow hw 2 0.01 0.005 0.01 0.01 0 1.9"), kWater,
       {"', group '$dmdata', record 'vb ow hw', field 'a': read 0, expected a finite number above 0 (at most 1e+15)\n"}, 1,
       true},
      {"dmdata site pair term of steepness 0", dm_job, edited(dm, "zb ow hw 0 0.3 1.2 1.8", "zb ow hw 0 0.3 0 1.8"),
       kWater, {"', group '$dmdata', record 'zb ow hw', field 'a': read 0, expected a finite number above 0"}},
      {"bmdata negative default bond radius", bm_job,
       edited(bm, "oa  1 1 1 0.5 2.0 1.0 2.0 3.0 2.0", "oa  1 1 1 0.5 2.0 1.0 2.0 3.0 -2.0"), kWater,
       {"', group '$bmdata', record 'oa 1', field 'radius': read -2, expected a finite number of 0 or more (at most"
        " 1e+15)\n"}, 1, true},
      {"bmdata negative bond-order decay", bm_job, edited(bm, "ob  1  8 1 1.9 0.1 6", "ob  1  8 1 1.9 -0.1 6"),
       kWater, {"', group '$bmdata', record 'ob 1 8', field 'decay': read -0.1, expected a finite number of 0 or more"}},
      {"dmdata transfer shift 0", dm_job, edited(dm, "ws 0.1 0.7", "ws 0.1 0"), kWater,
       {"DM model: the transfer shift (record 'ws', field 'shift') is 0, which makes the response singular!\n"}, 1, true},
      {"dmdata unknown record", dm_job, edited(dm, "ws 0.1", "wq 0.1"), kWater,
       {"group '$dmdata', record 'wq': no such record ("}, 1, true},
      {"mmdata type number beyond an int", mm_job, edited(mm, "  8 O", "  2147483648 O"), mm_mol,
       {"', group '$mmdata', record 'ta', field 'number': read 2147483648, expected a whole number from"
        " -2147483648 to 2147483647\n"}},
      {"mmdata nan", mm_job, edited(mm, "ea { e } H -0.5", "ea { e } H nan"), mm_mol,
       {"group '$mmdata', record 'ea H', field 'e': read nan, expected a finite number"}, 1, true},
      {"mm atom without a type name", mm_job, mm, edited(mm_mol, " type=C k=2(1),4(1),5(1),6(1)", ""),
       {"\n atom 1 (Z = 6) has no type name (type=), and the type list 'ta' of '$mmdata' has no"
        " entry '@6' for its element\n"}, 1, true},
      {"mm atom of a type the list lacks", mm_job, mm, edited(mm_mol, " type=C ", " type=Q "),
       {"atom 1 (Z = 6): type 'Q' is not in the type list 'ta' of '$mmdata'"}},
      {"mm charge the types do not give", mm_job, mm, edited(mm_mol, "units=b", "units=b charge=2"),
       {"\n MM: the atoms' charges sum to 0.000000, not to the molecule's charge 2\n"}, 1, true},
      {"mm_1 charge the types do not give", "task=energy theory=mm_1", mm,
       edited(mm_mol, "units=b", "units=b charge=2"),
       {"\n MM_1: the atoms' charges sum to 0.000000, not to the molecule's charge 2\n"}, 1, true},
      {"mmdata file missing", mm_job, mm, mm_mol,
       {"data file '/nonexistent/nope.dat' (for the group '$mmdata'): No such file or directory\n"},
       1, true, "/nonexistent/nope.dat"},
      {"mm0data r0 nan", mm0_job, edited(kMm0, "model eq 3\n", "model eq 3\nr0 nan 1 1\n"), kWaterDimer,
       {"group '$mm0data', record 'r0', field 'distance': read nan, expected a finite number above 0"}, 1, true},
      {"mm0data r0 below 0", mm0_job, edited(kMm0, "model eq 3\n", "model eq 3\nr0 1 -1 1\n"),
       kWaterDimer, {"record 'r0', field 'distance': read -1, expected a finite number above 0"}},
      {"mm0data negative order", mm0_job, edited(kMm0, "model eq 3", "model eq 3 nv -4"), kWaterDimer,
       {"group '$mm0data', record 'model', field 'nv': read -4, expected a whole number from 0 to 3\n"}},
      {"mm0 atom without a type", "task=energy theory=mm0", kMm0, edited(kWater, " 1 0.1 1.43", " 17 0.1 1.43"),
       {"''\n MM0: atom 2 (Z = 17) has no type in the group '$mm0data' of '", "': no type has its name or '@17'\n"},
       1, true},
      {"mm0_n2 atom without a type", "task=energy theory=mm0_n2", kMm0,
       edited(kWater, " 1 -0.05 -1.40 -0.95", " 17 -0.05 -1.40 -0.95 type=Cl:-1"),
       {"'Cl:-1'\n MM0: atom 3 (Z = 17, type name 'Cl') has no type in the group '$mm0data' of '",
        "': no type has its name or '@17'\n"},
       1, true},
      {"mm0dimer on one molecule", mm0_job, kMm0, kWater,
       {"\n MM0DIMER: the molecule has 1 fragment: the task takes a dimer, two fragments"
        " separated by a '/' line in the molecule group\n"}, 1, true},
      {"bmdata with fewer n records than types", bm_job, edited(bm, "n  0 0 3 2\n", ""), kWater,
       {"', group '$bmdata', record 'm': declares 4 types, but the group has 3 'n' records\n",
        "'$end' !\n"}, 1, true},
      {"bmdata negative me", bm_job, edited(bm, "m 7 4", "m -7 4"), kWater,
       {"', group '$bmdata', record 'm', field 'me': read -7, expected a whole number from 0 to 2147483647"}},
      {"mm0data negative model", "task=energy theory=mm0", edited(kMm0, "model eq 3", "model eq -7"),
       kWater, {"group '$mm0data', record 'model', field 'eq': read -7, expected a whole number from 0 to"
                " 2147483647, or -2 (the model Hessian)"}, 1, true},
      {"mm0data negative radius", "task=energy theory=mm0",
       edited(kMm0, " O = @8\n", " O = @8\natom { r0 } H 2.0 O -3.0\n"), kWater,
       {"group '$mm0data', record 'atom O', field 'r0': read -3, expected a finite number of 0 or"
        " more"}},
      // Records the molecule's types or pairs take whose default 0 gives the
      // model no meaning: named, before any energy.
      {"bmdata without 'oa 8'", bm_job, edited(bm, "oa  8 2 2 0.5 2.0 1.0 2.0 3.0 2.6 2.2 2.0\n", ""), kWater,
       {"\n bond model: atom 1 (type 8): the group '$bmdata' has no 'oa 8' record (the bond-order correction of"
        " the type)\n"}, 1, true},
      {"bmdata without 'ea 1'", bm_job, edited(bm, "ea  1 -0.5 0.01 5 2 0.02 1.5 0.5 1 2 0.5 1.5\n", ""), kWater,
       {"\n bond model: atom 2 (type 1): the group '$bmdata' has no 'ea 1' record (the atom energy and one-centre"
        " terms of the type)\n"}},
      {"bmdata without 'eb 1 8'", bm_job, edited(bm, "eb  1  8 0.3 1.2 0.5 0.17\n", ""), kWater,
       {"\n bond model: atoms 1 and 2: the group '$bmdata' has no 'eb 1 8' record (the bond energies of the"
        " pair)\n"}},
      {"bmdata without 'ob 1 1'", bm_job, edited(bm, "ob  1  1 0 0 0.1 6\n", ""), kWater,
       {"\n bond model: atoms 2 and 3: the group '$bmdata' has no 'ob 1 1' record (the bond orders of the"
        " pair)\n"}, 1, true},
      {"bmdata 'ob 1 8' without decay", bm_job, edited(bm, "ob  1  8 1 1.9 0.1 6", "ob  1  8 1 1.9 0 6"), kWater,
       {"\n bond model: atoms 1 and 2: channel 1 of the record 'ob 1 8' of '$bmdata' has decay 0 and exponent 6:"
        " its bond order would be the same at any distance\n"}},
      {"bmdata without 'ac 8'", bm_job,
       edited(bm, "ac  8 1.1 0.3 0.5 0.2 1.5 1.0 1.15 1.2 1.1 16 1.15 1.3 0.6 16\n", ""), kWater,
       {"\n bond model: atom 1 (type 8): the group '$bmdata' has no 'ac 8' record (the angle terms at the"
        " type)\n"}},
      {"bmdata without 'az 6'", bm_job,
       edited(talvero::test::bm_group(talvero::test::kBmPairTerms + talvero::test::kBmManyBodyTerms +
                                      "az  1 0.8 0.4 1.5 1.0 20\n"),
              "az  6 1.0 0.5 2.0 1.0 20\n", ""),
       kEthene, {"\n bond model: atom 1 (type 6): the group '$bmdata' has no 'az 6' record (the torsion chains through"
                 " the type's atoms)\n"}, 1, true},
      // The torsion chains of butane end at its hydrogen atoms, whose type
      // has no 'az' record: the companion sum's Gaussian of a C-H bond
      // would weigh every chain through a far molecule (two butanes at any
      // distance lay 0.045 hartree above twice one).
      {"bmdata without 'az 1' of the chains' outer atoms", bm_job,
       talvero::test::bm_group(talvero::test::kBmPairTerms + talvero::test::kBmManyBodyTerms), kButane,
       {"\n bond model: atom 5 (type 1): the group '$bmdata' has no 'az 1' record (the torsion chains through"
        " the type's atoms)\n"}},
      // Centre and width 0: the writer's form of a type without the record,
      // a Gaussian of 1 at every bond order that a term of the molecule uses
      // (two waters 1000 bohr apart lay 0.114, 0.074 and 0.005 hartree
      // above twice one).
      {"bmdata first angle-sum Gaussian of centre and width 0", bm_job,
       edited(bm_every, "ac  8 1.1 0.3 0.5 0.2 1.5 1.0 1.15 1.2 1.1 16", "ac  8 1.1 0.3 0.5 0.2 1.5 1.0 0 1.2 1.1 0"),
       kWater,
       {"\n bond model: atom 1 (type 8): the first angle sum of the record 'ac 8' of '$bmdata' (the angle sums of"
        " the record 'ec 1 8 1' use it): the bond-order Gaussian exp(-w (b - c)^2) of fields 'centre' (c = 0) and"
        " 'width' (w = 0) weighs every far pair (bond order 0) by exp(-w c^2) = 1, expected w c^2 of at least"
        " 13.8155 (a weight of about 1e-6)\n"}, 1, true},
      {"bmdata second angle-sum Gaussian of centre and width 0", bm_job,
       edited(bm_every, "1.1 16 1.15 1.3 0.6 16\nac  1", "1.1 16 0 1.3 0.6 0\nac  1"), kWater,
       {"\n bond model: atom 1 (type 8): the second angle sum of the record 'ac 8' of '$bmdata' (the angle sums of"
        " the record 'ec 1 8 1' use it): the bond-order Gaussian exp(-w (b - c)^2) of fields 'centre2' (c = 0) and"
        " 'width2' (w = 0)"}},
      {"bmdata torsion Gaussian of centre and width 0", bm_job,
       edited(bm_every, "az  1 0.8 0.4 1.5 1.0 20", "az  1 0.8 0.4 1.5 0 0"), kEthene,
       {"\n bond model: atom 3 (type 1): the torsions' companion sum of the record 'az 1' of '$bmdata' (the 'ez'"
        " entries of the molecule's chains with a companion amplitude use it): the bond-order Gaussian exp(-w (b -"
        " c)^2) of fields 'centre' (c = 0) and 'width' (w = 0)"}},
      // The bound the table states is the one the reader checks.
      {"bmdata angle-sum Gaussian just below the bound", bm_job,
       edited(bm_every, "ac  8 1.1 0.3 0.5 0.2 1.5 1.0 1.15 1.2 1.1 16", "ac  8 1.1 0.3 0.5 0.2 1.5 1.0 1 1.2 1.1 13.815"),
       kWater,
       {"', group '$bmdata', record 'ac 8': the bond-order Gaussian exp(-w (b - c)^2) of fields 'centre' (c = 1) and"
        " 'width' (w = 13.815) weighs every far pair (bond order 0) by exp(-w c^2) = 1e-06, expected w c^2 of at"
        " least 13.8155 (a weight of about 1e-6), or both 0\n"}},
      {"bmdata angle-sum Gaussian at the bound", bm_job,
       edited(bm_every, "ac  8 1.1 0.3 0.5 0.2 1.5 1.0 1.15 1.2 1.1 16", "ac  8 1.1 0.3 0.5 0.2 1.5 1.0 1 1.2 1.1 13.8155"),
       kWater, {" E  = "}, 0},
      {"dmdata without 'un ow'", dm_job, edited(dm, "un ow 0.2 0.5\n", ""), kWater,
       {"DM model: the named type 'ow' of atom 1 has no level spacing (the record 'un ow' is missing or its second"
        " value, field 'c', is 0): its levels would all lie at one energy!\n"}, 1, true},
      {"dmdata negative level spacing", dm_job, edited(dm, "un hw 0.1 0.6", "un hw 0.1 -0.6"), kWater,
       {"', group '$dmdata', record 'un hw', field 'c': read -0.6, expected a finite number of 0 or more"}},
      // A spacing that the shift absorbs (0.1 + 1e-30 is 0.1) is a spacing of 0.
      {"dmdata level spacing below the shift's precision", dm_job, edited(dm, "un hw 0.1 0.6", "un hw 0.1 1e-30"),
       kWater, {"DM model: the level spacing 1e-30 of the named type 'hw' of atom 2 (the record 'un hw') is too small"
                " beside its shift 0.1: its levels would lie at one energy!\n"}, 1, true},
      {"dmdata without 'sa 1'", dm_job, edited(dm, "sa 1 1.5 2.0\n", ""), kWater,
       {"DM model: type 1 of atom 2 has no switch steepness (the record 'sa 1' is missing or its first value, field"
        " 'a', is 0): its pair switches would stay at 1/2 at any distance!\n"}},
      {"dmdata without 'ua 8'", dm_job, edited(dm, "ua 8 0.3 1.2 1.0 1.5 2.5\n", ""), kWater,
       {"DM model: type 8 of atom 1 has no Coulomb width (the record 'ua 8' is missing or its third value, field"
        " 'a', is 0): its core charges would repel as bare point charges at any distance!\n"}, 1, true},
      {"dmdata without 'va 8 2'", dm_job, edited(dm, "va 8 2 0.9 0.02 1.0\n", ""), kWater,
       {"DM model: type 8 of atom 1 has no rank-2 multipole self coefficient (the record 'va 8 2' is missing or"
        " its fields 'v' and 'vs' are 0): its multipoles would not be bound!\n"}},
      {"dmdata without 'ob 1 1'", dm_job, edited(dm, "ob 1 1 2.0 1.4 1.0\n", ""), kWater,
       {"DM model: the types 1 and 1 of atoms 2 and 3 have no pair switch steepness (the record 'ob 1 1' is"
        " missing or its first value, field 'a', is 0): their switch would stay at 1/2 at any distance!\n"}},
      {"dmdata model code -5", dm_job, edited(dm, "m 0 2 2 1 2 5", "m -5 2 2 1 2 5"), kWater,
       {"group '$dmdata', record 'm': model code -5 is none of -2, -3, -8, -9, -16, -17, -32"}, 1, true},
      // Charges that run away (an electronegativity of 2^31 - 1 hartree) leave
      // the polarisation without a number: no result is reported.
      {"mm0data charges that run away", "task=energy theory=mm0",
       "$mm0data\nmodel eq 0 nv 3 vmm 6\ntype\n O = @8\n H = @1\n"
       "atom { r0 q0 uq vq a0 cq c6 a1 a2 a3 h11 h22 h33 vh11 vh22 vh33 ovh avh }"
       " O 3.6 -0.6 2147483647 1.1 1.8 0.6 1.2 1.3 1.1 1.0 1.2 0.7 0.3 0.4 0.2 0.1 0.1 2.0"
       "  H 2.4 0.3 -0.1 0.8 1.2 0.3 0.5 1.4 0 0 0.6 0 0 0.2 0 0 0.3 1.8\n$end\n",
       kWater, {"\n the dipole is not a finite number ("}, 1, true},
      {"qmdata model 99", qm_job, edited(qm, "m 1 0 0 0", "m 99 0 0 0"), kHydroxyl,
       {"group '$qmdata', record 'm', field 'model': read '99', expected a whole number from -128 to 4"}, 1, true},
      {"qmdata model -64 for the open-shell SCF", qm_job, edited(qm, "m 1 0 0 0", "m -64 0 0 0"), kHydroxyl,
       {"\n QM_N3: the parameter set's model -64 (its 'm' line) is a density or charge model"}, 1, true},
      {"qmdata 1e308", qm_job, edited(qm, "ea 8 -14.2", "ea 8 1e308"), kHydroxyl,
       {"group '$qmdata', record 'ea', field 'v': read '1e308', expected a finite number (magnitude at most"
        " 1e+15)\n"}},
      // A charge that takes every electron of the model away.
      {"qm without electrons", "task=energy theory=qm", qm, kBareProtons,
       {"\n QM model: charge 2 leaves no electrons (the neutral molecule has 2 in the model)\n"}, 1, true},
      {"qm_n2 without electrons", "task=energy theory=qm_n2", qm, kBareProtons,
       {"\n QM_N2: charge 2 leaves no electrons (the neutral molecule has 2 in the model)\n"}, 1, true},
      {"qm_n3 without electrons", qm_job, qm, kBareProtons, {"\n QM_N3: the charge leaves no electrons\n"}, 1,
       true},
      {"qmdata cut-off radius below 0", qm_job, edited(qm, "r0 8 3.6", "r0 8 -3.6"), kWater,
       {"', group '$qmdata', record 'r0', field 'v': read '-3.6', expected a finite number of 0 or more (at most 1e+15)\n"}, 1, true},
      {"qmdata atom radius below 0", "task=energy theory=qm", edited(qm, "r0 8 3.6", "r0 8 3.6\nra 1 -0.5"), kWater,
       {"', group '$qmdata', record 'ra', field 'v': read '-0.5', expected a finite number of 0 or more (at most 1e+15)\n"}},
      // A core matrix the model builds from records the set does not give:
      // the plain core of model -1 and of the d option, the first-set core.
      {"qmdata model -1 without the plain core", "task=energy theory=qm", edited(qm, "m 1 0 0 0", "m -1 0 0 0"),
       kWater, {"\n QM model" + kNoPlainCore}, 1, true},
      {"qmdata d option without the plain core", "task=energy theory=qm", edited(qm, "m 1 0 0 0", "m 0 d 0 0 0"),
       kWater, {"\n QM model" + kNoPlainCore}, 1, true},
      {"qm_n2 d option without the plain core", "task=energy theory=qm_n2",
       edited(qm, "m 1 0 0 0", "m 0 d 0 0 0"), kWater, {"\n QM_N2" + kNoPlainCore}, 1, true},
      {"qm_n3 without the first-set core", qm_job, talvero::test::qm_without_records(qm, {"fa", "fb"}), kWater,
       {"\n QM_N3: element 8 has no first-set core in the parameter set: no level 'fa' and no pair record 'fb'"
        " (with a prefactor 'afb') with an element of the molecule\n"}, 1, true},
      {"qm_n2 without 'r0 8'", "task=energy theory=qm_n2", edited(qm, "r0 8 3.6\n", ""), kWater,
       {"\n QM_N2: atom 1 (element 8) has the cut-off radius 0 bohr, below 0.5: the set's record 'r0 8' is missing"
        " or too small\n"}, 1, true},
      {"qm_n3 without 'r0 1'", qm_job, edited(qm, "r0 1 3.2\n", ""), kWater,
       {"\n QM model: atom 2 (element 1) has the cut-off radius 0 bohr, below 0.5: the set's record 'r0 1' is"
        " missing or too small\n"}, 1, true},
      // Values that gave a result far from the set's (water +1.42 hartree
      // instead of -29.20 for a negative gb exponent) or two copies far apart
      // that interacted, refused where they are read or where the molecule
      // meets them.
      {"qmdata negative gb exponent", qm_job,
       edited(qm, "gb 1 8 0 0 0 0 0 0 0 a* 0.35 0.05 0.01 1.0", "gb 1 8 0 0 0 0 0 0 0 a* 0.35 0.05 0.01 -1.0"),
       kWater, {"', group '$qmdata', record 'gb', field 'alpha': read '-1.0', expected a finite number of 0 or more"
                " (at most 1e+15)\n ! '-1.0'\n'gb'\n"}, 1, true},
      {"qmdata negative fb exponent", qm_job,
       edited(qm, "fb 1 8 0 0 0 a* -0.5 0.2 0.01 0.9", "fb 1 8 0 0 0 a* -0.5 0.2 0.01 -0.9"), kWater,
       {"', group '$qmdata', record 'fb', field 'alpha': read '-0.9', expected a finite number of 0 or more"}},
      {"qmdata negative ag6 scale", qm_job, edited(qm, "fa 1 0 -0.5", "ag6 8 0 0.2 -1.1\nfa 1 0 -0.5"), kWater,
       {"', group '$qmdata', record 'ag6', field 'a': read '-1.1', expected a finite number of 0 or more"}},
      {"qmdata subnormal exponent", qm_job, edited(qm, "eb 1 1 a* 0.3 0.1 0.02 1.4", "eb 1 1 a* 0.3 0.1 0.02 1e-320"),
       kWater, {"', group '$qmdata', record 'eb', field 'alpha': read '1e-320', expected 0 or a normal number: a finite"
                " number of 0 or more (at most 1e+15)\n"}},
      {"mm0 default model without a0", "task=energy theory=mm0", mm0_water("0", "0", "1.1"), kWater,
       {"', group '$mm0data', record 'atom O', field 'a0': read 0 (atom 1), expected a finite number above 0: MM0 model"
        " 0 damps the Coulomb terms of the type's charges with it (0 would take them out, also between molecules"
        " far apart)\n"}, 1, true},
      {"mm0 model 8 without a0", "task=energy theory=mm0", mm0_water("8", "0", "1.1"), kWater,
       {"', group '$mm0data', record 'atom O', field 'a0': read 0 (atom 1), expected a finite number above 0: MM0"
        " model 8 damps"}},
      {"mm0_n2 negative a0", "task=energy theory=mm0_n2", mm0_water("2", "-1.8", "1.1"), kWater,
       {"', group '$mm0data', record 'atom O', field 'a0': read -1.8, expected a finite number of 0 or more"}, 1, true},
      {"mm0_n2 negative bond steepness", "task=energy theory=mm0_n2", mm0_water("2", "1.8", "-1.1"), kWater,
       {"', group '$mm0data', record 'bond O 0 H', field 'ar': read -1.1, expected a finite number of 0 or more"}},
      {"dmdata negative coordination steepness", dm_job, edited(dm, "oa 8 0 0 2.0 1.5", "oa 8 0 0 2.0 -1.5"), kWater,
       {"', group '$dmdata', record 'oa 8', field 'a': read -1.5, expected a finite number of 0 or more"}},
      {"dmdata environment terms without damping", dm_job, edited(dm, "ua 8 0.3 1.2 1.0 1.5 2.5", "ua 8 0.3 1.2 1.0 0 2.5"),
       kWater, {"DM model: type 8 has no damping steepness (the record 'ua 8' is missing or its fourth value, field"
                " 'b', is 0), which damps the environment terms of the record 'ub 8 1' of atoms 1 and 2: they would"
                " act at any distance!\n"}, 1, true},
      {"bmdata bond-order Gaussian at bond order 0", bm_job,
       edited(bm, "ac  8 1.1 0.3 0.5 0.2 1.5 1.0 1.15", "ac  8 1.1 0.3 0.5 0.2 1.5 1.0 0"), kWater,
       {"', group '$bmdata', record 'ac 8': the bond-order Gaussian exp(-w (b - c)^2) of fields 'centre' (c = 0) and"
        " 'width' (w = 16) weighs every far pair (bond order 0) by exp(-w c^2) = 1, expected w c^2 of at least"
        " 13.8155 (a weight of about 1e-6), or both 0\n"}, 1, true},
      {"qmdata file missing", qm_job, qm, kHydroxyl,
       {"data file '/nonexistent/nope.dat' (for the group '$qmdata'): No such file or directory\n"},
       1, false, "/nonexistent/nope.dat"},
  };
}

// Builds the command as one string, for example 'env -u basis <mpiexec> -n 2 <program> <input>'.
// `input` is appended as it is, so a caller can pass more than one argument in it; the fit test
// adds the path of a report file that way.
std::string run_line(int np, const std::string& input) {
  // Takes a variable named basis out of the child's environment, so a value set in the shell that
  // starts the tests does not reach the job beside the basis= of its control line.
  std::string line = "env -u basis ";
  // One process is started directly, without the MPI launcher, so the one-process cases also cover
  // the program run on its own. The env prefix stands before the launcher, and the launcher
  // therefore starts without the variable too.
  if (np > 1) line += talvero::test::mpiexec_exe() + " -n " + std::to_string(np) + " ";
  return line + talvero::test::talvero_exe() + " " + input;
}

// Works in two passes: first every input file is written and the one-process jobs run as a batch,
// then the results are checked row by row, with the two-process jobs run in between, one at a
// time. all, inputs, single and ones share the index k, so each pass has to keep the order of the
// table.
TEST(ModelDataMessages, EveryBadValueStopsWithTheLineThatNamesItsPlace) {
  const std::vector<Case> all = cases();
  std::vector<std::string> inputs, single;
  for (const Case& c : all) {
    // A row with `file` set passes that path on without creating anything, so the job itself meets
    // the missing file.
    const std::string data = c.file.empty() ? write_temp_file(c.data, "model.dat") : c.file;
    // The data file reaches the job through basis= and the molecule group comes last with its own
    // $end. The input file is kept by name, because a row with two_processes runs the very same
    // file again.
    inputs.push_back(write_temp_file("$system memory=64 disk=-64 $end\n$control " + c.control +
                                     " print=energy basis=" + data + " $end\n" + c.molecule));
    single.push_back(run_line(1, inputs.back()));
  }
  // The results have to come back in the order of the commands: below, ones[k] is compared with
  // the expectations of all[k].
  const std::vector<ChildResult> ones = talvero::test::run_commands_in_pairs(single);
  for (std::size_t k = 0; k < all.size(); ++k) {
    const Case& c = all[k];
    // Adds the row's name to each failure inside the loop body. The checks are all EXPECT, so one
    // bad row does not hide the rows after it.
    SCOPED_TRACE(c.what);
    for (int np : {1, 2}) {
      // Two-process runs are limited to the flagged rows; the others are covered by the batch
      // alone.
      if (np == 2 && !c.two_processes) continue;
      // For one process the output already exists from the batch; only the two-process job is
      // started here.
      const ChildResult r = np == 1 ? ones[k] : run_command(run_line(np, inputs[k]));
      // Compared for the accepted sets (0) as well as the refused ones (1), so a crash or a kill
      // by signal, which gives another status, does not pass as a refusal.
      EXPECT_EQ(r.status, c.status) << np << " processes\n" << r.out;
      // A refusal has to be an orderly end on every process. An abort could also print the right
      // line and return a non-zero status, so its trace in the output is searched for separately.
      EXPECT_EQ(r.out.find("MPI_Abort"), std::string::npos) << np << " processes\n" << r.out;
      // Search position for this run's pieces, starting again at 0 for each process count. Moving
      // it forward checks the order without asking that the pieces touch: for the chlorine without
      // a type, the first piece ends at "'$mm0data' of '", the unknown path follows, and the
      // second piece starts with "': no type has its name".
      std::size_t at = 0;
      for (const std::string& line : c.lines) {
        const std::size_t found = r.out.find(line, at);
        EXPECT_NE(found, std::string::npos) << np << " processes, missing: " << line << "\n" << r.out;
        // Moves on only after a hit. npos is the largest size_t, so adding a length of 10 would
        // wrap round to 9 and the next search would start at a meaningless place. After a miss,
        // the following piece is searched from the last good position.
        if (found != std::string::npos) at = found + line.size();
      }
    }
  }
}


// Records the set leaves out. One the molecule does not read leaves the
// energy as it is; one whose reader's default 0 switches its term off (the
// records the parameter writers leave out when they are 0: the QM model's
// tensors and third-order terms, the bond model's 'ec' and 'ub', the DM
// model's pair amplitudes and site terms, the MM0 response model's charge
// flows) changes the energy, and the model stays separable: a water and a
// copy of it 1000 bohr away have twice the energy of one water.
TEST(ModelDataMessages, RecordsLeftOutKeepTheEnergyOrTheSeparation) {
  const std::string bm = talvero::test::bm_group(talvero::test::kBmPairTerms + talvero::test::kBmAngleTerms);
  const std::string dm = talvero::test::kDmWaterRecord;
  // The QM rows of this test run with this 'm' line instead of the one in the shared section. The
  // edit comes first, and the records of the table are then taken out of the edited text.
  const std::string qm = edited(talvero::test::QM_HO_SCF_SECTION, "m 1 0 0 0", "m 2 K 0 0 0");
  // The atom and bond values are those of mm0_water("2", "1.8", "1.1"), with a 'qc' record added.
  // The table below repeats that record's text character by character, because it is removed by a
  // text search; change both together.
  const std::string mm0 = "$mm0data\nmodel eq 2 nv 3 vmm 6\ntype\n O = @8\n H = @1\n"
                          "atom { r0 q0 uq vq a0 cq c6 a1 a2 a3 h11 h22 h33 vh11 vh22 vh33 ovh avh }"
                          " O 3.6 -0.6 0.3 1.1 1.8 0.6 1.2 1.3 1.1 1.0 1.2 0.7 0.3 0.4 0.2 0.1 0.1 2.0"
                          "  H 2.4 0.3 -0.1 0.8 1.2 0.3 0.5 1.4 0 0 0.6 0 0 0.2 0 0 0.3 1.8\n"
                          "bond { ro ar b0 b1 b2 roo aoo } O 0 H 1.8 1.1 -0.2 0.05 0.02 1.8 0.9"
                          "  H 0 H 2.9 0.8 -0.01 0 0 2.9 0.5\n"
                          "qc { q0s q1s q2s q3s q0rrs q1rrs q2rrs q3rrs dqs cqs biqc bkqc bjqc } H 0 O 0 H"
                          " 0.02 0.03 0.01 0.004 0.1 0.05 0.02 0.01 0.13 0 5 5 5\n$end\n";
  // The atoms of kWater without the group lines, so that one or two molecules can be put between
  // the same header and $end.
  const std::string water = " 8 0.0 0.05 0.12\n 1 0.1 1.43 -0.98\n 1 -0.05 -1.40 -0.95\n";
  // The first water shifted as a rigid body by (0.3, -0.25, 1000): oxygen goes from (0.0, 0.05,
  // 0.12) to (0.3, -0.2, 1000.12). Since the shape is unchanged, the copy has the energy of the
  // original, and any difference from twice that energy is interaction.
  const std::string far = " 8 0.3 -0.2 1000.12\n 1 0.4 1.18 999.02\n 1 0.25 -1.65 999.05\n";
  const struct {
    const char* what;
    std::string theory, data, line;
    // Picks the check. True asks for exactly the same energy without the record; false asks for a
    // changed energy and for two far waters that add up. 'yb 8 8' is true because a single water
    // has no pair of oxygens.
    bool unused; // the molecule does not read the record: the same energy
    bool two_processes = false;
  } cases[] = {
      {"bmdata 'oa 6' of carbon", "bm_1", bm, "oa  6 4 4 0.5 2.0 1.0 2.0 3.0 2.8 2.4 2.2\n", true, true},
      {"bmdata 'ob 6 8'", "bm_1", bm, "ob  6  8 1 2.7 0.1 6 0 0.3 8 2.1 0.4 10\n", true},
      {"bmdata 'ec 1 8 1'", "bm_1", bm, "ec  1  8  1 0.03 0 0 0.5 2 1 1.5\n", false, true},
      {"dmdata 'ob 8 8'", "dm_1", dm, "ob 8 8 2.0 2.6 1.0 2.0 2.6 1.0\n", true},
      {"dmdata 'eb 1 8'", "dm_1", dm, "eb 1 8 0 0.01 1.5 2.0\n", false, true},
      {"dmdata 'zb ow hw 0'", "dm_1", dm, "zb ow hw 0 0.3 1.2 1.8\n", false},
      {"dmdata 'vb ow hw 2'", "dm_1", dm, "vb ow hw 2 0.01 0.005 0.01 0.01 1.1 1.9\n", false},
      {"qmdata 'ha' of oxygen", "qm", qm, "ha 8 0 0 1 1 1 1 0 0 0 -0.02\n", false, true},
      {"qmdata 'gb 1 8'", "qm", qm, "gb 1 8 0 0 1 1 0 0 0 a* 0.3 0.02 0.0 0.95\n", false},
      {"qmdata 'yb 8 8' of one oxygen", "qm", qm, "yb 8 8 0 0 0 0 0 0 0 a* 0.05 0.01 0.0 1.0\n", true},
      {"qmdata 'yb 1 8'", "qm", qm, "yb 1 8 0 0 1 1 0 0 0 a* 0.04 0.01 0.0 1.0\n", false},
      {"qmdata 'ga' of oxygen", "qm_n3", qm, "ga 8 0 1 0 1 1 0.15\n", false, true},
      {"mm0data 'qc'", "mm0", mm0,
       "qc { q0s q1s q2s q3s q0rrs q1rrs q2rrs q3rrs dqs cqs biqc bkqc bjqc } H 0 O 0 H"
       " 0.02 0.03 0.01 0.004 0.1 0.05 0.02 0.01 0.13 0 5 5 5\n", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Two data files that differ by the one record. `line` includes its newline, so no blank line
    // stays behind. If the text were not found, both files would be equal, and edited() reports
    // that as a failure of its own.
    const std::string whole = write_temp_file(c.data, "model.dat"), less = write_temp_file(edited(c.data, c.line, ""),
                                                                                           "model.dat");
    // Runs one job and returns the energy printed in its output. `data` is a path and `atoms` the
    // bare atom lines; the theory comes from the current row through the captured c.
    auto energy = [&](int np, const std::string& data, const std::string& atoms) {
      const ChildResult r = run_command(run_line(
          np, write_temp_file("$system memory=64 disk=-64 $end\n$control task=energy theory=" + c.theory +
                              " print=energy basis=" + data + " $end\n$molecule units=b\n cartesian\n" + atoms +
                              "$end\n")));
      // Checked before the energy is read, so that a job that stopped shows its whole output here
      // instead of just a puzzling number further down.
      EXPECT_EQ(r.status, 0) << np << " processes\n" << r.out;
      return talvero::test::e2e::energy(r.out);
    };
    for (int np : {1, 2}) {
      if (np == 2 && !c.two_processes) continue;
      // Both energies come from the same number of processes. Summing over another number may
      // round differently, and the exact comparison below could then fail for a reason that has
      // nothing to do with the record.
      const double before = energy(np, whole, water), after = energy(np, less, water);
      if (c.unused) {
        // Exact equality on purpose, without a tolerance: a record that is not read cannot move
        // even the last printed digit.
        EXPECT_EQ(after, before) << np << " processes";
        // The doubled system is skipped for these records, because two waters do contain an oxygen
        // pair. 'ob 8 8' or 'yb 8 8' would no longer be unread there, and the premise of the row
        // would not hold.
        continue;
      }
      // Makes sure the record did contribute to this molecule. Without a visible change the
      // separation check after it would say nothing about the missing record.
      EXPECT_GT(std::fabs(after - before), 1e-6) << np << " processes";
      // Compared with twice the energy of the reduced set, not of the whole one. The tolerance
      // leaves room for the true long-range rest: two dipoles of about 1 atomic unit at 1000 bohr
      // interact by about 1 / 1000^3 = 1e-9 hartree, a hundredth of 1e-7. A switch or damping that
      // stays on at any distance shows up far above it.
      EXPECT_NEAR(energy(np, less, water + far), 2.0 * after, 1e-7) << np << " processes";
    }
  }
}

// The DM response of a water and a copy of it 1000 bohr away, which no
// switch joins, has a transfer direction per molecule that moves no charge:
// with each one lifted, the energy is twice one water's also for a response
// that is not definite (multipoles too soft, reported by the printout), for
// a negative transfer shift (on which no charge depends) and for undamped
// multipoles (a damping exponent of 0), on one and on two processes.
TEST(ModelDataMessages, SeparateMoleculesOfTheDmModelKeepTheirEnergiesOnOneAndTwoProcesses) {
  const std::string dm = talvero::test::kDmWaterRecord;
  const std::string water = " 8 0.0 0.05 0.12\n 1 0.1 1.43 -0.98\n 1 -0.05 -1.40 -0.95\n";
  const std::string far = " 8 0.3 -0.2 1000.12\n 1 0.4 1.18 999.02\n 1 0.25 -1.65 999.05\n";
  // Each row is one replacement in the water set and the number of processes it runs on. The new
  // values are ones the reader accepts: a transfer shift of -0.01 runs while the refusal table
  // stops at 0, and a damping exponent of 0 is within 'a finite number of 0 or more' while -1.1 is
  // not.
  const struct {
    const char* what;
    std::string from, to;
    int np;
  } cases[] = {
      {"response not definite", "vb ow hw 1 -0.03 0.01 0.02 0.02", "vb ow hw 1 -0.03 0.01 0.02 0.5", 2},
      {"negative transfer shift", "ws 0.1 0.7", "ws 0.1 -0.01", 1},
      {"undamped multipoles", "va 8 2 0.9 0.02 1.0", "va 8 2 0.9 0.02 0", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // One file serves both jobs of the row, so the single water and the pair are computed with
    // identical parameters.
    const std::string data = write_temp_file(edited(dm, c.from, c.to), "model.dat");
    // Same shape as the helper of the test above, but with the theory fixed to dm_1 and the
    // process count taken from the row.
    auto energy = [&](const std::string& atoms) {
      const ChildResult r = run_command(run_line(
          c.np, write_temp_file("$system memory=64 disk=-64 $end\n$control task=energy theory=dm_1"
                                " print=energy basis=" + data + " $end\n$molecule units=b\n cartesian\n" +
                                atoms + "$end\n")));
      EXPECT_EQ(r.status, 0) << r.out;
      return talvero::test::e2e::energy(r.out);
    };
    // The value itself is not compared with anything, since the edited parameters have no
    // reference energy. It serves as the unit for the pair: what is tested is E(two) = 2 E(one).
    const double one = energy(water);
    EXPECT_NEAR(energy(water + far), 2.0 * one, 1e-7);
  }
}

// A bond-model set whose hydrogen radius is 0 (and the H-H pair's too)
// gives no finite gradient of water: the fit stops at its first objective,
// on one and on two processes, instead of ending "converged" with F = nan.
TEST(ModelDataMessages, FitWhoseObjectiveIsNoFiniteNumberStops) {
  // The reference file needs a directory of its own, because the fit looks its references up by a
  // path pattern and a name.
  const std::string dir = talvero::test::make_temp_dir();
  // Sets the last value of 'oa 1', the radius, to 0. The reader takes radii of 0 or more, so the
  // set is read without complaint and the trouble first appears in the evaluation, which is the
  // stage this test is about.
  const std::string bm = edited(
      talvero::test::bm_group(talvero::test::kBmPairTerms + talvero::test::kBmAngleTerms),
      "oa  1 1 1 0.5 2.0 1.0 2.0 3.0 2.0\n", "oa  1 1 1 0.5 2.0 1.0 2.0 3.0 0\n");
  const std::string data = write_temp_file(bm, "model.dat");
  // The reference is water followed by an energy and nine gradient components, three per atom. The
  // file has to be closed before the job starts, as the text may sit in the stream's buffer until
  // then.
  std::FILE* f = std::fopen((dir + "/ref1.inp").c_str(), "w");
  std::fputs((kWater + "$energy e=-75.9 g=0.01 -0.02 0.03 -0.01 0.02 -0.01 0 0 -0.02 $end\n").c_str(), f);
  std::fclose(f);
  // The star in the path pattern stands for each listed name, so ref1 means ref1.inp in the
  // directory. The weights 1*e, 1*g put the gradient into the objective; it is through the
  // gradient that the value stops being finite. iter=2,2 keeps the job short should the stop not
  // happen.
  const std::string input = write_temp_file(
      "$system memory=64 disk=-64 $end\n$control task=BM basis=" + data + " $end\n$file\n& path = " + dir +
      "/*.inp\n& w = 1*e, 1*g\n ref1\n$end\n$optimize iter=2,2 print=-1 $end\n$parameter ea:e:1 ea:e:8 $end\n");
  // The same input file is run both ways, since with two processes the stop also has to reach the
  // process that does not print it.
  for (int np : {1, 2}) {
    const ChildResult r = run_command(run_line(np, input));
    EXPECT_EQ(r.status, 1) << np << " processes\n" << r.out;
    // The searched text covers the printed value with its sign and the end of the line. A job that
    // printed some other message and still returned 1 would fail here.
    EXPECT_NE(r.out.find("\n the objective is not a finite number (F=-nan): a model value of a reference"
                         " molecule above is not finite; the fit stops\n"),
              std::string::npos)
        << np << " processes\n" << r.out;
    EXPECT_EQ(r.out.find("MPI_Abort"), std::string::npos) << np << " processes\n" << r.out;
  }
}

// Faults of a fit's data file, reference file and input groups, which the
// master reads while the others wait, end every process of two with status
// 1 and the master's line, not through an abort. So does a fault of the
// model evaluation that one process meets in its own molecules (process 0
// alone, process 1 alone, both): every process leaves the evaluation
// together, and the report names each failed process, its molecule and
// file and repeats its message, also when the report goes to a file.
TEST(ModelDataMessages, FitFaultsOnTwoProcessesEndWithTheMessage) {
  // All cases share this directory and its file names; each case overwrites model.dat, ref1.inp
  // and ref2.inp before it runs.
  const std::string dir = talvero::test::make_temp_dir();
  const std::string bm = talvero::test::bm_group(talvero::test::kBmPairTerms + talvero::test::kBmAngleTerms);
  // Nine values for the three atoms of water. It has its own name because one row searches for
  // exactly this text and shortens it to six values, which gives the message '6 of 9 values
  // given'.
  const std::string gradient = "g=0.01 -0.02 0.03 -0.01 0.02 -0.01 0 0 -0.02";
  const std::string reference = kWater + "$energy e=-75.9 " + gradient + " $end\n";
  // Without oxygen: the oxygen-free charge model of these still holds.
  const std::string hydrogen = "$molecule units=b\n cartesian\n 1 0.0 0.0 0.0\n 1 0.1 0.05 1.42\n$end\n"
                               "$energy e=-1.1 g=0.01 -0.02 0.03 -0.01 0.02 -0.03 $end\n";
  // Costlier partner for water: in the last row it draws process 0, so the water with the fault is
  // left for process 1. std::to_string writes coordinates with six decimals, which is enough for a
  // molecule that just has to evaluate.
  std::string methane = "$molecule units=b\n cartesian\n";
  const talvero::test::BmMolecule& ch4 = talvero::test::kBmMethane;
  for (std::size_t a = 0; a < ch4.z.size(); ++a)
    methane += " " + std::to_string(ch4.z[a]) + " " + std::to_string(ch4.xyz[3 * a]) + " " +
               std::to_string(ch4.xyz[3 * a + 1]) + " " + std::to_string(ch4.xyz[3 * a + 2]) + "\n";
  methane += "$end\n$energy e=-40.4 g=0";
  // Starts at 1 because the first zero is already in the text 'g=0'. Five atoms need 15
  // components: one from there and 14 from this loop.
  for (std::size_t k = 1; k < 3 * ch4.z.size(); ++k) methane += " 0";
  methane += " $end\n";
  // Opening with "w" empties an existing file, so nothing of the previous case remains. The file
  // is closed on return, before any job reads it.
  auto write = [&](const std::string& name, const std::string& text) {
    std::FILE* f = std::fopen((dir + "/" + name).c_str(), "w");
    std::fputs(text.c_str(), f);
    std::fclose(f);
  };
  // Without this record, molecules with oxygen lose their charge model while hydrogen and methane
  // still evaluate. The choice of molecules therefore decides which process meets the fault.
  const std::string no_oxygen_charges = edited(bm, "ua  8 0.3 1.6 1.5 0.0004 1.7 10 1.4 1.7 9\n", "");
  // Ends right before the eigenvalue, whose digits are not part of the test.
  const std::string not_definite = "\n bond model: the charge matrix is not positive definite (smallest eigenvalue ";
  // Expected report of one failed process: stop_line(1, 1) gives ' process 1 stops at molecule 1'
  // with the name 'ref1' and the path of ref1.inp, followed directly by the evaluation's own
  // message. Processes count from 0 and molecules from 1, in the order of the $file list.
  auto stop_line = [&](int process, int molecule) {
    const std::string name = "ref" + std::to_string(molecule);
    return "\n process " + std::to_string(process) + " stops at molecule " + std::to_string(molecule) + " '" +
           name + "' (file '" + dir + "/" + name + ".inp'):" + not_definite;
  };
  // Filled by position like the table of the first test. The last three fields have defaults, so
  // the rows on faults in data, reference or input groups end after `line`.
  struct FitCase {
    const char* what;
    std::string data, reference, optimize, parameters, line;
    std::string second = "";             // the second molecule's file (empty: the first one's)
    // These lines rest on how the fit shares out its molecules. If that rule changes, the process
    // numbers here and the order of the molecules in the rows have to change with it.
    std::vector<std::string> stops = {}; // the evaluation's stop lines; empty: a fault of the set-up
    // Texts that must not be in the report: a process whose own molecules were fine is not to be
    // named as failed.
    std::vector<std::string> absent = {};
  } cases[] = {
      {"data value inf", edited(bm, "eb  1  8 0.3", "eb  1  8 inf"), reference, "", "ea:e:1 ea:e:8",
       "', group '$bmdata', record 'eb 1 8', field 'rate': read inf, expected a finite number"},
      {"reference gradient of two of three atoms", bm,
       edited(reference, gradient, "g=0.01 -0.02 0.03 -0.01 0.02 -0.01"), "", "ea:e:1 ea:e:8",
       "/ref1.inp', group '$energy', record 'g': 6 of 9 values given, expected all 9 (3 per atom)\n"},
      {"negative iteration count", bm, reference, "iter=-3", "ea:e:1 ea:e:8",
       " 'iter' takes 0 or more, not -3\n"},
      {"tie mark first", bm, reference, "", "= ea:e:1", " '$parameter': tie mark '=' before the first name ("},
      {"tie mark alone", bm, reference, "", "=", " '$parameter': tie mark '=' before the first name (a tie mark"
       " ties the name after it to the one before: the list must start with a name)\n"},
      {"tie mark last", bm, reference, "", "ea:e:1 =", " '$parameter': tie mark without a following name (a tie"
       " mark must stand between two names)\n"},
      // The costlier molecule goes to process 0: water before hydrogen,
      // methane before water; two waters go one to each process.
      {"evaluation fault on both processes", no_oxygen_charges, reference, "", "ea:e:1 ea:e:8", not_definite, "",
       {stop_line(0, 2), stop_line(1, 1)}},
      {"evaluation fault on process 0 alone", no_oxygen_charges, reference, "", "ea:e:1 ea:e:8", not_definite,
       hydrogen, {stop_line(0, 1)}, {"\n process 1 stops"}},
      {"evaluation fault on process 1 alone", no_oxygen_charges, reference, "", "ea:e:1 ea:e:8", not_definite,
       methane, {stop_line(1, 1)}, {"\n process 0 stops"}},
  };
  // Every case runs on two processes and writes its files first. What follows depends on `stops`:
  // an input fault needs one run, an evaluation fault a second one with a report file.
  for (const FitCase& c : cases) {
    SCOPED_TRACE(c.what);
    write("model.dat", c.data);
    write("ref1.inp", c.reference);
    // With no second molecule given, ref2 is a copy of ref1, so a faulty reference is then faulty
    // in both files, and the expected line names ref1, the first one read.
    write("ref2.inp", c.second.empty() ? c.reference : c.second);
    // c.optimize goes behind the fixed iter=2,2 in the same group. In the row with 'iter=-3' the
    // keyword thus appears twice, and the expected message names the later value, -3.
    const std::string input = write_temp_file(
        "$system memory=64 disk=-64 $end\n$control task=BM basis=" + dir + "/model.dat $end\n$file\n& path = " +
        dir + "/*.inp\n& w = 1*e, 1*g\n ref1\n ref2\n$end\n$optimize iter=2,2 print=-1 " + c.optimize +
        " $end\n$parameter " + c.parameters + " $end\n");
    const ChildResult r = run_command(run_line(2, input));
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("MPI_Abort"), std::string::npos) << r.out;
    // A second spelling of an abort trace, as printed by MPICH and its relatives ('Abort('
    // followed by the code). The search above would miss it when the function's name is not part
    // of the text.
    EXPECT_EQ(r.out.find("Abort("), std::string::npos) << r.out;
    // Faults found while reading are finished here. The run with a report file is for the faults
    // that single processes meet during the evaluation, whose messages have to be collected.
    if (c.stops.empty()) continue;
    // The report in a file: the lines are the master's, in the file; the
    // other process writes nothing of its own and nothing on standard error.
    const std::string report = dir + "/report.out";
    // The report path is passed as a second argument behind the input file. The cases reuse one
    // file name, so the check for absent lines relies on the run replacing the former report: the
    // first of these cases leaves a ' process 1 stops' line that the next one must not find.
    const ChildResult f = run_command(run_line(2, input + " " + report));
    EXPECT_EQ(f.status, 1) << f.out;
    // On this run the messages belong in the file, so f.out is searched only for the trace of an
    // abort; the stop lines are looked for in the report.
    EXPECT_EQ(f.out.find("Abort("), std::string::npos) << f.out;
    const std::string text = talvero::test::read_file(report);
    // Here the order of the lines does not matter: each one is searched from the start of the
    // report, unlike the pieces in the first test.
    for (const std::string& line : c.stops) EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    for (const std::string& line : c.absent) EXPECT_EQ(text.find(line), std::string::npos) << line << "\n" << text;
  }
}

} // namespace model_data_messages_test
} // namespace model_data_messages_e2e
