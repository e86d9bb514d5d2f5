// The subset model Hamiltonian and the many-body expansion over atom
// subsets: the expansion reproduces the whole-molecule subset Hamiltonian
// when its order covers all atoms, the subset gradient equals central
// differences of the model energy, and forces sum to zero.

#include "models/nddo_gaussian/core_energy.hpp"
#include "models/nddo_gaussian/gauss_sets.hpp"
#include "models/nddo_gaussian/many_body.hpp"
#include "models/nddo_gaussian/subset_hamiltonian.hpp"
#include "models/nddo_gaussian/xc_expansion.hpp"
#include "models/nddo_integrals/eri_supermatrix.hpp"
#include "dft/functionals/functional_names.hpp"
#include "dft/functionals/xc_evaluator.hpp"

#include "finite_difference.hpp"
#include "gauss_fixture.hpp"
#include "random_data.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace talvero {
namespace subset_many_body_test {
namespace {

// The first n atoms of the test molecule O, H, C, H.
test::GaussMolecule first_atoms(int n) {
  test::GaussMolecule m = test::gauss_molecule();
  m.atoms.resize(static_cast<std::size_t>(n));
  m.xyz.resize(static_cast<std::size_t>(3 * n));
  return m;
}

// The whole molecule as one subset, in the global numbering of the
// expansion (o functions of all atoms, then their v functions).
struct WholeMolecule {
  std::vector<int> starts, counts;
  int N = 0;
  nddo_subset_args args(const test::GaussMolecule& m, const std::vector<double>& xyz, int k,
                        int shift) const {
    nddo_subset_args a;
    a.coords = xyz.data();
    a.atoms = m.atoms.data();
    a.starts = starts.data();
    a.counts = counts.data();
    a.m = m.n();
    a.k = k;
    a.shift = shift;
    return a;
  }
};

WholeMolecule whole(const test::GaussMolecule& m, int k) {
  WholeMolecule w;
  const int n = m.n();
  w.starts.assign(static_cast<std::size_t>(2 * n), 0);
  w.counts.assign(static_cast<std::size_t>(2 * n), 0);
  for (int set = 0; set < 2; ++set)
    for (int i = 0; i < n; ++i) {
      const int c = set == 1 && k == 0 ? 0 : nddo_gauss_set{m.atoms[static_cast<std::size_t>(i)], set}.count();
      w.starts[static_cast<std::size_t>(set * n + i)] = w.N;
      w.counts[static_cast<std::size_t>(set * n + i)] = c;
      w.N += c;
    }
  return w;
}

struct Model {
  double E = 0.0;
  std::vector<double> F, T;
};

Model sized(int N) {
  const std::size_t nh = static_cast<std::size_t>(N) * (N + 1) / 2;
  return {0.0, std::vector<double>(nh, 0.0), std::vector<double>(nh * (nh + 1) / 2, 0.0)};
}

// E + sum over all p, q of P_pq F_pq + sum over all quadruples of G T.
double model_energy(const Model& h, const std::vector<double>& P, const std::vector<double>& G,
                    int N) {
  double e = h.E;
  for (int p = 0; p < N; ++p)
    for (int q = 0; q <= p; ++q)
      e += (p == q ? 1.0 : 2.0) * P[nddo_gauss_packed(p, q)] * h.F[nddo_gauss_packed(p, q)];
  return e + nddo_eri_packed_contract(G.data(), h.T.data(), N);
}

double max_abs_diff(const std::vector<double>& a, const std::vector<double>& b) {
  double d = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) d = std::max(d, std::fabs(a[i] - b[i]));
  return d;
}

} // namespace

