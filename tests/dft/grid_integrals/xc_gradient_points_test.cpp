// Point helpers of the nuclear-derivative integrations: nuclear derivatives
// of a fitted density and of the free-atom densities and their partition
// weight against central differences (the atom and its functions move, the
// point stays), the chain rule against its sum, the translational fill and
// the scatters on small tables, and the atom parts of a fitted density on a
// block against the basis values.
#include "dft/grid_integrals/xc_gradient_points.hpp"

#include "../xc_gradient_support.hpp"
#include "dft/basis_values/basis_on_grid.hpp"
#include "dft/basis_values/fit_atom_densities.hpp"
#include "dft/basis_values/shell_cutoffs.hpp"
#include "dft/grid_integrals/xc_integration.hpp"
#include "dft/grids/molecular_grid.hpp"
#include "dft/grids/near_atoms.hpp"
#include "finite_difference.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace talvero {
namespace xc_gradient_points_test {
namespace {

using xc_grad_test::kWater;
using xc_grad_test::System;
using xc_grad_test::Vec;

class XcGradientPointHelpers : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(256, 256); }
};

// Points about the molecule: near a nucleus, between atoms, in the tail.
const double kPoints[][3] = {{0.05, -0.02, 0.3}, {0.3, 0.9, -0.4}, {-0.8, -1.2, -1.5},
                             {1.5, 2.0, 1.0}};

struct PointData {
  std::vector<int> near, idx, off;
  Vec chi;
  int K = 0, n = 0;
};

// Near atoms of the basis at p (all atoms: the cut-off radii are those of
// 1e-14) and their functions with m values each.
PointData point_data(basis_rec* basis, const double* p, int m) {
  PointData d;
  const int natom = basis->natom;
  bfg_shell_cutoff_radii(basis, 1e-14);
  d.near.assign(natom + 1, -1);
  d.K = grid_atoms_near_point(d.near.data(), nullptr, basis->coords, basis->atom_radius2, p, -1,
                              natom);
  d.idx.assign(basis->nf, 0);
  d.off.assign(natom + 1, 0);
  d.chi.assign(static_cast<std::size_t>(m) * basis->nf, 0.0);
  auto values = m <= 4 ? bfg_basis_values_d1 : m <= 10 ? bfg_basis_values_d2 : bfg_basis_values_d3;
  d.n = values(basis, p, d.near.data(), d.chi.data(), d.idx.data(), d.off.data());
  return d;
}

// The records of grid_fitted_density_d1 are the derivatives of the density
// and its gradient when one near atom (with its functions) moves.
TEST_F(XcGradientPointHelpers, FittedDensityRecordsAreNuclearDerivatives) {
  System S(kWater, 5, 5, GRID_PARTITION_NEW);
  for (const auto& p : kPoints)
    for (int grad : {0, 1}) {
      const int m = grad ? 10 : 4;
      PointData d = point_data(S.fit, p, m);
      double out[4];
      Vec rec(24 * d.K, 7.0);
      grid_fitted_density_d1(out, rec.data(), S.ca.data(), d.chi.data(), d.idx.data(),
                             d.off.data(), m, d.K, grad);
      // The density and gradient of the point as the energy loop forms them.
      auto density = [&]() {
        PointData e = point_data(S.fit, p, 4);
        double r[4];
        grid_fit_density_point(r, S.ca.data(), e.chi.data(), e.idx.data(), 4, e.n, 1);
        return std::vector<double>(r, r + 4);
      };
      const std::vector<double> r0 = density();
      EXPECT_NEAR(out[0], r0[0], 1e-14 * (1.0 + std::fabs(r0[0])));
      for (int q = 1; q < 4; ++q) EXPECT_EQ(out[q], grad ? out[q] : 0.0);
      for (int a = 0; a < d.K; ++a)
        for (int c = 0; c < 3; ++c) {
          const std::vector<double> num = xc_grad_test::coordinate_derivative(
              S, 3 * d.near[a] + c, density, 1e-3);
          const double* r = rec.data() + 8 * (3 * a + c);
          const std::string what = "point " + std::to_string(p[0]) + " atom " +
                                   std::to_string(a) + " c " + std::to_string(c);
          EXPECT_NEAR(r[0], num[0], 1e-7 * (1.0 + std::fabs(num[0]))) << what;
          for (int q = 1; q < 4; ++q) {
            if (grad)
              EXPECT_NEAR(r[q], num[q], 1e-7 * (1.0 + std::fabs(num[q]))) << what << " " << q;
            else
              EXPECT_EQ(r[q], 7.0) << what;  // untouched without gradients
          }
          for (int q = 4; q < 8; ++q) EXPECT_EQ(r[q], 7.0) << what;
        }
      // The sum over the atoms of the density derivatives is minus its
      // gradient.
      if (grad)
        for (int c = 0; c < 3; ++c) {
          double s = 0.0;
          for (int a = 0; a < d.K; ++a) s += rec[8 * (3 * a + c)];
          EXPECT_NEAR(s, -out[1 + c], 1e-12 * (1.0 + std::fabs(out[1 + c])));
        }
    }
  // No near atoms: zero density, nothing else written.
  double out[4] = {1, 1, 1, 1};
  double rec[24] = {};
  grid_fitted_density_d1(out, rec, S.ca.data(), nullptr, nullptr, nullptr, 10, 0, 1);
  for (double x : out) EXPECT_EQ(x, 0.0);
}

