// The development check and table routines of the MM kernels: the
// plane-normal function against its closed form and its own difference
// check, the table files' layout, the Cartesian power tables, the switch.
#include "models/mm_terms/mm_kernel_tests.hpp"

#include "models/mm_terms/mm_site_pair_kernel.hpp"

#include "finite_difference.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace talvero {
namespace mm_kernel_tests_test {
namespace {

TEST(MmKernelTests, PlaneNormalHarmonicsValuesAndDerivatives) {
  // u along x (length 2), v in the xy plane: the normal is along z.
  const double M[3] = {0.5, -0.5, 1.0}, A[3] = {2.5, -0.5, 1.0}, B[3] = {1.5, 1.5, 1.0};
  double v[5];
  const double b = 0.7, c = 1.1, d = 1.6, e = 2.4;
  mm_plane_normal_harmonics(v, nullptr, nullptr, nullptr, nullptr, nullptr, b, c, d, e, A, B, M);
  const double f = 2.0, g = std::sqrt(5.0), nz = 4.0;
  const double R = (1 + b * (f - d)) * (1 + c * (g - e)) * std::exp(-b * (f - d) - c * (g - e));
  EXPECT_NEAR(v[0], R * nz * nz / std::sqrt(45.0), 1e-14);
  for (int m = 1; m < 5; ++m) EXPECT_NEAR(v[m], 0.0, 1e-15);
  // A general geometry: the routine's own difference check.
  const double A2[3] = {1.9, 0.4, -0.3}, B2[3] = {-0.2, 1.7, 0.8}, M2[3] = {0.1, 0.2, 0.3};
  testing::internal::CaptureStdout();
  const mm_fd_deviation dev = mm_check_plane_normal_harmonics(A2, B2, M2, b, c, d, e);
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_LT(dev.max1, 1e-8);
  EXPECT_LT(dev.max2, 1e-8);
  EXPECT_NE(printed.find("max1="), std::string::npos);
  EXPECT_NE(printed.find("max2="), std::string::npos);
}

TEST(MmKernelTests, PairBlockTableFiles) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("mm_tables_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string format = (dir / "t_v%d%d_n%d").string();
  mm_write_pair_block_table(format.c_str(), 3, 4, 1.5, 2.0, 8.0, 6.0);
  // The file of l1 = 2, l2 = 1: header, then r and min(l1, l2) + 1 values.
  std::ifstream in(dir / "t_v21_n3");
  std::string header, line;
  std::getline(in, header);
  EXPECT_EQ(header, "# na=3 a=1.500000 o=2.000000 r0=8.000000");
  int lines = 0;
  double block[15];
  while (std::getline(in, line)) {
    ++lines;
    std::istringstream s(line);
    double r, x0, x1;
    s >> r >> x0 >> x1;
    EXPECT_NEAR(r, lines * 1.5, 1e-8);
    const double O[3] = {0, 0, 0}, B[3] = {0, 0, r};
    mm_site_pair_block(block, O, B, 3, 2, 1, 1.5, 2.0, 8.0, 0);
    EXPECT_NEAR(x0, block[0], 1e-8);
    EXPECT_NEAR(x1, block[12], 1e-8);
  }
  EXPECT_EQ(lines, 4);
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    files += entry.is_regular_file();
  EXPECT_EQ(files, 16);
  // The standard sets, written in the working directory.
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  mm_write_pair_block_tables(3, 5.0);
  std::filesystem::current_path(cwd);
  EXPECT_TRUE(std::filesystem::exists(dir / "test_v33_n3_a30o30"));
  EXPECT_TRUE(std::filesystem::exists(dir / "test_v00_n4"));
  std::filesystem::remove_all(dir);
  // An unwritable name stops the run, naming the file.
  const test::ChildResult r = test::run_in_child(
      [] { mm_write_pair_block_table("/nonexistent-dir/x%d%d%d", 0, 2, 1, 1, 8, 4); });
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("\n table file '/nonexistent-dir/x000'?\n cannot write it: No such file or"
                       " directory\n"),
            std::string::npos)
      << r.out;
}

TEST(MmKernelTests, CartesianPowerTables) {
  testing::internal::CaptureStdout();
  mm_print_cart_power_tables(1);
  const std::string out = testing::internal::GetCapturedStdout();
  std::istringstream s(out);
  std::string line;
  int count = 0, raised = 0;
  while (std::getline(s, line)) {
    ++count;
    int l, i, a, b, c, k;
    ASSERT_EQ(std::sscanf(line.c_str(), "l=%d i=%d lx=%d,%d,%d kx=%d", &l, &i, &a, &b, &c, &k), 6)
        << line;
    EXPECT_EQ(l, a + b + c);
    EXPECT_EQ(k, a + 5 * b + 25 * c); // base 2L + 3
    if (line.find("i1=") != std::string::npos) ++raised;
  }
  EXPECT_EQ(count, 10); // ranks 0..2
  EXPECT_EQ(raised, 4); // ranks 0..1
  // The degree-0 triple raised in x, y, z is the first rank-1 triple of each.
  EXPECT_NE(out.find("l=0 i= 0 lx=0,0,0 kx=  0 i1= 1, 2, 3"), std::string::npos) << out;
}

TEST(MmKernelTests, PolynomialSwitch) {
  double o[3];
  mm_poly_switch(o, 0, 0.3, 1.7, 2.0, 3.0);
  EXPECT_EQ(o[0], 1.7);
  EXPECT_EQ(o[1], 0.0);
  mm_poly_switch(o, 1, 0.5, 1.7, 2.0, 3.0);
  EXPECT_NEAR(o[0], 1.7 * 0.75, 1e-15);
  EXPECT_NEAR(o[1], -0.85, 1e-15);
  for (double x : {0.3, 1.1}) {
    mm_poly_switch(o, 2, x, 1.7, 2.0, 3.5);
    EXPECT_NEAR(o[0], 1.7 * std::pow(1.0 - x / 2.0, 3.5), 1e-14);
    auto f = [](int k) {
      return [k](double y) {
        double p[3];
        mm_poly_switch(p, 2, y, 1.7, 2.0, 3.5);
        return p[k];
      };
    };
    EXPECT_NEAR(o[1], test::central_difference(f(0), x, 1e-4), 1e-9);
    EXPECT_NEAR(o[2], test::central_difference(f(1), x, 1e-4), 1e-9);
  }
}

} // namespace
}  // namespace mm_kernel_tests_test
} // namespace talvero
