// The fitted one-electron model: the core energy of one atom and the core
// gradient, the three-centre derivative blocks and the one-electron
// gradient against central differences, the three-centre variables on the
// segment and the bisector, the invariants of H under rotation and
// translation, and the one-centre blocks of a single atom.
#include "models/nddo/nddo_functions.hpp"
#include "models/nddo_scf/fitted_hamiltonian.hpp"

#include "nddo_records.hpp"
#include "dense_reference.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace talvero {
namespace fitted_hamiltonian_test {
namespace {

using Vec = std::vector<double>;

// The constructor adds the one-electron terms to the record before any test reads it, so each test
// builds its own fixture and no state passes between tests.
struct Fixture {
  std::unique_ptr<nddo_data_rec> data = test::nddo_test_record();
  test::NddoTestMolecule m = test::nddo_test_molecule();
  Fixture() { test::nddo_add_test_hamiltonian(*data); }
  int n() const { return nddo_layout(data.get(), m.Z.data(), m.natom()).n(); }
};

// Coordinates come in separately while the elements stay those of the fixture, so displaced or
// rotated geometries give matrices of the same size and function order. H is the packed lower
// triangle of n(n+1)/2 elements.
Vec one_electron(const Fixture& f, const Vec& xyz) {
  const int n = f.n();
  Vec H(static_cast<std::size_t>(n) * (n + 1) / 2);
  nddo_one_electron_matrix(H.data(), xyz.data(), f.m.Z.data(), f.data.get(), f.m.natom());
  return H;
}

// Rotation about an axis (1, 2, 3)/|.| by 0.7 rad and a shift.
Vec moved(const Vec& x) {
  const double u[3] = {1 / std::sqrt(14.0), 2 / std::sqrt(14.0), 3 / std::sqrt(14.0)};
  const double c = std::cos(0.7), s = std::sin(0.7);
  double R[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      // Rodrigues' formula: c times the identity, plus (1 - c) u u^T, plus s times the
      // cross-product matrix of u.
      R[i][j] = (i == j ? c : 0.0) + (1 - c) * u[i] * u[j];
      const int k = 3 - i - j;
      // k is the third axis only when i and j differ; on the diagonal it can be -1 or 3, so u[k]
      // must stay behind this test. Example: i = 0, j = 1 gives k = 2 and -s u[2], and i = 1, j =
      // 0 gives +s u[2].
      if (i != j) R[i][j] += ((j - i + 3) % 3 == 1 ? -1 : 1) * s * u[k];
    }
  Vec y(x.size());
  for (std::size_t a = 0; a < x.size() / 3; ++a)
    for (int i = 0; i < 3; ++i)
      y[3 * a + i] = R[i][0] * x[3 * a] + R[i][1] * x[3 * a + 1] + R[i][2] * x[3 * a + 2] +
                     0.3 * (i + 1);
  return y;
}

TEST(NddoFittedHamiltonian, CoreEnergyAndGradient) {
  Fixture f;
  const int one_z = 8;
  const double origin[3] = {0.2, 0.1, -0.4};
  EXPECT_DOUBLE_EQ(nddo_core_energy_fitted(origin, &one_z, f.data.get(), 1), -15.6);
  // The fill of 9.0 shows that the call overwrites g: if it added instead, each sum over the four
  // atoms below would be off by 36.
  Vec g(3 * 4, 9.0);
  nddo_core_gradient_fitted(g.data(), f.m.xyz.data(), f.m.Z.data(), f.data.get(), 4);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(g[c] + g[3 + c] + g[6 + c] + g[9 + c], 0.0, 1e-13);
  // One component from each atom: x of the first, y of the second, z of the third and y of the
  // fourth.
  for (int k : {0, 4, 8, 10}) {
    Vec p = f.m.xyz, q = f.m.xyz;
    p[k] += 1e-4;
    q[k] -= 1e-4;
    const double fd = (nddo_core_energy_fitted(p.data(), f.m.Z.data(), f.data.get(), 4) -
                       nddo_core_energy_fitted(q.data(), f.m.Z.data(), f.data.get(), 4)) / 2e-4;
    EXPECT_NEAR(g[k], fd, 1e-8) << k;
  }
}

TEST(NddoFittedHamiltonian, ThreeCentreDerivativesAndVariables) {
  Fixture f;
  const nddo_triple_rec& t = f.data->triple[nddo_triple_index(1, 2, 0, 3)];
  const double Pi[3] = {0.1, 0.3, -0.2}, Pj[3] = {1.2, 1.9, 0.8}, Pk[3] = {-0.7, 1.4, 1.1};
  const int la = 1, lb = 2, size = 4 * 9;
  EXPECT_EQ(nddo_three_centre_block_count(1, 1), 10);
  EXPECT_EQ(nddo_three_centre_block_count(2, 2), 45);
  // d holds six consecutive blocks of 4 * 9 = 36 elements: the derivatives by x, y, z of the first
  // centre, then of the second. The third centre stays fixed throughout.
  Vec d(6 * size), p(size), q(size);
  nddo_three_centre_block_grad(d.data(), Pi, Pj, Pk, t.fvoij, la, lb, 1);
  double worst = 0.0;
  for (int k = 0; k < 6; ++k) {
    double a[3] = {Pi[0], Pi[1], Pi[2]}, b[3] = {Pj[0], Pj[1], Pj[2]};
    // Points at the centre that component k belongs to; k = 4, for example, moves b[1].
    double* x = k < 3 ? a : b;
    x[k % 3] += 1e-4;
    nddo_three_centre_block(p.data(), a, b, Pk, t.fvoij, la, lb);
    // The coordinate already stands at +1e-4, so taking off 2e-4 puts it at -1e-4. The factor 5000
    // below is 1 / 2e-4.
    x[k % 3] -= 2e-4;
    nddo_three_centre_block(q.data(), a, b, Pk, t.fvoij, la, lb);
    for (int e = 0; e < size; ++e)
      worst = std::max(worst, std::fabs((p[e] - q[e]) * 5000.0 - d[k * size + e]));
  }
  EXPECT_LT(worst, 1e-7);
  // The built-in check at its step: the same deviations, all six blocks printed.
  double built_in = 1.0;
  const std::string out = test::capture_stdout(
      [&] { built_in = nddo_three_centre_block_test(Pi, Pj, Pk, t.fvoij, la, lb); });
  EXPECT_NEAR(built_in, worst, 1e-12);
  for (const char* label : {"Fxi:\n", "Fyi:\n", "Fzi:\n", "Fxj:\n", "Fyj:\n", "Fzj:\n"})
    EXPECT_NE(out.find(label), std::string::npos) << label;
  // On the segment s = 0 and the third atom sits on the axis: the block of
  // two s functions is the record's value at t, s = 0, R.
  const double A[3] = {0, 0, 1.0}, B[3] = {0, 0, -1.0}, K[3] = {0, 0, 0.4};
  double v = 0.0;
  nddo_three_centre_block(&v, A, B, K, t.fooij, 0, 0);
  const nddo_triple_term_rec& r = t.fooij[0];
  // The third atom is 0.6 from A and 1.4 from B, so t = 0.4, positive towards the first atom. With
  // s = 0 the expected value needs only the coefficients that go with 1, t, R and t R, and the
  // exponent in R.
  const double tv = (1.4 - 0.6) / 2.0, R = 2.0;
  const double poly = r.c[0] + r.c[1] * tv + r.c[4] * R + r.c[5] * tv * R;
  EXPECT_NEAR(v, std::exp(-r.a[1] * R) * poly, 1e-14);
}

TEST(NddoFittedHamiltonian, OneAtomHasOnlyItsConstantBlocks) {
  Fixture f;
  const int Z = 6;
  const double x[3] = {0.3, -0.2, 0.5};
  // The 8 functions are four o followed by four v, each set an s and three p. The fill of 7.0
  // exposes any element left unwritten, zeros included.
  Vec H(8 * 9 / 2, 7.0);
  nddo_one_electron_matrix(H.data(), x, &Z, f.data.get(), 1);
  const nddo_onecentre_rec& o = f.data->onecentre[1];
  // The three p functions of a set share one value, since a lone atom has no preferred direction.
  const double diag[8] = {o.foo[0], o.foo[1], o.foo[1], o.foo[1],
                          o.fvv[0], o.fvv[1], o.fvv[1], o.fvv[1]};
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j <= i; ++j) {
      double want = i == j ? diag[i] : 0.0;
      // v couples to o only for the same angular function: row 4 with column 0 for s, and rows 5
      // to 7 with columns 1 to 3 for p.
      if (i == 4 && j == 0) want = o.fvo[0];
      if (i >= 5 && j == i - 4) want = o.fvo[1];
      EXPECT_DOUBLE_EQ(H[test::packed_at(i, j)], want) << i << "," << j;
    }
}

TEST(NddoFittedHamiltonian, InvariantUnderRotationAndTranslation) {
  Fixture f;
  const int n = f.n();
  auto invariants = [&](const Vec& H) {
    double t1 = 0.0, t2 = 0.0;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) {
        // H is symmetric, so the sum of its squared elements is tr(H^2). Rotating the molecule
        // mixes functions only within a shell of one atom, an orthogonal change that keeps both
        // traces.
        t2 += H[test::packed_at(i, j)] * H[test::packed_at(i, j)];
        if (i == j) t1 += H[test::packed_at(i, i)];
      }
    return std::pair{t1, t2};
  };
  const auto a = invariants(one_electron(f, f.m.xyz));
  const auto b = invariants(one_electron(f, moved(f.m.xyz)));
  EXPECT_NEAR(a.first, b.first, 1e-12);
  EXPECT_NEAR(a.second, b.second, 1e-12);
}

