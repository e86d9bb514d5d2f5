// ECP input: the `ecp` library group, the ECP table, reduced charges, the
// ECP-replaced shells of "Atoms", "Necp", and the `kinetic` group.
#include "input/ecp_input.hpp"

#include "input/molecule_group.hpp"
#include "integrals/one_electron/kinetic_corrections.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/record_names.hpp"
#include "records.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/atom/atom_defaults.hpp"
#include "test_support.hpp"
#include "scf/record_names.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace talvero {
namespace ecp_input_test {
namespace {

using test::values;

// A test puts its molecule, and often the library group too, on standard input, calls a reader and
// compares the records it left. SetUp initialises the runtime before each test; a test that needs
// a second fresh start calls init_runtime itself.
class EcpInputTest : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(); }

  // Puts the text on standard input; reads the molecule and "Atoms" from it.
  static void set_input(const std::string& text) {
    const std::string path = test::write_temp_file(text);
    // A failed assertion here returns from set_input, and one in the lambda from the lambda; the
    // calling test goes on in both cases.
    ASSERT_NE(std::freopen(path.c_str(), "r", stdin), nullptr);
    test::capture_stdout([] {
      ASSERT_EQ(inp_read_molecule_records(rec::Molecule, "", "molecule", 1, 0), 0);
      inp_read_atoms(rec::Atoms, rec::Molecule, "HF");
    });
  }
};

std::vector<atom_config_rec> atoms_record(int n) { return values<atom_config_rec>(rec::Atoms, n); }

std::vector<double> charges() {
  molecule_rec* mol = mol_load(0, rec::Molecule);
  std::vector<double> q(mol->charge, mol->charge + mol->natom);
  mem(mol, 0, -1);
  return q;
}

constexpr const char* kCopperHydride = "$molecule cartesian\n 29 0 0 0\n 1 0 0 3\n$end\n";

// An element block gives Z, Ncore and Lmax, then for the local channel, l = 0 and l = 1 a term
// count and that many lines of coefficient, power and exponent.
constexpr const char* kCopperEcp =
    "$basis\n 29 0\n$end\n"
    "$ecp\n default = std\n"
    " 29 10 2\n"
    " 2\n -1.5 2 3.0\n 0.25 1 0.5\n"
    " 1\n 4.0 2 1.25\n"
    " 1\n -2.0 2 0.75\n"
    "$end\n";

