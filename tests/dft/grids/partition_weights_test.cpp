// Cell-step partition weights: reference values, normalisation, limiting
// cases, and first and second nuclear derivatives against central
// differences.
#include "dft/grids/partition_weights.hpp"

#include "runtime/memory_stack.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace talvero {
namespace partition_weights_test {
namespace {

// Checks the weight that assigns a grid point to one atom out of several, working up from pair
// functions to full molecules. Closed cases come first: two-atom reference values, a lone atom,
// the bisector, a nucleus and the sum over atoms. Derivatives are then compared with central
// differences, where gradients test values and Hessians test gradients, so an error in a
// lower-order routine also shows up in the test above it. The last test parses the text printed by
// the developer check routines. The step kinds in this list drive the loops over k.
const int kSteps[] = {-1, 0, 1, 3, 4};

// Five atoms of an irregular molecule and a few points among them.
const std::vector<double> kAtoms = {0.0, 0.0, 0.0,  1.9, 0.2, -0.1, -0.6, 1.7,
                                    0.3, 0.4, -0.8, 1.6, 2.2, 1.8,  1.1};
const double kPoints[][3] = {{0.5, 0.3, 0.2}, {1.1, 0.9, 0.4}, {0.2, -0.3, 0.9}, {1.7, 1.2, 0.6}};

// With two atoms the weight of A is the pair function itself and B gets the complement, so one
// reference number serves three routines. Here mu = (0.5 - 1.5)/2 = -0.5, and k = 0 gives (1 -
// mu)/2 = 0.75. For k = 3, applying 1.5 mu - 0.5 mu^3 three times gives -0.6875, -0.8688, -0.9753,
// hence 0.9876.
TEST(PartitionWeights, ReferenceValues) {
  const double atoms[] = {0, 0, 0, 0, 0, 2};
  const double p[] = {0, 0, 0.5};
  struct Case {
    int k;
    double wA;
  } cases[] = {
      {3, 0.9876498154094406}, {4, 0.9995461862964151}, {-1, 0.9096526450391503}, {0, 0.75}};
  for (const Case& c : cases) {
    double s, w, all[2];
    grid_cell_function(&s, p, atoms, atoms + 3, c.k);
    EXPECT_NEAR(s, c.wA, 1e-15) << c.k;
    EXPECT_NEAR(grid_partition_weight(&w, p, atoms, c.k, 0, 2), c.wA, 1e-15) << c.k;
    // The weight is both stored through the pointer and returned, and the two must agree exactly.
    EXPECT_EQ(w, grid_partition_weight(&w, p, atoms, c.k, 0, 2));
    grid_partition_weight(&w, p, atoms, c.k, 1, 2);
    EXPECT_NEAR(w, 1.0 - c.wA, 1e-15) << c.k;
    grid_atom_partition_weights(all, p, atoms, c.k, 2);
    EXPECT_NEAR(all[0], c.wA, 1e-15) << c.k;
    EXPECT_NEAR(all[1], 1.0 - c.wA, 1e-15) << c.k;
  }
}

TEST(PartitionWeights, LimitingCases) {
  test::init_runtime();
  const double one[] = {0.3, -0.2, 0.1}, p[] = {1.0, 2.0, -0.5};
  for (int k : kSteps) {
    // The gradients start at 9 so that the zeros expected below must really have been written. H
    // holds the packed lower triangle for one atom, 3 * 4 / 2 = 6 entries.
    double w = -1, all = -1, g[3] = {9, 9, 9}, gp[3] = {9, 9, 9}, H[6];
    EXPECT_EQ(grid_partition_weight(&w, p, one, k, 0, 1), 1.0);
    grid_atom_partition_weights(&all, p, one, k, 1);
    EXPECT_EQ(all, 1.0);
    grid_partition_weight_d1(&w, gp, g, p, one, k, 0, 1);
    EXPECT_EQ(w, 1.0);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(g[c], 0.0);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(gp[c], 0.0);
    grid_partition_weight_d2(&w, g, H, p, one, k, 0, 1);
    EXPECT_EQ(w, 1.0);
    for (double h : H) EXPECT_EQ(h, 0.0);

    // On the perpendicular bisector: 0.5 each.
    const double pair[] = {0, 0, 0, 0, 0, 2}, mid[] = {0.7, -1.3, 1.0};
    double s;
    grid_cell_function(&s, mid, pair, pair + 3, k);
    // Both distances come from the same squares, so mu is exactly 0 and the comparison needs no
    // tolerance.
    EXPECT_EQ(s, 0.5);
    EXPECT_EQ(grid_partition_weight(&w, mid, pair, k, 1, 2), 0.5);

    // At a nucleus the owner takes everything.
    double ws[5];
    // The point is the position of atom 2, given by entries 6 to 8. There mu is -1 towards the
    // other atoms, whose own products each contain a zero factor.
    grid_atom_partition_weights(ws, &kAtoms[6], kAtoms.data(), k, 5);
    for (int a = 0; a < 5; ++a) EXPECT_EQ(ws[a], a == 2 ? 1.0 : 0.0) << k;
    EXPECT_EQ(grid_partition_weight(&w, &kAtoms[6], kAtoms.data(), k, 2, 5), 1.0);
  }
}

TEST(PartitionWeights, WeightsSumToOne) {
  test::init_runtime();
  for (int k : kSteps) {
    for (const auto& p : kPoints) {
      double ws[5], sum = 0.0;
      grid_atom_partition_weights(ws, p, kAtoms.data(), k, 5);
      for (int a = 0; a < 5; ++a) {
        sum += ws[a];
        double w;
        EXPECT_NEAR(grid_partition_weight(&w, p, kAtoms.data(), k, a, 5), ws[a], 1e-15);
        if (k == 3) {
          // The k = 3 routine takes the atoms before the point, unlike the general one, and
          // returns its result only by value.
          EXPECT_NEAR(grid_partition_weight_k3(kAtoms.data(), p, a, 5), w, 1e-15);
        }
      }
      EXPECT_NEAR(sum, 1.0, 1e-15) << k;
    }
  }
}

TEST(PartitionWeights, CellFunctionDerivatives) {
  const double p[] = {0.4, 0.3, 0.5}, A[] = {0.1, -0.2, 0.05}, B[] = {1.6, 0.9, -0.4};
  // The truncation error of a central difference goes as h^2, about 1e-10, and rounding adds about
  // 1e-16 / h = 1e-11, which leaves room below the tolerances used here.
  const double h = 1e-5;
  for (int k : kSteps) {
    SCOPED_TRACE(k);
    double s, g[6], H[6][6], dAA[6], dAB[9], dBB[6], s1, g1[6];
    grid_cell_function_d2(&s, g, g + 3, dAA, dAB, dBB, p, A, B, k);
    grid_cell_function_d1(&s1, g1, g1 + 3, p, A, B, k);
    EXPECT_EQ(s, s1);
    for (int c = 0; c < 6; ++c) EXPECT_NEAR(g[c], g1[c], 1e-15);
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j <= i; ++j) {
        // The diagonal blocks arrive as packed lower triangles, so element (2, 1) sits at 2 * 3 /
        // 2 + 1 = 4, and both halves of H are filled from it.
        H[i][j] = H[j][i] = dAA[i * (i + 1) / 2 + j];
        H[3 + i][3 + j] = H[3 + j][3 + i] = dBB[i * (i + 1) / 2 + j];
      }
    // The mixed block has no symmetry of its own and comes as nine values with the A index running
    // fastest: (2, 1) is at 2 + 3 * 1 = 5.
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) H[i][3 + j] = H[3 + j][i] = dAB[i + 3 * j];
    for (int c = 0; c < 6; ++c) {
      double X[6] = {A[0], A[1], A[2], B[0], B[1], B[2]}, sp, sm, gp[6], gm[6];
      X[c] += h;
      grid_cell_function_d1(&sp, gp, gp + 3, p, X, X + 3, k);
      // Stepping back by 2h lands at -h from the start. X is rebuilt for the next coordinate, so
      // it needs no restoring.
      X[c] -= 2 * h;
      grid_cell_function_d1(&sm, gm, gm + 3, p, X, X + 3, k);
      EXPECT_NEAR(g[c], (sp - sm) / (2 * h), 1e-8) << c;
      for (int r = 0; r < 6; ++r) EXPECT_NEAR(H[r][c], (gp[r] - gm[r]) / (2 * h), 1e-7) << r << c;
    }
  }
}