// The atom parts of the fitted density on a block of points equal the sums
// over the atom's functions of the coefficients times the basis values and
// their first and second derivatives.
TEST_F(XcGradientPointHelpers, AtomPartsOnBlocksEqualBasisSums) {
  System S(kWater, 5, 5, GRID_PARTITION_NEW);
  bfg_shell_cutoff_radii(S.fit, 1e-12);
  std::vector<std::int64_t> offsets(S.natom + 1);
  grid_fit_contraction_offsets(offsets.data(), S.fit);
  Vec D(offsets[S.natom]);
  grid_fit_contract(D.data(), S.fit, offsets.data(), S.ca.data());
  const int np = 5;
  double pts[3 * BFG_BLOCK] = {};
  for (int p = 0; p < np; ++p)
    for (int c = 0; c < 3; ++c) pts[3 * p + c] = kPoints[p % 4][c] + 0.13 * p * (c - 1);
  Vec work(grid_fit_atom_block_work(1)), out(10 * BFG_BLOCK);
  double* outs[1] = {out.data()};
  const double* tabs[1] = {D.data()};
  for (int atom = 0; atom < S.natom; ++atom)
    for (int order : {0, 1, 2}) {
      grid_fit_atom_block(outs, tabs, 1, S.fit, offsets.data(), atom, pts, np, order,
                          work.data());
      for (int p = 0; p < BFG_BLOCK; ++p) {
        double want[10] = {};
        if (p < np) {
          const int list[2] = {atom, -1};
          Vec chi(10 * static_cast<std::size_t>(S.nfit));
          std::vector<int> idx(S.nfit), off(2);
          const int n = bfg_basis_values_d2(S.fit, pts + 3 * p, list, chi.data(), idx.data(),
                                            off.data());
          for (int i = 0; i < n; ++i)
            for (int q = 0; q < 10; ++q) want[q] += S.ca[idx[i]] * chi[10 * i + q];
        }
        const int nq = order == 0 ? 1 : order == 1 ? 4 : 10;
        for (int q = 0; q < nq; ++q)
          EXPECT_NEAR(out[q * BFG_BLOCK + p], want[q], 1e-12 * (1.0 + std::fabs(want[q])))
              << "atom " << atom << " order " << order << " point " << p << " entry " << q;
      }
    }
}