// With n <= k every smaller subset gets weight 0 in sum and the whole set
// weight 1: the expansion is the Hamiltonian of the whole molecule.
TEST(NddoManyBody, OrderCoveringAllAtomsEqualsTheWholeSubset) {
  test::init_runtime(64, 16);
  struct Case {
    int n, k, vlimit, mode;
  };
  const Case cases[] = {{1, 2, 4, 0}, {2, 2, 4, 0}, {2, 3, 0, 1}, {3, 3, 4, 0},
                        {3, 4, 4, 1}, {4, 4, 1, 0}};
  for (const Case& c : cases) {
    const test::GaussMolecule m = first_atoms(c.n);
    const WholeMolecule w = whole(m, c.vlimit);
    Model ref = sized(w.N), mbe = sized(w.N);
    nddo_subset_hamiltonian(&ref.E, ref.F.data(), ref.T.data(),
                            w.args(m, m.xyz, c.vlimit, c.mode > 0 ? 1 : 0), 1.0);
    std::fill(mbe.F.begin(), mbe.F.end(), 7.0); // cleared by the expansion
    nddo_mbe_args a;
    a.coords = m.xyz.data();
    a.atoms = m.atoms.data();
    a.n = c.n;
    a.k = c.k;
    a.vlimit = c.vlimit;
    a.mode = c.mode;
    nddo_mbe_hamiltonian(&mbe.E, mbe.F.data(), mbe.T.data(), a);
    const std::string at = "n=" + std::to_string(c.n) + " k=" + std::to_string(c.k);
    EXPECT_NEAR(mbe.E, ref.E, 1e-12 * (1.0 + std::fabs(ref.E))) << at;
    EXPECT_LT(max_abs_diff(mbe.F, ref.F), 1e-12) << at;
    EXPECT_LT(max_abs_diff(mbe.T, ref.T), 1e-12) << at;
  }
}

TEST(NddoManyBody, WeightsAreTheInclusionExclusionCoefficients) {
  // Order 3 over 5 atoms: single atoms 3, pairs -2, triples 1. Every
  // increment of t <= k atoms is counted once: the sum over j >= t of
  // C(n - t, j - t) w_j is 1.
  EXPECT_EQ(nddo_mbe_weight(3, 5, 1), 3.0);
  EXPECT_EQ(nddo_mbe_weight(3, 5, 2), -2.0);
  EXPECT_EQ(nddo_mbe_weight(3, 5, 3), 1.0);
  EXPECT_EQ(nddo_mbe_weight(3, 5, 4), 0.0);
  for (int n = 1; n <= 7; ++n)
    for (int k = 1; k <= 4; ++k)
      for (int t = 1; t <= std::min(k, n); ++t) {
        double count = 0.0, binom = 1.0;
        for (int j = t; j <= std::min(k, n); ++j) {
          if (j > t) binom = binom * (n - j + 1) / (j - t);
          count += binom * nddo_mbe_weight(k, n, j);
        }
        EXPECT_NEAR(count, 1.0, 1e-14) << n << " " << k << " " << t;
      }
}

// The exchange-correlation expansion in the subsets, over hydrogen atoms
// with a coarse angular grid (the subsets' own grids, mostly of 110-point
// shells).
struct XcCase {
  test::GaussMolecule m;
  functional_rec f;
  double tol = 1e-2;
};

XcCase xc_case(int n) {
  XcCase c;
  c.m = test::hydrogen_molecule(n);
  nddo_xc_pbe_functional(&c.f);
  return c;
}

nddo_mbe_args xc_mbe_args(const XcCase& c, const std::vector<double>& xyz, int k, int mode) {
  nddo_mbe_args a;
  a.coords = xyz.data();
  a.atoms = c.m.atoms.data();
  a.functional = &c.f;
  a.tol = c.tol;
  a.n = c.m.n();
  a.k = k;
  a.vlimit = 4;
  a.mode = mode;
  return a;
}

