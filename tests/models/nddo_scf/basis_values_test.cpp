// NDDO atom functions at a point: first and second derivatives against
// central differences of the values, the values at the centre, the empty v
// set; the angular orders chosen per shell for one atom, at tau = 0 and for
// a shell far out.
#include "models/nddo/nddo_data_record.hpp"
#include "models/nddo_scf/basis_values.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace talvero {
namespace basis_values_test {
namespace {

// An element with o functions to l = 2 and v functions to l = 1.
nddo_atom_type_rec element() {
  nddo_atom_type_rec e{};
  e.L = 2;
  e.Lv = 1;
  e.no = 9;
  e.nv = 4;
  for (int l = 0; l <= 2; ++l) {
    e.np[l] = 2;
    e.alpha[l][0] = 1.6 - 0.3 * l;
    e.alpha[l][1] = 0.35;
    e.co[l][0] = 0.6;
    e.co[l][1] = 0.5;
    e.cv[l][0] = -0.4;
    e.cv[l][1] = 0.9;
  }
  return e;
}

TEST(NddoBasisValues, DerivativesAgainstCentralDifferences) {
  const nddo_atom_type_rec e = element();
  const double centre[3] = {0.2, -0.1, 0.3}, p[3] = {0.9, 0.4, -0.5};
  for (int set : {0, 1}) {
    const int nf = set == 0 ? 9 : 4;
    std::vector<double> d2(10 * nf), d1(4 * nf), vp(nf), vm(nf), gp(4 * nf), gm(4 * nf);
    nddo_basis_function_values(d2.data(), p, centre, &e, set, 2);
    nddo_basis_function_values(d1.data(), p, centre, &e, set, 1);
    const int pairs[6][2] = {{0, 0}, {1, 1}, {2, 2}, {0, 1}, {0, 2}, {1, 2}};
    for (int q = 0; q < 3; ++q) {
      double a[3] = {p[0], p[1], p[2]}, b[3] = {p[0], p[1], p[2]};
      a[q] += 1e-4;
      b[q] -= 1e-4;
      nddo_basis_function_values(vp.data(), a, centre, &e, set, 0);
      nddo_basis_function_values(vm.data(), b, centre, &e, set, 0);
      nddo_basis_function_values(gp.data(), a, centre, &e, set, 1);
      nddo_basis_function_values(gm.data(), b, centre, &e, set, 1);
      for (int f = 0; f < nf; ++f) {
        EXPECT_NEAR(d1[4 * f + 1 + q], (vp[f] - vm[f]) / 2e-4, 1e-8);
        EXPECT_NEAR(d2[10 * f + 1 + q], d1[4 * f + 1 + q], 1e-15);
        for (int k = 0; k < 6; ++k) {
          if (pairs[k][0] != q) continue;
          const int r = 1 + pairs[k][1];
          EXPECT_NEAR(d2[10 * f + 4 + k], (gp[4 * f + r] - gm[4 * f + r]) / 2e-4, 1e-7);
        }
      }
    }
  }
}

TEST(NddoBasisValues, AtTheCentreAndAnEmptyVSet) {
  nddo_atom_type_rec e = element();
  const double c[3] = {0.1, 0.2, 0.3};
  std::vector<double> v(4 * 9);
  nddo_basis_function_values(v.data(), c, c, &e, 0, 1);
  for (int f = 0; f < 9; ++f)
    for (int k = 0; k < 4; ++k) {
      // s: the value; p (z, x, y): the derivative along its own axis.
      const int axis[4] = {0, 3, 1, 2};
      const bool nonzero = (f == 0 && k == 0) || (f >= 1 && f <= 3 && k == axis[f]);
      if (!nonzero) EXPECT_EQ(v[4 * f + k], 0.0) << f << "," << k;
      else EXPECT_NE(v[4 * f + k], 0.0) << f << "," << k;
    }
  e.Lv = -1;
  e.nv = 0;
  const nddo_atom_type_rec* elements[2] = {&e, &e};
  const double centres[6] = {0, 0, 0, 1, 0, 0};
  std::vector<double> o(18), vv(3, 7.0);
  nddo_basis_values_at_point(o.data(), vv.data(), c, centres, elements, 0, 2);
  EXPECT_EQ(vv, (std::vector<double>{7.0, 7.0, 7.0}));
}

TEST(NddoAngularGrid, OrdersPerShell) {
  test::init_runtime();
  const nddo_atom_type_rec e = element();
  const nddo_atom_type_rec* elements[1] = {&e};
  const double x[3] = {0, 0, 0};
  int table[4];
  // tau = 0: no order passes, 131 everywhere (5810 points).
  nddo_angular_grid_select(table, x, elements, 2, 1, 0.0, 1.0);
  EXPECT_EQ(table[0], 5810);
  EXPECT_EQ(table[1], 5810);
  // One atom: the functions are products of harmonics and radial parts, so
  // their squares integrate exactly from the first order on.
  nddo_angular_grid_select(table, x, elements, 4, 1, 1e-10, 1.0);
  for (int g = 0; g < 4; ++g) EXPECT_EQ(table[g], 110) << g;  // order 17
}

} // namespace
}  // namespace basis_values_test
} // namespace talvero
