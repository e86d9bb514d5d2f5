// The subset model Hamiltonian and the many-body expansion over atom
// subsets: the expansion reproduces the whole-molecule subset Hamiltonian
// when its order covers all atoms, the subset gradient equals central
// differences of the model energy, and forces sum to zero.

#include "models/nddo_gaussian/core_energy.hpp"
#include "models/nddo_gaussian/gauss_sets.hpp"
#include "models/nddo_gaussian/many_body.hpp"
#include "models/nddo_gaussian/subset_hamiltonian.hpp"
#include "models/nddo_integrals/eri_supermatrix.hpp"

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
