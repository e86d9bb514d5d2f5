// Rotation and orbital-energy derivatives of the eigenbasis denominator
// response: the generators against dense E_P products, the first
// derivatives against central differences of Z = -(exp(K1) M exp(K2)^T)/D
// built densely with exact exponentials, the exact Hessian blocks of
// L = <G, Z> against second differences, the seed contractions against a
// dense contraction, and the fixed-trace block versions against differences
// of a dense fixed-trace density.
#include "analysis/mbf_fock/oos_rotation_derivs.hpp"

#include "dense_reference.hpp"
#include "jacobi_eigen.hpp"
#include "random_data.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

namespace talvero {
namespace oos_rotation_derivs_test {

using dvec = std::vector<double>;
using test::dense_at;
using test::dense_mul;

class OosRotationDerivs : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(); }
};

int pairs(int n) { return n * (n - 1) / 2; }

double dot(const double* a, const double* b, std::size_t n) {
  double s = 0.0;
  for (std::size_t k = 0; k < n; ++k) s += a[k] * b[k];
  return s;
}

// Orthonormal eigenvectors of a random symmetric matrix.
dvec random_orthogonal(int n, unsigned seed) {
  dvec w, V;
  test::jacobi_eigen(test::packed_to_dense(test::random_symmetric(n, seed), n), n, w, &V);
  return V;
}

// The antisymmetric K of packed angles: K(i, k) = kappa_P, K(k, i) = -kappa_P.
dvec antisym(const double* kappa, int n) {
  dvec K(n * n, 0.0);
  for (int i = 1; i < n; ++i)
    for (int k = 0; k < i; ++k) {
      K[dense_at(i, k, n)] = kappa[pairs(i) + k];
      K[dense_at(k, i, n)] = -kappa[pairs(i) + k];
    }
  return K;
}

// The generator E_P of pair P = (i, k).
dvec generator(int i, int k, int n) {
  dvec E(n * n, 0.0);
  E[dense_at(i, k, n)] = 1.0;
  E[dense_at(k, i, n)] = -1.0;
  return E;
}

// A row set and a column set with an operand Q and a weight G.
struct PairCase {
  int nr, nc;
  dvec R, S, e, f, Q, G;
  PairCase(int nr_, int nc_, unsigned seed)
      : nr(nr_), nc(nc_), R(random_orthogonal(nr_, seed)), S(random_orthogonal(nc_, seed + 1)),
        e(test::random_values(nr_, seed + 2, 0.4, 1.3)),
        f(test::random_values(nc_, seed + 3, 0.4, 1.3)),
        Q(test::random_values(nr_ * nc_, seed + 4)), G(test::random_values(nr_ * nc_, seed + 5)) {}
  int br() const { return pairs(nr); }
  int bc() const { return pairs(nc); }
  // Parameters y = (kappa1, kappa2, e, f).
  int np() const { return br() + bc() + nr + nc; }
  dvec M() const { return dense_mul(dense_mul(R, Q, nr, nr, nc, true), S, nr, nc, nc); }
  // Z(y) = -(exp(K1) M exp(K2)^T)/D with every parameter shifted by y.
  dvec Z(const dvec& y) const {
    const double* k1 = y.data();
    const double* k2 = k1 + br();
    const dvec U1 = test::dense_exp(antisym(k1, nr), nr), U2 = test::dense_exp(antisym(k2, nc), nc);
    dvec X = dense_mul(dense_mul(U1, M(), nr, nr, nc), U2, nr, nc, nc, false, true);
    for (int i = 0; i < nc; ++i)
      for (int j = 0; j < nr; ++j)
        X[dense_at(j, i, nr)] /= -(e[j] + y[br() + bc() + j] + f[i] + y[br() + bc() + nr + i]);
    return X;
  }
  double L(const dvec& y) const {
    const dvec X = Z(y);
    return dot(G.data(), X.data(), X.size());
  }
};

// Second derivative d2 f/dy_x dy_y by central differences, step h.
double second_difference(const std::function<double(const dvec&)>& fn, int np, int x, int y,
                         double h) {
  auto at = [&](double sx, double sy) {
    dvec v(np, 0.0);
    v[x] += sx;
    v[y] += sy;
    return fn(v);
  };
  return (at(h, h) - at(h, -h) - at(-h, h) + at(-h, -h)) / (4 * h * h);
}

