// Saddle search of OPTIMIZE (saddle=1) from water near its minimum, in
// Cartesian coordinates. Following the bend uphill leads to the linear
// structure, where a second bend of the same curvature appears (at every bent
// geometry it is a rotation); the search must stop at the linear barrier top
// instead of maximising along a stretch without bound, and must not be sent
// off the converged top along the second bend.
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace saddle_search_e2e {
namespace saddle_search_test {

using talvero::test::ChildResult;
using talvero::test::run_command;
using talvero::test::write_temp_file;

ChildResult run(const std::string& input) {
  const std::string line = "basis=" + talvero::test::source_dir() + "/data/basis ";
  return run_command(line + talvero::test::talvero_exe() + " " + write_temp_file(input));
}

std::string tagged(const std::string& out, const std::string& tag) {
  std::istringstream in(out);
  std::string line, text;
  while (std::getline(in, line))
    if (line.starts_with(tag))
      text += line.substr(tag.size()) + "\n";
  return text;
}

const char* kHeader = "$system memory=32 disk=-64 $end\n$scf convergence=1e-9 $end\n";
const char* kWater =
    "$molecule\n cartesian\n 8 0.0 0.0 0.12\n 1 0.0 0.78 -0.46\n 1 0.0 -0.76 -0.48\n$end\n";

TEST(SaddleSearch, WaterBendLeadsToTheLinearBarrier) {
  const ChildResult h =
      run(std::string(kHeader) + "$control task=hessian theory=hf basis=STO-3G $end\n" + kWater);
  ASSERT_EQ(h.status, 0) << h.out;
  const ChildResult r = run(std::string(kHeader) +
                            "$control task=optimize theory=hf basis=STO-3G $end\n"
                            "$optimize saddle=1 cartesian=1 $end\n" + kWater + tagged(h.out, "eng>"));
  ASSERT_EQ(r.status, 0) << r.out;
  const std::size_t done = r.out.find(" OPTIMIZATION CONVERGED in ");
  ASSERT_NE(done, std::string::npos) << r.out;
  // It stops when it first reaches the top (22 steps), not after bouncing
  // off it until a landing happens to count as bent.
  EXPECT_LT(std::stoi(r.out.substr(done + 27)), 40);
  // No step climbs far above the barrier, and none leaves a point whose
  // gradient has converged (0.0001) by more than a small fraction of the
  // trust radius: at the linear top the second bend is degenerate with the
  // followed one and must not send the search away again.
  std::istringstream in(r.out);
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(" Energy: ")) {
      EXPECT_LT(std::stod(line.substr(9)), -74.7) << line;
    }
    const std::size_t g = line.find("max|g| = "), d = line.find("max|d| = ");
    if (line.starts_with(" Step ") && g != std::string::npos && d != std::string::npos &&
        std::stod(line.substr(g + 9)) < 1e-4) {
      EXPECT_LT(std::stod(line.substr(d + 9)), 0.01) << line;
    }
  }
  // Peer: linear water, RHF/STO-3G, optimised bond length.
  const std::size_t at = r.out.find("MOL> Energy = ");
  ASSERT_NE(at, std::string::npos);
  EXPECT_NEAR(std::stod(r.out.substr(at + 14)), -74.8524806478, 1e-6);
}

}  // namespace saddle_search_test
} // namespace