TEST(NddoFittedHamiltonian, GradientAgainstCentralDifferences) {
  Fixture f;
  const int n = f.n(), natom = f.m.natom();
  Vec D(static_cast<std::size_t>(n) * (n + 1) / 2);
  // The energy is linear in D, so any symmetric matrix will do; this one is repeatable and has no
  // special structure that could hide a wrong term.
  for (std::size_t k = 0; k < D.size(); ++k) D[k] = 0.3 * std::sin(1.7 * k + 0.2);
  Vec g(3 * natom, 0.0);
  nddo_one_electron_gradient(D.data(), g.data(), f.m.xyz.data(), f.m.Z.data(), f.data.get(),
                             natom);
  // Moving all atoms together leaves the energy unchanged, so the gradient must sum to zero in
  // each direction.
  for (int c = 0; c < 3; ++c) {
    double net = 0.0;
    for (int a = 0; a < natom; ++a) net += g[3 * a + c];
    EXPECT_NEAR(net, 0.0, 1e-12);
  }
  auto energy = [&](const Vec& x) {
    const Vec H = one_electron(f, x);
    double e = 0.0;
    // The sum runs over the full square, so an off-diagonal packed element counts twice; the
    // gradient has to use the same convention to agree. D stays fixed while the atoms move.
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) e += D[test::packed_at(i, j)] * H[test::packed_at(i, j)];
    return e;
  };
  for (int k : {0, 5, 7, 11}) {
    Vec p = f.m.xyz, q = f.m.xyz;
    p[k] += 1e-4;
    q[k] -= 1e-4;
    EXPECT_NEAR(g[k], (energy(p) - energy(q)) / 2e-4, 1e-7) << k;
  }
}

} // namespace
}  // namespace fitted_hamiltonian_test
} // namespace talvero
