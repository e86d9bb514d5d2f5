/*
 * Checks the report sections for internal coordinates, orbital energies and classes, the gradient,
 * CI determinants and the pattern picture against their full text. Some printers take plain
 * arrays, while the class, occupation and gradient printers read records that the test must
 * allocate and write beforehand. The picture goes to a file, which is read back, and its failure
 * path runs in a child because it ends the run. The fixture initialises the runtime before every
 * test, ahead of any record call.
 */
#include "report/report_printers.hpp"

#include "report/record_names.hpp"
#include "runtime/scratch_store.hpp"
#include "test_support.hpp"
#include "test_record_names.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace talvero {
namespace report_printers_test {
namespace {

using Vec = std::vector<double>;

class ReportPrinters : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(16, 4); }
};

TEST_F(ReportPrinters, InternalCoordinateTable) {
  // Five integers describe a coordinate: its type (1 stretch, 2 bend, 3 torsion) and up to four
  // atoms counted from 0. Unused atoms hold -1, so adding 1 for display turns them into the 0 seen
  // in the table.
  const int coords[15] = {1, 1, 0, -1, -1, 2, 2, 0, 1, -1, 3, 3, 2, 0, 1};
  // 1.889726125 bohr is 1.00000007 angstrom: 1.000000 at six decimals.
  const Vec v = {1.889726125, M_PI / 2, -M_PI};
  // The last member turns unit conversion on. The same values then appear twice: with 1 as
  // angstrom for the stretch and degrees for the angles, and with 0 as stored, so pi/2 prints as
  // both 90.000000 and 1.570796.
  const ic_table_column cols[2] = {{"Value", v.data(), 1}, {"raw", v.data(), 0}};
  const std::string out =
      test::capture_stdout([&] { out_print_internal_coords(coords, 3, 2, cols); });
  const std::string dash = "\n ------------------------------------------------------";
  EXPECT_EQ(out, "\n INTERNAL COORDINATES" + dash +
                     "\n  No.  Type      i   j   k   l        Value         raw" + dash +
                     "\n    1 stretch    2   1   0   0     1.000000    1.889726"
                     "\n    2 bend       3   1   2   0    90.000000    1.570796"
                     "\n    3 torsion    4   3   1   2  -180.000000   -3.141593" +
                     dash + "\n");
}

TEST_F(ReportPrinters, OrbitalEnergies) {
  const Vec e = {-20.5, -1.25, -0.5, 0.25, 0.75, 1.0, 2.0};
  // The two 8s are limits on how many occupied and virtual orbitals to show. Both exceed what
  // exists and are cut to 3 and 7 - 3 = 4.
  EXPECT_EQ(
      test::capture_stdout([&] { out_print_orbital_energies(e.data(), 7, 3, 8, 8, "(alpha)"); }),
      "\n One-Electron Energies (alpha)"
      "\n occupied:"
      "\n   1   -20.500000    2    -1.250000    3    -0.500000"
      "\n virtual:"
      "\n   4     0.250000    5     0.750000    6     1.000000    7     2.000000"
      "\n");
  // A limit of 2 keeps the occupied orbitals nearest the virtual ones, and they retain their own
  // numbers 2 and 3.
  EXPECT_EQ(
      test::capture_stdout([&] { out_print_orbital_energies(e.data(), 7, 3, 2, 5, "(beta)"); }),
      "\n One-Electron Energies (beta)"
      "\n occupied:"
      "\n   2    -1.250000    3    -0.500000"
      "\n virtual:"
      "\n   4     0.250000    5     0.750000    6     1.000000    7     2.000000"
      "\n");
}

TEST_F(ReportPrinters, OrbitalClassesAndOccupationSums) {
  const Vec v = {2.0, 1.9, 1.8, 1.7, 1.6, 1.5, 0.25};
  // Record sizes and offsets are in bytes, hence 8 * 7 for seven doubles.
  rec_alloc(rec::test::occ, 8 * 7);
  rec_write(rec::test::occ, 0, v.data(), 8 * 7);
  EXPECT_EQ(
      test::capture_stdout([] { out_print_orbital_classes(rec::test::occ, 1, 5, 1); }),
      " nc=   1:\n   1     2.00000000"
      "\n no=   5:\n   2     1.90000000    3     1.80000000    4     1.70000000    5     1.60000000"
      "\n   6     1.50000000"
      "\n nv=   1:\n   7     0.25000000\n");
  // The group sizes split the record in order, so they must add up to at most its seven values.
  // The six values from 2.0 down to 1.5 sum to 10.5, and the empty nc group keeps its header with
  // a zero sum and lists nothing.
  EXPECT_EQ(test::capture_stdout([] { out_print_occupation_sums(rec::test::occ, 0, 6, 1); }),
            " nc=   0: sum=  0.00000000"
            "\n no=   6: sum= 10.50000000"
            "\n   1  2.00000000    2  1.90000000    3  1.80000000    4  1.70000000    5  1.60000000"
            "\n   6  1.50000000"
            "\n nv=   1: sum=  0.25000000\n   7  0.25000000\n");
}

