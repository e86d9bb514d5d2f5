// End-to-end ORIENT: contacts of two argon atoms at the closed-form distance,
// and of two hetero-diatomic bars, whose four turns give three arrangements
// (the two crossed ones are mirror images), with their input files and lists.
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

namespace orient_e2e {
namespace orient_test {

using talvero::test::ChildResult;
using talvero::test::count_of;
using talvero::test::read_file;
using talvero::test::run_command;
using talvero::test::write_temp_file;

ChildResult run(const std::string& input) {
  return run_command(talvero::test::talvero_exe() + " " + write_temp_file(input));
}

const char* kHeader = "$system memory=16 disk=-8 $end\n$control task=orient $end\n";
// Radii: H 1.0, C 2.5, Ar 3.5 (the others filled by the reader).
const char* kRadii = "$frep p=1.0,0,0,0,0,2.5,0,0,0,0,0,0,0,0,0,0,0,3.5 $end\n";
const double kTarget = 0.015625;

std::string fixed(const char* fmt, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, fmt, v);
  return buf;
}

TEST(Orient, ArgonPairTouchesAtTheClosedFormDistance) {
  // exp(-2 (r - 3.5)) = e at r = 3.5 - ln(e)/2; all turns are one arrangement.
  const std::string z = fixed("%10.7lf", 3.5 - 0.5 * std::log(kTarget));
  const std::string mols = "$mol1 n=1 m=1 q=18 r=0,0,0 x=0,0,0 z=0,0,2 e=-1.5 $end\n"
                           "$mol2 n=1 m=1 q=18 r=1,1,1 x=1,1,1 z=1,0,0 e=-1.25 $end\n";
  for (int L : {0, 3}) {
    const ChildResult r = run(std::string(kHeader) + "$orient lz=" + std::to_string(L) +
                              ",3 $end\n" + mols + kRadii);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find(" unique: 1/" + std::to_string(L + 1) + "\n"), std::string::npos) << r.out;
    EXPECT_EQ(count_of(r.out, " =>     1  (d="), L) << r.out;
    EXPECT_NE(r.out.find("&e=-2.7500000000\nijk=  1,  1, 0 m=" + fixed("%3.0lf", L + 1.0) +
                         " z=" + z + "\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("does not read"), std::string::npos) << r.out;
  }
}

// Repulsion of two parallel C-H bars of length 2 on top of each other (C over
// C) at separation z, and the z where it reaches the target, by bisection.
double parallel_bars_contact() {
  auto energy = [](double z) {
    const double ch = std::sqrt(4.0 + z * z);
    return std::exp(-2.0 * (z - 2.5)) + std::exp(-2.0 * (z - 1.0)) +
           2.0 * std::exp(-2.0 * (ch - 1.75));
  };
  double lo = 0.0, hi = 20.0;
  for (int it = 0; it < 200; ++it) {
    const double mid = 0.5 * (lo + hi);
    (energy(mid) > kTarget ? lo : hi) = mid;
  }
  return 0.5 * (lo + hi);
}

TEST(Orient, BarsGiveThreeArrangementsWithFilesAndLists) {
  const std::string dir = talvero::test::make_temp_dir();
  const std::string input =
      std::string(kHeader) + "$orient lz=3,3 nr=2 file=bar%d%d%d_%d.in path=" + dir +
      "/%s list=bar.lst $end\n"
      "$mol1 n=2 m=1 q=6,1 r=-1,0,0,1,0,0 x=0,0,0 z=0,0,1 e=-0.5 $end\n"
      "$mol2 n=2 m=1 q=6,1 r=0,-1,3,0,1,3 x=0,0,3 z=1,0,0 e=-0.25 $end\n" + kRadii;
  const ChildResult r = run(input);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find(" unique: 3/4\n"), std::string::npos) << r.out;
  EXPECT_EQ(count_of(r.out, "  (d=-"), 1) << r.out; // a crossed pair and its mirror image
  // Multiplicities 1, 2, 1; the parallel (k = 0) contact at its own distance.
  EXPECT_NE(r.out.find("ijk=  1,  1, 0 m=  1 z=" + fixed("%10.7lf", parallel_bars_contact()) +
                       " > " + dir + "/bar110_0.in\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("ijk=  1,  1, 1 m=  2 z="), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("ijk=  1,  1, 2 m=  1 z="), std::string::npos) << r.out;
  const std::string file = read_file(dir + "/bar111_0.in");
  EXPECT_EQ(file.rfind("$press E=-0.7343750000 $end\n$press n=2 r=1.00000000,4.00000000 $end\n"
                       "$molecule\n un=b\n cart\n",
                       0),
            0u)
      << file;
  EXPECT_EQ(count_of(file, "\n/\n"), 1);
  // No number in the list name: the lists of both repetitions are appended.
  const std::string list = read_file(dir + "/bar.lst");
  EXPECT_EQ(count_of(list, "&e=-0.7500000000\n"), 3) << list;
  EXPECT_NE(list.find("bar111_0.in w*0.500000000000000\n"), std::string::npos) << list;
  EXPECT_NE(list.find("bar111_2.in w*0.5000000000\n"), std::string::npos) << list;
}

TEST(Orient, BadInputStops) {
  const std::string mol = "n=1 m=1 q=18 r=0,0,0 x=0,0,0 z=0,0,1 $end\n";
  struct Case { std::string orient, mol2, message; };
  const Case cases[] = {
      {"file=a%s", mol, "$orient file='a%s'? it may hold only up to four integer conversions"},
      {"", "n=1 m=1 q=18 r=0,0,0 x=0,0,0 z=0,0,0 $end\n", "$mol2 z: axis 1 is zero"},
      {"", "n=1 m=1 q=0 r=0,0,0 x=0,0,0 z=0,0,1 $end\n", "$mol2 q: element 0 of atom 1?"}};
  for (const Case& c : cases) {
    const ChildResult r = run(std::string(kHeader) + "$orient " + c.orient + " $end\n$mol1 " +
                              mol + "$mol2 " + c.mol2 + kRadii);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
  }
}

}  // namespace orient_test
} // namespace
