// Three-centre terms: the fitted functions, read back through the fitted
// model's own three-centre block (which takes its variables from atom
// positions and rotates into the bond frame), must reproduce the Gaussian
// potential blocks of the third atom at the grid geometries, also with the
// whole configuration rotated, within the bound that each element's
// weighted fit error sets at a point of that weight. A small grid keeps the
// fits quick.
#include "models/nddo_fit/threecentre_terms.hpp"

#include "models/nddo_gaussian/gauss_potential.hpp"
#include "models/nddo_integrals/fitted_radial.hpp"
#include "models/nddo_scf/fitted_hamiltonian.hpp"
#include "dft/grids/polar_rules.hpp"
#include "nddo_gauss_elements.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace talvero {
namespace threecentre_terms_test {
namespace {

using Vec = std::vector<double>;

// Rotation about a general axis (rows).
void rotate(double* out, const double* in) {
  const double c1 = std::cos(0.7), s1 = std::sin(0.7), c2 = std::cos(-1.1), s2 = std::sin(-1.1);
  const double Rz[9] = {c1, -s1, 0, s1, c1, 0, 0, 0, 1};
  const double Rx[9] = {1, 0, 0, 0, c2, -s2, 0, s2, c2};
  double t[3];
  for (int i = 0; i < 3; ++i) t[i] = Rx[3 * i] * in[0] + Rx[3 * i + 1] * in[1] + Rx[3 * i + 2] * in[2];
  for (int i = 0; i < 3; ++i) out[i] = Rz[3 * i] * t[0] + Rz[3 * i + 1] * t[1] + Rz[3 * i + 2] * t[2] + 0.3 * (i + 1);
}

TEST(NddoThreeCentreTerms, FittedBlocksReproduceThePotentialOfTheThirdAtom) {
  test::init_runtime(64, 8);
  const auto el = test::nddo_gauss_elements();
  nddo_atom_type_rec H = *el.H;
  const nddo_atom_type_rec& C = *el.C;
  nddo_threecentre_grid grid;
  grid.nt = 8;
  grid.ns = 10;
  grid.nR = 10;
  const double target = 1.0 / 32;
  auto triple = std::make_unique<nddo_triple_rec>();
  std::memset(static_cast<void*>(triple.get()), 0, sizeof(nddo_triple_rec));
  // Pair H (o and v set) and C (s, p o and v sets), third atom H.
  const nddo_threecentre_errors err = nddo_fit_threecentre(H, C, H, *triple, 1, target, grid);
  EXPECT_EQ(triple->nfoo, nddo_three_centre_block_count(H.L, C.L));
  EXPECT_EQ(triple->nfvo, nddo_three_centre_block_count(H.Lv, C.L));
  EXPECT_EQ(triple->nfov, nddo_three_centre_block_count(H.L, C.Lv));
  EXPECT_EQ(triple->nfvv, nddo_three_centre_block_count(H.Lv, C.Lv));
  ASSERT_EQ(err.ew.size(), static_cast<std::size_t>(triple->nfoo + triple->nfvo + triple->nfov +
                                                    triple->nfvv));
  double worst_ew = 0.0;
  for (double e : err.ew) worst_ew = std::max(worst_ew, e);
  EXPECT_LT(worst_ew, 0.1); // the fits describe the data
  // Grid geometries again, independently of the fit code.
  const long np = grid.nt * grid.ns * grid.nR;
  Vec conf(9 * np), w(np), t(grid.nt), wt(grid.nt), s(grid.ns), ws(grid.ns), R(grid.nR), wR(grid.nR);
  grid_triple_spheroidal(conf.data(), w.data(), t.data(), wt.data(), s.data(), ws.data(),
                         grid.scale, R.data(), wR.data(), 3, grid.nt, grid.ns, grid.nR);
  struct Set {
    int setA, setB, la, lb;
    const nddo_triple_term_rec* terms;
  };
  const Set sets[4] = {{0, 0, H.L, C.L, triple->fooij},
                       {1, 0, H.Lv, C.L, triple->fvoij},
                       {0, 1, H.L, C.Lv, triple->fovij},
                       {1, 1, H.Lv, C.Lv, triple->fvvij}};
  int checked = 0;
  for (long g = 0; g < np; g += 37) {
    for (int rotated = 0; rotated < 2; ++rotated) {
      double P[9];
      for (int a = 0; a < 3; ++a) {
        if (rotated) rotate(P + 3 * a, conf.data() + 9 * g + 3 * a);
        else std::memcpy(P + 3 * a, conf.data() + 9 * g + 3 * a, 3 * sizeof(double));
      }
      for (const Set& x : sets) {
        const int n = (x.la + 1) * (x.la + 1) * (x.lb + 1) * (x.lb + 1);
        Vec fitted(n), exact(n);
        nddo_three_centre_block(fitted.data(), P, P + 3, P + 6, x.terms, x.la, x.lb);
        nddo_threecentre_potential_block(exact.data(), P, P + 3, P + 6, &H, &C, 1.0, &H, x.setA,
                                         x.setB, 0);
        // Every element is a combination of at most two reduced elements
        // times direction factors of size at most 1.
        const double bound = 2.0 * worst_ew / std::sqrt(w[g]) + 1e-10;
        for (int k = 0; k < n; ++k) {
          EXPECT_NEAR(fitted[k], exact[k], bound) << "g=" << g << " rotated=" << rotated << " k=" << k;
          ++checked;
        }
      }
    }
  }
  EXPECT_GT(checked, 100);
}

// Two elements made from known terms: the fit with given sizes, limits and
// start exponent recovers both off the grid; a lower limit on Nt is kept.
double alt_element(int e, double t, double s, double R) {
  if (e == 0)
    return std::exp(-2 * 0.9 * s - 0.7 * R) * (1 + 0.5 * t - 0.3 * t * t) * (0.6 + 0.8 * s) *
           (1 - 0.25 * R);
  return std::exp(-2 * 1.1 * s - 0.6 * R) * (1 - 0.4 * t) * (0.3 + s) * (0.5 + 0.2 * R);
}

TEST(NddoThreeCentreTerms, FitWithGivenSettingsRecoversKnownTerms) {
  test::init_runtime(8, 8);
  nddo_threecentre_fit_settings set;
  set.nt = 5;
  set.ns = 6;
  set.nR = 6;
  set.max_t = set.max_s = set.max_r = 3;
  set.a1 = 1.2;
  set.target = 1e-9;
  Vec t, s, R, v, w;
  for (int i = 0; i < set.nt; ++i) t.push_back(-0.9 + 1.8 * i / (set.nt - 1));
  for (int j = 0; j < set.ns; ++j) s.push_back(0.2 + 4.0 * j / (set.ns - 1));
  for (int k = 0; k < set.nR; ++k) R.push_back(1.0 + 6.0 * k / (set.nR - 1));
  for (int e = 0; e < 2; ++e)
    for (double Rk : R)
      for (double sj : s)
        for (double ti : t) v.push_back(alt_element(e, ti, sj, Rk));
  w.assign(v.size() / 2, 1.0);
  std::vector<nddo_triple_term_rec> rec(2);
  EXPECT_EQ(nddo_threecentre_fit_terms_alt(rec, v, w, t, s, R, set, 2), 2);
  const int counts[2][3] = {{3, 2, 2}, {2, 2, 2}};
  for (int e = 0; e < 2; ++e) {
    for (int x = 0; x < 3; ++x) EXPECT_EQ(rec[e].n[x], counts[e][x]) << e;
    for (double tv : {-0.6, 0.4})
      for (double sv : {0.7, 3.1})
        for (double Rv : {2.2, 5.5}) {
          double f;
          nddo_fitted_function_3d_value(&f, &rec[e], tv, sv, Rv);
          EXPECT_NEAR(f, alt_element(e, tv, sv, Rv), 1e-10) << e << " " << tv << " " << sv;
        }
  }
  set.max_t = 2;
  EXPECT_EQ(nddo_threecentre_fit_terms_alt(rec, v, w, t, s, R, set, 1), 1);
  EXPECT_EQ(rec[0].n[0], 2);
}

} // namespace
} // namespace threecentre_terms_test
} // namespace talvero
