// Pair Hermite expansions against direct evaluation of the Gaussian products
// (pointwise), against central differences under centre shifts, and the
// size scaling, list layouts and one-centre products.
#include "integrals/hermite/pair_hermite.hpp"

#include "../estimate_test_support.hpp"
#include "hermite_test_support.hpp"
#include "integrals/pairs/pair_records.hpp"
#include "integrals/shells/spherical_transform.hpp"
#include "runtime/memory_stack.hpp"
#include "spherical_reference.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <vector>

namespace talvero {
namespace pair_hermite_test {
namespace {

using V3 = std::array<double, 3>;
using test::sph_values;

class PairHermite : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(128, 4); }
};

// Sum of the set's Hermite terms times the Hermite Gaussians about P at r.
double eval_set(const double* set, int L, const V3& P, double p, const V3& r) {
  test::Cart cart;
  const auto hx = test::hermite_gaussians(L, r[0], P[0], p);
  const auto hy = test::hermite_gaussians(L, r[1], P[1], p);
  const auto hz = test::hermite_gaussians(L, r[2], P[2], p);
  double v = 0.0;
  for (int g = 0; g < test::ncomp_of(L); ++g) {
    const auto t = cart.triple(g);
    v += set[g] * hx[t[0]] * hy[t[1]] * hz[t[2]];
  }
  return v;
}

using Filler = void (*)(prim_pair_rec*, const shell_set_rec*, const shell_set_rec*, const double*,
                        const double*, int, double, int, int);

struct VariantCase {
  const char* name;
  Filler fill;
  int nb, Ladd;
};

const VariantCase kValue{"value", gint_pairexp_value, 1, 0};
const VariantCase kGrad{"grad", gint_pairexp_grad, 7, 1};
const VariantCase kHess{"hess", gint_pairexp_hess, 28, 2};
const VariantCase kSt{"value2", gint_pairexp_value2, 2, 2};
const VariantCase kStGrad{"value2_grad", gint_pairexp_value2_grad, 14, 3};
const VariantCase kStHess{"value2_hess", gint_pairexp_value2_hess, 56, 4};
const VariantCase kStl{"stl", gint_pairexp_stl, 5, 2};
const VariantCase kStlGrad{"stl_hess", gint_pairexp_stl_hess, 35, 3};

// One primitive pair (la on A, lb on B) in single-shell sets.
struct Pair {
  int la, lb;
  double a, b;
  double ca = 0.7, cb = -1.3;
  shell_set_rec* setA = nullptr;
  shell_set_rec* setB = nullptr;
  void* mark = nullptr;
  Pair(int la_, int lb_, double a_, double b_) : la(la_), lb(lb_), a(a_), b(b_) {
    mark = mem(nullptr, 8, 1);
    setA = test::make_shell_set({{la, {{a, ca}}}});
    setB = test::make_shell_set({{lb, {{b, cb}}}});
  }
  ~Pair() { mem(mark, 0, -1); }
  int npairs() const { return (2 * la + 1) * (2 * lb + 1); }

  // Filled record and buffer for centres A, B.
  prim_pair_rec record(const VariantCase& v, const V3& A, const V3& B,
                       std::vector<double>& buf) const {
    const double p = a + b;
    prim_pair_rec r{};
    r.p = p;
    double R2 = 0.0;
    for (int k = 0; k < 3; ++k) {
      r.P[k] = (a * A[k] + b * B[k]) / p;
      R2 += (A[k] - B[k]) * (A[k] - B[k]);
    }
    r.K = kTwoPi52 * std::exp(-a * b * R2 / p) / std::pow(p, 1.5);
    r.Lsum = la + lb + v.Ladd;
    buf.assign(static_cast<std::size_t>(npairs()) * v.nb * test::ncomp_of(r.Lsum), 0.0);
    r.buf = r.buf2 = buf.data();
    v.fill(&r, setA, setB, A.data(), B.data(), 1, 0.0, la, lb);
    return r;
  }

