// FORCECONST: a Hessian built from known force constants over a coordinate
// set (with Cartesian derivatives by central differences of the coordinate
// values) gives those constants back with a vanishing residual; redundant
// and empty sets, and the rejected lists.
#include "geometry/geometry_jobs.hpp"

#include "molecules.hpp"
#include "records.hpp"
#include "test_support.hpp"
#include "geometry/record_names.hpp"
#include "report/record_names.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace talvero {
namespace force_constants_test {
namespace {

using Coordinate = std::function<double(const double*)>;

double bond(const double* x, int i, int j) {
  return std::hypot(x[3 * i] - x[3 * j], x[3 * i + 1] - x[3 * j + 1], x[3 * i + 2] - x[3 * j + 2]);
}
double angle(const double* x, int i, int j, int k) {
  double u[3], v[3];
  for (int c = 0; c < 3; ++c) u[c] = x[3 * i + c] - x[3 * j + c], v[c] = x[3 * k + c] - x[3 * j + c];
  return std::acos((u[0] * v[0] + u[1] * v[1] + u[2] * v[2]) / (bond(x, i, j) * bond(x, k, j)));
}

// Column-major n x m derivatives of the coordinates by central differences.
std::vector<double> derivatives(const std::vector<Coordinate>& q, std::vector<double> x) {
  const int n = static_cast<int>(x.size());
  std::vector<double> B(n * q.size());
  const double h = 1e-5;
  for (std::size_t i = 0; i < q.size(); ++i)
    for (int p = 0; p < n; ++p) {
      x[p] += h;
      const double up = q[i](x.data());
      x[p] -= 2 * h;
      const double down = q[i](x.data());
      x[p] += h;
      B[i * n + p] = (up - down) / (2 * h);
    }
  return B;
}

// Packed H = B F B^T for the packed m x m force constants F.
std::vector<double> hessian_from(const std::vector<double>& B, const std::vector<double>& F, int n,
                                 int m) {
  auto f = [&F](int a, int b) { return a >= b ? F[a * (a + 1) / 2 + b] : F[b * (b + 1) / 2 + a]; };
  std::vector<double> H(n * (n + 1) / 2, 0.0);
  for (int p = 0; p < n; ++p)
    for (int r = 0; r <= p; ++r)
      for (int a = 0; a < m; ++a)
        for (int b = 0; b < m; ++b) H[p * (p + 1) / 2 + r] += B[a * n + p] * f(a, b) * B[b * n + r];
  return H;
}

// The numbers between the last line "label" before "until" and "until".
std::vector<double> block_after(const std::string& out, const std::string& label,
                                const std::string& until) {
  const std::size_t end = out.rfind(until);
  const std::size_t at = out.rfind(label, end);
  std::istringstream in(out.substr(at + label.size(), end - at - label.size()));
  std::vector<double> v;
  for (double d; in >> d;) v.push_back(d);
  return v;
}

const std::vector<double> kWater = {0.0, 0.0, 0.2217, 0.0, 1.4309, -0.8867, 0.1, -1.4309, -0.8867};

class ForceConstants : public ::testing::Test {
protected:
  static void prepare(const std::vector<int>& z, const std::vector<double>& x,
                      const std::vector<double>& H, const std::string& coord) {
    test::init_runtime(16, 16);  // an empty store for each run
    test::store_model_molecule(z, x);
    test::write_doubles(rec::Hessian, H);
    // The input reader's flags: energy, gradient and Hessian given.
    test::write_ints(rec::haveE, {1, 1, 1});
    test::set_input("$coord index=" + coord + " $end\n");
  }
  static std::string run(const std::vector<int>& z, const std::vector<double>& x,
                         const std::vector<double>& H, const std::string& coord) {
    prepare(z, x, H, coord + " 0 0 0 0 0");
    return test::capture_stdout([] { opt_forceconst_job(); });
  }
};

TEST_F(ForceConstants, RecoversKnownConstants) {
  // Diatomic: F = k exactly.
  {
    const std::vector<double> x = {0.1, 0.2, -0.3, 1.0, 1.4, 0.6};
    const std::vector<double> B = derivatives({[](const double* y) { return bond(y, 0, 1); }}, x);
    const std::string out = run({6, 8}, x, hessian_from(B, {0.4321}, 6, 1), "1 1 2 0 0");
    EXPECT_NEAR(block_after(out, "A:\n", "H:\n").at(0), 0.4321, 1e-8) << out;
    EXPECT_NE(out.find("m=0\n"), std::string::npos) << out;
    EXPECT_NE(out.find("hh= 0.0000000\n"), std::string::npos) << out;
  }
  // Water: two bonds and the angle, with coupling constants; the redundant
  // set adds the H-H distance, which shows one metric eigenvalue at zero
  // and still represents the Hessian.
  const std::vector<Coordinate> q = {[](const double* y) { return bond(y, 0, 1); },
                                     [](const double* y) { return bond(y, 0, 2); },
                                     [](const double* y) { return angle(y, 1, 0, 2); }};
  const std::vector<double> F = {0.52, -0.013, 0.49, 0.021, 0.017, 0.16};
  const std::vector<double> H = hessian_from(derivatives(q, kWater), F, 9, 3);
  std::string out = run({8, 1, 1}, kWater, H, "1 1 2 0 0 1 1 3 0 0 2 2 1 3 0");
  const std::vector<double> got = block_after(out, "A:\n", "H:\n");
  ASSERT_EQ(got.size(), F.size()) << out;
  for (std::size_t k = 0; k < F.size(); ++k) EXPECT_NEAR(got[k], F[k], 2e-7) << k;
  EXPECT_NE(out.find("m=0\n"), std::string::npos) << out;
  const std::vector<double> residual = block_after(out, "H:\n", "hh=");
  ASSERT_EQ(residual.size(), 45u);
  for (double r : residual) EXPECT_NEAR(r, 0.0, 2e-8);

  out = run({8, 1, 1}, kWater, H, "1 1 2 0 0 1 1 3 0 0 2 2 1 3 0 1 2 3 0 0");
  EXPECT_NE(out.find("m=1\n"), std::string::npos) << out;
  EXPECT_NE(out.find("hh= 0.0000000\n"), std::string::npos) << out;
  const std::vector<double> s = block_after(out, "s:\n", "C:\n");
  ASSERT_EQ(s.size(), 4u);
  EXPECT_NEAR(s[0], 0.0, 1e-8);
  EXPECT_GT(s[1], 0.01);
}

TEST_F(ForceConstants, EmptyListLeavesTheHessian) {
  const std::vector<double> H = {2.0, 0.5, 1.0, 0.0, 0.0, 3.0, 0.1, 0.0, 0.0, 1.0,
                                 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 1.0};
  const std::string out = run({1, 1}, {0, 0, 0, 0, 0, 1.4}, H, "");
  EXPECT_NE(out.find("m=0\n"), std::string::npos) << out;
  // Tr(H H): diagonal squares plus twice the off-diagonal squares.
  EXPECT_NE(out.find("hh=17.5200000\n"), std::string::npos) << out;
}

TEST_F(ForceConstants, RejectsBadLists) {
  struct Case {
    std::string coord, message;
  } cases[] = {
      {"7 1 2 0 0", "coordinate 1 has kind 7"},
      {"1 1 2 0 0 2 1 2 4 0", "coordinate 2 names atom 4 (1 to 3 expected)"},
      {"1 0 2 0 0", "coordinate 1 names atom 0"},
  };
  std::string full;
  for (int k = 0; k < 3 * 48; ++k) full += " 1 1 2 0 0";
  for (const Case& c : cases) {
    const test::ChildResult r = test::run_in_child([&] {
      prepare({8, 1, 1}, kWater, std::vector<double>(45, 0.0), c.coord + " 0 0 0 0 0");
      opt_forceconst_job();
    });
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
  }
  // A list that fills the whole array has no end record.
  const test::ChildResult r = test::run_in_child([&] {
    prepare({8, 1, 1}, kWater, std::vector<double>(45, 0.0), full);
    opt_forceconst_job();
  });
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("must end with a kind-0 record within 143 coordinates"), std::string::npos)
      << r.out;
}

// Without a Hessian in the input's `energy` group (none, or one without its
// energy and gradient) the record holds the reader's zeros: the job stops
// before any table.
TEST_F(ForceConstants, StopsWithoutAGivenHessian) {
  for (const std::vector<int>& have : {std::vector<int>{1, 1, 0}, std::vector<int>{0, 0, 0}}) {
    const test::ChildResult r = test::run_in_child([&] {
      prepare({8, 1, 1}, kWater, std::vector<double>(45, 0.0), "1 1 2 0 0 0 0 0 0 0");
      test::write_ints(rec::haveE, have);
      opt_forceconst_job();
    });
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("\n FORCECONST converts a given Cartesian Hessian, and the input has none:"
                         " give the group $energy with e=, g= and h= (the $Energy section that a"
                         " task=hessian run prints, without its tags)\n"),
              std::string::npos)
        << r.out;
    for (const char* table : {"stretch", "B:", "hh="})
      EXPECT_EQ(r.out.find(table), std::string::npos) << table << "\n" << r.out;
  }
}

} // namespace
}  // namespace force_constants_test
} // namespace talvero