// With the functional, the expansion of an order covering all atoms is the
// whole molecule's subset Hamiltonian (mode >= 0) or its exchange-
// correlation terms alone (mode < 0, laid over what the arrays held).
TEST(NddoManyBody, WithTheFunctionalOrderCoveringAllAtomsEqualsTheWholeSubset) {
  test::init_runtime(64, 16);
  struct Case {
    int n, k, mode, vlimit;
  };
  // vlimit 0: the subsets leave out the hydrogens' v functions, their grids too.
  for (const Case c : {Case{2, 2, 0, 4}, Case{3, 3, 1, 4}, Case{2, 3, -1, 4}, Case{3, 4, -1, 4},
                       Case{2, 2, 1, 0}}) {
    const XcCase x = xc_case(c.n);
    const WholeMolecule w = whole(x.m, c.vlimit);
    nddo_subset_args sa = w.args(x.m, x.m.xyz, c.vlimit, c.mode > 0 ? 1 : 0);
    sa.functional = &x.f;
    sa.tol = x.tol;
    Model ref = sized(w.N), mbe = sized(w.N);
    if (c.mode >= 0) {
      nddo_subset_hamiltonian(&ref.E, ref.F.data(), ref.T.data(), sa, 1.0);
    } else {
      // Laid over earlier contents: both start from the same values.
      ref.E = mbe.E = 0.25;
      std::fill(ref.F.begin(), ref.F.end(), 0.5);
      std::fill(mbe.F.begin(), mbe.F.end(), 0.5);
      nddo_subset_xc_terms(&ref.E, ref.F.data(), ref.T.data(), sa, 1.0);
    }
    nddo_mbe_args a = xc_mbe_args(x, x.m.xyz, c.k, c.mode);
    a.vlimit = c.vlimit;
    nddo_mbe_hamiltonian(&mbe.E, mbe.F.data(), mbe.T.data(), a);
    const std::string at = "n=" + std::to_string(c.n) + " k=" + std::to_string(c.k) +
                           " mode=" + std::to_string(c.mode) + " vlimit=" + std::to_string(c.vlimit);
    EXPECT_NEAR(mbe.E, ref.E, 1e-10) << at;
    EXPECT_LT(max_abs_diff(mbe.F, ref.F), 1e-10) << at;
    EXPECT_LT(max_abs_diff(mbe.T, ref.T), 1e-10) << at;
    // The functional changes every term.
    Model bare = sized(w.N);
    sa.functional = nullptr;
    nddo_subset_hamiltonian(&bare.E, bare.F.data(), bare.T.data(), sa, 1.0);
    if (c.mode >= 0) {
      EXPECT_GT(std::fabs(ref.E - bare.E), 1e-3) << at;
    }
  }
}

// The subset's exchange-correlation terms (non-orthogonal) at the
// reference density P0 (G = P0 P0 / 2) give the functional's energy of
// the atomic densities on the subset's grid, summed here point by point.
TEST(NddoSubsetHamiltonian, ExchangeCorrelationTermsAtTheReferenceDensity) {
  test::init_runtime(64, 16);
  const XcCase x = xc_case(3);
  const WholeMolecule w = whole(x.m, 4);
  nddo_subset_args sa = w.args(x.m, x.m.xyz, 4, 0);
  sa.functional = &x.f;
  sa.tol = x.tol;
  Model h = sized(w.N);
  nddo_subset_xc_terms(&h.E, h.F.data(), h.T.data(), sa, 1.0);
  const std::size_t nh = h.F.size();
  std::vector<double> P0(nh, 0.0), G0(nh * (nh + 1) / 2, 0.0);
  for (int a = 0; a < 3; ++a) P0[nddo_gauss_packed(a, a)] = x.m.atoms[a]->ne[0];
  for (std::size_t A = 0; A < nh; ++A)
    for (std::size_t B = 0; B <= A; ++B) G0[A * (A + 1) / 2 + B] = 0.5 * P0[A] * P0[B];
  // The functional energy of the reference density on the same grid.
  std::vector<int> counts(3 * kNddoXcShells);
  nddo_grid_angular_counts(counts.data(), x.m.xyz.data(), x.m.atoms.data(), kNddoXcShells, 3,
                           x.tol, kNddoXcRadialScale);
  const long long np = nddo_xc_grid_size(counts.data(), kNddoXcShells, 3);
  std::vector<double> wts(static_cast<std::size_t>(np)), pts(3 * static_cast<std::size_t>(np));
  nddo_xc_grid_build(wts.data(), pts.data(), counts.data(), x.m.xyz.data(), kNddoXcShells, 3,
                     kNddoXcRadialScale);
  double Eref = 0.0;
  for (long long k = 0; k < np; ++k) {
    double v[12];
    nddo_gauss_function_values(v, nullptr, pts.data() + 3 * k, x.m.xyz.data(), x.m.atoms.data(),
                               1, 3);
    double rho[4] = {0, 0, 0, 0};
    for (int a = 0; a < 3; ++a) {
      const double occ = 0.5 * x.m.atoms[a]->ne[0];
      rho[0] += occ * v[4 * a] * v[4 * a];
      for (int c = 1; c < 4; ++c) rho[c] += 2.0 * occ * v[4 * a] * v[4 * a + c];
    }
    double ex = 0.0, ec = 0.0;
    xc_functional_eval(&ex, &ec, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                       nullptr, nullptr, rho, rho, &x.f, 0);
    Eref += wts[static_cast<std::size_t>(k)] * (ex + ec);
  }
  EXPECT_LT(Eref, -0.5);
  EXPECT_NEAR(model_energy(h, P0, G0, w.N), Eref, 1e-10);
  // Without the v functions (k = 0) the terms are the o-function block of
  // those with them: the reference density lives on the o functions.
  const WholeMolecule wo = whole(x.m, 0);
  nddo_subset_args so = wo.args(x.m, x.m.xyz, 0, 0);
  so.functional = &x.f;
  so.tol = x.tol;
  Model ho = sized(wo.N);
  nddo_subset_xc_terms(&ho.E, ho.F.data(), ho.T.data(), so, 1.0);
  EXPECT_NEAR(ho.E, h.E, 1e-12);
  for (std::size_t A = 0; A < ho.F.size(); ++A) {
    EXPECT_NEAR(ho.F[A], h.F[A], 1e-12) << A;
    for (std::size_t B = 0; B <= A; ++B)
      EXPECT_NEAR(ho.T[A * (A + 1) / 2 + B], h.T[A * (A + 1) / 2 + B], 1e-12) << A << " " << B;
  }
}

