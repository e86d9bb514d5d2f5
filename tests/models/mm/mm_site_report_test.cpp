// The MM_1 site report: each line against values worked out by hand (block
// norms and squared sums of 3-4-5 style components), with and without the
// integer and equalised charges, and sites of rank 0 and rank 2.
#include "models/mm/mm_site_report.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace talvero::mm_site_report_test {
namespace {

// Four atoms whose arrays are packed without gaps. A site of rank L takes L(L+2) values in M, so O
// takes 3 and C takes 3 + 5 = 8, while the hydrogens take none. mu follows L1 and T follows Lt by
// the same count. Sa has one value per site and rank: 4 for O, then 10 and 20 for C. Changing a
// rank means resizing the array that goes with it.
struct Sites {
  std::vector<char> names;
  std::vector<int> z{8, 1, 6, 1};
  std::vector<double> q{-0.8, 0.4, 0.25, 0.15};
  // O rank 1; H none; C ranks 1 and 2; the last H none.
  std::vector<double> M{0.6, 0.0, 0.8, 0.0, 0.0, 1.0, 1.0, 2.0, 2.0, 0.0, 4.0};
  // O rank 1 (3 values), C ranks 1 and 2 (8 values), the last H rank 1.
  std::vector<double> mu{0.3, 0.4, 0.0, 0.0, 0.6, 0.8, 9.0, 9.0, 9.0, 9.0, 9.0, -0.1, 0.0, 0.0};
  std::vector<double> X{-1.0, 1.0, 0.0, 0.0};
  std::vector<double> Y{-0.5, 0.5, 0.125, -0.125};
  std::vector<double> Cn{2.0, 1.0, 3.0, 0.5};
  std::vector<double> S{1.5, 1.0, 4.0, 0.0};
  // O rank 1; C ranks 1 and 2.
  std::vector<double> T{1.0, 2.0, 2.0, 1.0, 2.0, 2.0, 0.0, 0.0, 0.0, 3.0, 4.0};
  std::vector<double> Sa{4.0, 10.0, 20.0};
  std::vector<int> L{1, 0, 2, 0};
  std::vector<int> L1{1, 0, 2, 1};
  std::vector<int> Lt{1, 0, 2, 0};

  // Names sit in 32-character slots, zero filled so that strcpy leaves a terminated string in
  // each.
  Sites() : names(4 * 32, '\0') {
    const char* n[] = {"O", "Hw", "Cx", "Hw"};
    for (int i = 0; i < 4; ++i) std::strcpy(names.data() + 32 * i, n[i]);
  }
  // The report points into this object's vectors, so the Sites must outlive it. Null X and Y
  // select the layout without the two extra charge columns.
  mm_site_report report(bool charges) const {
    return {names.data(), z.data(), q.data(), M.data(), mu.data(),
            charges ? X.data() : nullptr, charges ? Y.data() : nullptr,
            Cn.data(), S.data(), T.data(), Sa.data(), L.data(), L1.data(), Lt.data(), 4};
  }
};

// The five values 9.0 in the second block of mu for C do not appear here: the second line of a
// site stops after the rank 1 part. The number between bars is the norm of its block, for C rank 2
// sqrt(1 + 4 + 4 + 0 + 16) = 5.
const char* const kSiteLines =
    "   1   8 O    -0.800000  0.6000  0.0000  0.8000 |1.0000|\n"
    "                         0.3000  0.4000  0.0000 |0.5000|\n"
    "   2   1 Hw    0.400000\n"
    "   3   6 Cx    0.250000  0.0000  0.0000  1.0000 |1.0000|  1.0000  2.0000  2.0000  0.0000"
    "  4.0000 |5.0000|\n"
    "                         0.0000  0.6000  0.8000 |1.0000|\n"
    "   4   1 Hw    0.150000\n"
    "                        -0.1000  0.0000  0.0000 |0.1000|\n";

// The brackets hold a square minus a mean square: for O 2.0 * 2.0 - 1.5 = 2.5, and for its rank 1
// block 1 + 4 + 4 - 4 = 5. The result may be negative, as for C rank 1, where 9 - 10 = -1.
const char* const kEnvironmentLines =
    " s:\n"
    "   1   8 O     2.000000 [   2.5000]  1.0000  2.0000  2.0000 [  5.00]\n"
    "   2   1 Hw    1.000000 [   0.0000]\n"
    "   3   6 Cx    3.000000 [   5.0000]  1.0000  2.0000  2.0000 [ -1.00]  0.0000  0.0000"
    "  0.0000  3.0000  4.0000 [  5.00]\n"
    "   4   1 Hw    0.500000 [   0.2500]\n";

TEST(MmSiteReport, LinesOfChargesMomentsAndEnvironment) {
  const Sites s;
  const std::string out = test::capture_stdout([&] { mm_print_sites(s.report(false)); });
  EXPECT_EQ(out, std::string(" q:\n") + kSiteLines + kEnvironmentLines);
}

TEST(MmSiteReport, IntegerAndEqualisedChargesShiftTheColumns) {
  const Sites s;
  const std::string out = test::capture_stdout([&] { mm_print_sites(s.report(true)); });
  // The two extra columns take 14 characters, so the continuation lines start 14 characters
  // further right as well. The text stops inside the line of C, hence the comparison of a prefix.
  const std::string head = " q:\n"
                           "   1   8 O    -1.0 -0.50000 -0.800000  0.6000  0.0000  0.8000 |1.0000|\n"
                           "                                       0.3000  0.4000  0.0000 |0.5000|\n"
                           "   2   1 Hw    1.0  0.50000  0.400000\n"
                           "   3   6 Cx    0.0  0.12500  0.250000";
  EXPECT_EQ(out.substr(0, head.size()), head) << out;
  EXPECT_NE(out.find("   4   1 Hw    0.0 -0.12500  0.150000\n"
                     "                                      -0.1000  0.0000  0.0000 |0.1000|\n"),
            std::string::npos)
      << out;
  // The environment block is the same with and without the extra charges.
  EXPECT_NE(out.find(kEnvironmentLines), std::string::npos) << out;
}

} // namespace
} // namespace talvero::mm_site_report_test
