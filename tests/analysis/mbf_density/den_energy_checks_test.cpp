// Developer checks of the denominator model: each check's printed largest
// deviation is at truncation (central differences, step 2^-12) or rounding
// (transposed kernel pairs) level, the printed lines come in their number
// and order, the inputs are left as they were, and the printed Hessian
// spectrum equals that of a Hessian assembled in the test from
// Hessian-vector products.
#include "analysis/mbf_density/den_energy_checks.hpp"

#include "analysis/mbf_density/den_energy_model.hpp"
#include "analysis/mbf_fock/oos_gauss_newton.hpp"
#include "den_energy_cases.hpp"
#include "finite_difference.hpp"
#include "jacobi_eigen.hpp"
#include "random_data.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace talvero {
namespace den_energy_checks_test {

using dvec = std::vector<double>;
using test::DenEnergyCase;

// Each test starts the runtime in SetUp, so it can run alone or in any order.
class DenEnergyChecks : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(8, 1); }
};

// The numbers printed right after every occurrence of label.
dvec values_after(const std::string& out, const std::string& label) {
  // strtod skips blanks and line breaks and stops at the first character that is not part of a
  // number, so a label may be followed by further text. No occurrence gives an empty vector, which
  // is why callers check the size or read through at(0), which throws.
  dvec v;
  for (std::size_t p = out.find(label); p != std::string::npos; p = out.find(label, p + 1))
    v.push_back(std::strtod(out.c_str() + p + label.size(), nullptr));
  return v;
}
// The number in parentheses on every line that starts with head.
dvec differences_on(const std::string& out, const std::string& head) {
  dvec v;
  for (std::size_t p = out.find(head); p != std::string::npos; p = out.find(head, p + 1)) {
    // The search begins past head because head may hold a parenthesis itself: with "G(" the
    // indices' own bracket is skipped and the next one opens the difference.
    const std::size_t open = out.find('(', p + head.size());
    v.push_back(std::strtod(out.c_str() + open + 1, nullptr));
  }
  return v;
}
// Largest magnitude in v. An empty vector gives 0 and would pass any upper bound, so the tests
// also check the number of lines or values they expect.
double largest(const dvec& v) {
  double m = 0.0;
  for (double x : v) m = std::fmax(m, std::fabs(x));
  return m;
}
int lines_starting(const std::string& out, const std::string& head) {
  // The first line of the output has no line break before it, so it is tested apart from the rest.
  // A head ending in a line break, such as "H: \n", matches only lines that hold nothing more.
  int k = out.compare(0, head.size(), head) == 0 ? 1 : 0;
  return k + test::count_of(out, "\n" + head);
}

// Denominators solved for the case's own F and the given constraint type. The fit overwrites its
// starting values, so it works on a copy of c.e0 and the case stays reusable.
dvec solved(const DenEnergyCase& c, int ctype) {
  dvec e = c.e0;
  oos_gauss_newton_fit(e.data(), c.F.data(), c.v(), c.u(), nullptr, c.offs.data(), c.N, 0.0, 1e-14,
                       c.count, ctype, 400, -1);
  return e;
}

// The error of a central difference scales with the step squared, here 2^-24 or about 6e-8, times
// a third derivative over 6.
constexpr double kTruncation = 1e-6; // central differences at 2^-12 here: about 1e-8