// With the functional: the subset gradient (full Hamiltonian, with and
// without the shift; the supermatrix alone for a caller that keeps only
// it; the exchange-correlation terms alone) against central differences of
// the model energy (one coordinate of a bent H3 each: every grid frame
// turns), and forces summing to zero.
enum class SubsetKind { Full, Shifted, SupermatrixOnly, XcOnly };

void expect_subset_gradient_with_functional(SubsetKind kind, int coordinate) {
  using enum SubsetKind;
  test::init_runtime(64, 16);
  const XcCase x = xc_case(3);
  const WholeMolecule w = whole(x.m, 4);
  const std::size_t nh = static_cast<std::size_t>(w.N) * (w.N + 1) / 2;
  const std::vector<double> P = test::random_values(nh, 31, -0.3, 0.3);
  const std::vector<double> G = test::random_values(nh * (nh + 1) / 2, 32, -0.01, 0.01);
  const std::vector<double> zero(nh, 0.0);
  {
    auto args = [&](const std::vector<double>& xyz) {
      nddo_subset_args a = w.args(x.m, xyz, 4, kind == Shifted ? 1 : 0);
      a.functional = &x.f;
      a.tol = x.tol;
      return a;
    };
    auto energy = [&](const std::vector<double>& xyz) {
      Model h = sized(w.N);
      if (kind == XcOnly) {
        nddo_subset_xc_terms(&h.E, h.F.data(), h.T.data(), args(xyz), 1.0);
      } else if (kind == SupermatrixOnly) {
        nddo_subset_hamiltonian(nullptr, nullptr, h.T.data(), args(xyz), 1.0);
        return model_energy(h, zero, G, w.N);
      } else {
        nddo_subset_hamiltonian(&h.E, h.F.data(), h.T.data(), args(xyz), 1.0);
      }
      return model_energy(h, P, G, w.N);
    };
    std::vector<double> grad(9, 0.0), core(9, 0.0);
    if (kind == XcOnly) nddo_subset_xc_gradient(P.data(), G.data(), grad.data(), args(x.m.xyz));
    else nddo_subset_gradient(kind == SupermatrixOnly ? nullptr : P.data(), G.data(), grad.data(),
                              args(x.m.xyz));
    if (kind == Full) {
      // Without the shift the core repulsion is the caller's.
      nddo_core_repulsion_gradient(core.data(), nullptr, x.m.xyz.data(), x.m.atoms.data(), 3);
      for (int i = 0; i < 9; ++i) grad[static_cast<std::size_t>(i)] += core[static_cast<std::size_t>(i)];
    }
    test::expect_gradient_coordinates(energy, x.m.xyz, grad, {coordinate}, 5e-8, 1e-4);
    for (int c = 0; c < 3; ++c)
      EXPECT_NEAR(grad[static_cast<std::size_t>(c)] + grad[static_cast<std::size_t>(3 + c)] +
                      grad[static_cast<std::size_t>(6 + c)],
                  0.0, 1e-9);
  }
}

