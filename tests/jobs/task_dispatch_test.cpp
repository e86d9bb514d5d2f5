// The `control` group reader and the task dispatcher.
#include "jobs/task_dispatch.hpp"

#include "geometry/geometry_jobs.hpp"
#include "input/molecule_group.hpp"
#include "input/optimizer_settings.hpp"
#include "input/record_names.hpp"
#include "jobs/record_names.hpp"
#include "records.hpp"
#include "report/record_names.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/record_names.hpp"
#include "test_support.hpp"
#include "geometry/record_names.hpp"
#include "properties/record_names.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace talvero {
namespace task_dispatch_test {
namespace {

using test::capture_stdout;
using test::count_of;
using test::set_input;
using test::value;
using test::values;

// A fixed-size text record with its zero padding checked.
std::string text(const char* name, int bytes) {
  std::vector<char> v = values<char>(name, bytes);
  // The length search is bounded by the record size, so a record filled to its last byte without a
  // zero still gives a string and is not read past its end. The loop below then requires that the
  // bytes after the first zero are zero too.
  const std::string s(v.data(), strnlen(v.data(), v.size()));
  for (size_t i = s.size(); i < v.size(); ++i) EXPECT_EQ(v[i], '\0') << name;
  return s;
}

// True when reading the given number of bytes of the record stops the run.
bool read_stops(const char* name, int bytes) {
  // The read runs in a child because a refused read ends the process with status 1. This is how a
  // test pins the upper size of a record: it asks for more bytes than the record should hold and
  // expects the stop.
  auto r = test::run_in_child([&] {
    std::vector<char> v(static_cast<size_t>(bytes));
    rec_read(name, 0, v.data(), bytes);
  });
  return r.status == 1;
}

// The reader depends on the environment variables `basis` and HOME, which belong to the process
// and outlive a test, so the fixture clears or restores them around each one.
class ControlTest : public ::testing::Test {
protected:
  void SetUp() override {
    test::init_runtime(16, 16);
    // A `basis` variable in the shell that starts the tests would otherwise change where a library
    // file is looked for.
    unsetenv("basis");
    if (const char* home = std::getenv("HOME")) saved_home_ = home;
  }
  void TearDown() override {
    if (saved_home_) setenv("HOME", saved_home_->c_str(), 1);
    unsetenv("basis");
  }
  // Reads the control group of the text; returns what was printed.
  std::string read_control(const std::string& input) {
    // The text must be set before the reader runs, since the reader takes no argument. The records
    // it writes stay in the store, where the test reads them afterwards.
    set_input(input);
    return capture_stdout([] { inp_read_control(); });
  }

private:
  // Empty when HOME was not set at the start, which is different from HOME set to an empty string;
  // TearDown then has nothing to put back.
  std::optional<std::string> saved_home_;
};

TEST_F(ControlTest, DefaultsWithoutControlGroup) {
  // The input has a group, but not `control`, so each value checked below is a default that the
  // reader writes by itself, without printing anything.
  EXPECT_EQ(read_control("$molecule\n$end\n"), "");
  EXPECT_EQ(text(rec::task, 64), "GRADIENT");
  EXPECT_EQ(text(rec::theory, 64), "DFT");
  EXPECT_EQ(value<double>(rec::a137), 137.0359895);
  EXPECT_EQ(values<int>(rec::state, 3), (std::vector<int>{0, 0, 1}));
  EXPECT_EQ(value<double>(rec::weight), 1.0);
  EXPECT_TRUE(read_stops(rec::weight, 16));  // exactly one weight
  // The code is a character: `fit=w` gives 'W' in a later test, and 86 is 'V' in ASCII.
  EXPECT_EQ(value<int>(rec::fit), 86);
  EXPECT_EQ(value<int>(rec::dual), 0);
  EXPECT_EQ(value<int>(rec::four), 0);
  EXPECT_EQ(value<int>(rec::nuc), -1);
  EXPECT_EQ(values<double>(rec::field, 3), (std::vector<double>{0, 0, 0}));
  EXPECT_EQ(value<int>(rec::num_nd), 0);
  EXPECT_EQ(value<double>(rec::num_dx), 0.001);
  EXPECT_EQ(values<int>(rec::num_kd, 3), (std::vector<int>{0, -1, 0}));
  EXPECT_EQ(value<int>(rec::nwave), 0);
  EXPECT_EQ(value<double>(rec::wave), 0.0);
  EXPECT_EQ(values<int>(rec::polariz, 2), (std::vector<int>{0, 0}));
  EXPECT_EQ(text(rec::PRINT, 128), "");
  EXPECT_EQ(value<int>(rec::NEval), 0);
  EXPECT_EQ(value<int>(rec::grid), 0);
  EXPECT_EQ(value<int>(rec::magnetic), 0);
  EXPECT_EQ(text(rec::scfsave, 128), "");
  EXPECT_EQ(text(rec::nosave, 128), "");
  EXPECT_EQ(text(rec::bfname, 128), "");
  // The record holds no more than 64 bytes: reading 64 worked above, and one byte more stops.
  EXPECT_TRUE(read_stops(rec::task, 65));
}

TEST_F(ControlTest, StatesAndWeights) {
  struct Case {
    const char* input;
    // In each row the third number is the length of the weight list and the first two are the same
    // state. With `theory=tddft state=3 2` the given count 2 is too small to reach state 3, so it
    // becomes 4 and the weight falls on entry 3, counted from 0. `theory=tddft state=0 0` is
    // raised to state 1 of 2.
    std::vector<int> state;
    // Given weights are divided by their sum and filled up with zeros to the number of states. For
    // `state=2 4 weight=0 3 1` the sum is 4, which gives 0, 0.75, 0.25 and a 0 for the fourth
    // state. Without `weight` the chosen state gets 1.
    std::vector<double> weight;
  } cases[] = {
      {"$control theory=cis $end", {1, 1, 6}, {0, 1, 0, 0, 0, 0}},
      {"$control theory=tddft state=3 2 $end", {3, 3, 4}, {0, 0, 0, 1}},
      {"$control theory=tddft state=0 0 $end", {1, 1, 2}, {0, 1}},
      {"$control theory=hf state=0 3 weight=1 1 2 $end", {0, 0, 3}, {0.25, 0.25, 0.5}},
      {"$control theory=hf state=2 3 $end", {2, 2, 3}, {0, 0, 1}},
      {"$control theory=cis state=2 4 weight=0 3 1 $end", {2, 2, 4}, {0, 0.75, 0.25, 0}},
  };
  for (const Case& c : cases) {
    test::init_runtime(16, 16);
    read_control(c.input);
    // Taking the length from the expected list means that a record with fewer weights stops the
    // read.
    const int n = static_cast<int>(c.weight.size());
    EXPECT_EQ(values<int>(rec::state, 3), c.state) << c.input;
    // Exact comparison of doubles is fine here because the expected weights are quarters, halves
    // and whole numbers, which binary holds without rounding.
    EXPECT_EQ(values<double>(rec::weight, n), c.weight) << c.input;
  }
}

// The limit is on the number of states, which can be passed in two ways: directly by the second
// number (1025), or through a state whose number is itself beyond the limit (1500), since the
// count has to cover the state.
TEST_F(ControlTest, TooManyStatesStopInsteadOfOverrunning) {
  for (const char* input : {"$control theory=hf state=0 1025 $end",
                            "$control theory=cis state=1500 $end"}) {
    set_input(input);
    // The refusal ends the process, so it needs a child; the accepted input further down is read
    // in the test process, because its records are examined there.
    auto r = test::run_in_child([] { inp_read_control(); });
    EXPECT_EQ(r.status, 1) << input;
    EXPECT_NE(r.out.find("*** error in '$control' reading variable 'state'\n 'state'"),
              std::string::npos) << r.out;
  }
  // 1024 states still fit.
  read_control("$control theory=hf state=0 1024 $end");
  // Reading 1024 doubles also shows that the record is that long; the first entry carries the
  // whole weight because state 0 is chosen.
  EXPECT_EQ(values<double>(rec::weight, 1024)[0], 1.0);
}

TEST_F(ControlTest, WavelengthsBecomePhotonEnergies) {
  const std::string out = read_control("$control wavelength=500 0 $end");
  // For 500 nm, 1e7 / 500 is 20000, and 20000 / 219474.6 is 0.0911267. The next line checks this
  // number independently of the formula.
  const double e = 1e7 / (500.0 * 219474.6);
  EXPECT_NEAR(e, 0.0911267, 1e-7);
  EXPECT_EQ(value<int>(rec::nwave), 2);
  // The comparison is exact, so the reader has to form the energy with the same constants and
  // roundings as the line above. The wavelength 0 counts as an entry and gives energy 0 instead of
  // a division by zero, and no line is printed for it.
  EXPECT_EQ(values<double>(rec::wave, 2), (std::vector<double>{e, 0.0}));
  char line[128];
  std::snprintf(line, sizeof line, " wavelength=%10.5f nm : energy=%10.8f au\n", 500.0, e);
  EXPECT_EQ(out, std::string("\n") + line);
  // The check before this one shares its format string with the expected text; this literal also
  // fixes the spacing and the rounded digits.
  EXPECT_EQ(out, "\n wavelength= 500.00000 nm : energy=0.09112672 au\n");
  // Theory DFT without a relativistic Hamiltonian asks for dynamic polarisabilities.
  EXPECT_EQ(values<int>(rec::polariz, 2), (std::vector<int>{0, 1}));

  // Entries end at the first negative one.
  test::init_runtime(16, 16);
  // The -1 ends the list, so 700 is dropped although it is a valid wavelength: one entry is
  // counted and one line printed.
  const std::string out2 = read_control("$control theory=hf wavelength=300 -1 700 $end");
  const double e2 = 1e7 / (300.0 * 219474.6);
  std::snprintf(line, sizeof line, " wavelength=%10.5f nm : energy=%10.8f au\n", 300.0, e2);
  EXPECT_EQ(out2, std::string("\n") + line);
  EXPECT_EQ(value<int>(rec::nwave), 1);
  // Wavelengths with theory HF leave the request at 0, and so does the default DFT without
  // wavelengths in the first test. In these inputs the second number becomes 1 when both come
  // together.
  EXPECT_EQ(values<int>(rec::polariz, 2), (std::vector<int>{0, 0}));
}

// The group `d2edr2` has an effect only where second derivatives are taken numerically. Otherwise
// its contents are ignored as a whole, and step length and step counts keep their defaults of
// 0.001 and {0, -1, 0}.
TEST_F(ControlTest, SecondDerivativesByTheoryAndDerivativeKey) {
  const std::string d2 = "$d2edr2 length=0.01 displace=1 steps=1 2 1 $end\n";
  struct Case {
    // An owning string, because several rows join their text with `d2`; a pointer into such a
    // temporary would dangle once the table is built.
    std::string input;
    // 0 means no numerical second derivatives, as with `derivative=analytic` or plain DFT. The
    // rows give 2 when the group has no `displace` and `steps`, and 1 when it has both. `four=2`
    // moves DFT to the numerical side while `four=1` does not, and `mm` and `mm0` fall on
    // different sides.
    int num_nd;
    double num_dx;
    std::vector<int> num_kd;
  } cases[] = {
      {"$control theory=ccsd $end\n", 2, 0.001, {0, -1, 0}},
      {"$control theory=ccsd $end\n$d2edr2 length=0.01 $end\n", 2, 0.01, {0, -1, 0}},
      {"$control theory=ccsd $end\n" + d2, 1, 0.01, {1, 2, 1}},
      {"$control theory=ccsd derivative=analytic $end\n" + d2, 0, 0.001, {0, -1, 0}},
      {"$control theory=dft $end\n" + d2, 0, 0.001, {0, -1, 0}},
      {"$control theory=dft four=1 $end\n" + d2, 0, 0.001, {0, -1, 0}},
      {"$control theory=dft four=2 $end\n" + d2, 1, 0.01, {1, 2, 1}},
      {"$control theory=mm0 $end\n" + d2, 0, 0.001, {0, -1, 0}},
      {"$control theory=script $end\n" + d2, 0, 0.001, {0, -1, 0}},
      {"$control theory=mm $end\n" + d2, 1, 0.01, {1, 2, 1}},
      {"$control theory=qm derivative=numeric $end\n", 2, 0.001, {0, -1, 0}},
  };
  for (const Case& c : cases) {
    // Each row starts from a newly initialised runtime, so that a value expected to be a default
    // is not one left by the row before.
    test::init_runtime(16, 16);
    read_control(c.input);
    EXPECT_EQ(value<int>(rec::num_nd), c.num_nd) << c.input;
    EXPECT_EQ(value<double>(rec::num_dx), c.num_dx) << c.input;
    EXPECT_EQ(values<int>(rec::num_kd, 3), c.num_kd) << c.input;
  }
}

TEST_F(ControlTest, FittingCodeNuclearModelAndDual) {
  struct Case {
    const char* input;
    // A `fit=0` depends on the theory: RIMP2 replaces it by its default 86, while DFT keeps the 0.
    // MP2 has 0 unless a letter is given, and the letter is stored as its upper-case character.
    int fit;
    // -1 stands for no `nucleus` word in the input; `point`, `finite` and `new` are stored as 0, 1
    // and 2.
    int nuc;
    // Set by the two theories joined with '&' in the last row; the single theories leave it at 0.
    int dual;
  } cases[] = {
      {"$control theory=rimp2 fit=0 $end", 86, -1, 0},
      {"$control theory=mp2 $end", 0, -1, 0},
      {"$control theory=mp2 fit=w $end", 'W', -1, 0},
      {"$control theory=dft fit=0 nucleus=finite $end", 0, 1, 0},
      {"$control theory=lehf nucleus=new $end", 86, 2, 0},
      {"$control theory=ccd&mp2 nucleus=point $end", 0, 0, 1},
  };
  for (const Case& c : cases) {
    test::init_runtime(16, 16);
    read_control(c.input);
    EXPECT_EQ(value<int>(rec::fit), c.fit) << c.input;
    EXPECT_EQ(value<int>(rec::nuc), c.nuc) << c.input;
    EXPECT_EQ(value<int>(rec::dual), c.dual) << c.input;
  }
}

TEST_F(ControlTest, SpeedOfLight) {
  struct Case {
    const char* input;
    // The words `new` and `Old` select stored constants whatever their letter case, and `Old`
    // equals the default. A number is taken as it stands, even one as far off as 1e5.
    double c;
  } cases[] = {
      {"$control a137=new $end", 137.035999173},
      {"$control a137=Old $end", 137.0359895},
      {"$control a137=137.0 $end", 137.0},
      {"$control a137=1e5 $end", 1e5},
  };
  for (const Case& c : cases) {
    test::init_runtime(16, 16);
    read_control(c.input);
    EXPECT_EQ(value<double>(rec::a137), c.c) << c.input;
  }
}

TEST_F(ControlTest, BadWordsStop) {
  struct Case {
    const char* input;
    // The two bad values come back in upper case, so values are converted before they are
    // compared, whereas the unknown name `tusk` is quoted as typed.
    const char* message;
  } cases[] = {
      {"$control a137=garbage $end", " ? GARBAGE\n"},
      {"$control derivative=foo $end", " FOO?\n"},
      {"$control tusk=energy $end", "unknown name tusk"},
  };
  for (const Case& c : cases) {
    set_input(c.input);
    auto r = test::run_in_child([] { inp_read_control(); });
    EXPECT_EQ(r.status, 1) << c.input;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
  }
}

// Words that are compared with tables become upper case, but the parts of `save` are names and
// keep their letters. A colon separates the name to save from the one not to save; without a colon
// the whole word goes to the first record and the second stays empty.
TEST_F(ControlTest, WordsAreUpperCasedAndSaveNamesSplit) {
  read_control("$control task=energy theory=none print=energy-molden save=a:b $end");
  EXPECT_EQ(text(rec::task, 64), "ENERGY");
  EXPECT_EQ(text(rec::theory, 64), "NONE");
  EXPECT_EQ(text(rec::PRINT, 128), "ENERGY-MOLDEN");
  EXPECT_EQ(text(rec::scfsave, 128), "a");
  EXPECT_EQ(text(rec::nosave, 128), "b");

  test::init_runtime(16, 16);
  read_control("$control save=Orbitals.dat $end");
  EXPECT_EQ(text(rec::scfsave, 128), "Orbitals.dat");
  EXPECT_EQ(text(rec::nosave, 128), "");
}

// The library file: as given ('~' expanded, '.'-relative), in the folder of
// the environment variable basis (a name in another letter case finds the
// file), and without the variable a file of that name in the working folder.
TEST_F(ControlTest, BasisLibraryPath) {
  // A fixed HOME makes the expanded paths predictable. The '~' is replaced by HOME and a slash,
  // and the slash that followed it stays, hence the double slash in the expected `/home/u//lib/x`.
  // The test creates no file there, so such a path is recorded without one.
  setenv("HOME", "/home/u", 1);
  const std::string lib = test::make_temp_dir();
  std::FILE* f = std::fopen((lib + "/lib.dat").c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  // The rows without the variable look for the file in the working folder, which therefore has to
  // be the new one.
  ASSERT_EQ(chdir(lib.c_str()), 0);
  struct Case {
    const char* env_basis;  // null: unset
    const char* input;
    // The stored path carries the file's own spelling: `LIB.DAT` is recorded as `lib.dat`. A name
    // that starts with '.' or '~' does not use the folder of the variable, and without `basis=`
    // the record is empty even when the variable is set.
    std::string bfname;
  } cases[] = {
      {nullptr, "$control basis=~/lib/x $end", "/home/u//lib/x"},
      {nullptr, "$control basis=lib.dat $end", "lib.dat"},
      {lib.c_str(), "$control basis=lib.dat $end", lib + "/lib.dat"},
      {lib.c_str(), "$control basis=LIB.DAT $end", lib + "/lib.dat"},
      {lib.c_str(), "$control basis=./lib.dat $end", "./lib.dat"},
      {lib.c_str(), "$control basis=~/x $end", "/home/u//x"},
      {lib.c_str(), "$control theory=hf $end", ""},
  };
  for (const Case& c : cases) {
    test::init_runtime(16, 16);
    // The environment is not part of the runtime that is initialised above, so each row has to set
    // or clear the variable itself.
    if (c.env_basis)
      setenv("basis", c.env_basis, 1);
    else
      unsetenv("basis");
    read_control(c.input);
    EXPECT_EQ(text(rec::bfname, 128), c.bfname) << c.input;
  }
}

TEST_F(ControlTest, BasisLibraryPathTooLongStops) {
  const std::string tmp = test::make_temp_dir();
  // Pads the folder path to exactly 100 characters whatever the temporary folder is called. That
  // name must be shorter than 100 characters, or the unsigned subtraction wraps around.
  const std::string dir = tmp + "/" + std::string(100 - tmp.size() - 1, 'd');
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  setenv("basis", dir.c_str(), 1);
  const std::string name(40, 'n');
  // 127 - 100 - 1 is 26 characters, so folder, slash and name make 127 and leave one byte of the
  // 128 for the closing zero. The 40-letter name makes 141 and cannot fit.
  const std::string fits(127 - dir.size() - 1, 'n');
  // Both files exist, so the stop below comes from the length of the path and not from a file that
  // was not found.
  for (const std::string& file : {name, fits}) {
    std::FILE* f = std::fopen((dir + "/" + file).c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
  }
  set_input("$control basis=" + name + " $end");
  auto r = test::run_in_child([] { inp_read_control(); });
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("basis library path too long"), std::string::npos) << r.out;

  // 127 characters still fit.
  read_control("$control basis=" + fits + " $end");
  // Reading through `text` also checks that byte 128 is the closing zero.
  EXPECT_EQ(text(rec::bfname, 128), dir + "/" + fits);
}

// --- dispatcher ------------------------------------------------------------

class DispatchTest : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(16, 16); }
};

// The child stopped with exit status 1 in the placeholder that names what,
// and printed nothing but that one line.
::testing::AssertionResult stopped_in(const test::ChildResult& r, const std::string& what) {
  // Trims blanks and newlines at both ends, so "\n0: read 'Molecule'\n" becomes "0: read
  // 'Molecule'". Output with nothing else in it gives an empty line, which no non-empty `what`
  // matches.
  const size_t first = r.out.find_first_not_of(" \n");
  const size_t last = r.out.find_last_not_of(" \n");
  const std::string line = first == std::string::npos ? "" : r.out.substr(first, last - first + 1);
  // A newline left inside the trimmed text means that something else was printed too, and fails.
  // Only the end has to match, so an expected text may leave out a prefix such as "0: ".
  if (r.status == 1 && line.find('\n') == std::string::npos && line.ends_with(what))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "status " << r.status << ", output '" << r.out << "'";
}

TEST_F(DispatchTest, EarlyTasksRunWithoutJobInput) {
  struct Case {
    const char* word;
    const char* what;
  } cases[] = {
      {"nddo_integral", "NDDO_INTEGRAL: no NDDO data file: name it with basis= in $control"},
      {"uniq", "UNIQ needs at least one $molecule group"},
  };
  for (const Case& c : cases) {
    set_input(std::string("$control task=") + c.word + " $end\n");
    // The input is set in the test process and the task runs in a child, because these tasks end
    // the process.
    EXPECT_TRUE(stopped_in(test::run_in_child([] { job_run_task(); }), c.what)) << c.word;
  }
  // DMTYPE runs: without its training list it stops with a message.
  set_input("$control task=dmtype $end\n");
  const test::ChildResult r = test::run_in_child([] { job_run_task(); });
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("DM Type: the training list (group file) is missing or cannot be read"),
            std::string::npos)
      << r.out;
}

