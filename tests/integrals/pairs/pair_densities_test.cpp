// Pair densities and potential matrices of one atom pair: the densities are
// checked point by point against products of the contracted basis functions
// (and their numerical gradients), the centre derivatives against central
// differences, and the potential matrices against a Boys closed form and, as
// the transposes of the densities, through the adjoint identity
//   sum_ab M_ab Vmat_ab = sum_pairs (density expansion) . V.
#include "integrals/pairs/pair_densities.hpp"

#include "../estimate_test_support.hpp"
#include "integrals/pairs/potential_matrices.hpp"
#include "integrals/pairs/shell_pairs.hpp"
#include "integrals/shells/cartesian_tables.hpp"
#include "molecule/basis_record.hpp"
#include "runtime/memory_stack.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

namespace talvero {
namespace pair_densities_test {
namespace {

using test::make_shell_set;
using Vec3 = std::array<double, 3>;

constexpr double kPi = 3.14159265358979323846;

// Contracted real solid-harmonic functions of a shell set at point r.
std::vector<double> basis_values(const shell_set_rec* set, const Vec3& C, const Vec3& r) {
  const int* const* triples = nullptr;
  gint_cart_tables(&triples, nullptr, nullptr);
  const double* const* sph = nullptr;
  gint_sph_coef_tables(&sph);
  std::vector<double> out(set->nf, 0.0);
  const double d[3] = {r[0] - C[0], r[1] - C[1], r[2] - C[2]};
  const double r2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
  for (int s = 0; s < set->ns; ++s) {
    const int L = set->shell_l[s];
    double radial = 0.0;
    for (int e = 0; e < set->ne; ++e)
      radial += set->c1[e * set->ns + s] * std::exp(-set->exponent[e] * r2);
    const int nc = (L + 1) * (L + 2) / 2;
    for (int m = 0; m < 2 * L + 1; ++m) {
      double ang = 0.0;
      for (int k = 0; k < nc; ++k) {
        const int* t = triples[L] + 3 * k;
        ang +=
            sph[L][m * nc + k] * std::pow(d[0], t[0]) * std::pow(d[1], t[1]) * std::pow(d[2], t[2]);
      }
      out[set->shell_first[s] + m] = radial * ang;
    }
  }
  return out;
}

// Hermite Gaussians (d/dP)^t exp(-p (x-P)^2) for t = 0 ... n.
std::vector<double> hermite_1d(double p, double u, int n) {
  std::vector<double> h(n + 1);
  h[0] = std::exp(-p * u * u);
  if (n > 0)
    h[1] = 2 * p * u * h[0];
  for (int t = 1; t < n; ++t)
    h[t + 1] = 2 * p * u * h[t] - 2 * p * t * h[t - 1];
  return h;
}

// sum over pairs of K p^(3/2) / (2 pi^(5/2)) times the Hermite vector at
// offset `vec` (in units of the pair's len) evaluated at r.
double evaluate(const prim_pair_rec* list, int n, int vec, const Vec3& r) {
  const int* const* triples = nullptr;
  gint_cart_tables(&triples, nullptr, nullptr);
  double sum = 0.0;
  for (int k = 0; k < n; ++k) {
    const prim_pair_rec& q = list[k];
    const int L = q.Lsum, len = gint_ncomp(L);
    const auto hx = hermite_1d(q.p, r[0] - q.P[0], L);
    const auto hy = hermite_1d(q.p, r[1] - q.P[1], L);
    const auto hz = hermite_1d(q.p, r[2] - q.P[2], L);
    const double* v = q.buf + static_cast<long>(vec) * len;
    double s = 0.0;
    int g = 0;
    for (int l = 0; l <= L; ++l)
      for (int c = 0; c < (l + 1) * (l + 2) / 2; ++c, ++g) {
        const int* t = triples[l] + 3 * c;
        s += v[g] * hx[t[0]] * hy[t[1]] * hz[t[2]];
      }
    sum += q.K * std::pow(q.p, 1.5) / (2 * std::pow(kPi, 2.5)) * s;
  }
  return sum;
}

class PairDensities : public ::testing::Test {
protected:
  void SetUp() override {
    test::init_runtime(128, 4);
    // A: contracted s, an s/p shared exponent, a d; B: s, p (contracted), d.
    setA = make_shell_set(
        {{0, {{3.0, 0.2}, {0.5, -0.9}}}, {1, {{0.5, 0.6}, {1.7, 0.3}}}, {2, {{0.8, 1.5}}}});
    setB = make_shell_set({{0, {{1.1, 0.7}, {0.3, 0.4}}}, {1, {{0.9, -1.2}}}, {2, {{1.4, 0.5}}}});
    // Distinct second coefficients for the gradient-operator kernels.
    for (shell_set_rec* s : {setA, setB})
      for (int i = 0; i < s->ne * s->ns; ++i)
        s->c2[i] = s->c1[i] == 0.0 ? 0.0 : s->c1[i] * (1.3 - 0.2 * (i % 3));
    std::mt19937 gen(7);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    mats.resize(4 * 5 * setA->nf * setB->nf);
    for (double& x : mats)
      x = u(gen);
  }
  void TearDown() override { mem(setA, 0, -1); }

