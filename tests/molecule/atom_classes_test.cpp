// Atom typing and atom classes against hand-worked cases: radii reading and
// printing, neighbourhood level records, type names, the class drivers on
// ethanol (K = 1 and K = 2), value groups and charge labels.
#include "molecule/atom_classes.hpp"

#include "molecule/atom_typing.hpp"
#include "molecule/molecule_record.hpp"
#include "molecules.hpp"
#include "records.hpp"
#include "runtime/memory_stack.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>
#include <vector>

namespace talvero {
namespace atom_classes_test {
namespace {

class AtomClassesTest : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(16, 16); }
};

// Ethanol in bohr, bonds far below and non-bonds far above the radii of
// kEthanolRadii: C1 C2 O, three H on C1, two H on C2, H on O. The types
// argument gives each atom's " type=..." text.
std::string ethanol(const std::vector<std::string>& types = {}) {
  const char* atoms[9] = {" 6 0 0 0",       " 6 2.9 0 0",      " 8 5.6 0 0",
                          " 1 -1 1.8 0",    " 1 -1 -1.8 0",    " 1 -1 0 1.8",
                          " 1 2.9 1.9 0",   " 1 2.9 -1.9 0",   " 1 5.6 0 1.8"};
  std::string text = "$molecule units=b cartesian\n";
  for (int i = 0; i < 9; ++i)
    text += std::string(atoms[i]) + (types.empty() || types[i].empty() ? "" : " type=" + types[i]) +
            "\n";
  return text + "$end\n";
}

std::string radii(int K) {
  return "$rb\n m " + std::to_string(K) +
         "\n b 1 6 2.4\n b 6 6 3.2\n b 6 8 3.0\n b 1 8 2.2\n b 1 1 0\n b 8 8 0\n$end\n";
}

// The quoted class names that follow the class count.
std::vector<std::string> quoted_names(const std::string& out) {
  std::vector<std::string> names;
  const std::size_t from = out.find(" No = ");
  std::regex line("\n \"([^\"]*)\"");
  for (auto it = std::sregex_iterator(out.begin() + from, out.end(), line);
       it != std::sregex_iterator(); ++it)
    names.push_back((*it)[1]);
  return names;
}

TEST_F(AtomClassesTest, RadiusSectionReadAndPrinted) {
  test::set_input("$rb\n m 1\n a 1 0.6\n a 6 1.6\n b 1 1 0\n b 6 8 2.5\n$end\n");
  std::vector<double> ra(BM_RADII_COUNT), rb(BM_RADII_COUNT * (BM_RADII_COUNT + 1) / 2);
  int K = 2;
  EXPECT_EQ(bm_read_rb(stdin, ra.data(), rb.data(), &K, BM_RADII_COUNT), 8);
  EXPECT_EQ(K, 1);
  EXPECT_EQ(ra[6], 1.6);
  EXPECT_EQ(ra[8], -1.0);
  struct Pair { int a, b; double r; };
  // Given pair radii stay (0 never bonds), missing ones are the mean of two
  // given atom radii, else 0.
  for (const Pair& p : {Pair{1, 1, 0.0}, Pair{1, 6, 1.1}, Pair{6, 6, 1.6}, Pair{8, 6, 2.5},
                        Pair{1, 8, 0.0}, Pair{0, 0, 0.0}})
    EXPECT_DOUBLE_EQ(rb[bm_pair_index(p.a, p.b)], p.r) << p.a << " " << p.b;
  // The lines go to the stream given, nothing to standard output.
  std::FILE* f = std::tmpfile();
  EXPECT_EQ(test::capture_stdout([&] { bm_print_rb(f, ra.data(), rb.data(), BM_RADII_COUNT); }),
            "");
  std::rewind(f);
  char text[256] = {};
  EXPECT_GT(std::fread(text, 1, sizeof text - 1, f), 0u);
  std::fclose(f);
  EXPECT_STREQ(text,
               "ra   1  0.6000000\nra   6  1.6000000\nrb   1   1  0.0000000\nrb   6   8  2.5000000\n");

  test::set_input("$molecule\n$end\n");
  EXPECT_EQ(bm_read_rb(stdin, ra.data(), rb.data(), &K, BM_RADII_COUNT), -2);
  test::set_input("$rb\n a 200 1.0\n$end\n");
  const auto r = test::run_in_child([&] { bm_read_rb(stdin, ra.data(), rb.data(), &K, 103); });
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("atomic number 200 outside 0 .. 102"), std::string::npos) << r.out;
}

