// Radial Coulomb kernels of a spherical atom against independent long-double
// quadrature: the fit metric and the three-index blocks through the erf
// potentials of the s-type fit functions, the four-index blocks and the
// large/small primitive kernel through the nested shell-theorem integral of
// two spherical densities; symmetry of the diagonal four-index blocks and
// the skipping of fit shells that are not s-type.
#include "scf/atom/atom_coulomb_kernels.hpp"

#include "atom_radial_reference.hpp"
#include "molecule/basis_record.hpp"
#include "runtime/memory_stack.hpp"
#include "scf/atom/atom_radial_matrices.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

namespace talvero {
namespace atom_coulomb_kernels_test {
namespace {

using test::ld;
using test::radial_shell;
using test::RadialRule;
using test::shell_radial;

// Orbital set: two s, two p and one d shell over shared exponents (the
// steepest one serves s and d but not p), four distinct coefficient sets
// (sets 2 to 4 nonzero only where set 1 is).
shell_set_rec* orbital_set(int four) {
  const std::vector<shell_input_rec> in = {
      radial_shell(0, {30.0, 5.0, 1.1, 0.25},
                   {{0.2, 0.5, 0.4, 0.1}, {0.3, -0.2, 0.6, 0.2}, {0.1, 0.4, 0.3, 0.3},
                    {0.25, 0.1, -0.5, 0.4}}),
      radial_shell(0, {1.1, 0.25}, {{-0.3, 1.0}, {0.5, 0.7}, {-0.2, 0.9}, {0.6, 0.2}}),
      radial_shell(1, {5.0, 1.1, 0.25}, {{0.3, 0.6, 0.2}, {0.1, 0.2, 0.7}, {0.4, 0.5, 0.1},
                                         {-0.3, 0.3, 0.8}}),
      radial_shell(1, {0.25, 0.1}, {{0.7, 0.4}, {0.2, -0.6}, {0.5, 0.5}, {0.4, 0.1}}),
      radial_shell(2, {30.0, 1.1, 0.4},
                   {{0.05, 0.6, 0.5}, {0.1, 0.3, 0.9}, {0.2, 0.7, 0.2}, {0.3, 0.5, 0.4}}),
  };
  return bas_shell_set_build(in.data(), static_cast<int>(in.size()), four);
}

// Fit set: three s shells (one contracted) and a p shell, which no kernel
// uses; the p exponent 0.9 appears only in the p shell.
shell_set_rec* fit_set() {
  const std::vector<shell_input_rec> in = {
      radial_shell(0, {20.0, 4.0}, {{0.6, 0.5}}),
      radial_shell(0, {1.3}, {{1.0}}),
      radial_shell(1, {0.9}, {{1.0}}),
      radial_shell(0, {0.35, 0.12}, {{0.8, -0.3}}),
  };
  return bas_shell_set_build(in.data(), static_cast<int>(in.size()), 0);
}

// Value at r of s-type fit function F and its potential.
ld fit_value(const shell_set_rec* fit, int F, ld r) {
  ld v = 0;
  for (int m = 0; m < fit->ne; ++m)
    v += fit->c1[m * fit->ns + F] * std::exp(-static_cast<ld>(fit->exponent[m]) * r * r);
  return v;
}
ld fit_potential(const shell_set_rec* fit, int F, ld r) {
  ld v = 0;
  for (int m = 0; m < fit->ne; ++m)
    v += test::gaussian_potential(fit->c1[m * fit->ns + F], fit->exponent[m], r);
  return v;
}

// Product density of shells s and t (large set C0) plus the small-component
// form of set X: 0 none, 1 scalar-relativistic G, 2 Dirac with operator
// d/dr + k/r.
ld pair_density(const shell_set_rec* set, const double* L, const double* S, int form, ld k,
                int s, int t, ld r) {
  ld vs, ds, vt, dt;
  shell_radial(set, L, s, r, vs, ds);
  shell_radial(set, L, t, r, vt, dt);
  ld rho = vs * vt;
  if (form == 0) return rho;
  shell_radial(set, S, s, r, vs, ds);
  shell_radial(set, S, t, r, vt, dt);
  const int l = set->shell_l[s];
  if (form == 1) return rho + (ds * dt + l * (l + 1) * vs * vt / (r * r)) / 4;
  return rho + (ds + k * vs / r) * (dt + k * vt / r) / 4;
}

TEST(AtomCoulombKernels, FitMetricAgainstQuadrature) {
  test::init_runtime();
  shell_set_rec* fit = fit_set();
  ASSERT_EQ(scf_atom_fit_count(fit), 3);
  const RadialRule rule(40.0, 0.12);
  std::vector<double> M(6, 9.0);
  scf_atom_fit_metric(fit, M.data());
  for (int F = 0; F < 3; ++F)
    for (int G = 0; G <= F; ++G) {
      const ld ref = test::volume_integral(
          rule, [&](ld r) { return fit_value(fit, F, r) * fit_potential(fit, G, r); });
      EXPECT_NEAR(M[F * (F + 1) / 2 + G], static_cast<double>(ref), 1e-12 * std::fabs(ref));
    }
  mem(fit, 0, -1);
}

// Three-index blocks in the three forms: element (pair, F) against the
// quadrature of the pair density in the potential of fit function F.
TEST(AtomCoulombKernels, ThreeIndexBlocksAgainstQuadrature) {
  test::init_runtime();
  shell_set_rec* fit = fit_set();
  const RadialRule rule(60.0, 0.1);
  const int nfit = 3;
  for (int form = 0; form < 3; ++form) {
    shell_set_rec* set = orbital_set(form == 2 ? 2 : 1);
    const int dirac = form == 2;
    const int nb = scf_atom_block_count(set, dirac);
    std::vector<std::vector<double>> out(nb);
    std::vector<double*> ptr;
    for (int b = 0; b < nb; ++b) {
      out[b].assign(scf_atom_block_size(set, b, dirac) * nfit, -3.0); // overwritten
      ptr.push_back(out[b].data());
    }
    if (form == 0) scf_atom_fit_3c(set, fit, ptr.data());
    if (form == 1) scf_atom_fit_3c_sr(ptr.data(), set, fit);
    if (form == 2) scf_atom_fit_3c_dirac(ptr.data(), set, fit);
    for (int b = 0; b < nb; ++b) {
      const int l = dirac ? (b + 1) / 2 : b;
      const bool second = dirac && b > 0 && b % 2 == 0;
      const double* L = second ? set->c3 : set->c1;
      const double* S = second ? set->c4 : set->c2;
      const ld k = !dirac || b == 0 ? 0 : (second ? -l : l + 1);
      const int n = set->l_count[l], first = set->l_first[l], np = n * (n + 1) / 2;
      for (int a = 0; a < n; ++a)
        for (int c = 0; c <= a; ++c)
          for (int F = 0; F < nfit; ++F) {
            const ld ref = test::volume_integral(rule, [&](ld r) {
              return pair_density(set, L, S, form, k, first + a, first + c, r) *
                     fit_potential(fit, F, r);
            });
            EXPECT_NEAR(out[b][a * (a + 1) / 2 + c + F * np], static_cast<double>(ref),
                        1e-12 * (1.0 + std::fabs(ref)))
                << "form " << form << " block " << b << " pair " << a << c << " F " << F;
          }
    }
    mem(set, 0, -1);
  }
  mem(fit, 0, -1);
}

// Four-index blocks (g, u) against the nested radial Coulomb integral of the
// two product densities; the diagonal blocks are symmetric squares.
TEST(AtomCoulombKernels, FourIndexBlocksAgainstQuadrature) {
  test::init_runtime();
  shell_set_rec* set = orbital_set(0);
  const int lmax = set->lmax;
  ASSERT_EQ(lmax, 2);
  const RadialRule rule(60.0, 0.1, 12, 1.3);
  std::vector<std::vector<double>> blk;
  std::vector<double*> ptr;
  for (int g = 0; g <= lmax; ++g)
    for (int u = 0; u <= g; ++u) {
      const int ng = set->l_count[g], nu = set->l_count[u];
      blk.emplace_back(ng * (ng + 1) / 2 * (nu * (nu + 1) / 2), 5.0);
    }
  for (auto& b : blk) ptr.push_back(b.data());
  scf_atom_coulomb_4c(set, ptr.data());

  // Pair lists per l: global shell indices.
  auto pairs = [&](int l) {
    std::vector<std::pair<int, int>> p;
    const int f = set->l_first[l], n = set->l_count[l];
    for (int a = 0; a < n; ++a)
      for (int b = 0; b <= a; ++b) p.push_back({f + a, f + b});
    return p;
  };
  for (int g = 0; g <= lmax; ++g)
    for (int u = 0; u <= g; ++u) {
      const auto pg = pairs(g), pu = pairs(u);
      const double* B = ptr[g * (g + 1) / 2 + u];
      for (std::size_t j = 0; j < pu.size(); ++j) {
        const auto V = test::spherical_potential(rule, [&](ld r) {
          return pair_density(set, set->c1, nullptr, 0, 0, pu[j].first, pu[j].second, r);
        });
        for (std::size_t i = 0; i < pg.size(); ++i) {
          const ld ref = test::spherical_coulomb(rule, V, [&](ld r) {
            return pair_density(set, set->c1, nullptr, 0, 0, pg[i].first, pg[i].second, r);
          });
          EXPECT_NEAR(B[j + i * pu.size()], static_cast<double>(ref), 1e-11 * std::fabs(ref))
              << "block " << g << u << " element " << i << "," << j;
        }
      }
      if (g != u) continue;
      for (std::size_t i = 0; i < pg.size(); ++i)
        for (std::size_t j = 0; j < i; ++j)
          EXPECT_NEAR(B[j + i * pg.size()], B[i + j * pg.size()],
                      1e-14 * std::fabs(B[j + i * pg.size()]));
    }
  mem(set, 0, -1);
}

// The primitive-level kernel: (LL|LL) equals the contracted four-index
// block (transposed layout); the small-component combinations against the
// nested quadrature with the gradient form of each pair density.
TEST(AtomCoulombKernels, PrimitiveLargeSmallCombinations) {
  test::init_runtime();
  shell_set_rec* set = orbital_set(0);
  std::vector<std::vector<double>> blk;
  std::vector<double*> ptr;
  for (int g = 0; g <= 2; ++g)
    for (int u = 0; u <= g; ++u) {
      const int ng = set->l_count[g], nu = set->l_count[u];
      blk.emplace_back(ng * (ng + 1) / 2 * (nu * (nu + 1) / 2), 0.0);
    }
  for (auto& b : blk) ptr.push_back(b.data());
  scf_atom_coulomb_4c(set, ptr.data());

  // Primitive list of the shells of l (coefficient set 1).
  struct List {
    std::vector<double> e, c;
    std::vector<int> f;
    scf_atom_prim_list rec() const {
      return {e.data(), c.data(), f.data(), static_cast<int>(e.size()), f.empty() ? 0 : f.back() + 1};
    }
  };
  auto list = [&](int l) {
    List L;
    for (int r = 0; r < set->l_count[l]; ++r)
      for (int e = 0; e < set->ne; ++e) {
        const double c = set->c1[e * set->ns + set->l_first[l] + r];
        if (c == 0.0) continue;
        L.e.push_back(set->exponent[e]);
        L.c.push_back(c);
        L.f.push_back(r);
      }
    return L;
  };
  const RadialRule rule(60.0, 0.1, 12, 1.3);
  for (auto [a, c] : {std::pair{1, 0}, std::pair{2, 1}, std::pair{1, 1}}) {
    const List A = list(a), C = list(c);
    const int b1 = set->l_count[a], b2 = set->l_count[c];
    const int n1 = b1 * (b1 + 1) / 2, n2 = b2 * (b2 + 1) / 2;
    std::vector<std::vector<double>> out(4, std::vector<double>(n1 * n2, 7.0));
    double* op[4] = {out[0].data(), out[1].data(), out[2].data(), out[3].data()};
    scf_atom_coulomb_4c_prims(op, A.rec(), a, C.rec(), c);
    const double* B = ptr[a * (a + 1) / 2 + c];
    for (int i = 0; i < n1; ++i)
      for (int j = 0; j < n2; ++j)
        EXPECT_NEAR(out[0][i + n1 * j], B[j + n2 * i], 1e-13 * std::fabs(B[j + n2 * i]));
    // Pair (i, j) of a list and its density, large or small form.
    auto density = [&](int l, int pair, bool small) {
      int r = 0;
      while ((r + 1) * (r + 2) / 2 <= pair) ++r;
      const int t = pair - r * (r + 1) / 2;
      const int s1 = set->l_first[l] + r, s2 = set->l_first[l] + t;
      return [=](ld x) {
        ld v1, d1, v2, d2;
        shell_radial(set, set->c1, s1, x, v1, d1);
        shell_radial(set, set->c1, s2, x, v2, d2);
        return small ? (d1 * d2 + l * (l + 1) * v1 * v2 / (x * x)) / 4 : v1 * v2;
      };
    };
    for (int j = 0; j < n2; ++j) {
      const std::vector<ld> V[2] = {test::spherical_potential(rule, density(c, j, false)),
                                    test::spherical_potential(rule, density(c, j, true))};
      for (int k = 1; k < 4; ++k) {
        const bool s1 = k == 1 || k == 3, s2 = k == 2 || k == 3;
        for (int i = 0; i < n1; ++i) {
          const ld ref = test::spherical_coulomb(rule, V[s2], density(a, i, s1));
          EXPECT_NEAR(out[k][i + n1 * j], static_cast<double>(ref), 1e-11 * std::fabs(ref))
              << "a " << a << " c " << c << " block " << k << " element " << i << "," << j;
        }
      }
    }
  }
  mem(set, 0, -1);
}

// A fit set without s shells has no fit functions: nothing is written.
TEST(AtomCoulombKernels, FitSetWithoutSShells) {
  test::init_runtime();
  const shell_input_rec p = radial_shell(1, {0.9, 0.3}, {{0.5, 0.5}});
  shell_set_rec* fit = bas_shell_set_build(&p, 1, 0);
  shell_set_rec* set = orbital_set(1);
  EXPECT_EQ(scf_atom_fit_count(fit), 0);
  EXPECT_EQ(scf_atom_fit_count(nullptr), 0);
  double sentinel = 4.0;
  scf_atom_fit_metric(fit, &sentinel);
  std::vector<double*> none(5, &sentinel);
  scf_atom_fit_3c(set, fit, none.data());
  scf_atom_fit_3c_sr(none.data(), set, fit);
  scf_atom_fit_3c_dirac(none.data(), set, fit);
  EXPECT_EQ(sentinel, 4.0);
  mem(set, 0, -1);
  mem(fit, 0, -1);
}

} // namespace
}  // namespace atom_coulomb_kernels_test
} // namespace talvero