// Chain rule over records of 8: one value per spin (local) or four.
TEST(XcGradientPoints, ChainRuleSumsOverBothSpins) {
  const int n = 4;
  Vec A(8 * n), B(8 * n), out(n);
  for (int k = 0; k < 8 * n; ++k) {
    A[k] = std::sin(0.7 * k + 0.1);
    B[k] = std::cos(0.3 * k - 0.4);
  }
  const double va[4] = {0.5, -0.2, 0.3, 0.7}, vb[4] = {-0.1, 0.4, 0.25, -0.6};
  for (int grad : {0, 1}) {
    grid_chain_rule_d1_spin(out.data(), A.data(), B.data(), va, vb, n, grad);
    for (int i = 0; i < n; ++i) {
      double want = 0.0;
      for (int k = 0; k < (grad ? 4 : 1); ++k) want += va[k] * A[8 * i + k] + vb[k] * B[8 * i + k];
      EXPECT_NEAR(out[i], want, 1e-15) << grad << " " << i;
    }
  }
}

// The owner's entries become minus the sum of the others (with a spacing),
// zero for a lone owner; the scatters reach exactly the listed atoms.
TEST(XcGradientPoints, TranslationalFillAndScatters) {
  double v[9] = {1, 2, 3, 9, 9, 9, -4, 0.5, 2};
  grid_grad_translational_fill(v, 1, 1, 3);
  EXPECT_EQ(v[3], 3.0);
  EXPECT_EQ(v[4], -2.5);
  EXPECT_EQ(v[5], -5.0);
  double one[3] = {4, 5, 6};
  grid_grad_translational_fill(one, 1, 0, 1);
  for (double x : one) EXPECT_EQ(x, 0.0);
  // Spacing 8: slot 2 of records (a, c) at 8 (3a + c) + 2.
  Vec r(8 * 6, 1.5);
  for (int i = 0; i < 6; ++i) r[8 * i + 2] = i + 1.0;
  grid_grad_translational_fill(r.data() + 2, 8, 0, 2);
  for (int c = 0; c < 3; ++c) EXPECT_EQ(r[8 * c + 2], -(4.0 + c));
  EXPECT_EQ(r[8 * 0 + 1], 1.5);  // other slots untouched
  // Blocks: each block of 3 K filled on its own.
  double blocks[12] = {0, 0, 0, 1, 2, 3, 0, 0, 0, -1, 5, 7};
  grid_grad_translational_fill_blocks(blocks, 1, 0, 2, 2);
  EXPECT_EQ(blocks[0], -1.0);
  EXPECT_EQ(blocks[8], -7.0);
  // Scatters into atoms 2 and 5 of a gradient over 7 atoms.
  const int atoms[2] = {2, 5};
  const double W[6] = {1, 2, 3, 4, 5, 6}, Q[6] = {-1, 0, 1, 2, 3, 4};
  Vec G(21, 0.0);
  grid_grad_product_scatter(G.data(), atoms, W, Q, 2, 0.5, 2.0);
  grid_grad_scatter(G.data(), atoms, Q, 2, -1.0);
  for (int x = 0; x < 21; ++x) {
    const int a = x / 3, c = x % 3;
    const int i = a == 2 ? 0 : a == 5 ? 1 : -1;
    const double want = i < 0 ? 0.0 : 0.5 * Q[3 * i + c] + 2.0 * W[3 * i + c] - Q[3 * i + c];
    EXPECT_EQ(G[x], want) << x;
  }
  grid_grad_product_scatter(G.data(), atoms, W, Q, 2, 0.0, 0.0);
  EXPECT_EQ(G[6], 0.5 * Q[0] + 2.0 * W[0] - Q[0]);
}