TEST_F(AtomClassesTest, NeighbourhoodLevelsInCanonicalOrder) {
  // Centre 0 (C) bonded to 1 (O) and 2 (H); 1 bonded to 2 and 3 (H).
  const int labels[4] = {6, 8, 1, 1};
  const int bonds[16] = {0, 1, 1, 0, 1, 0, 1, 1, 1, 1, 0, 0, 0, 1, 0, 0};
  std::vector<int> rec(25), lab(labels, labels + 4), bnd(bonds, bonds + 16);
  bm_bfs_levels(rec.data(), lab.data(), bnd.data(), 4);
  EXPECT_EQ(rec, (std::vector<int>{0, 6, 0, 0, 2, 1, 8, 1, 1, 1, 1, 1, 1, 1, 0, 2, 1, 1, 0, 0,
                                   -1, -1, -1, -1, -1}));
  bm_sort_levels(rec.data(), lab.data(), bnd.data(), 4);
  EXPECT_EQ(lab, (std::vector<int>{6, 1, 8, 1}));
  EXPECT_EQ(test::capture_stdout([&] { bm_print_graph_row(lab.data(), bnd.data(), 4); }),
            "  6  1:1  8:1,2  1:3\n");

  // Chain 0-1-2-3: the atoms within K bonds of atom 1, itself first.
  const int chain[16] = {0, 1, 0, 0, 1, 0, 1, 0, 0, 1, 0, 1, 0, 0, 1, 0};
  const int z[4] = {1, 6, 7, 8};
  int zl[4], sub[16];
  EXPECT_EQ(bm_reach_count(zl, z, sub, chain, 1, 4, 1), 3);
  EXPECT_EQ(std::vector<int>(zl, zl + 3), (std::vector<int>{6, 1, 7}));
  EXPECT_EQ(std::vector<int>(sub, sub + 9), (std::vector<int>{0, 1, 1, 1, 0, 0, 1, 0, 0}));
  EXPECT_EQ(bm_reach_count(nullptr, z, nullptr, chain, 1, 4, 2), 4);

  const int a[] = {0, 1, 0, 0, 1, 1, 6, 1, 0, 0, -1, -1, -1, -1, -1};
  const int b[] = {0, 1, 0, 0, 1, 1, 8, 1, 0, 0, -1, -1, -1, -1, -1};
  const int shorter[] = {0, 1, 0, 0, 1, -1, -1, -1, -1, -1};
  EXPECT_EQ(bm_cmp_level_lists(a, a), 0);
  EXPECT_EQ(bm_cmp_level_lists(a, b), -1);
  EXPECT_EQ(bm_cmp_level_lists(b, a), 1);
  EXPECT_EQ(bm_cmp_level_lists(shorter, a), -1);
}

