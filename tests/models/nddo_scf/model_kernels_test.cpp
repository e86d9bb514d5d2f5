// The atom-block model kernels on model rows of NDDO-type integrals (only
// one-centre function pairs interact) in an orthonormal basis, where the
// model must give the Coulomb and exchange matrices of the supermatrix;
// and the model polarisability against finite-field differences of the
// dipole of the rotation SCF on the same integrals.
#include "models/nddo_scf/fock_builds.hpp"
#include "models/nddo_scf/model_kernels.hpp"
#include "models/nddo_scf/rotation_scf.hpp"

#include "dense_reference.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace talvero {
namespace model_kernels_test {
namespace {

using Vec = std::vector<double>;
using test::packed_at;

constexpr int kAtoms = 2, kN = 5, kNp = kN * (kN + 1) / 2;
constexpr int kFirst[kAtoms + 1] = {0, 3, 5};

int atom_of(int i) { return i < 3 ? 0 : 1; }

// (ij|kl) = sum_P B_ij,P B_kl,P over one-centre pairs, zero otherwise.
struct NddoIntegrals {
  Vec V, rows;
  NddoIntegrals() {
    auto b = [](int i, int j, int q) {
      if (atom_of(i) != atom_of(j)) return 0.0;
      return 0.25 * std::cos(0.9 * packed_at(i, j) + 1.7 * q + 0.4) + (i == j && q == i ? 0.5 : 0.0);
    };
    auto eri = [&](int i, int j, int k, int l) {
      double s = 0.0;
      for (int q = 0; q < 6; ++q) s += b(i, j, q) * b(k, l, q);
      return s;
    };
    V.assign(static_cast<std::size_t>(kNp) * (kNp + 1) / 2, 0.0);
    for (int i = 0; i < kN; ++i)
      for (int j = 0; j <= i; ++j)
        for (int k = 0; k < kN; ++k)
          for (int l = 0; l <= k; ++l) {
            const std::size_t ij = packed_at(i, j), kl = packed_at(k, l);
            if (kl <= ij) V[ij * (ij + 1) / 2 + kl] = eri(i, j, k, l);
          }
    for (int A = 0; A < kAtoms; ++A)
      for (int i = kFirst[A]; i < kFirst[A + 1]; ++i)
        for (int j = kFirst[A]; j <= i; ++j)
          for (int k = 0; k < kN; ++k)
            for (int l = 0; l <= k; ++l) rows.push_back(eri(i, j, k, l));
  }
};

Vec symmetric(double phase) {
  Vec P(kNp);
  for (int p = 0; p < kNp; ++p) P[p] = 0.3 * std::sin(1.1 * p + phase);
  return P;
}

TEST(NddoModelKernels, UnitMetricGivesTheSupermatrixFockParts) {
  const NddoIntegrals g;
  EXPECT_EQ(nddo_model_row_count(kFirst, kAtoms), 9);
  const Vec P = symmetric(0.3);
  Vec Ja(kNp), Jb(kNp), Ka(kNp), Kb(kN * kN), J(kNp), K(kNp);
  nddo_model_coulomb_build(Ja.data(), Jb.data(), P.data(), P.data(), g.rows.data(), kFirst, kAtoms);
  Vec T(kN * kN);
  for (int i = 0; i < kN; ++i)
    for (int k = 0; k < kN; ++k) T[i * kN + k] = P[packed_at(i, k)];
  nddo_model_exchange_build(Ka.data(), Kb.data(), P.data(), T.data(), g.rows.data(), kFirst, kAtoms);
  nddo_fock_jk_supermatrix(J.data(), K.data(), K.data(), P.data(), P.data(), g.V.data(), kN);
  for (int i = 0; i < kN; ++i)
    for (int j = 0; j <= i; ++j) {
      const std::size_t ij = packed_at(i, j);
      // J[P + P] of the supermatrix is twice the model's J[P].
      EXPECT_NEAR(Ja[ij] + Jb[ij], 0.5 * J[ij], 1e-14) << i << "," << j;
      EXPECT_NEAR(Ka[ij] + 0.5 * (Kb[i * kN + j] + Kb[j * kN + i]), K[ij], 1e-14) << i << "," << j;
    }
}

// Closed-shell SCF in the field F (H - F D_k) and its electronic dipole.
struct FieldRun {
  Vec C, e;
  double mu[3];
};

FieldRun scf_in_field(NddoIntegrals g, const Vec& H, const Vec& Dk, const double* F) {
  Vec Hf = H, C(kN * kN, 0.0), e(kN), P0(kNp, 0.0), P(kNp), G(kNp);
  for (int k = 0; k < 3; ++k)
    for (int p = 0; p < kNp; ++p) Hf[p] -= F[k] * Dk[k * kNp + p];
  for (int k = 0; k < kN; ++k) C[k * kN + k] = 1.0;
  double E = 0.0;
  nddo_rotation_scf_args a;
  a.V = g.V.data();
  a.H = Hf.data();
  a.P0 = P0.data();
  a.P_total = P.data();
  a.G_total = G.data();
  a.C = C.data();
  a.e = e.data();
  a.E = &E;
  a.na = a.nb = 2;
  a.n = kN;
  a.final_outputs = 0;
  a.print = 0;
  nddo_scf_rotation_orthonormal(a);
  FieldRun r{C, e, {}};
  for (int k = 0; k < 3; ++k) {
    double t = 0.0;
    for (int i = 0; i < kN; ++i)
      for (int j = 0; j < kN; ++j) t += P[packed_at(i, j)] * Dk[k * kNp + packed_at(i, j)];
    r.mu[k] = -t;
  }
  return r;
}

TEST(NddoModelKernels, PolarisabilityAgainstFiniteFieldDipoles) {
  test::init_runtime();
  const NddoIntegrals g;
  Vec H(kNp), Dk(3 * kNp), S(kNp, 0.0);
  for (int i = 0; i < kN; ++i) {
    S[packed_at(i, i)] = 1.0;
    for (int j = 0; j <= i; ++j)
      H[packed_at(i, j)] = i == j ? -1.5 + 0.7 * i : 0.2 * std::cos(i + 3.0 * j);
  }
  for (int p = 0; p < 3 * kNp; ++p) Dk[p] = 0.4 * std::sin(0.7 * p + 0.1);
  const double zero[3] = {0, 0, 0};
  const FieldRun r = scf_in_field(g, H, Dk, zero);
  double a[9];
  nddo_polarizability(S.data(), g.rows.data(), Dk.data(), r.C.data(), r.e.data(), a, kFirst, 2,
                      2, kN, kAtoms, 0);
  // With H - F D and mu = -tr(P D) the derivative is negative definite.
  for (int k = 0; k < 3; ++k) EXPECT_LT(a[4 * k], -1e-3);
  for (int j = 0; j < 3; ++j) {
    double Fp[3] = {0, 0, 0}, Fm[3] = {0, 0, 0};
    Fp[j] = 1e-4;
    Fm[j] = -1e-4;
    const FieldRun p = scf_in_field(g, H, Dk, Fp), m = scf_in_field(g, H, Dk, Fm);
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(a[i + 3 * j], a[j + 3 * i], 1e-8);
      EXPECT_NEAR(a[i + 3 * j], (p.mu[i] - m.mu[i]) / 2e-4, 1e-6) << i << "," << j;
    }
  }
  // An open shell has none.
  nddo_polarizability(S.data(), g.rows.data(), Dk.data(), r.C.data(), r.e.data(), a, kFirst, 3,
                      2, kN, kAtoms, 0);
  for (double v : a) EXPECT_EQ(v, 0.0);
}

} // namespace
}  // namespace model_kernels_test
} // namespace talvero
