// Final point weights of the molecular grid: single atoms keep their
// quadrature weights, known densities integrate to their electron counts
// under all partitions, Gaussians on and between atoms integrate to 1 with
// errors falling as the rules grow, and an integral is unchanged when the
// molecule and its density move rigidly.
#include "dft/grids/grid_weights.hpp"

#include "dft/grids/molecular_grid.hpp"
#include "molecular_grid_fixture.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <vector>

namespace talvero {
namespace grid_weights_test {
namespace {

using test::AtomModel;
using test::GridFixture;

struct Points {
  std::vector<double> W, xyz;
  std::vector<int> owner;
};

Points fitted_weights(GridFixture& F, int set) {
  Points p;
  const int n = F.grid->npoints[set];
  p.W.assign(n, -1.0);
  p.xyz.assign(3 * static_cast<std::size_t>(n), -1.0);
  grid_xc_weights(&F.molecule, F.basis, F.grid, p.W.data(), p.xyz.data(), F.coef.data(),
                  set == 0 ? 1 : 0);
  return p;
}

Points orbital_weights(GridFixture& F, int set) {
  Points p;
  const int n = F.grid->npoints[set];
  p.W.assign(n, -1.0);
  p.xyz.assign(3 * static_cast<std::size_t>(n), -1.0);
  p.owner.assign(n, -1);
  grid_build_points(p.W.data(), p.xyz.data(), p.owner.data(), F.basis, F.grid, set == 0 ? 1 : 0);
  return p;
}

double integrate(const Points& p, const std::function<double(const double*)>& f) {
  double s = 0.0;
  for (std::size_t k = 0; k < p.W.size(); ++k) s += p.W[k] * f(&p.xyz[3 * k]);
  return s;
}

// Free-atom orbitals of the fixture's atoms: orbital k is function k alone
// with occupation occ_k, so rho_B = sum_k occ_k exp(-2 a_k r^2).
void set_free_atom_orbitals(GridFixture& F, const std::vector<std::vector<double>>& occ) {
  for (int a = 0; a < F.grid->natom; ++a) {
    shell_set_rec* s = F.basis->sets[a];
    const int nf = s->nf;
    for (int k = 0; k < nf * nf; ++k) s->work[k] = 0.0;
    for (int k = 0; k < nf; ++k) {
      s->work[k * nf + k] = 1.0;
      s->work_v2[k] = occ[a][k];
    }
  }
}

TEST(GridWeights, SingleAtomKeepsQuadratureWeights) {
  test::init_runtime(32, 4);
  for (int type : {-1, 0, 4}) {
    GridFixture F({{0.4, -0.2, 0.1, 20, {{3.0, 1.0}, {0.4, 1.0}}}}, type);
    F.set_counts(110, 50);
    set_free_atom_orbitals(F, {{1.0, 0.0}});
    for (int set = 0; set < 2; ++set) {
      const Points a = fitted_weights(F, set);
      const Points b = orbital_weights(F, set);
      grid_walk_rec walk;
      grid_walk_start(&walk, F.grid, F.coords.data(), F.basis->atom_radius2, set);
      while (grid_walk_next(&walk))
        for (int k = 0; k < walk.npoints; ++k) {
          const std::int64_t g = walk.offset + k;
          EXPECT_DOUBLE_EQ(a.W[g], walk.w[k]) << type;
          EXPECT_DOUBLE_EQ(b.W[g], walk.w[k]) << type;
          for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(a.xyz[3 * g + c], walk.xyz[3 * k + c]);
            EXPECT_EQ(b.xyz[3 * g + c], walk.xyz[3 * k + c]);
          }
          EXPECT_EQ(b.owner[g], 0);
        }
      grid_walk_end(&walk);
    }
  }
}

// The model density of water integrates to its 10 electrons with every
// partition of both routines; the owners follow the walk.
TEST(GridWeights, ElectronCountUnderEveryPartition) {
  test::init_runtime(32, 4);
  for (int type : {-1, 0, 4}) {
    GridFixture F(test::water_atoms(64, 56), type);
    F.set_counts(302, 110);
    set_free_atom_orbitals(F, {{2.0, 3.5, 2.5}, {0.6, 0.4}, {0.6, 0.4}});
    auto rho = [&](const double* x) { return F.density(x); };
    const Points a = fitted_weights(F, 0);
    const Points b = orbital_weights(F, 0);
    const Points c = fitted_weights(F, 1);  // 110-point shells
    EXPECT_NEAR(integrate(a, rho), 10.0, 5e-6) << type;
    // The free-atom orbital partition of OLD is the least even one.
    EXPECT_NEAR(integrate(b, rho), 10.0, type == 0 ? 3e-4 : 5e-6) << type;
    EXPECT_NEAR(integrate(c, rho), 10.0, 2e-4) << type;
    int atom = 0, left = F.grid->nradial[0] * 302;
    ASSERT_EQ(b.owner.size(), static_cast<std::size_t>(F.grid->npoints[0]));
    for (int o : b.owner) {
      while (left == 0) left = F.grid->nradial[++atom] * 302;
      EXPECT_EQ(o, atom);
      --left;
    }
  }
}

// Fitted OLD partition: w = quadrature weight x rho_A^(4/3) / sum rho_B^(4/3)
// with the smooth floor, from the atomic reference densities; orbital OLD:
// the same with the free-atom orbital densities floored at 1e-12.
TEST(GridWeights, DensityPartitionsAgainstDirectFormulas) {
  test::init_runtime(32, 4);
  GridFixture F(test::water_atoms(), 0);
  F.set_counts(50, 26);
  const std::vector<std::vector<double>> occ{{0.3, 0.0, 2.0}, {1.0, 0.5}, {0.0, 0.7}};
  set_free_atom_orbitals(F, occ);
  const Points a = fitted_weights(F, 0);
  const Points b = orbital_weights(F, 0);
  auto floor = [](double r) {
    if (r < 0.0) return 1e-16;
    const double g = r / 1e-7;
    return g > 64.0 ? r : -r * std::expm1(-g) + 1e-16 * (1.0 + g) * std::exp(-g);
  };
  grid_walk_rec walk;
  grid_walk_start(&walk, F.grid, F.coords.data(), F.basis->atom_radius2, 0);
  while (grid_walk_next(&walk))
    for (int k = 0; k < walk.npoints; ++k) {
      const double* p = walk.xyz + 3 * k;
      double fit[3], orb[3], sf = 0.0, so = 0.0;
      for (int i = 0; i < walk.nnear; ++i) {
        const int B = walk.near[i];
        const double* R = F.coords.data() + 3 * B;
        const double r2 = (p[0] - R[0]) * (p[0] - R[0]) + (p[1] - R[1]) * (p[1] - R[1]) +
                          (p[2] - R[2]) * (p[2] - R[2]);
        double rf = 0.0, ro = 0.0;
        for (std::size_t q = 0; q < F.atoms[B].density.size(); ++q) {
          const test::Gauss& g = F.atoms[B].density[q];
          // Primitives beyond their cut-off radius are left out.
          if (g.exponent * r2 > -std::log(F.grid->cutoff[0])) continue;
          const double chi = std::exp(-g.exponent * r2);
          rf += F.coef[F.basis->atom_first[B] + q] * chi;
          ro += occ[B][q] * chi * chi;
        }
        fit[i] = std::pow(floor(rf), 4.0 / 3.0);
        orb[i] = std::pow(std::max(ro, 1e-12), 4.0 / 3.0);
        sf += fit[i];
        so += orb[i];
      }
      const std::int64_t g = walk.offset + k;
      EXPECT_NEAR(a.W[g], walk.w[k] * fit[walk.own] / sf, 1e-12 * walk.w[k]);
      EXPECT_NEAR(b.W[g], walk.w[k] * orb[walk.own] / so, 1e-12 * walk.w[k]);
    }
  grid_walk_end(&walk);
}

// NEW: v_B = exp(u_min^2 - u_B^2) d_B^(-x/2), u_B = alpha'_B d_B with the
// smallest fit exponent of B scaled by the accuracy of the point set.
TEST(GridWeights, CellFunctionPartitionAgainstDirectFormula) {
  test::init_runtime(32, 4);
  GridFixture F(test::water_atoms(), -1, 1e-7, 1e-3);
  F.set_counts(50, 26);
  for (int set = 0; set < 2; ++set) {
    const Points a = fitted_weights(F, set);
    const double t = std::log2(1.0 / F.grid->accuracy[set]);
    const double x = 0.748 * std::pow(t + 12.0, 0.71);
    grid_walk_rec walk;
    grid_walk_start(&walk, F.grid, F.coords.data(), F.basis->atom_radius2, set);
    while (grid_walk_next(&walk))
      for (int k = 0; k < walk.npoints; ++k) {
        const double* p = walk.xyz + 3 * k;
        double d[3], u[3], umin = 1e300;
        for (int i = 0; i < walk.nnear; ++i) {
          const int B = walk.near[i];
          const double* R = F.coords.data() + 3 * B;
          d[i] = (p[0] - R[0]) * (p[0] - R[0]) + (p[1] - R[1]) * (p[1] - R[1]) +
                 (p[2] - R[2]) * (p[2] - R[2]);
          double amin = 1e300;
          for (const test::Gauss& g : F.atoms[B].density) amin = std::min(amin, g.exponent);
          u[i] = amin / (0.38 * t + 1.32) * d[i];
          umin = std::min(umin, u[i]);
        }
        double sum = 0.0, own = 0.0;
        for (int i = 0; i < walk.nnear; ++i) {
          const double v = std::exp(umin * umin - u[i] * u[i]) * std::pow(d[i], -0.5 * x);
          sum += v;
          if (i == walk.own) own = v;
        }
        EXPECT_NEAR(a.W[walk.offset + k], walk.w[k] * own / sum, 1e-12 * walk.w[k]);
      }
    grid_walk_end(&walk);
  }
}

// A point of one atom's shell that falls on another nucleus gets weight 0
// under NEW; the opposite point of the shell keeps a positive weight.
TEST(GridWeights, PointOnAnotherNucleusHasWeightZero) {
  test::init_runtime(32, 4);
  double r = 0.0, dr = 0.0;
  grid_shell_radius(&r, &dr, 5, 10, 5.0);
  GridFixture F({{0.0, 0.0, 0.0, 10, {{1.0, 1.0}}}, {0.0, 0.0, r, 10, {{0.8, 1.0}}}});
  F.set_counts(26, 26);
  const Points p = fitted_weights(F, 0);
  int on_nucleus = 0;
  grid_walk_rec walk;
  grid_walk_start(&walk, F.grid, F.coords.data(), F.basis->atom_radius2, 0);
  while (grid_walk_next(&walk))
    for (int k = 0; k < walk.npoints; ++k) {
      const double* x = walk.xyz + 3 * k;
      const double d2 = x[0] * x[0] + x[1] * x[1] + (x[2] - r) * (x[2] - r);
      if (walk.atom == 0 && d2 <= std::ldexp(1.0, -40)) {
        ++on_nucleus;
        EXPECT_EQ(p.W[walk.offset + k], 0.0);
      } else if (walk.atom == 0 && walk.shell == 5 && x[2] < -0.5 * r) {
        EXPECT_GT(p.W[walk.offset + k], 0.0);
      }
    }
  grid_walk_end(&walk);
  EXPECT_EQ(on_nucleus, 1);
}

// A normalised Gaussian on the oxygen and one half-way along an O-H bond:
// both integrate to 1, the off-centre one better with larger rules.
TEST(GridWeights, GaussiansOnAndBetweenAtomsImproveWithTheRule) {
  test::init_runtime(32, 4);
  GridFixture F(test::water_atoms(64, 56));
  const double* O = F.coords.data();
  const double* H = F.coords.data() + 3;
  const double mid[3] = {0.5 * (O[0] + H[0]), 0.5 * (O[1] + H[1]), 0.5 * (O[2] + H[2])};
  auto gauss = [](const double* c, double a) {
    return [c0 = c[0], c1 = c[1], c2 = c[2], a](const double* x) {
      const double r2 = (x[0] - c0) * (x[0] - c0) + (x[1] - c1) * (x[1] - c1) + (x[2] - c2) * (x[2] - c2);
      return std::pow(a / std::numbers::pi, 1.5) * std::exp(-a * r2);
    };
  };
  double previous = 1.0;
  for (int n : {26, 110, 302, 590}) {
    F.set_counts(n, n);
    const Points p = fitted_weights(F, 0);
    const double on = integrate(p, gauss(O, 0.8));
    const double between = integrate(p, gauss(mid, 1.5));
    EXPECT_NEAR(on, 1.0, n < 302 ? 3e-3 : 1e-6);
    EXPECT_LT(std::fabs(between - 1.0), previous);
    previous = std::fabs(between - 1.0);
  }
  EXPECT_LT(previous, 1e-5);
}

// Rigid motion of the molecule: the atom frames move with it, so the grid
// moves rigidly and the integral of a rigidly moved density is unchanged to
// rounding; with fixed identity frames it changes by the grid error.
TEST(GridWeights, RigidMotionLeavesIntegralsUnchanged) {
  test::init_runtime(32, 4);
  const double c = std::cos(0.7), s = std::sin(0.7), c2 = std::cos(-1.9), s2 = std::sin(-1.9);
  // Q = R_z(0.7) R_x(-1.9), then a shift.
  const double Q[9] = {c, -s * c2, s * s2, s, c * c2, -c * s2, 0.0, s2, c2};
  const double shift[3] = {1.3, -2.2, 0.4};
  auto move = [&](const double* p, double* out) {
    for (int i = 0; i < 3; ++i)
      out[i] = Q[3 * i] * p[0] + Q[3 * i + 1] * p[1] + Q[3 * i + 2] * p[2] + shift[i];
  };
  std::vector<AtomModel> moved = test::water_atoms(40, 32);
  for (AtomModel& a : moved) {
    const double p[3] = {a.x, a.y, a.z};
    double q[3];
    move(p, q);
    a.x = q[0], a.y = q[1], a.z = q[2];
  }
  const double extra[3] = {0.7, 0.9, -0.3};  // an off-atom Gaussian moving along
  double extra_moved[3];
  move(extra, extra_moved);
  GridFixture A(test::water_atoms(40, 32));
  GridFixture B(moved);
  auto f = [](const GridFixture& F, const double* e) {
    return [&F, e](const double* x) {
      const double r2 = (x[0] - e[0]) * (x[0] - e[0]) + (x[1] - e[1]) * (x[1] - e[1]) +
                        (x[2] - e[2]) * (x[2] - e[2]);
      return F.density(x) + std::exp(-0.9 * r2);
    };
  };
  for (int identity = 0; identity < 2; ++identity) {
    if (identity)
      for (GridFixture* F : {&A, &B})
        for (int i = 0; i < 27; ++i) F->grid->orientation[i] = i % 9 % 4 == 0 ? 1.0 : 0.0;
    A.set_counts(110, 110);
    B.set_counts(110, 110);
    const double Ia = integrate(fitted_weights(A, 0), f(A, extra));
    const double Ib = integrate(fitted_weights(B, 0), f(B, extra_moved));
    if (identity)
      EXPECT_GT(std::fabs(Ia - Ib), 1e-8);
    else
      EXPECT_NEAR(Ia, Ib, 1e-12 * Ia);
  }
}

// The weights of the points inside a sphere about the molecule add up to
// its volume.
TEST(GridWeights, WeightsInsideASphereGiveItsVolume) {
  test::init_runtime(32, 4);
  GridFixture F(test::water_atoms(64, 56));
  F.set_counts(302, 302);
  const Points p = fitted_weights(F, 0);
  for (double R : {3.0, 5.0}) {
    double v = 0.0;
    for (std::size_t k = 0; k < p.W.size(); ++k) {
      const double* x = &p.xyz[3 * k];
      if (std::hypot(x[0], x[1], x[2]) < R) v += p.W[k];
    }
    const double exact = 4.0 / 3.0 * std::numbers::pi * R * R * R;
    EXPECT_NEAR(v / exact, 1.0, 1e-2) << R;
  }
}

} // namespace
}  // namespace grid_weights_test
} // namespace talvero
