// The MoBF optimisation problem on a small synthetic molecule: the
// parameter gradient and Hessian of the objective agree with central and
// second differences of the objective (also without remaining virtual
// directions), the rotation builders give orthogonal matrices whose
// generators are antisymmetric, and the Newton iterations converge to a
// point of zero gradient with a lower objective. The pair builder agrees
// with exp(K) to third order in the generator; the packed gradient and
// curvature of <A, K + K^2/2> agree with its differences.
#include "analysis/mbf/mobf_analysis.hpp"

#include "dense_reference.hpp"
#include "random_data.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <tuple>
#include <vector>

namespace talvero {
namespace mbf_mobf_test {
namespace {

using dvec = std::vector<double>;

// Two atoms: s and p shells (2 s, 1 p; one valence shell each: 5 AO, 4
// valence functions) and an s atom (2 s, 1 valence: 2 AO, 1 function).
struct mobf_fixture {
  int n0[2] = {2, 1}, o0[2] = {1, 1}, n1[1] = {2}, o1[1] = {1};
  dvec S[3], Rf[3];
  const double* S0[2];
  const double* S1[1];
  const double* R0[2];
  const double* R1[1];
  const double* const* Rp[2] = {R0, R1};
  mbf_shell_atom_rec atoms[2];
  int ao[2] = {5, 2}, cols[2] = {4, 1};
  dvec Q;
  mbf_mobf_problem p;
  mobf_fixture(int ncore, int u, double w_ref) {
    const int sizes[3] = {2, 1, 2};
    for (int k = 0; k < 3; ++k) {
      S[k] = test::dense_to_packed(test::random_positive_definite(sizes[k], 3u + k), sizes[k]);
      Rf[k] = test::random_vec(static_cast<std::size_t>(sizes[k] * sizes[k]), 13u + k);
    }
    S0[0] = S[0].data();
    S0[1] = S[1].data();
    S1[0] = S[2].data();
    R0[0] = Rf[0].data();
    R0[1] = Rf[1].data();
    R1[0] = Rf[2].data();
    atoms[0].S = S0;
    atoms[0].n_l = n0;
    atoms[0].o_l = o0;
    atoms[0].lmax = 1;
    atoms[0].metric = 0;
    atoms[1].S = S1;
    atoms[1].n_l = n1;
    atoms[1].o_l = o1;
    atoms[1].lmax = 0;
    atoms[1].metric = 0;
    const int N = 7, No = 5;
    Q = test::random_vec(static_cast<std::size_t>(N * (N - ncore)), 23u);
    p.Q = Q.data();
    p.N = N;
    p.u = u;
    p.v = No - u;
    p.w = N - ncore - No;
    p.natom = 2;
    p.ao_count = ao;
    p.col_count = cols;
    p.atoms = atoms;
    p.R = w_ref > 0.0 ? Rp : nullptr;
    p.w_ref = w_ref;
  }
  dvec identity(int n) const {
    dvec I(static_cast<std::size_t>(n * n), 0.0);
    for (int i = 0; i < n; ++i) I[i + i * n] = 1.0;
    return I;
  }
};

TEST(MbfMobf, DerivativesAgreeWithDifferencesOfTheObjective) {
  struct Case {
    int ncore, u;
    double w_ref;
  };
  // Remaining virtual directions w = 2 and w = 0 (only X is optimised).
  for (const Case& c : {Case{0, 3, 0.0}, Case{2, 3, 0.0}, Case{0, 4, 0.25}}) {
    mobf_fixture f(c.ncore, c.u, c.w_ref);
    const std::string name = "w=" + std::to_string(f.p.w) + " u=" + std::to_string(c.u);
    EXPECT_EQ(mbf_mobf_param_count(f.p), 10 + f.p.v * f.p.w) << name;
    dvec X = f.identity(5), Y = f.identity(f.p.v + f.p.w);
    double dg = 1.0, dh = 1.0;
    test::capture_stdout([&] { mbf_mobf_derivative_check(&dg, &dh, f.p, X.data(), Y.data()); });
    EXPECT_LT(dg, 1e-8) << name;
    EXPECT_LT(dh, 2e-5) << name;
  }
}

TEST(MbfMobf, RotationsAreOrthogonalAndNewtonReachesAStationaryPoint) {
  // Builders: I + K orthonormalised, K antisymmetric.
  const int v = 2, w = 3, r = v + w;
  const dvec x = test::random_vec(10, 7u), pblock = test::random_vec(static_cast<std::size_t>(v * w), 8u);
  dvec R(25), K(25), Ry(static_cast<std::size_t>(r * r)), Ky(static_cast<std::size_t>(r * r));
  mbf_mobf_rotation_packed(R.data(), x.data(), 5, 1);
  mbf_mobf_rotation_packed(K.data(), x.data(), 5, -1);
  mbf_mobf_rotation_block(Ry.data(), pblock.data(), v, w, 1);
  mbf_mobf_rotation_block(Ky.data(), pblock.data(), v, w, -1);
  for (const auto& [M, Kg, n] : {std::tuple{&R, &K, 5}, std::tuple{&Ry, &Ky, r}}) {
    const dvec MtM = test::dense_mul(*M, *M, n, n, n, true, false);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) {
        EXPECT_NEAR(MtM[i + j * n], i == j ? 1.0 : 0.0, 1e-13);
        EXPECT_EQ((*Kg)[i + j * n], -(*Kg)[j + i * n]);
      }
  }
  EXPECT_EQ(K[1 + 0 * 5], x[0]); // element (1, 0) is the first parameter
  EXPECT_EQ(Ky[v + 0 * r], pblock[0]);
  // Newton from the identities.
  mobf_fixture f(0, 3, 0.0);
  dvec X = f.identity(5), Y = f.identity(f.p.v + f.p.w);
  const double f0 = mbf_mobf_objective(f.p, X.data(), Y.data(), nullptr, nullptr, nullptr, 0);
  int conv = 0;
  test::capture_stdout([&] { conv = mbf_mobf_newton(f.p, X.data(), Y.data(), 0.125, 1.0 / 1048576.0, 64); });
  EXPECT_EQ(conv, 1);
  const int Nx = mbf_mobf_param_count(f.p);
  dvec g(static_cast<std::size_t>(Nx));
  const double f1 = mbf_mobf_objective(f.p, X.data(), Y.data(), g.data(), nullptr, nullptr, 0);
  EXPECT_LT(f1, f0);
  for (double gk : g) EXPECT_LT(std::fabs(gk), 1e-9);
  // X and Y stay orthogonal.
  const dvec XtX = test::dense_mul(X, X, 5, 5, 5, true, false);
  for (int i = 0; i < 5; ++i) EXPECT_NEAR(XtX[i + i * 5], 1.0, 1e-12);
}

// exp(K) of an n x n matrix by its Taylor series (small K).
dvec expm(const dvec& K, int n) {
  dvec E(static_cast<std::size_t>(n * n), 0.0), T(static_cast<std::size_t>(n * n), 0.0);
  for (int i = 0; i < n; ++i) E[i + i * n] = T[i + i * n] = 1.0;
  for (int k = 1; k < 30; ++k) {
    T = test::dense_mul(T, K, n, n, n, false, false);
    for (double& t : T) t /= k;
    for (std::size_t q = 0; q < E.size(); ++q) E[q] += T[q];
  }
  return E;
}

TEST(MbfMobf, RotationPairIsTheExponentialToThirdOrder) {
  const int No = 4, v = 2, w = 2, r = v + w, Nx = No * (No - 1) / 2 + v * w;
  const dvec x0 = test::random_vec(static_cast<std::size_t>(Nx), 21u);
  // Largest deviation of both rotations of t x0 from exp of their generators.
  auto deviation = [&](double t) {
    dvec x(x0);
    for (double& q : x) q *= t;
    dvec RX(No * No), RY(r * r), KX(No * No), KY(r * r), IX(No * No), IY(r * r);
    mbf_mobf_rotation_pair(RX.data(), RY.data(), x.data(), No, v, w, 1);
    mbf_mobf_rotation_pair(KX.data(), KY.data(), x.data(), No, v, w, -1);
    mbf_mobf_rotation_pair(IX.data(), IY.data(), x.data(), No, v, w, 0);
    double d = 0.0;
    for (const auto& [R, K, I, n] : {std::tuple{&RX, &KX, &IX, No}, std::tuple{&RY, &KY, &IY, r}}) {
      const dvec E = expm(*K, n);
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
          d = std::max(d, std::fabs((*R)[i + j * n] - E[i + j * n]));
          EXPECT_EQ((*I)[i + j * n], (i == j ? 1.0 : 0.0) + (*K)[i + j * n]); // mode 0: I + K
        }
      const dvec RtR = test::dense_mul(*R, *R, n, n, n, true, false);
      for (int i = 0; i < n; ++i) EXPECT_NEAR(RtR[i + i * n], 1.0, 1e-14);
    }
    // The block part sits at rows v.., columns 0..v-1 of the Y generator.
    EXPECT_EQ(KY[v + 0 * r], x[No * (No - 1) / 2]);
    return d;
  };
  const double d1 = deviation(0.02), d2 = deviation(0.01);
  EXPECT_GT(d1, 1e-9);
  EXPECT_GT(d1 / d2, 6.0);
  EXPECT_LT(d1 / d2, 10.0);
}

TEST(MbfMobf, PackedGradientAndCurvatureAgreeWithDifferences) {
  const int n = 4, np = n * (n - 1) / 2;
  const dvec A = test::random_vec(static_cast<std::size_t>(n * n), 31u);
  const dvec dir = test::random_vec(static_cast<std::size_t>(np), 32u);
  dvec Kd(n * n), scratch(n * n);
  mbf_mobf_rotation_packed(Kd.data(), dir.data(), n, -1);
  // f(x) = <A, K + K^2/2>, K the generator of x.
  auto f = [&](const dvec& x) {
    dvec K(n * n);
    mbf_mobf_rotation_packed(K.data(), x.data(), n, -1);
    const dvec K2 = test::dense_mul(K, K, n, n, n, false, false);
    double s = 0.0;
    for (int q = 0; q < n * n; ++q) s += A[q] * (K[q] + 0.5 * K2[q]);
    return s;
  };
  // At x = 0 the gradient is the packed image of A; its derivative along
  // dir is the curvature term. f is quadratic: the differences are exact.
  dvec g(np, 0.0), h(np, 0.0);
  mbf_mobf_packed_gradient(g.data(), A.data(), n);
  mbf_mobf_packed_curvature(h.data(), A.data(), Kd.data(), n);
  const double step = 0.5;
  for (int k = 0; k < np; ++k) {
    dvec xp(np, 0.0), xm(np, 0.0);
    xp[k] = step;
    xm[k] = -step;
    EXPECT_NEAR(g[k], (f(xp) - f(xm)) / (2 * step), 1e-12) << k;
    // d/dt of the k-th gradient component at t dir.
    auto gk = [&](double t) {
      dvec a(np), b(np);
      for (int q = 0; q < np; ++q) a[q] = b[q] = t * dir[q];
      a[k] += step;
      b[k] -= step;
      return (f(a) - f(b)) / (2 * step);
    };
    EXPECT_NEAR(h[k], (gk(step) - gk(-step)) / (2 * step), 1e-12) << k;
  }
}

} // namespace
}  // namespace mbf_mobf_test
} // namespace talvero
