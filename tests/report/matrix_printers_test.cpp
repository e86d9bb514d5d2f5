/*
 * Compares the text written by the matrix, column, histogram and small-array printers with literal
 * strings, character for character, so a changed width, separator or blank line fails a test.
 * Printed output is collected by capture, which initialises the runtime and then runs a callback
 * holding the print calls. Two tests compare outputs with each other instead of with literals:
 * rows formatted in pieces against the whole print, and an unmarked partitioned print against the
 * plain one. The inputs are small local arrays, so the tests depend on no order among themselves.
 */
#include "report/matrix_printers.hpp"

#include "runtime/run.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace talvero {
namespace matrix_printers_test {
namespace {

using Vec = std::vector<double>;

// A non-zero status is recorded with EXPECT, which does not return, so the collected text still
// reaches the caller and the comparison there reports its own difference.
std::string capture(const std::function<void()>& fn) {
  test::init_runtime(16, 1);
  const auto r = test::run_in_child(fn);
  EXPECT_EQ(r.status, 0);
  return r.out;
}

// A value takes one separating space and a field of d + 3 characters. From 10 on, the decimals
// drop by one per extra integer digit: 123.456 with d = 8 has two extra digits and keeps 6.
// 99999.0 with d = 4 would reach 0 decimals but stops at 1. 1e12 needs more than the field and
// widens the line instead of being cut.
TEST(PrintMatrix, FieldWidthAndDecimalsFollowTheMagnitude) {
  struct Case {
    double x;
    int d;
    std::string text;
  };
  const Case cases[] = {
      {123.456, 8, "  123.456000\n"},           // 6 decimals in a field of 11
      {123.456, 0, "  123.456000\n"},           // d <= 0 means 8
      {0.5, 8, "  0.50000000\n"},               //
      {-15.0, 8, " -15.0000000\n"},             // one decimal fewer from 10 on
      {1e12, 8, " 1000000000000.0\n"},          // at least one decimal
      {0.0, 8, "  0.00000000\n"},               //
      {0.05, 3, "  0.050\n"},                   //
      {-2.5e-7, 3, " -0.000\n"},                // tiny values keep d decimals
      {99999.0, 4, " 99999.0\n"},               //
      {std::numeric_limits<double>::infinity(), 2, "   inf\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(capture([&] { out_print_matrix(&c.x, 1, 1, c.d); }), c.text) << c.x;
  }
}

// The sign of the third argument m selects the storage order: positive reads m columns
// column-major, zero reads a packed lower triangle by rows, and negative reads -m columns
// row-major. The same six numbers therefore give 1 3 5 on the first row for m = 3 and 1 2 3 for m
// = -3.
TEST(PrintMatrix, Layouts) {
  const Vec a = {1, 2, 3, 4, 5, 6};
  // Zero rows produce no text at all, not even a newline.
  EXPECT_EQ(capture([&] { out_print_matrix(a.data(), 0, 3, 1); }), "");
  EXPECT_EQ(capture([&] { out_print_matrix(a.data(), 3, 0, 1); }),
            "  1.0\n  2.0  3.0\n  4.0  5.0  6.0\n");
  EXPECT_EQ(capture([&] { out_print_matrix(a.data(), 2, 3, 1); }),
            "  1.0  3.0  5.0\n  2.0  4.0  6.0\n");
  EXPECT_EQ(capture([&] { out_print_matrix(a.data(), 2, -3, 1); }),
            "  1.0  2.0  3.0\n  4.0  5.0  6.0\n");
}

TEST(PrintMatrix, RowsFormattedInPiecesJoinToThePrint) {
  // Magnitudes from 1e-9 to 1e12 and a negative zero, in the three layouts;
  // any split of the rows gives out_print_matrix's text.
  const std::vector<double> a = {1.5e-9, -2.25, 333.0, -0.0, 4.0e12, 0.125, -77.5, 9.75e5, 1.0,
                                 -6.0e-3, 12.5, 0.0};
  // The twelve values cover the three shapes: 4 x 3 and 3 x 4 use all of them, and the packed
  // triangle of order 4 uses the first 4 * 5 / 2 = 10.
  for (const auto& [n, m] : {std::pair{4, 3}, std::pair{4, 0}, std::pair{3, -4}}) {
    const std::string whole = capture([&] { out_print_matrix(a.data(), n, m, 0); });
    // The end values 0 and n make one of the two pieces empty, so an empty row range has to add
    // nothing.
    for (int cut = 0; cut <= n; ++cut) {
      std::string text;
      // Rows are given as a half-open range, and the formatter appends to text instead of
      // replacing it. With cut = 1 and n = 4, this call adds row 0 and the next adds rows 1 to 3.
      out_format_matrix_rows(text, a.data(), n, m, 0, 0, cut);
      out_format_matrix_rows(text, a.data(), n, m, 0, cut, n);
      EXPECT_EQ(text, whole) << n << " " << m << " " << cut;
    }
  }
}

TEST(PrintMatrix, OnlyTheMasterPrints) {
  const double x = 1.0;
  // The flag is cleared inside the callback because capture initialises the runtime first; the
  // printers must see the value set here.
  const std::string out = capture([&] {
    run_state.master = 0;
    out_print_matrix(&x, 1, 1, 8);
    out_print_columns(&x, nullptr, 1, 1);
    out_print_index_row(1, 2, 3);
  });
  EXPECT_EQ(out, "");
}

TEST(PrintMatrix, IntMatrixAndIndexRow) {
  // Read column-major, 1 and -2 form the first column; read as a packed triangle, 1 is the first
  // row and -2 30 the second. A width of 0 gives fields of 6 characters, and 3 is taken as it
  // stands, with a separating space added in both cases.
  const int a[] = {1, -2, 30, 4};
  EXPECT_EQ(capture([&] { out_print_int_matrix(a, 2, 2, 0); }),
            "      1     30\n     -2      4\n");
  EXPECT_EQ(capture([&] { out_print_int_matrix(a, 2, 0, 3); }), "   1\n  -2  30\n");
  // The arguments are the first index, the count and the d of the matrix below. The columns match
  // out_print_matrix: d = 0 gives 1 + 11 characters per index as for 8 decimals, and d = 2 gives 1
  // + 5.
  EXPECT_EQ(capture([&] { out_print_index_row(1, 3, 0); }),
            "           1           2           3\n");
  EXPECT_EQ(capture([&] { out_print_index_row(7, 2, 2); }), "     7     8\n");
}

TEST(PartitionedMatrix, WithoutMarksAndWithMarks) {
  const Vec a = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  EXPECT_EQ(capture([&] { out_print_partitioned_matrix(a.data(), nullptr, nullptr, 3, 3, 2); }),
            capture([&] { out_print_matrix(a.data(), 3, 3, 2); }));
  EXPECT_EQ(capture([&] { out_print_partitioned_matrix(a.data(), nullptr, nullptr, 2, -2, 0); }),
            capture([&] { out_print_matrix(a.data(), 2, -2, 0); }));
  // Packed without marks: a bar before the first value of every row.
  EXPECT_EQ(capture([&] { out_print_partitioned_matrix(a.data(), nullptr, nullptr, 3, 0, 1); }),
            "| 1.0\n| 2.0  3.0\n| 4.0  5.0  6.0\n");
  // Marks name the first row or column of a new block. The leading 0 draws nothing, and 99 lies
  // beyond the matrix, so it is not reached. The bar takes the place of the separating space
  // before column 2, which is why the rule has two columns of 6 dashes, a plus under the bar, and
  // 5 dashes for the last field.
  const int rows[] = {0, 1, 99};
  const int cols[] = {0, 2, 99};
  EXPECT_EQ(capture([&] { out_print_partitioned_matrix(a.data(), rows, cols, 3, 3, 2); }),
            "  1.00  4.00| 7.00\n"
            "------------+-----\n"
            "  2.00  5.00| 8.00\n"
            "  3.00  6.00| 9.00\n");
}

// Stars stand for entries whose magnitude reaches the threshold, and the two counts after n= are
// the starred and blank entries so far, not those of the row alone. In the packed case 0.5 gives
// 0,1; then NaN and -2 are both starred and give 2,1. A NaN thus counts as present.
TEST(Sparsity, RunningCountsPerRow) {
  const Vec a = {2, -3, 5, 4};
  EXPECT_EQ(capture([&] { out_print_sparsity(a.data(), 2, 2, 1.0); }),
            "|**|\n n=2,0\n|**|\n n=4,0\n");
  const Vec b = {0.5, std::numeric_limits<double>::quiet_NaN(), -2};
  EXPECT_EQ(capture([&] { out_print_sparsity(b.data(), 2, 0, 1.0); }),
            "| |\n n=0,1\n|**|\n n=2,1\n");
}

// Columns are 11 characters wide, and decimals shrink with magnitude as in the matrix printer, so
// 100.0 shows 5 of them. With null values the value line goes, but the blank line after the header
// stays. A column count of 0 prints nothing, even with values given.
TEST(ColumnPrinters, FiveColumnsWithValueLine) {
  const Vec c = {0.5, 2.0, -0.125, 100.0};
  const Vec values = {-1.5, 0.25};
  EXPECT_EQ(capture([&] { out_print_columns(c.data(), values.data(), 2, 2); }),
            "       1          2   \n"
            " -1.5000000  0.2500000\n"
            "\n"
            "  0.5000000 -0.1250000\n"
            "  2.0000000  100.00000\n"
            "\n");
  // Six columns: a block of five, then a block of one without value line.
  const Vec six = {1, 0, 0, 0, 0, 0.5};
  const std::string out = capture([&] { out_print_columns(six.data(), nullptr, 1, 6); });
  EXPECT_EQ(out, "       1          2          3          4          5   \n"
                 "  1.0000000  0.0000000  0.0000000  0.0000000  0.0000000\n"
                 "\n"
                 "       6   \n"
                 "  0.5000000\n"
                 "\n");
  EXPECT_EQ(capture([&] { out_print_columns(c.data(), values.data(), 2, 0); }), "");
}

// A pair fills 10 + 10 characters, and its index and value are centred over those 20. A negative
// pair count prints nothing.
TEST(ColumnPrinters, PairsFourToABlock) {
  const Vec p = {0.5}, q = {-3.0}, values = {2.5};
  EXPECT_EQ(capture([&] { out_print_column_pairs(p.data(), q.data(), values.data(), 1, 1); }),
            "           1        \n"
            "       2.500000     \n"
            "\n"
            "  0.500000 -3.000000\n"
            "\n");
  EXPECT_EQ(capture([&] { out_print_column_pairs(p.data(), q.data(), nullptr, 1, -1); }), "");
}

// A row counts magnitudes above a tenth of its label and up to the label itself: 0.1 falls in the
// 0.1 row, 0.5 in the 1.0 row and 0.002 in the 0.01 row. The end rows are open, so 5.0 joins the
// first, while 0 and 1e-12 join the last. The counts add up to the 6 inputs.
TEST(Histograms, MagnitudeDecades) {
  const Vec v = {0.1, 0.5, 5.0, 0.0, 1e-12, 0.002};
  const std::string out = capture([&] { out_print_magnitude_histogram(v.data(), 6, 1); });
  EXPECT_EQ(out, " 1.000000000          2\n"
                 " 0.100000000          1\n"
                 " 0.010000000          1\n"
                 " 0.001000000          0\n"
                 " 0.000100000          0\n"
                 " 0.000010000          0\n"
                 " 0.000001000          0\n"
                 " 0.000000100          0\n"
                 " 0.000000010          0\n"
                 " 0.000000001          2\n");
}

TEST(Histograms, Log2BinsAndAllZero) {
  const Vec a = {1.0, 0.5, 0.3, 0.0, 4.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
  // Column 0: max 4 gives m0 = -2; 4 -> bin 0, 1 -> 2, 0.5 and 0.3 -> 3, 0 -> 3.
  EXPECT_EQ(capture([&] { out_print_log2_histogram(a.data(), 5, 1, 4); }),
            "   2 1\n   1 0\n   0 1\n  -1 3\n");
  // Two columns, the second all zero: its five zeros go to the last bin.
  const Vec b = {1.0, 0.5, 0.3, 0.0, 4.0, 0, 0, 0, 0, 0};
  // Both columns share the scale set by the overall maximum 4, so the labels start at 2. With two
  // bins, the four values below 4 in the first column collect in the last one.
  EXPECT_EQ(capture([&] { out_print_log2_histogram(b.data(), 5, 2, 2); }),
            "   2 1 0\n   1 4 5\n");
  const Vec z(6, 0.0);
  // Without a non-zero value there is no maximum to take a logarithm of, and nothing is printed.
  EXPECT_EQ(capture([&] { out_print_log2_histogram(z.data(), 3, 2, 4); }), "");
  // Count field as wide as the largest count.
  Vec many(12, 1.0);
  EXPECT_EQ(capture([&] { out_print_log2_histogram(many.data(), 12, 1, 1); }), "   0 12\n");
}

// List i runs from idx[start[i]] up to, not including, idx[start[i + 1]], so start has one entry
// more than there are lists. Stored indices count from 0 and are printed from 1: entries 0 and 2
// appear as 1 and 3.
TEST(SmallPrinters, IndexListsAndPatterns) {
  const int idx[] = {0, 2, 1};
  const int start[] = {0, 2, 3};
  EXPECT_EQ(capture([&] { out_print_index_lists(idx, start, 2, 2); }), " 1 :  1  3\n 2 :  2\n");
  const int pat[] = {0, 1, 2, 0};
  EXPECT_EQ(capture([&] { out_print_int_pattern(pat, 2, 2); }), ".*\n*.\n");
  // Zero columns still end every row with a newline; here 0 does not select a packed triangle.
  EXPECT_EQ(capture([&] { out_print_int_pattern(pat, 2, 0); }), "\n\n");
}

// Strings occupy 4 slots of pos apiece, of which the first cnt[i] are used: the second string
// marks position 3 and ignores its trailing zeros. In a marked string, an index listed once gives
// a star and one listed twice a question mark, so {1, 1, 3} becomes " ? *".
TEST(SmallPrinters, OccupationAndMarkedStrings) {
  const int pos[] = {0, 2, 0, 0, 3, 0, 0, 0};
  const int cnt[] = {2, 1};
  EXPECT_EQ(capture([&] { out_print_occupation_strings(pos, cnt, 4, 2); }),
            " '* * '\n '   *'\n");
  const int l0[] = {1, 1, 3};
  const int* lists[] = {l0};
  const int c1[] = {3};
  EXPECT_EQ(capture([&] { out_print_marked_strings(lists, c1, 4, 1); }), " ' ? *'\n");
}

TEST(SmallPrinters, PairPackedArrays) {
  // Two functions give three index pairs 00, 01 and 11, and three pairs give 3 * 4 / 2 = 6 pairs
  // of pairs. Two doubles per element make 12.
  Vec a(12);
  for (int e = 0; e < 6; ++e) {
    a[2 * e] = e;
    a[2 * e + 1] = 0.0 - 0.5 * e; // +0 for e = 0
  }
  // The first pair runs fastest, up to the second: element q(q + 1)/2 + p belongs to pairs p and
  // q. For p = 1 and q = 2 this is element 4, printed as 0 1 1 1.
  EXPECT_EQ(capture([&] { out_print_packed4_pairs(a.data(), 2); }),
            " 0  0  0  0   0.00000000   0.00000000\n"
            " 0  0  0  1   1.00000000  -0.50000000\n"
            " 0  1  0  1   2.00000000  -1.00000000\n"
            " 0  0  1  1   3.00000000  -1.50000000\n"
            " 0  1  1  1   4.00000000  -2.00000000\n"
            " 1  1  1  1   5.00000000  -2.50000000\n");
  // The same twelve doubles are read as two blocks of three pairs, with the block number in the
  // third column. Element 3 * 1 + 1 = 4 is pair 0 1 of block 1.
  EXPECT_EQ(capture([&] { out_print_packed_pair_blocks(a.data(), 2, 2); }),
            " 0  0  0   0.00000000   0.00000000\n"
            " 0  1  0   1.00000000  -0.50000000\n"
            " 1  1  0   2.00000000  -1.00000000\n"
            " 0  0  1   3.00000000  -1.50000000\n"
            " 0  1  1   4.00000000  -2.00000000\n"
            " 1  1  1   5.00000000  -2.50000000\n");
}

} // namespace
}  // namespace matrix_printers_test
} // namespace talvero