TEST_F(OosRotationDerivs, OneSidedAddGivesTheWorkedExample) {
  const dvec A = {1, 2, 3, 2, 5, 7, 3, 7, 11};
  const dvec expect = {6, 7, -3, 7, 12, 2, -3, 2, 16};
  dvec H(9, 1.0);
  oos_rotation_hessian_one_sided_add(H.data(), A.data(), 3);
  for (int k = 0; k < 9; ++k) EXPECT_DOUBLE_EQ(H[k], 1.0 + expect[k]) << k;
}

// Generators against E_P A and A E_P^T; the first derivatives against
// central differences of Z. A one-function row set has no left rotations.
TEST_F(OosRotationDerivs, FirstDerivativesAgreeWithDifferences) {
  for (auto [nr, nc] : {std::pair{3, 4}, std::pair{1, 2}}) {
    const PairCase p(nr, nc, 10);
    const int sz = nr * nc, br = p.br(), bc = p.bc();
    dvec ZL(br * sz + 1, 9.0), ZR(bc * sz + 1, 9.0);
    oos_left_rotation_generators(ZL.data(), p.Q.data(), nr, nc);
    oos_right_rotation_generators(ZR.data(), p.Q.data(), nr, nc);
    for (int i = 1; i < nr; ++i)
      for (int k = 0; k < i; ++k) {
        const dvec ref = dense_mul(generator(i, k, nr), p.Q, nr, nr, nc);
        for (int q = 0; q < sz; ++q) EXPECT_DOUBLE_EQ(ZL[(pairs(i) + k) * sz + q], ref[q]);
      }
    for (int i = 1; i < nc; ++i)
      for (int k = 0; k < i; ++k) {
        const dvec ref = dense_mul(p.Q, generator(i, k, nc), nr, nc, nc, false, true);
        for (int q = 0; q < sz; ++q) EXPECT_DOUBLE_EQ(ZR[(pairs(i) + k) * sz + q], ref[q]);
      }
    EXPECT_EQ(ZL.back(), 9.0);
    EXPECT_EQ(ZR.back(), 9.0);

    // Z and its derivatives, parameters in the order (kappa1, kappa2, e, f).
    dvec D((1 + p.np()) * sz + 1, 9.0);
    double* Z = D.data();
    oos_rotation_derivative_terms(Z, Z + sz, Z + (1 + br) * sz, Z + (1 + br + bc) * sz,
                                  Z + (1 + br + bc + nr) * sz, p.Q.data(), p.R.data(), p.S.data(),
                                  p.e.data(), p.f.data(), nr, nc);
    EXPECT_EQ(D.back(), 9.0);
    const dvec Z0 = p.Z(dvec(p.np(), 0.0));
    for (int q = 0; q < sz; ++q) EXPECT_NEAR(Z[q], Z0[q], 1e-14);
    const double h = 1e-5;
    for (int x = 0; x < p.np(); ++x) {
      dvec yp(p.np(), 0.0), ym(p.np(), 0.0);
      yp[x] = h;
      ym[x] = -h;
      const dvec Zp = p.Z(yp), Zm = p.Z(ym);
      for (int q = 0; q < sz; ++q)
        EXPECT_NEAR(Z[(1 + x) * sz + q], (Zp[q] - Zm[q]) / (2 * h), 1e-9) << nr << " " << x;
    }
  }
}