TEST_F(DenEnergyChecks, EnergyGradientAndHessianChecks) {
  const DenEnergyCase c = test::den_energy_general_case();
  const int P = static_cast<int>(c.packed());
  const double wQ = 0.7, wq = 0.3, wa = 0.2;
  dvec e = solved(c, 1);
  const dvec F0 = c.F;
  const std::string out = test::capture_stdout([&] {
    oos_denominator_energy_fd_check(c.F.data(), c.H.data(), e.data(), c.v(), c.u(), c.offs.data(),
                                    c.N, wQ, wq, wa, 1e-13, c.count, 1, 3, 2);
  });
  EXPECT_EQ(c.F, F0);
  EXPECT_EQ(out.find("E0="), 0u); // the evaluation at F with print 2 comes first
  EXPECT_EQ(lines_starting(out, "G("), P);
  // Two such headings per packed element in this mode; the mode 0 test below expects one.
  EXPECT_EQ(lines_starting(out, "H: \n"), 2 * P);
  EXPECT_EQ(lines_starting(out, "dH:"), P);
  EXPECT_LT(largest(differences_on(out, "G(")), kTruncation);
  const dvec diff = values_after(out, "diff: max = ");
  ASSERT_EQ(diff.size(), 1u);
  EXPECT_LT(diff[0], kTruncation);
  // The leading line break in the label restricts the match to lines that begin with "max=".
  const dvec rows = values_after(out, "\nmax=");
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(P));
  EXPECT_LT(largest(rows), kTruncation);
  const dvec dH = values_after(out, "dH(MAX) = ");
  ASSERT_EQ(dH.size(), 1u);
  EXPECT_LT(dH[0], kTruncation);
  // The summary must agree with the largest row maximum to within half its own value: a printed
  // 2e-8 accepts rows between 1e-8 and 3e-8.
  EXPECT_NEAR(dH[0], largest(rows), 0.5 * dH[0]);
  const dvec asym = values_after(out, "H: (");
  ASSERT_EQ(asym.size(), 1u);
  EXPECT_LT(asym[0], 1e-12); // the analytic rows form a symmetric Hessian
  // The printed extreme eigenvalues against the Hessian assembled here from
  // products with the unit directions.
  dvec Hd(static_cast<std::size_t>(P) * P), col(P), S(P);
  // idx follows the packed order (0,0), (1,0), (1,1), (2,0) and so on, so it numbers directions
  // and gradient components alike.
  for (int r = 0, idx = 0; r < c.n; ++r)
    for (int k = 0; k <= r; ++k, ++idx) {
      S.assign(P, 0.0);
      // A packed off-diagonal entry stands for both F_rk and F_kr. Half in each gives the
      // direction the same total weight as a diagonal one; with 1.0 the assembled matrix would not
      // be symmetric.
      S[idx] = k == r ? 1.0 : 0.5;
      // A fresh copy for each direction, because the product takes e through a writable pointer
      // and every column must belong to the same denominators.
      dvec ee = e;
      oos_denominator_energy_hessian_vector(col.data(), c.F.data(), S.data(), c.H.data(),
                                            ee.data(), c.v(), c.N, wQ, wq, wa, c.u(),
                                            c.offs.data(), c.count, 1, 3);
      for (int q = 0; q < P; ++q) Hd[idx + static_cast<std::size_t>(P) * q] = col[q];
    }
  // Direction b, component a (b > a) overwrites its mirror image. This makes the matrix exactly
  // symmetric before it is diagonalised, removing rounding differences between the two triangles.
  for (int a = 0; a < P; ++a) // the lower triangle, as the check packs it
    for (int b = a + 1; b < P; ++b)
      Hd[a + static_cast<std::size_t>(P) * b] = Hd[b + static_cast<std::size_t>(P) * a];
  dvec w;
  test::jacobi_eigen(Hd, P, w);
  const std::size_t h = out.find("\nh: ");
  ASSERT_NE(h, std::string::npos);
  char* end = nullptr;
  // The offset 4 is the length of the label. The first strtod leaves end behind the lower value,
  // and the second reads on from there, so lo must be declared before hi.
  const double lo = std::strtod(out.c_str() + h + 4, &end), hi = std::strtod(end, nullptr);
  EXPECT_NEAR(lo, w.front(), 1e-7);
  EXPECT_NEAR(hi, w.back(), 1e-7);
  EXPECT_NE(out.find("\nC:\n"), std::string::npos);
}

TEST_F(DenEnergyChecks, EnergyCheckModeZeroPrintsRowsOnly) {
  const DenEnergyCase c = test::den_energy_general_case(false);
  const int P = static_cast<int>(c.packed());
  dvec e = solved(c, 2);
  const std::string out = test::capture_stdout([&] {
    oos_denominator_energy_fd_check(c.F.data(), c.H.data(), e.data(), c.v(), c.u(), c.offs.data(),
                                    c.N, 0.7, 0.3, 0.2, 1e-13, c.count, 2, 1, 0);
  });
  EXPECT_EQ(lines_starting(out, "H: \n"), P);
  EXPECT_EQ(out.find("dH"), std::string::npos);
  EXPECT_EQ(out.find("\nh: "), std::string::npos);
  EXPECT_EQ(out.find("H: ("), std::string::npos);
  EXPECT_LT(values_after(out, "diff: max = ").at(0), kTruncation);
  const std::size_t E = out.find("E = ");
  ASSERT_NE(E, std::string::npos);
  EXPECT_LT(E, out.find("G:\n"));
}