// The parametrisation words reach the fit's set-up, which stops without a
// group `file`; a word that continues after one of them does not.
TEST_F(DispatchTest, ParametrisationWordsReachTheFit) {
  for (const char* word : {"qm", "dm", "bm", "mm", "mm0", "im", "nq", "abt"}) {
    set_input(std::string("$control task=") + word + " $end\n");
    const test::ChildResult r = test::run_in_child([] { job_run_task(); });
    EXPECT_EQ(r.status, 1) << word << "\n" << r.out;
    EXPECT_NE(r.out.find("--- PARAMETRIZATION ---"), std::string::npos) << word << "\n" << r.out;
    EXPECT_NE(r.out.find(" group 'file' is missing"), std::string::npos) << word << "\n" << r.out;
  }
  set_input("$control task=qm1 $end\n");
  const test::ChildResult r = test::run_in_child([] { job_run_task(); });
  // Only the absence of the heading is checked, since `qm1` must not be taken for `qm` with
  // something after it.
  EXPECT_EQ(r.out.find("--- PARAMETRIZATION ---"), std::string::npos) << r.out;
}

// MULTIPLY reads its own group before any job input: a refused size is its
// first and only message.
TEST_F(DispatchTest, MultiplyRunsWithoutJobInput) {
  set_input("$control task=multiply $end\n$multiply nabc=2,-1,2 $end\n");
  const test::ChildResult r = test::run_in_child([] { job_run_task(); });
  EXPECT_EQ(r.status, 1);
  // The whole output is compared, so even a heading printed before the group is read would fail
  // the test.
  EXPECT_EQ(r.out, "*** error in '$multiply' reading variable 'nabc'\n 'nabc' takes 0 to 1e6, not -1\n");
}

