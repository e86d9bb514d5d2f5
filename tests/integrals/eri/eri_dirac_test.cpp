// Spinor Coulomb integrals with kinetic balance, three- and four-centre
// primitive kernels: the large-component blocks against the slow independent
// integral reference, the small-component densities (grad . grad and
// grad x grad of a pair) against mixed central differences of that
// reference (or of the kernel's own large blocks) under centre shifts, the
// bra-ket exchange, the spinor traces and the screening.
#include "integrals/coulomb_fit/coulomb3c_dirac.hpp"
#include "integrals/eri/eri_dirac.hpp"

#include "../estimate_test_support.hpp"
#include "integrals/eri/eri_kernels.hpp"
#include "integrals/hermite/onecentre_hermite.hpp"
#include "integrals/coulomb_fit/spinor_transforms.hpp"
#include "integrals/hermite/pair_hermite.hpp"
#include "integrals/pairs/pair_records.hpp"
#include "runtime/memory_stack.hpp"
#include "test_support.hpp"

#include "spinor_inputs.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <vector>

namespace talvero {
namespace eri_dirac_test {
namespace {

using V3 = std::array<double, 3>;
using Values = std::vector<double>;

class EriDirac : public ::testing::Test {
protected:
  void SetUp() override {
    test::init_runtime(64, 4);
    mark_ = mem(nullptr, 8, 1);
  }
  void TearDown() override { mem(mark_, 0, -1); }
  void* mark_ = nullptr;
};

int ncomp(int L) { return (L + 1) * (L + 2) * (L + 3) / 6; }

// A primitive of angular momentum L and exponent e (coefficient 1).
struct Prim {
  int L;
  double e;
};

// Five-density record of the pair (first g1 at A1, second g2 at A2); buffer
// kept in buf. stl = false: the product alone (value expansion).
prim_pair_rec pair_record(const Prim& g1, const V3& A1, const Prim& g2, const V3& A2, bool stl,
                          Values& buf) {
  shell_set_rec* s1 = test::make_shell_set({{g1.L, {{g1.e, 1.0}}}});
  shell_set_rec* s2 = test::make_shell_set({{g2.L, {{g2.e, 1.0}}}});
  prim_pair_rec r{};
  r.p = g1.e + g2.e;
  double R2 = 0.0;
  for (int k = 0; k < 3; ++k) {
    r.P[k] = (g1.e * A1[k] + g2.e * A2[k]) / r.p;
    R2 += (A1[k] - A2[k]) * (A1[k] - A2[k]);
  }
  r.K = kTwoPi52 * std::exp(-g1.e * g2.e * R2 / r.p) / std::pow(r.p, 1.5);
  r.Lsum = g1.L + g2.L + (stl ? 2 : 0);
  const int nsets = (2 * g1.L + 1) * (2 * g2.L + 1) * (stl ? 5 : 1);
  buf.assign(static_cast<std::size_t>(nsets) * ncomp(r.Lsum), 0.0);
  r.buf = r.buf2 = buf.data();
  (stl ? gint_pairexp_stl : gint_pairexp_value)(&r, s1, s2, A1.data(), A2.data(), 1, 0.0, g1.L,
                                                 g2.L);
  return r;
}

test::RefShell ref(const Prim& g, const V3& c) { return {g.L, {g.e}, {1.0}, c}; }

// Reference (g1 g2 | g3 g4) as a function of the four centres.
using RefFn = std::function<Values(const std::array<V3, 4>&)>;

// The five densities of the pair on centres (i1, i2) from mixed central
// differences: d_(i1,k) d_(i2,k') of f, since grad_r g(r - A) = -grad_A g.
// Returns five vectors (L, S, Z, X, Y) over f's element order.
std::array<Values, 5> densities_fd(const RefFn& f, std::array<V3, 4> c, int i1, int i2) {
  const double h = 1e-3;
  std::array<Values, 5> out;
  out[0] = f(c);
  const std::size_t n = out[0].size();
  std::vector<Values> d2(9);
  for (int k = 0; k < 3; ++k)
    for (int kk = 0; kk < 3; ++kk) {
      Values acc(n, 0.0);
      for (int s1 = -1; s1 <= 1; s1 += 2)
        for (int s2 = -1; s2 <= 1; s2 += 2) {
          auto cs = c;
          cs[i1][k] += s1 * h;
          cs[i2][kk] += s2 * h;
          const Values v = f(cs);
          for (std::size_t x = 0; x < n; ++x) acc[x] += s1 * s2 * v[x];
        }
      for (double& v : acc) v /= 4 * h * h;
      d2[3 * k + kk] = acc;
    }
  for (int d = 1; d < 5; ++d) out[d].assign(n, 0.0);
  for (std::size_t x = 0; x < n; ++x) {
    out[1][x] = d2[0][x] + d2[4][x] + d2[8][x];
    out[2][x] = d2[1][x] - d2[3][x];
    out[3][x] = d2[5][x] - d2[7][x];
    out[4][x] = d2[6][x] - d2[2][x];
  }
  return out;
}

const V3 kA{0.3, -0.2, 0.5}, kB{-0.4, 0.6, -0.1}, kC{0.2, 0.1, -0.6}, kD{-0.1, -0.5, 0.3};

// Four-centre quartet: bra pair (b first, a second), ket pair (d first, c
// second). Reference element order ((ma nb + mb) nc + mc) nd + md.
struct Quartet {
  Prim a, b, c, d;
  int nbra() const { return (2 * a.L + 1) * (2 * b.L + 1); }
  int nket() const { return (2 * c.L + 1) * (2 * d.L + 1); }
  // 25 kernel blocks for centres (A, B, C, D).
  Values kernel(const std::array<V3, 4>& x, double cut = 0.0) const {
    Values bb, kb;
    const prim_pair_rec bra = pair_record(b, x[1], a, x[0], true, bb);
    const prim_pair_rec ket = pair_record(d, x[3], c, x[2], true, kb);
    Values out(25 * static_cast<std::size_t>(nbra()) * nket(), -7.0);
    EXPECT_EQ(int2e_eri_dirac_kernel(out.data(), cut, &ket, &bra, nket(), nbra()), 0);
    return out;
  }
  Values reference(const std::array<V3, 4>& x) const {
    return test::eri_reference(ref(a, x[0]), ref(b, x[1]), ref(c, x[2]), ref(d, x[3]));
  }
  // Index of (ma, mb, mc, md) in a kernel block and in the reference.
  std::size_t kidx(int ma, int mb, int mc, int md) const {
    const int bc = mb + (2 * b.L + 1) * ma, kc = md + (2 * d.L + 1) * mc;
    return static_cast<std::size_t>(bc) * nket() + kc;
  }
  std::size_t ridx(int ma, int mb, int mc, int md) const {
    return ((static_cast<std::size_t>(ma) * (2 * b.L + 1) + mb) * (2 * c.L + 1) + mc) *
               (2 * d.L + 1) + md;
  }
  template <class F> void each(F f) const {
    for (int ma = 0; ma <= 2 * a.L; ++ma)
      for (int mb = 0; mb <= 2 * b.L; ++mb)
        for (int mc = 0; mc <= 2 * c.L; ++mc)
          for (int md = 0; md <= 2 * d.L; ++md) f(ma, mb, mc, md);
  }
};

const std::array<V3, 4> kCentres{kA, kB, kC, kD};

TEST_F(EriDirac, LargeAndOneSidedSmallBlocksMatchReferenceDerivatives) {
  for (const Quartet q : {Quartet{{1, 0.9}, {0, 1.3}, {1, 0.7}, {1, 1.1}},
                          Quartet{{2, 0.8}, {1, 1.2}, {0, 0.6}, {1, 1.4}}}) {
    const Values k = q.kernel(kCentres);
    const std::size_t blk = static_cast<std::size_t>(q.nbra()) * q.nket();
    const RefFn f = [&](const std::array<V3, 4>& x) { return q.reference(x); };
    const auto bra = densities_fd(f, kCentres, 1, 0); // first centre b, second a
    const auto ket = densities_fd(f, kCentres, 3, 2); // first centre d, second c
    double worst = 0.0, largest = 0.0;
    q.each([&](int ma, int mb, int mc, int md) {
      const std::size_t kx = q.kidx(ma, mb, mc, md), rx = q.ridx(ma, mb, mc, md);
      for (int i = 0; i < 5; ++i) {
        worst = std::max(worst, std::fabs(k[5 * i * blk + kx] - bra[i][rx]));
        worst = std::max(worst, std::fabs(k[i * blk + kx] - ket[i][rx]));
        largest = std::max({largest, std::fabs(bra[i][rx]), std::fabs(ket[i][rx])});
      }
    });
    EXPECT_LT(worst, 2e-6 * largest) << "la " << q.a.L << " largest " << largest;
    EXPECT_GT(largest, 1e-2);
  }
}

TEST_F(EriDirac, SmallSmallBlocksAreKetDerivativesOfSmallLargeBlocks) {
  const Quartet q{{1, 0.9}, {1, 1.3}, {0, 0.7}, {1, 1.1}};
  const Values k = q.kernel(kCentres);
  const std::size_t blk = static_cast<std::size_t>(q.nbra()) * q.nket();
  double worst = 0.0, largest = 0.0;
  for (int i = 1; i < 5; ++i) {
    // Bra density i against the ket product, as a function of the centres.
    const RefFn f = [&](const std::array<V3, 4>& x) {
      const Values all = q.kernel(x);
      return Values(all.begin() + 5 * i * blk, all.begin() + (5 * i + 1) * blk);
    };
    const auto ket = densities_fd(f, kCentres, 3, 2);
    for (int j = 1; j < 5; ++j)
      for (std::size_t x = 0; x < blk; ++x) {
        worst = std::max(worst, std::fabs(k[(5 * i + j) * blk + x] - ket[j][x]));
        largest = std::max(largest, std::fabs(ket[j][x]));
      }
  }
  EXPECT_LT(worst, 2e-6 * largest);
  EXPECT_GT(largest, 1e-2);
}

TEST_F(EriDirac, BraKetExchangeTransposesTheDensityBlocks) {
  const Quartet q{{1, 0.9}, {2, 1.3}, {0, 0.7}, {1, 1.1}};
  const Quartet s{q.c, q.d, q.a, q.b};
  const Values k = q.kernel(kCentres);
  const Values t = s.kernel({kC, kD, kA, kB});
  const std::size_t blk = static_cast<std::size_t>(q.nbra()) * q.nket();
  double worst = 0.0;
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 5; ++j)
      for (int br = 0; br < q.nbra(); ++br)
        for (int kt = 0; kt < q.nket(); ++kt)
          worst = std::max(worst, std::fabs(k[(5 * i + j) * blk + br * q.nket() + kt] -
                                            t[(5 * j + i) * blk + kt * q.nbra() + br]));
  EXPECT_LT(worst, 1e-12);
}

TEST_F(EriDirac, LargeBlockEqualsTheOrdinaryIntegralKernel) {
  const Quartet q{{2, 0.9}, {1, 1.3}, {1, 0.7}, {2, 1.1}};
  const Values k = q.kernel(kCentres);
  Values bb, kb;
  const prim_pair_rec bra = pair_record(q.b, kB, q.a, kA, false, bb);
  const prim_pair_rec ket = pair_record(q.d, kD, q.c, kC, false, kb);
  Values plain(static_cast<std::size_t>(q.nbra()) * q.nket());
  ASSERT_EQ(int2e_eri_prim_kernel(plain.data(), nullptr, &ket, &bra, q.nket(), q.nbra(), 0.0), 0);
  for (std::size_t x = 0; x < plain.size(); ++x) EXPECT_NEAR(k[x], plain[x], 1e-12);
}

// The 256-bit and the two-lane builds (column dots and spinor transforms)
// give the same bits, over shapes that take both gather directions and the
// long fixed-order sums.
TEST_F(EriDirac, WideAndNarrowKernelsAgreeBitForBit) {
  const Quartet cases[] = {{{2, 0.9}, {1, 1.3}, {1, 0.7}, {2, 1.1}},
                           {{0, 0.9}, {0, 1.3}, {3, 0.7}, {2, 1.1}},
                           {{3, 0.9}, {2, 1.3}, {0, 0.7}, {1, 1.1}},
                           {{3, 0.9}, {3, 1.3}, {2, 0.7}, {3, 1.1}}};
  for (const Quartet& q : cases) {
    const std::size_t Q = 4 * static_cast<std::size_t>(4 * q.a.L + 2) * (4 * q.b.L + 2) *
                          (4 * q.c.L + 2) * (4 * q.d.L + 2);
    Values bb, kb;
    const prim_pair_rec bra = pair_record(q.b, kB, q.a, kA, true, bb);
    const prim_pair_rec ket = pair_record(q.d, kD, q.c, kC, true, kb);
    std::vector<Values> runs;
    for (const bool wide : {false, true}) {
      if (int2e_wide_kernels(wide) != wide) continue;
      Values sp(4 * Q);
      ASSERT_EQ(int2e_eri_dirac_prim(sp.data(), sp.data() + Q, sp.data() + 2 * Q,
                                     sp.data() + 3 * Q, &ket, &bra, 0.0, q.d.L, q.c.L, q.b.L,
                                     q.a.L),
                0);
      runs.push_back(sp);
    }
    int2e_wide_kernels(true);
    ASSERT_FALSE(runs.empty());
    for (const Values& r : runs) EXPECT_EQ(r, runs[0]) << q.a.L << q.b.L << q.c.L << q.d.L;
  }
}

// The kernel leaves out the Hermite terms a density lacks (L two orders
// below the record's top, Z, X, Y one below): its blocks equal the plain
// contraction over every term of the five-set records, as does a graded
// call whose tops are the record's own, in both gather directions.
TEST_F(EriDirac, GradedContractionLeavesOutOnlyEmptyTerms) {
  const Quartet cases[] = {{{2, 0.9}, {1, 1.3}, {1, 0.7}, {2, 1.1}},
                           {{0, 0.9}, {0, 1.3}, {3, 0.7}, {2, 1.1}},
                           {{3, 0.9}, {2, 1.3}, {0, 0.7}, {1, 1.1}},
                           {{0, 0.9}, {0, 1.3}, {0, 0.7}, {0, 1.1}}};
  for (const Quartet& q : cases) {
    Values bb, kb;
    const prim_pair_rec bra = pair_record(q.b, kB, q.a, kA, true, bb);
    const prim_pair_rec ket = pair_record(q.d, kD, q.c, kC, true, kb);
    const int m1 = 5 * q.nket(), m2 = 5 * q.nbra();
    Values plain(static_cast<std::size_t>(m1) * m2);
    ASSERT_EQ(int2e_eri_prim_kernel(plain.data(), nullptr, &ket, &bra, m1, m2, 0.0), 0);
    double big = 0.0;
    for (const double v : plain) big = std::max(big, std::fabs(v));
    const Values k = q.kernel(kCentres);
    const std::size_t block = static_cast<std::size_t>(q.nbra()) * q.nket();
    for (int cb = 0; cb < q.nbra(); ++cb)
      for (int db = 0; db < 5; ++db)
        for (int ck = 0; ck < q.nket(); ++ck)
          for (int dk = 0; dk < 5; ++dk)
            EXPECT_NEAR(k[(db * 5 + dk) * block + static_cast<std::size_t>(cb) * q.nket() + ck],
                        plain[static_cast<std::size_t>(cb * 5 + db) * m1 + ck * 5 + dk],
                        1e-14 * big)
                << q.a.L << q.b.L << q.c.L << q.d.L;
    std::vector<int> order1(m1), top1(m1, ket.Lsum), order2(m2), top2(m2, bra.Lsum);
    for (int p = 0; p < m1; ++p) order1[p] = p;
    for (int p = 0; p < m2; ++p) order2[p] = p;
    Values graded(plain.size(), -7.0);
    ASSERT_EQ(int2e_eri_prim_kernel_graded(graded.data(), &ket, &bra, m1, m2,
                                           {order1.data(), top1.data()},
                                           {order2.data(), top2.data()}, 0.0),
              0);
    for (std::size_t x = 0; x < plain.size(); ++x)
      EXPECT_NEAR(graded[x], plain[x], 1e-14 * big) << q.a.L << q.b.L << q.c.L << q.d.L;
  }
}

TEST_F(EriDirac, ScreenedQuartetLeavesOutputsUntouched) {
  const Quartet q{{0, 0.9}, {0, 1.3}, {0, 0.7}, {0, 1.1}};
  Values bb, kb;
  const prim_pair_rec bra = pair_record(q.b, kB, q.a, kA, true, bb);
  const prim_pair_rec ket = pair_record(q.d, kD, q.c, kC, true, kb);
  Values out(25, -7.0), sp(4 * 64, -7.0);
  EXPECT_EQ(int2e_eri_dirac_kernel(out.data(), 1e6, &ket, &bra, 1, 1), 1);
  EXPECT_EQ(int2e_eri_dirac_prim(sp.data(), sp.data() + 64, sp.data() + 128, sp.data() + 192,
                                 &ket, &bra, 1e6, 0, 0, 0, 0),
            1);
  for (double v : out) EXPECT_EQ(v, -7.0);
  for (double v : sp) EXPECT_EQ(v, -7.0);
}

// Spinor traces: with la = lb and lc = ld, sum over p, r of (p p | r r) is
// 4 times sum over m, n of the real (m m | n n) of the scalar blocks (the
// coupling is unitary and the spin parts traceless), for every block class.
TEST_F(EriDirac, SpinorTracesEqualScalarTraces) {
  const Quartet q{{1, 0.9}, {1, 1.3}, {2, 0.7}, {2, 1.1}};
  const Values k = q.kernel(kCentres);
  const std::size_t blk = static_cast<std::size_t>(q.nbra()) * q.nket();
  Values bb, kb;
  const prim_pair_rec bra = pair_record(q.b, kB, q.a, kA, true, bb);
  const prim_pair_rec ket = pair_record(q.d, kD, q.c, kC, true, kb);
  const int sa = 4 * q.a.L + 2, sc = 4 * q.c.L + 2;
  const std::size_t nv = 2u * sa * sa * sc * sc;
  std::vector<Values> sp(4, Values(2 * nv));
  ASSERT_EQ(int2e_eri_dirac_prim(sp[0].data(), sp[1].data(), sp[2].data(), sp[3].data(), &ket,
                                 &bra, 0.0, q.d.L, q.c.L, q.b.L, q.a.L),
            0);
  const int block_of[4] = {0, 1, 5, 6}; // scalar (bra | ket) block of each class
  for (int cls = 0; cls < 4; ++cls) {
    double re = 0.0, im = 0.0, scalar = 0.0;
    for (int p = 0; p < sa; ++p)
      for (int r = 0; r < sc; ++r) {
        const std::size_t x = ((static_cast<std::size_t>(p) * sa + p) * sc + r) * sc + r;
        re += sp[cls][2 * (2 * x)];
        im += sp[cls][2 * (2 * x) + 1];
      }
    q.each([&](int ma, int mb, int mc, int md) {
      if (ma == mb && mc == md) scalar += k[block_of[cls] * blk + q.kidx(ma, mb, mc, md)];
    });
    EXPECT_NEAR(re, 4 * scalar, 1e-10 * (1 + std::fabs(scalar))) << "class " << cls;
    EXPECT_NEAR(im, 0.0, 1e-10) << "class " << cls;
    EXPECT_GT(std::fabs(scalar), 1e-3);
  }
}

// Three-centre: the fit primitive S_Lm e^(-q r^2) on C is the product of
// two primitives on C (L with q/2 and s with q/2), so the reference is the
// four-centre one.
struct Triple {
  Prim own, partner, fit;
  int n() const { return (2 * own.L + 1) * (2 * partner.L + 1); }
  int count() const { return 2 * fit.L + 1; }
  Values kernel(const std::array<V3, 4>& x, double thr = 0.0) const {
    Values pb;
    const prim_pair_rec pair = pair_record(partner, x[1], own, x[0], true, pb);
    Values fb(static_cast<std::size_t>(count()) * ncomp(fit.L), 0.0);
    prim_centre_rec f{};
    f.p = fit.e;
    f.K = kTwoPi52 * std::pow(fit.e, -1.5);
    for (int k = 0; k < 3; ++k) f.P[k] = x[2][k];
    f.Lsum = fit.L;
    f.buf = f.buf2 = fb.data();
    shell_set_rec* set = test::make_shell_set({{fit.L, {{fit.e, 1.0}}}});
    gint_onecentre_sph(&f, 1, set, f.P, fit.L);
    f.K = kTwoPi52 * std::pow(fit.e, -1.5);
    Values out(5 * static_cast<std::size_t>(n()) * count(), -7.0);
    if (int2e_coulomb3c_dirac_kernel(out.data(), &f, thr, &pair, count(), n()) != 0) return {};
    return out;
  }
  Values reference(const std::array<V3, 4>& x) const {
    return test::eri_reference(ref(own, x[0]), ref(partner, x[1]),
                               ref({fit.L, fit.e / 2}, x[2]), ref({0, fit.e / 2}, x[2]));
  }
};

TEST_F(EriDirac, ThreeCentreBlocksMatchReferenceDerivatives) {
  for (const Triple t : {Triple{{1, 0.9}, {0, 1.3}, {1, 0.8}}, Triple{{2, 0.7}, {1, 1.2}, {2, 1.5}}}) {
    const Values k = t.kernel(kCentres);
    ASSERT_FALSE(k.empty());
    const RefFn f = [&](const std::array<V3, 4>& x) { return t.reference(x); };
    const auto d = densities_fd(f, kCentres, 1, 0);
    const std::size_t blk = static_cast<std::size_t>(t.n()) * t.count();
    const int nA = 2 * t.own.L + 1, nB = 2 * t.partner.L + 1;
    double worst = 0.0, largest = 0.0;
    for (int mA = 0; mA < nA; ++mA)
      for (int mB = 0; mB < nB; ++mB)
        for (int c = 0; c < t.count(); ++c) {
          const std::size_t kx = static_cast<std::size_t>(mB + nB * mA) * t.count() + c;
          const std::size_t rx = (static_cast<std::size_t>(mA) * nB + mB) * t.count() + c;
          for (int i = 0; i < 5; ++i) {
            worst = std::max(worst, std::fabs(k[i * blk + kx] - d[i][rx]));
            largest = std::max(largest, std::fabs(d[i][rx]));
          }
        }
    EXPECT_LT(worst, 2e-6 * largest);
    EXPECT_GT(largest, 1e-2);
  }
}

// Spinor rows of the three-centre couple: with equal angular momenta on the
// pair, the spinor trace of each fit row is twice the scalar trace (large:
// the product, small: grad . grad); the screened couple writes nothing.
TEST_F(EriDirac, ThreeCentreSpinorTracesAndScreening) {
  const Triple t{{1, 0.9}, {1, 1.3}, {2, 0.8}};
  const Values k = t.kernel(kCentres);
  Values pb;
  const prim_pair_rec pair = pair_record(t.partner, kB, t.own, kA, true, pb);
  Values fb(static_cast<std::size_t>(t.count()) * ncomp(t.fit.L), 0.0);
  prim_centre_rec f{};
  f.p = t.fit.e;
  for (int x = 0; x < 3; ++x) f.P[x] = kC[x];
  f.Lsum = t.fit.L;
  f.buf = f.buf2 = fb.data();
  gint_onecentre_sph(&f, 1, test::make_shell_set({{t.fit.L, {{t.fit.e, 1.0}}}}), f.P, t.fit.L);
  f.K = kTwoPi52 * std::pow(t.fit.e, -1.5);
  const int w = 2 * t.own.L + 1, ns = 2 * w, count = t.count();
  const std::size_t nrow = static_cast<std::size_t>(ns) * ns;
  Values ll(2 * count * nrow, -7.0), ss(2 * count * nrow, -7.0);
  ASSERT_EQ(int2e_coulomb3c_dirac_prim(ll.data(), ss.data(), &f, &pair, t.fit.L, t.partner.L, 0.0,
                                       t.own.L),
            0);
  const std::size_t blk = static_cast<std::size_t>(t.n()) * count;
  for (int c = 0; c < count; ++c)
    for (int cls = 0; cls < 2; ++cls) {
      const Values& v = cls == 0 ? ll : ss;
      double re = 0.0, im = 0.0, scalar = 0.0;
      for (int p = 0; p < ns; ++p) {
        const std::size_t e = c + static_cast<std::size_t>(count) * (p + ns * p);
        re += v[2 * e];
        im += v[2 * e + 1];
      }
      for (int m = 0; m < w; ++m) scalar += k[cls * blk + static_cast<std::size_t>(m + w * m) * count + c];
      EXPECT_NEAR(re, 2 * scalar, 1e-11 * (1 + std::fabs(scalar)));
      EXPECT_NEAR(im, 0.0, 1e-11);
    }
  Values untouched(ll.size(), -7.0);
  EXPECT_EQ(int2e_coulomb3c_dirac_prim(untouched.data(), untouched.data(), &f, &pair, t.fit.L,
                                       t.partner.L, 1e6, t.own.L),
            1);
  for (double v : untouched) EXPECT_EQ(v, -7.0);
  EXPECT_TRUE(t.kernel(kCentres, 1e6).empty());
}

using Shell4 = test::spinor_shell_input;

struct ContractCase {
  const shell_set_rec *sa, *sb, *sc, *sd;
  int La, Lb, Lc, Ld;
  std::array<V3, 4> x{kA, kB, kC, kD};
  int shells(const shell_set_rec* s, int L) const { return s->l_count[L]; }
  std::size_t quartet() const {
    return 4u * (4 * La + 2) * (4 * Lb + 2) * (4 * Lc + 2) * (4 * Ld + 2);
  }
  Values contracted() const {
    prim_pair_rec *bra = nullptr, *ket = nullptr;
    int nbra = 0, nket = 0;
    gint_pairs_lblock(&bra, &nbra, sb, sa, x[1].data(), x[0].data(), 0.0, Lb, La, 2, 5);
    gint_pairexp_stl(bra, sb, sa, x[1].data(), x[0].data(), nbra, 0.0, Lb, La);
    gint_pairs_lblock(&ket, &nket, sd, sc, x[3].data(), x[2].data(), 0.0, Ld, Lc, 2, 5);
    gint_pairexp_stl(ket, sd, sc, x[3].data(), x[2].data(), nket, 0.0, Ld, Lc);
    EXPECT_GT(nbra, 0);
    EXPECT_GT(nket, 0);
    Values out(static_cast<std::size_t>(shells(sa, La)) * shells(sb, Lb) * shells(sc, Lc) *
               shells(sd, Ld) * quartet());
    int2e_eri_dirac_contract(out.data(), {ket, bra, sd, sc, sb, sa, nket, nbra, Ld, Lc, Lb, La},
                             0.0);
    if (ket != nullptr) mem(ket, 0, -1);
    if (bra != nullptr) mem(bra, 0, -1);
    return out;
  }
};

Shell4 shell(int L, std::vector<std::array<double, 5>> p) { return {L, std::move(p)}; }

// Large-component sets (small coefficients zero, the same coefficients for
// both j): every contracted quartet is the spinor form of the ordinary
// contracted integrals of the independent reference.
TEST_F(EriDirac, ContractedLargeOnlyEqualsOrdinaryIntegrals) {
  shell_set_rec* s1 = test::spinor_contracted_set({shell(1, {{0.9, 0.6, 0, 0.6, 0}, {0.4, 0.5, 0, 0.5, 0}}),
                            shell(1, {{0.4, 1.0, 0, 1.0, 0}})});
  shell_set_rec* s2 = test::spinor_contracted_set({shell(0, {{1.3, 0.7, 0, 0.7, 0}, {0.5, 0.4, 0, 0.4, 0}}),
                            shell(1, {{1.1, 1.0, 0, 1.0, 0}})});
  const ContractCase cc{s1, s2, s1, s2, 1, 0, 1, 1};
  const Values out = cc.contracted();
  const auto rshell = [](const shell_set_rec* s, int shell, const V3& c) {
    test::RefShell r{s->shell_l[shell], {}, {}, c};
    for (int e = 0; e < s->ne; ++e)
      if (const double v = s->c1[e * s->ns + shell]; v != 0.0) {
        r.exps.push_back(s->exponent[e]);
        r.coefs.push_back(v);
      }
    return r;
  };
  const int na = 2, nb = 1, nc = 2, nd = 1;
  const std::size_t Q = cc.quartet();
  const Quartet shape{{1, 1}, {0, 1}, {1, 1}, {1, 1}};
  double worst = 0.0, largest = 0.0;
  for (int a = 0; a < na; ++a)
    for (int b = 0; b < nb; ++b)
      for (int c = 0; c < nc; ++c)
        for (int d = 0; d < nd; ++d) {
          const int sa = s1->l_first[1] + a, sb = s2->l_first[0] + b, sc = s1->l_first[1] + c,
                    sd = s2->l_first[1] + d;
          const Values r = test::eri_reference(rshell(s1, sa, kA), rshell(s2, sb, kB),
                                               rshell(s1, sc, kC), rshell(s2, sd, kD));
          Values block(static_cast<std::size_t>(shape.nbra()) * shape.nket());
          shape.each([&](int ma, int mb, int mc, int md) {
            block[shape.kidx(ma, mb, mc, md)] = r[shape.ridx(ma, mb, mc, md)];
          });
          Values expect(Q);
          const double* blocks[16] = {block.data()};
          int2e_spinor_eri_transform(expect.data(), blocks, 1, 1, 0, 1);
          const double* got = out.data() + (((a * nb + b) * nc + c) * nd + d) * Q;
          for (std::size_t k = 0; k < Q; ++k) {
            worst = std::max(worst, std::fabs(got[k] - expect[k]));
            largest = std::max(largest, std::fabs(expect[k]));
          }
        }
  EXPECT_LT(worst, 1e-11);
  EXPECT_GT(largest, 1e-2);
}

// General sets: every spinor element is the sum over primitive quartets of
// the primitive spinor blocks times the four coefficients its indices take
// by j (large in a large density, half the small one in a small density),
// summed here element by element; either build of the kernels.
TEST_F(EriDirac, ContractedQuartetsWeightEachSpinorByItsJ) {
  shell_set_rec* s1 = test::spinor_contracted_set({shell(1, {{0.9, 0.6, 0.3, 0.5, -0.2}, {0.4, 0.5, -0.4, 0.7, 0.6}})});
  shell_set_rec* s2 = test::spinor_contracted_set({shell(0, {{1.3, 0.5, 0.2, 0.7, 0.9}}),
                            shell(1, {{1.1, 1.0, 0.8, 0.9, 1.2}, {0.3, 0.2, -0.5, 0.1, 0.4}})});
  const ContractCase cc{s1, s2, s1, s2, 1, 1, 1, 0};
  // Bra primitives summed before the (b, a) step (the default here: one
  // (a, b) pair against four primitive pairs) and one step per primitive.
  const Values out = cc.contracted();
  int2e_eri_dirac_bra_sums(false);
  const Values per_primitive = cc.contracted();
  int2e_eri_dirac_bra_sums(true);
  // The two-lane build gives the same bits (ket primitives summed first).
  if (int2e_wide_kernels(false) == false) {
    EXPECT_EQ(cc.contracted(), out);
    int2e_wide_kernels(true);
  }
  const std::size_t Q = cc.quartet();
  const int sh[4] = {0, s2->l_first[1], 0, s2->l_first[0]}; // shells of a, b, c, d
  const shell_set_rec* sets[4] = {s1, s2, s1, s2};
  const int Ls[4] = {1, 1, 1, 0};
  const int n[4] = {6, 6, 6, 2};
  Values expect(Q, 0.0);
  std::vector<Values> prim(4, Values(Q));
  for (int ea = 0; ea < 2; ++ea)
    for (int eb = 0; eb < s2->ne; ++eb)
      for (int ec = 0; ec < 2; ++ec)
        for (int ed = 0; ed < s2->ne; ++ed) {
          const int e[4] = {ea, eb, ec, ed};
          Values bb, kb;
          const prim_pair_rec bra = pair_record({Ls[1], s2->exponent[eb]}, kB,
                                                {Ls[0], s1->exponent[ea]}, kA, true, bb);
          const prim_pair_rec ket = pair_record({Ls[3], s2->exponent[ed]}, kD,
                                                {Ls[2], s1->exponent[ec]}, kC, true, kb);
          ASSERT_EQ(int2e_eri_dirac_prim(prim[0].data(), prim[1].data(), prim[2].data(),
                                         prim[3].data(), &ket, &bra, 0.0, 0, 1, 1, 1),
                    0);
          // coefficient of index k (spinor i) in a large (0) or small (1) density
          const auto coef = [&](int k, int i, int small) {
            const shell_set_rec* s = sets[k];
            const int x = e[k] * s->ns + sh[k];
            const bool minus = i < 2 * Ls[k];
            if (small) return 0.5 * (minus ? s->c2[x] : s->c4[x]);
            return minus ? s->c1[x] : s->c3[x];
          };
          std::size_t pos = 0;
          for (int ia = 0; ia < n[0]; ++ia)
            for (int ib = 0; ib < n[1]; ++ib)
              for (int ic = 0; ic < n[2]; ++ic)
                for (int id = 0; id < n[3]; ++id)
                  for (int q = 0; q < 4; ++q, ++pos)
                    for (int cls = 0; cls < 4; ++cls) {
                      const int bs = cls / 2, ks = cls % 2; // bra / ket small
                      expect[pos] += prim[cls][pos] * coef(0, ia, bs) * coef(1, ib, bs) *
                                     coef(2, ic, ks) * coef(3, id, ks);
                    }
        }
  // out: [a shell][b shell][c][d]; a and c have one shell of L = 1, b two
  // of L = 1 (one), d one of L = 0.
  double worst = 0.0, worst_per_primitive = 0.0, largest = 0.0;
  for (std::size_t k = 0; k < Q; ++k) {
    worst = std::max(worst, std::fabs(out[k] - expect[k]));
    worst_per_primitive = std::max(worst_per_primitive, std::fabs(per_primitive[k] - expect[k]));
    largest = std::max(largest, std::fabs(expect[k]));
  }
  EXPECT_LT(worst, 1e-12 * largest);
  EXPECT_LT(worst_per_primitive, 1e-12 * largest);
  EXPECT_GT(largest, 1e-2);
  EXPECT_NE(out, per_primitive); // the two paths were both taken
}

} // namespace
}  // namespace eri_dirac_test
} // namespace talvero
