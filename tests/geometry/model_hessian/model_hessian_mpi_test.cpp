// The matrix-free model Hessian on every process count: applied to the
// identity it reproduces the packed matrix plus the shift, and the
// conjugate-gradient step agrees with a dense solve.
#include "geometry/model_hessian/model_hessian.hpp"

#include "model_hessian_molecules.hpp"
#include "numeric/linear_algebra/jacobi.hpp"
#include "runtime/run.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace talvero {
namespace model_hessian_mpi_test {
namespace {

// Compares the operator and the iterative solver with results derived from the packed matrix of
// path_model_hessian. Every process builds the same input and makes the same operator and solver
// calls in the same order, while results and printed text are checked on the master alone. The
// dense reference work comes after the other processes have returned, so path_model_hessian runs
// only on the master here.
constexpr double kShift = 0.0009765625;

// Two waters and an ethanol, apart: more atoms than processes, terms across
// the process boundaries.
test_molecule cluster() {
  std::vector<test_molecule> m = model_hessian_molecules();
  test_molecule c{{}, {}, "cluster"};
  const double shift[3][3] = {{0, 0, 0}, {5.5, 0.3, 0.2}, {-0.4, 6.1, 1.0}};
  // Ethanol comes first, then two waters: 9 + 3 + 3 = 15 atoms and 45 coordinates.
  const int pick[3] = {1, 0, 0};
  for (int k = 0; k < 3; ++k) {
    const test_molecule& s = m[pick[k]];
    for (int a = 0; a < s.n(); ++a) {
      c.z.push_back(s.z[a]);
      // The last term adds the same offset to all atoms of a fragment, so its inner geometry is
      // kept: fragment 2 moves by 6.1 + 0.2 = 6.3 in y.
      for (int p = 0; p < 3; ++p) c.x.push_back(s.x[3 * a + p] + shift[k][p] + 0.1 * k * p);
    }
  }
  return c;
}

TEST(ModelHessianMpi, OperatorOnIdentityEqualsPackedMatrix) {
  const test_molecule m = cluster();
  const int n3 = 3 * m.n();
  std::vector<double> X(n3 * n3, 0.0), Y(n3 * n3, 0.0);
  // Vector j is the unit vector e_j, stored as n3 consecutive values, so vector j of Y must be
  // column j of the shifted matrix.
  for (int i = 0; i < n3; ++i) X[i * n3 + i] = 1.0;
  path_model_hessian_apply(Y.data(), X.data(), m.x.data(), m.z.data(), m.n(), n3, kShift);
  if (!run_state.master) return;
  std::vector<double> H(n3 * (n3 + 1) / 2);
  path_model_hessian(H.data(), m.x.data(), m.z.data(), m.n());
  double scale = 0.0;
  for (double v : H) scale = std::max(scale, std::fabs(v));
  for (int i = 0; i < n3; ++i)
    for (int j = 0; j < n3; ++j) {
      // The packed triangle holds only i >= j, so the indices are swapped above the diagonal: (1,
      // 3) reads element 3 * 4 / 2 + 1 = 7.
      const double h = H[i >= j ? i * (i + 1) / 2 + j : j * (j + 1) / 2 + i];
      EXPECT_NEAR(Y[j * n3 + i], h + (i == j ? kShift : 0.0), 1e-13 * scale) << i << " " << j;
    }
}

// Every process runs fn; the master's output is returned.
std::string master_output(const std::function<void()>& fn) {
  // The other processes must run fn as well, because the solver call inside it is made by all of
  // them.
  if (run_state.master) return test::capture_stdout(fn);
  fn();
  return "";
}

TEST(ModelHessianMpi, SolverMatchesDenseSolve) {
  const test_molecule m = cluster();
  const int n = m.n(), n3 = 3 * n;
  std::vector<double> g(n3), x(n3, 1.0);
  for (int i = 0; i < n3; ++i) g[i] = 0.01 * std::sin(1.7 * i + 0.3);
  const std::string out = master_output(
      [&] { path_model_hessian_solve(x.data(), g.data(), m.x.data(), m.z.data(), n, 500, kShift, 1e-10); });
  if (!run_state.master) return;
  EXPECT_EQ(test::count_of(out, "i="), 1) << out;
  // The "+" form goes with convergence; a run that ends at its iteration limit is expected to
  // print ":" instead.
  EXPECT_NE(out.find("+ g="), std::string::npos) << out;

  // Dense reference: -(H + shift I)^-1 g through the eigen-decomposition.
  std::vector<double> H(n3 * (n3 + 1) / 2), V(n3 * n3), w(n3);
  path_model_hessian(H.data(), m.x.data(), m.z.data(), n);
  // Rigid-body motions give the bare matrix zero eigenvalues; the shift lifts them to about
  // kShift, so the division by w[k] below stays finite.
  for (int i = 0; i < n3; ++i) H[i * (i + 1) / 2 + i] += kShift;
  eig_jacobi(H.data(), V.data(), w.data(), n3, 0);
  std::vector<double> ref(n3, 0.0);
  for (int k = 0; k < n3; ++k) {
    double c = 0.0;
    // Row k of V is the eigenvector that belongs to w[k].
    for (int i = 0; i < n3; ++i) c += V[k * n3 + i] * g[i];
    for (int i = 0; i < n3; ++i) ref[i] -= c / w[k] * V[k * n3 + i];
  }
  double norm = 0.0;
  for (double v : ref) norm = std::max(norm, std::fabs(v));
  for (int i = 0; i < n3; ++i) EXPECT_NEAR(x[i], ref[i], 1e-6 * norm) << i;
}

TEST(ModelHessianMpi, SolverStopsAtZeroGradientAndAtTheLimit) {
  const test_molecule m = model_hessian_molecules()[1];
  const int n3 = 3 * m.n();
  std::vector<double> g(n3, 0.0), x(n3, 5.0);
  std::string out = master_output(
      [&] { path_model_hessian_solve(x.data(), g.data(), m.x.data(), m.z.data(), m.n(), 50, kShift, 1e-6); });
  if (run_state.master) {
    EXPECT_EQ(out, "i=   0+ g=0.000000000000 d=0.000000000000\n");
    // x entered filled with 5.0, so zeros show that the solver sets x itself and does not take the
    // caller's values as a start.
    for (double v : x) EXPECT_EQ(v, 0.0);
  }
  for (int i = 0; i < n3; ++i) g[i] = std::cos(0.9 * i);
  out = master_output(
      [&] { path_model_hessian_solve(x.data(), g.data(), m.x.data(), m.z.data(), m.n(), 3, kShift, 1e-12); });
  if (run_state.master) {
    // Iterations count from zero, so a limit of 3 ends at index 2; rfind with position 0 tests
    // that the output starts with this text.
    EXPECT_EQ(out.rfind("i=   2: g=", 0), 0u) << out;
  }
  // No iterations: nothing printed, x = 0.
  out = master_output(
      [&] { path_model_hessian_solve(x.data(), g.data(), m.x.data(), m.z.data(), m.n(), 0, kShift, 1e-12); });
  if (run_state.master) {
    EXPECT_EQ(out, "");
    for (double v : x) EXPECT_EQ(v, 0.0);
  }
}

} // namespace
}  // namespace model_hessian_mpi_test
} // namespace talvero
