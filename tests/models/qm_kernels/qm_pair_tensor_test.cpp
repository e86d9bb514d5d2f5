// Field term of the one-centre tensor (s and p functions on the centre):
// its first and second derivatives against central differences of every
// element, covariance under a rotation of both atoms (the p functions turn
// with the Cartesian rotation), and zero beyond the cut-off; marked records
// whose scales were left at 0 give finite tensors (the scale mean 0/0 is
// taken as 0) in the field term and in the pair and hybrid tensors; the
// first and second derivatives of the pair and hybrid tensors with d
// functions, inside the cut-off's switching range and without a cut-off.
#include "models/qm_kernels/qm_pair_blocks.hpp"
#include "models/qm_kernels/qm_pair_tensor.hpp"
#include "models/qm_kernels/qm_radial.hpp"
#include "models/qm_params/qm_lists.hpp"

#include "finite_difference.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace talvero {
namespace qm_pair_tensor_test {
namespace {

using Vec = std::vector<double>;

// Packed index of a symmetric pair, the same for either order: pn(2, 1) = pn(1, 2) = 4. Nested
// calls turn four function indices into the offset of a tensor element.
long long pn(long long i, long long j) { return std::max(i, j) * (std::max(i, j) + 1) / 2 + std::min(i, j); }

// One set of inputs for the field term, held as members so that the pointers tensor() hands over
// stay valid during the call.
struct Fixture {
  std::vector<qm_radial_rec> records;
  qm_value_pair scale[2] = {{0.9, 1.1}, {1.2, 0.8}};
  qm_value_pair values = {1.1, 0.9};
  Fixture() {
    // The list length for L = 1 fixes how many records the tensor call is given; tensor() has to
    // use the same L.
    const int n = qm_list_vb(nullptr, 1);
    // The periods 7, 5, 3 and 2 make neighbouring records differ, so a term that picks up the
    // wrong record changes the result. Record 8 has d[0] = 0.85 and d[1] = 0.3 - 0.04 * 3 = 0.18.
    for (int q = 0; q < n; ++q) {
      qm_radial_rec r{};
      r.d[0] = 0.8 + 0.05 * (q % 7);
      r.d[1] = 0.3 - 0.04 * (q % 5);
      r.d[2] = 0.02 * (q % 3);
      r.d[3] = 0.01 * (q % 2);
      r.d[4] = 0.1 * (q % 2);
      r.form = q % 2;
      r.marks = 1;
      records.push_back(r);
    }
  }
  // The default cut-off of 6 lies far beyond the 1.56 between the two positions used in the
  // derivative and rotation tests; the rotation test passes a shorter one to get zeros.
  Vec tensor(const double* a, const double* b, int order, double rc = 6.0) const {
    // Four functions make 10 packed pairs and 10 * 11 / 2 = 55 packed pairs of pairs. Order 1
    // stores three such blocks one after the other, order 2 stores six.
    Vec out(static_cast<std::size_t>(55 * (order == 0 ? 1 : order == 1 ? 3 : 6)));
    qm_pair_tensor_args t;
    t.out = out.data();
    t.pos_a = a;
    t.pos_b = b;
    t.records = records.data();
    t.scale = scale;
    t.values = &values;
    t.rc = rc;
    t.L = 1;
    t.kmax = 4;
    t.order = order;
    qm_pair_2e_tensor(t);
    return out;
  }
};

TEST(QmPairTensor, DerivativesAgainstCentralDifferences) {
  const Fixture f;
  const double a[3] = {0.2, -0.3, 0.5}, b[3] = {1.1, 0.6, -0.4};
  // Order 1 gives the gradient with respect to atom a, order 2 the packed second derivatives; both
  // are compared with differences of the next lower order.
  const Vec g = f.tensor(a, b, 1), h = f.tensor(a, b, 2);
  double largest = 0;
  for (int p = 0; p < 3; ++p)
    for (int e = 0; e < 55; ++e) {
      // Builds a function of one coordinate: atom a moves along axis p, and element e of component
      // comp comes back. The inner lambda copies order and comp because it outlives the call that
      // made it; p and e are still in scope by reference.
      auto at = [&](int order, int comp) {
        return [&, order, comp](double x) {
          double s[3] = {a[0], a[1], a[2]};
          s[p] = x;
          return f.tensor(s, b, order)[static_cast<std::size_t>(55 * comp + e)];
        };
      };
      EXPECT_NEAR(g[static_cast<std::size_t>(55 * p + e)], test::central_difference(at(0, 0), a[p], 1e-3), 1e-8)
          << p << " " << e;
      // Tracks the largest derivative, so that the comparison can't pass merely because all
      // elements are zero.
      largest = std::max(largest, std::fabs(g[static_cast<std::size_t>(55 * p + e)]));
      // An off-diagonal component is checked from both sides: xy once as the x difference of the y
      // gradient and once as the y difference of the x gradient.
      for (int k = 0; k < 3; ++k) {
        // Packed position of the second derivative, giving the order xx, xy, yy, xz, yz, zz; p = 2
        // and k = 0 give 3, which is xz.
        const int c = std::max(p, k) * (std::max(p, k) + 1) / 2 + std::min(p, k);
        EXPECT_NEAR(h[static_cast<std::size_t>(55 * c + e)], test::central_difference(at(1, k), a[p], 1e-3), 1e-7)
            << p << k << " " << e;
      }
    }
  EXPECT_GT(largest, 1e-3);
}

// Rotating both atoms has to give the same tensor as rotating the functions of the unrotated one,
// so t1 is rebuilt from t0 alone.
TEST(QmPairTensor, RotationCovarianceAndCutoff) {
  const Fixture f;
  const double a[3] = {0.2, -0.3, 0.5}, b[3] = {1.1, 0.6, -0.4};
  // Rotation by 0.8 about (1, 2, 2)/3.
  const double n[3] = {1.0 / 3, 2.0 / 3, 2.0 / 3}, c = std::cos(0.8), s = std::sin(0.8);
  double R[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      // Sign of the cross-product part of the axis-angle formula: -1 for (0,1), (1,2) and (2,0),
      // +1 for the reversed pairs. R[0][1] thus holds -s * n[2].
      const double eps = (i == j) ? 0.0 : ((3 + j - i) % 3 == 1 ? -1.0 : 1.0);
      // The third axis for i != j. On the diagonal k can be 3 or -1, so the conditional in the
      // next statement has to keep n[k] from being read there.
      const int k = 3 - i - j;
      R[i][j] = c * (i == j) + (1 - c) * n[i] * n[j] + (i == j ? 0.0 : s * eps * n[k]);
    }
  auto turn = [&](const double* x, double* y) {
    for (int i = 0; i < 3; ++i) y[i] = R[i][0] * x[0] + R[i][1] * x[1] + R[i][2] * x[2];
  };
  double ra[3], rb[3];
  turn(a, ra);
  turn(b, rb);
  const Vec t0 = f.tensor(a, b, 0), t1 = f.tensor(ra, rb, 0);
  // Function transformation: s stays, p (z, x, y) turns with R.
  const int axis[4] = {-1, 2, 0, 1};
  // D is the rotation in the function basis: s is left alone and the p block is R with rows and
  // columns reordered by axis, so D[1][2], z with x, is R[2][0].
  double D[4][4] = {};
  D[0][0] = 1.0;
  for (int i = 1; i < 4; ++i)
    for (int j = 1; j < 4; ++j) D[i][j] = R[axis[i]][axis[j]];
  // Packed bra and ket pairs are enough, since each pair is symmetric; 10 by 10 combinations reach
  // all 55 stored elements.
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j <= i; ++j)
      for (int k = 0; k < 4; ++k)
        for (int l = 0; l <= k; ++l) {
          // The sum must run over full, unpacked index ranges because D is not symmetric; pn folds
          // each of the 256 index sets onto its stored element.
          double want = 0;
          for (int p = 0; p < 4; ++p)
            for (int q = 0; q < 4; ++q)
              for (int r = 0; r < 4; ++r)
                for (int u = 0; u < 4; ++u)
                  want += D[i][p] * D[j][q] * D[k][r] * D[l][u] * t0[static_cast<std::size_t>(pn(pn(p, q), pn(r, u)))];
          EXPECT_NEAR(t1[static_cast<std::size_t>(pn(pn(i, j), pn(k, l)))], want, 1e-12) << i << j << k << l;
        }
  // Beyond the cut-off every element is zero.
  const Vec far = f.tensor(a, b, 0, 1.0);
  // The distance of 1.56 exceeds the cut-off of 1, and the zeros are exact, not merely small.
  EXPECT_TRUE(std::all_of(far.begin(), far.end(), [](double x) { return x == 0.0; }));
}

TEST(QmPairTensor, ZeroScalesOfMarkedRecordsGiveFiniteTensors) {
  const double a[3] = {0.1, -0.2, 0.3}, b[3] = {1.4, 0.9, 2.2};
  auto finite = [](const Vec& v) { return std::all_of(v.begin(), v.end(), [](double x) { return std::isfinite(x); }); };
  // Field term of the one-centre tensor.
  Fixture f;
  // Zeroing both the scales and the values makes every scale mean 0/0 for the marked records, and
  // a NaN from it would spread into the tensor.
  f.scale[0] = f.scale[1] = {0.0, 0.0};
  f.values = {0.0, 0.0};
  EXPECT_TRUE(finite(f.tensor(a, b, 0)));
  EXPECT_TRUE(finite(f.tensor(a, b, 1)));
  // Pair tensor of two s,p atoms and the hybrid tensor of an s,p atom and a
  // d atom, every record marked and every scale 0.
  std::vector<qm_radial_rec> records(static_cast<std::size_t>(
      std::max(qm_pair_2e_block_records(1, 1), qm_pair_2e_hybrid_block_records(1, 2))));
  // The vector is sized for the larger of the two record counts, so the pair call and the hybrid
  // call can both read from it.
  for (std::size_t i = 0; i < records.size(); ++i) {
    records[i] = qm_radial_rec{};
    records[i].d[0] = 0.7 + 0.03 * static_cast<double>(i % 5);
    records[i].d[1] = 0.2;
    records[i].marks = 1;
  }
  const double zeros[4] = {0, 0, 0, 0};
  // Two s,p atoms: 10 packed pairs on each side, 10 * 10 = 100 elements.
  Vec pair(100, -1.0);
  qm_pair_block_args p;
  p.out = pair.data();
  p.pos_a = a;
  p.pos_b = b;
  p.records = records.data();
  p.scale_a = zeros;
  p.scale_b = zeros;
  p.la = p.lb = 1;
  qm_pair_2e_block(p);
  EXPECT_TRUE(finite(pair));
  const qm_value_pair none[3] = {{0, 0}, {0, 0}, {0, 0}};
  // Four functions on a, nine on b, and 9 * 10 / 2 = 45 packed pairs on b: 4 * 9 * 45 = 1620
  // elements.
  Vec hybrid(4 * 9 * 45, -1.0);
  qm_hybrid_block_args h;
  h.out = hybrid.data();
  h.pos_a = a;
  h.pos_b = b;
  h.records = records.data();
  h.scale_a = none;
  h.scale_b = none;
  h.la = 1;
  h.lb = 2;
  qm_pair_2e_hybrid_block(h);
  EXPECT_TRUE(finite(hybrid));
}

// The plain hybrid tensor ignores the per-shell scales it is given: it is
// the tensor without scales, which scales do change.
TEST(QmPairTensor, PlainHybridTensorIgnoresTheScales) {
  const double a[3] = {0.1, -0.2, 0.3}, b[3] = {1.4, 0.9, 2.2};
  std::vector<qm_radial_rec> records(static_cast<std::size_t>(qm_pair_2e_hybrid_block_records(1, 2)));
  for (std::size_t i = 0; i < records.size(); ++i) {
    records[i] = qm_radial_rec{};
    records[i].d[0] = 0.7 + 0.03 * static_cast<double>(i % 5);
    records[i].d[1] = 0.2;
    // The mark is what brings the scales into play; the last check of this test depends on it.
    records[i].marks = 1;
  }
  // One entry per shell, so la + 1 = 2 for a and lb + 1 = 3 for b, all away from 1.
  const qm_value_pair sa[2] = {{1.3, 0.7}, {0.8, 1.2}}, sb[3] = {{1.1, 0.9}, {0.9, 1.3}, {1.2, 0.6}};
  Vec scaled(4 * 9 * 45), unscaled(scaled.size()), plain(scaled.size());
  // One argument struct serves three calls, and their order matters: the unscaled call has to run
  // before scale_a and scale_b are set, while the plain call has to run after.
  qm_hybrid_block_args h;
  h.pos_a = a;
  h.pos_b = b;
  h.records = records.data();
  h.la = 1;
  h.lb = 2;
  h.out = unscaled.data();
  qm_pair_2e_hybrid_block(h);
  h.scale_a = sa;
  h.scale_b = sb;
  h.out = scaled.data();
  qm_pair_2e_hybrid_block(h);
  h.out = plain.data();
  qm_pair_2e_hybrid_block_plain(h);
  // Exact equality: the plain form must do the same arithmetic as the call without scales, not
  // just agree to rounding.
  EXPECT_EQ(plain, unscaled);
  double change = 0.0;
  for (std::size_t k = 0; k < scaled.size(); ++k) change = std::max(change, std::fabs(scaled[k] - unscaled[k]));
  // Shows that these scales do alter the ordinary tensor; without this the equality above would
  // prove nothing.
  EXPECT_GT(change, 1e-3);
}

// The cases cover both tensor kinds, each with the d shell on either atom, with both orientations
// and with and without a cut-off.
TEST(QmPairTensor, PairAndHybridDerivativesWithDFunctions) {
  struct Case {
    bool hybrid;
    int la, lb, orient;
    double rc;
  } const cases[] = {{false, 2, 1, 1, 3.0}, {false, 1, 2, -1, 0.0}, {true, 2, 1, 1, 0.0}, {true, 1, 2, -1, 3.0}};
  const Vec a0 = {0.1, -0.2, 0.3};
  const double b[3] = {1.4, 0.9, 2.2};  // r = 2.55: inside 0.75 rc .. rc for rc = 3
  for (const Case& c : cases) {
    const int n = c.hybrid ? qm_pair_2e_hybrid_block_records(c.la, c.lb) : qm_pair_2e_block_records(c.la, c.lb);
    std::vector<qm_radial_rec> records(static_cast<std::size_t>(n));
    // Marks stay at zero here and no scales are set, so the test looks at the radial and angular
    // derivatives only.
    for (int i = 0; i < n; ++i) {
      qm_radial_rec& r = records[static_cast<std::size_t>(i)];
      r = qm_radial_rec{};
      r.d[0] = 0.6 + 0.05 * (i % 7);
      r.d[1] = 0.4 - 0.07 * (i % 5);
      r.d[2] = 0.03 * (i % 3);
      r.d[3] = 0.02 * (i % 2);
    }
    const long long nA = (c.la + 1) * (c.la + 1), nB = (c.lb + 1) * (c.lb + 1);
    // For la = 2 and lb = 1 (9 and 4 functions) the hybrid tensor has 9 * 4 * 10 = 360 elements
    // and the pair tensor 45 * 10 = 450.
    const std::size_t size = static_cast<std::size_t>(c.hybrid ? nA * nB * nB * (nB + 1) / 2
                                                               : nA * (nA + 1) / 2 * (nB * (nB + 1) / 2));
    // Hides the two argument structs behind one function of position and order. Components follow
    // one another, so element e of component k is at k * size + e.
    auto tensor = [&](const Vec& a, int order) {
      Vec out(size * (order == 0 ? 1 : order == 1 ? 3 : 6), 0.0);
      if (c.hybrid) {
        qm_hybrid_block_args h;
        h.out = out.data();
        h.pos_a = a.data();
        h.pos_b = b;
        h.records = records.data();
        h.rc = c.rc;
        h.la = c.la;
        h.lb = c.lb;
        h.orient = c.orient;
        h.order = order;
        qm_pair_2e_hybrid_block(h);
      } else {
        qm_pair_block_args p;
        p.out = out.data();
        p.pos_a = a.data();
        p.pos_b = b;
        p.records = records.data();
        p.rc = c.rc;
        p.la = c.la;
        p.lb = c.lb;
        p.orient = c.orient;
        p.order = order;
        qm_pair_2e_block(p);
      }
      return out;
    };
    const Vec d1 = tensor(a0, 1), d2 = tensor(a0, 2);
    double largest = 0;
    for (std::size_t k = 0; k < 3; ++k) {
      // Differentiates the whole tensor of the given order along axis k in one go, which needs
      // four evaluations instead of four per element.
      auto fd = [&](int order) {
        auto shifted = [&](double t) {
          Vec a = a0;
          a[k] += t;
          return tensor(a, order);
        };
        const double h = 1e-3;
        const Vec p1 = shifted(h), m1 = shifted(-h), p2 = shifted(2 * h), m2 = shifted(-2 * h);
        Vec d(p1.size());
        // Five-point formula: a linear function gives (16h - 4h) / 12h = 1, and the cubic terms
        // 16h^3 - 16h^3 cancel, which leaves an error of order h^4.
        for (std::size_t e = 0; e < d.size(); ++e) d[e] = (8 * (p1[e] - m1[e]) - (p2[e] - m2[e])) / (12 * h);
        return d;
      };
      const Vec f0 = fd(0), f1 = fd(1);
      for (std::size_t e = 0; e < size; ++e) {
        // The bound is absolute for small elements and relative for large ones.
        EXPECT_NEAR(d1[k * size + e], f0[e], 1e-8 * (1 + std::fabs(f0[e]))) << c.hybrid << " " << k << " " << e;
        largest = std::max(largest, std::fabs(f0[e]));
      }
      // Starting j at k visits each packed second derivative once. For j = 2 and k = 1 the
      // position is 4, compared with the y difference of the z gradient.
      for (std::size_t j = k; j < 3; ++j)
        for (std::size_t e = 0; e < size; ++e) {
          const double ref = f1[j * size + e];
          EXPECT_NEAR(d2[(j * (j + 1) / 2 + k) * size + e], ref, 1e-8 * (1 + std::fabs(ref)))
              << c.hybrid << " " << j << k << " " << e;
        }
    }
    EXPECT_GT(largest, 1e-3);
  }
}

// Unmarked records with varied coefficients: record 8 gets 0.65, 0.19, 0.06 and 0. Everything not
// set here stays zero, so no scales are needed with them.
std::vector<qm_radial_rec> plain_records(int n) {
  std::vector<qm_radial_rec> records(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    qm_radial_rec& r = records[static_cast<std::size_t>(i)];
    r = qm_radial_rec{};
    r.d[0] = 0.6 + 0.05 * (i % 7);
    r.d[1] = 0.4 - 0.07 * (i % 5);
    r.d[2] = 0.03 * (i % 3);
    r.d[3] = 0.02 * (i % 2);
  }
  return records;
}

TEST(QmPairTensor, ProductTensorDerivativesOrientationsAndTheSsElement) {
  const Vec a0 = {0.1, -0.2, 0.3};
  const double b[3] = {1.4, 0.9, 2.2};
  for (const int la : {1, 2}) {
    // Runs (1, 2) and (2, 1), so the d shell sits once on each atom.
    const int lb = 3 - la;
    const std::vector<qm_radial_rec> records = plain_records(qm_pair_product_2e_block_records(la, lb));
    const long long nA = (la + 1) * (la + 1), nB = (lb + 1) * (lb + 1);
    // Both pairs of this tensor join a function of a with one of b: 4 * 9 = 36 products, packed to
    // 36 * 37 / 2 = 666 elements.
    const std::size_t size = static_cast<std::size_t>(nA * nB * (nA * nB + 1) / 2);
    auto tensor = [&](const Vec& a, int order, int orient) {
      Vec out(size * (order == 0 ? 1 : order == 1 ? 3 : 6), 0.0);
      qm_hybrid_block_args h;
      h.out = out.data();
      h.pos_a = a.data();
      h.pos_b = b;
      h.records = records.data();
      h.rc = 3.0;
      h.la = la;
      h.lb = lb;
      h.orient = orient;
      h.order = order;
      qm_pair_product_2e_block(h);
      return out;
    };
    // The two orientations hold the same numbers under the two composite
    // numberings.
    const Vec t = tensor(a0, 0, 1), u = tensor(a0, 0, -1);
    // Orientation 1 numbers a product as y * nA + x, orientation -1 as x * nB + y. With nA = 4 and
    // nB = 9, x = 1 and y = 2 become 9 and 11. The full loops also visit swapped products, which
    // pn maps to the same element.
    for (long long x1 = 0; x1 < nA; ++x1)
      for (long long y1 = 0; y1 < nB; ++y1)
        for (long long x2 = 0; x2 < nA; ++x2)
          for (long long y2 = 0; y2 < nB; ++y2)
            EXPECT_EQ(t[static_cast<std::size_t>(pn(y1 * nA + x1, y2 * nA + x2))],
                      u[static_cast<std::size_t>(pn(x1 * nB + y1, x2 * nB + y2))]);
    const Vec d1 = tensor(a0, 1, 1), d2 = tensor(a0, 2, 1);
    double largest = 0;
    for (std::size_t k = 0; k < 3; ++k) {
      // Same five-point scheme as for the pair and hybrid tensors, with the orientation held at 1
      // so that elements keep their places.
      auto fd = [&](int order) {
        auto shifted = [&](double s) {
          Vec a = a0;
          a[k] += s;
          return tensor(a, order, 1);
        };
        const double h = 1e-3;
        const Vec p1 = shifted(h), m1 = shifted(-h), p2 = shifted(2 * h), m2 = shifted(-2 * h);
        Vec d(p1.size());
        for (std::size_t e = 0; e < d.size(); ++e) d[e] = (8 * (p1[e] - m1[e]) - (p2[e] - m2[e])) / (12 * h);
        return d;
      };
      const Vec f0 = fd(0), f1 = fd(1);
      for (std::size_t e = 0; e < size; ++e) {
        EXPECT_NEAR(d1[k * size + e], f0[e], 1e-8 * (1 + std::fabs(f0[e]))) << la << " " << k << " " << e;
        largest = std::max(largest, std::fabs(f0[e]));
      }
      for (std::size_t j = k; j < 3; ++j)
        for (std::size_t e = 0; e < size; ++e) {
          // f1 holds three blocks, the k difference of each gradient component; block j is the
          // reference for second derivative (j, k).
          const double ref = f1[j * size + e];
          EXPECT_NEAR(d2[(j * (j + 1) / 2 + k) * size + e], ref, 1e-8 * (1 + std::fabs(ref))) << la << j << k;
        }
    }
    EXPECT_GT(largest, 1e-3);
  }
  // s on both atoms: one element, the one radial term.
  const std::vector<qm_radial_rec> one = plain_records(1);
  // Has to hold before one[0] is used, since the vector was made with a single record.
  ASSERT_EQ(qm_pair_product_2e_block_records(0, 0), 1);
  double v = 0.0, r = 0.0;
  // Collects the squared distance; the root is taken in the call below.
  for (int c = 0; c < 3; ++c) r += (a0[c] - b[c]) * (a0[c] - b[c]);
  qm_pair_radial_term(&v, nullptr, nullptr, one[0], 1.0, 1.0, std::sqrt(r), 0.0);
  double out = 0.0;
  qm_hybrid_block_args h;
  h.out = &out;
  h.pos_a = a0.data();
  h.pos_b = b;
  h.records = one.data();
  // With l = 0 on both atoms the tensor has 1 * 2 / 2 = 1 element, so a single double is enough
  // for out.
  h.la = h.lb = 0;
  qm_pair_product_2e_block(h);
  EXPECT_NEAR(out, v, 1e-15);
}

// The hybrid tensor with a planted fault: its x derivative 1% too large.
void faulty_hybrid(const qm_hybrid_block_args& a) {
  qm_pair_2e_hybrid_block(a);
  // Orders 0 and 2 pass through unchanged, so the fault sits in the analytic gradient alone and
  // disagrees with both the values and the second derivatives.
  if (a.order != 1) return;
  const long long nA = (a.la + 1) * (a.la + 1), nB = (a.lb + 1) * (a.lb + 1);
  // The loop covers one component, and x is stored first, so y and z stay intact. For la = lb = 1
  // that is 4 * 4 * 10 = 160 elements.
  for (long long e = 0; e < nA * nB * nB * (nB + 1) / 2; ++e) a.out[e] *= 1.01;
}

// Reads the name and maximum of each tensor from the printed check, in print order: a line
// starting "Rxy: max=" yields the name Rxy and the number behind the equals sign.
std::vector<std::pair<std::string, double>> check_maxima(const std::string& out) {
  std::vector<std::pair<std::string, double>> m;
  // The first search accepts an R anywhere, as the output may open with one; later ones must
  // follow a line break.
  for (std::size_t at = out.find('R'); at != std::string::npos; at = out.find("\nR", at + 1)) {
    const std::size_t s = out[at] == '\n' ? at + 1 : at, c = out.find(": max=", s);
    if (c == std::string::npos) break;
    // The 6 skips the characters of ": max=", and atof stops at the end of the number.
    m.emplace_back(out.substr(s, c - s), std::atof(out.c_str() + c + 6));
  }
  return m;
}

TEST(QmPairTensor, HybridCheckPassesTheTensorAndCatchesAPlantedFault) {
  test::init_runtime();
  const std::vector<qm_radial_rec> records = plain_records(qm_pair_2e_hybrid_block_records(1, 1));
  // Not const, because the check takes a writable position; a[0] is compared afterwards to see
  // that it came back exactly.
  double a[3] = {0.1, -0.2, 0.3};
  const double b[3] = {1.4, 0.9, 2.2};
  const std::string good = test::capture_stdout([&] { qm_check_hybrid_block(a, b, records.data(), 1, 1, 1, 0.0); });
  const auto m = check_maxima(good);
  // Stops the test here if the count is off, since the loop below indexes twelve entries.
  ASSERT_EQ(m.size(), 12u) << good;
  // Each axis prints its gradient and then three second derivatives, so the gradient of axis k is
  // entry 4 * k.
  const char* names[12] = {"Rx", "Rxx", "Rxy", "Rxz", "Ry", "Ryx", "Ryy", "Ryz", "Rz", "Rzx", "Rzy", "Rzz"};
  for (int k = 0; k < 12; ++k) {
    EXPECT_EQ(m[k].first, names[k]);
    EXPECT_LT(m[k].second, 1e-6) << good;
  }
  EXPECT_EQ(a[0], 0.1);
  // Each tensor: nA nB = 16 rows of nB = 4 values.
  const std::size_t first = good.find("Rx: max="), second = good.find("Rxx: max=");
  // Cuts out the part printed for Rx, which ends where the Rxx line begins.
  const std::string block = good.substr(first, second - first);
  EXPECT_EQ(std::count(block.begin(), block.end(), '\n'), 17); // the max line and 16 rows
  // Same inputs as the good run, with only the tensor function replaced, so any change in the
  // maxima comes from the fault.
  const std::string bad =
      test::capture_stdout([&] { qm_check_hybrid_block_of(faulty_hybrid, a, b, records.data(), 1, 1, 1, 0.0); });
  const auto f = check_maxima(bad);
  ASSERT_EQ(f.size(), 12u) << bad;
  EXPECT_GT(f[0].second, 1e-4) << bad;  // Rx
  EXPECT_LT(f[4].second, 1e-6) << bad;  // Ry
  EXPECT_LT(f[8].second, 1e-6) << bad;  // Rz
  EXPECT_GT(f[1].second, 1e-4) << bad;  // Rxx: differences of the faulty x derivative
}

} // namespace
}  // namespace qm_pair_tensor_test
} // namespace talvero