TEST_F(DenEnergyChecks, ImplicitDerivativeChecks) {
  // Constraint type 1 is used by the energy and residual kernel checks in this file.
  for (const int ctype : {0, 2, 3}) {
    const DenEnergyCase c = test::den_energy_general_case();
    const int P = static_cast<int>(c.packed());
    const dvec a = test::random_values(c.n, 17);
    for (const bool with_a : {true, false}) {
      // Starts from the unsolved e0 on purpose: the check has to solve the denominators itself,
      // which the last comparison in this loop confirms.
      dvec e = c.e0;
      const std::string out = test::capture_stdout([&] {
        oos_check_total_gradient(e.data(), with_a ? a.data() : nullptr, c.A.data(), c.F.data(),
                                 c.v(), c.u(), c.N, c.offs.data(), c.count, ctype);
      });
      EXPECT_EQ(lines_starting(out, "D("), P);
      EXPECT_LT(largest(differences_on(out, "D(")), kTruncation);
      EXPECT_LT(values_after(out, "diff: max = ").at(0), kTruncation) << ctype;
      // For example, order 3 has P = 6 packed elements and so gives 14 lines.
      EXPECT_EQ(lines_starting(out, "N="), 2 * P + 2); // solves at F, F +- h per element, F
      // The solves at displaced F also move e, so agreement here depends on the closing solve at
      // the undisplaced matrix.
      EXPECT_LT(test::max_abs_difference(e, solved(c, ctype)), 1e-10); // left solved for F
    }
    dvec e = c.e0;
    std::string out = test::capture_stdout([&] {
      oos_check_total_gradient_deriv(e.data(), a.data(), c.A.data(), c.F.data(), c.S.data(), c.v(),
                                     c.N, c.u(), c.offs.data(), c.count, ctype);
    });
    EXPECT_LT(values_after(out, "diff: max = ").at(0), kTruncation) << ctype;
    EXPECT_LT(out.find("Dx:"), out.find("D1:"));
    out = test::capture_stdout([&] {
      // Continues with the e left by the preceding check instead of resetting it to e0.
      oos_check_response(e.data(), c.S.data(), c.F.data(), c.v(), c.u(), c.offs.data(), c.N,
                         c.count, ctype);
    });
    EXPECT_EQ(out.find("Fx:\n"), 0u);
    EXPECT_LT(values_after(out, "diff: max = ").at(0), kTruncation) << ctype;
    EXPECT_LT(test::max_abs_difference(e, solved(c, ctype)), 1e-10);
  }
}

TEST_F(DenEnergyChecks, ResidualKernelChecks) {
  const DenEnergyCase c = test::den_energy_general_case();
  // Different seeds keep v and de independent, so the second-derivative check is not limited to
  // equal directions.
  const dvec e = solved(c, 1), v = test::random_values(c.n, 21), de = test::random_values(c.n, 22);
  const dvec e0 = e, F0 = c.F;
  std::string out = test::capture_stdout([&] {
    oos_check_residual_matrix_deriv_symmetry(e.data(), c.F.data(), c.S.data(), c.v(), c.u(),
                                             c.offs.data(), c.N, c.count);
  });
  EXPECT_EQ(test::count_of(out, "G:\n"), 2);
  // No difference quotient enters the symmetry checks, so their bounds are at rounding level, far
  // below kTruncation.
  EXPECT_LT(values_after(out, "max=").at(0), 1e-14);
  out = test::capture_stdout([&] {
    oos_check_residual_e_deriv2_symmetry(e.data(), v.data(), c.F.data(), c.v(), c.u(),
                                         c.offs.data(), c.N, c.count);
  });
  EXPECT_LT(values_after(out, "max=").at(0), 1e-13);
  out = test::capture_stdout([&] {
    oos_check_residual_matrix_deriv_fd(e.data(), v.data(), c.F.data(), c.S.data(), c.v(), c.u(),
                                       c.N, c.offs.data(), c.count);
  });
  EXPECT_LT(values_after(out, "y: max = ").at(0), kTruncation);
  EXPECT_EQ(lines_starting(out, "y:\n"), 1);
  out = test::capture_stdout([&] {
    oos_check_residual_e_deriv2_fd(e.data(), v.data(), de.data(), c.F.data(), c.v(), c.u(), c.N,
                                   c.offs.data(), c.count);
  });
  EXPECT_LT(values_after(out, "y: max = ").at(0), kTruncation);
  out = test::capture_stdout([&] {
    oos_check_density_dot_e_grad_fd(e.data(), c.A.data(), c.F.data(), c.v(), c.u(), c.offs.data(),
                                    c.N, c.count);
  });
  const dvec fa = differences_on(out, "fa(");
  // One line per denominator, since this check differentiates by e and not by the packed elements
  // of F.
  EXPECT_EQ(fa.size(), static_cast<std::size_t>(c.n));
  EXPECT_LT(largest(fa), kTruncation);
  EXPECT_NE(out.find("g,gn,d:\n"), std::string::npos);
  // The comparison is exact: adding a step and subtracting it again could change the last bits, so
  // displaced values must not be left behind in the inputs.
  EXPECT_EQ(e, e0);
  EXPECT_EQ(c.F, F0);
}

} // namespace den_energy_checks_test
} // namespace talvero