TEST_F(ReportPrinters, GradientFromRecords) {
  // Two ints fill the 8 bytes allocated below. With 2 atoms the gradient needs 2 * 3 doubles,
  // which is its 48 bytes.
  const int natom[2] = {2, 2};
  const Vec g = {0.1, -0.25, 0, 0, 0.125, -0.5};
  rec_alloc(rec::Natom, 8);
  rec_write(rec::Natom, 0, natom, 8);
  rec_alloc(rec::Gradient, 48);
  rec_write(rec::Gradient, 0, g.data(), 48);
  // The printer takes no arguments and finds both records itself. The maximum is by magnitude and
  // printed without sign, so -0.5 gives 0.5.
  EXPECT_EQ(test::capture_stdout([] { out_print_gradient(); }),
            "\n   ============ Gradient of the Energy =========\n"
            "    0.1000000000   -0.2500000000    0.0000000000\n"
            "    0.0000000000    0.1250000000   -0.5000000000\n"
            "   maximum component =              0.5000000000\n");
}

TEST_F(ReportPrinters, CiDeterminantsInColexicographicOrder) {
  // The virtual index runs fastest: element 1 empties occupied orbital 0 and fills virtual orbital
  // 1, giving 01 01. The first coefficient, 0.1, lies under the 0.15 threshold and has no line.
  const Vec c1 = {0.1, 0.2, -0.3, 0.4};
  EXPECT_EQ(test::capture_stdout([&] { out_print_ci_determinants(c1.data(), 2, 2, 1, 0.15); }),
            " |01 01|   0.200000\n"
            " |10 10|  -0.300000\n"
            " |10 01|   0.400000\n");
  // k = 2 over 3 occupied and 4 virtual orbitals: index = rank(p) + 6 rank(h)
  // with the colexicographic ranks of an independent enumeration.
  const std::vector<std::pair<int, int>> occ_pairs = {{0, 1}, {0, 2}, {1, 2}};
  // Colexicographic order sorts by the larger member first, so {1, 2} precedes {0, 3};
  // lexicographic order would swap them.
  const std::vector<std::pair<int, int>> vir_pairs = {{0, 1}, {0, 2}, {1, 2},
                                                      {0, 3}, {1, 3}, {2, 3}};
  Vec c2(18);
  for (int i = 0; i < 18; ++i) c2[i] = 0.01 * (i + 1);
  std::string expect;
  for (std::size_t h = 0; h < occ_pairs.size(); ++h)
    for (std::size_t p = 0; p < vir_pairs.size(); ++p) {
      // Start from the reference, all occupied and no virtual orbital filled, then move two
      // electrons by clearing two digits and setting two.
      std::string o = "111", w = "0000";
      o[occ_pairs[h].first] = o[occ_pairs[h].second] = '0';
      w[vir_pairs[p].first] = w[vir_pairs[p].second] = '1';
      char num[32];
      std::snprintf(num, sizeof num, "%9.6f", c2[p + 6 * h]);
      expect += " |" + o + " " + w + "|  " + num + "\n";
    }
  // A threshold of 0 lets through all 3 * 6 = 18 coefficients, the smallest being 0.01.
  EXPECT_EQ(test::capture_stdout([&] { out_print_ci_determinants(c2.data(), 3, 4, 2, 0.0); }),
            expect);
  // Too few orbitals: nothing; k = 0: the reference alone.
  EXPECT_EQ(test::capture_stdout([&] { out_print_ci_determinants(c2.data(), 1, 4, 2, 0.0); }), "");
  const double ref = 0.97;
  EXPECT_EQ(test::capture_stdout([&] { out_print_ci_determinants(&ref, 2, 3, 0, 0.1); }),
            " |11 000|   0.970000\n");
}

TEST_F(ReportPrinters, PatternPicture) {
  const std::string path = test::make_temp_dir() + "/p.xpm";
  // The last row is unsorted and holds 7, outside the 3 columns. The picture must place 0 and 2
  // correctly and drop the 7. Listed columns become white dots and the rest black blanks.
  const int r0[2] = {0, 2}, r1[1] = {1}, r2[3] = {2, 0, 7};
  const int* lists[3] = {r0, r1, r2};
  const int counts[3] = {2, 1, 3};
  out_write_pattern_xpm(path.c_str(), lists, counts, 3);
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(ss.str(), "/* XPM */\n"
                      "static char * a[] = {\n"
                      "\"3 3 2 1\",\n"
                      "\"       g #000000\",\n"
                      "\".      g #FFFFFF\",\n"
                      "\". .\",\n"
                      "\" . \",\n"
                      "\". .\"};");
  // A picture that cannot be written stops the run, naming it.
  const test::ChildResult r =
      test::run_in_child([&] { out_write_pattern_xpm("/nonexistent/dir/p.xpm", lists, counts, 3); });
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("\n picture file '/nonexistent/dir/p.xpm'?\n cannot write it: No such file"
                       " or directory\n"),
            std::string::npos)
      << r.out;
}

} // namespace
}  // namespace report_printers_test
} // namespace talvero