// One-sided plus two-sided blocks give the whole Hessian of L in (kappa1,
// kappa2, e, f). The mixed rotation block has b_c rows; the unused
// arguments and a one-function set's rotation outputs stay untouched.
TEST_F(OosRotationDerivs, ExactHessianBlocksAgreeWithDifferences) {
  for (auto [nr, nc] : {std::pair{3, 4}, std::pair{4, 2}, std::pair{1, 2}}) {
    const PairCase p(nr, nc, 20);
    const int br = p.br(), bc = p.bc(), np = p.np();
    const double s = 9.0; // sentinel past every block
    dvec Hp(br * br + 1, 0.0), Hq(bc * bc + 1, 0.0), H21(bc * br + 1, 0.0), HeL(nr * br + 1, 0.0),
        HeR(nr * bc + 1, 0.0), HfL(nc * br + 1, 0.0), HfR(nc * bc + 1, 0.0), Hee(nr * nr + 1, 0.0),
        Hef(nr * nc + 1, 0.0), Hff(nc * nc + 1, 0.0), x1(3, s), x3(3, s);
    for (dvec* v : {&Hp, &Hq, &H21, &HeL, &HeR, &HfL, &HfR, &Hee, &Hef, &Hff}) v->back() = s;
    oos_rotation_hessian_one_sided(Hp.data(), Hq.data(), p.G.data(), p.Q.data(), p.R.data(),
                                   p.S.data(), p.e.data(), p.f.data(), nr, nc);
    oos_rotation_hessian_two_sided(x1.data(), H21.data(), x3.data(), HeL.data(), HeR.data(),
                                   HfL.data(), HfR.data(), Hee.data(), Hef.data(), Hff.data(),
                                   p.G.data(), p.Q.data(), p.R.data(), p.S.data(), p.e.data(),
                                   p.f.data(), nr, nc);
    for (dvec* v : {&Hp, &Hq, &H21, &HeL, &HeR, &HfL, &HfR, &Hee, &Hef, &Hff}) EXPECT_EQ(v->back(), s);
    for (double x : x1) EXPECT_EQ(x, s);
    for (double x : x3) EXPECT_EQ(x, s);
    // The mixed block has one row per column pair (n_c = 2: one, n_c = 4:
    // six), each of them filled; nothing lies past them (the sentinel).
    EXPECT_EQ(bc, nc == 2 ? 1 : 6);
    for (int x = 0; x < bc && br > 0; ++x) {
      double row = 0.0;
      for (int y = 0; y < br; ++y) row += std::fabs(H21[x * br + y]);
      EXPECT_GT(row, 1e-3) << nr << "x" << nc << " row " << x;
    }
    // The energy diagonal blocks hold only diagonals.
    for (int j = 0; j < nr; ++j)
      for (int l = 0; l < nr; ++l)
        if (l != j) {
          EXPECT_EQ(Hee[j * nr + l], 0.0);
        }

    // Assemble the full Hessian, lower triangle, from the blocks.
    const int o2 = br, oe = br + bc, of = br + bc + nr;
    dvec H(np * np, 0.0);
    auto put = [&](int r0, int c0, int rows, int cols, const dvec& B) {
      for (int x = 0; x < rows; ++x)
        for (int y = 0; y < cols; ++y) H[(r0 + x) * np + c0 + y] += B[x * cols + y];
    };
    put(0, 0, br, br, Hp);
    put(o2, o2, bc, bc, Hq);
    put(o2, 0, bc, br, H21);
    put(oe, 0, nr, br, HeL);
    put(oe, o2, nr, bc, HeR);
    put(of, 0, nc, br, HfL);
    put(of, o2, nc, bc, HfR);
    put(oe, oe, nr, nr, Hee);
    put(of, of, nc, nc, Hff);
    put(of, oe, nc, nr, Hef); // element (j, i) at j + i*n_r: row i of f, column j of e
    auto L = [&](const dvec& y) { return p.L(y); };
    for (int x = 0; x < np; ++x)
      for (int y = 0; y <= x; ++y)
        EXPECT_NEAR(H[x * np + y], second_difference(L, np, x, y, 1e-4), 2e-6)
            << nr << "x" << nc << " " << x << " " << y;
  }
}