TEST_F(AtomClassesTest, TypeNamesCountLevelsAndNumberEqualAtoms) {
  const int h[] = {0, 1, 0, 0, 1, 1, 6, 1, 0, 0, -1, -1, -1, -1, -1};
  const int c[] = {0, 6, 0, 0, 2, 1, 1, 1, 0, 0, 1, 8, 1, 0, 1, 2, 1, 1, 0, 0, -1, -1, -1, -1, -1};
  const int* lists[5] = {h, c, h, h, c};
  bm_type_entry e[5];
  EXPECT_EQ(bm_type_names(e, lists, 5, 2), 7);
  const char* expected[5] = {"H:1|1", "C:2:1|1", "H:1|2", "H:1|3", "C:2:1|2"};
  for (int i = 0; i < 5; ++i) EXPECT_STREQ(e[i].name, expected[i]) << i;
  EXPECT_EQ(e[1].label, 6);
  const int c1[] = {0, 6, 0, 0, 2, 1, 1, 1, 0, 0, 1, 8, 1, 0, 0, -1, -1, -1, -1, -1};
  const int* depth_one[2] = {c1, h};
  bm_type_names(e, depth_one, 2, 1); // K = 1: the first level alone
  EXPECT_STREQ(e[0].name, "C:2");
  EXPECT_STREQ(e[1].name, "H:1");

  const int bad[] = {0, 1, 0, 0, 1, 0, 6, 1, 0, 0, -1, -1, -1, -1, -1};
  const int* bad_list[1] = {bad};
  const auto r = test::run_in_child([&] { bm_type_names(e, bad_list, 1, 2); });
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("m=0!"), std::string::npos) << r.out;

  // A chain of 20 levels names "C:1:1:...:1", longer than a type name holds.
  std::vector<int> chain = {0, 6, 0, 0, 1};
  for (int level = 1; level <= 20; ++level)
    chain.insert(chain.end(), {level, 6, 1, 0, level < 20 ? 1 : 0});
  chain.insert(chain.end(), 5, -1);
  const int* long_list[1] = {chain.data()};
  const auto too_long = test::run_in_child([&] { bm_type_names(e, long_list, 1, 20); });
  EXPECT_EQ(too_long.status, 1);
  EXPECT_NE(too_long.out.find("longer than 31 characters"), std::string::npos) << too_long.out;

  std::vector<bm_type_entry> table;
  const char names[3][8] = {"hc", "", "hc"};
  const int z[3] = {1, 1, 6};
  int idx[3];
  EXPECT_EQ(bm_collect_type_names(idx, table, names[0], z, 8, 3), 3);
  EXPECT_EQ(std::vector<int>(idx, idx + 3), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(bm_collect_type_names(idx, table, names[0], z, 8, 2), 3);
  EXPECT_EQ(test::capture_stdout([&] { bm_print_type_names(table.data(), 3); }),
            "   1 \"hc\"   1\n   2 \"\"     1\n   3 \"hc\"   6\n");
}

struct ClassCase {
  int K;
  std::vector<std::string> names; // class names in class order
};

TEST_F(AtomClassesTest, EthanolClassesAtDepthOneAndTwo) {
  const ClassCase cases[] = {
      {1, {"H:1|1", "H:1|2", "C:4|1", "C:4|2", "O:2"}},
      {2, {"H:1:3|1", "H:1:3|2", "H:1:1", "C:4:3", "C:4:4", "O:2:3"}},
  };
  molecule_rec* a = test::read_molecule(ethanol());
  ASSERT_NE(a, nullptr);
  for (const ClassCase& c : cases) {
    test::set_input(radii(c.K));
    molecule_rec* one[1] = {a};
    const char* name[1] = {"ethanol"};
    const std::string out =
        test::capture_stdout([&] { mol_atom_type_classes(one, name, nullptr, 1); });
    EXPECT_EQ(quoted_names(out), c.names) << out;
    EXPECT_NE(out.find("\n Nq = 9\n No = " + std::to_string(c.names.size()) + "\n"),
              std::string::npos);
    EXPECT_NE(out.find("ne=0\n\nnt=3\n"), std::string::npos) << out;
  }
  // K = 1: class heads H-C (2 atoms), H-O (2), C1 (5), C2 (5), O (3).
  test::set_input(radii(1));
  molecule_rec* one[1] = {a};
  const char* name[1] = {"ethanol"};
  const std::string out =
      test::capture_stdout([&] { mol_atom_type_classes(one, name, nullptr, 1); });
  EXPECT_NE(out.find("\nl 1 5 17\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\nk   1  H 2  1 6 1 0 0\nk   1  H 2  1 8 1 0 0\n"
                     "k   6  C 5  1 1 1 0 0  1 1 1 0 0  1 1 1 0 0  1 6 1 0 0\n"),
            std::string::npos)
      << out;
  mem(a, 0, -1);
}

