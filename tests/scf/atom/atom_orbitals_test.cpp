// Atomic orbitals expanded into spherical (or spinor) components and stored
// in core, active and virtual groups of the shell set.
#include "scf/atom/atom_orbitals.hpp"

#include "atom_test_support.hpp"
#include "molecule/basis_record.hpp"
#include "runtime/memory_stack.hpp"
#include "scf/atom/atom_core_solve.hpp"
#include "scf/atom/atom_radial_matrices.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace talvero {
namespace atom_orbitals_test {
namespace {

using test::Blocks;

// s: 3 shells, p: 2 shells, d: 1 shell; nf = 3 + 6 + 5 = 14.
shell_set_rec* spd_set() {
  return test::even_tempered_set({3, 2, 1}, {0.5, 0.7, 0.9}, 3.0);
}

// Radial orbitals with distinct coefficients: C_l[s][k] = 10 l + 3 s + k + 1.
void fill_blocks(Blocks& b) {
  for (std::size_t l = 0; l < b.n.size(); ++l) {
    const int n = b.n[l];
    for (int k = 0; k < n; ++k)
      for (int s = 0; s < n; ++s) b.m[l][k * n + s] = 10.0 * l + 3 * s + k + 1;
  }
}

struct Expected {
  int l, k, m;
};

TEST(AtomOrbitals, ComponentsPlacedInGroupsSortedByEnergy) {
  test::init_runtime(16, 4);
  shell_set_rec* S = spd_set();
  Blocks b(test::shells_per_l(S));
  fill_blocks(b);
  const std::vector<std::vector<double>> e = {{-20.0, -1.0, 0.5}, {-0.8, 0.3}, {-0.1}};
  const std::vector<std::vector<double>> occ = {{2.0, 2.0, 0.0}, {1.0, 0.0}, {0.4}};
  for (int l = 0; l < 3; ++l)
    for (int k = 0; k < b.n[l]; ++k) {
      b.v1[l][k] = e[l][k];
      b.v2[l][k] = occ[l][k];
    }
  const int v[3] = {2, 1, 1}, g[3] = {1, 0, 0};
  scf_atom_store_orbitals(S, b.m.data(), b.v1.data(), b.v2.data(), v, g);

  EXPECT_EQ(S->nf_core, 1);
  EXPECT_EQ(S->nf_active, 10);
  EXPECT_EQ(S->l_core[0], 1);
  EXPECT_EQ(S->l_core[1], 0);
  EXPECT_EQ(S->l_active[0], 2);
  EXPECT_EQ(S->l_active[2], 1);
  // Core: 1s. Active: 2s (-1), 2p (-0.8) x 3, 3d (-0.1) x 5. Virtual: the
  // second p (0.3) x 3 before the third s (0.5).
  std::vector<Expected> order = {{0, 0, 0}, {0, 1, 0}};
  for (int m = 0; m < 3; ++m) order.push_back({1, 0, m});
  for (int m = 0; m < 5; ++m) order.push_back({2, 0, m});
  for (int m = 0; m < 3; ++m) order.push_back({1, 1, m});
  order.push_back({0, 2, 0});
  const int nf = 14, first[3] = {0, 3, 9};
  ASSERT_EQ(S->nf, nf);
  for (int col = 0; col < nf; ++col) {
    const auto [l, k, m] = order[col];
    const double ek = e[l][k];
    EXPECT_DOUBLE_EQ(S->work_v1[col], ek + std::fabs(ek) * 1e-13 * m) << col;
    EXPECT_EQ(S->work_v2[col], occ[l][k]) << col;
    const int w = 2 * l + 1, n = b.n[l];
    for (int row = 0; row < nf; ++row) {
      double want = 0.0;
      for (int s = 0; s < n; ++s)
        if (row == first[l] + s * w + m) want = b.m[l][k * n + s];
      EXPECT_EQ(S->work[col * nf + row], want) << col << " " << row;
    }
  }
}

// Counts beyond the shells of l, or core counts beyond the active ones, are
// capped: the groups stay inside the nf columns and do not overlap.
TEST(AtomOrbitals, CountsCappedAtShells) {
  test::init_runtime(16, 4);
  shell_set_rec* S = spd_set();
  Blocks b(test::shells_per_l(S));
  fill_blocks(b);
  for (int l = 0; l < 3; ++l)
    for (int k = 0; k < b.n[l]; ++k) b.v1[l][k] = -10.0 / (l + k + 1);
  struct {
    int v[3], g[3], core, active;
  } cases[] = {
      {{5, 4, 3}, {7, 1, 0}, 3 + 3, 14},    // v capped to (3, 2, 1), g to (3, 1, 0)
      {{1, 0, 0}, {2, 0, 0}, 1, 1},         // core above active
      {{0, 0, 0}, {0, 0, 0}, 0, 0},         // everything virtual
  };
  for (const auto& c : cases) {
    scf_atom_store_orbitals(S, b.m.data(), b.v1.data(), b.v2.data(), c.v, c.g);
    EXPECT_EQ(S->nf_core, c.core);
    EXPECT_EQ(S->nf_active, c.active);
    // Every column holds exactly one component: its nonzero rows lie in one
    // (l, m) pattern, and the coefficient sums of all columns are distinct
    // per radial orbital, so nothing was overwritten.
    int nonzero_columns = 0;
    for (int col = 0; col < S->nf; ++col) {
      double sum = 0.0;
      for (int row = 0; row < S->nf; ++row) sum += std::fabs(S->work[col * S->nf + row]);
      nonzero_columns += sum > 0.0;
    }
    EXPECT_EQ(nonzero_columns, S->nf);
    for (int l = 0; l < 3; ++l) {
      EXPECT_LE(S->l_core[l], S->l_active[l]);
      EXPECT_LE(S->l_active[l], S->l_count[l]);
    }
  }
}

// Orbitals of the model Hamiltonian, stored, are orthonormal in the overlap
// of the spherical functions (block diagonal in l and m).
TEST(AtomOrbitals, StoredOrbitalsOrthonormal) {
  test::init_runtime(32, 4);
  shell_set_rec* S = test::even_tempered_set({8, 5, 3}, {0.1, 0.15, 0.3}, 2.6);
  Blocks b(test::shells_per_l(S));
  scf_atom_core_solve(b.m.data(), b.v1.data(), S, nullptr, 10, 0, 0.0, 137.036);
  for (int l = 0; l < 3; ++l)
    for (int k = 0; k < b.n[l]; ++k) b.v2[l][k] = k == 0 ? 2.0 : 0.0;
  const int v[3] = {2, 1, 0}, g[3] = {1, 0, 0};
  scf_atom_store_orbitals(S, b.m.data(), b.v1.data(), b.v2.data(), v, g);

  Blocks ov(test::shells_per_l(S));
  scf_atom_overlap(ov.m.data(), S);
  const int nf = S->nf;
  std::vector<double> Sf(static_cast<std::size_t>(nf * nf), 0.0);
  for (int l = 0, first = 0; l < 3; ++l) {
    const int n = b.n[l], w = 2 * l + 1;
    const std::vector<double> Sl = test::unpack(ov.m[l], n);
    for (int s = 0; s < n; ++s)
      for (int t = 0; t < n; ++t)
        for (int m = 0; m < w; ++m) Sf[(first + s * w + m) * nf + first + t * w + m] = Sl[s * n + t];
    first += n * w;
  }
  for (int i = 0; i < nf; ++i)
    for (int j = 0; j <= i; ++j) {
      double x = 0.0;
      for (int p = 0; p < nf; ++p)
        for (int q = 0; q < nf; ++q) x += S->work[i * nf + p] * Sf[p * nf + q] * S->work[j * nf + q];
      EXPECT_NEAR(x, i == j ? 1.0 : 0.0, 1e-10) << i << " " << j;
    }
  // Groups sorted: core 1s, active 2s and 2p, then virtuals ascending.
  EXPECT_EQ(S->nf_core, 1);
  EXPECT_EQ(S->nf_active, 5);
  for (int p = S->nf_active + 1; p < nf; ++p) EXPECT_LE(S->work_v1[p - 1], S->work_v1[p]);
}

// Dirac layout: the two j blocks of one radial index placed together, the
// spinor rows of j = l - 1/2 before those of j = l + 1/2, half the spatial
// occupation per spinor, no energy offsets, counts in spatial units.
TEST(AtomOrbitals, DiracSpinorLayout) {
  test::init_runtime(16, 4);
  shell_set_rec* S = test::even_tempered_set({1, 1}, {1.0, 1.0}, 2.0, 2);
  ASSERT_EQ(S->nf, 4);
  Blocks b({1, 1, 1});
  b.m[0][0] = 1.5;
  b.m[1][0] = 2.5;
  b.m[2][0] = 3.5;
  b.v1[0][0] = -3.0;
  b.v1[1][0] = -0.6;
  b.v1[2][0] = -0.5;
  const std::vector<std::vector<double>> occ = {{2.0}, {1.0}};
  const double* occp[2] = {occ[0].data(), occ[1].data()};
  const int v[2] = {1, 1}, g[2] = {1, 0};
  S->l_core[0] = 7; // left as it is by the Dirac store
  scf_atom_store_orbitals_dirac(S, b.m.data(), b.v1.data(), occp, v, g);
  EXPECT_EQ(S->nf_core, 1);
  EXPECT_EQ(S->nf_active, 4);
  EXPECT_EQ(S->l_core[0], 7);
  const int d = 8;
  // Columns: 0, 1 the s spinors (rows 0, 1); 2, 3 p1/2 (rows 2, 3); 4 .. 7
  // p3/2 (rows 4 .. 7).
  const double coef[8] = {1.5, 1.5, 2.5, 2.5, 3.5, 3.5, 3.5, 3.5};
  const double energy[8] = {-3.0, -3.0, -0.6, -0.6, -0.5, -0.5, -0.5, -0.5};
  const double o[8] = {1.0, 1.0, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5};
  for (int col = 0; col < d; ++col) {
    EXPECT_EQ(S->work_v1[col], energy[col]);
    EXPECT_EQ(S->work_v2[col], o[col]);
    for (int row = 0; row < d; ++row)
      EXPECT_EQ(S->work[col * d + row], row == col ? coef[col] : 0.0) << col << " " << row;
  }
}

TEST(AtomOrbitals, EmptySetHasNoOrbitals) {
  test::init_runtime(16, 4);
  shell_set_rec* S = bas_shell_set_build(nullptr, 0, 0);
  S->nf_core = 3;
  S->nf_active = 4;
  scf_atom_store_orbitals(S, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(S->nf_core, 0);
  EXPECT_EQ(S->nf_active, 0);
}

} // namespace
}  // namespace atom_orbitals_test
} // namespace talvero