TEST_F(EcpInputTest, CopperCoreOfTenRemovesOneSTwoSTwoP) {
  set_input(kCopperHydride);
  const std::vector<atom_config_rec> before = atoms_record(2);
  const std::string lib = test::write_temp_file(kCopperEcp, "ecp.lib");
  int result = -1;
  const std::string out =
      test::capture_stdout([&] { result = inp_read_ecp(lib.c_str(), rec::ECP, rec::Molecule, rec::Atoms); });
  EXPECT_EQ(result, 1);
  // The local channel is printed first, under L = Lmax = 2, followed by 0 and 1. An element
  // without a block in the library gets a line of its own.
  EXPECT_EQ(out,
            "\n ECP:\n"
            "  atomic number  29: Ncore = 10, Lmax = 2\n"
            "   L        c       n        a     \n"
            "   2     -1.500000  2      3.000000\n"
            "   2      0.250000  1      0.500000\n"
            "   0      4.000000  2      1.250000\n"
            "   1     -2.000000  2      0.750000\n"
            "\n"
            "  atomic number   1: no ECP\n\n");
  // Ten core electrons are five doubly filled orbitals, and the copper charge falls to 29 - 10 =
  // 19.
  EXPECT_EQ(values<int>(rec::Necp, 2), (std::vector<int>{5, 5}));
  EXPECT_EQ(charges(), (std::vector<double>{19.0, 1.0}));

  // 1s (2 electrons), then 2s (2) and 2p (6).
  const std::vector<atom_config_rec> after = atoms_record(2);
  // Indices 0, 1 and 2 stand for s, p and d. occupation counts electrons, so s loses 2 + 2 and p
  // loses 6. active, core and ecp_shells count shells, two s and one p. The orbital totals count 2
  // + 3 = 5.
  const atom_config_rec &b = before[0], &a = after[0];
  EXPECT_EQ(a.occupation[0], b.occupation[0] - 4);
  EXPECT_EQ(a.occupation[1], b.occupation[1] - 6);
  EXPECT_EQ(a.occupation[2], b.occupation[2]);
  EXPECT_EQ(a.active[0], b.active[0] - 2);
  EXPECT_EQ(a.active[1], b.active[1] - 1);
  EXPECT_EQ(a.active[2], b.active[2]);
  EXPECT_EQ(a.core[0], b.core[0] - 2);
  EXPECT_EQ(a.core[1], b.core[1] - 1);
  EXPECT_EQ(a.ecp_shells[0], 2);
  EXPECT_EQ(a.ecp_shells[1], 1);
  EXPECT_EQ(a.ecp_shells[2], 0);
  EXPECT_EQ(a.n_ecp_orbitals, 5);
  EXPECT_EQ(a.n_active_orbitals, b.n_active_orbitals - 5);
  EXPECT_EQ(a.n_core_orbitals, b.n_core_orbitals - 5);
  EXPECT_EQ(std::memcmp(&before[1], &after[1], sizeof(atom_config_rec)), 0);

  // The ECP record by its byte layout.
  std::vector<char> raw(2 * 1240);
  rec_read(rec::ECP, 0, raw.data(), 2 * 1240);
  auto i32 = [&](int off) {
    int v;
    std::memcpy(&v, raw.data() + off, 4);
    return v;
  };
  auto f64 = [&](int off) {
    double v;
    std::memcpy(&v, raw.data() + off, 8);
    return v;
  };
  EXPECT_EQ(i32(0), 1);
  EXPECT_EQ(i32(4), 10);
  EXPECT_EQ(i32(8), 2);
  EXPECT_EQ(i32(12), 2);              // local terms
  EXPECT_EQ(i32(16), 1);              // channel 0
  EXPECT_EQ(i32(20), 1);              // channel 1
  EXPECT_EQ(i32(32 + 4), 1);          // local power of term 1
  // Channel 1 comes third, after the local one and channel 0, so its first power lies 2 x 12 x 4 =
  // 96 bytes in.
  EXPECT_EQ(i32(32 + 96), 2);         // channel 1, term 0 power
  EXPECT_EQ(f64(272 + 8), 0.25);      // local coefficient of term 1
  EXPECT_EQ(f64(272 + 192), -2.0);    // channel 1, term 0 coefficient
  EXPECT_EQ(f64(752), 3.0);           // local exponent of term 0
  EXPECT_EQ(f64(752 + 96), 1.25);     // channel 0, term 0 exponent
  ecp_atom_rec empty;
  ecp_atom_clear(&empty);
  // Hydrogen gets a cleared record. Its Lmax of -1 says that there is no ECP; 0 could not, being a
  // valid Lmax with the local channel alone.
  EXPECT_EQ(std::memcmp(raw.data() + 1240, &empty, 1240), 0);
  EXPECT_EQ(i32(1240 + 8), -1);
}

TEST_F(EcpInputTest, OverlappingCoreStops) {
  // Ncore 6: 1s, then 2s and 2p overshoot by 4.
  set_input("$molecule cartesian\n 10 0 0 0\n$end\n$ecp\n 10 6 0\n 0\n$end\n");
  // The reader ends the process with status 1 on such input, so it has to run in a child.
  const test::ChildResult r = test::run_in_child([] { inp_read_ecp("", rec::ECP, rec::Molecule, rec::Atoms); });
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find(" Ncore = 6?\n"), std::string::npos) << r.out;
  // More core electrons than the atom has.
  test::init_runtime();
  set_input("$molecule cartesian\n 1 0 0 0\n 1 0 0 1.4\n$end\n$ecp\n 1 2 0\n 0\n$end\n");
  const test::ChildResult h = test::run_in_child([] { inp_read_ecp("", rec::ECP, rec::Molecule, rec::Atoms); });
  EXPECT_EQ(h.status, 1);
  EXPECT_NE(h.out.find(" Ncore = 2?\n"), std::string::npos) << h.out;
}

