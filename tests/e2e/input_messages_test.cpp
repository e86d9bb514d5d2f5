// End-to-end stops on bad input: every input of the table ends with exit
// status 1 and prints the reader's message together with the line that says
// what is wrong or what is accepted there, without an abort of the process
// manager (on two processes every process ends normally). Inputs found by
// the fuzz driver (tools/fuzz_inputs.py) join the table. A few values that
// the settings replace by their floor or default run on, with a note saying
// so. A job that ends unconverged keeps its last result section.
#include "bond_model_data.hpp"
#include "qm_sections.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <vector>

#include <sys/file.h>

namespace input_messages_e2e {
namespace input_messages_test {

using talvero::test::ChildResult;
using talvero::test::run_command;
using talvero::test::write_temp_file;

const std::string kSystem = "$system memory=16 disk=-32 $end\n";
// STO-3G gives water 7 functions, five on oxygen and one on each hydrogen, and several expected
// texts carry that number: the size n = 7 that `$fmatrix` must have, and "at most 7 electrons of
// each spin". Charge -10, for example, makes 20 electrons, 10 of each spin, which 7 orbitals
// cannot hold. Another basis set here would change those texts.
const std::string kHf = "$control task=energy theory=hf basis=STO-3G $end\n";
// This job names no basis set and still reaches an energy line, so it serves the checks of
// geometry, symmetry and units. A finished run is recognised by "eng> E=". The cases that give
// `task` twice look for "eng> G=" instead, which shows that the later word, gradient, was the one
// that held.
const std::string kNone = "$control task=energy theory=none print=energy $end\n";
// With an empty header the coordinates count as angstrom, which puts each hydrogen 0.958 from the
// oxygen. Expected texts depend on the 10 electrons: multiplicities run up to 10 + 1 = 11 in odd
// numbers, and the lowest charge is -2147483637 because 10 + 2147483637 = 2147483647 is the
// largest 32-bit electron count. Of the 5 alpha electrons one is active by default, so 5 closed
// orbitals are one too many and `core` ends at 4.
const std::string kWater =
    " 8   0.000000  0.000000  0.117300\n"
    " 1   0.000000  0.757200 -0.469200\n"
    " 1   0.000000 -0.757200 -0.469200\n";

// The start of an executable file, given as the input by mistake.
const char kBinary[] = "\x7f" "ELF\x02\x01\x01\0\0\0\x03\0>\0";

// The header words go on the line of `$molecule` itself, and `cartesian` follows on its own line.
// The atoms must end in a line break, since `$end` is appended directly and would otherwise join
// the last coordinate. Atom numbers in messages count the lines of `atoms` from 1. Cases that need
// a `set` line, a z-matrix or no form word at all spell out their own group instead of calling
// this.
std::string molecule(const std::string& header, const std::string& atoms) {
  return "$molecule " + header + "\n cartesian\n" + atoms + "$end\n";
}

// This is an aggregate filled in two ways, by field name and by position, so the order of the
// fields is part of the table. An entry that ends in `true, 1, "/nonexistent-talvero-folder/out"`
// sets two_processes, status and output in that order. Named initialisers must follow the
// declaration order as well. A new field belongs at the end with a default value; put in the
// middle, it would shift the positional entries or stop them from compiling.
struct Case {
  const char* what;
  // The length is kept apart from the content, so an input may hold zero bytes. The basis name
  // made by std::string("STO-3G\0x", 8) stays 8 characters long, where a plain C string would end
  // after 6 and the zero byte under test would be lost. The field is not used when input_path is
  // set.
  std::string input = "";         // the whole input; "" for an empty file
  // At least one text is required, because the test reads the front element to decide whether a
  // result section may stand in the report. If that first text is exactly "eng>$Energy", the case
  // is one that stops with a result kept. The texts are plain substrings, not patterns, so a part
  // that varies from run to run is bridged by splitting the text in two around it.
  std::vector<std::string> lines; // texts the report must hold, in this order
  // The same status and the same texts are then expected from both process counts, so a text must
  // not depend on the number of processes. Setting this adds a run through mpiexec; the run on one
  // process still takes place.
  bool two_processes = false;     // also run on 2 processes
  // A value other than 0 also switches on the check that the report has no result section. Cases
  // with status 0 skip that check, since they run to their end and may print one.
  int status = 1;                 // exit status; 0 for the values replaced with a note
  // The text is appended to the command line as it stands, after the input path. A device such as
  // /dev/full and a path in a folder that does not exist are both usable here, because the test
  // itself neither creates nor opens this file.
  std::string output = "";        // the output file argument, if any (kInputItself: the input)
  // When this is set, no temporary file is written and the path goes to the program directly. The
  // later check that the input is unchanged is left out as well: reading /dev/zero to its end
  // would not finish.
  std::string input_path = "";    // read this file instead of the input text
  // This suits faults that belong to process 1, such as its own scratch folder or its smaller work
  // space, which a run on one process does not have. It takes precedence in both directions: the
  // run on one process is skipped, and the run on two takes place even with two_processes left
  // false.
  bool only_two = false;          // run on 2 processes only
};

// The output argument that names the input file itself.
const std::string kInputItself = "<the input file>";

// Most cases add an `$optimize` group with a value that is refused while the group is read, so no
// geometry step is taken. The case with steps=2 is different: it does take its two steps from the
// water geometry, stops short of convergence and ends with status 1 although results were printed.
const std::string kOptimize = "$control task=optimize theory=hf basis=STO-3G $end\n";

// An energy job's control group with these words.
std::string control(const std::string& theory, const std::string& basis = "STO-3G",
                    const std::string& words = "") {
  // The extra words land inside the same group, just before `$end`: control("hf", "STO-3G",
  // "state=0,0") gives `$control task=energy theory=hf basis=STO-3G state=0,0 $end`. Theory and
  // basis are inserted unchanged, so "ci(2" reaches the reader with its bracket still open, and a
  // basis may be a file path or hold a zero byte. To pass extra words a caller has to name the
  // basis too, as the defaults are filled from the right.
  return "$control task=energy theory=" + theory + " basis=" + basis + " " + words + " $end\n";
}

// A BM parametrisation whose one reference file is /dev/<name> (a list file
// for a name that starts with '@').
std::string bm_fit(const std::string& name) {
  // The parameter file is written at the first call and its path kept for later ones, so both
  // reference-file cases share one file. Its content is a valid group of pair terms, which leaves
  // the reference file as the part of the input that is at fault.
  static const std::string data =
      write_temp_file(talvero::test::bm_group(talvero::test::kBmPairTerms), "bm.dat");
  // The name takes the place of '*' in the path pattern: "zero" becomes /dev/zero and is opened as
  // a molecule file. For "@zero" the '@' is dropped and the same path is opened as a list file,
  // which is why the two cases expect the same path behind different words. The other groups are
  // complete, so that the run gets as far as opening the file.
  return kSystem + "$control task=BM basis=" + data + " $end\n$file\n& path = /dev/*\n& w = 1*e\n " +
         name + "\n$end\n$optimize iter=2 print=-1 $end\n$parameter ea:e:1 $end\n";
}

// A QM parametrisation of one water energy (no iteration) with these
// settings of group `optimize`.
std::string qm_fit(const std::string& settings) {
  // As in bm_fit, the static keeps one parameter file for the calls that follow. The settings
  // under test do not go into this file, so it can be shared.
  static const std::string data = write_temp_file(talvero::test::QM_HO_SCF_SECTION, "qm.dat");
  // The function object is called on the spot, and its result initialises the static. The folder
  // and its one molecule file are therefore made once, at the first call, and later calls reuse
  // the path. The folder must hold w1.inp before the path is placed in an input, because the fit
  // looks the file up by name.
  static const std::string dir = [] {
    const std::string d = talvero::test::make_temp_dir();
    std::FILE* f = std::fopen((d + "/w1.inp").c_str(), "w");
    // The molecule file has its own unit word, bohr, and each hydrogen lies about 1.8 from the
    // oxygen. The `$energy` group after it supplies the reference value that the fit compares
    // with. Both groups have to be valid, or the run could stop on them with another message than
    // the one under test.
    std::fputs("$molecule units=b\n cartesian\n 8 0 0 0.1\n 1 1.45 0 -1\n 1 -1.38 0.1 -0.95\n$end\n"
               "$energy e=-31.5 $end\n",
               f);
    // Closing the file writes out the text still held in the stream's buffer. The program reads
    // the file from another process, so without this step it could find it empty or cut short.
    std::fclose(f);
    return d;
  }();
  return kSystem + "$control task=QM basis=" + data + " $end\n$file\n& path = " + dir +
         "/*.inp\n& w = 1*e\n w1\n$end\n$optimize iter=1,0 print=-1 " + settings + " $end\n$parameter ea:8 $end\n";
}

// Task NDDO_INTEGRAL for hydrogen with these words of group `integral`.
std::string nddo_integral(const std::string& words) {
  // The parameter file describes one element, hydrogen, with a single function in its basis. The
  // `atom=1` of the `$integral` group below refers to this entry, so the two have to be changed
  // together. It is written once and shared by the calls.
  static const std::string data = write_temp_file("$nddo\n eq=0 df=0 vo=0 bf=0 nr=2,0 s=1\n atom=1 L=0 ne=1 E0=0.0\n"
                                                  "$end\n$basis\n1 0\n 1 1 -0.5\n 1.0 1.0\n$end\n",
                                                  "h.dat");
  // This input has its own `$system` line, with far more memory and in-memory scratch than kSystem
  // gives. The words follow `atom=1` in the same group: "term=EFVij distance=0,2000" passes the
  // first distance and is refused at the second, as 2000 lies above the limit of 1000. In
  // "term=+++" there are separators but no word between them, which the task reports itself.
  return "$system memory=300 disk=-200 $end\n$control task=nddo_integral basis=" + data + " $end\n$integral atom=1 " +
         words + " $end\n";
}

// The text starts with a blank because it follows the quoted path directly, and it ends the line.
// A folder gets other words, " is a folder", so the cases for folders do not use it. Including the
// line break in the match makes sure that nothing further stands on that line of the report.
const std::string kNotText = " is not a regular file (a device or a pipe)\n";

// A dynamics task on four atoms of the 6-12 surface with these keys of
// group `dynamic`.
std::string argon(const std::string& task, const std::string& keys) {
  // The theory needs no basis set, so `$control` names none. Nearest neighbours are about 1 bohr
  // apart, well clear of the 0.1 bohr below which atoms count as coinciding; the unit word matters
  // for that. The number of atoms enters an expected result: four atoms leave 3 x 4 - 6 = 6
  // degrees of freedom, which gives the energy 0.006 at e1 = 0.001. The keys are inserted
  // unchanged and are read from group `dynamic` for DYNAMIC, DYNAMICN2 and THERMOSTAT alike.
  return "$system memory=16 $end\n$control task=" + task + " theory=6-12 $end\n$dynamic " + keys +
         " $end\n$molecule units=b cartesian\n 18 0.01 0.02 -0.01\n 18 0.0 0.53 0.85\n"
         " 18 0.01 -0.52 0.86\n 18 0.0 0.52 -0.84\n$end\n";
}

// WALK on the same atoms with these keys of group `walk`.
std::string walk(const std::string& keys) {
  // The keys go to `$walk` rather than `$dynamic`, so a refused key is reported under that group's
  // name. The wall case expects the message to speak of "4 atoms", so the atom list and that text
  // belong together. The geometry is written out a second time here, and a change to the one in
  // argon does not reach it.
  return "$system memory=16 $end\n$control task=walk theory=6-12 $end\n$walk " + keys +
         " $end\n$molecule units=b cartesian\n 18 0.01 0.02 -0.01\n 18 0.0 0.53 0.85\n"
         " 18 0.01 -0.52 0.86\n 18 0.0 0.52 -0.84\n$end\n";
}

// The table is built anew at each call, and building it writes the helper files of the fits, the
// integral task and the MMA case. An entry normally has one fault in an otherwise valid input, so
// that the message can be traced to it. When adding one, keep the rest of the input acceptable: in
// "dynamic t=-1,0.05" the step and the atoms are fine, and the refusal can come from -1 alone.
std::vector<Case> cases() {
  // The cases that are about settings rather than geometry share this group. It stands last in
  // their inputs, which keeps the line numbers of the groups before it independent of the atoms.
  const std::string water = molecule("", kWater);
  // The path is needed twice, as the value of `basis=` and inside the expected message, so the
  // file has to exist before the table is put together. Its group is found and read, and the run
  // stops at the type word; the case with the plain STO-3G library stops earlier, because that
  // file has no such group.
  const std::string mma_group = write_temp_file("$mm type=foo $end\n", "mma.lib");
  // LiH with two electrons in two active orbitals: 4 determinants.
  const std::string lih = "$mcscf occupied=1 virtual=1 $end\n" +
                          molecule("", " 3 0.0 0.0 0.0\n 1 0.0 0.05 1.6\n");
  // This is the common tail of four messages; each case supplies the theory and the request before
  // it. The count follows from the active space: one alpha electron in 2 orbitals has 2 placings,
  // one beta electron likewise, and 2 x 2 = 4 determinants. A request state=4,5 therefore fails on
  // its 5 states, although fewer would fit. Changing the `$mcscf` line of this molecule changes
  // the counts in the text.
  const std::string lih_space = " but the CI space of the active space (1 alpha and 1 beta"
                                " electrons in 2 orbitals) holds 4 determinant states; the number"
                                " of states M of state=m,M must lie in 1..4\n";
  // Positions and sizes in the expected texts are worked out from the inputs. In
  // print=vectors+++molden-+ the word VECTORS fills characters 1 to 7, so the first '+' without a
  // word after it is number 8. Charge 0 with multiplicity 11 turns 10 electrons into 10 alpha and
  // 0 beta, more than the 7 orbitals. A case that lowers or replaces a value expects status 0 and
  // also a text from later in the run, such as "converged!", to show that the job went on.
  return {
      // Input and reference files are text files of bounded size: a device
      // or a folder is refused before it is read.
      {.what = "input /dev/zero",
       .lines = {" input file '/dev/zero'?.\n the input is a text file of at most 64 MiB: '/dev/zero'" +
                 kNotText},
       .two_processes = true, .input_path = "/dev/zero"},
      {.what = "input /dev/urandom",
       .lines = {" the input is a text file of at most 64 MiB: '/dev/urandom'" + kNotText},
       .input_path = "/dev/urandom"},
      {.what = "input a folder",
       .lines = {" input file '/tmp'?.\n the input is a text file of at most 64 MiB: '/tmp' is a"
                 " folder\n"},
       .input_path = "/tmp"},
      {.what = "fit reference file /dev/zero", .input = bm_fit("zero"),
       .lines = {" molecule file '/dev/zero'?\n a molecule file is a text file of at most 64 MiB:"
                 " '/dev/zero'" + kNotText}},
      {.what = "fit list file /dev/zero", .input = bm_fit("@zero"),
       .lines = {" list file '/dev/zero'?\n a list file is a text file of at most 64 MiB:"
                 " '/dev/zero'" + kNotText}},
      // Settings of a fit and of NDDO_INTEGRAL beyond what they mean.
      {.what = "QM fit distance table cut-off below 0", .input = qm_fit("raa=-1"),
       .lines = {"*** error in '$optimize' reading variable 'raa'\n 'raa' takes 0 or more, not -1\n"},
       .two_processes = true},
      {.what = "QM fit molecule-file pattern -1", .input = qm_fit("fmol=-1"),
       .lines = {"*** error in '$optimize' reading variable 'fmol'\n 'fmol' takes a file-name pattern, not '-1'"
                 " (a file name does not start with '-')\n"},
       .two_processes = true},
      {.what = "NDDO_INTEGRAL term list without a term", .input = nddo_integral("term=+++"),
       .lines = {"\n NDDO_INTEGRAL: term=+++: no term word in the list (Fii, Fij, Viijj, Fijk, EFVij, joined by"
                 " '+')\n"},
       .two_processes = true},
      {.what = "NDDO_INTEGRAL radial count not whole", .input = nddo_integral("term=Fii radial=1.5"),
       .lines = {"*** error in '$integral' reading variable 'radial'\n 'radial' takes whole numbers"}},
      {.what = "NDDO_INTEGRAL distance beyond the largest", .input = nddo_integral("term=EFVij distance=0,2000"),
       .lines = {"*** error in '$integral' reading variable 'distance'\n 'distance' takes 0 to 1000, or below 0 (the contact distance, as 0), not 2000\n"},
       .two_processes = true},
      // A report that cannot be written stops the job at its first line
      // with status 1 and says so on standard error, on every process count.
      {.what = "report on a full device", .input = kSystem + kHf + water,
       .lines = {"0: output file '/dev/full'?\n writing the report failed: No space left on device:"
                 " the job stops\n"},
       .two_processes = true, .output = "/dev/full"},
      {.what = "stop with the report on a full device",
       .input = kSystem + control("hf", "STO-3G", "derivative=bogus") + water,
       .lines = {"0: output file '/dev/full'?\n writing the report failed: No space left on device:"
                 " the job stops\n"},
       .output = "/dev/full"},
      {.what = "output file is the input file", .input = kSystem + kHf + water,
       .lines = {"0: output file '", "'?\n it is the input file: the report would overwrite the"
                                     " input; name another output file\n"},
       .two_processes = true, .output = kInputItself},
      // The scratch directory of a process other than the master.
      {.what = "scratch directory of process 1 missing",
       .input = "$system memory=16 disk=1 path=\"/tmp:/nonexistent-talvero-scratch\" $end\n" + kHf +
                water,
       .lines = {"\n1: opening file /nonexistent-talvero-scratch/tmp",
                 " scratch directory '/nonexistent-talvero-scratch' of process 1 (`$system path=`):"
                 " No such file or directory\n"},
       .only_two = true},
      // Settings that would be replaced or ignored without a word.
      // (a second value of 0 or less is the first: Program.SecondMemoryValueOfZeroOrLessIsTheFirst)
      {.what = "first memory value 0", .input = "$system memory=0,64 disk=-32 $end\n" + kHf + water,
       .lines = {"*** error in '$system' reading variable 'memory'\n 'memory' (value 1) takes 1 to"
                 " 134217728, not 0\n"}},
      {.what = "repeat count -5", .input = "$system memory=16 *-5 disk=-32 $end\n" + kHf + water,
       .lines = {"*** error in '$system' reading variable 'memory'\n 'memory' = 16 *-5?\n a repeat"
                 " count n (value *n, the value in n elements) is 0 or more\n"}},
      {.what = "scf occupation 3", .input = kSystem + kHf + "$scf occupation=3 $end\n" + water,
       .lines = {"*** error in '$scf' reading variable 'occupation'\n 'occupation' takes 0 to 2,"
                 " not 3\n"}},
      // Words that no job takes, with the words that are.
      {.what = "theory MMA without its group", .input = kSystem + control("mma") + water,
       .lines = {"STO-3G'?\n theory MMA reads its force field from the group $mm of this file"
                 " (`$control basis=`), which has none\n",
                 " `type` names the form of the MMA force field: r52_n2_1 r52_n1_1 p4_n2_1 p4_n1_1"
                 " p7_n2_1 p7_n1_1\n"}},
      {.what = "theory MMA of an unknown type", .input = kSystem + control("mma", mma_group) + water,
       .lines = {"\n mm: '" + mma_group + "', group $mm: type = 'foo'?\n `type` names the form"}},
      {.what = "unknown task", .input = kSystem + "$control task=bogus $end\n" + water,
       .lines = {"\n unknown task 'BOGUS'\n `$control task=` takes one of the task words: MPITEST,"
                 " MULTIPLY,\n", " ENERGY,", " TEST...\n"},
       .two_processes = true},
      {.what = "mpitest size 0", .input = kSystem + "$control task=mpitest $end\n$mpitest n=0 $end\n",
       .lines = {"*** error in '$mpitest' reading variable 'n'\n 'n' takes 1 to 2047, not 0\n"}, .two_processes = true},
      // 2^20 doubles 10^6 times: 8 388 608 000 000 bytes, beyond the 2^41 - 2^10
      // bytes that KiB counters of 32 bits hold; m = floor((2^41 - 2^10) / 2^23).
      {.what = "mpitest payload beyond the message statistics",
       .input = kSystem + "$control task=mpitest $end\n$mpitest m=1000000 $end\n",
       .lines = {"\n mpitest: n = 1 and m = 1000000 move 8388608000000 bytes per operation; the message"
                 " statistics count at most 2199023254528 bytes (2^31 - 1 KiB): give m = 262143 or less\n"},
       .two_processes = true},
      // The buffer (2^20 doubles, 8 MiB) fits the master's work space, not
      // that of process 1.
      {.what = "mpitest buffer beyond the work space of process 1",
       .input = "$system memory=16,4 disk=-32 $end\n$control task=mpitest $end\n$mpitest m=2 $end\n",
       .lines = {"\n process 1 stops at the buffer of the MPI performance test:\n we need 0 + 8388608 ="
                 " 8388608 bytes of memory...\n process 1 has 4 MiB of work space: give `$system memory=`"
                 " a second value of 9\n"},
       .only_two = true},
      // Whole numbers beyond the range of their setting.
      {"mcscf virtual 2147483647", kSystem + control("casscf") + "$mcscf virtual=2147483647 $end\n" + water,
       {"*** error in '$mcscf' reading variable 'virtual'\n 'virtual' takes 0 to 7, or -1 (the default), not 2147483647\n"},
       true},
      {"mcscf virtual -2147483648", kSystem + control("casscf") + "$mcscf virtual=-2147483648 $end\n" + water,
       {"*** error in '$mcscf' reading variable 'virtual'\n 'virtual' takes 0 to 7, or -1 (the default), not -2147483648\n"}},
      {"mcscf occupied -2147483648", kSystem + control("casscf") + "$mcscf occupied=-2147483648 $end\n" +
           water,
       {"*** error in '$mcscf' reading variable 'occupied'\n 'occupied' takes 0 to 5, or -1 (the default), not -2147483648\n"}},
      {"mcscf excitation -3", kSystem + control("casscf") + "$mcscf excitation=-3 $end\n" + water,
       {"*** error in '$mcscf' reading variable 'excitation'\n 'excitation' takes 0 to 10, or -1 (the full level), not -3\n"}},
      // The drivers report the CI of their last macro-iteration: one at
      // least (iterations=0 left the CAS-SCF without CI vectors).
      {"mcscf iterations 0", kSystem + control("casscf") +
           "$mcscf iterations=0 diagonalize=0 $end\n" + water,
       {"*** error in '$mcscf' reading variable 'iterations'\n"
        " 'iterations' takes 1 to 100000, not 0\n"},
       true},
      {"mcscf core -5", kSystem + control("casscf") + "$mcscf core=-5 $end\n" + water,
       {"*** error in '$mcscf' reading variable 'core'\n 'core' takes 0 to 5, not -5\n"}},
      {"mcscf core with the active orbitals beyond the electrons", kSystem + control("casscf") +
           "$mcscf core=5 $end\n" + water,
       {"\n $mcscf core = 5, occupied = 1?\n the closed and the active occupied orbitals (5 + 1)"
        " outnumber the 5 alpha electrons: `core` takes 0 to 4 with this active space\n"}},
      {"mcscf excitation above the active space", kSystem + control("casscf") +
           "$mcscf excitation=3 $end\n" + water,
       {"\n $mcscf excitation = 3?\n `excitation` is the highest excitation level of the CI: 0"
        " to 2 in this active space (-1 or left out: 2)\n"}},
      {"optimize follow -2147483648", kSystem + kOptimize + "$optimize follow=-2147483648 $end\n" +
           water,
       {"*** error in '$optimize' reading variable 'follow'\n"
        " 'follow' takes 0 to 9, not -2147483648\n"},
       true},
      {"optimize steps -1", kSystem + kOptimize + "$optimize steps=-1 $end\n" + water,
       {" 'steps' takes 0 to 100000, not -1\n"}},
      {"optimize trust -1", kSystem + kOptimize + "$optimize trust=-1 $end\n" + water,
       {"*** error in '$optimize' reading variable 'trust'\n 'trust' takes 0 to 10, not -1\n"}},
      {"optimize fix from an atom to itself", kSystem + kOptimize + "$optimize fix=1,1,1 $end\n" +
           water,
       {"\n constraint 1: 1 1 1 0 0?\n each entry of `$optimize fix=` is a kind (1 stretch, 2 bend, 3"
        " torsion, 4 and 5 the bend\n components) and the 2, 3 or 4 different atoms it joins,"
        " numbered 1 to 3\n"}},
      {"theory ci(99999999999)", kSystem + control("ci(99999999999)") + water,
       {"\n unknown theory 'CI(99999999999)'\n `$control theory=`: CI(n) and UCI(n) take the"
        " excitation level n, a whole\n number from 0 to 1000, closed by ')', as in CI(2)\n"},
       true},
      {"theory CI(2)x", kSystem + control("CI(2)x") + water,
       {"\n unknown theory 'CI(2)X'\n `$control theory=`: CI(n) and UCI(n)"}},
      {"theory ci(2", kSystem + control("ci(2") + water,
       {"\n unknown theory 'CI(2'\n `$control theory=`: CI(n) and UCI(n)"}},
      // Settings that leave no meaningful result.
      {"dummy atom on a hydrogen", kSystem + kHf +
           molecule("", " 1 0 0 0\n 1 0 0 0.74\n 0 0 0 0.74\n"),
       {"\n atoms 2 and 3 coincide: 0.000000 bohr apart\n",
        " a dummy atom (Z = 0) too keeps that distance from every other atom\n"}},
      {"integral cutij 1", kSystem + kHf + "$integral cutij=1 $end\n" + water,
       {"*** error in '$integral' reading variable 'cutij'\n 'cutij' (value 1) takes 0 to 1e-6, or below 0 (the default), not 1\n"}},
      {"integral cutij second value 1", kSystem + kHf + "$integral cutij=1e-10,1 $end\n" + water,
       {"*** error in '$integral' reading variable 'cutij'\n 'cutij' (value 2) takes 0 to 0.01, or below 0 (100 times the first, 10000 times for DFT), not 1\n"}},
      {"scf procedure bogus", kSystem + kHf + "$scf procedure=bogus $end\n" + water,
       {"*** error in '$scf' reading variable 'procedure'\n 'procedure' takes NR, BFGS or DIIS, not 'bogus'\n"},
       true},
      // More states than the CI space of the active space holds.
      {"casscf state 4 of 5 beyond 4 determinants", kSystem +
           control("casscf", "STO-3G", "state=4,5") + lih,
       {"\n theory CASSCF: state=4,5 asks for state 4 of the 5 lowest," + lih_space},
       true},
      {"casscf gradient of state 9 of 10", kSystem +
           "$control task=gradient theory=casscf basis=STO-3G state=9,10 $end\n" + lih,
       {"\n theory CASSCF: state=9,10 asks for state 9 of the 10 lowest," + lih_space},
       true},
      {"mcscf state 4 of 5 beyond 4 determinants", kSystem +
           control("mcscf", "STO-3G", "state=4,5") + lih,
       {"\n theory MCSCF: state=4,5 asks for state 4 of the 5 lowest," + lih_space},
       true},
      {"gsci reference of 5 states beyond 4 determinants", kSystem +
           control("gsci", "STO-3G", "state=4,5") + lih,
       {"\n theory GSCI (its CAS-SCF reference): state=4,5 asks for state 4 of the 5 lowest," +
        lih_space},
       true},
      {"casscf weights 0,0", kSystem +
           control("casscf", "STO-3G", "state=0,2 weight=0,0") + water,
       {"\n $control weight: the weights of states 0 to 1 sum to 0?\n `weight` gives one weight of"
        " 0 or more per state averaged, at least one of them\n positive (they are scaled to sum"
        " 1)\n"}},
      {"casscf weights -1,2", kSystem +
           control("casscf", "STO-3G", "state=0,2 weight=-1,2") + water,
       {"*** error in '$control' reading variable 'weight'\n 'weight' takes 0 or more, not -1\n"}},
      // Settings that disagree with what the input gives for them: each
      // message names both and what to give.
      {"fmatrix of another size", kSystem + kHf + "$guess type=f $end\n$fmatrix n=2 $end\n" +
           water,
       {"\n*** error in '$fmatrix': n = 2: the basis has 7 functions (n = 7)\n `n`, when given, is"
        " the number of basis functions\n"},
       true},
      {"basis made for another nuclear model", kSystem +
           "$control task=energy theory=hf nucleus=new $end\n$basis\n nuc = 1\n 1 1 0 1 1.0"
           " 1.0\n$end\n" + molecule("", " 1 0 0 0\n 1 0 0 0.74\n"),
       {"\n the basis set of `$basis` was made for nuclear model 1 (its header line nuc = 1:"
        " Gaussian nuclei of the first mass-number table), and `$control nucleus=` gives model 2"
        " (Gaussian nuclei of the second mass-number table): leave out nucleus (the library's"
        " model then holds) or give nucleus=finite\n"}},
      {"basis made for another speed of light", kSystem +
           "$control task=energy theory=hf a137=new $end\n$basis\n c137 = 137.0359895\n 1 1 0 1"
           " 1.0 1.0\n$end\n" + molecule("", " 1 0 0 0\n 1 0 0 0.74\n"),
       {"\n the basis set of `$basis` was made with the speed of light c137 = 137.0359895 (its"
        " header line), and this run takes 137.035999173 (`$control a137`): give"
        " a137=137.0359895, or a basis set made for this one\n"}},
      {"uniq structures of different molecules", "$control task=uniq $end\n" +
           molecule("", " 1 0 0 0\n 1 0 0 0.74\n") + molecule("", kWater),
       {"\n UNIQ compares structures of one molecule: $molecule group 2 has 3 atoms, the first"
        " 2; give every structure with the same atoms in the same order\n"}},
      {"zero byte in the basis name", kSystem + control("hf", std::string("STO-3G\0x", 8)) + water,
       {"*** error in '$control' reading variable 'basis'\n"
        " 'basis' holds a zero byte: give it as plain text\n"}},
      {"zero byte in a set name", kSystem + kHf + "$molecule\n cartesian\n set = STO" +
           std::string("\0", 1) + "-3G\n" + kWater + "$end\n",
       {" basis-set names are plain text: this one holds a zero byte\n"}},
      {"print options with empty words", kSystem + control("hf", "STO-3G", "print=vectors+++molden-+") + water,
       {"\n $control print = VECTORS+++MOLDEN-+?\n print options are words joined by '+' (on) and"
        " '-' (off), as in print=VECTORS+MOLDEN:\n the '+' at 8 has no word after it\n"}},
      {"lone $ line", kSystem + kHf + "$\n" + water,
       {"\n input line 3: a '$' with no group name after it?\n groups open with $name (no blank"
        " after '$') and close with $end\n"},
       true},
      {"infinite energy", kSystem + "$control task=gradient theory=frep $end\n$frep p(2)=1000 $end\n" +
           molecule("", " 2 0 0 0\n /\n 2 0 0 1.0\n"),
       {"\n the energy is not a finite number (inf): no result is reported\n"},
       true},
      {"optimisation at its step limit", kSystem + kOptimize + "$optimize steps=2 $end\n" + water,
       {"eng>$Energy", "\n OPTIMIZATION NOT CONVERGED in 2 steps: the step limit is reached\n",
        "\n the geometry optimisation is not converged: its last geometry and energy stand above\n"
        " (mol> and eng> lines); raise `$optimize steps=` (now 2) or start again from there\n"},
       true},
      // Messages that say what to change.
      {"charge -10 beyond the basis", kSystem + kHf + molecule("charge=-10", kWater),
       {"\n $molecule charge = -10, multiplicity = 1: 10 alpha and 10 beta electrons\n need 10"
        " orbitals, the basis set gives 7: choose a larger basis set, or a charge\n and"
        " multiplicity that leave at most 7 electrons of each spin\n"},
       true},
      {"multiplicity 11 beyond the basis", kSystem + kHf + molecule("mult=11", kWater),
       {"\n $molecule charge = 0, multiplicity = 11: 10 alpha and 0 beta electrons\n need 10"
        " orbitals, the basis set gives 7"}},
      {"state 0,0", kSystem + control("hf", "STO-3G", "state=0,0") + water,
       {"\n number of states 0 out of range (1 to 1024)\n `$control state=` gives the selected"
        " state (0 the lowest) and the number of states, 1 to 1024\n"}},
      {"derivative bogus", kSystem + control("hf", "STO-3G", "derivative=bogus") + water,
       {" BOGUS?\n*** error in '$control' reading variable 'derivative'\n 'derivative' takes"
        " ANALYTIC or NUMERIC, not 'bogus'\n"}},
      {"functional bogus", kSystem + control("dft") +
           "$dft functional=bogus $end\n" + water,
       {"\n unknown 'BOGUS'\n $dft functional: 'BOGUS' is not a functional name; the names"
        " are\n"}},
      {"too little memory", "$system memory=1 disk=-32 $end\n" +
           control("hf", "cc-pVDZ") + water,
       {"\n we need ", " bytes of memory...\n process 0 has 1 MiB of work space: give"
                       " `$system memory="}},
      {"output file in a missing folder", kSystem + kHf + water,
       {"0: output file '/nonexistent-talvero-folder/out'?\n"
        " cannot write it: No such file or directory\n"},
       true, 1, "/nonexistent-talvero-folder/out"},
      {"basis library /dev/zero", kSystem + control("hf", "/dev/zero") + water,
       {"\n basis library '/dev/zero'?\n `$control basis=` names a library file, a text file of"
        " at most 64 MiB:\n '/dev/zero' is not a regular file (a device or a pipe)\n"},
       true},
      // Electron counts and nuclear data, checked before any calculation.
      {"negative nuclear exponent", kSystem + kHf +
           molecule("", " 8 0 0 0.1173 a=-1\n 1 0 0.7572 -0.4692\n 1 0 -0.7572 -0.4692\n"),
       {"\n atom 1: a = -1?\n",
        " `a =` is the exponent of the Gaussian nuclear charge (bohr^-2): 0 for a point nucleus,"
        " or positive\n"}},
      {"multiplicity 13 on water", kSystem + kHf + molecule("mult=13", kWater),
       {" illegal charge/multiplicity\n",
        " charge 0, multiplicity 13: 10 electrons allow the multiplicities 1, 3, ..., 11\n"},
       true},
      {"charge 1000", kSystem + kHf + molecule("charge=1000", kWater),
       {" illegal charge/multiplicity\n",
        " charge 1000: the nuclear charges sum to 10, so the charge must lie between -2147483637"
        " and 10\n"}},
      {"largest multiplicity", kSystem + kHf + molecule("multiplicity=2147483647", kWater),
       {" illegal charge/multiplicity\n",
        " charge 0, multiplicity 2147483647: 10 electrons allow the multiplicities 1, 3, ..., 11\n"}},
      {"smallest charge", kSystem + kHf + molecule("charge=-2147483648", kWater),
       {" illegal charge/multiplicity\n",
        " charge -2147483648: the nuclear charges sum to 10, so the charge must lie between"
        " -2147483637 and 10\n"}},
      {"multiplicity -1", kSystem + kHf + molecule("multiplicity=-1", kWater),
       {" illegal charge/multiplicity\n", " charge 0, multiplicity -1: 10 electrons allow"}},
      {"hydrogen atom as a singlet", kSystem + kHf + molecule("", " 1 0 0 0\n"),
       {" illegal charge/multiplicity\n",
        " charge 0, multiplicity 1: 1 electron allows only multiplicity 2\n"}},
      // Atom lines.
      {"coordinate nan", kSystem + kHf + molecule("", " 8 nan 0 0\n"),
       {"\n atom 1: bad coordinate line\n  '8 nan 0 0'\n",
        " a Cartesian atom line holds the atomic number (a whole number) and x, y, z, all on one"
        " line\n"}},
      {"coordinate beyond a double", kSystem + kHf + molecule("", " 8 0 1e999 0\n"),
       {"\n atom 1: bad coordinate line\n  '8 0 1e999 0'\n a value is not a finite number\n"}},
      {"coordinate beyond any molecule", kSystem + kHf + molecule("", " 8 0 1e308 0\n"),
       {"\n atom 1: coordinate 1e+308 angstrom?\n coordinates lie within 1e+06 bohr of the"
        " origin\n"}},
      {"coordinate inf", kSystem + kHf + molecule("", " 8 0 0 -inf\n"),
       {"\n atom 1: bad coordinate line\n  '8 0 0 -inf'\n"}},
      {"atomic number 8.0", kSystem + kHf + molecule("", " 8.0 0.0 0.0 0.1173\n"),
       {"\n atom 1: bad coordinate line\n  '8.0 0.0 0.0 0.1173'\n"
        " the atomic number is a whole number (8 for oxygen)\n"}},
      {"two coordinates", kSystem + kHf +
           molecule("", " 8 0.0 0.1173\n 1 0 0.7572 -0.4692\n 1 0 -0.7572 -0.4692\n"),
       {"\n atom 1: bad coordinate line\n  '8 0.0 0.1173'\n"}},
      {"element symbol", kSystem + kHf + molecule("", " N 0 0 0\n 1 0 0 1.9\n"),
       {"\n'n' ?\n atoms are given by atomic number, not element symbol: 7 for N\n"}},
      {"element symbol that starts a keyword", kSystem + kHf + molecule("", " C 0 0 0\n"),
       {"\n'c' ?\n atoms are given by atomic number, not element symbol: 6 for C\n"}},
      {"duplicated atom line", kSystem + kHf +
           molecule("", " 8 0 0 0.1173\n 1 0 0.7572 -0.4692\n 1 0 0.7572 -0.4692\n"),
       {"\n atoms 2 and 3 coincide: 0.000000 bohr apart\n",
        " atoms must be at least 0.1 bohr apart (an atom line given twice?)\n"}},
      {"basis-set name longer than the records keep", kSystem + kHf +
           "$molecule\n cartesian\n set = cc-pVDZ-with-a-name-of-33-letters\n" + kWater + "$end\n",
       {"\n set = cc-pVDZ-with-a-name-of-33-letters?\n basis-set names hold at most 31"
        " characters\n"}},
      {"atom type name longer than the records keep", kSystem + kHf +
           molecule("", " 8 0 0 0.1173 type=O-with-a-type-name-of-32-letters\n"
                        " 1 0 0.7572 -0.4692\n 1 0 -0.7572 -0.4692\n"),
       {"\n atom 1: type = O-with-a-type-name-of-32-letters?\n atom type names hold at most 31"
        " characters\n"}},
      {"units bohr", kSystem + kHf + molecule("units=bohr", kWater),
       {"'bo' ?\n units: a, b, ab or ba (a angstrom, b bohr: the unit of the input, then that of"
        " the report when it differs), not words such as bohr or angstrom\n"}},
      {"units au", kSystem + kHf + molecule("units=au", kWater), {"'au' ?\n units: a, b, ab or ba"}},
      {"set line in the header", kSystem + kHf + "$molecule set=STO-3G\n cartesian\n" + kWater +
           "$end\n",
       {"'set' ?\n basis-set lines read `set = name` or `set(Z) = name` and stand after"
        " `cartesian` or `z-matrix`, before the atoms they apply to\n"}},
      {"no form word", kSystem + kHf + "$molecule\n" + kWater + "$end\n",
       {"'8' ?\n after the header keywords (charge, multiplicity, units, symmetry, radius,"
        " connect, periodic) comes `cartesian` or `z-matrix`, then the atoms\n"}},
      {"periodic repeat count -2", kSystem + kNone +
           molecule("units=b periodic=10,10,10,90,90,90,2,-2,1", kWater),
       {"\n periodic?\n `periodic = a, b, c, alpha, beta, gamma, na, nb, nc`: cell lengths above 0,"
        " angles between 0 and 180 degrees, repeat counts of 0 or more (0 and 1: the cell"
        " alone)\n"}, true},
      // A key or group given twice: the last value holds, with a warning.
      {"key twice", kSystem + "$control task=energy theory=none print=energy task=gradient $end\n" +
           molecule("", kWater),
       {"\n warning: '$control' gives 'task' more than once with different values: the last one"
        " holds\n", "eng> G="}, true, 0},
      {"group twice", kSystem + kNone + "$control task=gradient $end\n" + molecule("", kWater),
       {"\n warning: '$control' gives 'task' more than once with different values: the last one"
        " holds\n", "eng> G="}, false, 0},
      // A '$' in a comment opens a group; a misspelt basis set.
      {"group name in a comment", kSystem + kNone + "# the $control group above\n" +
           molecule("", kWater),
       {"*** error in '$control' : unknown name group\n the group was opened at input line 3, in a"
        " comment: '# the $control group above'\n a '$' followed by a name opens a group wherever"
        " it stands: write the name without '$' there\n"}, true},
      {"basis set misspelt", kSystem + control("hf", "STO-3F") + molecule("", kWater),
       {"\n basis set 'STO-3F' not found in the library ", "\n did you mean STO-3G?\n the library"
        " has:"}},
      // Symmetry up to the largest tolerance; elements that fit no group
      // take the group of a tighter tolerance, which a line names.
      {"ammonia at the largest symmetry tolerance", kSystem + kNone +
           molecule("units=b symmetry=1,0.1", " 7 0 0 0.2\n 1 1.77 0 -0.52\n"
                                               " 1 -0.885 1.5329 -0.52\n 1 -0.885 -1.5329 -0.52\n"),
       {" symmetry: C3v    6, unique:    2, d = 0.00020005\n", "eng> E="}, false, 0},
      {"symmetry elements that fit no group", kSystem + kNone +
           molecule("units=b symmetry=1,0.01",
                    " 7 0.003977 0.003460 0.197025\n 1 1.773992 -0.002111 -0.520827\n"
                    " 1 -0.885897 1.534258 -0.516516\n 1 -0.882230 -1.534394 -0.519804\n"),
       {" symmetry: Cs     2, unique:    3, d = 0.00177677\n the symmetry elements found within"
        " 0.01 bohr fit no point group: Cs is the group found within 0.005 bohr\n", "eng> E="},
       false, 0},
      // Coordinates in the other unit: warnings, and the run goes on.
      {"N-H of 0.54 angstrom", kSystem + kNone + molecule("mult=3", " 7 0 0 0\n 1 0 0 0.54\n"),
       {"\n warning: atoms 1 (N) and 2 (H) are 0.540 angstrom apart, 0.54 times their covalent bond"
        " length (1 such pair): are the coordinates in the unit that `units` names (a angstrom, b"
        " bohr)?\n", "eng> E="}, false, 0},
      {"N-H of 1.92 angstrom", kSystem + kNone +
           molecule("", " 7 0 0 0\n 1 1.92 0 0\n 1 -0.96 1.663 0\n 1 -0.96 -0.832 1.44\n"),
       {"\n warning: hydrogen atom 2 has no atom within 1.55 times their covalent bond length (the"
        " nearest, atom 1 (N), is 1.92 times it away), 3 such hydrogens: are the coordinates in the"
        " unit that `units` names (a angstrom, b bohr)?\n", "eng> E="}, true, 0},
      // Z-matrix.
      {"z-matrix with variables", kSystem + kHf +
           "$molecule\n z-matrix\n 8\n 1 1 r1\n 1 1 r1 2 a1\n variables\n r1=0.96\n a1=104.5\n$end\n",
       {"\n atom 2: bad coordinate line\n  '1 1 r1'\n"
        " a z-matrix line holds the atomic number, then pairs of reference atom and value on one"
        " line (Z  i r  j angle  k dihedral), all numbers: variables are not read\n"}},
      {"z-matrix distance 0", kSystem + kHf +
           "$molecule\n z-matrix\n 8\n 1 1 0.0\n 1 1 0.96 2 104.5\n$end\n",
       {"\n atom 2: distance 0 to atom 1?\n z-matrix distances are positive (in the unit of the"
        " input)\n"}},
      {"z-matrix triangle inequality", kSystem + kHf +
           "$molecule\n z-matrix\n 8\n 1 1 0.96\n 1 1 0.96 -2 5.0\n$end\n",
       {"\n atom 3: distances 0.96 (to atom 1) and 5 (to atom 2) with 0.96 between those atoms"
        " break the triangle inequality\n"}},
      // Values of the settings groups.
      {"convergence 1/0", kSystem + kHf + "$scf convergence=1/0 $end\n" + water,
       {"*** error in '$scf' reading variable 'convergence'\n 'convergence' = 1/0 is not a finite"
        " number\n"}},
      {"field 0/0", kSystem + "$control task=energy theory=hf basis=STO-3G field=0/0 0 0 $end\n" +
           water,
       {"*** error in '$control' reading variable 'field'\n 'field' = 0/0 is not a finite number\n"}},
      {"convergence 0", kSystem + kHf + "$scf convergence=0 $end\n" + water,
       {"\n note: $scf convergence = 0 is raised to 1e-12, the smallest used\n", "converged!"},
       false, 0},
      {"convergence -1", kSystem + kHf + "$scf convergence=-1 $end\n" + water,
       {"\n note: $scf convergence = -1 is negative: the defaults 1e-06, 1e-03 are used\n",
        "converged!"},
       false, 0},
      {"convergence 1e308", kSystem + kHf + "$scf convergence=1e308 $end\n" + water,
       {"*** error in '$scf' reading variable 'convergence'\n 'convergence' (value 1) takes 0 to 0.01, or below 0 (the defaults), not 1e308\n"}},
      {"iterations 0", kSystem + kHf + "$scf iterations=0 $end\n" + water,
       {"*** error in '$scf' reading variable 'iterations'\n 'iterations' (value 1) takes 1 to 1e6, or at most -1 (the default), not 0\n"}},
      {"scf core beyond the electrons", kSystem + kHf + "$scf core=6 $end\n" + water,
       {"*** error in '$scf' reading variable 'core'\n 'core' takes 0 to 5, not 6\n"}},
      {"atoms core(80)=1000", kSystem + kHf + "$atoms core(80)=1000 $end\n" + water,
       {"*** error in '$atoms' reading variable 'core'\n 'core' takes 0 to 20, not 1000\n"}},
      {"atoms active(81)=-1", kSystem + kHf + "$atoms active(81)=-1 $end\n" + water,
       {"*** error in '$atoms' reading variable 'active'\n 'active' takes 0 to 20, not -1\n"}},
      {"atoms mocc(8)=9", kSystem + kHf + "$atoms mocc(8)=9 $end\n" + water,
       {"*** error in '$atoms' reading variable 'mocc'\n 'mocc' takes -1 to 5, or at most -2 (none, as -1), not 9\n"}},
      {"atoms mcore=7", kSystem + kHf + "$atoms mcore=7 $end\n" + water,
       {"*** error in '$atoms' reading variable 'mcore'\n 'mcore' takes -1 to 5, or at most -2 (none, as -1), not 7\n"}},
      {"index past the end", "$system memory(3)=1 $end\n" + kHf + water,
       {"*** error in '$system' : no '$end' found, 'memory'\n"
        " 'memory(3)': the index is past the end; 'memory' holds 2 values\n"}},
      {"large index past the end", kSystem +
           "$control task=energy theory=hf weight(99999999)=1 $end\n" + water,
       {"*** error in '$control' : no '$end' found, 'weight'\n"
        " 'weight(99999999)': the index is past the end; 'weight' holds 1024 values\n"}},
      {"too many values", "$system memory=16 8 4 $end\n" + kHf + water,
       {"*** error in '$system' : unknown name 4\n"
        " 'memory' takes at most 2 values: '4' is one too many\n"}},
      {"whole number expected", "$system memory=16.5 $end\n" + kHf + water,
       {"*** error in '$system' reading variable 'memory'\n"
        " 'memory' takes whole numbers (1 to 134217728), not '16.5'\n"}},
      {"speed of light not a number", kSystem +
           "$control task=energy theory=hf basis=STO-3G a137=nan $end\n" + water,
       {" ? NAN\n*** error in '$control' reading variable 'a137'\n 'a137' takes OLD, NEW or a number,"
        " 1 to 1e20, not 'nan'\n"}},
      {"negative Hamiltonian code", kSystem +
           "$control task=energy theory=hf basis=STO-3G four=-1 $end\n" + water,
       {"*** error in '$control' reading variable 'four'\n 'four' takes 0 to 4, not -1\n"}},
      {"unknown key", kSystem + "$control task=energy foo=1 $end\n" + water,
       {"*** error in '$control' : unknown name foo\n the keys of '$control' are: task theory"}},
      // Basis sets.
      {"no basis", kSystem + "$control task=energy theory=hf $end\n" + water,
       {"\n'basis'?\n no basis set: name a library file with `$control basis=` (such as"
        " basis=cc-pVDZ, with the environment variable `basis` set to the library folder), or"
        " give a `$basis` group in the input\n"},
       true},
      {"uranium in cc-pVDZ", kSystem + control("hf", "cc-pVDZ") +
           molecule("", " 92 0 0 0\n"),
       {"no data for  92,''\n", " atom 1: the basis set '", "/cc-pVDZ' has no functions for U"
                                " (Z=92); choose a basis set that covers it\n"},
       true},
      {"xenon in STO-3G", kSystem + kHf + molecule("", " 54 0 0 0\n"),
       {"no data for  54,''\n", "/STO-3G' has no functions for Xe (Z=54)"}},
      {"element missing from a basis in the input", kSystem +
           "$control task=energy theory=hf $end\n$basis\n 1 1\n 0 1\n 1.0 1.0\n$end\n" +
           molecule("", " 1 0 0 0\n 3 0 0 3\n"),
       {"no data for   3,''\n", " atom 2: the basis set '(input)' has no functions for Li (Z=3)"}},
      // Whole inputs.
      {"empty input", "",
       {"\n molecule?\n the input is empty: a job needs at least a `$molecule` group\n"}},
      {"blank input", "\n  \n\t\n",
       {"\n molecule?\n the input is empty: a job needs at least a `$molecule` group\n"}},
      {"binary input", std::string(kBinary, sizeof kBinary - 1),
       {"\n molecule?\n the input is not text (zero or control bytes): give the input file\n"}},
      {"polarizability without a density functional",
       kSystem + "$control task=polarizability theory=hf basis=STO-3G $end\n" + water,
       {"\n POLARIZABILITY runs with theory DFT or QM (theory here: HF)"}},
      // Functional names and the theory that runs them.
      {"functional PBE0", kSystem + "$control task=energy theory=dft basis=STO-3G $end\n"
           "$dft functional=pbe0 $end\n" + water,
       {"\n unknown 'PBE0'\n", " $dft functional: 'PBE0' is not a functional name; the names are\n",
        "   hybrids (PBE1 is PBE with 25% exact exchange): PBE1(a,kappa) "}},
      {"hybrid with theory DFT", kSystem + "$control task=energy theory=dft basis=STO-3G $end\n"
           "$dft functional=b3lyp $end\n" + water,
       {"\n hybrid functional 'B3LYP' with theory DFT?\n",
        " $dft functional: theory DFT has no exact exchange; theory RIDFT (fitted exact exchange)"
        " or DFT_N4 (exact four-centre integrals) runs hybrids such as 'B3LYP'\n"}},
      // Groups read after the Hessian are checked with the rest of the input.
      {"misspelt key of $thermo", kSystem +
           "$control task=hessian theory=hf basis=STO-3G $end\n$thermo temprature=300 $end\n" + water,
       {"*** error in '$thermo' : unknown name temprature\n",
        " the keys of '$thermo' are: project sigma temperature mass localize diagonalize\n"}},
      {"symmetry number 0", kSystem +
           "$control task=hessian theory=hf basis=STO-3G $end\n$thermo sigma=0 $end\n" + water,
       {"*** error in '$thermo' reading variable 'sigma'\n 'sigma' takes 1 to 1000, not 0\n"}},
      {"temperature 1e-300", kSystem + "$control task=hessian theory=hf basis=STO-3G $end\n"
           "$thermo temperature=1e-300 $end\n" + water,
       {"*** error in '$thermo' reading variable 'temperature'\n temperature 1 is 1e-300 K: the"
        " partition functions of this molecule or its energies there are not finite numbers; the"
        " thermochemistry takes "},
       true},
      {"temperature 1e308 after 300", kSystem + "$control task=hessian theory=hf basis=STO-3G $end\n"
           "$thermo temperature=300,1e308 $end\n" + water,
       {" temperature 2 is 1e+308 K: the partition functions of this molecule or its energies"
        " there are not finite numbers;"}},
      // Dynamics on the 6-12 surface: ramps of negative length, and steps
      // whose numbers leave the range of doubles.
      {"dynamic t=-1,0.05", argon("DYNAMIC", "t=-1,0.05"),
       {"*** error in '$dynamic' reading variable 't'\n 't' takes 0 to 1e7, not -1\n"}, true},
      {"dynamicn2 t=10,-5", argon("DYNAMICN2", "t=10,-5"),
       {"*** error in '$dynamic' reading variable 't'\n 't' takes 0 to 1e7, not -5\n"}},
      {"dynamic dt=-1", argon("DYNAMIC", "dt=-1"),
       {"*** error in '$dynamic' reading variable 'dt'\n 'dt' takes above 0 and at most 100, not -1\n"},
       true},
      {"dynamic dt=1e308", argon("DYNAMIC", "dt=1e308"),
       {"*** error in '$dynamic' reading variable 'dt'\n 'dt' takes above 0 and at most 100, not 1e308\n"},
       true},
      {"dynamic dt=1e200", argon("DYNAMIC", "dt=1e200"),
       {"*** error in '$dynamic' reading variable 'dt'\n 'dt' takes above 0 and at most 100, not 1e200\n"}},
      {"dynamic e=1e308", argon("DYNAMIC", "t=0.02,0.02 e=1e308 dt=0.01"),
       {"*** error in '$dynamic' reading variable 'e'\n 'e' takes 0 to 10, or below 0 (no rescaling: constant energy), not 1e308\n"}},
      // The start velocity of DYNAMICN2 has the programme's energy; dt^2
      // of the drift overflows.
      {"dynamicn2 dt=1e160", argon("DYNAMICN2", "t=0,1e160 dt=1e160"),
       {"*** error in '$dynamic' reading variable 't'\n 't' takes 0 to 1e7, not 1e160\n"},
       true},
      // THERMOSTAT and WALK: a point whose numbers leave the range of
      // doubles stops the walk naming the setting to lower; settings whose
      // arrays memory cannot hold, or a wall without a volume, are refused
      // on every process.
      {"thermostat z=1e308", argon("THERMOSTAT", "n=10 i=5 e=0.05 z=1e308"),
       {"*** error in '$dynamic' reading variable 'z'\n 'z' takes 0 to 1000, or below 0 (off, as 0), not 1e308\n"},
       true},
      {"thermostat history beyond memory", argon("THERMOSTAT", "n=10 i=5 t=0.1,0.5,0,1,1e300"),
       {"*** error in '$dynamic' reading variable 't'\n 't' takes 0 to 10000, not 1e300\n"},
       true},
      // A pressure small against the force constant: the first radius of
      // the pressure search lost all its digits to cancellation (0, and no
      // radius was found in 33 steps).
      {"thermostat pb=1e-300", argon("THERMOSTAT", "n=4 i=5 e=0.05 hb=100 pb=1e-300"),
       {" P =   0.00000000\n", " V = "}, false, 0},
      {"walk e=-1", walk("n=4 e=-1"),
       {"*** error in '$walk' reading variable 'e'\n 'e' takes above 0 and at most 10, not -1\n"}},
      {"walk wall without volume", walk("n=4 hb=10"),
       {"\n $walk v1=0: the wall (hb=10) needs a positive volume per atom whose sphere (4 atoms"
        " times it) is a finite number; give one, or hb=0 for no wall\n"},
       true},
      {"walk dx=1e200", walk("n=4 dx=1e200 v1=10 hb=10"),
       {"*** error in '$walk' reading variable 'dx'\n 'dx' takes above 0 and at most 1, not 1e200\n"},
       true},
      // Without ramps the programme stands at e1 from the start: one step of
      // E = Nf e1 = 6 x 0.001.
      {"dynamic of ramps of length 0", argon("DYNAMIC", "t=0,0"),
       {" Nt=1\n", " t=  0.0000 U=  0.000000 T=  0.006000 E=  0.006000 s="}, false, 0},
      // The grid's accuracy and cut-off beyond their coarsest values, and the
      // values its settings replace with a note.
      {"grid accuracy 3", kSystem + control("dft") + "$grid accuracy=3 $end\n" + water,
       {"*** error in '$grid' reading variable 'accuracy'\n 'accuracy' takes above 0 and at most 0.01, or at most 0 (1e-12, the finest, with a note; the second: from the first), not 3\n"},
       true},
      {"grid accuracy 1e20", kSystem + control("dft") + "$grid accuracy=1e-8,1e20 $end\n" + water,
       {"*** error in '$grid' reading variable 'accuracy'\n 'accuracy' takes above 0 and at most 0.01, or at most 0 (1e-12, the finest, with a note; the second: from the first), not 1e20\n"}},
      {"grid cutoff 1", kSystem + control("dft") + "$grid cutoff=1 $end\n" + water,
       {"*** error in '$grid' reading variable 'cutoff'\n 'cutoff' takes 0 to 0.0001, or below 0 (0.01 times the accuracy), not 1\n"}},
      {"grid accuracy 0", kSystem + control("dft") + "$grid accuracy=0 $end\n" + water,
       {"\n note: $grid accuracy = 0 is not positive: 1e-12, the smallest used, is taken\n",
        "\n grid: accuracy=1.0e-12,1.0e-05,", "converged!"},
       false, 0},
      {"grid second accuracy 0", kSystem + control("dft") + "$grid accuracy=1e-6,0 $end\n" + water,
       {"\n note: $grid accuracy(2) = 0 is not positive: the second accuracy follows from the"
        " first\n",
        "\n grid: accuracy=1.0e-06,1.0e-04,", "converged!"},
       false, 0},
      {"grid accuracy 1e-2", kSystem + control("dft") + "$grid accuracy=1e-2 $end\n" + water,
       {"\n grid: accuracy=1.0e-02,1.0e-03, cut=1.0e-04,1.0e-05,", "converged!"}, false, 0},
      // An explicit state 0 of the excited-state theories is their state 1.
      {"cis state 0", kSystem + control("cis", "STO-3G", "state=0") + water,
       {"\n note: $control state=0: theory CIS computes excited states and selects state 1, the"
        " lowest of them (state 0 would be the ground state)\n"},
       true, 0},
      {"tddft state 0", kSystem + control("tddft", "STO-3G", "state=0") + water,
       {"\n note: $control state=0: theory TDDFT computes excited states and selects state 1"},
       false, 0},
      {"misspelt group", kSystem + "$contrl task=energy theory=hf basis=STO-3G $end\n" + water,
       {"\n warning: input groups that this program does not read (misspelt?): $contrl\n",
        "\n'basis'?\n"}},
      // The `system` group and the scratch store.
      {"memory 0", "$system memory=0 $end\n" + kHf + water,
       {"*** error in '$system' reading variable 'memory'\n 'memory' (value 1) takes 1 to 134217728,"
        " not 0\n"}},
      {"disk 100000", "$system memory=16 disk=100000 $end\n" + kHf + water,
       {"*** error in '$system' reading variable 'disk'\n 'disk' takes -134217728 to "}, true},
      {"disk 2147483647", "$system memory=16 disk=2147483647 $end\n" + kHf + water,
       {"*** error in '$system' reading variable 'disk'\n 'disk' takes -134217728 to "}},
      {"disk -2147483648", "$system memory=16 disk=-2147483648 $end\n" + kHf + water,
       {"*** error in '$system' reading variable 'disk'\n 'disk' takes -134217728 to "}},
      {"path of empty entries", "$system memory=16 disk=1 path=\":::\" $end\n" + kHf + water,
       {"0: path?\n `$system path=\":::\"`: no scratch directory for process 0; give one"
        " directory, or one per process separated by ':'\n"},
       true},
      {"scratch directory missing",
       "$system memory=16 disk=1 path=\"/nonexistent-talvero-scratch\" $end\n" + kHf + water,
       {"\n0: opening file /nonexistent-talvero-scratch/tmp",
        " scratch directory '/nonexistent-talvero-scratch' (`$system path=`): No such file or"
        " directory\n"},
       true},
      {"scratch directory a file", "$system memory=16 disk=1 path=\"/etc/hostname\" $end\n" + kHf +
           water,
       {" scratch directory '/etc/hostname' (`$system path=`): not a directory\n"}},
      {"scratch store too small", "$system memory=16 disk=0 $end\n" + kHf + water,
       {": out of disk space (", " scratch of process 0: 0 MiB in memory, at least 1 MiB needed:"
                                 " raise `$system disk=` (disk=-1 or more MiB, or files: disk > 0)\n"},
       true},
  };
}

// The result is one shell command. The leading assignment sets the environment variable `basis` to
// the library folder of the source tree, which is how names like STO-3G are found and why the
// message for a misspelt name can list the library. The paths are not quoted, so they must be free
// of blanks and of characters with a meaning to the shell.
std::string run_line(int np, const std::string& input, const std::string& output) {
  const std::string env = "basis=" + talvero::test::source_dir() + "/data/basis ";
  // An empty output adds nothing, not even a blank, and the program is then started with the input
  // as its one argument. In that form the report is read from what the command prints; with an
  // output argument the report goes to that file.
  const std::string args = input + (output.empty() ? "" : " " + output);
  // The run on one process starts the program directly, without mpiexec, and so also covers a
  // plain start from the command line.
  if (np == 1) return env + talvero::test::talvero_exe() + " " + args;
  // The assignment stands before mpiexec, so it is set in that command's environment and the
  // processes of the job have to receive it from there. For two processes the line reads:
  // basis=(library folder) (mpiexec) -n 2 (program) (input) (output).
  return env + talvero::test::mpiexec_exe() + " -n " + std::to_string(np) + " " +
         talvero::test::talvero_exe() + " " + args;
}

// The work is done in three passes. The first turns the table into paths and command lines, the
// second runs the commands for one process, and the third goes through the table again, starts the
// runs on two processes and checks both kinds. Failed checks do not end the test, so one broken
// message does not hide the state of the others.
TEST(InputMessages, EveryBadInputStopsWithItsMessageAndTheLineThatExplainsIt) {
  // The table is fetched once and kept, because the loops below refer to its entries by reference
  // and by index. A second call would build the helper texts again.
  const std::vector<Case> all = cases();
  // These three lists run parallel to the table: index k means the same case in each of them, and
  // in the results of the single runs. Each pass of the loop below must therefore append exactly
  // one element to each.
  std::vector<std::string> paths, outputs, single;
  for (const Case& c : all) {
    // Each case with an input text gets its own file, even where two texts are equal, so that one
    // run cannot affect the input of another. The empty text still produces a file, of length 0,
    // which is what the case "empty input" needs.
    paths.push_back(c.input_path.empty() ? write_temp_file(c.input) : c.input_path);
    // The marker is replaced by the path appended one line above, so this line has to come after
    // it. The real path is a temporary one and unknown when the table is written, which is also
    // why the expected message of that case is split around the file name.
    outputs.push_back(c.output == kInputItself ? paths.back() : c.output);
    // A case for two processes puts the harmless command `true` in its place. Leaving the element
    // out would move the later results down by one, and cases would be checked against the report
    // of another. The result of `true` is not looked at, as the loop below skips it.
    single.push_back(c.only_two ? "true" : run_line(1, paths.back(), outputs.back()));
  }
  // The single-process runs two at a time on the two reserved cores.
  const std::vector<ChildResult> ones = talvero::test::run_commands_in_pairs(single);
  // The runs on one process have finished by now. Those on two are started inside this loop, one
  // after the other, so at most one of them is running at a time.
  for (std::size_t k = 0; k < all.size(); ++k) {
    const Case& c = all[k];
    // The name of the case is attached to the failures within this pass; without it a failed check
    // would show the same source line for the whole table.
    SCOPED_TRACE(c.what);
    for (int np : {1, 2}) {
      // A run on two processes needs one of the two flags. The next line drops the run on one
      // process for the cases that exist on two alone, so each case is checked at least once.
      if (np == 2 && !c.two_processes && !c.only_two) continue;
      if (np == 1 && c.only_two) continue;
      // For one process the stored result is copied; for two the command is run here. Both use the
      // same input file, so the second run also starts from what the first one left, and the
      // comparison below is made after each.
      const ChildResult r = np == 1 ? ones[k] : run_command(run_line(np, paths[k], outputs[k]));
      // A refused input is left as it was.
      if (c.input_path.empty()) {
        // The comparison covers the whole text, zero bytes included. It matters most for the case
        // whose output argument is its own input, where opening the report for writing before the
        // check would already have emptied the file.
        EXPECT_EQ(talvero::test::read_file(paths[k]), c.input) << np << " processes";
      }
      // The status is the same for both process counts. The full report is printed with a failure,
      // because the number alone does not tell at which check the program stopped.
      EXPECT_EQ(r.status, c.status) << np << " processes\n" << r.out;
      // A stop through the abort call of MPI would also give a failing status and could print the
      // right message first, so the status and the texts alone would not notice it. The next line
      // looks for "Abort(", the form in which MPICH opens its own notice.
      EXPECT_EQ(r.out.find("MPI_Abort"), std::string::npos) << np << " processes\n" << r.out;
      EXPECT_EQ(r.out.find("Abort("), std::string::npos) << np << " processes\n" << r.out;
      // The position is carried from one text to the next and starts anew for each run. It makes
      // the list an ordered sequence: a text that occurs only before the previous match counts as
      // missing.
      std::size_t at = 0;
      for (const std::string& line : c.lines) {
        // The search begins after the end of the previous match, so two texts cannot share a
        // character. In the step-limit case one text ends with a line break and the next begins
        // with one, which asks for two breaks in the report, that is, a blank line between the
        // messages.
        const std::size_t found = r.out.find(line, at);
        EXPECT_NE(found, std::string::npos) << np << " processes, missing: " << line << "\n"
                                            << r.out;
        // After a miss the position stays where it was, so the remaining texts are still looked
        // for and reported one by one. The guard is needed because npos is the largest value of
        // its type: adding the length of a 5-character text would wrap around to 4 and restart the
        // search near the top of the report.
        if (found != std::string::npos) at = found + line.size();
      }
      // No result section from a refused input; an unconverged job keeps
      // its last one (the case names it).
      const bool kept = c.lines.front() == "eng>$Energy";
      // Two kinds of case are exempt: those that end normally, and the one whose first expected
      // text is the section heading itself. For the rest a heading would mean that the job had
      // produced results before it refused its input, where a reader could take them for valid.
      if (c.status != 0 && !kept) {
        EXPECT_EQ(r.out.find("eng>$Energy"), std::string::npos) << r.out;
      }
    }
  }
}

// A scratch store in memory too small for a grid run: the first stop names
// the room the weights of both point sets take together and suggests a
// setting with room for the records after them; a run given that setting
// ends normally, on one and two processes.
TEST(InputMessages, ScratchStopOfAGridRunNamesTheRoomTheRunNeedsOnOneAndTwoProcesses) {
  // Sixteen hydrogen atoms make the grid large enough to overflow a small store, while the minimal
  // basis keeps the calculation short. The even number of electrons allows the default singlet.
  std::string atoms;
  // The index is split into three grid positions by integer division: x = 3 (k / 4), y = 3 (k / 2
  // % 2), z = 1.4 (k % 2). For k = 6 that is x = 3, y = 3, z = 0, and k = 7 lies 1.4 bohr above
  // it. The result is eight pairs of atoms in a 4 by 2 array with a spacing of 3 bohr, with no two
  // atoms on the same place.
  for (int k = 0; k < 16; ++k)
    atoms += " 1 " + std::to_string(3.0 * (k / 4)) + " " + std::to_string(3.0 * (k / 2 % 2)) +
             " " + std::to_string(1.4 * (k % 2)) + "\n";
  // The argument is a positive number of MiB; the minus sign added in the text is what selects
  // scratch in memory. Each call writes a new file, so the small and the sufficient run differ in
  // this one setting and in nothing else.
  auto input = [&](int mib) {
    return write_temp_file("$system memory=16 disk=-" + std::to_string(mib) + " $end\n" + kHf +
                           molecule("units=b", atoms));
  };
  for (int np : {1, 2}) {
    SCOPED_TRACE(np);
    // Two MiB hold less than the grid weights, so this run is expected to stop. It is repeated for
    // each process count, since the suggested size is read from the report of the same count.
    const ChildResult small = run_command(run_line(np, input(2), ""));
    EXPECT_EQ(small.status, 1) << small.out;
    // Both record names must appear in the one message. A stop that named the first alone would
    // suggest a size at which the next run fails again, at the second record.
    EXPECT_NE(small.out.find(": out of disk space (grid_W, grid_W1)"), std::string::npos)
        << small.out;
    const std::size_t at = small.out.find("(disk=-");
    // This check has to end the test when the text is missing, because the next line uses the
    // position as an offset into the report. Continuing with npos would read outside the string.
    // It leaves the whole test, so the other process count is then not tried.
    ASSERT_NE(at, std::string::npos) << small.out;
    // The searched text "(disk=-" is 7 characters long, so the offset 7 lands on the first digit
    // after the minus sign. atoi stops at the first character that is no digit: from "(disk=-12 or
    // more MiB" it returns 12, a positive number as the function `input` expects.
    const int need = std::atoi(small.out.c_str() + at + 7);
    // The suggestion must exceed the 2 MiB that have just proved too small. A value of 0, which
    // atoi returns when no digit follows, fails here too.
    EXPECT_GT(need, 2) << small.out;
    // The suggested number is used exactly as given, without a margin, so this run tests the
    // advice itself. If the message counted the grid weights but not the records stored after
    // them, the run would stop a second time.
    const ChildResult enough = run_command(run_line(np, input(need), ""));
    EXPECT_EQ(enough.status, 0) << enough.out;
    // The status is backed by a line of the result, which shows that the run got through the
    // self-consistent field calculation with the suggested store.
    EXPECT_NE(enough.out.find("SCF Total Energy"), std::string::npos) << enough.out;
  }
}

// An output file that another run is writing (it holds the file's lock,
// here the test) is refused before it is touched: the run ends with status
// 1 and the file keeps its text; once the lock is gone the run writes it,
// on one and two processes.
TEST(InputMessages, OutputFileOfARunningJobIsRefusedOnOneAndTwoProcesses) {
  // The input is valid and short to run, so the locked output is the sole reason for a refusal.
  // The same file serves both process counts.
  const std::string input = write_temp_file(kSystem + kNone + molecule("", kWater));
  // A folder of its own keeps other tests and runs away from this file, so the lock taken below is
  // the one that counts. The file itself does not exist yet; the first pass creates it.
  const std::string output = talvero::test::make_temp_dir() + "/report.out";
  for (int np : {1, 2}) {
    SCOPED_TRACE(np);
    {
      // Opening for writing empties the file, which in the second pass removes the report left by
      // the first. Each process count therefore starts from the same known text.
      std::FILE* f = std::fopen(output.c_str(), "w");
      ASSERT_NE(f, nullptr);
      std::fputs("the other run's report\n", f);
      // The text has to be in the file, not in the stream's buffer, before the program starts.
      // Otherwise the comparison below would see an empty file, and the late write at fclose would
      // hide what the program had done.
      std::fflush(f);
      // The lock belongs to this opening of the file, so the program, which opens the path for
      // itself, meets it as a foreign lock. It is advisory: it does not block writing, and the
      // refusal depends on the program asking for it. Without the lock the rest of the block would
      // test nothing, hence the check that ends the test.
      ASSERT_EQ(flock(fileno(f), LOCK_EX), 0);
      const ChildResult r = run_command(run_line(np, input, output));
      EXPECT_EQ(r.status, 1) << r.out;
      // The text begins with ": output file", leaving out the process number before it. The
      // message names the path exactly as it was given on the command line, so the expectation is
      // put together from the same variable.
      EXPECT_NE(r.out.find(": output file '" + output + "'?\n another run is writing it: name"
                           " another output file, or start this run when that one has ended\n"),
                std::string::npos)
          << r.out;
      // An unchanged text shows more than the refusal does: had the program opened the file in a
      // mode that empties it and asked for the lock afterwards, the message would be right and the
      // other run's report gone.
      EXPECT_EQ(talvero::test::read_file(output), "the other run's report\n");
      // Closing the descriptor gives up the lock, so the stream must stay open until the refused
      // run and the comparison are over. The run after this block then finds the same path free.
      std::fclose(f);
    }
    // This is the same command as the refused one. Its success shows that the lock was the cause,
    // and that the earlier refusal left nothing behind that blocks the file.
    const ChildResult r = run_command(run_line(np, input, output));
    EXPECT_EQ(r.status, 0) << r.out;
    // The report is looked for in the file rather than in the printed text, since an output
    // argument was given. Finding the energy line there shows that the old text was replaced by a
    // finished job.
    EXPECT_NE(talvero::test::read_file(output).find("eng> E="), std::string::npos);
  }
}

// The unit warnings stay quiet for ordinary molecules, a transition state of
// a proton transfer, weakly bound complexes (a water dimer, Ar2, Ar-HF) and
// ghost atoms.
TEST(InputMessages, CoordinateUnitWarningsStayQuietForOrdinaryStructures) {
  // The structures sit close to what the warnings look for. The shared proton is 1.2 angstrom from
  // both oxygens, longer than a normal bond; the argon pairs have no bonded neighbour at all; and
  // the ghost hydrogen, marked by a negative atomic number, stands alone at z = 5, where a real
  // hydrogen would have no atom near it.
  const struct {
    const char* what;
    std::string atoms;
    // The default allows the neutral structures to leave the header out, which requires this field
    // to come last. The proton between two waters needs charge=1: its nuclear charges sum to 8 + 1
    // + 1 + 8 + 1 = 19, and with 19 electrons the default singlet would be refused, whereas 18 are
    // accepted.
    std::string header = "";
  } quiet[] = {
      {"water", kWater},
      {"ethyne", " 6 0 0 0.6\n 6 0 0 -0.6\n 1 0 0 1.66\n 1 0 0 -1.66\n"},
      {"proton between two waters", " 8 0 0 0\n 1 0.75 0.6 0\n 1 1.2 0 0\n 8 2.4 0 0\n"
                                    " 1 1.65 0.6 0.0\n", "charge=1"},
      {"water dimer", kWater + " 8 0 0 3.0\n 1 0 0.76 3.6\n 1 0 -0.76 3.6\n"},
      {"Ar2", " 18 0 0 0\n 18 0 0 3.8\n"},
      {"Ar-HF", " 18 0 0 0\n 1 0 0 3.4\n 9 0 0 4.32\n"},
      {"ghost hydrogen", kWater + " -1 0 0 5.0\n"},
  };
  for (const auto& q : quiet) {
    SCOPED_TRACE(q.what);
    // One process is enough here, as the check concerns the text of the report. The job kNone is
    // the one with which the warnings are provoked in the table, so silence here is compared with
    // the same kind of run.
    const ChildResult r = run_command(run_line(1, write_temp_file(kSystem + kNone +
                                                                  molecule(q.header, q.atoms)), ""));
    // The status gives the next check its meaning: a run that stopped early would contain no
    // warning either, and the test would pass without having looked at the distances.
    EXPECT_EQ(r.status, 0) << r.out;
    // The search is for the bare word with its colon, so a warning of another kind fails the test
    // as well. A structure added to the list must therefore cause no other warning, such as the
    // one for a key given twice.
    EXPECT_EQ(r.out.find("warning:"), std::string::npos) << r.out;
  }
}

}  // namespace input_messages_test
} // namespace