TEST_F(DispatchTest, OrientWithoutMoleculesStops) {
  set_input("$control task=orient $end\n");
  const test::ChildResult r = test::run_in_child([] { job_run_task(); });
  EXPECT_EQ(r.status, 1) << r.out;
  // The sizes are printed before they are checked: with no `orient` group the counts are 0, and
  // the message about atoms and orientations follows.
  EXPECT_NE(r.out.find(" Orient: N=0,0 M=0,0 L=3\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("each molecule needs at least one atom (n) and one orientation (m)"),
            std::string::npos)
      << r.out;
}

TEST_F(DispatchTest, OtherKnownTasksReadTheJobInputFirst) {
  // The job input starts with the molecule, which this input lacks.
  for (const char* word : {"energy", "Gradient", "PATHX", "test_vinv3"}) {
    set_input(std::string("$control task=") + word + " $end\n");
    const test::ChildResult r = test::run_in_child([] { job_run_task(); });
    EXPECT_EQ(r.status, 1) << word;
    // The message about the molecule shows that the word was accepted and the job input begun. The
    // words are in mixed case because the `control` reader converts them before the dispatcher
    // compares them.
    EXPECT_NE(r.out.find("\n molecule?"), std::string::npos) << word << ": " << r.out;
  }
}

TEST_F(DispatchTest, UnknownTaskIsReportedAndStops) {
  set_input("$control task=foo theory=none $end\n");
  auto r = test::run_in_child([] { job_run_task(); });
  EXPECT_EQ(r.status, 1);
  // The word, then the task words, wrapped at 78 columns.
  const std::string head = "\n unknown task 'FOO'\n `$control task=` takes one of the task words:"
                           " MPITEST, MULTIPLY,\n";
  // Only the beginning is compared in full; the rest of the word list is sampled below, so a new
  // task word does not disturb this check.
  EXPECT_EQ(r.out.compare(0, head.size(), head), 0) << r.out;
  for (const char* word : {" QM,", " ENERGY,", " OPTIMIZE+HESSIAN,", " TEST_VINV...,", " TEST...\n"})
    EXPECT_NE(r.out.find(word), std::string::npos) << word << "\n" << r.out;
  // Starts after the leading newline. Each pass measures one line without its newline and moves
  // `start` just past it.
  std::size_t start = 1;
  for (std::size_t end; (end = r.out.find('\n', start)) != std::string::npos; start = end + 1)
    EXPECT_LE(end - start, 78u) << r.out.substr(start, end - start);
  // Listed input task words (some of them last on their line) are tasks.
  for (const char* word : {"HESSIAN", "OPT_N1", "PATHX", "TEST_V", "TEST_VINV2"})
    EXPECT_TRUE(job_is_input_task(word)) << word;
}

// An optimisation stopped at its step limit earlier in the process (here
// one of no steps, which needs no evaluation) belongs to no later run: a
// following job ends normally, without the step-limit message.
TEST_F(DispatchTest, EarlierUnconvergedOptimizationDoesNotStopALaterRun) {
  // Both runs share one child because the count of unconverged optimisations lives in the process;
  // separate children would each begin with their own.
  const test::ChildResult r = test::run_in_child([] {
    set_input("$molecule units=B cartesian\n 2 0 0 0\n 2 0 0 3\n$end\n"
              "$optimize cartesian=1 steps=0 $end\n");
    // The records are prepared by direct calls, without the dispatcher, and the text they print is
    // kept out of the output that is searched below.
    capture_stdout([] {
      inp_read_molecule_records(rec::Molecule, "", "molecule", 1, 0);
      char word[64] = "OPTIMIZE";
      rec_write(rec::task, 0, word, 64);
      inp_read_optimize();
    });
    // Starts as true so that the expected 0 has to come from the optimiser.
    bool converged = true;
    capture_stdout([&] { converged = opt_optimize_geometry(); });
    std::printf("converged=%d unconverged=%d\n", converged ? 1 : 0,
                opt_unconverged_optimizations());
    set_input("$control task=energy theory=none $end\n$molecule cartesian\n 2 0 0 0\n$end\n");
    job_run_task();
    std::printf("unconverged=%d\n", opt_unconverged_optimizations());
  });
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("converged=0 unconverged=1\n"), std::string::npos) << r.out;
  // The newline in front ties this to the second report, where the word begins the line; in the
  // first report it follows `converged=0`.
  EXPECT_NE(r.out.find("\nunconverged=0\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("not converged"), std::string::npos) << r.out;
}

TEST_F(DispatchTest, TaskWordsMatchWholeWords) {
  // Covers a wrong ending, a word cut short, lower case, the empty word, and words such as QM and
  // MPITEST that are not in this table. The dispatcher therefore relies on the `control` reader
  // for upper case.
  for (const char* word : {"PATHY", "DIPOLE3", "ENERGYX", "energy", "PAT", "OPTIMIZE+", "RI",
                           "TES", "MPITEST", "QM", ""})
    EXPECT_EQ(job_is_input_task(word), 0) << word;
  // Some words are open at the end: TESTING is accepted through TEST. PATH is not open, since
  // PATHX and PATH0 are tasks but PATHY is not.
  for (const char* word : {"ENERGY", "PATH", "PATHX", "PATH0", "ETEST", "TEST", "TESTING",
                           "TEST_VINV", "OPTIMIZE+HESSIAN", "NSS_NUM"})
    EXPECT_EQ(job_is_input_task(word), 1) << word;
  // Early words are whole words too, so these fall through to the second table.
  for (const char* word : {"QMX", "MM1", "ORIENTATION", "ENERGY"})
    EXPECT_EQ(job_run_early_task(word), 0) << word;
}

TEST_F(DispatchTest, InputTasksRunTheirJob) {
  struct Case {
    const char* word;
    // The store is empty, so a job stops at the first record it reads, and the message shows which
    // job was reached. A change in what a job reads first changes its row here.
    const char* what;
  } cases[] = {
      // The guess runs and reads its settings: here there are none.
      {"GUESS", "read 'scf_data'"},
      {"FRAGMENT_GUESS", "0: read 'Molecule'"}, // the atomic calculations run first
      {"OPTIMIZE", "0: read 'Opt.exact'"},  // the optimiser settings
      {"HESSIAN", "0: read 'haveE'"},
      {"OPTIMIZE+HESSIAN", "0: read 'Opt.exact'"},
      {"CONICAL", "0: read 'Molecule'"},
      {"LOOP", "0: read 'Molecule'"},
      {"ANHARMONIC", "0: read 'haveE'"},
      // The field derivatives first ask whether the theory reads the field.
      {"DIPOLE", "0: read 'theory'"},
      {"DIPOLE1X", "0: read 'theory'"},
      {"DIPOLE1", "0: read 'theory'"},
      {"DIPOLE2", "0: read 'theory'"},
      {"NSS_NUM", "not available in this version: NSS_NUM, the differences of the energy and of the"
                  " vector \"ns_v\" over a parameter of each atom that the task announces in \"ns_i\": no"
                  " theory of this version takes that parameter, so every difference would be 0"},
      {"SCAN", "0: read 'Opt.Nfix'"},
      {"STRETCH", "0: read 'Opt.en'"},
      {"OPT_N1", "0: read 'Molecule'"},
      {"THERMOSTAT", "0: read 'Molecule'"},
      {"DYNAMIC", "0: read 'Molecule'"},
      {"WALK", "0: read 'Molecule'"},
      {"DYNAMICN2", "0: read 'Molecule'"},
      {"DYNAMIC1P", "0: read 'Molecule'"},
      {"MM0DIMER", "0: read 'Molecule'"},
      {"SADDLE", "0: read 'Opt.tolerance'"},
      {"IRC", "0: read 'Molecule'"},
      {"IRC4", "0: read 'Molecule'"},
      {"EXTREMAL", "0: read 'Molecule'"},
      {"EXTREMAL2", "0: read 'Molecule'"},
      {"CHAIN", "0: read 'confine.L'"},
      {"PATH0", "0: read 'Molecule'"},
      {"PATH", "0: read 'Molecule'"},
      {"PATHR", "0: read 'Opt.points'"},
      {"PATHX", "0: read 'Opt.points'"},
      {"TRANSIT", "0: read 'Opt.points'"},
      {"PRESS", "0: read 'Molecule'"},
      // The Hessian of the input's `energy` group, here none.
      {"FORCECONST", "FORCECONST converts a given Cartesian Hessian, and the input has none: give the"
                     " group $energy with e=, g= and h= (the $Energy section that a task=hessian run"
                     " prints, without its tags)"},
      {"POTENTIAL", "0: read 'theory'"},  // whether the theory places charges
      {"D1FIT", "0: read 'scf_data'"},
      {"FUNCTIONAL", "0: read 'esp_na'"},
      {"STERIC", "0: read 'Molecule'"},
      {"DIMER", "0: read 'Molecule'"},
      {"COMPARE", "COMPARE needs the densities of both states ($matrix and $matrix1)"},
      {"FMTEST", "0: read 'Molecule'"},
      {"RITEST", "RITEST needs a fit basis (basis2): give `$control fit=v`"},
      {"RIOPT", "RIOPT needs a fit basis (basis2): give `$control fit=v`"},
      {"TEST_V", "TEST_V needs a fit basis (basis2): give `$control fit=v`"},
      {"TEST_VINV12", "TEST_VINV12 needs a fit basis (basis2): give `$control fit=v`"},
      {"TEST_VINV", "TEST_VINV needs a fit basis (basis2): give `$control fit=v`"},
      {"TEST_VX", "unknown developer test 'TEST_VX': the TEST words are TEST_V, TEST_VINV<n>"
                  " and TEST_V44BBA"},
      {"TESTX", "unknown developer test 'TESTX': the TEST words are TEST_V, TEST_VINV<n>"
                " and TEST_V44BBA"},
      {"TEST_V44BBA", "0: read 'Molecule'"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(stopped_in(test::run_in_child([&] { job_run_input_task(c.word); }), c.what))
        << c.word;
  }
}

// Records that an evaluation with theory NONE reads.
void write_none_theory_records(const char* print) {
  // The rest of the array is filled with zeros, as `text` expects of such a record; the `list`
  // below keeps its last byte zero because one byte less than its size is copied.
  char theory[64] = "NONE";
  char list[128] = {};
  std::strncpy(list, print, sizeof list - 1);
  const int natom[2] = {1, 1};
  const int zero = 0;
  const double energy = -1.25;
  // Nine doubles are stored; the six that are not given are 0.
  const double dipole[9] = {0.5, -0.25, 0.125};
  const double e6[2] = {0.0, 0.0};
  const int polariz[2] = {0, 0};
  rec_write(rec::theory, 0, theory, 64);
  rec_write(rec::PRINT, 0, list, 128);
  rec_write(rec::Natom, 0, natom, sizeof natom);
  rec_write(rec::NEval, 0, &zero, 4);
  rec_write(rec::magnetic, 0, &zero, 4);
  rec_write(rec::polariz, 0, polariz, sizeof polariz);
  rec_write(rec::Energy, 0, &energy, 8);
  rec_write(rec::Dipole, 0, dipole, sizeof dipole);
  rec_write(rec::E6, 0, e6, sizeof e6);
}

TEST_F(DispatchTest, EvaluationTasksWithTheoryNone) {
  write_none_theory_records("");
  int evaluations = 0;
  for (const char* word : {"ENERGY", "GRADIENT", "ETEST"}) {
    const std::string out = capture_stdout([&] { EXPECT_EQ(job_run_input_task(word), 1); });
    EXPECT_EQ(out, "") << word;
    // The tasks run in the test process, so the counter goes on from one word to the next: 1, 2,
    // 3. A task that evaluated twice, or not at all, would break the sequence.
    EXPECT_EQ(value<int>(rec::NEval), ++evaluations) << word;
  }
  // The tasks on the orbitals or the density of an SCF stop before the
  // evaluation: NONE is a model without them.
  const struct {
    const char* word;
    const char* line;
  } refused[] = {
      {"NMR", "\n NMR computes the shieldings from the orbitals of a closed-shell Hartree-Fock or"
              " DFT SCF (theory=hf, rihf or dft): theory NONE is a model without them\n"},
      {"VC", "\n VC finds the local correlation potential of an SCF or correlated density from"
             " its orbitals (theory=hf, mp2, rihf, rimp2 ...): theory NONE is a model without"
             " them\n"},
      {"VXC", "\n VXC finds the local exchange-correlation potential of an SCF or correlated"
              " density from its orbitals (theory=hf, mp2, rihf, rimp2 ...): theory NONE is a"
              " model without them\n"},
      {"MBF", "\n MBF and MBF2 hand the orbitals of a density-functional SCF to the"
              " minimal-basis analysis (theory=dft, ridft, osdft ...): theory NONE is a model"
              " without them\n"},
      {"MBF2", "\n MBF and MBF2 hand the orbitals of a density-functional SCF to the"
               " minimal-basis analysis (theory=dft, ridft, osdft ...): theory NONE is a model"
               " without them\n"},
  };
  for (const auto& c : refused) {
    const test::ChildResult r = test::run_in_child([&] { job_run_input_task(c.word); });
    EXPECT_EQ(r.status, 1) << c.word;
    // Comparing the full output shows that the refusal comes before anything else is printed.
    EXPECT_EQ(r.out, c.line) << c.word;
  }
  // Still 3 after the refused tasks, and the `magnetic` flag is still the 0 written at the start.
  EXPECT_EQ(value<int>(rec::NEval), evaluations);
  EXPECT_EQ(value<int>(rec::magnetic), 0);
}

TEST_F(DispatchTest, LowerCaseEnergyTaskPrintsTheSection) {
  set_input("$control task=energy theory=none print=energy $end\n");
  capture_stdout([] { inp_read_control(); });
  const double zeros[9] = {};
  // No atoms, so the expected section consists of its energy line alone.
  const int natom[2] = {0, 0};
  const double energy = -2.5;
  rec_write(rec::Natom, 0, natom, sizeof natom);
  rec_write(rec::Energy, 0, &energy, 8);
  rec_write(rec::Dipole, 0, zeros, sizeof zeros);
  rec_write(rec::E6, 0, zeros, 16);
  // The word is taken from the record, where the reader has stored it as ENERGY; the lower-case
  // word from the input would not be found in the task table.
  const std::string task = text(rec::task, 64);
  const std::string out = capture_stdout([&] { job_run_input_task(task.c_str()); });
  char e_line[64];
  // For 0 this gives `E= 0.0000000000000e+00`, with one blank because the number has 19 characters
  // in a field of 20.
  std::snprintf(e_line, sizeof e_line, "eng> E=%20.13e\n", 0.0);
  // Theory NONE computes no dipole: no D= line; its energy is 0, not the
  // -2.5 the store held.
  EXPECT_EQ(out, std::string("\n\neng>$Energy\n") + e_line + "eng>$end\n\n");
  EXPECT_EQ(count_of(out, "$Energy"), 1);
}

TEST_F(DispatchTest, EvaluationFollowedByItsSecondJob) {
  write_none_theory_records("");
  struct Case {
    const char* word;
    const char* what;
  } cases[] = {
      {"NUMERIC", "NUMERIC needs the occupied orbitals of an SCF"},
  };
  // Without orbitals (theory none) the second job stops with a message.
  for (const Case& c : cases) {
    const test::ChildResult r = test::run_in_child([&] { job_run_input_task(c.word); });
    EXPECT_EQ(r.status, 1) << c.word;
    // A search rather than `stopped_in`, because the evaluation comes before the second job and
    // its output is not part of what is tested.
    EXPECT_NE(r.out.find(c.what), std::string::npos) << r.out;
  }
  // ISOGRID of a model without a model density stops before its
  // evaluation, whether or not an `isogrid` group follows.
  for (const char* group : {"", "$isogrid d=0.002 n=2 r=1,0,0,-1,0,0 $end\n"}) {
    test::set_input(group);
    const test::ChildResult r = test::run_in_child([] { job_run_input_task("ISOGRID"); });
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("\n ISOGRID spreads points over an isodensity surface of the density of"
                         " SCF orbitals (theory=hf, dft ...; theory=frep over that of its model):"
                         " theory NONE is a model without them\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(count_of(r.out, "Isodensity Grid"), 0) << r.out;
    // The counter is still the 0 written at the start, in agreement with a stop before the
    // evaluation.
    EXPECT_EQ(value<int>(rec::NEval), 0);
  }
}

} // namespace
}  // namespace task_dispatch_test
} // namespace talvero