TEST_F(AtomClassesTest, TwoCopiesDoubleEachClassAndTypesAreChecked) {
  // The second copy lists its atoms in reverse order and one methyl H of it
  // carries another type than the first copy's.
  molecule_rec* a = test::read_molecule(ethanol({"c", "c", "o", "h", "h", "h", "h", "h", "ho"}));
  std::string reversed = "$molecule units=b cartesian\n";
  {
    const std::string t = ethanol({"c", "c", "o", "hx", "h", "h", "h", "h", "ho"});
    std::vector<std::string> lines;
    std::size_t p = t.find('\n') + 1;
    for (int i = 0; i < 9; ++i) {
      const std::size_t q = t.find('\n', p);
      lines.push_back(t.substr(p, q - p));
      p = q + 1;
    }
    for (int i = 8; i >= 0; --i) reversed += lines[i] + "\n";
    reversed += "$end\n";
  }
  molecule_rec* b = test::read_molecule(reversed);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  test::set_input(radii(1));
  molecule_rec* both[2] = {a, b};
  const char* names[2] = {"first", "second"};
  const std::string out =
      test::capture_stdout([&] { mol_atom_type_classes(both, names, nullptr, 2); });
  EXPECT_NE(out.find("\n Nq = 18\n No = 5\n"), std::string::npos) << out;
  EXPECT_NE(out.find(" M =      2\n N =     18  NN =      162\n Np =     5\n"), std::string::npos)
      << out;
  EXPECT_EQ(test::count_of(out, " H:1|1   1 "), 10) << out; // five H-C atoms per copy
  EXPECT_EQ(test::count_of(out, "\n!"), 1) << out;
  EXPECT_NE(out.find("! H:1|1   1 hx   5 second "), std::string::npos) << out;
  EXPECT_NE(out.find("second" + std::string(21, ' ') + "6 |  1  6:1\n"), std::string::npos) << out;
  EXPECT_NE(out.find("ne=1\n"), std::string::npos);
  EXPECT_EQ(out.find("\nnt="), std::string::npos) << "no table after a mismatch";
  mem(b, 0, -1);
  mem(a, 0, -1);
}

TEST_F(AtomClassesTest, MoleculeFilesGetClassNamesInEmptyTypes) {
  molecule_rec* a = test::read_molecule(ethanol({"c", "c", "o", "h", "h", "h", "", "", ""}));
  ASSERT_NE(a, nullptr);
  const std::string dir = test::make_temp_dir();
  const std::string pattern = dir + "/*.mol";
  molecule_rec* m[2] = {a, a};
  const char* names[2] = {"eth", "../eth"};
  test::set_input(radii(1));
  const std::string out =
      test::capture_stdout([&] { mol_atom_type_classes(m, names, pattern.c_str(), 2); });
  EXPECT_NE(out.find("\n file = " + pattern + "\n"), std::string::npos) << out;
  EXPECT_NE(out.find("'" + dir + "/../eth.mol' !"), std::string::npos) << out;
  EXPECT_EQ(test::read_file(dir + "/../eth.mol"), "");
  molecule_rec* back = test::read_molecule(test::read_file(dir + "/eth.mol"));
  ASSERT_NE(back, nullptr);
  const char* expected[9] = {"c", "c", "o", "h", "h", "h", "H:1|1", "H:1|1", "H:1|2"};
  for (int i = 0; i < 9; ++i)
    EXPECT_STREQ(back->type_name + i * back->name_width, expected[i]) << i;
  mem(back, 0, -1);

  test::set_input(radii(1));
  const std::string to_stdout =
      test::capture_stdout([&] { mol_atom_type_classes(m, names, "-", 1); });
  EXPECT_NE(to_stdout.find("\n file = -\n$molecule\n"), std::string::npos) << to_stdout;
  mem(a, 0, -1);

  test::set_input("$molecule\n$end\n");
  const auto r = test::run_in_child([&] { mol_atom_type_classes(m, names, nullptr, 0); });
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("no $rb group"), std::string::npos) << r.out;
}