TEST(PartitionWeights, WeightDerivatives) {
  test::init_runtime();
  const double h = 1e-5;
  for (int n : {2, 3, 5}) {
    const int m = 3 * n;
    for (int k : kSteps) {
      for (const auto& p : kPoints) {
        // Steps of two keep the run short while still covering first, middle and last owners: 0, 2
        // and 4 for five atoms.
        for (int A = 0; A < n; A += 2) {
          SCOPED_TRACE(::testing::Message() << "n=" << n << " k=" << k << " A=" << A);
          std::vector<double> x(kAtoms.begin(), kAtoms.begin() + m), g(m), g2(m), gp(m), gm(m);
          std::vector<double> H(static_cast<std::size_t>(m * (m + 1) / 2));
          double w, w2, wd, pg[3];
          grid_partition_weight_d1(&w, pg, g.data(), p, x.data(), k, A, n);
          grid_partition_weight_d2(&w2, g2.data(), H.data(), p, x.data(), k, A, n);
          EXPECT_NEAR(w, grid_partition_weight(&wd, p, x.data(), k, A, n), 1e-15);
          EXPECT_NEAR(w2, w, 1e-15);
          for (int c = 0; c < 3; ++c) {
            double sum = 0.0;
            for (int a = 0; a < n; ++a) sum += g[3 * a + c];
            // Moving the point and all atoms together leaves the weight unchanged, so the point
            // gradient must cancel the sum of the atom gradients.
            EXPECT_NEAR(pg[c], -sum, 1e-15);
          }
          // The point gradient is the derivative with respect to p.
          for (int c = 0; c < 3; ++c) {
            double q[3] = {p[0], p[1], p[2]}, wp, wm;
            q[c] += h;
            grid_partition_weight(&wp, q, x.data(), k, A, n);
            q[c] -= 2 * h;
            grid_partition_weight(&wm, q, x.data(), k, A, n);
            EXPECT_NEAR(pg[c], (wp - wm) / (2 * h), 1e-8);
          }
          for (int c = 0; c < m; ++c) {
            EXPECT_NEAR(g2[c], g[c], 1e-13);
            double wp, wm;
            x[c] += h;
            grid_partition_weight_d1_atoms(&wp, gp.data(), p, x.data(), k, A, n);
            x[c] -= 2 * h;
            grid_partition_weight_d1_atoms(&wm, gm.data(), p, x.data(), k, A, n);
            // Unlike the point copy q, x is shared by all columns, so the coordinate must return
            // to its start before the next one is displaced.
            x[c] += h;
            EXPECT_NEAR(g[c], (wp - wm) / (2 * h), 1e-8) << c;
            for (int r = 0; r < m; ++r) {
              // Only the lower triangle is stored, so the larger index selects the row: r = 1, c =
              // 4 reads 4 * 5 / 2 + 1 = 11.
              const double hrc = r >= c ? H[r * (r + 1) / 2 + c] : H[c * (c + 1) / 2 + r];
              EXPECT_NEAR(hrc, (gp[r] - gm[r]) / (2 * h), 2e-7) << r << " " << c;
            }
          }
        }
      }
    }
  }
}

