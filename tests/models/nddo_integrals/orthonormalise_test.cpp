// Two-set orthonormalisation: C^T S C = 1 with the block structure of the
// construction (o block the symmetric inverse square root, v functions
// projected on the o space and scaled to unit norm before their own
// symmetric orthonormalisation), the directional derivative against
// central differences, the reverse derivative against the directional one,
// kept factors against the one-shot forms (bit for bit for two functions),
// and the stop on an overlap that is not positive definite.
#include "models/nddo_integrals/orthonormalise.hpp"

#include "runtime/memory_stack.hpp"

#include "dense_reference.hpp"
#include "random_data.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace talvero {
namespace orthonormalise_test {
namespace {

using test::DenseMat;
using test::dense_at;
using test::dense_mul;

struct Sizes {
  int n_o, n_v;
};
constexpr Sizes kSizes[] = {{5, 4}, {6, 0}, {1, 1}, {4, 9}};

std::vector<double> random_overlap(int n, unsigned seed) {
  return test::dense_to_packed(test::random_positive_definite(n, seed), n);
}

DenseMat orthonormalise(const std::vector<double>& S, int n_o, int n_v) {
  const int n = n_o + n_v;
  DenseMat C(static_cast<std::size_t>(n) * n);
  nddo_orthonormalise_sets(C.data(), S.data(), n_o, n_v);
  return C;
}

// The m x m block of A (order n) at (r0, c0).
DenseMat block(const DenseMat& A, int n, int r0, int c0, int nr, int nc) {
  DenseMat B(static_cast<std::size_t>(nr) * nc);
  for (int j = 0; j < nc; ++j)
    for (int i = 0; i < nr; ++i) B[dense_at(i, j, nr)] = A[dense_at(r0 + i, c0 + j, n)];
  return B;
}

// Largest element of X^T A X - 1 (all m x m).
double off_unit(const DenseMat& X, const DenseMat& A, int m) {
  return test::dense_max_diff(dense_mul(X, dense_mul(A, X, m, m, m), m, m, m, true),
                              test::dense_identity(m));
}

double asymmetry(const DenseMat& A, int m) {
  return test::dense_max_diff(A, test::dense_transpose(A, m, m));
}

TEST(NddoOrthonormalise, OrthonormalWithTheBlocksOfTheConstruction) {
  test::init_runtime(8, 8);
  unsigned seed = 10;
  for (const Sizes& z : kSizes) {
    const int no = z.n_o, nv = z.n_v, n = no + nv;
    const auto S = random_overlap(n, ++seed);
    const DenseMat Sd = test::packed_to_dense(S, n), C = orthonormalise(S, no, nv);
    EXPECT_LT(off_unit(C, Sd, n), 1e-12) << no << " " << nv;
    for (int j = 0; j < no; ++j)
      for (int i = no; i < n; ++i) EXPECT_EQ(C[dense_at(i, j, n)], 0.0);
    // X symmetric with X S_oo X = 1: the inverse square root.
    const DenseMat X = block(C, n, 0, 0, no, no), Soo = block(Sd, n, 0, 0, no, no);
    EXPECT_LT(asymmetry(X, no), 1e-13);
    EXPECT_LT(off_unit(X, Soo, no), 1e-12);
    DenseMat alt(C.size());
    nddo_orthonormalise_sets_alt(alt.data(), S.data(), no, nv);
    EXPECT_EQ(alt, C);
    if (nv == 0) continue;
    // S' = S_vv - S_vo S_oo^-1 S_ov, d_i = S'_ii^-1/2, N = D S' D: the v
    // block is D Y with Y symmetric and Y N Y = 1.
    const DenseMat Sov = block(Sd, n, 0, no, no, nv), Svv = block(Sd, n, no, no, nv, nv);
    DenseMat Sp = dense_mul(Sov, dense_mul(test::dense_inverse(Soo, no), Sov, no, no, nv), nv,
                            no, nv, true);
    for (std::size_t k = 0; k < Sp.size(); ++k) Sp[k] = Svv[k] - Sp[k];
    DenseMat Y = block(C, n, no, no, nv, nv), Nm(Sp.size());
    for (int j = 0; j < nv; ++j)
      for (int i = 0; i < nv; ++i) {
        const double di = 1 / std::sqrt(Sp[dense_at(i, i, nv)]);
        const double dj = 1 / std::sqrt(Sp[dense_at(j, j, nv)]);
        Y[dense_at(i, j, nv)] /= di;
        Nm[dense_at(i, j, nv)] = di * dj * Sp[dense_at(i, j, nv)];
      }
    EXPECT_LT(asymmetry(Y, nv), 1e-12);
    EXPECT_LT(off_unit(Y, Nm, nv), 1e-12);
  }
}

TEST(NddoOrthonormalise, UncoupledSetsAndUnitDiagonalScale) {
  test::init_runtime(8, 8);
  const int no = 3, nv = 4, n = no + nv;
  DenseMat Sd = test::random_positive_definite(n, 3);
  // Unit diagonal in the v block, no o-v coupling.
  for (int i = 0; i < no; ++i)
    for (int j = no; j < n; ++j) Sd[dense_at(i, j, n)] = Sd[dense_at(j, i, n)] = 0.0;
  std::vector<double> S = test::dense_to_packed(Sd, n);
  std::vector<double> Svv(static_cast<std::size_t>(nv) * (nv + 1) / 2), d(nv), d0(nv);
  for (int i = 0; i < nv; ++i)
    for (int j = 0; j <= i; ++j) Svv[test::packed_at(i, j)] = S[test::packed_at(no + i, no + j)];
  const std::vector<double> raw = Svv;
  nddo_unit_diagonal_scale(Svv.data(), d.data(), nv);
  for (int i = 0; i < nv; ++i) {
    EXPECT_NEAR(d[i], 1 / std::sqrt(raw[test::packed_at(i, i)]), 1e-15);
    for (int j = 0; j <= i; ++j)
      EXPECT_NEAR(Svv[test::packed_at(i, j)], raw[test::packed_at(i, j)] * d[i] * d[j], 1e-15);
  }
  // Already unit: unchanged, d = 1.
  const std::vector<double> unit = Svv;
  nddo_unit_diagonal_scale(Svv.data(), d0.data(), nv);
  for (int i = 0; i < nv; ++i) EXPECT_NEAR(d0[i], 1.0, 1e-15);
  EXPECT_LT(test::dense_max_diff(Svv, unit), 1e-15);
  for (int i = 0; i < nv; ++i)
    for (int j = 0; j <= i; ++j) S[test::packed_at(no + i, no + j)] = unit[test::packed_at(i, j)];
  // C_ov = 0 and C_vv = S_vv^-1/2.
  const DenseMat C = orthonormalise(S, no, nv);
  const DenseMat Cvv = block(C, n, no, no, nv, nv), SvvD = test::packed_to_dense(unit, nv);
  for (int j = no; j < n; ++j)
    for (int i = 0; i < no; ++i) EXPECT_NEAR(C[dense_at(i, j, n)], 0.0, 1e-15);
  EXPECT_LT(asymmetry(Cvv, nv), 1e-13);
  EXPECT_LT(off_unit(Cvv, SvvD, nv), 1e-12);
}

TEST(NddoOrthonormalise, DirectionalDerivativesAgainstCentralDifferences) {
  test::init_runtime(8, 8);
  unsigned seed = 30;
  for (const Sizes& z : kSizes) {
    const int no = z.n_o, nv = z.n_v, n = no + nv;
    const auto S = random_overlap(n, ++seed);
    const auto dS = test::random_symmetric(n, ++seed);
    DenseMat C(static_cast<std::size_t>(n) * n), dC(C.size());
    nddo_orthonormalise_sets_deriv(C.data(), dC.data(), S.data(), dS.data(), no, nv);
    EXPECT_EQ(C, orthonormalise(S, no, nv));
    const double h = 1e-4;
    std::vector<double> Sp = S, Sm = S;
    for (std::size_t k = 0; k < S.size(); ++k) {
      Sp[k] += h * dS[k];
      Sm[k] -= h * dS[k];
    }
    const DenseMat Cp = orthonormalise(Sp, no, nv), Cm = orthonormalise(Sm, no, nv);
    double worst = 0.0;
    for (std::size_t k = 0; k < C.size(); ++k)
      worst = std::max(worst, std::fabs((Cp[k] - Cm[k]) / (2 * h) - dC[k]));
    EXPECT_LT(worst, 1e-6) << no << " " << nv;
    // The printed check, step 1e-5: differences of the order of its square.
    double check = 0.0;
    const std::string out = test::capture_stdout(
        [&] { check = nddo_orthonormalise_deriv_check(S.data(), dS.data(), no, nv); });
    EXPECT_LT(check, 1e-8);
    EXPECT_EQ(out.rfind("Cx:\n", 0), 0u);
    EXPECT_NE(out.find("max="), std::string::npos);
  }
  // Every unit direction of a small case.
  const auto S = random_overlap(4, 77);
  double all = 1.0;
  test::capture_stdout([&] { all = nddo_orthonormalise_deriv_check_all(S.data(), 2, 2); });
  EXPECT_LT(all, 1e-8);
}

TEST(NddoOrthonormalise, UnitDiagonalScaleDerivative) {
  const int m = 4;
  const auto A = test::dense_to_packed(test::random_positive_definite(m, 5), m);
  const auto dA = test::random_symmetric(m, 6);
  std::vector<double> N = A, dN = dA, d(m), dd(m);
  nddo_unit_diagonal_scale_deriv(N.data(), dN.data(), d.data(), dd.data(), m);
  const double h = 1e-5;
  std::vector<double> Ap = A, Am = A, dp(m), dm(m), d0(m), N0 = A;
  for (std::size_t k = 0; k < A.size(); ++k) {
    Ap[k] += h * dA[k];
    Am[k] -= h * dA[k];
  }
  nddo_unit_diagonal_scale(Ap.data(), dp.data(), m);
  nddo_unit_diagonal_scale(Am.data(), dm.data(), m);
  nddo_unit_diagonal_scale(N0.data(), d0.data(), m);
  EXPECT_EQ(N, N0);
  EXPECT_EQ(d, d0);
  for (std::size_t k = 0; k < A.size(); ++k) EXPECT_NEAR(dN[k], (Ap[k] - Am[k]) / (2 * h), 1e-9);
  for (int i = 0; i < m; ++i) EXPECT_NEAR(dd[i], (dp[i] - dm[i]) / (2 * h), 1e-9);
}

// Sum over all n^2 elements of W dS, W and dS packed symmetric.
double full_contraction(const std::vector<double>& W, const std::vector<double>& dS, int n) {
  double s = 0.0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) s += W[test::packed_at(i, j)] * dS[test::packed_at(i, j)];
  return s;
}

TEST(NddoOrthonormalise, ReverseDerivativeMatchesTheDirectionalOne) {
  test::init_runtime(8, 8);
  unsigned seed = 50;
  for (const Sizes& z : kSizes) {
    const int no = z.n_o, nv = z.n_v, n = no + nv;
    const auto S = random_overlap(n, ++seed);
    const auto G = test::random_values(static_cast<std::size_t>(n) * n, ++seed);
    std::vector<double> W(S.size());
    nddo_orthonormalise_sets_adjoint(W.data(), S.data(), G.data(), no, nv);
    for (int t = 0; t < 3; ++t) {
      const auto dS = test::random_symmetric(n, ++seed);
      DenseMat C(G.size()), dC(G.size());
      nddo_orthonormalise_sets_deriv(C.data(), dC.data(), S.data(), dS.data(), no, nv);
      double forward = 0.0;
      for (std::size_t k = 0; k < G.size(); ++k) forward += dC[k] * G[k];
      EXPECT_NEAR(full_contraction(W, dS, n), forward, 1e-11 * (1 + std::fabs(forward)))
          << no << " " << nv;
    }
    // G = 0 gives W = 0.
    const std::vector<double> zero(G.size(), 0.0);
    nddo_orthonormalise_sets_adjoint(W.data(), S.data(), zero.data(), no, nv);
    for (double w : W) EXPECT_EQ(w, 0.0);
  }
  const int no = 3, nv = 2, n = no + nv;
  const auto S = random_overlap(n, 91);
  const auto G = test::random_values(static_cast<std::size_t>(n) * n, 92);
  double check = 1.0;
  const std::string out =
      test::capture_stdout([&] { check = nddo_orthonormalise_adjoint_check(S.data(), G.data(), no, nv); });
  EXPECT_LT(check, 1e-7);
  EXPECT_NE(out.find("W(num):"), std::string::npos);
  EXPECT_NE(out.find("W(diff): max="), std::string::npos);
}

// Factors kept from one S give the one-shot C, dC and W to the last bit,
// also after the memory-stack blocks around their making are released and
// the stack is written over (the energy keeps them for the gradient).
TEST(NddoOrthonormalise, KeptFactorsGiveTheOneShotResults) {
  test::init_runtime(8, 8);
  unsigned seed = 70;
  for (const Sizes& z : kSizes) {
    const int no = z.n_o, nv = z.n_v, n = no + nv;
    const std::size_t nn = static_cast<std::size_t>(n) * n;
    const auto S = random_overlap(n, ++seed);
    const auto dS = test::random_symmetric(n, ++seed);
    const auto G = test::random_values(nn, ++seed);
    std::optional<nddo_orthonormal_factors> kept;
    {
      const MemDoubles older(16);
      kept.emplace(S.data(), no, nv);
    }
    const MemDoubles over(static_cast<std::int64_t>(8 * nn));
    std::fill(over.data(), over.data() + 8 * nn, 7.0);
    const nddo_orthonormal_factors f = std::move(*kept);
    DenseMat C(nn), C1(nn), dC(nn), dC1(nn);
    std::vector<double> W(S.size()), W1(S.size());
    f.assemble(C.data());
    EXPECT_EQ(C, orthonormalise(S, no, nv)) << no << " " << nv;
    f.derivative(C.data(), dC.data(), dS.data());
    nddo_orthonormalise_sets_deriv(C1.data(), dC1.data(), S.data(), dS.data(), no, nv);
    EXPECT_EQ(C, C1);
    EXPECT_EQ(dC, dC1);
    f.adjoint(W.data(), G.data());
    nddo_orthonormalise_sets_adjoint(W1.data(), S.data(), G.data(), no, nv);
    EXPECT_EQ(W, W1);
  }
}

// Two o functions and no v functions (a pair of single s functions) take
// the one-shot forms on 2 x 2 arrays in place: the bits of the general
// pass (the kept factors) for overlaps of either sign, a diagonal one and
// nearly dependent functions.
TEST(NddoOrthonormalise, TwoFunctionsInPlaceGiveTheGeneralPassBits) {
  test::init_runtime(8, 8);
  const auto bits = [](double x) { return std::bit_cast<std::uint64_t>(x); };
  const std::vector<std::vector<double>> overlaps = {
      {1.0, 0.35, 1.0}, {1.0, -0.72, 1.0}, {1.0, 0.0, 1.0}, {0.9, 0.2, 1.3}, {1.0, 0.999, 1.0}};
  unsigned seed = 120;
  for (const auto& S : overlaps) {
    const auto dS = test::random_symmetric(2, ++seed);
    const nddo_orthonormal_factors f(S.data(), 2, 0);
    double C[4], dC[4], C1[4], C2[4], dC2[4];
    f.derivative(C, dC, dS.data());
    nddo_orthonormalise_sets(C1, S.data(), 2, 0);
    nddo_orthonormalise_sets_deriv(C2, dC2, S.data(), dS.data(), 2, 0);
    for (int e = 0; e < 4; ++e) {
      EXPECT_EQ(bits(C1[e]), bits(C[e])) << S[1] << " " << e;
      EXPECT_EQ(bits(C2[e]), bits(C[e])) << S[1] << " " << e;
      EXPECT_EQ(bits(dC2[e]), bits(dC[e])) << S[1] << " " << e;
    }
  }
}

TEST(NddoOrthonormalise, RowScaleReverseStep) {
  // E = sum_ji Gbar_ji d_j Y_ji: dE/dd_j = sum_i Gbar_ji Y_ji, dE/dY = D Gbar.
  const int m = 3;
  const auto Gbar0 = test::random_values(9, 1), Y = test::random_values(9, 2);
  const std::vector<double> d = {0.7, 1.3, 0.9};
  std::vector<double> M(9), Gbar = Gbar0, gd(m, 0.0);
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < m; ++j) M[j + m * i] = d[j] * Y[j + m * i];
  nddo_row_scale_adjoint(Gbar.data(), M.data(), gd.data(), d.data(), m);
  for (int j = 0; j < m; ++j) {
    double s = 0.0;
    for (int i = 0; i < m; ++i) {
      s += Gbar0[j + m * i] * Y[j + m * i];
      EXPECT_NEAR(Gbar[j + m * i], d[j] * Gbar0[j + m * i], 1e-15);
    }
    EXPECT_NEAR(gd[j], s, 1e-15);
  }
}