// Every seed row against <X, dZ/dy> with dZ/dy formed densely:
// -(E_P M)/D, -(M E_P^T)/D and M/D^2 on one row or column.
TEST_F(OosRotationDerivs, SeedTermsAreDenseContractions) {
  for (auto [nr, nc] : {std::pair{3, 4}, std::pair{1, 2}}) {
    const PairCase p(nr, nc, 30);
    const int sz = nr * nc, br = p.br(), bc = p.bc();
    const dvec M = p.M();
    auto divide = [&](dvec X, int power) {
      for (int i = 0; i < nc; ++i)
        for (int j = 0; j < nr; ++j) X[dense_at(j, i, nr)] /= std::pow(p.e[j] + p.f[i], power);
      return X;
    };
    // The dense derivative list (kappa1, kappa2, e, f).
    std::vector<dvec> dZ;
    for (int i = 1; i < nr; ++i)
      for (int k = 0; k < i; ++k) {
        dvec X = divide(dense_mul(generator(i, k, nr), M, nr, nr, nc), 1);
        for (double& x : X) x = -x;
        dZ.push_back(X);
      }
    for (int i = 1; i < nc; ++i)
      for (int k = 0; k < i; ++k) {
        dvec X = divide(dense_mul(M, generator(i, k, nc), nr, nc, nc, false, true), 1);
        for (double& x : X) x = -x;
        dZ.push_back(X);
      }
    for (int j = 0; j < nr + nc; ++j) {
      dvec X = divide(M, 2);
      for (int i = 0; i < nc; ++i)
        for (int r = 0; r < nr; ++r)
          if (j < nr ? r != j : i != j - nr) X[dense_at(r, i, nr)] = 0.0;
      dZ.push_back(X);
    }
    const dvec XK1 = test::random_values(br * sz, 31), XK2 = test::random_values(bc * sz, 32);
    const dvec Xe = test::random_values(nr * sz, 33), Xf = test::random_values(nc * sz, 34);
    dvec K1K1(br * br, 0.5), K2K1(bc * br, 0.5), K2K2(bc * bc, 0.5), eK1(nr * br, 0.5),
        eK2(nr * bc, 0.5), fK1(nc * br, 0.5), fK2(nc * bc, 0.5), ee(nr * nr, 0.5),
        fe(nc * nr, 0.5), ff(nc * nc, 0.5);
    oos_rotation_hessian_seed_terms(K1K1.data(), K2K1.data(), K2K2.data(), eK1.data(), eK2.data(),
                                    fK1.data(), fK2.data(), ee.data(), fe.data(), ff.data(),
                                    XK1.data(), XK2.data(), Xe.data(), Xf.data(), p.Q.data(),
                                    p.R.data(), p.S.data(), p.e.data(), p.f.data(), nr, nc);
    // Rows of seed list `seeds` over the parameters from y0 (count cols).
    auto check = [&](const dvec& out, const dvec& seeds, int rows, int y0, int cols) {
      for (int x = 0; x < rows; ++x)
        for (int y = 0; y < cols; ++y)
          EXPECT_NEAR(out[x * cols + y], 0.5 + dot(&seeds[x * sz], dZ[y0 + y].data(), sz), 1e-13)
              << nr << " " << x << " " << y;
    };
    const int o2 = br, oe = br + bc, of = br + bc + nr;
    check(K1K1, XK1, br, 0, br);
    check(K2K1, XK2, bc, 0, br);
    check(K2K2, XK2, bc, o2, bc);
    check(eK1, Xe, nr, 0, br);
    check(eK2, Xe, nr, o2, bc);
    check(ee, Xe, nr, oe, nr);
    check(fK1, Xf, nc, 0, br);
    check(fK2, Xf, nc, o2, bc);
    check(fe, Xf, nc, oe, nr);
    check(ff, Xf, nc, of, nc);
  }
}

