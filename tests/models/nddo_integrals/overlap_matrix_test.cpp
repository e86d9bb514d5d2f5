// The fitted NDDO overlap: function layout and the stop on an element
// without parameters, unit one-centre blocks, the molecular builder against
// the bond-frame builder along z, invariants under rotation and
// translation, the reordering under a swap of atoms, the gradient against
// central differences, and the bond-frame derivative.
#include "models/nddo/nddo_functions.hpp"
#include "models/nddo_integrals/overlap_matrix.hpp"

#include "dense_reference.hpp"
#include "nddo_records.hpp"
#include "random_data.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace talvero {
namespace overlap_matrix_test {
namespace {

using Vec = std::vector<double>;

using Molecule = test::NddoTestMolecule;
using test::nddo_test_molecule;

Vec overlap(const nddo_data_rec* data, const Molecule& m) {
  const int natom = static_cast<int>(m.Z.size());
  const int n = nddo_layout(data, m.Z.data(), natom).n();
  Vec S(static_cast<std::size_t>(n) * (n + 1) / 2, -7.0);
  nddo_overlap_matrix(S.data(), m.xyz.data(), m.Z.data(), data, natom);
  return S;
}

// tr(S^2) and tr(S^3) of the packed S.
std::pair<double, double> invariants(const Vec& S, int n) {
  auto s = [&](int i, int j) { return S[test::packed_at(i, j)]; };
  double t2 = 0.0, t3 = 0.0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      t2 += s(i, j) * s(j, i);
      for (int k = 0; k < n; ++k) t3 += s(i, j) * s(j, k) * s(k, i);
    }
  return {t2, t3};
}

TEST(NddoOverlap, LayoutAndElementsWithoutParameters) {
  const auto data = test::nddo_test_record();
  const Molecule m = nddo_test_molecule();
  const nddo_function_layout f = nddo_layout(data.get(), m.Z.data(), 4);
  EXPECT_EQ(f.n_o, 9 + 1 + 4 + 1);
  EXPECT_EQ(f.n_v, 1 + 0 + 4 + 0);
  EXPECT_EQ(f.first_o, (std::vector<int>{0, 9, 10, 14, 15}));
  EXPECT_EQ(f.first_v, (std::vector<int>{0, 1, 1, 5, 5}));
  EXPECT_EQ(f.v_index(2, 3), 15 + 1 + 3);
  EXPECT_EQ(nddo_pair_first(0, 2, m.Z.data()), 2);
  EXPECT_EQ(nddo_pair_first(1, 3, m.Z.data()), 1);
  EXPECT_EQ(nddo_pair_first(3, 1, m.Z.data()), 1);
  for (const int Z : {7, 0, 99}) {
    const auto r = test::run_in_child([&] {
      const int Zs[2] = {1, Z};
      nddo_layout(data.get(), Zs, 2);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(" atom 2: element"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("(Z=" + std::to_string(Z) + ")"), std::string::npos) << r.out;
  }
}

TEST(NddoOverlap, SingleAtomAndBondFrameAlongZ) {
  test::init_runtime(8, 8);
  const auto data = test::nddo_test_record();
  // One atom: the unit matrix and no gradient.
  const Molecule one{{8}, {0.3, -0.2, 0.5}};
  const Vec S1 = overlap(data.get(), one);
  for (int i = 0; i < 10; ++i)
    for (int j = 0; j <= i; ++j) EXPECT_EQ(S1[test::packed_at(i, j)], i == j ? 1.0 : 0.0);
  double g[3] = {0, 0, 0};
  nddo_overlap_gradient(S1.data(), g, one.xyz.data(), one.Z.data(), data.get(), 1);
  EXPECT_EQ(g[0] + g[1] + g[2], 0.0);
  // C above O on the z axis: the molecular order o_C, o_O, v_C, v_O is
  // the bond-frame order, and the rotation about the axis is the identity
  // on the axial blocks.
  for (const auto& [Za, Zb] : {std::pair{6, 8}, std::pair{6, 6}, std::pair{1, 6}}) {
    const double R = 2.3;
    const Molecule m{{Za, Zb}, {0.0, 0.0, R, 0.0, 0.0, 0.0}};
    const Vec S = overlap(data.get(), m);
    const nddo_atom_type_rec *a = nddo_atom_type_of(data.get(), Za), *b = nddo_atom_type_of(data.get(), Zb);
    Vec B(S.size(), -7.0);
    nddo_pair_overlap_bond_frame(B.data(), &data->pair[nddo_pair_index(data->type_of_Z[Za], data->type_of_Z[Zb])],
                                 a->L, b->L, a->Lv, b->Lv, R, 0);
    EXPECT_LT(test::dense_max_diff(S, B), 1e-14) << Za << " " << Zb;
  }
}

TEST(NddoOverlap, RotationTranslationAndAtomOrder) {
  test::init_runtime(8, 8);
  const auto data = test::nddo_test_record();
  const Molecule m = nddo_test_molecule();
  const int n = nddo_layout(data.get(), m.Z.data(), 4).n();
  const Vec S = overlap(data.get(), m);
  // Every element written, symmetric unit diagonal, small two-centre values.
  for (int i = 0; i < n; ++i) {
    EXPECT_EQ(S[test::packed_at(i, i)], 1.0);
    for (int j = 0; j < i; ++j) EXPECT_LT(std::fabs(S[test::packed_at(i, j)]), 0.5);
  }
  // A rotation (about z, then about x) and a translation keep the spectrum.
  const double c = std::cos(0.7), s = std::sin(0.7), u = std::cos(0.4), v = std::sin(0.4);
  const double Rm[9] = {c, -s, 0, u * s, u * c, -v, v * s, v * c, u};
  Molecule r = m;
  for (int a = 0; a < 4; ++a)
    for (int x = 0; x < 3; ++x) {
      double t = 0.5 * (x + 1);
      for (int y = 0; y < 3; ++y) t += Rm[3 * x + y] * m.xyz[3 * a + y];
      r.xyz[3 * a + x] = t;
    }
  const auto [t2, t3] = invariants(S, n);
  const auto [r2, r3] = invariants(overlap(data.get(), r), n);
  EXPECT_NEAR(r2, t2, 1e-12);
  EXPECT_NEAR(r3, t3, 1e-12);
  // Swapping O and C (different elements) reorders rows and columns only.
  Molecule w = m;
  std::swap(w.Z[0], w.Z[2]);
  for (int x = 0; x < 3; ++x) std::swap(w.xyz[x], w.xyz[6 + x]);
  const Vec Sw = overlap(data.get(), w);
  const nddo_function_layout f = nddo_layout(data.get(), m.Z.data(), 4),
                             fw = nddo_layout(data.get(), w.Z.data(), 4);
  const int moved[4] = {2, 1, 0, 3};
  std::vector<int> map(static_cast<std::size_t>(n));
  for (int a = 0; a < 4; ++a) {
    for (int k = 0; k < f.element[a]->no; ++k) map[f.first_o[a] + k] = fw.first_o[moved[a]] + k;
    for (int k = 0; k < f.element[a]->nv; ++k) map[f.v_index(a, k)] = fw.v_index(moved[a], k);
  }
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j)
      EXPECT_NEAR(Sw[test::packed_at(map[i], map[j])], S[test::packed_at(i, j)], 1e-15) << i << " " << j;
}

TEST(NddoOverlap, GradientAgainstCentralDifferences) {
  test::init_runtime(8, 8);
  const auto data = test::nddo_test_record();
  const Molecule m = nddo_test_molecule();
  const int n = nddo_layout(data.get(), m.Z.data(), 4).n();
  const Vec P = test::random_symmetric(n, 21);
  // E = sum over all n^2 elements of P S.
  auto energy = [&](const Molecule& x) {
    const Vec S = overlap(data.get(), x);
    double e = 0.0;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) e += P[test::packed_at(i, j)] * S[test::packed_at(i, j)];
    return e;
  };
  Vec g(12, 0.0);
  nddo_overlap_gradient(P.data(), g.data(), m.xyz.data(), m.Z.data(), data.get(), 4);
  double sum[3] = {0, 0, 0};
  for (int k = 0; k < 12; ++k) {
    Molecule p = m, q = m;
    p.xyz[k] += 1e-4;
    q.xyz[k] -= 1e-4;
    EXPECT_NEAR(g[k], (energy(p) - energy(q)) / 2e-4, 1e-8) << k;
    sum[k % 3] += g[k];
  }
  for (double t : sum) EXPECT_NEAR(t, 0.0, 1e-13);
}

TEST(NddoOverlap, BondFrameDerivative) {
  test::init_runtime(8, 8);
  const auto data = test::nddo_test_record();
  const nddo_pair_rec* p = &data->pair[nddo_pair_index(1, 2)];
  const int n = 4 + 9 + 4 + 1;
  Vec d(static_cast<std::size_t>(n) * (n + 1) / 2), sp(d.size()), sm(d.size());
  const double R = 2.1, h = 1e-4;
  nddo_pair_overlap_bond_frame(d.data(), p, 1, 2, 1, 0, R, 1);
  nddo_pair_overlap_bond_frame(sp.data(), p, 1, 2, 1, 0, R + h, 0);
  nddo_pair_overlap_bond_frame(sm.data(), p, 1, 2, 1, 0, R - h, 0);
  double largest = 0.0;
  for (int i = 0; i < n; ++i) {
    EXPECT_EQ(d[test::packed_at(i, i)], 0.0);
    for (int j = 0; j <= i; ++j) {
      const std::size_t k = test::packed_at(i, j);
      EXPECT_NEAR(d[k], (sp[k] - sm[k]) / (2 * h), 1e-8) << i << " " << j;
      largest = std::max(largest, std::fabs(d[k]));
    }
  }
  EXPECT_GT(largest, 1e-3);
}

} // namespace
}  // namespace overlap_matrix_test
} // namespace talvero
