// The external energy program of theory SCRIPT: the geometry file it reads,
// the numbers taken from its output in each mode, the command from the
// environment, the exchange files' safety and the stops.
#include "jobs/external_energy.hpp"

#include "input/record_names.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/record_names.hpp"
#include "records.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/scratch_store.hpp"
#include "test_support.hpp"
#include "report/record_names.hpp"
#include "scf/record_names.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace talvero {
namespace external_energy_test {
namespace {

namespace fs = std::filesystem;
using test::read_doubles;
using test::read_file;

// An executable shell script in dir.
std::string write_script(const std::string& dir, const std::string& name,
                         const std::string& body) {
  // The temporary stream closes at the end of this statement, so the script is complete on disk
  // before it is run. Opening it truncates, so a second call with the same name replaces the
  // earlier script.
  const std::string path = dir + "/" + name;
  std::ofstream(path) << "#!/bin/sh\n" << body;
  // The tests put this path itself in the environment as the command, so the file needs its
  // execute bit.
  fs::permissions(path, fs::perms::owner_all);
  return path;
}

// Runs in a fresh working directory with "Molecule" stored: atoms (Z, x, y, z).
class ExternalEnergyTest : public ::testing::Test {
protected:
  // The working directory matters because the exchange files are created under relative names. A
  // fresh one per test lets leftovers() blame what it finds on the test at hand.
  void SetUp() override {
    dir_ = test::make_temp_dir();
    old_ = fs::current_path();
    fs::current_path(dir_);
    test::init_runtime(16, 16);
  }
  void TearDown() override {
    // Both settings belong to the whole process: without this the next test would inherit the
    // directory and the command.
    fs::current_path(old_);
    unsetenv("energy");
  }

  void store_molecule(const std::vector<std::vector<double>>& atoms, int charge, int mult) {
    const int n = static_cast<int>(atoms.size());
    auto* r = static_cast<atom_input_rec*>(mem(nullptr, n * sizeof(atom_input_rec), 1));
    // Clearing first puts each atom in fragment 0, which is why the charge and multiplicity below
    // go to entry 0.
    std::memset(static_cast<void*>(r), 0, n * sizeof(atom_input_rec));
    for (int i = 0; i < n; ++i) {
      r[i].z = static_cast<int>(atoms[i][0]);
      for (int c = 0; c < 3; ++c) r[i].coords[c] = atoms[i][c + 1];
      // Zero is not the filler here: each slot of the list is set to -1 after the memset.
      for (int k = 0; k < MOL_LIST_WIDTH; ++k) r[i].bond_list[k] = -1;
    }
    molecule_rec* mol = mol_build_from_atoms(r, n, n);
    // Set between building and storing, so that the stored record carries them; the geometry file
    // is expected to show both.
    mol->frag_charge[0] = charge;
    mol->frag_mult[0] = mult;
    mol_store(rec::Molecule, mol);
    mem(mol, 0, -1);
  }

  // Files left in the working directory.
  std::vector<std::string> leftovers() const {
    // The match is by first letter alone, so scripts and other helper files of these tests must
    // not have names starting with z.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) {
      const std::string name = e.path().filename();
      if (name.starts_with("z")) names.push_back(name);
    }
    return names;
  }