// Row sums of G (x) X_i (x) (-1/D^2), and the closed form for X_i = c_i I.
TEST_F(OosRotationDerivs, EnergyMuTerms) {
  const int n = 3;
  const dvec G = test::random_values(n * n, 41), e = test::random_values(n, 42, 0.4, 1.3);
  const dvec X = test::random_values(n * n * n, 43), cv = {0.3, -0.7, 1.1};
  dvec H(n * n, 0.0);
  oos_energy_hessian_mu_terms(H.data(), G.data(), X.data(), e.data(), n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      double s = 0.0;
      for (int k = 0; k < n; ++k)
        s += G[dense_at(j, k, n)] * X[i * n * n + dense_at(j, k, n)] / std::pow(e[j] + e[k], 2);
      EXPECT_NEAR(H[i * n + j], 2.0 * s, 1e-14);
    }
  dvec XI(n * n * n, 0.0), H2(n * n, 0.0);
  for (int i = 0; i < n; ++i)
    for (int k = 0; k < n; ++k) XI[i * n * n + dense_at(k, k, n)] = cv[i];
  oos_energy_hessian_mu_terms(H2.data(), G.data(), XI.data(), e.data(), n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      EXPECT_NEAR(H2[i * n + j], 2 * cv[i] * G[dense_at(j, j, n)] / std::pow(2 * e[j], 2), 1e-14);
}

// One symmetric block with the fixed trace N, parameters y = (kappa, e).
struct BlockCase {
  int n;
  double N;
  dvec R, e, Q, G0, W0;
  BlockCase(int n_, unsigned seed)
      : n(n_), N(0.45 * n_), R(random_orthogonal(n_, seed)),
        e(test::random_values(n_, seed + 1, 0.4, 1.3)),
        Q(test::packed_to_dense(test::random_symmetric(n_, seed + 2), n_)),
        G0(test::random_values(n_ * n_, seed + 3)),
        W0(test::packed_to_dense(test::random_symmetric(n_, seed + 4), n_)) {}
  int b() const { return pairs(n); }
  int np() const { return b() + n; }
  // P(y) = I/2 + Z(Q) + mu Z(I), Z(X) = -(U R^T X R U^T)/D, U = exp(K), built
  // densely.
  dvec P(const dvec& y) const {
    const dvec U = test::dense_exp(antisym(y.data(), n), n);
    auto Z = [&](const dvec& X) {
      dvec A = dense_mul(dense_mul(R, X, n, n, n, true), R, n, n, n);
      A = dense_mul(dense_mul(U, A, n, n, n), U, n, n, n, false, true);
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) A[dense_at(j, i, n)] /= -(e[j] + y[b() + j] + e[i] + y[b() + i]);
      return A;
    };
    dvec A = Z(Q);
    const dvec W = Z(test::dense_identity(n));
    double tA = 0.0, tW = 0.0;
    for (int j = 0; j < n; ++j) tA += A[dense_at(j, j, n)] + 0.5, tW += W[dense_at(j, j, n)];
    const double mu = (N - tA) / tW;
    for (int k = 0; k < n * n; ++k) A[k] += mu * W[k];
    for (int j = 0; j < n; ++j) A[dense_at(j, j, n)] += 0.5;
    return A;
  }
  // f(y) = <G0, P> + tr(P W0 P)/2: its weight G = G0 + W0 P moves with y.
  double f(const dvec& y) const {
    const dvec Py = P(y), WP = dense_mul(W0, Py, n, n, n);
    return dot(G0.data(), Py.data(), Py.size()) + 0.5 * dot(Py.data(), WP.data(), Py.size());
  }
};