TEST_F(EcpInputTest, GroupWithoutMatchingElementRewritesAtomsOnly) {
  set_input(std::string(kCopperHydride) + "$ecp\n 8 2 0\n 1\n 1.0 2 1.0\n$end\n");
  const std::vector<atom_config_rec> before = atoms_record(2);
  int result = -1;
  const std::string out =
      test::capture_stdout([&] { result = inp_read_ecp("", rec::ECP, rec::Molecule, rec::Atoms); });
  // The result tells that a group was found, not that it matched: no atom here has Z = 8, yet 1
  // comes back, "Necp" is written as zeros and no ECP record appears.
  EXPECT_EQ(result, 1);
  EXPECT_EQ(out, "");
  EXPECT_EQ(values<int>(rec::Necp, 2), (std::vector<int>{0, 0}));
  EXPECT_EQ(rec_exists(rec::ECP), 0);
  const std::vector<atom_config_rec> after = atoms_record(2);
  EXPECT_EQ(std::memcmp(before.data(), after.data(), 2 * sizeof(atom_config_rec)), 0);
  EXPECT_EQ(charges(), (std::vector<double>{29.0, 1.0}));
}

TEST_F(EcpInputTest, LibraryWithoutEcpGroup) {
  set_input(kCopperHydride);
  const std::string lib = test::write_temp_file("$basis\n$end\n", "none.lib");
  // Zero, unlike the 1 of the test above, means that the library has no `ecp` group; "Necp" is
  // written all the same.
  EXPECT_EQ(inp_read_ecp(lib.c_str(), rec::ECP, rec::Molecule, rec::Atoms), 0);
  EXPECT_EQ(values<int>(rec::Necp, 2), (std::vector<int>{0, 0}));
  EXPECT_EQ(rec_exists(rec::ECP), 0);
}

TEST_F(EcpInputTest, TableEntriesAndFragmentCounts) {
  // Two Cu-H fragments; the second copper has the set name B.
  const std::string molecule =
      "$molecule cartesian\n 29 0 0 0\n 1 0 0 3\n /\n set = B\n 29 0 0 10\n 1 0 0 13\n$end\n";
  // entries is the number of copper tables printed. In the cases with a default, the first copper,
  // which has no set name, takes A. One block for A|B or for * serves both coppers and is printed
  // once; separate blocks for A and B give two tables.
  struct Case {
    const char* library;
    int entries;
  } cases[] = {
      {"$ecp\n default = A\n set = A|B\n 29 10 0\n 1\n 1.0 2 1.0\n$end\n", 1},
      {"$ecp\n set = *\n 29 10 0\n 1\n 1.0 2 1.0\n$end\n", 1},
      {"$ecp\n default = A\n 29 10 0\n 1\n 1.0 2 1.0\n set = B\n 29 10 0\n 1\n 2.0 2 1.0\n$end\n", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.library);
    set_input(molecule + c.library);
    const std::string out = test::capture_stdout([] { inp_read_ecp("", rec::ECP, rec::Molecule, rec::Atoms); });
    int copper = 0, hydrogen = 0;
    for (std::size_t p = out.find("atomic number  29"); p != std::string::npos;
         p = out.find("atomic number  29", p + 1))
      ++copper;
    for (std::size_t p = out.find("atomic number   1: no ECP"); p != std::string::npos;
         p = out.find("atomic number   1: no ECP", p + 1))
      ++hydrogen;
    EXPECT_EQ(copper, c.entries) << out;
    EXPECT_EQ(hydrogen, 1) << out;
    // The first number covers both coppers, 2 x 5 = 10, the second one fragment. Neither depends
    // on how many tables the library uses.
    EXPECT_EQ(values<int>(rec::Necp, 2), (std::vector<int>{10, 5}));
    EXPECT_EQ(charges(), (std::vector<double>{19.0, 1.0, 19.0, 1.0}));
  }
}

