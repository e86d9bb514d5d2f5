// Saddle search of OPTIMIZE (saddle=1) from water near its minimum, in
// Cartesian coordinates. Following the bend uphill leads to the linear
// structure, where the bend that was followed turns into a rotation; the
// search must take up the remaining bend and stop at the linear barrier top
// instead of maximising along a stretch without bound.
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
  ASSERT_NE(r.out.find(" OPTIMIZATION CONVERGED in "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" followed mode lost"), std::string::npos);
  // No step climbs far above the barrier.
  std::istringstream in(r.out);
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(" Energy: ")) {
      EXPECT_LT(std::stod(line.substr(9)), -74.7) << line;
    }
  }
  // Peer: linear water, RHF/STO-3G, optimised bond length.
  const std::size_t at = r.out.find("MOL> Energy = ");
  ASSERT_NE(at, std::string::npos);
  EXPECT_NEAR(std::stod(r.out.substr(at + 14)), -74.8524806478, 1e-6);
}

}  // namespace saddle_search_test
} // namespace
