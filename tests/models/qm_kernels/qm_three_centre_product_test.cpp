// Three-centre product elements: the block against a brute-force sum over
// the third atom's functions of two two-centre blocks, the outer product of
// the two columns for an s-only third atom, null weights equal to weights
// 1, rotation of the three atoms by Q giving D_la M D_lb^T, and the first
// and second derivatives against central differences; the scaled form
// against the product times e^(-t |A - B|) written out here, zero beyond its
// cut-off, rotated and differentiated the same way; the chain element
// against a brute-force triple sum, its derivatives against differences.
#include "models/qm_kernels/qm_three_centre_product.hpp"
#include "models/qm_kernels/qm_two_centre.hpp"

#include "finite_difference.hpp"
#include "shell_rotations.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace talvero {
namespace qm_three_centre_product_test {
namespace {

using Vec = std::vector<double>;

// The shift enters d[0] and d[2], so sets made with different shifts differ and exchanging two of
// them changes the result. Equal arguments give equal sets.
std::vector<qm_radial_rec> tcp_records(int n, double shift) {
  std::vector<qm_radial_rec> r(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    qm_radial_rec& p = r[static_cast<std::size_t>(i)];
    p.d[0] = 0.7 + 0.05 * (i % 7) + shift;
    p.d[1] = 0.6 - 0.1 * (i % 4);
    p.d[2] = 0.1 * std::sin(1.0 + i + shift);
    p.d[3] = 0.02 * std::cos(2.0 + i);
    p.d[4] = 0.1 * (i % 3);
    p.form = i % 2;
    p.marks = 1;
  }
  return r;
}

// Input of one product block: the degrees on A, B and T, the records for the pairs A-T and B-T,
// one scale pair per degree for each atom, and one weight per degree of T. A positive full turns
// on the scales and cut-offs in the helpers below.
struct TcpCase {
  int la, lb, lt, full;
  std::vector<qm_radial_rec> at, bt;
  std::vector<qm_value_pair> sa, sb, st;
  Vec w;
};

TcpCase make_setup(int la, int lb, int lt, int full) {
  TcpCase s{la, lb, lt, full, tcp_records(40, 0.0), tcp_records(40, 0.13), {}, {}, {}, {}};
  // The tables cover degrees 0 to 3, enough for the highest degree 2 used here. The weights are
  // 0.7, 0.3, -0.1 and -0.5, so they also change sign between shells.
  for (int l = 0; l <= 3; ++l) {
    s.sa.push_back({0.9 + 0.1 * l, 1.1 - 0.05 * l});
    s.sb.push_back({1.2 - 0.1 * l, 0.8 + 0.1 * l});
    s.st.push_back({0.8 + 0.15 * l, 1.0});
    s.w.push_back(0.7 - 0.4 * l);
  }
  return s;
}

// Pair-factor exponents of A and B for the scaled form.
const double EA[4] = {0.35, 0.5, 0.25, 0.4}, EB[4] = {0.3, 0.45, 0.6, 0.2};

// Runs the plain or the scaled kernel on one setup. A negative rc_ab selects the plain product,
// zero the scaled form without a cut-off, and a positive value the scaled form with that cut-off.
// The block is stored with the function on A running fastest, and the orders 0, 1 and 2 give 1, 6
// and 21 blocks.
Vec product(const TcpCase& s, const double* A, const double* B, const double* T, int order, bool weights = true,
            double rc_ab = -1) {
  const int na = (s.la + 1) * (s.la + 1), nb = (s.lb + 1) * (s.lb + 1);
  Vec out(static_cast<std::size_t>(na * nb * (order == 0 ? 1 : order == 1 ? 6 : 21)));
  qm_three_centre_product_args a;
  a.out = out.data();
  a.pos_a = A;
  a.pos_b = B;
  a.pos_t = T;
  a.p_at = s.at.data();
  a.p_bt = s.bt.data();
  // The two pairs have different cut-offs, so a kernel that exchanged them would not match the
  // brute-force sum. That sum has to use the same values, 6.0 and 6.5.
  a.rc_at = s.full > 0 ? 6.0 : 0.0;
  a.rc_bt = s.full > 0 ? 6.5 : 0.0;
  // A null pointer stands for weights of 1, which the first test checks.
  a.w_t = weights ? s.w.data() : nullptr;
  if (s.full > 0) {
    a.s_a = s.sa.data();
    a.s_b = s.sb.data();
    a.s_t = s.st.data();
  }
  a.la = s.la;
  a.lb = s.lb;
  a.lt = s.lt;
  a.full_at = a.full_bt = s.full;
  a.order = order;
  if (rc_ab < 0) {
    qm_three_centre_product(a);
  } else {
    // The pair cut-off and the exponents are set only for the scaled call; the plain product takes
    // the arguments without them.
    a.rc_ab = rc_ab;
    a.e_a = EA;
    a.e_b = EB;
    qm_three_centre_product_scaled(a);
  }
  return out;
}

// The two-centre block between atom X and the third atom, used to rebuild the product by hand. T
// is the second centre in both uses, so its functions are the columns. The scales must be those of
// X for sx, while the third atom's come from the setup.
Vec element(const TcpCase& s, const std::vector<qm_radial_rec>& rec, const std::vector<qm_value_pair>& sx,
            const double* X, const double* T, int l, double rc) {
  Vec out(static_cast<std::size_t>((l + 1) * (l + 1) * (s.lt + 1) * (s.lt + 1)));
  qm_two_centre_args e;
  e.out = out.data();
  e.pos_a = X;
  e.pos_b = T;
  e.radial = rec.data();
  if (s.full > 0) {
    e.scale_a = sx.data();
    e.scale_b = s.st.data();
  }
  e.rc = rc;
  e.la = l;
  e.lb = s.lt;
  e.full = s.full;
  qm_two_centre_element(e);
  return out;
}

// The difference A - B is (1.3, -0.9, 1.3), a distance of about 2.05. The cut-offs chosen in the
// tests below are to be read against this number.
const double PA[3] = {0.4, -0.3, 1.1}, PB[3] = {-0.9, 0.6, -0.2}, PT[3] = {0.7, 1.3, -0.5};

TEST(QmThreeCentreProduct, BruteForceSumOuterProductAndWeights) {
  // The second setup has an s-only third atom and so reaches the outer-product branch at the end;
  // the third runs with full = -1, without scales and cut-offs.
  for (const TcpCase& s : {make_setup(1, 2, 1, 1), make_setup(2, 1, 0, 1), make_setup(2, 2, 1, -1)}) {
    const int na = (s.la + 1) * (s.la + 1), nb = (s.lb + 1) * (s.lb + 1), nt = (s.lt + 1) * (s.lt + 1);
    const Vec M = product(s, PA, PB, PT, 0);
    const Vec V1 = element(s, s.at, s.sa, PA, PT, s.la, s.full > 0 ? 6.0 : 0.0);
    const Vec V2 = element(s, s.bt, s.sb, PB, PT, s.lb, s.full > 0 ? 6.5 : 0.0);
    double worst = 0, size = 0;
    for (int i = 0; i < na; ++i)
      for (int j = 0; j < nb; ++j) {
        double x = 0;
        for (int t = 0; t < nt; ++t) {
          // The degree of function t is the whole part of its root: t = 0 gives 0, t = 1 to 3 give
          // 1 and t = 4 gives 2. The root of a perfect square is exact, so no offset is needed
          // here.
          const int l = static_cast<int>(std::sqrt(static_cast<double>(t)));
          // Both blocks share the column index t, and the weight depends only on the shell that t
          // belongs to.
          x += V1[i + na * t] * s.w[static_cast<std::size_t>(l)] * V2[j + nb * t];
        }
        worst = std::max(worst, std::fabs(x - M[i + na * j]));
        size = std::max(size, std::fabs(x));
      }
    EXPECT_LT(worst, 1e-15) << s.la << s.lb << s.lt;
    EXPECT_GT(size, 1e-3);
    // Null weights are weights 1.
    TcpCase ones = s;
    std::fill(ones.w.begin(), ones.w.end(), 1.0);
    const Vec M1 = product(ones, PA, PB, PT, 0), M0 = product(s, PA, PB, PT, 0, false);
    // Exact equality is asked for, since a factor of 1.0 does not change a floating-point number.
    for (std::size_t k = 0; k < M1.size(); ++k) EXPECT_EQ(M1[k], M0[k]);
    // With lt = 0 each two-centre block has a single column, so V1[i] and V2[j] are all of it and
    // the sum has one term.
    if (s.lt == 0) {  // outer product of the two columns times the weight
      for (int i = 0; i < na; ++i)
        for (int j = 0; j < nb; ++j) EXPECT_NEAR(M[i + na * j], s.w[0] * V1[i] * V2[j], 1e-15);
    }
  }
}

TEST(QmThreeCentreProduct, RotatingTheAtomsRotatesTheBlock) {
  const double ax[3] = {2.0 / 3, 1.0 / 3, -2.0 / 3};
  double Q[9];
  test::axis_rotation(Q, ax, 1.1);
  auto rot = [&](const double* p, double* q) {
    // Q is read by columns here, as the factors of p[0], p[1] and p[2] are Q[i], Q[i + 3] and Q[i
    // + 6].
    for (int i = 0; i < 3; ++i) q[i] = Q[i] * p[0] + Q[i + 3] * p[1] + Q[i + 6] * p[2];
  };
  double qa[3], qb[3], qt[3];
  rot(PA, qa);
  rot(PB, qb);
  rot(PT, qt);
  // One setup has the scales and cut-offs and one does not. Both depend on degrees and distances
  // only, so neither may disturb the rotation rule.
  for (const TcpCase& s : {make_setup(2, 1, 2, 1), make_setup(1, 1, 2, -1)}) {
    const int na = (s.la + 1) * (s.la + 1), nb = (s.lb + 1) * (s.lb + 1);
    const Vec M = product(s, PA, PB, PT, 0), MQ = product(s, qa, qb, qt, 0);
    const Vec Da = test::shell_rotation(Q, s.la), Db = test::shell_rotation(Q, s.lb);
    double worst = 0;
    for (int i = 0; i < na; ++i)
      for (int j = 0; j < nb; ++j) {
        double x = 0;
        // The rotation matrices are indexed by rows and the blocks by columns, so this sum is D_la
        // M D_lb^T with the transpose contained in the order of j and q.
        for (int p = 0; p < na; ++p)
          for (int q = 0; q < nb; ++q) x += Da[i * na + p] * M[p + na * q] * Db[j * nb + q];
        worst = std::max(worst, std::fabs(x - MQ[i + na * j]));
      }
    EXPECT_LT(worst, 1e-12) << s.full;
  }
}

TEST(QmThreeCentreProduct, DerivativesMatchDifferences) {
  // Plain products, and the scaled one without and inside its cut-off ramp
  // (|A - B| = 1.8 lies between 0.75 rc and rc for rc = 2.2).
  struct DCase { TcpCase s; double rc_ab; };
  // The values of rc_ab follow the helper's convention: -1 for the plain product, 0.0 for no
  // cut-off and 2.2 for the ramp, which then runs from 1.65 to 2.2.
  for (const DCase& dc : {DCase{make_setup(1, 2, 1, 1), -1}, DCase{make_setup(1, 1, 1, -1), -1},
                          DCase{make_setup(1, 2, 1, 1), 0.0}, DCase{make_setup(2, 1, 1, 1), 2.2}}) {
    const TcpCase& s = dc.s;
    const int nab = (s.la + 1) * (s.la + 1) * (s.lb + 1) * (s.lb + 1);
    const Vec G = product(s, PA, PB, PT, 1, true, dc.rc_ab), H = product(s, PA, PB, PT, 2, true, dc.rc_ab);
    // Coordinate c of atom x (0 A, 1 B) shifted to t.
    auto at = [&](int x, int c, double t, int order) {
      // The atoms are copied for each evaluation, so one displacement never carries over into the
      // next.
      double A[3] = {PA[0], PA[1], PA[2]}, B[3] = {PB[0], PB[1], PB[2]};
      (x == 0 ? A : B)[c] = t;
      return product(s, A, B, PT, order, true, dc.rc_ab);
    };
    for (int x = 0; x < 2; ++x)
      for (int c = 0; c < 3; ++c) {
        const double x0 = (x == 0 ? PA : PB)[c];
        // Every difference evaluates whole blocks and keeps one entry. With 36 entries that is 6 *
        // 36 * 7 = 1512 differences for one case, so larger degrees quickly make this test slow.
        for (int e = 0; e < nab; ++e) {
          const double fd = test::central_difference([&](double t) { return at(x, c, t, 0)[static_cast<std::size_t>(e)]; }, x0, 1e-3);
          EXPECT_NEAR(G[static_cast<std::size_t>((3 * x + c) * nab + e)], fd, 1e-9);
          // Second derivatives: differences of the first-derivative blocks.
          for (int y = 0; y < 2; ++y)
            for (int d = 0; d < 3; ++d) {
              const double hd = test::central_difference(
                  [&](double t) { return at(x, c, t, 1)[static_cast<std::size_t>((3 * y + d) * nab + e)]; }, x0, 1e-3);
              int blk;
              // Pairs on one atom use the packed triangle, blocks 0 to 5 for A and 15 to 20 for B:
              // y and x of B give 15 + 1 + 0 = 16. Mixed pairs use 6 + 3 * b + a with a on A and b
              // on B: y of A with z of B gives 6 + 6 + 1 = 13, also when B was displaced first.
              if (x == y) {
                const int hi = std::max(c, d), lo = std::min(c, d);
                blk = (x == 0 ? 0 : 15) + hi * (hi + 1) / 2 + lo;
              } else {
                const int a = x == 0 ? c : d, b = x == 0 ? d : c;
                blk = 6 + 3 * b + a;
              }
              EXPECT_NEAR(H[static_cast<std::size_t>(blk * nab + e)], hd, 1e-8) << x << c << y << d;
            }
        }
      }
  }
}

TEST(QmThreeCentreProduct, ScaledFormIsTheProductTimesThePairFactor) {
  // The distance is used twice: in the written-out factor and, further down, as the cut-off
  // itself, which places the pair exactly on the limit where the result has to be zero.
  const double r = std::sqrt((PA[0] - PB[0]) * (PA[0] - PB[0]) + (PA[1] - PB[1]) * (PA[1] - PB[1]) +
                             (PA[2] - PB[2]) * (PA[2] - PB[2]));
  for (const TcpCase& s : {make_setup(1, 2, 1, 1), make_setup(2, 0, 2, 1)}) {
    const int na = (s.la + 1) * (s.la + 1), nb = (s.lb + 1) * (s.lb + 1);
    const Vec M = product(s, PA, PB, PT, 0), S = product(s, PA, PB, PT, 0, true, 0.0);
    for (int j = 0; j < nb; ++j)
      for (int i = 0; i < na; ++i) {
        // Recovers the degree of each function, which selects its exponent. Index 3 gives
        // sqrt(3.5) = 1.87 and degree 1, index 4 gives sqrt(4.5) = 2.12 and degree 2.
        const int ka = static_cast<int>(std::sqrt(i + 0.5)), kb = static_cast<int>(std::sqrt(j + 0.5));
        // The exponent of the pair is the harmonic mean of the two. Degrees 1 on A and 2 on B give
        // 2 * 0.5 * 0.6 / 1.1 = 0.545, and at a distance of 2.05 a factor of about 0.33.
        const double t = 2 * EA[ka] * EB[kb] / (EA[ka] + EB[kb]);
        EXPECT_NEAR(S[static_cast<std::size_t>(i + na * j)], M[static_cast<std::size_t>(i + na * j)] * std::exp(-t * r),
                    1e-15);
      }
    // At and beyond the cut-off the form and its derivatives vanish.
    for (int order = 0; order <= 2; ++order)
      for (double v : product(s, PA, PB, PT, order, true, r)) EXPECT_EQ(v, 0.0);
    // Rotating the three atoms rotates the block.
    const double ax[3] = {1.0 / 3, 2.0 / 3, 2.0 / 3};
    double Q[9];
    test::axis_rotation(Q, ax, -0.8);
    double qa[3], qb[3], qt[3];
    for (int k = 0; k < 3; ++k) {
      qa[k] = Q[k] * PA[0] + Q[k + 3] * PA[1] + Q[k + 6] * PA[2];
      qb[k] = Q[k] * PB[0] + Q[k + 3] * PB[1] + Q[k + 6] * PB[2];
      qt[k] = Q[k] * PT[0] + Q[k + 3] * PT[1] + Q[k + 6] * PT[2];
    }
    // With a cut-off of 4.0 the ramp would start at 3.0, beyond the distance of 2.05, so this
    // compares blocks below the ramp. The pair factor is the same for all functions of a shell,
    // and the rotation mixes functions within a shell only, so the scaled block still turns like
    // the plain one.
    const Vec SQ = product(s, qa, qb, qt, 0, true, 4.0), S4 = product(s, PA, PB, PT, 0, true, 4.0);
    const Vec Da = test::shell_rotation(Q, s.la), Db = test::shell_rotation(Q, s.lb);
    double worst = 0, size = 0;
    for (int i = 0; i < na; ++i)
      for (int j = 0; j < nb; ++j) {
        double x = 0;
        for (int p = 0; p < na; ++p)
          for (int q = 0; q < nb; ++q) x += Da[static_cast<std::size_t>(i * na + p)] * S4[static_cast<std::size_t>(p + na * q)] *
                                             Db[static_cast<std::size_t>(j * nb + q)];
        worst = std::max(worst, std::fabs(x - SQ[static_cast<std::size_t>(i + na * j)]));
        size = std::max(size, std::fabs(x));
      }
    EXPECT_LT(worst, 1e-12);
    // Makes sure that the factor has not shrunk the block so far that the error bound above would
    // hold for any values.
    EXPECT_GT(size, 1e-4);
  }
}

// Degrees and the three record sets of a chain T-A-B-T. The degrees la and lb belong to the atoms
// summed over, and lt to the block that is returned.
struct ChainCase {
  int la, lb, lt;
  std::vector<qm_radial_rec> ta, tb, ab;
};

// Evaluates the chain block. Both its sides run over the functions on T, hence nt * nt values per
// block, with 1, 6 or 21 blocks for the orders 0, 1 and 2.
Vec chain(const ChainCase& c, const double* A, const double* B, const double* T, int order) {
  const int nt = (c.lt + 1) * (c.lt + 1);
  Vec out(static_cast<std::size_t>(nt * nt * (order == 0 ? 1 : order == 1 ? 6 : 21)));
  qm_three_centre_chain_args a;
  a.out = out.data();
  a.pos_a = A;
  a.pos_b = B;
  a.pos_t = T;
  a.p_ta = c.ta.data();
  a.p_tb = c.tb.data();
  a.p_ab = c.ab.data();
  // Only the pairs A-B and T-A get a cut-off here. The brute-force blocks in the test repeat these
  // values and use 0.0 for T-B.
  a.rc_ab = 6.0;
  a.rc_ta = 7.0;
  a.la = c.la;
  a.lb = c.lb;
  a.lt = c.lt;
  a.order = order;
  qm_three_centre_chain(a);
  return out;
}

// A two-centre block without scales, with the functions on X as rows. It supplies the three
// factors from which the chain is rebuilt.
Vec plain_element(const std::vector<qm_radial_rec>& rec, const double* X, const double* Y, int lx, int ly, double rc) {
  Vec out(static_cast<std::size_t>((lx + 1) * (lx + 1) * (ly + 1) * (ly + 1)));
  qm_two_centre_args e;
  e.out = out.data();
  e.pos_a = X;
  e.pos_b = Y;
  e.radial = rec.data();
  e.rc = rc;
  e.la = lx;
  e.lb = ly;
  qm_two_centre_element(e);
  return out;
}

TEST(QmThreeCentreProduct, ChainElement) {
  // The three sets of a case have different shifts, so exchanging two links of the chain would
  // show. In the second case lb = 0 reduces atom B to a single function.
  const ChainCase cases[] = {{1, 2, 1, tcp_records(40, 0.0), tcp_records(40, 0.1), tcp_records(40, 0.2)},
                             {2, 0, 2, tcp_records(40, 0.05), tcp_records(40, 0.15), tcp_records(40, 0.25)}};
  for (const ChainCase& c : cases) {
    const int na = (c.la + 1) * (c.la + 1), nb = (c.lb + 1) * (c.lb + 1), nt = (c.lt + 1) * (c.lt + 1);
    const Vec M = chain(c, PA, PB, PT, 0);
    // T is the first centre in ta and in tb, so r and q are row indices in both, while i and j are
    // the summed functions on A and B.
    const Vec ta = plain_element(c.ta, PT, PA, c.lt, c.la, 7.0), ab = plain_element(c.ab, PA, PB, c.la, c.lb, 6.0);
    const Vec tb = plain_element(c.tb, PT, PB, c.lt, c.lb, 0.0);
    double worst = 0, asym = 0;
    for (int r = 0; r < nt; ++r)
      for (int q = 0; q < nt; ++q) {
        double x = 0;
        for (int i = 0; i < na; ++i)
          for (int j = 0; j < nb; ++j)
            x += ta[static_cast<std::size_t>(r + nt * i)] * ab[static_cast<std::size_t>(i + na * j)] *
                 tb[static_cast<std::size_t>(q + nt * j)];
        worst = std::max(worst, std::fabs(x - M[static_cast<std::size_t>(r + nt * q)]));
        // The two ends of the chain use different records and pass through different atoms, so the
        // block differs from its transpose. The bound on this difference proves that the
        // comparison above would notice exchanged sides.
        asym = std::max(asym, std::fabs(M[static_cast<std::size_t>(r + nt * q)] - M[static_cast<std::size_t>(q + nt * r)]));
      }
    EXPECT_LT(worst, 1e-14);
    EXPECT_GT(asym, 1e-6);  // in general not symmetric
    // Derivatives against differences of the value and of the first derivatives.
    const int n = nt * nt;
    const Vec G = chain(c, PA, PB, PT, 1), H = chain(c, PA, PB, PT, 2);
    // T stays fixed: the derivative blocks are for A and B only, so these two are the atoms to
    // displace.
    auto at = [&](int x, int k, double t, int order) {
      double P[2][3] = {{PA[0], PA[1], PA[2]}, {PB[0], PB[1], PB[2]}};
      P[x][k] = t;
      return chain(c, P[0], P[1], PT, order);
    };
    double w1 = 0, w2 = 0;
    for (int x = 0; x < 2; ++x)
      for (int k = 0; k < 3; ++k) {
        const double x0 = (x == 0 ? PA : PB)[k], h = 1e-4;
        // Four evaluations per coordinate serve all entries: the displaced values test the first
        // derivatives and the displaced gradients the second ones.
        const Vec vp = at(x, k, x0 + h, 0), vm = at(x, k, x0 - h, 0);
        const Vec gp = at(x, k, x0 + h, 1), gm = at(x, k, x0 - h, 1);
        for (int e = 0; e < n; ++e) {
          const std::size_t ue = static_cast<std::size_t>(e);
          w1 = std::max(w1, std::fabs((vp[ue] - vm[ue]) / (2 * h) - G[static_cast<std::size_t>((3 * x + k) * n) + ue]));
          for (int y = 0; y < 2; ++y)
            for (int d = 0; d < 3; ++d) {
              int blk;
              if (x == y) {
                // Sorting k and d makes both orders of differentiation read the same stored block.
                // Two x coordinates of B, for example, give 15 + 0 + 0 = 15.
                const int hi = std::max(k, d), lo = std::min(k, d);
                blk = (x == 0 ? 0 : 15) + hi * (hi + 1) / 2 + lo;
              } else {
                // The factor 3 belongs to the coordinate of B and the rest to that of A, so x of A
                // with z of B is block 12 from either side.
                blk = 6 + 3 * (x == 0 ? d : k) + (x == 0 ? k : d);
              }
              const std::size_t g = static_cast<std::size_t>((3 * y + d) * n) + ue;
              w2 = std::max(w2, std::fabs((gp[g] - gm[g]) / (2 * h) - H[static_cast<std::size_t>(blk * n) + ue]));
            }
        }
      }
    EXPECT_LT(w1, 1e-8);
    // The second derivatives get the looser bound, as they are compared with differences of
    // gradients.
    EXPECT_LT(w2, 1e-7);
  }
}

} // namespace
}  // namespace qm_three_centre_product_test
} // namespace talvero
