// The shell rotation kernels of both tables, l = 0 .. 3: the product with a
// general matrix against a plain triple loop in both layouts, overwrite and
// add, the identity copying or adding x, n = 0 leaving y alone, and the
// rotation in place.
#include "models/qm_kernels/qm_rotation_tables.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace talvero {
namespace qm_rotation_tables_test {
namespace {

using Vec = std::vector<double>;

Vec values(int count, double seed) {
  Vec v(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) v[static_cast<std::size_t>(i)] = std::sin(seed + 0.7 * i) + 0.1 * i;
  return v;
}

// y = R x per vector; contiguous (component m of vector j at j d + m) or by
// components (at m n + j).
Vec reference(const Vec& R, const Vec& x, const Vec& y0, int d, int n, bool cols, bool add) {
  Vec y = y0;
  for (int j = 0; j < n; ++j)
    for (int k = 0; k < d; ++k) {
      double s = 0.0;
      for (int m = 0; m < d; ++m) s += R[static_cast<std::size_t>(k * d + m)] * x[static_cast<std::size_t>(cols ? m * n + j : j * d + m)];
      double& out = y[static_cast<std::size_t>(cols ? k * n + j : j * d + k)];
      out = add ? out + s : s;
    }
  return y;
}

void run(int l, bool cols, const Vec& R, const Vec& x, Vec& y, int n, int add) {
  if (cols)
    qm_rot_cols_table[l](x.data(), R.data(), y.data(), n, add);
  else
    qm_rot_vec_table[l](R.data(), x.data(), y.data(), n, add);
}

TEST(QmRotationTables, ProductsAgainstPlainLoopsInBothLayouts) {
  const int n = 4;
  for (int l = 0; l <= 3; ++l) {
    const int d = 2 * l + 1;
    const Vec R = values(d * d, 0.3 + l), x = values(d * n, 1.1 + l), y0 = values(d * n, 2.5);
    for (bool cols : {false, true})
      for (int add : {0, 1}) {
        Vec y = y0;
        run(l, cols, R, x, y, n, add);
        const Vec want = reference(R, x, y0, d, n, cols, add != 0);
        for (std::size_t k = 0; k < y.size(); ++k)
          EXPECT_NEAR(y[k], want[k], 1e-13) << "l=" << l << " cols=" << cols << " add=" << add << " k=" << k;
      }
  }
}

TEST(QmRotationTables, IdentityEmptySetAndInPlace) {
  const int n = 3;
  for (int l = 0; l <= 3; ++l) {
    const int d = 2 * l + 1;
    Vec I(static_cast<std::size_t>(d * d), 0.0);
    for (int k = 0; k < d; ++k) I[static_cast<std::size_t>(k * d + k)] = 1.0;
    const Vec R = values(d * d, 0.9 + l), x = values(d * n, 0.2 * l), y0 = values(d * n, 4.0);
    for (bool cols : {false, true}) {
      Vec y = y0;
      run(l, cols, I, x, y, n, 0);
      EXPECT_EQ(y, x);
      y = y0;
      run(l, cols, I, x, y, n, 1);
      for (std::size_t k = 0; k < y.size(); ++k) EXPECT_EQ(y[k], y0[k] + x[k]);
      y = y0;
      run(l, cols, R, x, y, 0, 0);
      EXPECT_EQ(y, y0);
      // In place: every vector replaced by its rotation.
      Vec z = x;
      if (cols)
        qm_rot_cols_table[l](z.data(), R.data(), z.data(), n, 0);
      else
        qm_rot_vec_table[l](R.data(), z.data(), z.data(), n, 0);
      const Vec want = reference(R, x, x, d, n, cols, false);
      for (std::size_t k = 0; k < z.size(); ++k) EXPECT_NEAR(z[k], want[k], 1e-13) << "l=" << l << " cols=" << cols;
    }
  }
}

} // namespace
} // namespace qm_rotation_tables_test
} // namespace talvero