  // Values of every set (pair-major, then variant) as functions of r.
  std::vector<double> ops(const VariantCase& v, const V3& A, const V3& B, const V3& r) const {
    std::vector<double> buf;
    const prim_pair_rec rec = record(v, A, B, buf);
    const int L = rec.Lsum, nc = test::ncomp_of(L);
    const V3 P{rec.P[0], rec.P[1], rec.P[2]};
    const double f = rec.K * std::pow(rec.p, 1.5) / kTwoPi52;
    std::vector<double> out(static_cast<std::size_t>(npairs()) * v.nb);
    for (std::size_t s = 0; s < out.size(); ++s)
      out[s] = f * eval_set(buf.data() + s * nc, L, P, rec.p, r);
    return out;
  }
};

const V3 kA{0.3, -0.2, 0.5}, kB{-0.4, 0.6, -0.1}, kR{0.1, 0.25, 0.05};

// Direct operator values for pair (ma, mb): product, grad.grad, cross z, x,
// y (r-gradients by central differences), and the magnetic set.
struct Direct {
  const Pair& pr;
  V3 A, B;
  double chi(int which, int m, const V3& r) const {
    return which == 0 ? sph_values(pr.la, pr.a, A, r)[m] : sph_values(pr.lb, pr.b, B, r)[m];
  }
  V3 grad(int which, int m, const V3& r) const {
    const double h = 1e-4;
    V3 g{};
    for (int k = 0; k < 3; ++k) {
      V3 rp = r, rm = r;
      rp[k] += h;
      rm[k] -= h;
      g[k] = (chi(which, m, rp) - chi(which, m, rm)) / (2 * h);
    }
    return g;
  }
  std::array<double, 5> stl(int ma, int mb, const V3& r) const {
    const V3 ga = grad(0, ma, r), gb = grad(1, mb, r);
    return {chi(0, ma, r) * chi(1, mb, r), ga[0] * gb[0] + ga[1] * gb[1] + ga[2] * gb[2],
            ga[0] * gb[1] - ga[1] * gb[0], ga[1] * gb[2] - ga[2] * gb[1],
            ga[2] * gb[0] - ga[0] * gb[2]};
  }
};

TEST_F(PairHermite, OperatorSetsMatchDirectProducts) {
  const std::vector<std::array<int, 2>> shells = {{0, 0}, {1, 0}, {0, 1}, {1, 2}, {2, 1}, {3, 2}};
  for (const auto& l : shells) {
    Pair pr(l[0], l[1], 1.3, 0.8);
    const Direct d{pr, kA, kB};
    const auto value = pr.ops(kValue, kA, kB, kR);
    const auto st = pr.ops(kSt, kA, kB, kR);
    const auto stl = pr.ops(kStl, kA, kB, kR);
    for (int mb = 0; mb <= 2 * pr.lb; ++mb)
      for (int ma = 0; ma <= 2 * pr.la; ++ma) {
        const int s = mb * (2 * pr.la + 1) + ma;
        const auto ref = d.stl(ma, mb, kR);
        SCOPED_TRACE(testing::Message() << "la=" << pr.la << " lb=" << pr.lb << " ma=" << ma
                                        << " mb=" << mb);
        EXPECT_NEAR(value[s], ref[0], 1e-12);
        EXPECT_NEAR(st[2 * s], ref[0], 1e-12);
        EXPECT_NEAR(st[2 * s + 1], ref[1], 1e-7);
        for (int o = 0; o < 5; ++o) EXPECT_NEAR(stl[5 * s + o], ref[o], 1e-7) << "op " << o;
      }
  }
}

// Sets base..base+nops-1 of `deriv` (per pair) are the centre derivatives of
// the nops operator sets of `plain`: the six first derivatives of operator o
// at first + 6 o + (A x, y, z, B x, y, z).
void expect_first_derivatives(const Pair& pr, const VariantCase& plain, const VariantCase& deriv,
                              int nops, int first) {
  const auto d = pr.ops(deriv, kA, kB, kR);
  const auto base = pr.ops(plain, kA, kB, kR);
  const double h = 1e-4;
  for (int c = 0; c < 6; ++c) {
    V3 Ap = kA, Am = kA, Bp = kB, Bm = kB;
    (c < 3 ? Ap : Bp)[c % 3] += h;
    (c < 3 ? Am : Bm)[c % 3] -= h;
    const auto fp = pr.ops(plain, Ap, Bp, kR), fm = pr.ops(plain, Am, Bm, kR);
    for (int s = 0; s < pr.npairs(); ++s)
      for (int o = 0; o < nops; ++o) {
        const double fd = (fp[s * plain.nb + o] - fm[s * plain.nb + o]) / (2 * h);
        EXPECT_NEAR(d[s * deriv.nb + first + 6 * o + c], fd, 1e-7 * std::max(1.0, std::fabs(fd)))
            << deriv.name << " pair " << s << " op " << o << " coordinate " << c;
        if (c == 0) {
          EXPECT_NEAR(d[s * deriv.nb + o], base[s * plain.nb + o], 1e-12);
        }
      }
  }
}

// Second derivatives of operator o at first + 21 o + k (AA xx, xy, yy, xz,
// yz, zz; BB the same; AB with B outer) against differences of the first
// derivatives of a variant holding them at dfirst + 6 o.
void expect_second_derivatives(const Pair& pr, const VariantCase& grad, const VariantCase& hess,
                               int nops, int dfirst, int first) {
  const auto d = pr.ops(hess, kA, kB, kR);
  const int sym[6][2] = {{0, 0}, {0, 1}, {1, 1}, {0, 2}, {1, 2}, {2, 2}};
  const double h = 1e-4;
  // k -> (derivative set index c1 of the first derivative, coordinate c2 shifted)
  std::vector<std::array<int, 2>> plan;
  for (int k = 0; k < 6; ++k) plan.push_back({sym[k][0], sym[k][1]});
  for (int k = 0; k < 6; ++k) plan.push_back({3 + sym[k][0], 3 + sym[k][1]});
  for (int bo = 0; bo < 3; ++bo)
    for (int ai = 0; ai < 3; ++ai) plan.push_back({ai, 3 + bo});
  for (int k = 0; k < 21; ++k) {
    const int c2 = plan[k][1];
    V3 Ap = kA, Am = kA, Bp = kB, Bm = kB;
    (c2 < 3 ? Ap : Bp)[c2 % 3] += h;
    (c2 < 3 ? Am : Bm)[c2 % 3] -= h;
    const auto fp = pr.ops(grad, Ap, Bp, kR), fm = pr.ops(grad, Am, Bm, kR);
    for (int s = 0; s < pr.npairs(); ++s)
      for (int o = 0; o < nops; ++o) {
        const int src = s * grad.nb + dfirst + 6 * o + plan[k][0];
        EXPECT_NEAR(d[s * hess.nb + first + 21 * o + k], (fp[src] - fm[src]) / (2 * h),
                    1e-7 * std::max(1.0, std::fabs(fp[src] - fm[src]) / (2 * h)))
            << hess.name << " pair " << s << " op " << o << " entry " << k;
      }
  }
}

TEST_F(PairHermite, DerivativeSetsMatchCentralDifferences) {
  const std::vector<std::array<int, 2>> shells = {{0, 0}, {1, 0}, {1, 2}, {2, 1}};
  for (const auto& l : shells) {
    SCOPED_TRACE(testing::Message() << "la=" << l[0] << " lb=" << l[1]);
    Pair pr(l[0], l[1], 0.9, 1.4);
    expect_first_derivatives(pr, kValue, kGrad, 1, 1);
    expect_first_derivatives(pr, kValue, kHess, 1, 1);
    expect_second_derivatives(pr, kGrad, kHess, 1, 1, 7);
    expect_first_derivatives(pr, kSt, kStGrad, 2, 2);
    expect_first_derivatives(pr, kSt, kStHess, 2, 2);
    expect_second_derivatives(pr, kStGrad, kStHess, 2, 2, 14);
    expect_first_derivatives(pr, kStl, kStlGrad, 5, 5);
  }
}

TEST_F(PairHermite, OverlapTermsMatchQuadrature) {
  // Only the (0, 0, 0) Hermite term integrates to nonzero, (pi/p)^(3/2):
  // the overlap of every spherical pair against trapezoidal quadrature of
  // the Cartesian products, axis by axis, transformed to spherical pairs.
  const int la = 2, lb = 3;
  Pair pr(la, lb, 1.3, 0.5);
  std::vector<double> buf;
  const prim_pair_rec rec = pr.record(kValue, kA, kB, buf);
  const int nc = test::ncomp_of(la + lb);
  const int* const* per_L = nullptr;
  gint_cart_tables(&per_L, nullptr, nullptr);
  auto axis_integral = [&](int i, int j, int k) {
    const double h = 0.01;
    double sum = 0.0;
    for (int n = -1500; n <= 1500; ++n) {
      const double x = 0.5 * (kA[k] + kB[k]) + n * h;
      const double ya = x - kA[k], yb = x - kB[k];
      sum += std::pow(ya, i) * std::pow(yb, j) * std::exp(-pr.a * ya * ya - pr.b * yb * yb);
    }
    return sum * h;
  };
  const int ca = (la + 1) * (la + 2) / 2, cb = (lb + 1) * (lb + 2) / 2;
  std::vector<double> cart(ca * cb);
  for (int kb = 0; kb < cb; ++kb)
    for (int ka = 0; ka < ca; ++ka) {
      const int* na = per_L[la] + 3 * ka;
      const int* nb = per_L[lb] + 3 * kb;
      cart[ka + ca * kb] = axis_integral(na[0], nb[0], 0) * axis_integral(na[1], nb[1], 1) *
                           axis_integral(na[2], nb[2], 2);
    }
  std::vector<double> sph((2 * la + 1) * (2 * lb + 1));
  gint_cart_to_sph_block(cart.data(), sph.data(), la, lb, 0);
  const double f = rec.K * std::pow(rec.p, 1.5) / kTwoPi52 * std::pow(M_PI / rec.p, 1.5);
  for (int mb = 0; mb <= 2 * lb; ++mb)
    for (int ma = 0; ma <= 2 * la; ++ma) {
      const double ref = sph[ma + mb * (2 * la + 1)];
      EXPECT_NEAR(f * buf[(mb * (2 * la + 1) + ma) * nc], ref, 1e-11) << ma << " " << mb;
    }
}

TEST_F(PairHermite, ValueScalingCarriesSizeIntoPrefactor) {
  // la = lb = 0: one term E; N = |E|, buffer E/(cA cB |E|), K times cA cB |E|.
  Pair pr(0, 0, 1.1, 0.6);
  std::vector<double> buf;
  const prim_pair_rec r = pr.record(kValue, kA, kB, buf);
  double R2 = 0.0;
  for (int k = 0; k < 3; ++k) R2 += (kA[k] - kB[k]) * (kA[k] - kB[k]);
  const double K0 = kTwoPi52 * std::exp(-1.1 * 0.6 * R2 / 1.7) / std::pow(1.7, 1.5);
  const double cAcB = std::fabs(pr.setA->c1[0] * pr.setB->c1[0]);
  // E of two s primitives about P is 1 (the Gaussian factor sits in K).
  EXPECT_NEAR(buf[0], 1.0 / cAcB, 1e-14 / cAcB);
  EXPECT_NEAR(r.K, K0 * cAcB, 1e-14 * K0);
  EXPECT_EQ(gint_pairexp_norm(buf.data(), 0, 0, 1.7), 0.0);
}

TEST_F(PairHermite, NormIsRootOfLargestSelfRepulsion) {
  // Two sets of order 1: the self-repulsion without prefactor of sum_g c_g
  // Lambda_g with itself is sum c_g c_h (-1)^|h| R_{g+h}(0), R from
  // q_k = (-p)^k/(2k+1): R_000 = 1, R_200 = -p/3 (and same for y, z).
  const double p = 2.0;
  std::vector<double> sets = {0.5, 0.0, 0.0, 0.0, 1.0, 0.3, -0.2, 0.4, 0.0, 0.0};
  // Set 0: e = 0.25. Set 1: e = 1 - (-p/3)(0.3^2 + 0.2^2 + 0.4^2) (odd terms negated).
  const double e1 = 1.0 + p / 3.0 * (0.09 + 0.04 + 0.16);
  sets.resize(8);
  EXPECT_NEAR(gint_pairexp_norm(sets.data(), 1, 2, p), std::sqrt(e1), 1e-14);
  EXPECT_NEAR(gint_pairexp_norm(sets.data(), 1, 1, p), 0.5, 1e-15);
}

TEST_F(PairHermite, ShellPairAndArrayListsCarryCoefficients) {
  Pair pr(1, 2, 1.2, 0.7);
  const double expA[1] = {1.2}, expB[1] = {0.7}, cA[1] = {0.8}, cB[1] = {-0.5};
  // One record built by hand; the array filler must give the same sets as
  // the value filler times cA cB in K buffer.
  std::vector<double> ref;
  const prim_pair_rec r0 = pr.record(kValue, kA, kB, ref);
  double R2 = 0.0;
  for (int k = 0; k < 3; ++k) R2 += (kA[k] - kB[k]) * (kA[k] - kB[k]);
  const double K0 = kTwoPi52 * std::exp(-1.2 * 0.7 * R2 / 1.9) / std::pow(1.9, 1.5);
  prim_pair_rec r = r0;
  std::vector<double> buf(ref.size());
  r.K = K0;
  r.buf = r.buf2 = buf.data();
  gint_pairexp_arrays_fill(&r, 1, kA.data(), kB.data(), expA, expB, cA, cB, 1, 2);
  for (std::size_t g = 0; g < buf.size(); ++g)
    EXPECT_NEAR(r.K * buf[g], -0.4 * r0.K * ref[g], 1e-12 * std::fabs(r0.K));
  EXPECT_GT(r.K, 0.0);

  // Shell-pair lists: the shell pair's own signed coefficients.
  std::vector<double> buf2(ref.size());
  prim_pair_rec recs[2] = {r0, {}};
  recs[0].K = K0;
  recs[0].buf = recs[0].buf2 = buf2.data();
  prim_pair_rec* starts[2] = {&recs[0], &recs[1]};
  gint_pairexp_shellpairs(starts, pr.setA, pr.setB, kA.data(), kB.data());
  const double c = pr.setA->c1[0] * pr.setB->c1[0];
  for (std::size_t g = 0; g < buf2.size(); ++g)
    EXPECT_NEAR(recs[0].K * buf2[g], c * r0.K * ref[g], 1e-12 * std::fabs(r0.K));
}

TEST_F(PairHermite, MagneticSetsHoldCrossProductTimesProduct) {
  Pair pr(1, 1, 1.0, 0.7);
  const auto base = pr.ops(kValue, kA, kB, kR);
  // The magnetic filler over by-L lists: build a table with the one (1, 1) list.
  std::vector<double> buf;
  prim_pair_rec r = pr.record(kValue, kA, kB, buf); // fields; refilled below
  double R2 = 0.0;
  for (int k = 0; k < 3; ++k) R2 += (kA[k] - kB[k]) * (kA[k] - kB[k]);
  r.K = kTwoPi52 * std::exp(-0.7 * R2 / 1.7) / std::pow(1.7, 1.5);
  r.Lsum = 3;
  buf.assign(9 * 4 * test::ncomp_of(3), 0.0);
  r.buf = r.buf2 = buf.data();
  prim_pair_rec* lists[20] = {};
  int counts[20] = {};
  lists[11] = &r;
  counts[11] = 1;
  gint_pairexp_by_l_magnetic(lists, counts, pr.setA, pr.setB, kA.data(), kB.data());
  const V3 P{r.P[0], r.P[1], r.P[2]};
  const double f = r.K * std::pow(1.7, 1.5) / kTwoPi52;
  const V3 d{kB[0] - kA[0], kB[1] - kA[1], kB[2] - kA[2]};
  const V3 cr{d[1] * kR[2] - d[2] * kR[1], d[2] * kR[0] - d[0] * kR[2],
              d[0] * kR[1] - d[1] * kR[0]};
  const int nc = test::ncomp_of(3);
  for (int s = 0; s < 9; ++s) {
    EXPECT_NEAR(f * eval_set(buf.data() + (4 * s) * nc, 3, P, 1.7, kR), base[s], 1e-12);
    for (int k = 0; k < 3; ++k)
      EXPECT_NEAR(f * eval_set(buf.data() + (4 * s + 1 + k) * nc, 3, P, 1.7, kR),
                  cr[k] * base[s], 1e-12)
          << "pair " << s << " component " << k;
  }
}

TEST_F(PairHermite, ByLListsHoldPrimitiveProducts) {
  // Lists of gint_pairs_by_l over two small sets; K buffer of each record is
  // the product of its two primitives (the first set of each variant).
  void* mark = mem(nullptr, 8, 1);
  shell_set_rec* setA = test::make_shell_set({{0, {{2.0, 0.4}, {0.5, 0.7}}}, {1, {{0.8, 1.0}}}});
  shell_set_rec* setB = test::make_shell_set({{1, {{1.1, -0.6}, {0.3, 0.9}}}, {2, {{0.7, 1.0}}}});
  for (int variant = 0; variant < 2; ++variant) {
    const int nb = variant == 0 ? 1 : 7;
    prim_pair_rec* lists[30] = {};
    int counts[30] = {};
    gint_pairs_by_l(lists, counts, setA, setB, kA.data(), kB.data(), 1e-14, variant, nb);
    if (variant == 0)
      gint_pairexp_by_l(lists, counts, setA, setB, kA.data(), kB.data());
    else
      gint_pairexp_by_l_grad(lists, counts, setA, setB, kA.data(), kB.data());
    int seen = 0;
    for (int LB = 0; LB <= setB->lmax; ++LB)
      for (int LA = 0; LA <= setA->lmax; ++LA)
        for (int k = 0; k < counts[10 * LB + LA]; ++k, ++seen) {
          const prim_pair_rec& r = lists[10 * LB + LA][k];
          const int nc = test::ncomp_of(r.Lsum);
          const V3 P{r.P[0], r.P[1], r.P[2]};
          const double f = r.K * std::pow(r.p, 1.5) / kTwoPi52;
          const auto ca = sph_values(LA, setA->exponent[r.ia], kA, kR);
          const auto cb = sph_values(LB, setB->exponent[r.ib], kB, kR);
          for (int mb = 0; mb <= 2 * LB; ++mb)
            for (int ma = 0; ma <= 2 * LA; ++ma) {
              const int s = (mb * (2 * LA + 1) + ma) * nb;
              EXPECT_NEAR(f * eval_set(r.buf + s * nc, r.Lsum, P, r.p, kR), ca[ma] * cb[mb], 1e-12)
                  << "LA=" << LA << " LB=" << LB << " record " << k;
            }
        }
    EXPECT_GT(seen, 4);
    if (lists[0] != nullptr) mem(lists[0], 0, -1);
  }
  mem(mark, 0, -1);
}

TEST_F(PairHermite, CoefficientCarryingMembersScaleOneBlockResults) {
  // Shell-pair and explicit-array members give c times what the members
  // without coefficients give in K buffer (c the signed coefficient product).
  Pair pr(2, 1, 0.9, 1.6);
  double R2 = 0.0;
  for (int k = 0; k < 3; ++k) R2 += (kA[k] - kB[k]) * (kA[k] - kB[k]);
  const double K0 = kTwoPi52 * std::exp(-0.9 * 1.6 * R2 / 2.5) / std::pow(2.5, 1.5);
  const double cs = pr.setA->c1[0] * pr.setB->c1[0];
  const double expA[1] = {0.9}, expB[1] = {1.6}, cA[1] = {-0.3}, cB[1] = {0.7};
  using Carrier = std::function<void(prim_pair_rec*)>;
  auto shell = [&](void (*f)(prim_pair_rec* const*, const shell_set_rec*, const shell_set_rec*,
                             const double*, const double*)) {
    return Carrier([&, f](prim_pair_rec* r) {
      prim_pair_rec* starts[2] = {r, r + 1};
      f(starts, pr.setA, pr.setB, kA.data(), kB.data());
    });
  };
  auto arrays = [&](void (*f)(prim_pair_rec*, int, const double*, const double*, const double*,
                              const double*, const double*, const double*, int, int)) {
    return Carrier([&, f](prim_pair_rec* r) {
      f(r, 1, kA.data(), kB.data(), expA, expB, cA, cB, 2, 1);
    });
  };
  auto by_l_magnetic = [&](prim_pair_rec* r) {
    prim_pair_rec* lists[20] = {};
    int counts[20] = {};
    lists[12] = r;
    counts[12] = 1;
    gint_pairexp_by_l_magnetic(lists, counts, pr.setA, pr.setB, kA.data(), kB.data());
  };
  auto one_block = [&](Filler f) {
    return Carrier([&, f](prim_pair_rec* r) { f(r, pr.setA, pr.setB, kA.data(), kB.data(), 1, 0.0, 2, 1); });
  };
  struct Case {
    const char* name;
    Carrier carried, plain;
    int nb, Ladd;
    double c;
  };
  const std::vector<Case> cases = {
      {"shellpairs", shell(gint_pairexp_shellpairs), one_block(gint_pairexp_value), 1, 0, cs},
      {"shellpairs_grad", shell(gint_pairexp_shellpairs_grad), one_block(gint_pairexp_grad), 7, 1, cs},
      {"shellpairs_magnetic", shell(gint_pairexp_shellpairs_magnetic), by_l_magnetic, 4, 1, cs},
      {"arrays_fill", arrays(gint_pairexp_arrays_fill), one_block(gint_pairexp_value), 1, 0, -0.21},
      {"arrays_grad", arrays(gint_pairexp_arrays_grad), one_block(gint_pairexp_grad), 7, 1, -0.21},
  };
  for (const Case& c : cases) {
    const std::size_t len = 15 * c.nb * test::ncomp_of(3 + c.Ladd);
    std::vector<double> b1(len), b2(len);
    prim_pair_rec r1[2] = {}, r2[2] = {};
    for (auto* r : {&r1[0], &r2[0]}) {
      r->p = 2.5;
      r->K = K0;
      for (int k = 0; k < 3; ++k) r->P[k] = (0.9 * kA[k] + 1.6 * kB[k]) / 2.5;
      r->Lsum = 3 + c.Ladd;
    }
    r1[0].buf = r1[0].buf2 = b1.data();
    r2[0].buf = r2[0].buf2 = b2.data();
    c.carried(r1);
    c.plain(r2);
    double largest = 0.0;
    for (std::size_t g = 0; g < len; ++g) largest = std::max(largest, std::fabs(r2[0].K * b2[g]));
    for (std::size_t g = 0; g < len; ++g)
      ASSERT_NEAR(r1[0].K * b1[g], c.c * r2[0].K * b2[g], 1e-13 * largest) << c.name << " " << g;
    EXPECT_GT(r1[0].K, 0.0) << c.name;
  }
}

TEST_F(PairHermite, NormOfOrdersBeyondTheAuxiliaryTableStaysFinite) {
  // Order 22 sets exceed the order-40 auxiliary table; the size then counts
  // the terms up to order 20, so a set with only order-22 terms has size 0
  // and a set with a unit s term has size 1.
  std::vector<double> sets(2 * test::ncomp_of(22), 0.0);
  sets[test::ncomp_of(21)] = 5.0;
  EXPECT_EQ(gint_pairexp_norm(sets.data(), 22, 1, 1.3), 0.0);
  sets[test::ncomp_of(22)] = 1.0;
  EXPECT_NEAR(gint_pairexp_norm(sets.data(), 22, 2, 1.3), 1.0, 1e-15);
}

TEST_F(PairHermite, EmptyListsAreLeftAlone) {
  Pair pr(1, 1, 1.0, 0.7);
  prim_pair_rec r{};
  r.K = 3.0;
  gint_pairexp_hess(&r, pr.setA, pr.setB, kA.data(), kB.data(), 0, 0.0, 1, 1);
  EXPECT_EQ(r.K, 3.0);
}

TEST_F(PairHermite, DirectListHoldsEverySubBlock) {
  void* mark = mem(nullptr, 8, 1);
  // Exponent 0.8 serves L = 1 and 2 on A; B is a single s exponent.
  shell_set_rec* setA = test::make_shell_set({{1, {{0.8, 0.6}}}, {2, {{0.8, -0.9}}}});
  shell_set_rec* setB = test::make_shell_set({{0, {{1.5, 0.4}}}});
  prim_pair_rec* list = nullptr;
  int count = 0;
  gint_pairs_expand_direct(&list, &count, kA.data(), kB.data(), setA, setB, 1e-12);
  ASSERT_EQ(count, 1);
  const prim_pair_rec& r = list[0];
  EXPECT_EQ(r.Lsum, 2);
  const int nc = test::ncomp_of(2);
  EXPECT_EQ(list[1].buf - r.buf, static_cast<std::ptrdiff_t>(8 * nc));
  // Each sub-block (lA = 1 then 2) against the direct product (K buffer
  // without coefficients); K carries the signed largest coefficients.
  const V3 P{r.P[0], r.P[1], r.P[2]};
  const double cA = std::fabs(setA->c1[0]) > std::fabs(setA->c1[1]) ? setA->c1[0] : setA->c1[1];
  EXPECT_LT(cA, 0.0);
  EXPECT_LT(r.K, 0.0);
  const double f = r.K * std::pow(r.p, 1.5) / kTwoPi52;
  int s = 0;
  for (int lA = 1; lA <= 2; ++lA)
    for (int ma = 0; ma <= 2 * lA; ++ma, ++s) {
      const double ref = sph_values(lA, 0.8, kA, kR)[ma] * sph_values(0, 1.5, kB, kR)[0];
      EXPECT_NEAR(f * eval_set(r.buf + s * nc, 2, P, r.p, kR), ref, 1e-12) << lA << " " << ma;
    }
  mem(mark, 0, -1);
  // Far apart: no list and no memory taken.
  const V3 far{100.0, 0.0, 0.0};
  void* m2 = mem(nullptr, 8, 1);
  shell_set_rec* s1 = test::make_shell_set({{0, {{1.0, 1.0}}}});
  void* probe = mem(nullptr, 8, 1);
  mem(probe, 0, -1);
  gint_pairs_expand_direct(&list, &count, kA.data(), far.data(), s1, s1, 1e-10);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(count, 0);
  void* probe2 = mem(nullptr, 8, 1);
  EXPECT_EQ(probe2, probe);
  mem(m2, 0, -1);
}

TEST_F(PairHermite, OneCentreProductsAndArrayLists) {
  // Same centre: the contracted one-centre product evaluated at a point is
  // sum coefA coefB (pi/p)^(3/2) chi_a chi_b; the array list's K buffer is
  // 2 pi^(5/2)/p^(3/2) coefA coefB times the expansion.
  const double expA[2] = {1.1, 0.4}, expB[2] = {0.9, 2.0}, cA[2] = {0.3, -0.7}, cB[2] = {1.2, 0.5};
  const int la = 2, lb = 1;
  const int nc = test::ncomp_of(3);
  std::vector<double> out(static_cast<std::size_t>(nc) * 15, 7.0);
  gint_onecentre_contracted_exp(out.data(), expA, expB, cA, cB, 2, 2, la, lb);
  const V3 Q{0.2, -0.1, 0.3};
  prim_pair_rec* list = nullptr;
  gint_pairexp_arrays(&list, Q.data(), expA, expB, cA, cB, 2, 2, la, lb);
  EXPECT_EQ(list[4].buf - list[0].buf, static_cast<std::ptrdiff_t>(4 * 15 * nc));
  for (int mb = 0; mb < 3; ++mb)
    for (int ma = 0; ma < 5; ++ma) {
      const int s = mb * 5 + ma;
      double ref = 0.0;
      for (int k = 0; k < 2; ++k)
        for (int m = 0; m < 2; ++m) {
          const double p = expA[k] + expB[m];
          const double prod = sph_values(la, expA[k], Q, kR)[ma] * sph_values(lb, expB[m], Q, kR)[mb];
          ref += cA[k] * cB[m] * std::pow(M_PI / p, 1.5) * prod;
          const prim_pair_rec& r = list[m * 2 + k];
          EXPECT_EQ(r.ia, k);
          EXPECT_EQ(r.ib, m);
          EXPECT_NEAR(r.K, kTwoPi52 / std::pow(p, 1.5), 1e-12);
          EXPECT_NEAR(eval_set(r.buf + s * nc, 3, Q, p, kR), cA[k] * cB[m] * prod, 1e-12);
        }
      double from_list = 0.0;
      for (int k = 0; k < 2; ++k)
        for (int m = 0; m < 2; ++m) {
          const double p = expA[k] + expB[m];
          from_list += std::pow(M_PI / p, 1.5) * eval_set(list[m * 2 + k].buf + s * nc, 3, Q, p, kR);
        }
      EXPECT_NEAR(from_list, ref, 1e-12);
    }
  // The one-centre block equals the sum of the array list's buffers times (pi/p)^(3/2).
  std::vector<double> sum(out.size(), 0.0);
  for (int n = 0; n < 4; ++n) {
    const double p = list[n].p;
    for (std::size_t g = 0; g < sum.size(); ++g)
      sum[g] += std::pow(M_PI / p, 1.5) * list[n].buf[g];
  }
  for (std::size_t g = 0; g < sum.size(); ++g) EXPECT_NEAR(out[g], sum[g], 1e-13);
  mem(list, 0, -1);
}

} // namespace
}  // namespace pair_hermite_test
} // namespace talvero