TEST(NddoOrthonormalise, OverlapNotPositiveDefiniteStops) {
  struct Case {
    int n_o, n_v;
    std::vector<double> S;  // packed
    std::vector<int> atoms;
    const char* message;
  };
  const Case cases[] = {
      // Two o functions on atoms 1 and 2 that are the same function.
      {3, 0, {1, 0.2, 1, 0.2, 1, 1}, {0, 0, 1}, "overlap of atoms 1 and 2 is not positive definite"},
      // A negative eigenvalue that |lambda| would hide (atoms 2 and 3).
      {3, 0, {1, 0, 1, 0, 1.5, 1}, {0, 1, 2}, "overlap of atoms 2 and 3 is not positive definite"},
      // The v function of atom 2 equals the o function of atom 1.
      {2, 1, {1, 0.3, 1, 1, 0.3, 1}, {0, 1, 1}, "overlap of atoms 1 and 2 is not positive definite"},
  };
  for (const Case& c : cases) {
    const int n = c.n_o + c.n_v;
    const auto r = test::run_in_child([&] {
      test::init_runtime(8, 8);
      std::vector<double> C(static_cast<std::size_t>(n) * n);
      nddo_orthonormalise_sets(C.data(), c.S.data(), c.n_o, c.n_v, c.atoms.data());
    });
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
  }
  // Without the atom table the function is named.
  const auto r = test::run_in_child([] {
    test::init_runtime(8, 8);
    const std::vector<double> S = {1, 1, 1};
    std::vector<double> C(4);
    nddo_orthonormalise_sets(C.data(), S.data(), 2, 0);
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("not positive definite"), std::string::npos) << r.out;
}

} // namespace
}  // namespace orthonormalise_test
} // namespace talvero