TEST(NddoSubsetHamiltonian, GradientWithTheFunctionalAgainstCentralDifferences) {
  expect_subset_gradient_with_functional(SubsetKind::Full, 0);
  expect_subset_gradient_with_functional(SubsetKind::Shifted, 4);
}

TEST(NddoSubsetHamiltonian, PartialGradientsWithTheFunctionalAgainstCentralDifferences) {
  expect_subset_gradient_with_functional(SubsetKind::SupermatrixOnly, 8);
  expect_subset_gradient_with_functional(SubsetKind::XcOnly, 3);
}

// Pair expansions over three atoms with the functional: the shifted
// Hamiltonian, the supermatrix alone (as the orthonormal SCFs keep it) and
// the exchange-correlation terms alone; the expanded gradient against
// central differences (one coordinate each) and forces summing to zero.
void expect_pair_expansion_gradient_with_functional(int mode, int coordinate) {
  test::init_runtime(64, 16);
  const XcCase x = xc_case(3);
  const WholeMolecule w = whole(x.m, 4);
  const std::size_t nh = static_cast<std::size_t>(w.N) * (w.N + 1) / 2;
  const std::vector<double> P = test::random_values(nh, 41, -0.3, 0.3);
  const std::vector<double> G = test::random_values(nh * (nh + 1) / 2, 42, -0.01, 0.01);
  const std::vector<double> zero(nh, 0.0);
  SCOPED_TRACE(mode);
  auto energy = [&](const std::vector<double>& xyz) {
    Model h = sized(w.N);
    if (mode == 0) {
      nddo_mbe_hamiltonian(nullptr, nullptr, h.T.data(), xc_mbe_args(x, xyz, 2, 0));
      return model_energy(h, zero, G, w.N);
    }
    nddo_mbe_hamiltonian(&h.E, h.F.data(), h.T.data(), xc_mbe_args(x, xyz, 2, mode));
    return model_energy(h, P, G, w.N);
  };
  std::vector<double> grad(9, 0.0);
  nddo_mbe_gradient(mode == 0 ? nullptr : P.data(), G.data(), grad.data(),
                    xc_mbe_args(x, x.m.xyz, 2, mode));
  test::expect_gradient_coordinates(energy, x.m.xyz, grad, {coordinate}, 5e-8, 1e-4);
  for (int c = 0; c < 3; ++c)
    EXPECT_NEAR(grad[static_cast<std::size_t>(c)] + grad[static_cast<std::size_t>(3 + c)] +
                    grad[static_cast<std::size_t>(6 + c)],
                0.0, 1e-9);
}

TEST(NddoManyBody, ShiftedPairExpansionWithTheFunctionalAgainstCentralDifferences) {
  expect_pair_expansion_gradient_with_functional(1, 1);
}

TEST(NddoManyBody, PairSupermatrixWithTheFunctionalAgainstCentralDifferences) {
  expect_pair_expansion_gradient_with_functional(0, 6);
}

TEST(NddoManyBody, PairExchangeCorrelationTermsAgainstCentralDifferences) {
  expect_pair_expansion_gradient_with_functional(-1, 5);
}

