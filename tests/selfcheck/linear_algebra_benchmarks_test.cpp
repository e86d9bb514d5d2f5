// The MULTIPLY benchmark: its repetition rule, the refused settings, the
// shown small products and the timed sums against naive triple loops; the
// eigen-solver benchmark's trace, residual and orthonormality lines and its
// eigenvalues against a slow Jacobi reference.
#include "selfcheck/linear_algebra_benchmarks.hpp"

#include "jacobi_eigen.hpp"
#include "records.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace talvero {
namespace linear_algebra_benchmarks_test {
namespace {

using i64 = std::int64_t;

// The numbers of the n lines that follow the line `label` in out.
std::vector<double> numbers_after(const std::string& out, const std::string& label, int lines,
                                  std::size_t from = 0) {
  std::vector<double> v;
  const std::string text = "\n" + out;  // a label may open the output
  std::size_t at = text.find("\n" + label + "\n", from);
  if (at == std::string::npos) return v;
  std::istringstream in(text.substr(at + label.size() + 2));
  std::string line;
  for (int k = 0; k < lines && std::getline(in, line); ++k) {
    std::istringstream row(line);
    for (double x; row >> x;) v.push_back(x);
  }
  return v;
}

// Sum of the elements of A B for the timed operands A(i, j) = 1/(i+1+j^2),
// B(k, l) = 1/(k^2+1+l), as a naive triple loop.
double timed_product_sum(int na, int nb, int nc) {
  double sum = 0;
  for (int i = 0; i < na; ++i)
    for (int l = 0; l < nc; ++l)
      for (int k = 0; k < nb; ++k) sum += 1.0 / (i + 1.0 + k * k) / (k * k + 1.0 + l);
  return sum;
}

TEST(MultiplyBenchmark, RepetitionsKeepTheWorkNearTheScale) {
  EXPECT_EQ(multiply_repetitions(1024, i64{1} << 30), 1);  // the default triple
  EXPECT_EQ(multiply_repetitions(1024, 24), 44739242);      // floor(2^30 / 24)
  EXPECT_EQ(multiply_repetitions(1, i64{4096} * 4096 * 4096), 1);  // above the scale: once
  EXPECT_EQ(multiply_repetitions(3, 7), (3 << 20) / 7);
}

TEST(MultiplyBenchmark, SettingsOutsideTheKernelsAreRefusedByKey) {
  struct Case {
    std::vector<int> nabc;
    int nnn;
    const char* fault;  // empty: accepted
  } cases[] = {
      {{1024, 1024, 1024}, 1024, ""},
      {{2, 3, 4}, 1024, ""},
      {{2, -3, 4}, 1024, "nabc value -3 (entry 2) must not be negative"},
      {{2, 3, 4, 0, 0, 0, 5, -1, 1}, 1024, "nabc value -1 (entry 8)"},
      {{40000, 40000, 40000}, 1024, "nabc triple 40000,40000,40000 needs 4800000000 matrix"},
      // Behind an empty triple a large one is never timed.
      {{0, 1, 1, 40000, 40000, 40000}, 1024, ""},
      {{1, 1, 1}, 2048, "nnn = 2048 repeats the triple 1,1,1 2147483648 times"},
      {{1, 1, 1}, 2047, ""},
      // Nothing is timed at all: only the signs count.
      {{40000, 40000, 40000}, 0, ""},
  };
  for (const Case& c : cases) {
    MultiplySettings s;
    for (std::size_t k = 0; k < c.nabc.size(); ++k) s.nabc[k] = c.nabc[k];
    s.nnn = c.nnn;
    const std::string fault = multiply_settings_fault(s);
    if (*c.fault == '\0') {
      EXPECT_EQ(fault, "") << c.nabc[0];
    } else {
      EXPECT_NE(fault.find(c.fault), std::string::npos) << fault;
      EXPECT_EQ(fault.rfind("multiply: ", 0), 0u) << fault;
    }
  }
}

TEST(MultiplyBenchmark, SmallProductsShownAndTimedSumsOfTheTriples) {
  test::init_runtime(16, 16);
  test::set_input("$multiply nabc=2,3,4, 3,2,5 nnn=1 $end\n");
  const std::string out = test::capture_stdout([] { test_multiply_benchmark(); });
  // Shown: A and B hold their storage positions, C their product.
  const int shown[2][3] = {{2, 3, 4}, {3, 2, 5}};
  std::size_t from = 0;
  for (const auto& t : shown) {
    const int na = t[0], nb = t[1], nc = t[2];
    const std::vector<double> a = numbers_after(out, "A:", na, from);
    const std::vector<double> b = numbers_after(out, "B:", nb, from);
    const std::vector<double> c = numbers_after(out, "C:", na, from);
    ASSERT_EQ(a.size(), std::size_t(na * nb)) << out;
    ASSERT_EQ(b.size(), std::size_t(nb * nc)) << out;
    ASSERT_EQ(c.size(), std::size_t(na * nc)) << out;
    // Printed row by row: element (i, j) of a matrix of r rows is i + j r.
    for (int i = 0; i < na; ++i)
      for (int j = 0; j < nb; ++j) EXPECT_EQ(a[i * nb + j], i + j * na);
    for (int k = 0; k < nb; ++k)
      for (int l = 0; l < nc; ++l) EXPECT_EQ(b[k * nc + l], k + l * nb);
    for (int i = 0; i < na; ++i)
      for (int l = 0; l < nc; ++l) {
        double ref = 0;
        for (int k = 0; k < nb; ++k) ref += (i + k * na) * double(k + l * nb);
        EXPECT_DOUBLE_EQ(c[i * nc + l], ref) << i << " " << l;
      }
    from = ("\n" + out).find("\nC:\n", from) + 4;
  }
  // Timed: M = floor(2^20 / P) and the sum of the product's elements.
  for (const auto& t : shown) {
    char head[64];
    std::snprintf(head, sizeof head, " NA=%4d, NB=%4d, NC=%4d, M=%5d: ", t[0], t[1], t[2],
                  (1 << 20) / (t[0] * t[1] * t[2]));
    const std::size_t at = out.find(head);
    ASSERT_NE(at, std::string::npos) << head << "\n" << out;
    const std::size_t sum = out.find(" sum=", at);
    ASSERT_NE(sum, std::string::npos) << out;
    const double ref = timed_product_sum(t[0], t[1], t[2]);
    EXPECT_NEAR(std::stod(out.substr(sum + 5)), ref, 1e-10 * ref) << head;
    EXPECT_NE(out.find(" t=", at), std::string::npos) << out;
  }
}

TEST(MultiplyBenchmark, EmptyTripleEndsTheTimingAndRefusedInputStops) {
  struct Case {
    const char* group;
    int status;
    int shown;   // "C:" lines
    int timed;   // " sum=" lines
    const char* line;
  } cases[] = {
      // (0, 20, 5) is too large to show but ends the timed loop at once.
      {"$multiply nabc=0,20,5, 2,2,2, 3,3,3 $end\n", 0, 2, 0, ""},
      {"$multiply nabc=2,2,2 nnn=0 $end\n", 0, 1, 0, ""},
      {"$multiply nabc=2,-2,2 $end\n", 1, 0, 0, " 'nabc' takes 0 to 1e6, not -2\n"},
      {"$multiply nabc=8,8,8 nnn=1 $end\n", 0, 1, 1, " NA=   8, NB=   8, NC=   8, M= 2048: "},
      {"$multiply nabc=1,1,1 nnn=4000000 $end\n", 1, 0, 0, "\n multiply: nnn = 4000000 repeats"},
  };
  for (const Case& c : cases) {
    const test::ChildResult r = test::run_in_child([&] {
      test::init_runtime(16, 16);
      test::set_input(c.group);
      test_multiply_benchmark();
    });
    EXPECT_EQ(r.status, c.status) << c.group << r.out;
    EXPECT_EQ(test::count_of(r.out, "\nC:\n"), c.shown) << c.group << r.out;
    EXPECT_EQ(test::count_of(r.out, " sum="), c.timed) << c.group << r.out;
    EXPECT_NE(r.out.find(c.line), std::string::npos) << c.group << r.out;
  }
}

// The benchmark's lines as numbers: "trace=" value and difference, and the
// two "rmax=" values.
struct DiagonalizationLines {
  double trace = NAN, trace_difference = NAN, rmax_residual = NAN, rmax_overlap = NAN;
};

DiagonalizationLines diagonalization_lines(const std::string& out) {
  DiagonalizationLines d;
  const std::size_t t = out.find("trace=");
  if (t != std::string::npos) {
    d.trace = std::stod(out.substr(t + 6));
    d.trace_difference = std::stod(out.substr(out.find('(', t) + 1));
  }
  const std::size_t r1 = out.find("rmax=");
  if (r1 != std::string::npos) {
    d.rmax_residual = std::stod(out.substr(r1 + 5));
    const std::size_t r2 = out.find("rmax=", r1 + 5);
    if (r2 != std::string::npos) d.rmax_overlap = std::stod(out.substr(r2 + 5));
  }
  return d;
}

TEST(DiagonalizationBenchmark, EigenpairsOfTheCubicDecayMatrix) {
  for (const int n : {1, 60}) {
    test::init_runtime(16, 16);
    test::set_input("$test n=" + std::to_string(n) + " $end\n");
    const std::string out = test::capture_stdout([] { test_diagonalization_benchmark(); });
    EXPECT_NE(out.find("\n diagonalization test, N=" + std::to_string(n) + "\n"),
              std::string::npos)
        << out;
    const DiagonalizationLines d = diagonalization_lines(out);
    EXPECT_EQ(d.trace, n);
    EXPECT_LT(std::fabs(d.trace_difference), 1e-12 * n) << out;
    EXPECT_LT(d.rmax_residual, 1e-13) << out;
    EXPECT_LT(d.rmax_overlap, 1e-13) << out;
    if (n == 1) {
      EXPECT_EQ(d.rmax_overlap, 0.0);
    }
    // The printed eigenvalues against a slow Jacobi reference of the matrix.
    std::vector<double> A(n * n), w;
    for (int j = 0; j < n; ++j)
      for (int k = 0; k < n; ++k)
        A[j * n + k] = j == k ? 1.0 : 1.0 / std::pow(std::fabs(double(j - k)), 3);
    test::jacobi_eigen(A, n, w);
    const std::vector<double> printed = numbers_after(out, "a:", n);
    ASSERT_EQ(printed.size(), std::size_t(n)) << out;
    for (int k = 0; k < n; ++k) EXPECT_NEAR(printed[k], w[k], 1e-8) << k;
    // The vectors are shown below order 200.
    EXPECT_EQ(numbers_after(out, "X:", n).size(), std::size_t(n * n));
  }
}

TEST(DiagonalizationBenchmark, OrderOutsideTheRangeIsRefused) {
  for (const char* n : {"0", "-4", "70000"}) {
    const test::ChildResult r = test::run_in_child([&] {
      test::init_runtime(16, 16);
      test::set_input(std::string("$test n=") + n + " $end\n");
      test_diagonalization_benchmark();
    });
    EXPECT_EQ(r.status, 1) << n;
    EXPECT_NE(r.out.find(std::string("*** error in '$test' reading variable 'n'\n 'n' takes 1 to 65535, not ") + n + "\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("diagonalization test"), std::string::npos) << r.out;
  }
}

} // namespace
}  // namespace linear_algebra_benchmarks_test
} // namespace talvero