TEST_F(EcpInputTest, GhostAtomGetsNoEcp) {
  // The negative Z places a ghost copper, a centre without charge. The real copper has 29
  // electrons, 19 once the core is gone, an odd number either way, which fits mult=2.
  set_input("$molecule mult=2 cartesian\n -29 0 0 0\n 29 0 0 3\n$end\n"
            "$ecp\n 29 10 0\n 1\n 1.0 2 1.0\n$end\n");
  test::capture_stdout([] { inp_read_ecp("", rec::ECP, rec::Molecule, rec::Atoms); });
  EXPECT_EQ(charges(), (std::vector<double>{0.0, 19.0}));
  EXPECT_EQ(values<int>(rec::Necp, 2), (std::vector<int>{5, 5}));
  const std::vector<int> ncore = {values<int>(rec::ECP, 1, 4)[0],
                                  values<int>(rec::ECP, 1, 1240 + 4)[0]};
  EXPECT_EQ(ncore, (std::vector<int>{0, 10}));
  EXPECT_EQ(atoms_record(2)[0].n_ecp_orbitals, 0);
}

TEST_F(EcpInputTest, MalformedAndOversizedLibrariesStop) {
  // The ECP limits match the record: 12 slots per channel, and five channels for the local part
  // and l = 0 to 3, hence Lmax up to 4.
  struct Case {
    const char* library;
    const char* message;
  } cases[] = {
      {"$ecp\n 29 10\n$end\n", " error\n"},
      {"$ecp\n 29 10 0\n 1\n 1.0 x 1.0\n$end\n", " error\n"},
      {"$ecp\n 29 10 1\n 13\n", "ECP of element 29: 13 terms in one channel, allowed 0 to 12"},
      {"$ecp\n 29 10 1\n 0\n -1\n$end\n", "ECP of element 29: -1 terms in one channel"},
      {"$ecp\n 29 10 5\n 0\n", "ECP of element 29: Lmax = 5, allowed -1 to 4"},
      {"$kinetic\n 29 41\n", "kinetic corrections of element 29: 41 terms, allowed 0 to 40"},
      {"$kinetic\n 29 2\n 1.0 1.0\n", " error\n"},  // short entry
      {"$kinetic\n 29 1\n 1.0 1.0\n", " error\n"},  // no $end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.library);
    set_input(std::string(kCopperHydride) + c.library);
    const test::ChildResult r = test::run_in_child([] {
      int nuc = -1;
      // The `$ecp` cases end in the first call. In the `$kinetic` cases it finds no ECP group and
      // returns 0, which lets the second reader run.
      if (inp_read_ecp("", rec::ECP, rec::Molecule, rec::Atoms) == 0)
        inp_read_kinetic_corrections("", rec::ECP, rec::Molecule, &nuc);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
  }
  set_input(kCopperHydride);
  const test::ChildResult f = test::run_in_child(
      [] { inp_read_ecp("/nonexistent/ecp.lib", rec::ECP, rec::Molecule, rec::Atoms); });
  EXPECT_EQ(f.status, 1);
  EXPECT_EQ(f.out, "\n error opening file '/nonexistent/ecp.lib'\n");
}

// --- Kinetic-energy corrections ---

TEST_F(EcpInputTest, KineticCorrectionsInPlaceOfEcp) {
  set_input("$molecule cartesian\n 29 0 0 0\n 1 0 0 3\n 29 0 0 6\n 1 0 0 9\n$end\n");
  // The group words are found in capitals too, as $KINETIC shows. The entry for Z = 8 has no atom
  // to go to and leaves no line in the printout.
  const std::string lib = test::write_temp_file(
      "$KINETIC\n 29 2\n 0.5 1.0\n 0.25 2.0\n 1 1\n 0.1 0.2\n 8 1 1.0 1.0\n$End\n", "kin.lib");
  EXPECT_EQ(inp_read_ecp(lib.c_str(), rec::ECP, rec::Molecule, rec::Atoms), 0);
  // A nuc of -1 leaves the nuclear model open, and the reader sets it to 2, the model the
  // corrections are made for.
  int nuc = -1;
  const std::string out = test::capture_stdout(
      [&] { inp_read_kinetic_corrections(lib.c_str(), rec::ECP, rec::Molecule, &nuc); });
  EXPECT_EQ(nuc, 2);
  EXPECT_EQ(out,
            "\n Kinetic energy corrections:\n"
            " atomic number  29: N =  2\n"
            " atomic number   1: N =  1\n");
  // A first number of -1 in "Necp" marks kinetic corrections in the ECP record, where the ECP
  // tests above find an orbital count of 0 or more.
  EXPECT_EQ(values<int>(rec::Necp, 1)[0], -1);
  const std::vector<ecp_atom_rec> r = values<ecp_atom_rec>(rec::ECP, 4);
  EXPECT_EQ(r[0].kind, -2);
  EXPECT_EQ(r[0].ncore, 0);
  EXPECT_EQ(r[0].lmax, -1);
  EXPECT_EQ(r[0].nterms[0], 2);
  // The library gives two numbers per term, coefficient and exponent; the power is filled in as 2.
  EXPECT_EQ(r[0].power[0][1], 2);
  EXPECT_EQ(r[0].coef[0][1], 0.25);
  EXPECT_EQ(r[0].expo[0][1], 2.0);
  EXPECT_EQ(r[1].nterms[0], 1);
  EXPECT_EQ(r[1].coef[0][0], 0.1);
  EXPECT_EQ(std::memcmp(&r[0], &r[2], sizeof(ecp_atom_rec)), 0);
  EXPECT_EQ(charges(), (std::vector<double>{29.0, 1.0, 29.0, 1.0}));

  // Finite-nucleus model: 2 stays, anything else stops.
  nuc = 2;
  test::capture_stdout([&] { inp_read_kinetic_corrections(lib.c_str(), rec::ECP, rec::Molecule, &nuc); });
  EXPECT_EQ(nuc, 2);
  const test::ChildResult bad = test::run_in_child([&] {
    int zero = 0;
    inp_read_kinetic_corrections(lib.c_str(), rec::ECP, rec::Molecule, &zero);
  });
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.out.find("\n the kinetic corrections of the library's `$kinetic` group are made"
                        " for nuclear model 2 (Gaussian nuclei of the second mass-number table),"
                        " and `$control nucleus=` gives model 0 (point nuclei): leave out"
                        " nucleus or give nucleus=new\n"),
            std::string::npos)
      << bad.out;
}

TEST_F(EcpInputTest, FortyKineticTermsRunThroughTheChannelSlots) {
  set_input("$molecule cartesian\n 29 0 0 0\n 1 0 0 3\n$end\n");
  std::string text = "$kinetic\n 29 40\n";
  // Term i has coefficient i + 1 and half of that as exponent, so the last one has 40 and 20.
  // to_string writes six decimals, which keeps halves exact and lets the doubles be compared with
  // EXPECT_EQ.
  for (int i = 0; i < 40; ++i) text += " " + std::to_string(i + 1) + " " + std::to_string(0.5 * (i + 1)) + "\n";
  text += "$end\n";
  std::FILE* f = test::text_file(text);
  const int z[2] = {29, 1};
  ecp_atom_rec* recs = ecp_read_kinetic_corrections(f, z, 2);
  std::fclose(f);
  ASSERT_NE(recs, nullptr);
  std::vector<char> raw(1240);
  std::memcpy(raw.data(), &recs[0], 1240);
  int n, power;
  double coef, expo;
  std::memcpy(&n, raw.data() + 12, 4);
  // Index 39 lies beyond the 12 slots of the first channel: 39 = 3 x 12 + 3 is the fourth slot of
  // the fourth channel. The terms run on without a gap, so a flat offset reaches it.
  std::memcpy(&power, raw.data() + 32 + 4 * 39, 4);
  std::memcpy(&coef, raw.data() + 272 + 8 * 39, 8);
  std::memcpy(&expo, raw.data() + 752 + 8 * 39, 8);
  EXPECT_EQ(n, 40);
  EXPECT_EQ(power, 2);
  EXPECT_EQ(coef, 40.0);
  EXPECT_EQ(expo, 20.0);
  // Hydrogen has no entry in the group, yet its record carries the same mark as copper's, with
  // zero terms.
  EXPECT_EQ(recs[1].kind, -2);
  EXPECT_EQ(recs[1].nterms[0], 0);
  mem(recs, 0, -1);

  // Without the group: null, and nothing is written.
  f = test::text_file("$ecp\n$end\n");
  EXPECT_EQ(ecp_read_kinetic_corrections(f, z, 2), nullptr);
  std::fclose(f);
}

} // namespace
}  // namespace ecp_input_test
} // namespace talvero