TEST(PartitionWeights, DeveloperChecksReportSmallDifferences) {
  test::init_runtime();
  const double p[] = {0.5, 0.3, 0.2}, A[] = {0, 0, 0}, B[] = {1.9, 0.2, -0.1};
  std::string out =
      test::capture_stdout([&] { grid_check_partition_weight_d1(p, kAtoms.data(), 4, 1, 3); });
  double gmax = -1, dmax = -1;
  ASSERT_EQ(std::sscanf(out.c_str(), "g=%lf (%lf)", &gmax, &dmax), 2) << out;
  // A gradient of visible size is required first, since a tiny difference would prove nothing if
  // the gradient itself vanished.
  EXPECT_GT(gmax, 1e-3);
  EXPECT_LT(dmax, 1e-5);

  out = test::capture_stdout([&] { grid_check_partition_weight_d2(p, kAtoms.data(), 4, 1, 3); });
  // A reverse search limited to position 0 matches only at the very start of the text.
  EXPECT_EQ(out.rfind("f=", 0), 0u);
  EXPECT_NE(out.find("\ng:\n"), std::string::npos);
  EXPECT_NE(out.find("\nH:\n"), std::string::npos);
  // Three atoms have nine coordinates, so an entry numbered 9 shows that the listing, counted from
  // 1, reaches the last one.
  EXPECT_NE(out.find("g( 9)="), std::string::npos);

  out = test::capture_stdout([&] { grid_check_cell_function_d1(p, A, B, -1); });
  EXPECT_EQ(out.rfind("g:", 0), 0u);
  EXPECT_NE(out.find("\nd:"), std::string::npos);

  out = test::capture_stdout([&] { grid_check_cell_function_d2(p, A, B, 3); });
  double dg = -1, dh = -1;
  const auto at_g = out.find("dg: max="), at_h = out.find("dh: max=");
  // Both labels must be found before their positions are used as offsets into the text.
  ASSERT_NE(at_g, std::string::npos);
  ASSERT_NE(at_h, std::string::npos);
  std::sscanf(out.c_str() + at_g, "dg: max=%lf", &dg);
  std::sscanf(out.c_str() + at_h, "dh: max=%lf", &dh);
  EXPECT_LT(dg, 1e-6);
  EXPECT_LT(dh, 1e-6);
}

} // namespace
}  // namespace partition_weights_test
} // namespace talvero
