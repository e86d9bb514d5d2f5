// Atom blocks from target blocks: for X = I + Q diag(z) Q^T with a random
// rotation Q, the target S = 2X - X^2 and the trace of X give X back,
// including a shift small enough to be left free and fixed by the trace.
// The trace-fixed square objective against a dense evaluation in the test,
// its derivatives against central differences, its zero at Y^2 = -D and
// the deviations its check prints.
#include "models/dm_blocks/dm_block_reconstruction.hpp"

#include "finite_difference.hpp"
#include "random_data.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace talvero {
namespace dm_block_reconstruction_test {
namespace {

// Orthonormal rows from a random matrix (Gram-Schmidt).
std::vector<double> random_rotation(unsigned seed) {
  // Row r of the 4 x 4 matrix starts at 4 * r. The sign of the determinant is left open, which
  // does no harm: flipping a row leaves the X built from it unchanged.
  std::vector<double> Q = test::random_vec(16, seed);
  for (int r = 0; r < 4; ++r) {
    for (int p = 0; p < r; ++p) {
      double d = 0;
      // Earlier rows already have length one, so d needs no division. It is taken from the partly
      // reduced row, which limits the build-up of rounding errors.
      for (int k = 0; k < 4; ++k) d += Q[4 * r + k] * Q[4 * p + k];
      for (int k = 0; k < 4; ++k) Q[4 * r + k] -= d * Q[4 * p + k];
    }
    double s = 0;
    for (int k = 0; k < 4; ++k) s += Q[4 * r + k] * Q[4 * r + k];
    for (int k = 0; k < 4; ++k) Q[4 * r + k] /= std::sqrt(s);
  }
  return Q;
}

TEST(DmBlockReconstruction, TargetOfABlockGivesTheBlockBack) {
  test::init_runtime(4, 1); // the printers report from the master
  struct Case {
    // Shifts of the eigenvalues of X from 1. They lie between -1 and 1, so the eigenvalues of X
    // lie between 0 and 2.
    double z[4];
    unsigned seed;
  };
  const Case cases[] = {{{0.9, 0.6, -0.7, -0.95}, 3},
                        {{0.8, -0.45, -0.3, 0.05}, 11}, // 0.05: a free shift
                        {{-0.2, -0.5, 0.35, 0.75}, 29}};
  for (const Case& c : cases) {
    const std::vector<double> Q = random_rotation(c.seed);
    double X[16], S[10], trace = 4;
    for (int r = 0; r < 4; ++r)
      for (int s = 0; s < 4; ++s) {
        double v = r == s ? 1.0 : 0.0;
        // The rows of Q are the eigenvectors: row k contributes z[k] times its outer product with
        // itself.
        for (int k = 0; k < 4; ++k) v += Q[4 * k + r] * c.z[k] * Q[4 * k + s];
        X[4 * r + s] = v;
      }
    // trace starts at 4 for the identity; the first case gives 4 + 0.9 + 0.6 - 0.7 - 0.95 = 3.85.
    for (double zk : c.z) trace += zk;
    for (int r = 0; r < 4; ++r)
      for (int s = 0; s <= r; ++s) {
        double xx = 0;
        for (int k = 0; k < 4; ++k) xx += X[4 * r + k] * X[4 * k + s];
        // S = 2X - X^2 = I - (X - I)^2 has the eigenvalues 1 - z^2, so it loses the signs of the
        // shifts. For z = 0.9 and z = -0.9 it holds the same 0.19, and the trace is what tells
        // them apart.
        S[r * (r + 1) / 2 + s] = 2 * X[4 * r + s] - xx;
      }
    double Y[10];
    test::capture_stdout([&] { dm_atom_block_from_target(Y, S, trace); });
    for (int r = 0; r < 4; ++r)
      for (int s = 0; s <= r; ++s)
        EXPECT_NEAR(Y[r * (r + 1) / 2 + s], X[4 * r + s], 1e-10) << c.seed << r << s;
    // A plain atom keeps its trace; a flagged one gets its block.
    const int flags[2] = {0, 1};
    const double traces[2] = {1.3, trace};
    // The plain atom takes one place and the flagged atom ten, so the second block starts at 1.
    double targets[11], out[11];
    // Differs from the trace 1.3, so the check on out[0] shows which of the two is used.
    targets[0] = 0.4;
    for (int k = 0; k < 10; ++k) targets[1 + k] = S[k];
    test::capture_stdout([&] { dm_atom_blocks_from_targets(out, targets, traces, flags, 2); });
    EXPECT_EQ(out[0], 1.3);
    // Equal to the last bit, so the flagged atom must get the same arithmetic as the direct call.
    for (int k = 0; k < 10; ++k) EXPECT_EQ(out[1 + k], Y[k]);
  }
}

// Dense 4 x 4 (row-major) trace-fixed block from the nine parameters.
std::vector<double> dense_trace_fixed(const std::vector<double>& x, double t) {
  // The parameters are the packed entries 1 to 9; entry (0,0) is not a parameter but follows from
  // the trace.
  std::vector<double> Y(16);
  for (int k = 0; k < 9; ++k) {
    // Finds the row of packed position k + 1. For k = 4 the position is 5, the search stops at i =
    // 2 because 6 > 5, and j = 5 - 3 = 2, a diagonal entry.
    int i = 0;
    while ((i + 1) * (i + 2) / 2 <= k + 1) ++i;
    const int j = k + 1 - i * (i + 1) / 2;
    Y[4 * i + j] = Y[4 * j + i] = x[k];
  }
  // Must follow the loop, since it needs the other three diagonal entries at 5, 10 and 15.
  Y[0] = t - Y[5] - Y[10] - Y[15];
  return Y;
}

std::vector<double> dense_of_packed(const double* A) {
  std::vector<double> M(16);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j <= i; ++j) M[4 * i + j] = M[4 * j + i] = A[i * (i + 1) / 2 + j];
  return M;
}

std::vector<double> dense_product(const std::vector<double>& A, const std::vector<double>& B) {
  // The zeros from the constructor are needed, as the loop only adds.
  std::vector<double> C(16);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      for (int k = 0; k < 4; ++k) C[4 * i + j] += A[4 * i + k] * B[4 * k + j];
  return C;
}

// ||Y^2 + D||^2 + sum r_ij Y_ij over the full matrices.
double dense_square_objective(const std::vector<double>& x, const double* r, const double* D,
                              double t) {
  const std::vector<double> Y = dense_trace_fixed(x, t), Y2 = dense_product(Y, Y),
                            Dd = dense_of_packed(D);
  double f = 0;
  for (int k = 0; k < 16; ++k) f += (Y2[k] + Dd[k]) * (Y2[k] + Dd[k]);
  // A null r means no linear term. The sum runs over the full matrix, so an off-diagonal r_ij
  // counts twice.
  if (r) {
    const std::vector<double> rd = dense_of_packed(r);
    for (int k = 0; k < 16; ++k) f += rd[k] * Y[k];
  }
  return f;
}

std::vector<double> square_objective_gradient(const std::vector<double>& x, const double* r,
                                              const double* D, double t) {
  // The value is dropped; differences of this gradient serve as the reference for the Hessian and
  // for gq.
  std::vector<double> g(9);
  double f;
  dm_atom_square_objective(&f, g.data(), x.data(), r, D, t);
  return g;
}

// Reads either triangle from the 45 stored entries, so the tests can loop over all index pairs.
double packed9(const double* H, int i, int j) {
  return i >= j ? H[i * (i + 1) / 2 + j] : H[j * (j + 1) / 2 + i];
}

TEST(DmBlockReconstruction, SquareObjectiveAgainstDenseEvaluationAndDifferences) {
  struct Case {
    unsigned seed;
    bool with_r;
  };
  const Case cases[] = {{5, false}, {5, true}, {17, true}};
  for (const Case& c : cases) {
    // Three neighbouring seeds give x, D and r separate data.
    const std::vector<double> x = test::random_vec(9, c.seed), D = test::random_vec(10, c.seed + 1),
                              rv = test::random_vec(10, c.seed + 2);
    const double* r = c.with_r ? rv.data() : nullptr;
    const double t = 1.3;
    double f, f2, g[9], g2[9], H[45], gq[9];
    dm_atom_square_objective(&f, g, x.data(), r, D.data(), t);
    dm_atom_square_objective_d2(&f2, g2, H, gq, x.data(), r, D.data(), t);
    EXPECT_NEAR(f, dense_square_objective(x, r, D.data(), t), 1e-12 * (1 + std::fabs(f)));
    // Value and gradient must agree exactly between the two entry points, so changing the
    // arithmetic in one of them can break this.
    EXPECT_EQ(f, f2);
    for (int i = 0; i < 9; ++i) {
      EXPECT_EQ(g[i], g2[i]);
      // Differences the dense formula and not the tested routine, so the gradient has a reference
      // of its own.
      const double fd = test::central_difference(
          [&](double u) {
            std::vector<double> y = x;
            y[i] = u;
            return dense_square_objective(y, r, D.data(), t);
          },
          x[i], 1e-3);
      EXPECT_NEAR(g[i], fd, 1e-8 * (1 + std::fabs(fd))) << c.seed << " g " << i;
      // Column i of the Hessian, from gradients already compared with the dense formula; s is a
      // displacement around zero.
      const std::vector<double> col = test::central_difference_vector([&](double s) {
        std::vector<double> y = x;
        y[i] += s;
        return square_objective_gradient(y, r, D.data(), t);
      });
      for (int j = 0; j < 9; ++j)
        EXPECT_NEAR(packed9(H, i, j), col[j], 1e-8 * (1 + std::fabs(col[j])))
            << c.seed << " H " << i << " " << j;
    }
    // Here the trace moves while the nine parameters stay fixed, which is the derivative that gq
    // holds.
    const std::vector<double> in_t = test::central_difference_vector(
        [&](double s) { return square_objective_gradient(x, r, D.data(), t + s); });
    for (int j = 0; j < 9; ++j)
      EXPECT_NEAR(gq[j], in_t[j], 1e-8 * (1 + std::fabs(in_t[j]))) << c.seed << " gq " << j;
  }
}

TEST(DmBlockReconstruction, SquareObjectiveVanishesWhereTheSquareIsMinusD) {
  const std::vector<double> x = test::random_vec(9, 41), rv = test::random_vec(10, 43),
                            v = test::random_vec(9, 47);
  const double t = -0.7;
  // D = -Y^2 from the block itself.
  const std::vector<double> Y = dense_trace_fixed(x, t), Y2 = dense_product(Y, Y);
  double D[10];
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j <= i; ++j) D[i * (i + 1) / 2 + j] = -Y2[4 * i + j];
  // The tenth argument, gq, is passed as null below, as this test has no use for the derivative in
  // t.
  double f, g[9], H[45];
  dm_atom_square_objective_d2(&f, g, H, nullptr, x.data(), nullptr, D, t);
  // f is a sum of squared residuals, so rounding of about 1e-13 in Y^2 + D leaves about 1e-26
  // here.
  EXPECT_NEAR(f, 0.0, 1e-26);
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(g[i], 0.0, 1e-13) << i;
  // With G = 0 the curvature along v is 2 ||V Y + Y V||^2, V the block move.
  std::vector<double> V = dense_trace_fixed(v, 0.0);
  // V was built with trace 0 because a parameter step keeps the trace: what it adds to the other
  // diagonal entries it takes from (0,0).
  const std::vector<double> VY = dense_product(V, Y), YV = dense_product(Y, V);
  double curvature = 0, vHv = 0;
  // Along x + s v the residual is s (VY + YV) + s^2 V^2, so the s^2 term of f is the squared norm
  // of VY + YV, and the second derivative is twice that.
  for (int k = 0; k < 16; ++k) curvature += 2 * (VY[k] + YV[k]) * (VY[k] + YV[k]);
  for (int i = 0; i < 9; ++i)
    for (int j = 0; j < 9; ++j) vHv += v[i] * packed9(H, i, j) * v[j];
  EXPECT_NEAR(vHv, curvature, 1e-12 * curvature);
  // The linear term alone remains: f = tr(r Y), g_p = tr(r B_p).
  const double* r = rv.data();
  dm_atom_square_objective(&f, g, x.data(), r, D, t);
  const std::vector<double> rd = dense_of_packed(r);
  double trY = 0;
  for (int k = 0; k < 16; ++k) trY += rd[k] * Y[k];
  EXPECT_NEAR(f, trY, 1e-13);
  for (int k = 0; k < 9; ++k) {
    int i = 0;
    while ((i + 1) * (i + 2) / 2 <= k + 1) ++i;
    const int j = k + 1 - i * (i + 1) / 2;
    // Raising Y_ii lowers Y_00 by the same amount, hence r_ii - r_00; an off-diagonal parameter
    // fills two places, hence the 2. For k = 4 this is rd[10] - rd[0], for k = 3 it is 2 * rd[9].
    const double expect = i == j ? rd[5 * i] - rd[0] : 2 * rd[4 * i + j];
    EXPECT_NEAR(g[k], expect, 1e-13) << k;
  }
}