// Free-atom densities and their partition weight: the derivatives with
// respect to a non-owner atom's position against differences of the weight
// that the energy loops use (grid_atom_density_partition); a lone atom
// keeps its weight; far from all atoms the weight is shared equally;
// scaling the occupations leaves it unchanged.
TEST_F(XcGradientPointHelpers, FreeAtomDensityWeightDerivatives) {
  System S(kWater, 5, 5, GRID_PARTITION_OLD);
  basis_rec* b = S.basis;
  for (const auto& p : kPoints) {
    PointData d = point_data(b, p, 4);
    for (int o = 0; o < d.K; ++o) {
      double w = 0.7;
      Vec W(3 * d.K);
      grid_density_weight_d1(&w, W.data(), b->sets, d.chi.data(), d.near.data(), d.off.data(),
                             d.idx.data(), b->atom_first, 4, o, d.K);
      auto weight = [&]() {
        PointData e = point_data(b, p, 4);
        return 0.7 * grid_atom_density_partition(b, e.chi.data(), e.idx.data(), e.off.data(),
                                                 e.near.data(), o, e.K, 4);
      };
      EXPECT_NEAR(w, weight(), 1e-15);
      for (int a = 0; a < d.K; ++a) {
        if (a == o) continue;
        for (int c = 0; c < 3; ++c) {
          const double num = xc_grad_test::coordinate_derivative(S, 3 * d.near[a] + c, weight,
                                                                 1e-3);
          EXPECT_NEAR(W[3 * a + c], num, 1e-8 * (1.0 + std::fabs(num)))
              << "owner " << o << " atom " << a << " c " << c;
        }
      }
      // One free-atom density with its derivative, against differences.
      double r[4];
      const shell_set_rec* set = b->sets[d.near[o]];
      grid_atom_density_point_d1(r, set->work, set->work_v2, d.chi.data() + 4 * d.off[o],
                                 d.idx.data() + d.off[o], 4, b->atom_first[d.near[o]],
                                 d.off[o + 1] - d.off[o], set->nf, set->nf);
      for (int c = 0; c < 3; ++c) {
        const double num = xc_grad_test::coordinate_derivative(
            S, 3 * d.near[o] + c,
            [&] {
              PointData e = point_data(b, p, 4);
              double q[4];
              grid_atom_density_point_d1(q, set->work, set->work_v2,
                                         e.chi.data() + 4 * e.off[o], e.idx.data() + e.off[o], 4,
                                         b->atom_first[e.near[o]], e.off[o + 1] - e.off[o],
                                         set->nf, set->nf);
              return q[0];
            },
            1e-3);
        EXPECT_NEAR(r[1 + c], num, 1e-8 * (1.0 + std::fabs(num)));
      }
    }
  }
  // A lone owner keeps its weight, and its entries vanish after the fill.
  const double* p = kPoints[0];
  PointData d = point_data(b, p, 4);
  const int one[2] = {d.near[0], -1};
  int off[2] = {d.off[0], d.off[1]};
  double w = 0.4, W[3];
  grid_density_weight_d1(&w, W, b->sets, d.chi.data(), one, off, d.idx.data(), b->atom_first, 4,
                         0, 1);
  EXPECT_DOUBLE_EQ(w, 0.4);
  grid_grad_translational_fill(W, 1, 0, 1);
  for (double x : W) EXPECT_EQ(x, 0.0);
  // Far away every density is floored: equal shares.
  const double far[3] = {60.0, 0.0, 0.0};
  PointData f = point_data(b, far, 4);
  if (f.K > 0) {
    w = 0.9;
    Vec Wf(3 * f.K);
    grid_density_weight_d1(&w, Wf.data(), b->sets, f.chi.data(), f.near.data(), f.off.data(),
                           f.idx.data(), b->atom_first, 4, 0, f.K);
    EXPECT_NEAR(w, 0.9 / f.K, 1e-15);
  }
  // Occupations times 3: the same weight.
  double w1 = 1.0, w3 = 1.0;
  Vec W1(3 * d.K), W3(3 * d.K);
  grid_density_weight_d1(&w1, W1.data(), b->sets, d.chi.data(), d.near.data(), d.off.data(),
                         d.idx.data(), b->atom_first, 4, 1, d.K);
  for (int a = 0; a < S.natom; ++a)
    for (int k = 0; k < b->sets[a]->nf; ++k) b->sets[a]->work_v2[k] *= 3.0;
  grid_density_weight_d1(&w3, W3.data(), b->sets, d.chi.data(), d.near.data(), d.off.data(),
                         d.idx.data(), b->atom_first, 4, 1, d.K);
  EXPECT_NEAR(w1, w3, 1e-14);
  // No near atoms: weight 0.
  w = 1.0;
  grid_density_weight_d1(&w, W, b->sets, nullptr, nullptr, nullptr, nullptr, b->atom_first, 4, 0,
                         0);
  EXPECT_EQ(w, 0.0);
}

} // namespace
}  // namespace xc_gradient_points_test
} // namespace talvero
