// Overlap, kinetic and moment matrices over the Gaussian atom functions
// against slow binomial-expansion references of the same contracted
// functions, the gradient contractions against finite differences, the
// density moments against the dipole matrices, the core-overlap block, and
// the pair size estimate stopping with a message.
#include "models/nddo_gaussian/gauss_one_electron.hpp"

#include "finite_difference.hpp"
#include "gauss_fixture.hpp"
#include "random_data.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace talvero {
namespace gauss_one_electron_test {
namespace {

using Vec = std::vector<double>;

// The packed matrix of one reference kind over the half-atom shells.
Vec reference_matrix(const test::GaussMolecule& m, bool with_v, int kind) {
  const auto shells = test::reference_shells(m, with_v);
  int N = 0;
  for (const auto& s : shells) N = s.first + 2 * s.shell.l + 1;
  Vec out(static_cast<std::size_t>(N) * (N + 1) / 2, 0.0);
  for (const auto& a : shells)
    for (const auto& b : shells) {
      if (b.first < a.first) continue;
      const Vec blk = test::pair_reference(a.shell, b.shell, kind);
      const int wa = 2 * a.shell.l + 1, wb = 2 * b.shell.l + 1;
      for (int j = 0; j < wb; ++j)
        for (int i = 0; i < wa; ++i)
          out[test::packed_index(a.first + i, b.first + j)] = blk[static_cast<std::size_t>(j) * wa + i];
    }
  return out;
}

int functions(const test::GaussMolecule& m, bool with_v) {
  int N = 0;
  for (const auto* e : m.atoms) N += e->no + (with_v ? e->nv : 0);
  return N;
}

TEST(NddoGaussOneElectron, MatricesEqualTheBinomialReference) {
  test::init_runtime(16, 8);
  const auto m = test::gauss_molecule();
  for (int with_v : {0, 1}) {
    const int N = functions(m, with_v);
    const std::size_t np = static_cast<std::size_t>(N) * (N + 1) / 2;
    Vec S(np, -7.0), T(np, -7.0), M(3 * np, -7.0);
    nddo_gauss_overlap_matrix(S.data(), m.xyz.data(), m.atoms.data(), m.n(), with_v);
    nddo_gauss_kinetic_matrix(T.data(), m.xyz.data(), m.atoms.data(), m.n(), with_v);
    nddo_gauss_dipole_matrices(M.data(), m.xyz.data(), m.atoms.data(), m.n(), with_v);
    const Vec Sr = reference_matrix(m, with_v, 0), Tr = reference_matrix(m, with_v, 1);
    for (std::size_t k = 0; k < np; ++k) {
      EXPECT_NEAR(S[k], Sr[k], 1e-12) << k;
      EXPECT_NEAR(T[k], Tr[k], 1e-11 * (1 + std::fabs(Tr[k]))) << k;
    }
    for (int c = 0; c < 3; ++c) {
      const Vec Mr = reference_matrix(m, with_v, 2 + c);
      for (std::size_t k = 0; k < np; ++k) EXPECT_NEAR(M[c * np + k], Mr[k], 1e-11) << c << " " << k;
    }
  }
  // The o functions of the fixture are normalised (coefficients over
  // normalised primitives of a normalised contraction for H).
  Vec S(1);
  const double origin[3] = {0, 0, 0};
  nddo_gauss_pair_block(S.data(), origin, origin, m.el.H.get(), m.el.H.get(), 0, 0, 0);
  EXPECT_NEAR(S[0], 1.0, 2e-8);
}

TEST(NddoGaussOneElectron, GradientsAgainstFiniteDifferences) {
  test::init_runtime(16, 8);
  const auto m = test::gauss_molecule();
  const int N = functions(m, true);
  const Vec W = test::random_symmetric(N, 11);
  for (int kinetic : {0, 1}) {
    auto energy = [&](const Vec& x) {
      Vec A(W.size());
      if (kinetic) nddo_gauss_kinetic_matrix(A.data(), x.data(), m.atoms.data(), m.n(), 1);
      else nddo_gauss_overlap_matrix(A.data(), x.data(), m.atoms.data(), m.n(), 1);
      double e = 0.0;
      for (int p = 0; p < N; ++p)
        for (int q = 0; q < N; ++q) e += W[test::packed_index(p, q)] * A[test::packed_index(p, q)];
      return e;
    };
    Vec g(m.xyz.size(), 0.0);
    if (kinetic) nddo_gauss_kinetic_gradient(W.data(), g.data(), m.xyz.data(), m.atoms.data(), m.n(), 1);
    else nddo_gauss_overlap_gradient(W.data(), g.data(), m.xyz.data(), m.atoms.data(), m.n(), 1);
    test::expect_gradient_coordinates(energy, m.xyz, g, {0, 4, 8, 11}, 1e-8);
    for (int c = 0; c < 3; ++c) {
      double sum = 0.0;
      for (int a = 0; a < m.n(); ++a) sum += g[3 * a + c];
      EXPECT_NEAR(sum, 0.0, 1e-12);
    }
  }
  // One atom: nothing is added.
  Vec g(3, 0.0);
  nddo_gauss_overlap_gradient(W.data(), g.data(), m.xyz.data(), m.atoms.data(), 1, 1);
  EXPECT_EQ(g, Vec(3, 0.0));
}

TEST(NddoGaussOneElectron, DensityMomentsAgreeWithTheDipoleMatrices) {
  test::init_runtime(16, 8);
  const auto m = test::gauss_molecule();
  const int N = functions(m, true);
  const std::size_t np = static_cast<std::size_t>(N) * (N + 1) / 2;
  const Vec P = test::random_symmetric(N, 5);
  Vec M(3 * np);
  nddo_gauss_dipole_matrices(M.data(), m.xyz.data(), m.atoms.data(), m.n(), 1);
  double mom[9] = {};
  nddo_gauss_density_moments(P.data(), mom, m.xyz.data(), m.atoms.data(), m.n(), 1, 1);
  for (int c = 0; c < 3; ++c) {
    double d = 0.0;
    for (int p = 0; p < N; ++p)
      for (int q = 0; q < N; ++q) d += P[test::packed_index(p, q)] * M[c * np + test::packed_index(p, q)];
    EXPECT_NEAR(mom[c], -d, 1e-11);
  }
  // Second moments: xx against the reference of x times x about the origin
  // built from the x moments of a shifted copy is not at hand; instead the
  // translation rule: moving every atom by t changes xx by 2 t x + t^2 Q.
  Vec shifted = m.xyz;
  for (int a = 0; a < m.n(); ++a) shifted[3 * a] += 0.3;
  double mom2[9] = {};
  nddo_gauss_density_moments(P.data(), mom2, shifted.data(), m.atoms.data(), m.n(), 1, 1);
  double Q = 0.0;
  Vec S(np);
  nddo_gauss_overlap_matrix(S.data(), m.xyz.data(), m.atoms.data(), m.n(), 1);
  for (int p = 0; p < N; ++p)
    for (int q = 0; q < N; ++q) Q -= P[test::packed_index(p, q)] * S[test::packed_index(p, q)];
  EXPECT_NEAR(mom2[0], mom[0] + 0.3 * Q, 1e-11);
  EXPECT_NEAR(mom2[3], mom[3] + 2 * 0.3 * mom[0] + 0.09 * Q, 1e-10);
  EXPECT_NEAR(mom2[6], mom[6] + 0.3 * mom[1], 1e-10);
  // all_pairs 0 leaves out the pairs whose row atom precedes the column atom.
  double part[9] = {};
  nddo_gauss_density_moments(P.data(), part, m.xyz.data(), m.atoms.data(), m.n(), 1, 0);
  EXPECT_NE(part[0], mom[0]);
}

TEST(NddoGaussOneElectron, CoreOverlapBlockAndItsDerivatives) {
  test::init_runtime(16, 8);
  const auto m = test::gauss_molecule();
  const nddo_atom_type_rec* O = m.el.O.get();
  const nddo_atom_type_rec* C = m.el.C.get();
  const double* posA = m.xyz.data();
  const double* posC = m.xyz.data() + 6;
  Vec out(O->no * C->ncore, -1.0), d(3 * O->no * C->ncore);
  nddo_gauss_core_overlap_block(out.data(), posA, posC, O, C, 0, 0);
  nddo_gauss_core_overlap_block(d.data(), posA, posC, O, C, 0, 1);
  test::GaussRefShell core{0, {C->alpha[0], C->alpha[0] + C->np[0]}, {C->cc[0][0], C->cc[0][0] + C->np[0]},
                      {posC[0], posC[1], posC[2]}};
  const auto shells = test::reference_shells(m, false);
  for (const auto& s : shells) {
    if (s.atom != 0) continue;
    const Vec ref = test::pair_reference(s.shell, core, 0);
    for (int i = 0; i < 2 * s.shell.l + 1; ++i)
      EXPECT_NEAR(out[s.first + i], ref[i] * std::sqrt(11.3), 1e-12);
  }
  // Derivative with respect to A against differences of the value.
  for (int c = 0; c < 3; ++c) {
    auto f = [&](double u) {
      double A[3] = {posA[0], posA[1], posA[2]};
      A[c] = u;
      Vec v(O->no);
      nddo_gauss_core_overlap_block(v.data(), A, posC, O, C, 0, 0);
      return v[1];
    };
    EXPECT_NEAR(d[c * O->no + 1], test::central_difference(f, posA[c], 1e-3), 1e-9);
  }
  // An atom without core functions leaves the block untouched.
  Vec untouched(O->no, -1.0);
  nddo_gauss_core_overlap_block(untouched.data(), posA, posC, O, O, 0, 0);
  EXPECT_EQ(untouched, Vec(O->no, -1.0));
}

TEST(NddoGaussOneElectron, PairSizeEstimateIsNotAvailable) {
  test::init_runtime(8, 8);
  const auto m = test::gauss_molecule();
  const auto r = test::run_in_child([&] {
    double v = 0.0;
    nddo_pair_size_estimate(&v, m.xyz.data(), m.xyz.data() + 3, m.atoms[0], m.atoms[1]);
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("not available in this version: the size estimate of an NDDO atom pair"),
            std::string::npos)
      << r.out;
}

} // namespace
}  // namespace gauss_one_electron_test
} // namespace talvero
