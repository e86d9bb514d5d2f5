// Guess, NDDO1 orbital, CI, MCSCF and ESP-map groups.
#include "input/method_groups.hpp"

#include "input/scf_settings.hpp"
#include "records.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/record_names.hpp"
#include "test_record_names.hpp"
#include "test_support.hpp"
#include "input/record_names.hpp"
#include "properties/record_names.hpp"
#include "report/record_names.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace talvero {
namespace method_groups_test {
namespace {

using test::record_has_size;
using test::value;
using test::values;
using test::write_values;

// Starts each case from a newly initialised runtime and then sets the input text. The records a
// reader depends on have to be written after this call. The added newline makes even an empty text
// one complete line.
void prepare(const std::string& text) {
  test::init_runtime(16, 16);
  test::set_input(text + "\n");
}

// Default exponents by 0-based element index: 1/32 everywhere except the
// listed index ranges.
std::vector<double> reference_exponents() {
  // The 102 entries at 8 bytes each give the 816 bytes that GuessDefaults expects of the record.
  std::vector<double> a(102, 0.03125);
  auto set = [&](int lo, int hi, double v) {
    // Both ends of a range belong to it: set(4, 9, v) fills the six entries 4 to 9. Index i stands
    // for atomic number i + 1.
    for (int i = lo; i <= hi; ++i) a[i] = v;
  };
  set(0, 1, 1.0 / 3);
  set(2, 3, 0.0625);
  set(4, 9, 1.0 / 3);
  set(12, 17, 0.125);
  set(20, 29, 1.0 / 6);
  set(30, 35, 1.0 / 12);
  set(38, 47, 0.125);
  set(48, 53, 1.0 / 12);
  set(70, 79, 1.0 / 12);
  set(80, 85, 1.0 / 12);
  return a;
}

// Guess input for 3 basis functions (orders of 6 entries).
void prepare_guess(const std::string& text, int restrict_) {
  // The runtime has to be prepared first; the records below are then written into the new store.
  // With Nbasis = 3 an orbital order has 2 * 3 = 6 entries.
  prepare(text);
  write_values(rec::Nbasis, std::vector<int>{3});
  write_values(rec::restrict, std::vector<int>{restrict_});
  // `$control save=.`: the orbitals of read=1 stand in the input.
  char save[128] = ".";
  // The whole 128-byte buffer is written, and its initialiser fills everything after the dot with
  // zeros.
  rec_write(rec::scfsave, 0, save, sizeof save);
}

// Without a group the type code is 2, the same code that type=NEW gives in the next test, and both
// orders are the identity.
TEST(MethodGroupsTest, GuessDefaults) {
  prepare_guess("", 1);
  inp_read_guess();
  EXPECT_EQ(value<int>(rec::guess_type), 2);
  EXPECT_EQ(value<int>(rec::guess_g), -1);
  EXPECT_EQ(value<int>(rec::guess_mix), 0);
  EXPECT_EQ(value<int>(rec::guess_loc), 0);
  // The comparison is exact, so the reader has to store the same doubles as the expressions above,
  // such as 1.0 / 3, not rounded decimals.
  EXPECT_EQ(values<double>(rec::guess_a, 102), reference_exponents());
  const std::vector<int> order{0, 1, 2, 3, 4, 5};
  EXPECT_EQ(values<int>(rec::guess_na, 6), order);
  EXPECT_EQ(values<int>(rec::guess_nb, 6), order);
  // Six 4-byte integers: the order covers 2 * Nbasis orbitals, not Nbasis.
  EXPECT_TRUE(record_has_size(rec::guess_nb, 24));
  EXPECT_TRUE(record_has_size(rec::guess_a, 816));
  // Orbital coefficients are stored when the group asks for them with read; a default guess leaves
  // no such record behind.
  EXPECT_EQ(rec_exists(rec::guess_Ca), 0);
}

// Orders are typed 1-based and stored 0-based, and positions not given keep their own index:
// nb=3,2,1 becomes 2, 1, 0, 3, 4, 5. The last two rows differ in the restrict flag. With 0, mix
// and nb are stored as given; with 1, mix drops to 0 and nb becomes a copy of na, although the
// text gives an nb of its own. Type words match in either case.
TEST(MethodGroupsTest, GuessTypesOrdersAndKeys) {
  struct Case {
    const char* group;
    int restrict_;
    int code, mix;
    std::vector<int> na, nb;
  } cases[] = {
      {"$guess type=skip $end", 1, 0, 0, {0, 1, 2, 3, 4, 5}, {0, 1, 2, 3, 4, 5}},
      {"$guess type=Old $end", 1, 1, 0, {0, 1, 2, 3, 4, 5}, {0, 1, 2, 3, 4, 5}},
      {"$guess type=f $end", 1, -3, 0, {0, 1, 2, 3, 4, 5}, {0, 1, 2, 3, 4, 5}},
      {"$guess type=NEW $end", 1, 2, 0, {0, 1, 2, 3, 4, 5}, {0, 1, 2, 3, 4, 5}},
      {"$guess read=1 type=skip $end", 1, -1, 0, {0, 1, 2, 3, 4, 5}, {0, 1, 2, 3, 4, 5}},
      {"$guess n=2,1 nb=3,2,1 mix=1 $end", 0, 2, 1, {1, 0, 2, 3, 4, 5}, {2, 1, 0, 3, 4, 5}},
      {"$guess na=2,1 nb=3,2,1 mix=1 $end", 1, 2, 0, {1, 0, 2, 3, 4, 5}, {1, 0, 2, 3, 4, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.group);
    // Preparing inside the loop keeps the orders and codes of one row from reaching the next.
    prepare_guess(c.group, c.restrict_);
    inp_read_guess();
    EXPECT_EQ(value<int>(rec::guess_type), c.code);
    EXPECT_EQ(value<int>(rec::guess_mix), c.mix);
    EXPECT_EQ(values<int>(rec::guess_na, 6), c.na);
    EXPECT_EQ(values<int>(rec::guess_nb, 6), c.nb);
  }
  // Array keys count from 1, so a(3) replaces index 2, whose default is 0.0625. The other 101
  // exponents must keep their defaults.
  prepare_guess("$guess a(3)=0.5 grad=2 loc=1 $end", 1);
  inp_read_guess();
  std::vector<double> a = reference_exponents();
  a[2] = 0.5;
  EXPECT_EQ(values<double>(rec::guess_a, 102), a);
  EXPECT_EQ(value<int>(rec::guess_g), 2);
  EXPECT_EQ(value<int>(rec::guess_loc), 1);
}

// With read=-1 the orbitals come from the $ce group in the same input, and the default type is
// then stored as -2. The three parts cover copied beta tables, separate beta tables and the choice
// of the dimension.
TEST(MethodGroupsTest, GuessOrbitalsFromTheCeGroup) {
  // Only alpha orbitals: beta copies them.
  prepare_guess("$guess read=-1 $end $ce n=2 c=1,2,3,4 e=-1,-0.5 $end", 1);
  inp_read_guess();
  EXPECT_EQ(value<int>(rec::guess_type), -2);
  EXPECT_EQ(values<double>(rec::guess_Ca, 4), (std::vector<double>{1, 2, 3, 4}));
  EXPECT_EQ(values<double>(rec::guess_Cb, 4), (std::vector<double>{1, 2, 3, 4}));
  EXPECT_EQ(values<double>(rec::guess_ea, 2), (std::vector<double>{-1, -0.5}));
  EXPECT_EQ(values<double>(rec::guess_eb, 2), (std::vector<double>{-1, -0.5}));
  // Two orbitals need 2 * 2 coefficients of 8 bytes, 32 in all, and 2 energies, 16 bytes. The
  // copied beta records have the full size as well.
  EXPECT_TRUE(record_has_size(rec::guess_Cb, 32));
  EXPECT_TRUE(record_has_size(rec::guess_eb, 16));

  // Beta given separately; ca/ea name the alpha tables.
  prepare_guess("$guess read=-1 $end $ce n=2 ca=1,2,3,4 ea=-1,-0.5 cb=9*4 eb=7 $end", 0);
  inp_read_guess();
  EXPECT_EQ(values<double>(rec::guess_Ca, 4), (std::vector<double>{1, 2, 3, 4}));
  // The text 9*4 is a repeat, value first and count second, so it fills all four coefficients with
  // 9. The single eb value fills one entry and the rest of that table is 0.
  EXPECT_EQ(values<double>(rec::guess_Cb, 4), (std::vector<double>{9, 9, 9, 9}));
  EXPECT_EQ(values<double>(rec::guess_eb, 2), (std::vector<double>{7, 0}));

  // Without n the dimension is 2 Nbasis; a larger n is taken as given.
  prepare_guess("$guess read=-1 $end $ce c=1 $end", 1);
  inp_read_guess();
  // Nbasis = 3 gives dimension 6 and so 6 * 6 = 36 coefficients, although the text supplies just
  // one.
  EXPECT_TRUE(record_has_size(rec::guess_Ca, 8 * 36));
  prepare_guess("$guess read=-1 $end $ce n=8 c(64)=1 $end", 1);
  inp_read_guess();
  // Here n = 8 exceeds 2 * Nbasis = 6 and still sets the size, 64 coefficients. The element c(64)
  // is the last of them, index 63, and it must reach the beta copy too.
  EXPECT_TRUE(record_has_size(rec::guess_Ca, 8 * 64));
  EXPECT_EQ(values<double>(rec::guess_Cb, 64)[63], 1.0);
}

// This reader takes its order from $order and its orbitals from $ce, without a $guess group. The
// order has 16 entries per atom whatever n is, while n sets the size of the coefficient table.
TEST(MethodGroupsTest, NddoOrbitals) {
  prepare("$order n=2,1 $end $ce n=2 c=1,2,3,4 e=5,6 $end");
  write_values(rec::Natom, std::vector<int>{1, 1});
  inp_read_ce();
  // The expected order is the identity over 16 entries with the first two exchanged, since n=2,1
  // is 1-based.
  std::vector<int> order(16);
  for (int i = 0; i < 16; ++i) order[i] = i;
  order[0] = 1;
  order[1] = 0;
  EXPECT_EQ(values<int>(rec::guess_na, 16), order);
  EXPECT_EQ(value<int>(rec::guess_nc), 2);
  EXPECT_EQ(values<double>(rec::guess_Ca, 4), (std::vector<double>{1, 2, 3, 4}));
  EXPECT_EQ(values<double>(rec::guess_ea, 2), (std::vector<double>{5, 6}));
  // The table follows n = 2, giving 2 * 2 * 8 = 32 bytes, and not the 16 orbitals of the atom.
  EXPECT_TRUE(record_has_size(rec::guess_Ca, 32));

  // Defaults: 16 N orbitals in input order, zero coefficients.
  prepare("");
  write_values(rec::Natom, std::vector<int>{2, 2});
  inp_read_ce();
  // Two atoms give 16 * 2 = 32 orbitals when $ce does not set n.
  EXPECT_EQ(value<int>(rec::guess_nc), 32);
  EXPECT_EQ(values<int>(rec::guess_na, 32)[31], 31);
  EXPECT_EQ(values<double>(rec::guess_Ca, 32 * 32), std::vector<double>(1024, 0.0));
  EXPECT_TRUE(record_has_size(rec::guess_ea, 8 * 32));
}

// In a store of files the default table is written block by block over
// bytes that an earlier, freed record left behind: every one reads back 0.
TEST(MethodGroupsTest, NddoDefaultOrbitalsInFiles) {
  prepare("");
  // Moves the store into files in a new directory. This comes after prepare, which initialises the
  // runtime, and before the first record is written.
  rec_open(test::make_temp_dir().c_str(), 1);
  const int natom = 24, m = 16 * natom; // m^2 = 147456 doubles: more than one block
  // The filler is 4096 doubles longer than the table and holds 7.0 throughout, so a block that the
  // reader failed to write could show up as sevens instead of passing as zeros.
  rec_write_as(rec::test::data, std::vector<double>(static_cast<std::size_t>(m) * m + 4096, 7.0).data(),
               static_cast<std::int64_t>(m) * m + 4096);
  rec_free(rec::test::data.text);
  // Written after the filler is freed, so the space is available again when the reader creates its
  // records.
  write_values(rec::Natom, std::vector<int>{natom});
  inp_read_ce();
  EXPECT_EQ(value<int>(rec::guess_nc), m);
  // The 8LL factor makes the product 64-bit: 8 * 384 * 384 = 1179648 bytes.
  EXPECT_EQ(rec_size(rec::guess_Ca), 8LL * m * m);
  EXPECT_EQ(values<double>(rec::guess_Ca, m * m), std::vector<double>(static_cast<std::size_t>(m) * m, 0.0));
  EXPECT_EQ(values<double>(rec::guess_ea, m), std::vector<double>(static_cast<std::size_t>(m), 0.0));
  // Initialises the runtime again so that the file store does not stay in use after this test.
  test::init_runtime(16, 16);
}

// The reader is given an SCF record whose first iteration count is 32, and 32 is also the expected
// default of Niter. The record is written again after each prepare, before the reader runs.
TEST(MethodGroupsTest, CiSettings) {
  scf_data_rec scf{};
  scf.iterations[0] = 32;
  prepare("");
  rec_write(rec::scf_data, 0, &scf, sizeof scf);
  inp_read_ci();
  EXPECT_EQ(values<int>(rec::ci_ndiis, 2), (std::vector<int>{5, 32}));
  EXPECT_EQ(value<int>(rec::ci_Niter), 32);
  // This flag separates a count that was typed from a default one, which the value of Niter alone
  // cannot show.
  EXPECT_EQ(value<int>(rec::ci_Niter_given), 0);
  EXPECT_EQ(value<int>(rec::ci_v4), 0);
  EXPECT_EQ(value<double>(rec::ci_ecut), 1e-8);

  prepare("$ci ndiis=3 iter=7 v4=1 ecut=1e-6 $end");
  rec_write(rec::scf_data, 0, &scf, sizeof scf);
  inp_read_ci();
  // A single ndiis value replaces the first entry; the second stays at 32 and does not follow
  // iter=7.
  EXPECT_EQ(values<int>(rec::ci_ndiis, 2), (std::vector<int>{3, 32}));
  EXPECT_EQ(value<int>(rec::ci_Niter), 7);
  EXPECT_EQ(value<int>(rec::ci_Niter_given), 1);
  EXPECT_EQ(value<int>(rec::ci_v4), 1);
  EXPECT_EQ(value<double>(rec::ci_ecut), 1e-6);
  // The excited-state solver's history may pass the amplitude solvers' 8.
  prepare("$ci ndiis=8,64 $end");
  rec_write(rec::scf_data, 0, &scf, sizeof scf);
  inp_read_ci();
  // Both values are the upper ends of their ranges; the error table below refuses 9 for the first
  // and 65 for the second.
  EXPECT_EQ(values<int>(rec::ci_ndiis, 2), (std::vector<int>{8, 64}));
}

// In these rows the doubly occupied count is nd = Na - nc - na, and nb = Nb - nc - nd. First row:
// nd = 5 - 1 - 1 = 3 and nb = 5 - 1 - 3 = 1. The level without an excitation key is min(no - na,
// na) + min(nb, no - nb); for the triplet this is min(1, 3) + min(1, 3) = 2. The program code is 1
// in the row with excitation=1 and 0 in the others.
TEST(MethodGroupsTest, McscfActiveSpace) {
  struct Case {
    int na_total, nb_total, ncore;
    const char* group;
    int nc, nd, na, nb, no, level, program;
  } cases[] = {
      // Closed shell, no keys: one occupied and one virtual active orbital.
      {5, 5, 1, "", 1, 3, 1, 1, 2, 2, 0},
      {5, 5, 0, "", 0, 4, 1, 1, 2, 2, 0},
      {5, 5, 1, "$mcscf excitation=1 $end", 1, 3, 1, 1, 2, 1, 1},
      {5, 5, 1, "$mcscf excitation=2 $end", 1, 3, 1, 1, 2, 2, 0},
      // Triplet: occupied Na - Nb + 1 = 3, nb = 4 - 3 = 1.
      {6, 4, 0, "", 0, 3, 3, 1, 4, 2, 0},
      // occupied 2, virtual 3: nb = 5 - 3 = 2, L = min(3, 2) + min(2, 3).
      {5, 5, 1, "$mcscf occ=2 virt=3 core=0 $end", 0, 3, 2, 2, 5, 4, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.group);
    prepare(c.group);
    write_values(rec::Na, std::vector<int>{c.na_total, c.na_total});
    write_values(rec::Nb, std::vector<int>{c.nb_total, c.nb_total});
    write_values(rec::Ncore, std::vector<int>{c.ncore, c.ncore});
    write_values(rec::Nbasis, std::vector<int>{20});
    // Starts at 0 so that the check for 1 at the end of the loop proves the reader itself sets the
    // flag.
    write_values(rec::restrict, std::vector<int>{0});
    const std::string out = test::capture_stdout([] { inp_read_mcscf(); });
    char expected[200];
    // Field widths are part of the expected text: Nd is padded to three columns, the other numbers
    // to two.
    std::snprintf(expected, sizeof expected,
                  "\n MCSCF parameters:\n Nc = %2d, Nd = %3d, Na = %2d, Nb = %2d, No = %2d\n"
                  " excitation level = %2d\n",
                  c.nc, c.nd, c.na, c.nb, c.no, c.level);
    EXPECT_EQ(out, expected);
    EXPECT_EQ(value<int>(rec::MCSCF_Nc), c.nc);
    EXPECT_EQ(value<int>(rec::MCSCF_Nd), c.nd);
    EXPECT_EQ(value<int>(rec::MCSCF_Na), c.na);
    EXPECT_EQ(value<int>(rec::MCSCF_Nb), c.nb);
    EXPECT_EQ(value<int>(rec::MCSCF_No), c.no);
    EXPECT_EQ(value<int>(rec::MCSCF_NCI), c.level);
    EXPECT_EQ(value<int>(rec::MCSCF_prog), c.program);
    EXPECT_EQ(values<double>(rec::MCSCF_conv, 2), (std::vector<double>{1e-6, 1e-6}));
    EXPECT_EQ(value<int>(rec::MCSCF_Niter), 32);
    EXPECT_EQ(value<int>(rec::MCSCF_diag), 1);
    EXPECT_EQ(value<int>(rec::restrict), 1);
  }
  // The printed block for Na = Nb = 5 and one core orbital, written out.
  prepare("");
  write_values(rec::Na, std::vector<int>{5, 5});
  write_values(rec::Nb, std::vector<int>{5, 5});
  write_values(rec::Ncore, std::vector<int>{1, 1});
  write_values(rec::Nbasis, std::vector<int>{20});
  // A literal block checks the layout independently of the format string used in the loop.
  EXPECT_EQ(test::capture_stdout([] { inp_read_mcscf(); }),
            "\n MCSCF parameters:\n Nc =  1, Nd =   3, Na =  1, Nb =  1, No =  2\n"
            " excitation level =  2\n");
}

// A point count from the group is stored negated, 110 as -110, and 0 means no group was given. The
// sizes follow the count: 110 * 7 doubles are 6160 bytes, 110 * 4 are 3520 and 110 * 1 are 880.
TEST(MethodGroupsTest, EspMap) {
  prepare("");
  inp_read_espmap();
  EXPECT_EQ(values<double>(rec::esp_d, 2), (std::vector<double>{1e-4, 0.0}));
  EXPECT_EQ(value<int>(rec::esp_n), 0);

  prepare("$espmap n=110 d=2e-4 $end");
  inp_read_espmap();
  EXPECT_EQ(value<int>(rec::esp_n), -110);
  EXPECT_EQ(values<double>(rec::esp_d, 2), (std::vector<double>{2e-4, 0.0}));
  EXPECT_EQ(values<double>(rec::esp_q, 110), std::vector<double>(110, 0.0));
  EXPECT_TRUE(record_has_size(rec::esp_rwg, 6160));
  EXPECT_TRUE(record_has_size(rec::esp_v, 3520));
  EXPECT_TRUE(record_has_size(rec::esp_q, 880));
}

// A bad value ends the process, so each reader runs in a child whose status and output are
// checked. Range limits are tried just outside their ends, as with ndiis at 0, 9 and 65. The limit
// 46340 for n is the largest integer whose square still fits a signed 32-bit integer.
TEST(MethodGroupsTest, ErrorsStopTheRun) {
  struct Case {
    const char* input;
    void (*reader)();
    const char* message;
  } cases[] = {
      {"$guess type=bogus $end", inp_read_guess,
       "typ=BOGUS\n*** error in '$guess' reading variable 'type'\n 'type' takes NEW, OLD, F or SKIP,"
       " not 'bogus'\n"},
      {"$guess kind=1 $end", inp_read_guess, "unknown name kind"},
      {"$guess read=-1 $end $ce n=-2 $end", inp_read_guess, "'n' takes 0 to 46340, not -2"},
      {"$guess read=-1 $end $ce n=2 x=1 $end", inp_read_guess, "unknown name x"},
      {"$order n=a $end", inp_read_ce, "reading variable 'n'"},
      {"$ci ndiis=1 ", inp_read_ci, "no '$end'"},
      // Every ci key keeps to its range (v4 takes every value: nonzero is on).
      {"$ci ecut=-1 $end", inp_read_ci, "'ecut' takes 0 or more, not -1"},
      {"$ci iterations=2000000 $end", inp_read_ci, "'iterations' takes -1e6 to 1e6, not 2000000"},
      {"$ci ndiis=9,9 $end", inp_read_ci,
       "'ndiis' (value 1) takes 1 to 8, not 9"},
      {"$ci ndiis=0 $end", inp_read_ci, "'ndiis' (value 1) takes 1 to 8, not 0"},
      {"$ci ndiis=5,65 $end", inp_read_ci,
       "'ndiis' (value 2) takes 1 to 64, not 65"},
      {"$ci ndiis=5,0 $end", inp_read_ci, "'ndiis' (value 2) takes 1 to 64, not 0"},
      {"$ci ecut=-1e-6 $end", inp_read_ci, "'ecut' takes 0 or more, not -1e-6"},
      {"$mcscf core=x $end", inp_read_mcscf, "reading variable 'core'"},
      {"$espmap n=-1 $end", inp_read_espmap, "'n' takes 0 to 5810, not -1"},
      // The points are those of a Lebedev rule: 74 has no usable rule.
      {"$espmap n=74 $end", inp_read_espmap,
       "espmap: n = 74 is not the point count of a Lebedev rule (6, 14, 26, 38, 50, 86, 110, 146, ...;"
       " the next above is 86)"},
      {"$espmap q=1 $end", inp_read_espmap, "unknown name q"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    prepare(c.input);
    // The records used by the different readers are all written for each row, so the input text is
    // what makes the reader stop, not an absent record.
    write_values(rec::Nbasis, std::vector<int>{3});
    write_values(rec::restrict, std::vector<int>{1});
    write_values(rec::Natom, std::vector<int>{1, 1});
    scf_data_rec scf{};
    rec_write(rec::scf_data, 0, &scf, sizeof scf);
    write_values(rec::Na, std::vector<int>{5, 5});
    write_values(rec::Nb, std::vector<int>{5, 5});
    write_values(rec::Ncore, std::vector<int>{0, 0});
    const test::ChildResult r = test::run_in_child(c.reader);
    EXPECT_EQ(r.status, 1);
    // The message may stand anywhere in the output, since a reader can print other lines before it
    // stops.
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
  }
}

} // namespace
}  // namespace method_groups_test
} // namespace talvero
