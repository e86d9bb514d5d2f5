// Rotational covariance of the one-electron matrices of water in cc-pVDZ
// (s, p and d shells): rotating (and translating) every atom mixes the
// functions of each shell orthogonally, so the spectra of S, T, V and of
// T + V in the metric S do not change, and the dipole matrices turn as a
// vector: Tr(P X_k) with P = S^-1 or S^-1 (T + V) S^-1 rotates with the
// rotation matrix (plus the shift times Tr(P S)), and the spectrum of n . X
// equals that of (R n) . (X' - t S') after the motion r -> R r + t.
#include "integrals/one_electron/kinetic_matrices.hpp"
#include "integrals/one_electron/nuclear_attraction.hpp"
#include "integrals/one_electron/overlap_matrices.hpp"
#include "molecule/record_names.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"

#include "overlap_test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace talvero {
namespace rotational_covariance_test {
namespace {

using test::packed;
using Mat3 = std::array<std::array<double, 3>, 3>;

constexpr double kThreshold = 1e-15;

// The matrices of one geometry, packed lower triangles of order n.
struct OneElectron {
  std::vector<double> S, T, V, X; // X: the three dipole matrices
};

OneElectron compute(basis_rec *basis, const molecule_rec *mol) {
  const std::size_t U = static_cast<std::size_t>(basis->nf) * (basis->nf + 1) / 2;
  OneElectron m{std::vector<double>(U), std::vector<double>(U), std::vector<double>(U, 0.0),
                std::vector<double>(3 * U)};
  int1e_overlap(m.S.data(), basis, kThreshold);
  int1e_kinetic(m.T.data(), basis, kThreshold);
  int1e_nuclear_attraction(m.V.data(), basis, mol, kThreshold);
  int1e_dipole(m.X.data(), basis, kThreshold);
  return m;
}

// Ascending eigenvalues of a packed symmetric matrix (copied).
std::vector<double> spectrum(const double *P, int n) {
  std::vector<double> A(P, P + static_cast<std::size_t>(n) * (n + 1) / 2), V(n * n), w(n);
  eig_sym(A.data(), V.data(), w.data(), n);
  std::sort(w.begin(), w.end());
  return w;
}

std::vector<double> dense(const double *P, int n) {
  std::vector<double> A(n * n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      A[i * n + j] = packed(P, i, j);
  return A;
}

// S^p (dense, symmetric) from the eigen-decomposition of S.
std::vector<double> overlap_power(const std::vector<double> &S, int n, double p) {
  std::vector<double> A(S), V(n * n), w(n), F(n * n, 0.0);
  eig_sym(A.data(), V.data(), w.data(), n);
  for (int k = 0; k < n; ++k) {
    const double f = std::pow(w[k], p);
    const double *v = V.data() + k * n;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j)
        F[i * n + j] += f * v[i] * v[j];
  }
  return F;
}

// Packed lower triangle of L M L (L, M dense symmetric).
std::vector<double> sandwich_packed(const std::vector<double> &L, const std::vector<double> &M,
                                    int n) {
  std::vector<double> LM(n * n, 0.0), out(static_cast<std::size_t>(n) * (n + 1) / 2, 0.0);
  for (int i = 0; i < n; ++i)
    for (int k = 0; k < n; ++k)
      for (int j = 0; j < n; ++j)
        LM[i * n + j] += L[i * n + k] * M[k * n + j];
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      double s = 0.0;
      for (int k = 0; k < n; ++k)
        s += LM[i * n + k] * L[k * n + j];
      out[static_cast<std::size_t>(i) * (i + 1) / 2 + j] = s;
    }
  return out;
}

// Tr(P X) with P dense symmetric and X packed symmetric.
double trace_with(const std::vector<double> &P, const double *X, int n) {
  double s = 0.0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      s += P[i * n + j] * packed(X, i, j);
  return s;
}

// Rotation-invariant quantities of one geometry: spectra of S, T, V, of
// T + V in the metric S, and the dipole traces against S^-1 and
// S^-1 (T + V) S^-1 together with Tr(S^-1 (T + V)) (the translation term).
struct Invariants {
  std::vector<double> s, t, v, h;
  std::array<double, 3> trace_s{}, trace_h{};
  double n_functions = 0.0, trace_hs = 0.0;
};

Invariants invariants(const OneElectron &m, int n) {
  const std::size_t U = m.S.size();
  Invariants r;
  r.s = spectrum(m.S.data(), n);
  r.t = spectrum(m.T.data(), n);
  r.v = spectrum(m.V.data(), n);
  std::vector<double> Hp(U);
  for (std::size_t q = 0; q < U; ++q)
    Hp[q] = m.T[q] + m.V[q];
  const std::vector<double> H = dense(Hp.data(), n);
  const std::vector<double> Sh = overlap_power(m.S, n, -0.5);
  r.h = spectrum(sandwich_packed(Sh, H, n).data(), n);
  const std::vector<double> Si = overlap_power(m.S, n, -1.0);
  const std::vector<double> Ph = dense(sandwich_packed(Si, H, n).data(), n);
  for (int k = 0; k < 3; ++k) {
    r.trace_s[k] = trace_with(Si, m.X.data() + k * U, n);
    r.trace_h[k] = trace_with(Ph, m.X.data() + k * U, n);
  }
  r.n_functions = trace_with(Si, m.S.data(), n);
  r.trace_hs = trace_with(Si, Hp.data(), n);
  return r;
}

void expect_same_spectrum(const std::vector<double> &a, const std::vector<double> &b,
                          double tol, const char *what) {
  ASSERT_EQ(a.size(), b.size());
  double worst = 0.0;
  for (std::size_t k = 0; k < a.size(); ++k)
    worst = std::max(worst, std::fabs(a[k] - b[k]) / std::max(1.0, std::fabs(a[k])));
  EXPECT_LT(worst, tol) << what;
}

// Uniformly random rotation from a unit quaternion (raw generator output,
// the same on every platform).
Mat3 random_rotation(std::uint32_t seed) {
  std::mt19937 gen(seed);
  auto u = [&] { return (gen() + 0.5) / 4294967296.0; };
  const double u1 = u(), u2 = 2 * M_PI * u(), u3 = 2 * M_PI * u();
  const double a = std::sqrt(1 - u1) * std::sin(u2), b = std::sqrt(1 - u1) * std::cos(u2);
  const double c = std::sqrt(u1) * std::sin(u3), w = std::sqrt(u1) * std::cos(u3);
  return {{{1 - 2 * (b * b + c * c), 2 * (a * b - c * w), 2 * (a * c + b * w)},
           {2 * (a * b + c * w), 1 - 2 * (a * a + c * c), 2 * (b * c - a * w)},
           {2 * (a * c - b * w), 2 * (b * c + a * w), 1 - 2 * (a * a + b * b)}}};
}

struct Motion {
  const char *name;
  std::uint32_t seed;
  std::array<double, 3> shift;
};

void PrintTo(const Motion &m, std::ostream *os) { *os << m.name; }

class RotationalCovariance : public ::testing::TestWithParam<Motion> {};

TEST_P(RotationalCovariance, WaterCcPvdzInvariantsAndDipoleVector) {
  if (!test::store_water_basis("cc-pVDZ"))
    GTEST_SKIP() << "no shipped library cc-pVDZ";
  molecule_rec *mol = mol_load(0, rec::Molecule);
  basis_rec *basis = bas_load(0, rec::Basis, mol);
  basis->coords = mol->coords;
  // Point nuclei of charge Z (the record built from atoms leaves them 0).
  for (int a = 0; a < mol->natom; ++a) {
    mol->charge[a] = mol->z[a];
    mol->nuc_exponent[a] = 0.0;
  }
  const int n = basis->nf;
  ASSERT_EQ(n, 24);
  const std::size_t U = static_cast<std::size_t>(n) * (n + 1) / 2;

  const OneElectron m0 = compute(basis, mol);
  const Invariants i0 = invariants(m0, n);

  const Mat3 R = random_rotation(GetParam().seed);
  const auto &t = GetParam().shift;
  for (int a = 0; a < 3; ++a) {
    const double r[3] = {mol->coords[3 * a], mol->coords[3 * a + 1], mol->coords[3 * a + 2]};
    for (int k = 0; k < 3; ++k)
      mol->coords[3 * a + k] = R[k][0] * r[0] + R[k][1] * r[1] + R[k][2] * r[2] + t[k];
  }
  const OneElectron m1 = compute(basis, mol);
  const Invariants i1 = invariants(m1, n);

  // The basis really changed: some overlap elements of p and d functions move.
  double moved = 0.0;
  for (std::size_t q = 0; q < U; ++q)
    moved = std::max(moved, std::fabs(m1.S[q] - m0.S[q]));
  EXPECT_GT(moved, 1e-2);

  // Nonzero nuclear attraction (the oxygen core well below -10 hartree).
  EXPECT_LT(i0.v.front(), -10.0);
  expect_same_spectrum(i0.s, i1.s, 1e-11, "S");
  expect_same_spectrum(i0.t, i1.t, 1e-11, "T");
  expect_same_spectrum(i0.v, i1.v, 1e-11, "V");
  expect_same_spectrum(i0.h, i1.h, 1e-11, "T + V in the metric S");

  // Tr(S^-1 X'_k) = sum_l R_kl Tr(S^-1 X_l) + n t_k, and with
  // P = S^-1 (T + V) S^-1 the shift term is t_k Tr(S^-1 (T + V)).
  EXPECT_NEAR(i0.n_functions, n, 1e-9);
  EXPECT_NEAR(i1.trace_hs, i0.trace_hs, 1e-10 * std::fabs(i0.trace_hs));
  for (int k = 0; k < 3; ++k) {
    double rs = n * t[k], rh = t[k] * i0.trace_hs;
    for (int l = 0; l < 3; ++l) {
      rs += R[k][l] * i0.trace_s[l];
      rh += R[k][l] * i0.trace_h[l];
    }
    EXPECT_NEAR(i1.trace_s[k], rs, 1e-10 * std::max(1.0, std::fabs(rs))) << k;
    EXPECT_NEAR(i1.trace_h[k], rh, 1e-10 * std::max(1.0, std::fabs(rh))) << k;
  }

  // Spectrum of n . X at the original geometry equals that of
  // (R n) . (X' - t S') at the moved one, for a direction off every axis.
  const double dir[3] = {0.48, -0.64, 0.6};
  double rdir[3];
  for (int k = 0; k < 3; ++k)
    rdir[k] = R[k][0] * dir[0] + R[k][1] * dir[1] + R[k][2] * dir[2];
  std::vector<double> P0(U, 0.0), P1(U, 0.0);
  for (std::size_t q = 0; q < U; ++q)
    for (int k = 0; k < 3; ++k) {
      P0[q] += dir[k] * m0.X[k * U + q];
      P1[q] += rdir[k] * (m1.X[k * U + q] - t[k] * m1.S[q]);
    }
  expect_same_spectrum(spectrum(P0.data(), n), spectrum(P1.data(), n), 1e-11, "n . X");

  mem(mol, 0, -1);
}

INSTANTIATE_TEST_SUITE_P(Water, RotationalCovariance,
                         ::testing::Values(Motion{"Rotation1", 20261216u, {0.0, 0.0, 0.0}},
                                           Motion{"Rotation2", 7u, {0.0, 0.0, 0.0}},
                                           Motion{"RotationAndShift", 31337u, {1.7, -2.9, 0.8}}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
}  // namespace rotational_covariance_test
} // namespace talvero
