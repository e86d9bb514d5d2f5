// The least-squares Fock fit of the CIS two-electron part: the normal
// equations and their solution against a dense design-matrix least-squares
// problem written here, the closed form of one occupied and one virtual
// orbital, exact recovery of integrals that have the fitted form, and the
// dispatcher's word, which prints the fit and hands on no energy.
#include "correlation/incore/incore_dispatch.hpp"
#include "correlation/incore/incore_solvers.hpp"
#include "correlation/incore_kernels/cis_matrix.hpp"
#include "dense_incore_reference.hpp"
#include "incore_record_set.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>

namespace talvero {
namespace incore_hcis_test {
namespace {

using namespace test::dense_incore;

size_t pair_index(int x, int y) {
  return x >= y ? size_t(x) * (x + 1) / 2 + y : size_t(y) * (y + 1) / 2 + x;
}
size_t kidx(int o, int v, int i, int j, int a, int b) {
  return ((size_t(i) * o + j) * v + a) * v + b;
}
size_t jidx(int o, int v, int j, int a, int i, int b) {
  return ((size_t(j) * v + a) * o + i) * v + b;
}

// The fitted form of an ordered pair: d_ij X_ab - d_ab Y_ij.
double model(const Vec& u, int o, int i, int j, int a, int b) {
  const size_t nocc = size_t(o) * (o + 1) / 2;
  double x = 0.0;
  if (i == j) x += u[nocc + pair_index(a, b)];
  if (a == b) x -= u[pair_index(i, j)];
  return x;
}

// Dense least squares over the design matrix (one row per ordered pair):
// A^T A, A^T f and the minimum-norm solution, the shift direction n (ones
// on the diagonal elements of Y and X) fixed by solving
// (A^T A + n n^T) u = A^T f with Gaussian elimination.
struct dense_fit {
  Vec AtA, Atf, u;
};

dense_fit dense_least_squares(const Vec& K, const Vec& J, int o, int v) {
  const size_t nocc = size_t(o) * (o + 1) / 2, d = nocc + size_t(v) * (v + 1) / 2;
  dense_fit r{Vec(d * d, 0.0), Vec(d, 0.0), Vec(d, 0.0)};
  Vec row(d);
  for (int i = 0; i < o; ++i)
    for (int a = 0; a < v; ++a)
      for (int j = 0; j < o; ++j)
        for (int b = 0; b < v; ++b) {
          std::fill(row.begin(), row.end(), 0.0);
          if (i == j) row[nocc + pair_index(a, b)] += 1.0;
          if (a == b) row[pair_index(i, j)] -= 1.0;
          const double f = 2.0 * K[kidx(o, v, i, j, a, b)] - J[jidx(o, v, j, a, i, b)];
          for (size_t p = 0; p < d; ++p) {
            r.Atf[p] += row[p] * f;
            for (size_t q = 0; q < d; ++q) r.AtA[p * d + q] += row[p] * row[q];
          }
        }
  Vec n(d, 0.0);
  for (int i = 0; i < o; ++i) n[pair_index(i, i)] = 1.0;
  for (int a = 0; a < v; ++a) n[nocc + pair_index(a, a)] = 1.0;
  Vec M(d * d);
  for (size_t p = 0; p < d; ++p)
    for (size_t q = 0; q < d; ++q) M[p * d + q] = r.AtA[p * d + q] + n[p] * n[q];
  Vec x = r.Atf;
  for (size_t c = 0; c < d; ++c) {
    size_t piv = c;
    for (size_t p = c + 1; p < d; ++p)
      if (std::fabs(M[p * d + c]) > std::fabs(M[piv * d + c])) piv = p;
    for (size_t q = 0; q < d; ++q) std::swap(M[c * d + q], M[piv * d + q]);
    std::swap(x[c], x[piv]);
    for (size_t p = c + 1; p < d; ++p) {
      const double m = M[p * d + c] / M[c * d + c];
      for (size_t q = c; q < d; ++q) M[p * d + q] -= m * M[c * d + q];
      x[p] -= m * x[c];
    }
  }
  for (size_t c = d; c-- > 0;) {
    double s = x[c];
    for (size_t q = c + 1; q < d; ++q) s -= M[c * d + q] * r.u[q];
    r.u[c] = s / M[c * d + c];
  }
  return r;
}

// The numbers printed after label up to the next label line.
Vec printed_block(const std::string& out, const std::string& label, int count) {
  const std::size_t at = out.find("\n" + label + "\n");
  EXPECT_NE(at, std::string::npos) << label << " not printed:\n" << out;
  Vec x(static_cast<size_t>(count), 0.0);
  if (at == std::string::npos) return x;
  std::istringstream in(out.substr(at + label.size() + 2));
  for (double& y : x) in >> y;
  return x;
}

TEST(IncoreHcis, NormalEquationsAndFitAgainstDenseLeastSquares) {
  test::init_runtime(16, 16);
  const struct {
    int o, v;
    unsigned seed;
  } cases[] = {{1, 1, 3}, {2, 3, 5}, {3, 2, 7}, {3, 4, 11}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.o) + " x " + std::to_string(c.v));
    const size_t n = size_t(c.o) * c.o * c.v * c.v;
    const Vec K = random_array(n, c.seed), J = random_array(n, c.seed + 100);
    const dense_fit ref = dense_least_squares(K, J, c.o, c.v);
    const size_t d = ref.u.size();
    Vec g(d), Nm(d * (d + 1) / 2);
    ick_hcis_normal_equations(g.data(), Nm.data(), K.data(), J.data(), c.o, c.v);
    for (size_t p = 0; p < d; ++p) {
      EXPECT_NEAR(g[p], ref.Atf[p], 1e-12) << p;
      for (size_t q = 0; q <= p; ++q)
        EXPECT_NEAR(Nm[p * (p + 1) / 2 + q], ref.AtA[p * d + q], 1e-12) << p << " " << q;
    }
    int dropped = -1;
    const Vec u = icc_hcis_fit(K.data(), J.data(), c.o, c.v, &dropped);
    EXPECT_EQ(dropped, 0);
    EXPECT_LT(max_abs_diff(u, ref.u), 1e-10);
  }
}

// One occupied and one virtual orbital: the single element f is split
// evenly, +f/2 on the virtual and -f/2 on the occupied diagonal.
TEST(IncoreHcis, OneByOneSplitsTheElementEvenly) {
  test::init_runtime(16, 16);
  const System s = make_system(1, 1, 17);
  const icc_record_set r = test::write_incore_records(s);
  const double f = 2.0 * s.Rvvoo[0] - s.Rvovo[0];
  ASSERT_GT(std::fabs(f), 1e-3);
  const Vec u = icc_hcis_fit(s.Rvvoo.data(), s.Rvovo.data(), 1, 1);
  EXPECT_NEAR(u[0], -0.5 * f, 1e-13);
  EXPECT_NEAR(u[1], 0.5 * f, 1e-13);
  const std::string out = test::capture_stdout([&] { icc_solve_hcis(r); });
  EXPECT_NEAR(printed_block(out, "Foo:", 1)[0], -0.5 * f, 1e-8) << out;
  EXPECT_NEAR(printed_block(out, "Fvv:", 1)[0], 0.5 * f, 1e-8) << out;
  icc_free_records(r);
}

// Integrals whose combination 2(ia|jb) - (ij|ab) is exactly
// d_ij X_ab - d_ab Y_ij are fitted without residual, and the fitted X and Y
// differ from the generating ones only by one common diagonal shift.
TEST(IncoreHcis, ExactlyRepresentableIntegralsAreReproduced) {
  test::init_runtime(16, 16);
  const int o = 3, v = 4;
  const size_t n = size_t(o) * o * v * v, nocc = size_t(o) * (o + 1) / 2;
  const size_t d = nocc + size_t(v) * (v + 1) / 2;
  const Vec u0 = random_array(d, 23);
  const Vec J = random_array(n, 29);
  Vec K(n);
  for (int i = 0; i < o; ++i)
    for (int j = 0; j < o; ++j)
      for (int a = 0; a < v; ++a)
        for (int b = 0; b < v; ++b)
          K[kidx(o, v, i, j, a, b)] =
              0.5 * (model(u0, o, i, j, a, b) + J[jidx(o, v, j, a, i, b)]);
  const Vec u = icc_hcis_fit(K.data(), J.data(), o, v);
  double worst = 0.0;
  for (int i = 0; i < o; ++i)
    for (int j = 0; j < o; ++j)
      for (int a = 0; a < v; ++a)
        for (int b = 0; b < v; ++b)
          worst = std::max(worst, std::fabs(model(u, o, i, j, a, b) - model(u0, o, i, j, a, b)));
  EXPECT_LT(worst, 1e-10);
  // u - u0 is the shift c on every diagonal element and zero elsewhere.
  const double c = u[0] - u0[0];
  for (int i = 0; i < o; ++i)
    for (int j = 0; j <= i; ++j)
      EXPECT_NEAR(u[pair_index(i, j)] - u0[pair_index(i, j)], i == j ? c : 0.0, 1e-10);
  for (int a = 0; a < v; ++a)
    for (int b = 0; b <= a; ++b)
      EXPECT_NEAR(u[nocc + pair_index(a, b)] - u0[nocc + pair_index(a, b)], a == b ? c : 0.0,
                  1e-10);
}

// The word prints the fit and stops: it defines no energy to hand on.
TEST(IncoreHcis, WordPrintsTheFitAndStoresNoEnergy) {
  const test::ChildResult c = test::run_in_child([] {
    test::init_runtime(16, 16);
    const System s = make_system(2, 3, 31);
    const icc_record_set r = test::write_incore_records(s);
    double E[4] = {};
    icc_method_call call;
    call.records = r;
    call.word = "HCIS";
    call.energy = E;
    icc_run_method(call);
    std::printf("\n returned\n");
  });
  EXPECT_EQ(c.status, 1) << c.out;
  EXPECT_NE(c.out.find("\nFoo:\n"), std::string::npos) << c.out;
  EXPECT_NE(c.out.find("\nFvv:\n"), std::string::npos) << c.out;
  EXPECT_NE(c.out.find("theory R_HCIS stores no energy"), std::string::npos) << c.out;
  EXPECT_EQ(c.out.find(" returned"), std::string::npos) << c.out;
}

} // namespace
}  // namespace incore_hcis_test
} // namespace talvero
