// ISOGRID task end to end on water (Hartree-Fock, STO-3G): the optimisation
// converges, the three result sections hold the points, frames and unit
// normals, two processes give the same points as one, and with two unique
// points (one on the C2 axis, one in a mirror plane) the set holds the axis
// point and the mirror pair.
#include "energy_job_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace talvero {
namespace isogrid_task_test {
namespace isogrid_task_e2e {

using test::e2e::kWater;

std::string isogrid_input(const std::string& group) {
  return "$system memory=64 disk=-64 $end\n"
         "$control task=isogrid theory=hf basis=STO-3G $end\n$scf convergence=1e-8 $end\n" +
         test::e2e::molecule_group(kWater, 1) + group;
}

// Rows of three numbers that follow the line "<tag> <key>=" up to the next
// key line.
std::vector<std::vector<double>> rows_after(const std::string& out, const std::string& head) {
  std::vector<std::vector<double>> rows;
  std::size_t at = out.find("\n" + head + "\n");
  if (at == std::string::npos) return rows;
  std::istringstream in(out.substr(at + head.size() + 2));
  std::string line;
  const std::string tag = head.substr(0, head.find(' '));
  while (std::getline(in, line) && line.rfind(tag, 0) == 0 && line.find('=') == std::string::npos &&
         line.find('$') == std::string::npos) {
    std::istringstream l(line.substr(tag.size()));
    std::vector<double> v(3);
    if (!(l >> v[0] >> v[1] >> v[2])) break;
    rows.push_back(v);
  }
  return rows;
}

TEST(IsogridTask, PointSetSectionsAgreeOnOneAndTwoProcesses) {
  const std::string input = test::write_temp_file(isogrid_input(
      "$isogrid d=0.002 n=6 iter=100\n"
      " r= 4 0.1 0.2  -4 0.3 0.1  0.2 4 0.1  0.1 -4 0.3  0.3 0.2 4  0.1 0.1 -4\n$end\n"));
  const test::ChildResult one = test::e2e::run(input);
  const test::ChildResult two = test::e2e::run(input, 2);
  ASSERT_EQ(one.status, 0) << one.out;
  ASSERT_EQ(two.status, 0) << two.out;
  EXPECT_NE(one.out.find(" It="), std::string::npos);
  EXPECT_NE(one.out.find("* U="), std::string::npos) << "the Newton stage converges";
  EXPECT_EQ(test::count_of(one.out, "ig>$isogrid"), 1);
  EXPECT_NE(one.out.find("\nig> n=6\n"), std::string::npos);
  EXPECT_EQ(one.out.find("\nig> m="), std::string::npos);
  EXPECT_NE(one.out.find("\nmg>  3   6\n"), std::string::npos);
  EXPECT_EQ(test::count_of(one.out, "\nmg>"), 1 + 3 + 4 * 6);
  const auto r = rows_after(one.out, "ig> r=");
  const auto x = rows_after(one.out, "m> x=");
  const auto z = rows_after(one.out, "m> z=");
  ASSERT_EQ(r.size(), 6u);
  EXPECT_EQ(x, r);
  ASSERT_EQ(z.size(), 6u);
  for (const auto& n : z) EXPECT_NEAR(n[0] * n[0] + n[1] * n[1] + n[2] * n[2], 1.0, 1e-7);
  for (const auto& p : r) // outside the nuclei, on a surface of a few bohr
    EXPECT_GT(std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]), 2.0);
  const auto r2 = rows_after(two.out, "ig> r=");
  ASSERT_EQ(r2.size(), 6u);
  for (int i = 0; i < 6; ++i)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(r2[i][c], r[i][c], 1e-7);
}

TEST(IsogridTask, UniquePointsOnTheAxisAndInAPlaneGiveTheirImages) {
  const std::string input = test::write_temp_file(
      isogrid_input("$isogrid d=0.002 n=3 m=2 iter=100\n c= 0 0 4  3 0 -1\n$end\n"));
  const test::ChildResult res = test::e2e::run(input, 2);
  ASSERT_EQ(res.status, 0) << res.out;
  EXPECT_NE(res.out.find(" C2v 4\n"), std::string::npos);
  EXPECT_NE(res.out.find("\nig> m=2\n"), std::string::npos);
  const auto r = rows_after(res.out, "ig> r=");
  const auto c = rows_after(res.out, "ig> c=");
  ASSERT_EQ(r.size(), 3u);
  ASSERT_EQ(c.size(), 2u);
  // The axis point stays on the axis; the plane point and its mirror image.
  EXPECT_EQ(r[0][0], 0.0);
  EXPECT_EQ(r[0][1], 0.0);
  EXPECT_EQ(r[1][1], 0.0);
  EXPECT_NEAR(r[2][0], -r[1][0], 1e-8);
  EXPECT_NEAR(r[2][2], r[1][2], 1e-8);
  // A bad count of images stops the run.
  const std::string bad = test::write_temp_file(
      isogrid_input("$isogrid d=0.002 n=4 m=2 iter=100\n c= 0 0 4  3 0 -1\n$end\n"), "bad.inp");
  const test::ChildResult stop = test::e2e::run(bad);
  EXPECT_EQ(stop.status, 1);
  EXPECT_NE(stop.out.find("N=3\n"), std::string::npos) << stop.out;
}

} // namespace
}  // namespace isogrid_task_test
} // namespace talvero