  std::string dir_;
  fs::path old_;
};

// The geometry file, and in each mode the numbers stored.
TEST_F(ExternalEnergyTest, WritesTheGeometryAndStoresTheResultsOfEachMode) {
  // Echoes its input to seen.txt; prints 1 + 6 + 21 numbers.
  const std::string script = write_script(
      dir_, "prog", "cat > seen.txt\ni=0\nwhile [ $i -le 27 ]; do echo \"$i.5\"; i=$((i+1)); done\n");
  setenv("energy", script.c_str(), 1);
  // The atomic number -1 and the signed coordinates show that values reach the file as they are
  // stored, sign included.
  store_molecule({{8, 0.0, -0.25, 1.5}, {-1, 1.0e-3, 2.0, -3.125}}, -1, 2);
  // The script prints 28 numbers whatever the mode, so modes 0, 1 and -4 also show that numbers
  // beyond the gradient are ignored.
  struct Case {
    int mode;
    bool hessian;
  } cases[] = {{0, false}, {1, false}, {2, true}, {-4, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    // Refilled for each case: mode -4 runs after mode 2 and would otherwise find that case's
    // Hessian instead of the marker -9.
    rec_write(rec::Hessian, 0, std::vector<double>(21, -9.0).data(), 21 * 8);
    const std::string out = test::capture_stdout([&] { job_external_energy(c.mode); });
    char expect[512];
    // The layout is the mode, then charge and multiplicity, then the atom count, then one line per
    // atom. The arguments -1, 2, 2 are therefore charge, multiplicity and count.
    std::snprintf(expect, sizeof expect,
                  " %d\n %d %d\n %d\n %3d %20.13e %20.13e %20.13e\n %3d %20.13e %20.13e %20.13e\n",
                  c.mode, -1, 2, 2, 8, 0.0, -0.25, 1.5, -1, 1.0e-3, 2.0, -3.125);
    EXPECT_EQ(read_file(dir_ + "/seen.txt"), expect);
    EXPECT_EQ(read_doubles(rec::Energy, 1)[0], 0.5);
    // The numbers are taken in order: 0.5 is the energy, 1.5 to 6.5 the gradient of two atoms, and
    // 7.5 to 27.5 the 6 * 7 / 2 = 21 packed Hessian values.
    std::vector<double> g(6);
    for (int k = 0; k < 6; ++k) g[static_cast<size_t>(k)] = k + 1.5;
    EXPECT_EQ(read_doubles(rec::Gradient, 6), g);
    const std::vector<double> h = read_doubles(rec::Hessian, 21);
    EXPECT_EQ(h[0], c.hessian ? 7.5 : -9.0);
    EXPECT_EQ(h[20], c.hessian ? 27.5 : -9.0);
    EXPECT_EQ(out, "\n\n Energy=    0.5000000000\n\n");
    EXPECT_TRUE(leftovers().empty());
  }
}

// One atom in mode 2 reads 1 + 3 + 6 numbers; one fewer is a stop.
TEST_F(ExternalEnergyTest, OneAtomHessianReadsTenNumbers) {
  store_molecule({{1, 0.0, 0.0, 0.0}}, 0, 2);
  // The numbers are spread over two lines unrelated to the energy, gradient and Hessian blocks, so
  // their sequence counts and not the line breaks.
  const std::string ten = write_script(dir_, "ten", "echo -1.25 0.1 0.2 0.3\necho 1 2 3 4 5 6\n");
  setenv("energy", ten.c_str(), 1);
  test::capture_stdout([] { job_external_energy(2); });
  EXPECT_EQ(read_doubles(rec::Hessian, 6), (std::vector<double>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(read_doubles(rec::Gradient, 3), (std::vector<double>{0.1, 0.2, 0.3}));

  const std::string nine = write_script(dir_, "nine", "echo -1.25 0.1 0.2 0.3\necho 1 2 3 4 5\n");
  setenv("energy", nine.c_str(), 1);
  // A stop ends the process, so cases that stop run in a child and the parent inspects its status
  // and output.
  const test::ChildResult r = test::run_in_child([] { job_external_energy(2); });
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("holds 9 of the 10 numbers expected (energy, 3 gradient values, packed "
                       "Hessian)\n"),
            std::string::npos)
      << r.out;
  // The child shares this directory, so an empty list means the stop removed the exchange files
  // too.
  EXPECT_TRUE(leftovers().empty());
}

// Output without all gradient values, or without anything, stops the run.
TEST_F(ExternalEnergyTest, TruncatedOutputStops) {
  store_molecule({{1, 0.0, 0.0, 0.0}, {1, 0.0, 0.0, 1.4}}, 0, 1);
  // Two atoms need 1 + 6 numbers even in mode 0, where a gradient is still required. In the second
  // case counting ends at the word that is no number: -1.0, 0, 0 and 0.5 give 4, and the zeros
  // after it do not count.
  struct Case {
    const char* body;
    int mode;
    const char* message;
  } cases[] = {
      {"echo -1.0 0 0 0 0 0\n", 0, " holds 6 of the 7 numbers expected (energy, 6 gradient values)\n"},
      {"echo -1.0 0 0 0.5 oops 0 0\n", 1, " holds 4 of the 7 numbers expected"},
      {"true\n", 1, " holds 0 of the 7 numbers expected"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    setenv("energy", write_script(dir_, "short", c.body).c_str(), 1);
    const int mode = c.mode;
    const test::ChildResult r = test::run_in_child([&] { job_external_energy(mode); });
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("\n external energy program: z"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    // The count is checked before the energy is reported, so a short output leaves no energy line
    // that could be taken for a result.
    EXPECT_EQ(r.out.find("Energy="), std::string::npos);
    EXPECT_TRUE(leftovers().empty());
  }
}

// The script prints the four numbers one atom needs and then exits with 3, so the exit status
// alone must cause the stop.
TEST_F(ExternalEnergyTest, FailedCommandStops) {
  store_molecule({{1, 0.0, 0.0, 0.0}}, 0, 2);
  setenv("energy", write_script(dir_, "bad", "echo 0 0 0 0\nexit 3\n").c_str(), 1);
  const test::ChildResult r = test::run_in_child([] { job_external_energy(1); });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, " command failed\n");
  EXPECT_TRUE(leftovers().empty());
}

// Unset or empty: the command "energy", found on the PATH.
TEST_F(ExternalEnergyTest, DefaultCommandIsEnergy) {
  store_molecule({{1, 0.0, 0.0, 0.0}}, 0, 2);
  const std::string bin = dir_ + "/bin";
  fs::create_directory(bin);
  write_script(bin, "energy", "echo -0.75 0 0 0\n");
  for (bool empty : {true, false}) {
    SCOPED_TRACE(empty);
    const test::ChildResult r = test::run_in_child([&] {
      // Changed in the child, which leaves the parent's PATH as it was. The directory goes in
      // front so that this script is found before another command of the same name.
      setenv("PATH", (bin + ":" + std::getenv("PATH")).c_str(), 1);
      if (empty)
        setenv("energy", "", 1);
      else
        unsetenv("energy");
      job_external_energy(0);
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "\n\n Energy=   -0.7500000000\n\n");
  }
}

// An existing file or link under an exchange file's name is neither
// followed nor overwritten nor removed.
TEST_F(ExternalEnergyTest, ExistingExchangeFilesAreNeverFollowed) {
  store_molecule({{1, 0.0, 0.0, 0.0}}, 0, 2);
  setenv("energy", write_script(dir_, "prog", "echo -0.75 0 0 0\n").c_str(), 1);
  const std::string victim = dir_ + "/victim";
  for (const char* suffix : {"in", "out"}) {
    SCOPED_TRACE(suffix);
    std::ofstream(victim) << "keep\n";
    const std::string sfx = suffix;
    const test::ChildResult r = test::run_in_child([&] {
      // The name holds the process id, so the link must be made inside the child that runs the
      // job; the parent's id would give another name.
      const std::string link = "z" + std::to_string(getpid()) + "." + sfx;
      // Status 3 keeps a failed set-up apart from the status 1 expected of the stop.
      if (symlink(victim.c_str(), link.c_str()) != 0) std::_Exit(3);
      job_external_energy(1);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("\n exchange file 'z"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("." + sfx + "'?\n cannot write it: File exists\n"), std::string::npos)
        << r.out;
    EXPECT_EQ(read_file(victim), "keep\n");
    // Only the link itself is left; the file made before it is gone.
    const std::vector<std::string> left = leftovers();
    // An assertion that ends the test, because the next lines index the list.
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(fs::is_symlink(dir_ + "/" + left[0]));
    // Removes the link and not its target, so that the next round again counts one leftover.
    fs::remove(dir_ + "/" + left[0]);
  }
}

// The exchange files are private to the user while they exist.
TEST_F(ExternalEnergyTest, ExchangeFilesArePrivate) {
  store_molecule({{1, 0.0, 0.0, 0.0}}, 0, 2);
  // The script takes the permissions itself because the exchange files exist just while the
  // command runs. It also shows that the output file is created before the command starts.
  setenv("energy",
         write_script(dir_, "prog", "stat -c %a z*.in z*.out > modes.txt\necho 0 0 0 0\n").c_str(),
         1);
  test::capture_stdout([] { job_external_energy(1); });
  EXPECT_EQ(read_file(dir_ + "/modes.txt"), "600\n600\n");
}

} // namespace
}  // namespace external_energy_test
} // namespace talvero