TEST_F(AtomClassesTest, ValueClassesGroupEqualValuesPerElement) {
  molecule_rec* a = test::read_molecule(ethanol());
  ASSERT_NE(a, nullptr);
  // C1 C2 O, H on C1 (0.1), H on C2 (0.1 and 0.1), H on O: sum 0. The
  // second set is off by 0.5 and has unequal methylene H.
  const double q0[9] = {-0.3, 0.1, -0.6, 0.1, 0.1, 0.1, 0.1, 0.1, 0.3};
  const double q1[9] = {-0.3, 0.1, -0.6, 0.1, 0.1, 0.1, 0.1, 0.6, 0.3};
  molecule_rec* m[2] = {a, a};
  const double* q[2] = {q0, q1};
  const char* names[2] = {"neutral", "off"};
  test::set_input(radii(2));
  const std::string out = test::capture_stdout([&] { mol_atom_value_classes(m, q, names, 2); });
  EXPECT_NE(out.find(" neutral                  +0  -0.300"), std::string::npos) << out;
  EXPECT_NE(out.find(" off                      +0? -0.300"), std::string::npos) << out;
  EXPECT_NE(out.find("\n Nq = 18\n No = 6\n"), std::string::npos) << out;
  EXPECT_EQ(test::count_of(out, "!\n"), 1) << out; // the second copy's 0.6
  EXPECT_NE(out.find(" Mq = 3\n"), std::string::npos) << out;
  // H classes (H-C1 0.1, H-C2 0.225, H-O 0.3) stay three groups, as do
  // the C (C1 -0.3, C2 0.1) and the O: five in all.
  EXPECT_NE(out.find("\n q =   1:\n  0.100  0.225  0.300\no: 0 1 2\nn: 0 1 2 3\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("\n Np = 6\nop: 0 3 5 6\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\nl 2 6 "), std::string::npos) << out;
  EXPECT_NE(out.find("\nk   1  0.100000000 5  1 6 1 0 3"), std::string::npos) << out;

  // Equal values at K = 2 fall into one group.
  const double* same[1] = {q0};
  test::set_input(radii(2));
  const std::string one = test::capture_stdout([&] { mol_atom_value_classes(m, same, names, 1); });
  EXPECT_NE(one.find("\n q =   1:\n  0.100  0.100  0.300\no: 0 1 2\nn: 0 2 3\n"),
            std::string::npos)
      << one;
  EXPECT_NE(one.find("\n Np = 5\nop: 0 2 4 5\n"), std::string::npos) << one;
  mem(a, 0, -1);
}

TEST_F(AtomClassesTest, ValueGroups) {
  struct Case {
    std::vector<double> values;
    double tolerance;
    std::vector<int> order, offsets;
  };
  const Case cases[] = {
      {{0.3, 0.1, 0.1 + 1e-7, 0.5, 0.1}, 1.0 / 1048576, {1, 2, 4, 0, 3}, {0, 3, 4, 5}},
      {{0.0, 0.5}, 0.5, {0, 1}, {0, 1, 2}},            // a difference of the tolerance splits
      {{2.0, 0.0, 1.0}, 1.5, {0, 1, 2}, {0, 3}},       // steps below it chain into one group
      {{}, 0.1, {}, {0}},
  };
  for (const Case& c : cases) {
    const int n = static_cast<int>(c.values.size());
    std::vector<int> order(n), offsets(n + 1);
    for (int i = 0; i < n; ++i) order[i] = i;
    const int groups =
        mol_group_values(c.values.data(), order.data(), offsets.data(), n, c.tolerance);
    offsets.resize(groups + 1);
    EXPECT_EQ(order, c.order);
    EXPECT_EQ(offsets, c.offsets);
  }
}

TEST_F(AtomClassesTest, ChargeLabels) {
  struct Case {
    double value;
    int width;
    const char* label;
  };
  const Case cases[] = {{0.0, 32, "0"},    {-0.0, 32, "0"},   {0.5, 32, "+1/2"}, {-1.0, 32, "-1"},
                        {2.0, 32, "+2"},   {-1.5, 32, "-3/2"}, {0.25, 12, "  0.2500000"},
                        {-0.125, 8, " -0.125"}};
  for (const Case& c : cases) {
    char buffer[32];
    std::memset(buffer, 'x', sizeof buffer);
    mol_charge_label(buffer, c.width, c.value);
    EXPECT_STREQ(buffer, c.label) << c.value;
  }
  molecule_rec* a = test::read_molecule("$molecule units=b cartesian\n 8 0 0 0 type=ow\n"
                                        " 1 1.8 0 0\n 1 0 1.8 0\n$end\n");
  ASSERT_NE(a, nullptr);
  const double q[3] = {-1.0, 0.5, 0.5};
  molecule_rec* m[1] = {a};
  const double* v[1] = {q};
  mol_charge_labels(m, v, 1);
  EXPECT_STREQ(a->type_name, "ow");
  EXPECT_STREQ(a->type_name + a->name_width, "+1/2");
  mol_charge_labels(m, nullptr, 1);
  for (int i = 0; i < 3; ++i) EXPECT_STREQ(a->type_name + i * a->name_width, "") << i;
  mem(a, 0, -1);
}

// Type entries order by label, then by name.
TEST_F(AtomClassesTest, TypeEntryOrder) {
  struct Case {
    const char* a;
    int la;
    const char* b;
    int lb;
    int expected;
  };
  const Case cases[] = {{"O:2", 8, "C:4", 6, 1},
                        {"C:4", 6, "C:4|1", 6, -1},
                        {"C:4|2", 6, "C:4|1", 6, 1},
                        {"H:1", 1, "H:1", 1, 0}};
  for (const Case& c : cases) {
    bm_type_entry a{}, b{};
    std::strncpy(a.name, c.a, sizeof a.name - 1);
    std::strncpy(b.name, c.b, sizeof b.name - 1);
    a.label = c.la;
    b.label = c.lb;
    EXPECT_EQ(bm_cmp_type_name(a, b), c.expected) << c.a << " " << c.b;
    EXPECT_EQ(bm_cmp_type_name(b, a), -c.expected) << c.a << " " << c.b;
  }
}

// Signed volume and cis/trans values of closed arrangements, and the filter
// keeping the maps that preserve every reference sign.
TEST_F(AtomClassesTest, ChiralityFilter) {
  const double O[3] = {0, 0, 0}, X[3] = {1, 0, 0}, Y[3] = {0, 1, 0}, Z[3] = {0, 0, 1};
  EXPECT_EQ(bm_signed_volume(O, Z, X, Y), 1.0);
  EXPECT_EQ(bm_signed_volume(O, Z, Y, X), -1.0);
  const double D_cis[3] = {1, 1, 0}, D_trans[3] = {1, -1, 0};
  EXPECT_GT(bm_signed_volume_b(Y, O, X, D_cis), 0);
  EXPECT_LT(bm_signed_volume_b(Y, O, X, D_trans), 0);
  // Atoms O, Z, X, Y and a cis chain Y-O-X-(1,1,0).
  const double positions[15] = {0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 1, 0, 1, 1, 0};
  const bm_chirality_rec records[2] = {{0, 1, 2, 3, 1}, {3, 0, 2, 4, 2}};
  int maps[4][5] = {{0, 1, 2, 3, 4}, {0, 1, 3, 2, 4}, {0, 1, 2, 3, 4}, {2, 1, 0, 3, 4}};
  EXPECT_EQ(bm_count_chirality_flips(positions, maps[0], records, 2), 0);
  EXPECT_EQ(bm_count_chirality_flips(positions, maps[1], records, 2), 1);
  EXPECT_EQ(bm_count_chirality_flips(positions, maps[3], records, 2), 1);
  EXPECT_EQ(bm_filter_chiral_perms(&maps[0][0], records, positions, 5, 2, 4), 2);
  for (int k = 0; k < 5; ++k) EXPECT_EQ(maps[1][k], k);
}

} // namespace
}  // namespace atom_classes_test
} // namespace talvero
