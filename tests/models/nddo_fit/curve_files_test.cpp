// Curve files: the table read back from the file equals the written values
// to the printed precision, files of two directories do not clash, and a
// directory that does not exist stops the run with a message.
#include "models/nddo_fit/curve_files.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <vector>

namespace talvero {
namespace curve_files_test {
namespace {

std::vector<double> read_numbers(const std::string& path) {
  std::vector<double> v;
  std::FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return v;
  double x;
  while (std::fscanf(f, "%lf", &x) == 1) v.push_back(x);
  std::fclose(f);
  return v;
}

TEST(NddoCurveFiles, WritesTableIntoNamedDirectory) {
  test::init_runtime(8, 8);
  namespace fs = std::filesystem;
  const fs::path base = fs::temp_directory_path() / ("talvero_curves_" + std::to_string(getpid()));
  const fs::path d1 = base / "one", d2 = base / "two";
  fs::create_directories(d1);
  fs::create_directories(d2);
  const std::vector<double> x{0.5, 1.25, 3.0};
  const std::vector<double> t{1.0, -2.5, 0.125, 1e-3, 3.75, -0.0625}; // 3 points x 2 columns
  const std::string p1 = nddo_write_curve_file({d1.string(), "h-%02d-%02d.dat", 1, 8}, x, t, 3, 2);
  EXPECT_EQ(p1, (d1 / "h-01-08.dat").string());
  const std::vector<double> t2{7.0, 8.0, 9.0};
  nddo_write_curve_file({d2.string() + "/", "h-%02d-%02d.dat", 1, 8}, x, t2, 3, 1);
  const auto v1 = read_numbers(p1), v2 = read_numbers((d2 / "h-01-08.dat").string());
  ASSERT_EQ(v1.size(), 9u);
  ASSERT_EQ(v2.size(), 6u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(v1[3 * i], x[i], 1e-10);
    EXPECT_NEAR(v1[3 * i + 1], t[i], 1e-10);
    EXPECT_NEAR(v1[3 * i + 2], t[i + 3], 1e-10);
    EXPECT_NEAR(v2[2 * i + 1], t2[i], 1e-10);
  }
  fs::remove_all(base);
  EXPECT_EXIT(
      {
        dup2(2, 1); // the message goes to standard output
        nddo_write_curve_file({(base / "missing").string(), "e-%02d-%02d.dat", 1, 1}, x, t, 3, 1);
      },
      ::testing::ExitedWithCode(1),
      " curve file '" + (base / "missing").string() +
          "/e-01-01.dat'.\n cannot write it: No such file or directory");
}

} // namespace
}  // namespace curve_files_test
} // namespace talvero