// P and its derivatives against differences of the dense fixed-trace
// density (traceless derivatives); the three Hessian kernels together
// against second differences of f; the unit-trace dot derivatives against
// differences.
TEST_F(OosRotationDerivs, FixedTraceBlockDerivatives) {
  for (int n : {4, 1}) {
    const BlockCase c(n, 50);
    const int nn = n * n, b = c.b(), np = c.np();
    dvec P(nn), PK(b * nn + 1, 9.0), Pe(nn * n);
    mbfx_fixed_trace_rotation_derivs(P.data(), PK.data(), Pe.data(), c.Q.data(), c.R.data(),
                                     c.e.data(), c.N, n);
    EXPECT_EQ(PK.back(), 9.0);
    PK.pop_back();
    const dvec P0 = c.P(dvec(np, 0.0));
    for (int q = 0; q < nn; ++q) EXPECT_NEAR(P[q], P0[q], 1e-14);
    const double h = 1e-5;
    auto dP = [&](int x) { return x < b ? &PK[x * nn] : &Pe[(x - b) * nn]; };
    for (int x = 0; x < np; ++x) {
      dvec yp(np, 0.0), ym(np, 0.0);
      yp[x] = h;
      ym[x] = -h;
      const dvec Pp = c.P(yp), Pm = c.P(ym);
      double tr = 0.0;
      for (int q = 0; q < nn; ++q) EXPECT_NEAR(dP(x)[q], (Pp[q] - Pm[q]) / (2 * h), 1e-9) << n << " " << x;
      for (int j = 0; j < n; ++j) tr += dP(x)[dense_at(j, j, n)];
      EXPECT_NEAR(tr, 0.0, 1e-14);
    }

    // G = G0 + W0 P and its derivatives W0 P_y.
    dvec G = dense_mul(c.W0, P, n, n, n), GK(b * nn), Ge(n * nn);
    for (int q = 0; q < nn; ++q) G[q] += c.G0[q];
    for (int x = 0; x < np; ++x) {
      const dvec Px(dP(x), dP(x) + nn), WP = dense_mul(c.W0, Px, n, n, n);
      std::copy(WP.begin(), WP.end(), x < b ? &GK[x * nn] : &Ge[(x - b) * nn]);
    }
    dvec HKK(b * b + 1, 0.0), HeK(n * b + 1, 0.0), Hee(n * n, 0.0);
    HKK.back() = HeK.back() = 9.0;
    oos_fixed_trace_rotation_hessian_one_sided(HKK.data(), G.data(), c.Q.data(), c.R.data(),
                                               c.e.data(), n, c.N);
    oos_fixed_trace_rotation_hessian_seed_terms(HKK.data(), HeK.data(), Hee.data(), G.data(),
                                                GK.data(), Ge.data(), c.N, c.Q.data(), c.R.data(),
                                                c.e.data(), n);
    oos_fixed_trace_rotation_hessian_two_sided(HKK.data(), HeK.data(), Hee.data(), G.data(),
                                               c.Q.data(), c.R.data(), c.N, c.e.data(), n);
    EXPECT_EQ(HKK.back(), 9.0);
    EXPECT_EQ(HeK.back(), 9.0);
    auto f = [&](const dvec& y) { return c.f(y); };
    for (int x = 0; x < np; ++x)
      for (int y = 0; y <= x; ++y) {
        const double v = x < b ? HKK[x * b + y] : y < b ? HeK[(x - b) * b + y] : Hee[(x - b) * n + y - b];
        EXPECT_NEAR(v, second_difference(f, np, x, y, 1e-4), 2e-6) << n << " " << x << " " << y;
      }

    // g(y) = <W, G>/tr W with W = Z(I) and G = G0 + W0 P.
    dvec gK(b + 1, 9.0), ge(n);
    oos_unit_trace_response_dot_rotation_derivs(gK.data(), ge.data(), G.data(), GK.data(),
                                                Ge.data(), c.R.data(), c.e.data(), n);
    EXPECT_EQ(gK.back(), 9.0);
    auto g = [&](const dvec& y) {
      const dvec Py = c.P(y), WP = dense_mul(c.W0, Py, n, n, n);
      double num = 0.0, tw = 0.0;
      for (int j = 0; j < n; ++j) {
        // W = -U U^T/D = -I/D in the eigenbasis: diagonal -1/(2 e_j).
        const double wj = -1.0 / (2 * (c.e[j] + y[b + j]));
        num += wj * (c.G0[dense_at(j, j, n)] + WP[dense_at(j, j, n)]);
        tw += wj;
      }
      return num / tw;
    };
    for (int x = 0; x < np; ++x) {
      dvec yp(np, 0.0), ym(np, 0.0);
      yp[x] = h;
      ym[x] = -h;
      EXPECT_NEAR(x < b ? gK[x] : ge[x - b], (g(yp) - g(ym)) / (2 * h), 1e-9) << n << " " << x;
    }
  }
}

// e = (1, -1): the identity response -1/(2 e_j) has trace 0, so the shift
// fixing the trace is undefined: the run stops with a message.
TEST(OosRotationDerivsDeathTest, TracelessIdentityResponseStopsTheRun) {
  test::init_runtime();
  const dvec e = {1.0, -1.0}, Q = {0.1, 0.2, 0.2, 0.3}, R = {1.0, 0.0, 0.0, 1.0};
  dvec P(4), PK(4), Pe(8), g(2);
  auto to_stderr = [] {
    std::fflush(stdout);
    dup2(2, 1);
  };
  EXPECT_EXIT((to_stderr(), mbfx_fixed_trace_rotation_derivs(P.data(), PK.data(), Pe.data(),
                                                             Q.data(), R.data(), e.data(), 1.0, 2)),
              testing::ExitedWithCode(1), "undefined");
  EXPECT_EXIT((to_stderr(), oos_unit_trace_response_dot_rotation_derivs(
                                g.data(), g.data(), Q.data(), PK.data(), Pe.data(), R.data(),
                                e.data(), 2)),
              testing::ExitedWithCode(1), "undefined");
}

} // namespace oos_rotation_derivs_test
} // namespace talvero
