// The DMTYPE task over the processes: the pair distances dealt over the
// processes and summed onto the master give the same matrices as the
// closed forms of three hydrogen molecules (squared differences of their
// populations and of their bond density elements).
#include "models/dm_setup/dm_type_setup.hpp"

#include "input/molecule_group.hpp"
#include "runtime/run.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace talvero::dm_type_mpi_test {
namespace {

int read_molecule(const char* record, const char* path) {
  return inp_read_molecule_records(record, path, "molecule", 1, 0);
}

// The strictly packed matrix printed after "R:" that follows the head.
std::vector<double> printed_matrix(const std::string& out, const std::string& head, int n) {
  std::vector<double> v;
  const std::size_t at = out.find(head);
  if (at == std::string::npos) return v;
  std::istringstream in(out.substr(out.find("R:\n", at) + 3));
  for (int k = 0; k < n * (n - 1) / 2; ++k) {
    double x = 0;
    if (!(in >> x)) break;
    v.push_back(x);
  }
  return v;
}

TEST(DmTypeMpi, DistancesDealtOverTheProcessesMatchTheClosedForms) {
  const double fa[3][3] = {{-1.0, -0.5, -0.2}, {-0.6, -0.4, -0.9}, {-0.3, -0.7, -0.5}};
  std::vector<double> pops, bonds;
  for (const auto& f : fa) {
    // The lower eigenvector of (a b; b c) and D = 2 c c^T.
    const double lam = 0.5 * (f[0] + f[2]) - std::sqrt(0.25 * (f[0] - f[2]) * (f[0] - f[2]) + f[1] * f[1]);
    const double x = f[1], y = lam - f[0], s = std::hypot(x, y);
    pops.push_back(2 * x * x / (s * s));
    pops.push_back(2 * y * y / (s * s));
    bonds.push_back(2 * x * y / (s * s));
  }
  std::FILE* input = nullptr;
  if (run_state.master) {
    const std::string dir = test::make_temp_dir();
    std::string list = "$dmtype ab=3 $end\n$file & path = " + dir + "/*.inp\n";
    for (int m = 0; m < 3; ++m) {
      std::ostringstream t;
      t.precision(17);
      t << "$molecule units=b\n cartesian\n 1 0 0 0\n 1 0.2 0.1 " << 1.3 + 0.2 * m
        << "\n$end\n$mbf\n n = 2 0\n fa = " << fa[m][0] << " " << fa[m][1] << " " << fa[m][2]
        << "\n$end\n";
      const std::string name = "h" + std::to_string(m);
      std::ofstream(dir + "/" + name + ".inp") << t.str();
      list += " " + name + "\n";
    }
    input = test::text_file(list + "$end\n");
  }
  std::string out;
  if (run_state.master)
    out = test::capture_stdout([&] { dm_type_run(input, read_molecule); });
  else
    dm_type_run(input, read_molecule);
  if (!run_state.master) return;
  std::fclose(input);

  auto expect_matrix = [&](const std::string& head, std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const int n = static_cast<int>(values.size());
    const std::vector<double> R = printed_matrix(out, head, n);
    ASSERT_EQ(static_cast<int>(R.size()), n * (n - 1) / 2) << out;
    for (int i = 1; i < n; ++i)
      for (int j = 0; j < i; ++j)
        EXPECT_NEAR(R[i * (i - 1) / 2 + j], (values[i] - values[j]) * (values[i] - values[j]), 2e-8)
            << head << " " << i << " " << j;
  };
  expect_matrix("\n q=  1 L=0\n", pops);
  // Bonds are ordered by their value, the square of the density element.
  std::vector<double> by_value = bonds;
  std::sort(by_value.begin(), by_value.end(), [](double a, double b) { return a * a < b * b; });
  const std::vector<double> R = printed_matrix(out, "\n q=  1,  1 L=0,0\n", 3);
  ASSERT_EQ(R.size(), 3u) << out;
  for (int i = 1, k = 0; i < 3; ++i)
    for (int j = 0; j < i; ++j, ++k)
      EXPECT_NEAR(R[k], (by_value[i] - by_value[j]) * (by_value[i] - by_value[j]), 2e-8) << i << j;
  EXPECT_NE(out.find("type=h2_1_2"), std::string::npos) << out;
}

} // namespace
} // namespace talvero::dm_type_mpi_test
