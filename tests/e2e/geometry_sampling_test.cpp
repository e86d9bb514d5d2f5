// End-to-end sampling tasks on model surfaces: unique structures (UNIQ) of
// rotated, permuted and mirrored copies of a cluster.
#include "molecules.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using talvero::test::ChildResult;
using talvero::test::count_of;
using talvero::test::run_command;
using talvero::test::write_temp_file;

ChildResult run(const std::string& input, int np = 1) {
  std::string line = "basis=" + talvero::test::source_dir() + "/data/basis ";
  if (np > 1) line += talvero::test::mpiexec_exe() + " -n " + std::to_string(np) + " ";
  return run_command(line + talvero::test::talvero_exe() + " " + write_temp_file(input));
}

// "$molecule" group of argon atoms at the points (bohr).
std::string argon(const std::vector<double>& xyz) {
  std::ostringstream s;
  s.precision(17);
  s << "$molecule units=b\n cartesian\n";
  for (std::size_t i = 0; i < xyz.size(); i += 3)
    s << " 18 " << xyz[i] << " " << xyz[i + 1] << " " << xyz[i + 2] << "\n";
  s << "$end\n";
  return s.str();
}

// A chiral five-atom cluster (no two distances equal) and another one.
const std::vector<double> kClusterA = {0.0, 0.0, 0.0, 7.1, 0.0, 0.0, 0.6, 6.6, 0.0,
                                       1.1, 2.1, 6.2, 4.0, 4.3, 3.1};
const std::vector<double> kClusterB = {0.0, 0.0, 0.0, 7.0, 0.0, 0.0, 3.5, 6.1, 0.0,
                                       3.5, 2.0, 5.7, 3.5, 2.0, -5.7};

// The cluster turned, shifted and its atoms listed in another order.
std::vector<double> rotated_permuted(std::vector<double> xyz, std::uint32_t seed) {
  talvero::test::move_rigidly(xyz.data(), static_cast<int>(xyz.size() / 3), seed,
                              {0.3, -1.2, 2.0});
  const int order[5] = {3, 0, 4, 2, 1};
  std::vector<double> p;
  for (int i : order) p.insert(p.end(), xyz.begin() + 3 * i, xyz.begin() + 3 * i + 3);
  return p;
}

std::vector<double> mirrored(std::vector<double> xyz) {
  for (std::size_t i = 0; i < xyz.size(); i += 3) xyz[i] = -xyz[i];
  return xyz;
}

TEST(GeometrySampling, UniqueStructuresOfCopiesOfOneCluster) {
  const std::string header = "$system memory=16 disk=-8 $end\n$control task=uniq $end\n";
  const ChildResult r =
      run(header + argon(kClusterA) + argon(rotated_permuted(kClusterA, 7)) + argon(kClusterB) +
          argon(mirrored(rotated_permuted(kClusterA, 11))) + "$uniq file=- $end\n");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("\n 4 molecules\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n     1 =>     1\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n     2 =      1 "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n     3 =>     2\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n     4 =      1 "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n 2 unique\n"), std::string::npos) << r.out;
  // A, A, B, A: class 1 (three members) is followed once by class 2, class 2
  // once by class 1.
  EXPECT_NE(r.out.find("\n    1 [   3] :    2 (   1)\n    2 [   1] :    1 (   1)\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(count_of(r.out, "MOL>$molecule"), 2u);
  EXPECT_EQ(r.out.find("does not read"), std::string::npos) << r.out;

  // A single structure is one class without transitions.
  const ChildResult one = run(header + argon(kClusterB));
  ASSERT_EQ(one.status, 0) << one.out;
  EXPECT_NE(one.out.find("\n     1 =>     1\n"), std::string::npos) << one.out;
  EXPECT_NE(one.out.find("\n    1 [   1] :\n"), std::string::npos) << one.out;
}

TEST(GeometrySampling, UniqueStructuresFilesAndBadInput) {
  const std::string header = "$system memory=16 disk=-8 $end\n$control task=uniq $end\n";
  const std::string dir = talvero::test::make_temp_dir();
  const ChildResult f = run(header + argon(kClusterA) + argon(kClusterB) + "$uniq file=" + dir +
                            "/class%02d.inp $end\n");
  ASSERT_EQ(f.status, 0) << f.out;
  for (const char* name : {"/class01.inp", "/class02.inp"}) {
    std::ifstream in(dir + name);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(count_of(text.str(), "$molecule"), 1u) << name;
  }

  struct Case {
    std::string input, message;
  } cases[] = {
      {header + argon(kClusterA) + argon({0, 0, 0, 7, 0, 0}), " N = 2 != 5 ?"},
      {header + argon(kClusterA) + "$uniq file=a%s%d $end\n", "$uniq file = \"a%s%d\"?"},
      {header, "UNIQ needs at least one $molecule group"},
  };
  for (const Case& c : cases) {
    const ChildResult r = run(c.input);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
  }
}

} // namespace
