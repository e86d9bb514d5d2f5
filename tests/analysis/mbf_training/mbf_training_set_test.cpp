// Training sets: the file list (prefix, default and own weights, refusals),
// the class counts of the count group, the basis descriptions and matrices
// of the training files (sizes against hand counts, the row-by-row listing
// of a rectangular matrix, refusals), and the per-element text files.
#include "analysis/mbf_training/element_files.hpp"
#include "analysis/mbf_training/training_set.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace talvero {
namespace mbf_training_set_test {
namespace {

// Inside a death test: the messages (printed on standard output) go to
// standard error, where the death test matches them.
void messages_to_stderr() {
  // Flushing first sends text still buffered in stdout to the old descriptor; after dup2 it would
  // come out on standard error and could mix with the message being matched.
  std::fflush(stdout);
  // The redirection is never undone, so this belongs inside an EXPECT_EXIT statement, which runs
  // in a child process; called in the test body it would redirect the output of all later tests
  // too.
  dup2(STDERR_FILENO, STDOUT_FILENO);
}

// Passes on the reader's count of names, or -1 when the text has no file group. The small capacity
// of one refusal case is set through the last parameter.
int read_list(const std::string& text, mbf_training_files* out, int capacity = 4096) {
  std::FILE* f = test::text_file(text);
  const int n = mbf_read_file_list(out, capacity, mbf_training_slot, f);
  std::fclose(f);
  return n;
}

TEST(MbfTrainingFiles, PrefixDefaultAndOwnWeights) {
  mbf_training_files l;
  // The star before the first name sets the default weight 2, which b takes; the star after a
  // gives that name its own 0.5.
  EXPECT_EQ(read_list("$file\n :dir\n * 2\n a * 0.5\n b\n$end\n", &l), 2);
  EXPECT_EQ(l.prefix, "dir");
  ASSERT_EQ(l.names, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(l.weights, (std::vector<double>{0.5, 2.0}));
  // After the first name a ':' word is a name; "*0.25" glued to its star.
  EXPECT_EQ(read_list("$file a :x *0.25 $end", &l), 2);
  // The same record is read into twice, so an empty prefix here also shows that "dir" from the
  // first call does not linger.
  EXPECT_EQ(l.prefix, "");
  EXPECT_EQ(l.names, (std::vector<std::string>{"a", ":x"}));
  EXPECT_EQ(l.weights, (std::vector<double>{1.0, 0.25}));
  // A missing group gives -1 and a group without names gives 0, so callers can tell the two apart.
  EXPECT_EQ(read_list("$other a $end", &l), -1);
  EXPECT_EQ(read_list("$file $end", &l), 0);
}

TEST(MbfTrainingFiles, RefusesInputBeyondItsCapacities) {
  const std::string long_name(300, 'x');
  // The messages are regular expressions, hence the escaped dollar sign. The second case sets
  // three names against a capacity of 2.
  const struct {
    std::string text;
    int capacity;
    const char* message;
  } cases[] = {{"$file a b\n", 4096, "ends before its \\$end"}, // must not loop
               {"$file a b c $end", 2, "more than 2 names"},
               {"$file " + long_name + " $end", 4096, "256 characters or longer"},
               {"$file a * two $end", 4096, "'two' is not a weight"}};
  for (const auto& c : cases) {
    mbf_training_files l;
    EXPECT_EXIT(
        {
          messages_to_stderr();
          read_list(c.text, &l, c.capacity);
        },
        testing::ExitedWithCode(1), c.message)
        << c.text;
  }
}

// A training directory with the given files (name, text); returns its path.
std::string training_dir(const std::vector<std::pair<std::string, std::string>>& files) {
  const std::string dir = test::make_temp_dir();
  // The temporary stream is destroyed at the end of its statement, so every file is flushed and
  // closed before a reader opens it.
  for (const auto& [name, text] : files) std::ofstream(dir + "/" + name) << text;
  return dir;
}

// Writes the count group to a stream of its own, reads the shapes of the named files and discards
// what the reader prints. The stream must stay open until the read has returned.
mbf_training_set_rec read_shapes(const std::string& dir, const std::vector<std::string>& names,
                                 const std::string& counts) {
  mbf_training_files files;
  files.prefix = dir;
  files.names = names;
  std::FILE* in = test::text_file(counts);
  mbf_training_shape_args a;
  a.input = in;
  mbf_training_set_rec t;
  test::capture_stdout([&] { mbf_read_training_shapes(&t, files, static_cast<int>(names.size()), a); });
  std::fclose(in);
  return t;
}

// Three atoms with Z = 8, 1, 1. The n list runs through the shells atom by atom: 3 s and 2 p for
// the first, then 2 s for either hydrogen.
const char* const kWaterShape = "$nbf q=8,1,1 l=1,0,0 n=3,2, 2, 2 o=5,5 $end\n";

TEST(MbfTrainingShapes, CountsAndSizesOfTheMolecules) {
  const std::string dir = training_dir({{"w", kWaterShape},
                                        {"g", "$nbf q=0,1 l=0,0 n=1,2 o=1,1 $end\n"},
                                        {"empty", "$fmatrix n=0 $end\n"}});
  // nc(10): hydrogen's s core; no without an index starts at Z = 0, l = 1.
  const mbf_training_set_rec t =
      read_shapes(dir, {"w", "g", "empty"}, "$atom nc(10)=1 nc(80)=1 no(81)=1 no=7 $end\n");
  // The index in the count group is 10 Z + l, so nc(80) lands in nc[8][0] and no(81) in no[8][1].
  EXPECT_EQ(t.nc[1][0], 1);
  EXPECT_EQ(t.nc[8][0], 1);
  EXPECT_EQ(t.no[8][1], 1);
  EXPECT_EQ(t.no[0][1], 7);
  EXPECT_EQ(t.no[0][0], 0);
  EXPECT_EQ(t.lmax[8], 1);
  EXPECT_EQ(t.lmax[1], 0);
  EXPECT_EQ(t.lmax[0], -1); // element 0 is never a table element
  EXPECT_EQ(t.n[8][0], 3);
  EXPECT_EQ(t.n[8][1], 2);
  EXPECT_EQ(t.n[1][0], 2);
  // Water: Nf = 3 + 3*2 + 2 + 2; Nc = 1 (O) + 2 (H); No = 3 (O p).
  EXPECT_EQ(t.nq, (std::vector<int>{3, 2, 0}));
  // The second molecule has 1 + 2 = 3 functions, its Z = 0 atom included. The third file has no
  // nbf group and yields zeros instead of a refusal.
  EXPECT_EQ(t.nf, (std::vector<int>{13, 3, 0}));
  EXPECT_EQ(t.ncs, (std::vector<int>{3, 1, 0}));
  // A p entry counts 2l + 1 = 3 times. The 7 stored at no[0][1] adds nothing to the second
  // molecule, whose Z = 0 atom stops at l = 0.
  EXPECT_EQ(t.nos, (std::vector<int>{3, 0, 0}));
  // Two numbers per molecule in one flat list: 5,5 then 1,1 then 0,0.
  EXPECT_EQ(t.occ, (std::vector<int>{5, 5, 1, 1, 0, 0}));
  EXPECT_EQ(std::vector<int>(t.atom_list(0), t.atom_list(0) + 3), (std::vector<int>{8, 1, 1}));
  EXPECT_EQ(std::vector<int>(t.atom_list(1), t.atom_list(1) + 2), (std::vector<int>{0, 1}));
  double count[mbf_training_elements];
  mbf_count_element_atoms(count, nullptr, t);
  // Two hydrogens in the first molecule and one in the second. The Z = 0 atom is tallied as well,
  // although it has no basis in the element table.
  EXPECT_EQ(count[1], 3.0);
  EXPECT_EQ(count[8], 1.0);
  EXPECT_EQ(count[0], 1.0);
}

TEST(MbfTrainingShapes, RefusesInconsistentOrOversizedShapes) {
  // The three lists grow together, one s function per atom, so they agree with one another and the
  // number of atoms is what gets refused.
  std::string many = "$nbf q=", ls = " l=", ns = " n=";
  for (int k = 0; k < 129; ++k) {
    many += k ? ",1" : "1";
    ls += k ? ",0" : "0";
    ns += k ? ",1" : "1";
  }
  const struct {
    std::string second;
    const char* message;
  } cases[] = {
      {"$nbf q=6 l=1 n=3,3 $end\n", "b: the basis shells of atom 1 \\(Z=6\\) differ"},
      {"$nbf q=103 l=0 n=1 $end\n", "b: atom 1 has Z=103 and l=0: at most Z=102 and l=9"},
      {"$nbf q=1 l=10 n=1,1,1,1,1,1,1,1,1,1,1 $end\n", "b: atom 1 has Z=1 and l=10"},
      {many + ls + ns + " $end\n", "error in .\\$nbf.*\\? nbf"}, // 129 atoms
  };
  for (const auto& c : cases) {
    // File a is valid by itself, so the refusal must come from b, whose name opens the first three
    // messages. In the first case the clash is n = 3,3 against the 3,2 that a gave for Z = 6.
    const std::string dir = training_dir({{"a", "$nbf q=6 l=1 n=3,2 $end\n"}, {"b", c.second}});
    EXPECT_EXIT(
        {
          messages_to_stderr();
          read_shapes(dir, {"a", "b"}, "$atom $end\n");
        },
        testing::ExitedWithCode(1), c.message)
        << c.second;
  }
  const std::string dir = training_dir({{"a", kWaterShape}});
  EXPECT_EXIT(
      {
        messages_to_stderr();
        read_shapes(dir, {"missing"}, "$atom $end\n");
      },
      testing::ExitedWithCode(1), "\\? " + dir + "/missing");
  // By the 10 Z + l rule, 5000 would mean Z = 500, far beyond the largest element 102.
  EXPECT_EXIT(
      {
        messages_to_stderr();
        read_shapes(dir, {"a"}, "$atom nc(5000)=1 $end\n");
      },
      testing::ExitedWithCode(1), "\\? atom");
}

TEST(MbfTrainingMatrices, PackedAndRowListedMatrices) {
  // One atom with one s and one p function: Nf = 4.
  const std::string shape = "$nbf q=1 l=1 n=1,1 $end\n";
  // With Nf = 4 the packed symmetric matrix takes 4 * 5 / 2 = 10 values.
  const std::string cols = "$dfit n=4 amat=1,2,3,4,5,6,7,8,9,10 vmat=";
  // Giving m = 2 announces the listing by rows: 0,1,10,11,20,21,30,31. Without m the same matrix
  // is listed as 0,10,20,30,1,11,21,31.
  std::string by_cols = cols, by_rows = "$dfit n=4 m=2 amat=1,2,3,4,5,6,7,8,9,10 vmat=";
  // V (4 x 2): V(r, c) = 10 r + c; listed column after column, or by rows.
  for (int c = 0; c < 2; ++c)
    for (int r = 0; r < 4; ++r) by_cols += (r + c ? "," : "") + std::to_string(10 * r + c);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 2; ++c) by_rows += (r + c ? "," : "") + std::to_string(10 * r + c);
  const std::string dir = training_dir({{"c", shape + by_cols + " $end\n"},
                                        {"r", shape + by_rows + " $end\n"}});
  const mbf_training_set_rec t = read_shapes(dir, {"c", "r"}, "$atom $end\n");
  ASSERT_EQ(t.nf, (std::vector<int>{4, 4}));
  mbf_training_files files;
  files.prefix = dir;
  files.names = {"c", "r"};
  // Keys and codes go in pairs: code 0 reads a packed matrix, 2 a matrix of two columns, and -1
  // leaves the pointers null, as checked below for wmat and smat.
  const char* const keys[4] = {"amat", "wmat", "vmat", "smat"};
  const int codes[4] = {0, -1, 2, -1};
  mbf_training_matrices m;
  mbf_read_training_matrices(&m, t, files, "dfit", keys, codes);
  EXPECT_EQ(m.m[1][0], nullptr);
  EXPECT_EQ(m.m[3][1], nullptr);
  // Both listings must end up in the same storage, column after column: V(3, 1) = 31 sits at 1 * 4
  // + 3 = 7 in either molecule.
  for (int i = 0; i < 2; ++i) {
    for (int k = 0; k < 10; ++k) EXPECT_EQ(m.m[0][i][k], k + 1.0);
    for (int c = 0; c < 2; ++c)
      for (int r = 0; r < 4; ++r) EXPECT_EQ(m.m[2][i][c * 4 + r], 10.0 * r + c) << i;
  }
  // A basis size other than the shape's, and m without a matching matrix.
  const std::string bad = training_dir({{"x", shape + "$dfit n=5 $end\n"},
                                        {"y", shape + "$dfit n=4 m=3 $end\n"}});
  const struct {
    const char* name;
    std::string message;
  } bad_cases[] = {
      {"x", bad + "/x: the group .dfit gives n=5, but the molecule of this file has 4 basis"
                  " functions"},
      {"y", "m = 3 but the third matrix has 2 columns"}};
  for (const auto& c : bad_cases) {
    files.prefix = bad;
    files.names = {c.name};
    // The shapes are read outside the death statement, so they have to be valid and the exit can
    // come from the matrix reader alone.
    const mbf_training_set_rec u = read_shapes(bad, {c.name}, "$atom $end\n");
    EXPECT_EXIT(
        {
          messages_to_stderr();
          mbf_read_training_matrices(&m, u, files, "dfit", keys, codes);
        },
        testing::ExitedWithCode(1), c.message)
        << c.name;
  }
}

TEST(MbfElementFiles, FileNamesSubstituteOnlyTheAtomicNumber) {
  // A doubled percent sign becomes a single one, %d may occur several times or not at all, and
  // other conversions, even %5d with its width, are refused.
  const struct {
    const char* pattern;
    bool ok;
    const char* name;
  } cases[] = {{"el%d.txt", true, "el8.txt"},   {"a%%b%d", true, "a%b8"},
               {"same", true, "same"},          {"el%s", false, ""},
               {"el%5d", false, ""},            {"%d%d", true, "88"}};
  for (const auto& c : cases) {
    // The preset text shows that a refused pattern leaves the output string as it was.
    std::string name = "untouched";
    EXPECT_EQ(mbf_element_file_name(&name, c.pattern, 8), c.ok) << c.pattern;
    EXPECT_EQ(name, c.ok ? std::string(c.name) : std::string("untouched")) << c.pattern;
  }
  std::string name;
  EXPECT_FALSE(mbf_element_file_name(&name, std::string(300, 'a').c_str(), 1));
}

TEST(MbfElementFiles, WrittenLayoutWithTheDensityColumn) {
  // Element 1: l = 0, n = 2, one function; q = 2 adds the density column.
  // Element 3: l = 0..1, n = (1, 2), q = 0.
  int lmax[4] = {-1, 0, -1, 1}, q[4] = {0, 2, 0, 0};
  // For each l the number of columns written is the sum of the two count arrays: element 3 has 1 +
  // 0 = 1 for s and 1 + 1 = 2 for p.
  int n1[2] = {2, 0}, n3[2] = {1, 2}, z[2] = {0, 0}, a1[2] = {1, 0}, a3[2] = {1, 1}, b3[2] = {0, 1};
  const int* n[4] = {z, n1, z, n3};
  const int* k1[4] = {z, a1, z, a3};
  const int* k2[4] = {z, z, z, b3};
  mbf_block_table X;
  mbf_alloc_element_blocks(&X, n, lmax, 4, 1);
  // Element 1 fills data 0 to 3 with 0.5 to 2. Its single function is the first column, 0.5 and 1;
  // the second column, 1.5 and 2, is not written.
  for (std::size_t i = 0; i < X.data.size(); ++i) X.data[i] = 0.5 * static_cast<double>(i + 1);
  std::vector<double> u1 = {0.25, -0.75};
  const double* u[4] = {nullptr, u1.data(), nullptr, nullptr};
  const std::string dir = test::make_temp_dir();
  mbf_write_element_files((dir + "/e%d").c_str(), u, X, n, k1, k2, lmax, q, 4);
  // The density column comes first and counts in the header, so one function gives n=2,2. Blocks
  // are stored by columns but printed by rows.
  EXPECT_EQ(test::read_file(dir + "/e1"),
            "L=0 q=2\nn=2,2\n  0.250000000000000  0.500000000000000\n"
            " -0.750000000000000  1.000000000000000\n");
  // Element 3: s block 1 x 1 (value 2.5 at data 4), p block 2 x 2 (3, 3.5, 4, 4.5).
  EXPECT_EQ(test::read_file(dir + "/e3"),
            "L=1 q=0\nn=1,1\n  2.500000000000000\nn=2,2\n"
            "  3.000000000000000  4.000000000000000\n  3.500000000000000  4.500000000000000\n");
  EXPECT_EQ(test::read_file(dir + "/e0"), "");
  // Elements without blocks are skipped before a file is opened, so the message names e1 and not
  // e0.
  EXPECT_EXIT(
      {
        messages_to_stderr();
        mbf_write_element_files((dir + "/no/such/dir/e%d").c_str(), u, X, n, k1, k2, lmax, q, 4);
      },
      testing::ExitedWithCode(1),
      " element file '" + dir + "/no/such/dir/e1'.\n cannot write it: No such file or directory");
  EXPECT_EXIT(
      {
        messages_to_stderr();
        mbf_write_element_files("e%s", u, X, n, k1, k2, lmax, q, 4);
      },
      testing::ExitedWithCode(1), "element file pattern 'e%s'");
}

} // namespace
} // namespace mbf_training_set_test
} // namespace talvero