TEST(DmBlockReconstruction, SquareObjectiveCheckPrintsStepSquaredDeviations) {
  test::init_runtime(4, 1); // the printers report from the master
  const double h2 = std::ldexp(1.0, -32); // the check's step squared
  for (const bool with_r : {false, true}) {
    const std::vector<double> x = test::random_vec(9, 61), D = test::random_vec(10, 62),
                              rv = test::random_vec(10, 63);
    const double* r = with_r ? rv.data() : nullptr;
    double f, g[9];
    dm_atom_square_objective(&f, g, x.data(), r, D.data(), 0.9);
    double worst = 0;
    const std::string out = test::capture_stdout(
        [&] { worst = dm_check_atom_square_objective(x.data(), r, D.data(), 0.9); });
    // Differences leave some rounding or step error, so exactly zero would suggest that nothing
    // was compared.
    EXPECT_GT(worst, 0.0);
    EXPECT_LT(worst, 64 * h2);
    std::istringstream in(out);
    std::string line;
    int gradient_lines = 0, deviation_rows = 0;
    auto expect_small_row = [&](const std::string& row) {
      std::istringstream values(row);
      double d;
      int count = 0;
      // Reading stops at the first text that is not a number, so a damaged row fails the count of
      // 9 below.
      while (values >> d) {
        EXPECT_LT(std::fabs(d), 64 * h2) << row;
        ++count;
      }
      EXPECT_EQ(count, 9) << row;
      ++deviation_rows;
    };
    while (std::getline(in, line)) {
      int index;
      double a, d;
      // Accepts a line only if index, value and deviation were all read. Such a line, like "gq:",
      // is followed by two rows: the analytic values and their deviations.
      if (std::sscanf(line.c_str(), "g(%d) = %lf (%lf)", &index, &a, &d) == 3) {
        // The pre-increment demands the indices 1 to 9 in order, without gaps or repeats.
        EXPECT_EQ(index, ++gradient_lines);
        EXPECT_NEAR(a, g[index - 1], 1e-10);
        EXPECT_LT(std::fabs(d), 64 * h2) << line;
      } else if (line != "gq:") {
        continue;
      }
      std::string analytic, deviation;
      // Both rows must be consumed here, or the outer loop would take them for new lines; only the
      // second is checked.
      ASSERT_TRUE(std::getline(in, analytic) && std::getline(in, deviation));
      expect_small_row(deviation);
    }
    EXPECT_EQ(gradient_lines, 9);
    // Nine Hessian rows and the one for gq.
    EXPECT_EQ(deviation_rows, 10);
  }
}

} // namespace
}  // namespace dm_block_reconstruction_test
} // namespace talvero
