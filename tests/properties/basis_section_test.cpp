// The basis description written as two groups: the shell counts per atom
// (read back as an input group) and the radial integrals of every shell.
#include "properties/basis_section.hpp"

#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"
#include "molecules.hpp"
#include "records.hpp"
#include "runtime/input_reader.hpp"
#include "spherical_reference.hpp"
#include "test_support.hpp"
#include "molecule/record_names.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace talvero {
namespace basis_section_test {
namespace {

using test::capture_stdout;
using test::gaussian_radial_integral;
using test::untagged;

class BasisSectionTest : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(16, 16); }
};

shell_input_rec make_shell(int L, std::vector<double> a, std::vector<double> c) {
  return test::shell_input(L, a, c);
}

TEST_F(BasisSectionTest, BasisGroupCountsPerAtomAndShellIntegrals) {
  // The shells are given as p, s, s, d on purpose: the writer has to sort them by l.
  const std::vector<shell_input_rec> oxygen = {
      make_shell(1, {5.0, 1.2}, {0.4, 0.7}), make_shell(0, {100.0, 15.0, 3.0}, {0.1, 0.5, 0.6}),
      make_shell(0, {0.3}, {1.0}), make_shell(2, {0.8}, {1.0})};
  const std::vector<shell_input_rec> hydrogen = {make_shell(0, {13.0, 2.0}, {0.2, 0.8}),
                                                 make_shell(0, {0.12}, {1.0}),
                                                 make_shell(1, {0.7}, {1.0})};
  // The third atom gets an empty shell list, which is the case of L = -1 and an empty line of
  // counts below.
  test::store_molecule_and_basis(
      "$molecule cartesian\n 8 0 0 0\n 1 0 0.76 0.59\n 1 0 -0.76 0.59\n$end\n",
      {oxygen, hydrogen, {}}, {0, 1, 2});
  const std::string out =
      capture_stdout([] { out_write_basis_group(rec::Molecule, rec::Basis, "nbf", "sbf", "sf>"); });
  // n lists the number of shells for l = 0 .. L, one line per atom: 2,1,1 for oxygen with two s,
  // one p and one d, then 2,1 for the first hydrogen.
  const std::string head = "\nsf>$nbf\nsf>q=8,1,1\nsf>L=2,1,-1\nsf>n=2,1,1,\nsf>  2,1,\nsf>\n"
                           "sf>o=5,5\nsf>$end\nsf>$sbf\nsf>s=\n";
  ASSERT_EQ(out.substr(0, head.size()), head) << out;

  // One line per (atom, l), one value per contracted shell of that l.
  auto moment = [](const shell_input_rec& s) {
    // Contracted sum of primitive radial integrals. The power 2 L + 2 is 2 for s, 4 for p and 6
    // for d.
    double sum = 0.0;
    for (int p = 0; p < s.n; ++p)
      sum += s.coef[0][p] * gaussian_radial_integral(2 * s.L + 2, s.exponent[p]);
    return sum;
  };
  // Atoms come in order and l ascends within an atom, so both s shells of oxygen precede its p
  // shell. Shells of equal l keep their input order.
  const std::vector<std::vector<double>> lines = {
      {moment(oxygen[1]), moment(oxygen[2])}, {moment(oxygen[0])}, {moment(oxygen[3])},
      {moment(hydrogen[0]), moment(hydrogen[1])}, {moment(hydrogen[2])}};
  std::istringstream in(out.substr(head.size()));
  std::string line;
  for (const auto& want : lines) {
    ASSERT_TRUE(std::getline(in, line));
    ASSERT_EQ(line.compare(0, 3, "sf>"), 0);
    std::istringstream values(line.substr(3));
    for (double w : want) {
      double v = 0.0;
      ASSERT_TRUE(values >> v) << line;
      EXPECT_NEAR(v, w, 1e-13 * std::fabs(w)) << line;
    }
    // A further read must fail, so a line with too many values is caught as well.
    EXPECT_FALSE(values >> line);
  }
  // The end mark follows the first hydrogen's p line directly, since an atom without shells has no
  // integrals to print.
  ASSERT_TRUE(std::getline(in, line));
  EXPECT_EQ(line, "sf>$end");
  EXPECT_FALSE(std::getline(in, line));

  // Tag removed, the first group is an input group of the counts.
  int q[3] = {}, L[3] = {}, n[8] = {}, o[2] = {};
  // The 8 is the length of the end line with its newline, so end points just past the first group.
  // Below, substr starts at 1 to skip the leading newline and therefore takes end - 1 characters.
  const std::size_t end = out.find("sf>$end\n") + 8;
  std::FILE* f_in = test::text_file(untagged(out.substr(1, end - 1), "sf>"));
  // The key is given as "l" while the text has "L", so reading it back also relies on keys
  // matching regardless of case.
  EXPECT_EQ(inp_read_group(f_in, "nbf",
                           {{"q", INP_INT, 3, q},
                            {"l", INP_INT, 3, L},
                            {"n", INP_INT, 8, n},
                            {"o", INP_INT, 2, o}}),
            0);
  std::fclose(f_in);
  EXPECT_EQ(std::vector<int>(q, q + 3), (std::vector<int>{8, 1, 1}));
  EXPECT_EQ(std::vector<int>(L, L + 3), (std::vector<int>{2, 1, -1}));
  // The flat list is split with L: the first L + 1 = 3 counts belong to oxygen, the next 2 to the
  // first hydrogen and none to the atom with L = -1. Five counts are read, so the sixth element
  // keeps its initial 0.
  EXPECT_EQ(std::vector<int>(n, n + 6), (std::vector<int>{2, 1, 1, 2, 1, 0}));
  EXPECT_EQ(o[0], 5);
  EXPECT_EQ(o[1], 5);
}

TEST_F(BasisSectionTest, BasisGroupOfOneAtomHasNoTrailingComma) {
  test::store_molecule_and_basis("$molecule cartesian\n 2 0 0 0\n$end\n",
                                 {{make_shell(0, {1.5}, {1.0}), make_shell(1, {0.9}, {1.0})}},
                                 {0});
  // A null second name suppresses the group of integrals, so the output ends after the counts.
  EXPECT_EQ(capture_stdout(
                [] { out_write_basis_group(rec::Molecule, rec::Basis, "ndf", nullptr, "df>"); }),
            "\ndf>$ndf\ndf>q=2\ndf>L=1\ndf>n=1,1\ndf>o=1,1\ndf>$end\n");
}

} // namespace
}  // namespace basis_section_test
} // namespace talvero