  prim_pair_rec* build(const Vec3& A, const Vec3& B, int Lextra, int nb1, int* n) {
    prim_pair_rec* list = nullptr;
    gint_pairs_by_exponent(&list, n, A.data(), B.data(), setA, setB, 0.0, Lextra, nb1, 0, 0);
    return list;
  }
  // sum_ab M_ab chi_a(r) chi_b(r) for matrix k.
  double reference(int k, const Vec3& A, const Vec3& B, const Vec3& r) {
    const auto a = basis_values(setA, A, r), b = basis_values(setB, B, r);
    const double* M = mats.data() + static_cast<long>(k) * setA->nf * setB->nf;
    double s = 0.0;
    for (int j = 0; j < setB->nf; ++j)
      for (int i = 0; i < setA->nf; ++i)
        s += M[i + j * setA->nf] * a[i] * b[j];
    return s;
  }

  shell_set_rec* setA = nullptr;
  shell_set_rec* setB = nullptr;
  std::vector<double> mats;
  const Vec3 A0{0.1, -0.2, 0.3}, B0{-0.5, 0.4, 1.0};
  const std::vector<Vec3> points{
      {0.0, 0.0, 0.5}, {0.4, -0.3, 0.2}, {-0.7, 0.6, 1.3}, {0.2, 0.9, -0.4}};
};

// Value kernel: two sets, each pointwise equal to its matrix's density;
// charge output = K/(2 pi) entry 0; magnitude >= 1.
TEST_F(PairDensities, ValueMatchesProductOfFunctions) {
  int n = 0;
  prim_pair_rec* list = build(A0, B0, 0, 2, &n);
  ASSERT_GT(n, 0);
  double charge[2] = {0.0, 0.0};
  gint_prim_2c_value(list, charge, A0.data(), B0.data(), setA, setB, mats.data(), n, 2);
  double q[2] = {0.0, 0.0};
  for (int k = 0; k < n; ++k) {
    EXPECT_GE(list[k].magnitude, 1.0);
    for (int s = 0; s < 2; ++s)
      q[s] += list[k].K * 0.15915494309189535 * list[k].buf[s * gint_ncomp(list[k].Lsum)];
  }
  for (int s = 0; s < 2; ++s) {
    EXPECT_NEAR(charge[s], q[s], 1e-13 * (1 + std::fabs(q[s])));
    for (const Vec3& r : points) {
      const double ref = reference(s, A0, B0, r);
      EXPECT_NEAR(evaluate(list, n, s, r), ref, 1e-11 * (1 + std::fabs(ref)));
    }
  }
  mem(list, 0, -1);
}

// Gradient (flagged) and second-derivative kernels against central
// differences of the value (and gradient) densities under centre shifts.
TEST_F(PairDensities, CentreDerivativesMatchDifferences) {
  const double h = 1e-4;
  int n = 0;
  prim_pair_rec* hess = build(A0, B0, 2, 28, &n);
  gint_prim_2c_hess(hess, A0.data(), B0.data(), setA, setB, mats.data(), n, 1, 1);
  for (int d = 0; d < 6; ++d) {
    Vec3 Ap = A0, Am = A0, Bp = B0, Bm = B0;
    (d < 3 ? Ap : Bp)[d % 3] += h;
    (d < 3 ? Am : Bm)[d % 3] -= h;
    int np = 0, nm = 0;
    prim_pair_rec* lp = build(Ap, Bp, 1, 7, &np);
    gint_prim_2c_grad(lp, nullptr, Ap.data(), Bp.data(), setA, setB, mats.data(), np, 1, 1);
    prim_pair_rec* lm = build(Am, Bm, 1, 7, &nm);
    gint_prim_2c_grad(lm, nullptr, Am.data(), Bm.data(), setA, setB, mats.data(), nm, 1, 1);
    ASSERT_EQ(np, n);
    ASSERT_EQ(nm, n);
    for (const Vec3& r : points) {
      // First derivatives: component 1 + d against the value (component 0).
      const double fd1 = (evaluate(lp, n, 0, r) - evaluate(lm, n, 0, r)) / (2 * h);
      EXPECT_NEAR(evaluate(hess, n, 1 + d, r), fd1, 1e-7 * (1 + std::fabs(fd1))) << d;
      // Second derivatives with respect to d and every e of the list.
      for (int e = 0; e < 6; ++e) {
        int pidx;
        if (d < 3 && e < 3) {
          if (e > d)
            continue;
          const int lo = e, hi = d; // pairs xx, xy, yy, xz, yz, zz
          pidx = hi * (hi + 1) / 2 + lo;
        } else if (d >= 3 && e >= 3) {
          if (e > d)
            continue;
          const int lo = e - 3, hi = d - 3;
          pidx = 6 + hi * (hi + 1) / 2 + lo;
        } else {
          if (!(d >= 3 && e < 3))
            continue; // A-B pairs: B outer, A inner
          pidx = 12 + 3 * (d - 3) + e;
        }
        const double fd2 = (evaluate(lp, n, 1 + e, r) - evaluate(lm, n, 1 + e, r)) / (2 * h);
        EXPECT_NEAR(evaluate(hess, n, 7 + pidx, r), fd2, 1e-6 * (1 + std::fabs(fd2)))
            << d << " " << e;
      }
    }
    mem(lm, 0, -1);
    mem(lp, 0, -1);
  }
  mem(hess, 0, -1);
}

// Without the flag the derivative kernels write the same vectors without the
// leading value (and first derivatives).
TEST_F(PairDensities, UnflaggedDerivativesMatchFlagged) {
  int n = 0;
  prim_pair_rec* full = build(A0, B0, 2, 28, &n);
  gint_prim_2c_hess(full, A0.data(), B0.data(), setA, setB, mats.data(), n, 1, 1);
  prim_pair_rec* hess = build(A0, B0, 2, 21, &n);
  gint_prim_2c_hess(hess, A0.data(), B0.data(), setA, setB, mats.data(), n, 1, 0);
  prim_pair_rec* grad = build(A0, B0, 2, 6, &n);
  gint_prim_2c_grad(grad, nullptr, A0.data(), B0.data(), setA, setB, mats.data(), n, 1, 0);
  for (int k = 0; k < n; ++k) {
    const int len = gint_ncomp(full[k].Lsum);
    for (int g = 0; g < 21 * len; ++g) EXPECT_EQ(hess[k].buf[g], full[k].buf[7 * len + g]);
    for (int g = 0; g < 6 * len; ++g) EXPECT_EQ(grad[k].buf[g], full[k].buf[len + g]);
  }
  mem(full, 0, -1);
}

// Gradient-operator densities, pointwise: sum over operators of the
// matrices' weighted products, gradients from central differences of the
// functions; matrix 0 with the first coefficients, the others with the second.
TEST_F(PairDensities, GradientOperatorDensities) {
  int n = 0;
  prim_pair_rec* list = build(A0, B0, 2, 1, &n);
  gint_prim_1e_stl(list, nullptr, A0.data(), B0.data(), setA, setB, mats.data(), n, 5, 1);
  // Reference with the second coefficient matrices swapped in for operators
  // 1-4.
  const double h = 1e-5;
  const int nfA = setA->nf, nfB = setB->nf;
  for (const Vec3& r : points) {
    const auto a = basis_values(setA, A0, r), b = basis_values(setB, B0, r);
    std::swap(setA->c1, setA->c2);
    std::swap(setB->c1, setB->c2);
    std::vector<std::vector<double>> ga(3), gb(3);
    for (int x = 0; x < 3; ++x) {
      Vec3 rp = r, rm = r;
      rp[x] += h;
      rm[x] -= h;
      const auto ap = basis_values(setA, A0, rp), am = basis_values(setA, A0, rm);
      const auto bp = basis_values(setB, B0, rp), bm = basis_values(setB, B0, rm);
      ga[x].resize(nfA);
      gb[x].resize(nfB);
      for (int i = 0; i < nfA; ++i)
        ga[x][i] = (ap[i] - am[i]) / (2 * h);
      for (int j = 0; j < nfB; ++j)
        gb[x][j] = (bp[j] - bm[j]) / (2 * h);
    }
    std::swap(setA->c1, setA->c2);
    std::swap(setB->c1, setB->c2);
    double ref = 0.0;
    for (int j = 0; j < nfB; ++j)
      for (int i = 0; i < nfA; ++i) {
        const double op[5] = {
            a[i] * b[j], ga[0][i] * gb[0][j] + ga[1][i] * gb[1][j] + ga[2][i] * gb[2][j],
            ga[0][i] * gb[1][j] - ga[1][i] * gb[0][j], ga[1][i] * gb[2][j] - ga[2][i] * gb[1][j],
            ga[2][i] * gb[0][j] - ga[0][i] * gb[2][j]};
        for (int o = 0; o < 5; ++o)
          ref += mats[o * nfA * nfB + i + j * nfA] * op[o];
      }
    EXPECT_NEAR(evaluate(list, n, 0, r), ref, 1e-7 * (1 + std::fabs(ref)));
  }
  mem(list, 0, -1);
}

// Derivatives of the gradient-operator densities against central differences
// of the n = 2 value kernel (second coefficients on).
TEST_F(PairDensities, GradientOperatorDerivatives) {
  const double h = 1e-4;
  int n = 0;
  prim_pair_rec* hess = build(A0, B0, 4, 21, &n);
  gint_prim_1e_stl_hess(hess, nullptr, A0.data(), B0.data(), setA, setB, mats.data(), n, 1, 1);
  int ng = 0;
  prim_pair_rec* grad = build(A0, B0, 3, 6, &ng);
  gint_prim_1e_stl_grad(grad, nullptr, A0.data(), B0.data(), setA, setB, mats.data(), ng, 1, 1);
  for (int d = 0; d < 6; ++d) {
    Vec3 Ap = A0, Am = A0, Bp = B0, Bm = B0;
    (d < 3 ? Ap : Bp)[d % 3] += h;
    (d < 3 ? Am : Bm)[d % 3] -= h;
    int np = 0, nm = 0;
    prim_pair_rec* lp = build(Ap, Bp, 3, 6, &np);
    gint_prim_1e_stl_grad(lp, nullptr, Ap.data(), Bp.data(), setA, setB, mats.data(), np, 1, 1);
    prim_pair_rec* lm = build(Am, Bm, 3, 6, &nm);
    gint_prim_1e_stl_grad(lm, nullptr, Am.data(), Bm.data(), setA, setB, mats.data(), nm, 1, 1);
    int vp = 0, vm = 0;
    prim_pair_rec* sp = build(Ap, Bp, 2, 1, &vp);
    gint_prim_1e_stl(sp, nullptr, Ap.data(), Bp.data(), setA, setB, mats.data(), vp, 2, 1);
    prim_pair_rec* sm = build(Am, Bm, 2, 1, &vm);
    gint_prim_1e_stl(sm, nullptr, Am.data(), Bm.data(), setA, setB, mats.data(), vm, 2, 1);
    for (const Vec3& r : points) {
      const double fd1 = (evaluate(sp, n, 0, r) - evaluate(sm, n, 0, r)) / (2 * h);
      EXPECT_NEAR(evaluate(grad, n, d, r), fd1, 1e-7 * (1 + std::fabs(fd1))) << d;
      if (d >= 3) {
        // A-B pairs (B = d outer, A = e inner).
        for (int e = 0; e < 3; ++e) {
          const double fd2 = (evaluate(lp, n, e, r) - evaluate(lm, n, e, r)) / (2 * h);
          EXPECT_NEAR(evaluate(hess, n, 12 + 3 * (d - 3) + e, r), fd2, 1e-6 * (1 + std::fabs(fd2)));
        }
      } else {
        const double fd2 = (evaluate(lp, n, d, r) - evaluate(lm, n, d, r)) / (2 * h);
        const int p = d * (d + 1) / 2 + d;
        EXPECT_NEAR(evaluate(hess, n, p, r), fd2, 1e-6 * (1 + std::fabs(fd2)));
      }
    }
    mem(sm, 0, -1);
    mem(sp, 0, -1);
    mem(lm, 0, -1);
    mem(lp, 0, -1);
  }
  mem(grad, 0, -1);
  mem(hess, 0, -1);
}

// Random potential vectors (nvec per pair) placed in the second buffers.
std::vector<std::vector<double>> attach_potentials(prim_pair_rec* list, int n, int nvec,
                                                   unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<std::vector<double>> V(n);
  for (int k = 0; k < n; ++k) {
    V[k].resize(static_cast<std::size_t>(nvec) * gint_ncomp(list[k].Lsum));
    for (double& x : V[k])
      x = u(gen);
    list[k].buf2 = V[k].data();
  }
  return V;
}

// sum_pairs (density vector dv) . (potential vector pv).
double pair_dot(const prim_pair_rec* list, int n, const std::vector<std::vector<double>>& V, int dv,
                int pv) {
  double s = 0.0;
  for (int k = 0; k < n; ++k) {
    const int len = gint_ncomp(list[k].Lsum);
    for (int g = 0; g < len; ++g)
      s += list[k].buf[dv * len + g] * V[k][pv * len + g];
  }
  return s;
}

class PotentialMatrices : public PairDensities {
protected:
  double frob(int mat, const std::vector<double>& out, int k) {
    const int sz = setA->nf * setB->nf;
    double s = 0.0;
    for (int i = 0; i < sz; ++i)
      s += mats[mat * sz + i] * out[k * sz + i];
    return s;
  }
};

// s functions and point charges: V_ab = -sum_C q_C <a|1/|r-C||b> against the
// closed form with F0(T) = sqrt(pi/T) erf(sqrt T)/2.
TEST_F(PotentialMatrices, NuclearAttractionOfSFunctions) {
  shell_set_rec* sa = make_shell_set({{0, {{2.0, 0.4}, {0.4, 0.7}}}, {0, {{0.9, 1.0}}}});
  shell_set_rec* sb = make_shell_set({{0, {{1.3, 0.5}, {0.2, 0.6}}}});
  const std::vector<Vec3> C{{0.3, 0.1, -0.2}, {-1.0, 0.5, 0.8}};
  const double q[2] = {1.0, 3.0};
  const auto F0 = [](double T) {
    return T < 1e-12 ? 1.0 : 0.5 * std::sqrt(kPi / T) * std::erf(std::sqrt(T));
  };
  prim_pair_rec* list = nullptr;
  int n = 0;
  gint_pairs_by_exponent(&list, &n, A0.data(), B0.data(), sa, sb, 0.0, 0, 1, 0, 0);
  for (int k = 0; k < n; ++k) {
    prim_pair_rec& r = list[k];
    const double a = sa->exponent[r.ia], b = sb->exponent[r.ib], p = a + b;
    double v = 0.0;
    for (int c = 0; c < 2; ++c) {
      double d2 = 0.0;
      for (int x = 0; x < 3; ++x) {
        const double P = (a * A0[x] + b * B0[x]) / p;
        d2 += (P - C[c][x]) * (P - C[c][x]);
      }
      v -= q[c] * r.K * std::sqrt(p) / std::pow(kPi, 1.5) * F0(p * d2);
    }
    r.buf2[0] = v;
  }
  std::vector<double> out(sa->nf * sb->nf, -7.0);
  gint_prim_2c_value_b(list, nullptr, A0.data(), B0.data(), sa, sb, out.data(), n, 1);
  // Reference from the shell definitions.
  double ab2 = 0.0;
  for (int x = 0; x < 3; ++x)
    ab2 += (A0[x] - B0[x]) * (A0[x] - B0[x]);
  for (int i = 0; i < 2; ++i) {
    // Coefficients as stored (the set builder may normalise them).
    double ref = 0.0;
    for (int e = 0; e < sa->ne; ++e)
      for (int f = 0; f < sb->ne; ++f) {
        const double ca = sa->c1[e * sa->ns + i], cb = sb->c1[f];
        if (ca == 0.0 || cb == 0.0)
          continue;
        const double a = sa->exponent[e], b = sb->exponent[f], p = a + b;
        for (int c = 0; c < 2; ++c) {
          double d2 = 0.0;
          for (int x = 0; x < 3; ++x) {
            const double P = (a * A0[x] + b * B0[x]) / p;
            d2 += (P - C[c][x]) * (P - C[c][x]);
          }
          ref -= q[c] * ca * cb * 2 * kPi / p * std::exp(-a * b / p * ab2) * F0(p * d2);
        }
      }
    EXPECT_NEAR(out[i], ref, 1e-12 * (1 + std::fabs(ref))) << i;
  }
  mem(list, 0, -1);
  mem(sa, 0, -1);
}

// Value, lambda and derivative kernels as transposes of the product densities.
TEST_F(PotentialMatrices, ProductKernelsAreAdjointToDensities) {
  const int sz = setA->nf * setB->nf;
  int n = 0;
  prim_pair_rec* list = build(A0, B0, 1, 7, &n);
  double charge = 0.0;
  gint_prim_2c_value(list, &charge, A0.data(), B0.data(), setA, setB, mats.data(), n, 1);
  gint_prim_2c_grad(list, nullptr, A0.data(), B0.data(), setA, setB, mats.data(), n, 1, 1);
  auto V = attach_potentials(list, n, 3, 11);
  // Value kernel, two sets reading vectors 0 and 1.
  std::vector<double> out(8 * sz, 5.0);
  gint_prim_2c_value_b(list, nullptr, A0.data(), B0.data(), setA, setB, out.data(), n, 2);
  EXPECT_NEAR(frob(0, out, 0), pair_dot(list, n, V, 0, 0), 1e-12);
  EXPECT_NEAR(frob(0, out, 1), pair_dot(list, n, V, 0, 1), 1e-12);
  // Derivative kernel with m = 2: six derivative matrices, then two values.
  gint_prim_2c_deriv_b(list, A0.data(), B0.data(), setA, setB, out.data(), n, 1, 2);
  for (int d = 0; d < 6; ++d)
    EXPECT_NEAR(frob(0, out, d), pair_dot(list, n, V, 1 + d, 0), 1e-11) << d;
  EXPECT_NEAR(frob(0, out, 6), pair_dot(list, n, V, 0, 1), 1e-12);
  EXPECT_NEAR(frob(0, out, 7), pair_dot(list, n, V, 0, 2), 1e-12);
  // The B derivatives are not the negatives of the A ones.
  EXPECT_GT(std::fabs(frob(0, out, 0) + frob(0, out, 3)), 1e-6);
  // lambda = 1 with zero potentials: the overlap matrix, so sum M S = charge.
  for (auto& v : V)
    std::fill(v.begin(), v.end(), 0.0);
  const double one = 1.0;
  gint_prim_2c_value_b(list, &one, A0.data(), B0.data(), setA, setB, out.data(), n, 1);
  EXPECT_NEAR(frob(0, out, 0), charge, 1e-12 * (1 + std::fabs(charge)));
  mem(list, 0, -1);
}

// Gradient-operator kernels as transposes of the gradient-operator densities,
// operator by operator.
TEST_F(PotentialMatrices, GradientOperatorKernelsAreAdjoint) {
  const int sz = setA->nf * setB->nf;
  const std::vector<double> all = mats;
  std::vector<double> out(12 * sz, 3.0);
  for (int o = 0; o < 5; ++o) {
    // Only matrix o nonzero in the density.
    for (int k = 0; k < 5 * sz; ++k)
      mats[k] = (k / sz == o) ? all[k] : 0.0;
    int n = 0;
    prim_pair_rec* list = build(A0, B0, 2, 1, &n);
    gint_prim_1e_stl(list, nullptr, A0.data(), B0.data(), setA, setB, mats.data(), n, 5, 1);
    auto V = attach_potentials(list, n, 1, 5);
    gint_prim_2c_multi(list, nullptr, A0.data(), B0.data(), setA, setB, out.data(), n, 5, 1, 1);
    EXPECT_NEAR(frob(o, out, o), pair_dot(list, n, V, 0, 0), 1e-11) << o;
    mem(list, 0, -1);
  }
  mats = all;
  int n = 0;
  prim_pair_rec* list = build(A0, B0, 3, 6, &n);
  gint_prim_1e_stl_grad(list, nullptr, A0.data(), B0.data(), setA, setB, mats.data(), n, 1, 1);
  auto V = attach_potentials(list, n, 1, 9);
  gint_prim_2c_multi_deriv(list, A0.data(), B0.data(), setA, setB, out.data(), n, 1, 1);
  for (int d = 0; d < 6; ++d)
    EXPECT_NEAR(frob(0, out, 2 * d) + frob(1, out, 2 * d + 1), pair_dot(list, n, V, d, 0), 1e-11)
        << d;
  mem(list, 0, -1);
}

// Magnetic members with the overlap functional V = (K/(2 pi), 0, ...):
// cross-r gives (1/2)(R_B - R_A) x (dipole matrix), the dipole contraction
// taken from the verified product density (integral of x Lambda_t is
// sqrt(pi/p)^3 (P_x at t = 0, 1 at t = (1,0,0))); grad-cross gives the
// integrals of the cross-product densities (charge output of the
// gradient-operator kernel with first coefficients only).
TEST_F(PotentialMatrices, MagneticMembersWithOverlapFunctional) {
  const int sz = setA->nf * setB->nf;
  const int* lookup = nullptr;
  gint_cart_tables(nullptr, &lookup, nullptr);
  int n = 0;
  prim_pair_rec* list = build(A0, B0, 2, 1, &n);
  gint_prim_2c_value(list, nullptr, A0.data(), B0.data(), setA, setB, mats.data(), n, 1);
  double dip[3] = {0.0, 0.0, 0.0};
  const int unit[3] = {lookup[1], lookup[23], lookup[529]};
  std::vector<std::vector<double>> V(n);
  for (int k = 0; k < n; ++k) {
    const prim_pair_rec& r = list[k];
    for (int x = 0; x < 3; ++x)
      dip[x] += r.K * 0.15915494309189535 * (r.P[x] * r.buf[0] + r.buf[unit[x]]);
    V[k].assign(gint_ncomp(r.Lsum), 0.0);
    V[k][0] = r.K * 0.15915494309189535;
    list[k].buf2 = V[k].data();
  }
  std::vector<double> out(3 * sz, 1.0);
  gint_prim_2c_cross_r(list, A0.data(), B0.data(), setA, setB, out.data(), n, 1);
  const double d[3] = {B0[0] - A0[0], B0[1] - A0[1], B0[2] - A0[2]};
  const double ref[3] = {0.5 * (d[1] * dip[2] - d[2] * dip[1]),
                         0.5 * (d[2] * dip[0] - d[0] * dip[2]),
                         0.5 * (d[0] * dip[1] - d[1] * dip[0])};
  for (int x = 0; x < 3; ++x)
    EXPECT_NEAR(frob(0, out, x), ref[x], 1e-12) << x;
  // Same centres: zero.
  gint_prim_2c_cross_r(list, A0.data(), A0.data(), setA, setB, out.data(), n, 1);
  for (double v : out)
    EXPECT_EQ(v, 0.0);

  gint_prim_2c_grad_cross(list, A0.data(), B0.data(), setA, setB, out.data(), n, 1);
  const std::vector<double> all = mats;
  const int op_of[3] = {3, 4, 2}; // x, y, z among the five operators
  for (int x = 0; x < 3; ++x) {
    const int o = op_of[x];
    for (int k = 0; k < 5 * sz; ++k)
      mats[k] = (k / sz == o) ? all[k] : 0.0;
    int m = 0;
    prim_pair_rec* l5 = build(A0, B0, 2, 1, &m);
    double charge = 0.0;
    gint_prim_1e_stl(l5, &charge, A0.data(), B0.data(), setA, setB, mats.data(), m, 5, 1);
    mem(l5, 0, -1);
    mats = all;
    double got = 0.0;
    for (int i = 0; i < sz; ++i)
      got += all[o * sz + i] * out[x * sz + i];
    EXPECT_NEAR(got, charge, 1e-12 * (1 + std::fabs(charge))) << x;
  }
  mem(list, 0, -1);
}

// Two s functions on one centre: grad a x grad b vanishes everywhere.
TEST_F(PotentialMatrices, GradCrossOfConcentricSFunctionsVanishes) {
  shell_set_rec* s1 = make_shell_set({{0, {{1.5, 1.0}}}});
  shell_set_rec* s2 = make_shell_set({{0, {{0.4, 1.0}}}});
  prim_pair_rec* list = nullptr;
  int n = 0;
  gint_pairs_by_exponent(&list, &n, A0.data(), A0.data(), s1, s2, 0.0, 2, 1, 0, 0);
  ASSERT_EQ(n, 1);
  for (int g = 0; g < gint_ncomp(list[0].Lsum); ++g)
    list[0].buf2[g] = 0.3 + 0.1 * g;
  std::vector<double> out(3, 9.0);
  gint_prim_2c_grad_cross(list, A0.data(), A0.data(), s1, s2, out.data(), n, 1);
  for (double v : out)
    EXPECT_NEAR(v, 0.0, 1e-14);
  mem(list, 0, -1);
  mem(s1, 0, -1);
}

// Value density with no matrices zeroes and links the buffers; an empty pair
// list leaves a zeroed potential matrix.
TEST_F(PotentialMatrices, EmptyInputs) {
  int n = 0;
  prim_pair_rec* list = build(A0, B0, 2, 3, &n);
  ASSERT_GT(n, 1);
  for (int k = 0; k < n; ++k)
    list[k].buf[0] = 4.0;
  gint_prim_1e_stl(list, nullptr, A0.data(), B0.data(), setA, setB, nullptr, n, 2, 2);
  for (int k = 0; k < n; ++k) {
    const int len = gint_ncomp(list[k].Lsum);
    EXPECT_EQ(list[k + 1].buf, list[k].buf + 2 * len);
    EXPECT_EQ(list[k].buf2, list[k].buf);
    for (int g = 0; g < 2 * len; ++g)
      EXPECT_EQ(list[k].buf[g], 0.0);
  }
  std::vector<double> out(setA->nf * setB->nf, 2.0);
  gint_prim_2c_value_b(list, nullptr, A0.data(), B0.data(), setA, setB, out.data(), 0, 1);
  for (double v : out)
    EXPECT_EQ(v, 0.0);
  mem(list, 0, -1);
}

// Polynomials of degree <= 2: c0 + c1 . r + r^T Q r (Q not symmetrised).
struct Quad {
  double c0 = 0.0;
  double c1[3] = {0.0, 0.0, 0.0};
  double Q[3][3] = {};
};

// Product of two linear functions a0 + a.r and b0 + b.r.
Quad product(double a0, const double* a, double b0, const double* b) {
  Quad q;
  q.c0 = a0 * b0;
  for (int k = 0; k < 3; ++k) {
    q.c1[k] = a0 * b[k] + b0 * a[k];
    for (int l = 0; l < 3; ++l)
      q.Q[k][l] = a[k] * b[l];
  }
  return q;
}

// (pi/p)^(-1/2) times the integral of Lambda_t(x) x^k, k <= 2.
double moment_1d(int t, int k, double P, double p) {
  if (k == 0)
    return t == 0 ? 1.0 : 0.0;
  if (k == 1)
    return t == 0 ? P : (t == 1 ? 1.0 : 0.0);
  return t == 0 ? P * P + 0.5 / p : (t == 1 ? 2 * P : (t == 2 ? 2.0 : 0.0));
}

// (pi/p)^(-3/2) times the integral of Lambda_tuv f for a quadratic f.
double moment(const Quad& f, const int* tuv, const double* P, double p) {
  const auto m = [&](int kx, int ky, int kz) {
    return moment_1d(tuv[0], kx, P[0], p) * moment_1d(tuv[1], ky, P[1], p) *
           moment_1d(tuv[2], kz, P[2], p);
  };
  int e[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  double s = f.c0 * m(0, 0, 0);
  for (int k = 0; k < 3; ++k)
    s += f.c1[k] * m(e[k][0], e[k][1], e[k][2]);
  for (int k = 0; k < 3; ++k)
    for (int l = 0; l < 3; ++l)
      s += f.Q[k][l] * m(e[k][0] + e[l][0], e[k][1] + e[l][1], e[k][2] + e[l][2]);
  return s;
}

// Functional of f over the pair list: sum_pairs K/(2 pi) sum_t w_t mu_t[f],
// with w the density buffer (or, with w null, writes V_t = K/(2 pi) mu_t[f]
// into the second buffers held by V).
double list_functional(prim_pair_rec* list, int n, const Quad& f,
                       std::vector<std::vector<double>>* V) {
  const int* const* triples = nullptr;
  gint_cart_tables(&triples, nullptr, nullptr);
  double sum = 0.0;
  for (int k = 0; k < n; ++k) {
    prim_pair_rec& r = list[k];
    const double w = r.K * 0.15915494309189535;
    if (V) {
      (*V)[k].assign(gint_ncomp(r.Lsum), 0.0);
      r.buf2 = (*V)[k].data();
    }
    int g = 0;
    for (int l = 0; l <= r.Lsum; ++l)
      for (int c = 0; c < (l + 1) * (l + 2) / 2; ++c, ++g) {
        const double mu = w * moment(f, triples[l] + 3 * c, r.P, r.p);
        if (V)
          (*V)[k][g] = mu;
        else
          sum += r.buf[g] * mu;
      }
  }
  return sum;
}

// Coinciding centres and a quadratic potential V = v0 + g.r + r^T H r: the
// tensor matrices contracted with M equal (1/2) the integral of the density
// times delta_ij (r_G . grad V) - (r_G)_j dV/dr_i, r_G = r - A.
TEST_F(PotentialMatrices, TensorAtCoincidingCentres) {
  const int sz = setA->nf * setB->nf;
  int n = 0;
  prim_pair_rec* list = build(A0, A0, 3, 1, &n);
  gint_prim_2c_value(list, nullptr, A0.data(), A0.data(), setA, setB, mats.data(), n, 1);
  Quad Vq;
  Vq.c0 = 0.3;
  const double g[3] = {0.2, -0.5, 0.7};
  const double H[3][3] = {{0.4, 0.1, -0.2}, {0.1, -0.3, 0.25}, {-0.2, 0.25, 0.6}};
  for (int k = 0; k < 3; ++k) {
    Vq.c1[k] = g[k];
    for (int l = 0; l < 3; ++l)
      Vq.Q[k][l] = H[k][l];
  }
  // grad V = g + 2 H r; r_G = r - A.
  double dV[3][3];
  for (int i = 0; i < 3; ++i)
    for (int l = 0; l < 3; ++l)
      dV[i][l] = 2 * H[i][l];
  double ref[9];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double value = 0.0;
      const double unit_j[3] = {j == 0 ? 1.0 : 0.0, j == 1 ? 1.0 : 0.0, j == 2 ? 1.0 : 0.0};
      value -= list_functional(list, n, product(-A0[j], unit_j, g[i], dV[i]), nullptr);
      if (i == j)
        for (int k = 0; k < 3; ++k) {
          const double unit_k[3] = {k == 0 ? 1.0 : 0.0, k == 1 ? 1.0 : 0.0, k == 2 ? 1.0 : 0.0};
          value += list_functional(list, n, product(-A0[k], unit_k, g[k], dV[k]), nullptr);
        }
      ref[3 * i + j] = 0.5 * value;
    }
  std::vector<std::vector<double>> V(n);
  list_functional(list, n, Vq, &V);
  std::vector<double> out(9 * sz, 1.0);
  gint_prim_2c_tensor(list, A0.data(), A0.data(), setA, setB, out.data(), n, 1);
  for (int q = 0; q < 9; ++q)
    EXPECT_NEAR(frob(0, out, q), ref[q], 1e-11) << q;
  mem(list, 0, -1);
}

// second = 0 uses the first coefficients for every operator (the same as
// second = 1 with the second matrices replaced by the first); n = 1 is the
// plain potential matrix.
TEST_F(PotentialMatrices, SecondFlagAndSingleOperator) {
  const int sz = setA->nf * setB->nf;
  int n = 0;
  prim_pair_rec* list = build(A0, B0, 3, 1, &n);
  auto V = attach_potentials(list, n, 2, 21);
  std::vector<double> flag0(24 * sz), flag1(24 * sz), plain(2 * sz);
  gint_prim_2c_multi(list, nullptr, A0.data(), B0.data(), setA, setB, flag0.data(), n, 5, 2, 0);
  gint_prim_2c_multi_deriv(list, A0.data(), B0.data(), setA, setB, flag0.data() + 10 * sz, n, 1, 0);
  std::vector<double> saveA(setA->c2, setA->c2 + setA->ne * setA->ns);
  std::vector<double> saveB(setB->c2, setB->c2 + setB->ne * setB->ns);
  std::copy(setA->c1, setA->c1 + setA->ne * setA->ns, setA->c2);
  std::copy(setB->c1, setB->c1 + setB->ne * setB->ns, setB->c2);
  gint_prim_2c_multi(list, nullptr, A0.data(), B0.data(), setA, setB, flag1.data(), n, 5, 2, 1);
  gint_prim_2c_multi_deriv(list, A0.data(), B0.data(), setA, setB, flag1.data() + 10 * sz, n, 1, 1);
  std::copy(saveA.begin(), saveA.end(), setA->c2);
  std::copy(saveB.begin(), saveB.end(), setB->c2);
  for (int i = 0; i < 22 * sz; ++i)
    EXPECT_EQ(flag0[i], flag1[i]) << i;
  gint_prim_2c_multi(list, nullptr, A0.data(), B0.data(), setA, setB, flag1.data(), n, 1, 2, 1);
  gint_prim_2c_value_b(list, nullptr, A0.data(), B0.data(), setA, setB, plain.data(), n, 2);
  for (int i = 0; i < 2 * sz; ++i)
    EXPECT_NEAR(flag1[i], plain[i], 1e-13 * (1 + std::fabs(plain[i])));
  mem(list, 0, -1);
}

} // namespace
}  // namespace pair_densities_test
} // namespace talvero