// The gradient of E + P.F + G.T for fixed random P, G against central
// differences, without and with the reference-density shift (without it
// the core repulsion is the caller's and is added here).
TEST(NddoSubsetHamiltonian, GradientAgainstCentralDifferences) {
  test::init_runtime(64, 16);
  const test::GaussMolecule m = first_atoms(3);
  const WholeMolecule w = whole(m, 4);
  const std::size_t nh = static_cast<std::size_t>(w.N) * (w.N + 1) / 2;
  const std::vector<double> P = test::random_values(nh, 11, -0.3, 0.3);
  const std::vector<double> G = test::random_values(nh * (nh + 1) / 2, 12, -0.01, 0.01);
  for (int shift = 0; shift <= 1; ++shift) {
    auto energy = [&](const std::vector<double>& x) {
      Model h = sized(w.N);
      nddo_subset_hamiltonian(&h.E, h.F.data(), h.T.data(), w.args(m, x, 4, shift), 1.0);
      return model_energy(h, P, G, w.N);
    };
    std::vector<double> grad(9, 0.0), core(9, 0.0);
    nddo_subset_gradient(P.data(), G.data(), grad.data(), w.args(m, m.xyz, 4, shift));
    if (shift == 0) {
      nddo_core_repulsion_gradient(core.data(), nullptr, m.xyz.data(), m.atoms.data(), 3);
      for (int i = 0; i < 9; ++i) grad[static_cast<std::size_t>(i)] += core[static_cast<std::size_t>(i)];
    }
    test::expect_gradient_coordinates(energy, m.xyz, grad, {0, 4, 8}, 1e-7);
    // A one-atom subset (the carbon, with v functions) has no gradient.
    test::GaussMolecule c = first_atoms(3);
    c.atoms = {c.atoms[2]};
    c.xyz = {m.xyz[6], m.xyz[7], m.xyz[8]};
    const WholeMolecule wc = whole(c, 4);
    const std::size_t nc = static_cast<std::size_t>(wc.N) * (wc.N + 1) / 2;
    const std::vector<double> Pc(P.begin(), P.begin() + static_cast<std::ptrdiff_t>(nc));
    const std::vector<double> Gc(G.begin(), G.begin() + static_cast<std::ptrdiff_t>(nc * (nc + 1) / 2));
    std::vector<double> g1(3, 1.0);
    nddo_subset_gradient(Pc.data(), Gc.data(), g1.data(), wc.args(c, c.xyz, 4, shift));
    for (double x : g1) EXPECT_NEAR(x, 0.0, 1e-10);
    for (int c = 0; c < 3; ++c)
      EXPECT_NEAR(grad[static_cast<std::size_t>(c)] + grad[static_cast<std::size_t>(3 + c)] +
                      grad[static_cast<std::size_t>(6 + c)],
                  0.0, 1e-9);
  }
}

// Order 2 over three atoms with the shift: the expanded gradient equals
// central differences of the expanded energy, and the forces sum to zero.
TEST(NddoManyBody, PairExpansionGradientAgainstCentralDifferences) {
  test::init_runtime(64, 16);
  const test::GaussMolecule m = first_atoms(3);
  const WholeMolecule w = whole(m, 4);
  const std::size_t nh = static_cast<std::size_t>(w.N) * (w.N + 1) / 2;
  const std::vector<double> P = test::random_values(nh, 21, -0.3, 0.3);
  const std::vector<double> G = test::random_values(nh * (nh + 1) / 2, 22, -0.01, 0.01);
  nddo_mbe_args a;
  a.atoms = m.atoms.data();
  a.n = 3;
  a.k = 2;
  a.vlimit = 4;
  a.mode = 1;
  auto energy = [&](const std::vector<double>& x) {
    Model h = sized(w.N);
    nddo_mbe_args b = a;
    b.coords = x.data();
    nddo_mbe_hamiltonian(&h.E, h.F.data(), h.T.data(), b);
    return model_energy(h, P, G, w.N);
  };
  a.coords = m.xyz.data();
  std::vector<double> grad(9, 0.0);
  nddo_mbe_gradient(P.data(), G.data(), grad.data(), a);
  test::expect_gradient_coordinates(energy, m.xyz, grad, {1, 6}, 1e-7);
  for (int c = 0; c < 3; ++c)
    EXPECT_NEAR(grad[static_cast<std::size_t>(c)] + grad[static_cast<std::size_t>(3 + c)] +
                    grad[static_cast<std::size_t>(6 + c)],
                0.0, 1e-9);
}

TEST(NddoManyBody, OrderAboveFourIsNotAvailable) {
  test::init_runtime(8, 8);
  const test::GaussMolecule m = first_atoms(2);
  nddo_mbe_args a;
  a.coords = m.xyz.data();
  a.atoms = m.atoms.data();
  a.n = 2;
  a.k = 5;
  double E = 0.0, g[6] = {0, 0, 0, 0, 0, 0};
  const std::function<void()> calls[] = {[&] { nddo_mbe_hamiltonian(&E, nullptr, nullptr, a); },
                                         [&] { nddo_mbe_gradient(nullptr, nullptr, g, a); }};
  for (const auto& call : calls) {
    const auto r = test::run_in_child(call);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("not available in this version: many-body expansion of order 5"),
              std::string::npos)
        << r.out;
  }
}

}  // namespace subset_many_body_test
} // namespace talvero
