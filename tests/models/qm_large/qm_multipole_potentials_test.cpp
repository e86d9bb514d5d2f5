// Point multipoles between atoms and point potentials of one-centre
// distributions: the direct, axial (pair frame, rotated) and via-Cartesian
// spherical forms agree; charges give 1/r; the Cartesian gradient equals
// central differences of the interaction energy and sums to zero; a list of
// self entries changes nothing. Point potential blocks: 1/r for s shells,
// I/r with only the monopoles, zero monopoles in the two-set form, shell
// pair norms unchanged by rotation, symmetric one-set blocks; the one-centre
// potential far away is the atoms' electrons over r; the Cartesian pair
// Coulomb derivatives against central differences. The multipole-expansion
// pair block: far apart the interaction of the pair
// densities' moments with each channel's power of R, its derivatives
// against central differences.
#include "models/qm_large/qm_multipole_potentials.hpp"
#include "models/qm_large/qm_point_potentials.hpp"
#include "models/qm_large/qm_charges_multipoles.hpp"

#include "qm_sections.hpp"
#include "random_data.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace talvero {
namespace qm_multipole_potentials_test {

using Vec = std::vector<double>;

const Vec POS = {0.1, -0.2, 0.3, 2.9, 0.8, -0.4, -1.2, 3.1, 1.7};
constexpr int N = 3;

int nc(int l) { return (l + 1) * (l + 2) * (l + 3) / 6; }
int ns(int l) { return (l + 1) * (l + 1); }

struct Vectors {
  std::vector<Vec> data;
  std::vector<double*> ptr;
  std::vector<const double*> cptr;
  Vectors(const std::vector<int>& l, bool cart, unsigned seed, bool zero = false) {
    for (std::size_t i = 0; i < l.size(); ++i) {
      const int len = cart ? nc(l[i]) : ns(l[i]);
      data.push_back(zero ? Vec(len, 0.0) : test::random_vec(static_cast<std::size_t>(len), seed + 7 * i));
    }
    for (Vec& v : data) {
      ptr.push_back(v.data());
      cptr.push_back(v.data());
    }
  }
};

// Every atom lists every other atom once (the lower ones).
struct List {
  std::vector<int> partners, starts = {0};
  List() {
    for (int i = 0; i < N; ++i) {
      for (int e = 0; e < i; ++e) partners.push_back(e);
      starts.push_back(static_cast<int>(partners.size()));
    }
  }
};

TEST(QmMultipolePotentials, SphericalFormsAgree) {
  const double* a = POS.data();
  const double* b = POS.data() + 3;
  for (int la = 0; la <= 3; ++la)
    for (int lb = 0; lb <= 3; ++lb) {
      Vec T(ns(la) * ns(lb)), X(T.size());
      qm_sph_multipole_matrix(T.data(), a, b, la, lb);
      qm_sph_multipole_matrix_axial(X.data(), a, b, la, lb);
      for (std::size_t k = 0; k < T.size(); ++k) ASSERT_NEAR(X[k], T[k], 1e-12) << la << lb << " " << k;
    }
  // Two charges: 1/r.
  double t = 0;
  qm_cart_multipole_tensor(&t, a, b, 0, 0, 0);
  EXPECT_NEAR(t, 1.0 / std::sqrt(2.8 * 2.8 + 1.0 + 0.49), 1e-15);
  // Potentials through the spherical matrix and through Cartesian tensors.
  const std::vector<int> lv = {2, 3, 1}, lm = {1, 3, 0};
  const List list;
  const Vectors M(lm, false, 3u);
  Vectors V1(lv, false, 0u, true), V2(lv, false, 0u, true);
  qm_multipole_potentials_sph(V1.ptr.data(), M.cptr.data(), POS.data(), lv.data(), lm.data(), list.partners.data(),
                              list.starts.data(), N);
  qm_multipole_potentials_sph_via_cart(V2.ptr.data(), M.cptr.data(), POS.data(), lv.data(), lm.data(),
                                       list.partners.data(), list.starts.data(), N);
  for (int i = 0; i < N; ++i)
    for (int k = 0; k < ns(lv[i]); ++k) EXPECT_NEAR(V2.data[i][k], V1.data[i][k], 1e-12) << i << " " << k;
}

// x sum over atoms of Q . V(P), V from the Cartesian potential loop.
double cart_energy(const Vec& pos, const Vectors& P, const Vectors& Q, const std::vector<int>& lp,
                   const std::vector<int>& lq, double x) {
  const List list;
  Vectors V(lq, true, 0u, true);
  qm_multipole_potentials_cart(V.ptr.data(), P.cptr.data(), pos.data(), lq.data(), lp.data(), list.partners.data(),
                               list.starts.data(), N);
  double e = 0;
  for (int i = 0; i < N; ++i)
    for (int k = 0; k < nc(lq[i]); ++k) e += Q.data[i][k] * V.data[i][k];
  return x * e;
}

TEST(QmMultipolePotentials, CartesianGradientIsTheEnergyDerivative) {
  test::init_runtime();
  struct Case {
    std::vector<int> lp, lq;
    bool same;
  } cases[] = {{{1, 2, 0}, {1, 2, 0}, true}, {{3, 1, 2}, {0, 2, 1}, false}, {{0, 0, 0}, {0, 0, 0}, false}};
  for (const Case& c : cases) {
    const Vectors P(c.lp, true, 11u), Q(c.same ? c.lp : c.lq, true, c.same ? 11u : 23u);
    const double x = c.same ? 0.5 : 1.0;
    const List list;
    Vec g(3 * N, 0.0);
    qm_multipole_gradient_cart(g.data(), P.cptr.data(), Q.cptr.data(), POS.data(), c.lp.data(), c.lq.data(), x,
                               list.partners.data(), list.starts.data(), N);
    for (int d = 0; d < 3; ++d) EXPECT_NEAR(g[d] + g[3 + d] + g[6 + d], 0.0, 1e-12);
    for (int k : {0, 4, 8}) {
      Vec p = POS, m = POS;
      p[k] += 1e-5;
      m[k] -= 1e-5;
      const double fd = (cart_energy(p, P, Q, c.lp, c.lq, x) - cart_energy(m, P, Q, c.lp, c.lq, x)) / 2e-5;
      EXPECT_NEAR(fd, g[k], 1e-7 * std::max(1.0, std::fabs(g[k]))) << k;
    }
  }
  // Charges alone take a short path: the same potentials as the general
  // tensor of orders 0.
  {
    const std::vector<int> l0 = {0, 0, 0};
    const Vectors M(l0, true, 9u);
    Vectors V(l0, true, 0u, true);
    const List list;
    qm_multipole_potentials_cart(V.ptr.data(), M.cptr.data(), POS.data(), l0.data(), l0.data(),
                                 list.partners.data(), list.starts.data(), N);
    Vec want(3, 0.0);
    for (int i = 0; i < N; ++i)
      for (int k = list.starts[static_cast<std::size_t>(i)]; k < list.starts[static_cast<std::size_t>(i) + 1]; ++k) {
        const int e = list.partners[static_cast<std::size_t>(k)];
        if (e == i) continue;
        double T = 0.0;
        qm_cart_multipole_tensor(&T, POS.data() + 3 * e, POS.data() + 3 * i, 0, 0, 0);
        want[static_cast<std::size_t>(e)] += T * M.data[static_cast<std::size_t>(i)][0];
        want[static_cast<std::size_t>(i)] += T * M.data[static_cast<std::size_t>(e)][0];
      }
    for (int i = 0; i < N; ++i) EXPECT_NEAR(V.data[static_cast<std::size_t>(i)][0], want[static_cast<std::size_t>(i)], 1e-15);
  }
  // Rows holding only their own atom change nothing.
  const std::vector<int> l = {1, 1, 1}, self = {0, 1, 2}, starts = {0, 1, 2, 3};
  const Vectors M(l, true, 5u);
  Vectors V(l, true, 0u, true);
  qm_multipole_potentials_cart(V.ptr.data(), M.cptr.data(), POS.data(), l.data(), l.data(), self.data(),
                               starts.data(), N);
  for (const Vec& v : V.data) EXPECT_EQ(v, Vec(4, 0.0));
}

// Charges and dipoles: turning the positions and the dipoles together
// leaves the interaction energy unchanged.
TEST(QmMultipolePotentials, ChargeDipoleEnergyIsRotationInvariant) {
  const std::vector<int> l = {1, 1, 1};
  const Vectors P(l, true, 31u), Q(l, true, 37u);
  const double a = 0.6, b = -1.1;
  const double R[9] = {std::cos(a), std::sin(a), 0.0, -std::sin(a) * std::cos(b), std::cos(a) * std::cos(b),
                       std::sin(b), std::sin(a) * std::sin(b), -std::cos(a) * std::sin(b), std::cos(b)};
  auto turn = [&](const double* v, double* out) {
    for (int i = 0; i < 3; ++i) out[i] = R[i] * v[0] + R[3 + i] * v[1] + R[6 + i] * v[2];
  };
  Vec pos(9);
  Vectors Pt(l, true, 31u), Qt(l, true, 37u);
  for (int i = 0; i < N; ++i) {
    turn(POS.data() + 3 * i, pos.data() + 3 * i);
    turn(P.data[i].data() + 1, Pt.data[i].data() + 1);
    turn(Q.data[i].data() + 1, Qt.data[i].data() + 1);
  }
  const double e = cart_energy(POS, P, Q, l, l, 1.0), et = cart_energy(pos, Pt, Qt, l, l, 1.0);
  EXPECT_GT(std::fabs(e), 1e-3);
  EXPECT_NEAR(et, e, 1e-13);
}

double frob(const Vec& B, int rows, int r0, int nr, int c0, int ncol) {
  double s = 0;
  for (int c = 0; c < ncol; ++c)
    for (int r = 0; r < nr; ++r) s += B[(r0 + r) + rows * (c0 + c)] * B[(r0 + r) + rows * (c0 + c)];
  return s;
}

TEST(QmPointPotentials, BlocksAgainstClosedForms) {
  const double atom[3] = {0.2, -0.1, 0.4}, point[3] = {1.9, 0.7, -1.3};
  const double r = std::sqrt(1.7 * 1.7 + 0.8 * 0.8 + 1.7 * 1.7);
  // Amplitudes of every shell pair up to l = 3 (20 values: min(g, n) + 1
  // per shell pair n <= g).
  const Vec amp = {9.0, 0.4, 9.0, 0.3, 0.25, 0.2, 9.0, 0.15, 0.35, 0.1,
                   0.05, 0.2, 9.0, 0.12, 0.08, 0.07, 0.3, 0.11, 0.06, 0.09};
  double v = 0;
  qm_point_potential_block(&v, point, atom, amp.data(), 0, 0, 0);
  EXPECT_NEAR(v, 1.0 / r, 1e-15);
  qm_point_potential_block(&v, point, atom, amp.data(), 0, 0, 1);
  EXPECT_EQ(v, 0.0);
  // Only the monopoles of the diagonal shell pairs: I / r.
  Vec zero(20, 0.0), B(16 * 16);
  qm_point_potential_block(B.data(), point, atom, zero.data(), 3, 3, 0);
  for (int c = 0; c < 16; ++c)
    for (int q = 0; q < 16; ++q) ASSERT_NEAR(B[q + 16 * c], q == c ? 1.0 / r : 0.0, 1e-14) << q << " " << c;
  // One-set blocks are symmetric; shell-pair norms do not change when the
  // point turns about the atom (here about the z axis through it).
  qm_point_potential_block(B.data(), point, atom, amp.data(), 2, 2, 0);
  for (int c = 0; c < 9; ++c)
    for (int q = 0; q < c; ++q) EXPECT_NEAR(B[q + 9 * c], B[c + 9 * q], 1e-14);
  const double ct = std::cos(0.7), st = std::sin(0.7), dx = point[0] - atom[0], dy = point[1] - atom[1];
  const double turned[3] = {atom[0] + ct * dx - st * dy, atom[1] + st * dx + ct * dy, point[2]};
  Vec Bt(81);
  qm_point_potential_block(Bt.data(), turned, atom, amp.data(), 2, 2, 0);
  double total = 0;
  for (int g = 0; g <= 2; ++g)
    for (int n = 0; n <= 2; ++n) {
      const double f = frob(B, 9, n * n, 2 * n + 1, g * g, 2 * g + 1);
      total += f;
      EXPECT_NEAR(frob(Bt, 9, n * n, 2 * n + 1, g * g, 2 * g + 1), f, 1e-13 * f) << n << g;
    }
  EXPECT_GT(total, 0.0);
  // Two-set form, rows l <= 1 and columns l <= 2: the diagonal shell pairs
  // have no monopole; the others follow the amplitudes.
  Vec R(4 * 9);
  qm_point_potential_block(R.data(), point, atom, zero.data(), 1, 2, 1);
  for (double x : R) EXPECT_NEAR(x, 0.0, 1e-15);
}

// Against the general pair block in the point-charge limit: the expansion
// is exact there.
TEST(QmPointPotentials, CheckAgainstThePairBlock) {
  test::init_runtime();
  const double atom[3] = {0.2, -0.1, 0.4}, point[3] = {1.9, 0.7, -1.3};
  // Amplitudes of every shell pair up to l = 3 (20 values: min(g, n) + 1
  // per shell pair n <= g).
  const Vec amp = {9.0, 0.4, 9.0, 0.3, 0.25, 0.2, 9.0, 0.15, 0.35, 0.1,
                   0.05, 0.2, 9.0, 0.12, 0.08, 0.07, 0.3, 0.11, 0.06, 0.09};
  for (int a = 0; a <= 3; ++a) {
    double worst = 1.0;
    const std::string out =
        test::capture_stdout([&] { worst = qm_point_potential_block_check(point, atom, amp.data(), a, a, 0); });
    EXPECT_LT(worst, 1e-12) << a << out;
    EXPECT_NE(out.find("V0:\n"), std::string::npos);
    EXPECT_NE(out.find("\nmax="), std::string::npos);
  }
  // Two-set forms (rows over l <= a, columns over l <= b): amplitudes per
  // shell pair, column shell outer.
  const int forms[][2] = {{1, 2}, {2, 1}, {0, 3}};
  for (const auto& f : forms) {
    Vec amp2;
    for (int g = 0; g <= f[1]; ++g)
      for (int n = 0; n <= f[0]; ++n)
        for (int k = 0; k <= std::min(g, n); ++k) amp2.push_back(0.1 + 0.05 * (g + 2 * n) + 0.02 * k);
    double worst = 1.0;
    const std::string out = test::capture_stdout(
        [&] { worst = qm_point_potential_block_check(point, atom, amp2.data(), f[0], f[1], 1); });
    EXPECT_LT(worst, 1e-12) << f[0] << " " << f[1] << out;
  }
}

TEST(QmPointPotentials, OneCentrePotentialFarAway) {
  test::init_runtime();
  const qmdata_rec* q = test::qm_section_set(test::QM_HO_SCF_SECTION);
  const std::vector<int> z = {8, 1};
  const Vec pos = {0.0, 0.0, 0.0, 1.4, 0.9, 0.2};
  // A density with off-diagonal elements everywhere (O 4, H 1 functions).
  Vec P = test::random_vec(15, 41u);
  double electrons = 0;
  for (int i = 0; i < 5; ++i) electrons += P[static_cast<std::size_t>(i) * (i + 3) / 2];
  const Vec points = {3e3, 4e3, 1.2e4, -7e3, 2e3, 5e3};
  Vec values(2, 0.0);
  qm_point_potential_onecentre(values.data(), P.data(), points.data(), pos.data(), z.data(), q, 2, 2);
  for (int j = 0; j < 2; ++j) {
    const double* p = points.data() + 3 * j;
    const double r = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
    EXPECT_NEAR(values[j] * r, electrons, 1e-3 * std::fabs(electrons)) << j;
    EXPECT_GT(std::fabs(values[j] * r - electrons), 1e-9) << j;  // the dipoles are felt
  }
  // No points, or no atoms: nothing changes.
  Vec same(values);
  qm_point_potential_onecentre(same.data(), P.data(), points.data(), pos.data(), z.data(), q, 0, 2);
  qm_point_potential_onecentre(same.data(), P.data(), points.data(), pos.data(), z.data(), q, 2, 0);
  EXPECT_EQ(same, values);
}

// The second-by-first blocks of H (s | s) and C (s p | s p), read from an
// N2 x N1 cross matrix or from the packed matrix over both sets, give the
// same potentials.
TEST(QmPointPotentials, MixedPotentialCrossAndPackedAgree) {
  test::init_runtime();
  qmdata_rec* q = test::qm_section_set(test::qm_section_second_set());
  // Amplitudes of the mixed shell pairs: H one, C five.
  for (int z : {1, 6}) {
    const int e = q->entry_of_z[z];
    ASSERT_EQ(qm_list_count_of(q, qm_list_number(92, q->l2[e], q->l1[e])), z == 1 ? 1 : 5);
    for (int k = 0; k < (z == 1 ? 1 : 5); ++k) qm_entry_doubles(q, QS_Q1A)[e][k] = 0.3 + 0.1 * k;
  }
  const std::vector<int> z = {6, 1};
  const Vec pos = {0.0, 0.0, 0.0, 1.1, 1.5, -0.3};
  const int N1 = 5, N2 = 5, NT = N1 + N2;
  const Vec cross = test::random_vec(N2 * N1, 77u);
  Vec packed(static_cast<std::size_t>(NT) * (NT + 1) / 2, 0.0);
  for (int c = 0; c < N1; ++c)
    for (int r = 0; r < N2; ++r) {
      const int row = N1 + r;
      packed[static_cast<std::size_t>(row) * (row + 1) / 2 + c] = cross[r + N2 * c];
    }
  const Vec points = {2.5, -1.0, 0.7, -3.0, 2.0, 4.0};
  Vec a(2, 0.0), b(2, 0.0);
  qm_point_potential_mixed(a.data(), cross.data(), points.data(), pos.data(), z.data(), q, 2, 2, 1);
  qm_point_potential_mixed(b.data(), packed.data(), points.data(), pos.data(), z.data(), q, 2, 2, 0);
  for (int j = 0; j < 2; ++j) {
    EXPECT_GT(std::fabs(a[j]), 1e-4) << j;
    EXPECT_NEAR(a[j], b[j], 1e-14) << j;
  }
}

TEST(QmPointPotentials, PairCoulombDerivatives) {
  qm_radial_rec rec{};
  rec.d[0] = 0.9;
  rec.d[1] = 0.3;
  rec.d[2] = 0.1;
  rec.d[3] = 0.05;
  const Vec a = {0.3, -0.5, 0.8}, b = {1.9, 0.4, -0.6};
  double g[3], h[6];
  qm_pair_coulomb_cart_derivs(g, a.data(), b.data(), rec, 1);
  qm_pair_coulomb_cart_derivs(h, a.data(), b.data(), rec, 2);
  const int hk[3][3] = {{0, 1, 3}, {1, 2, 4}, {3, 4, 5}};
  for (int c = 0; c < 3; ++c) {
    Vec p = a, m = a;
    p[c] += 1e-5;
    m[c] -= 1e-5;
    double fp = 0, fm = 0, gp[3], gm[3];
    qm_pair_coulomb_cart_derivs(&fp, p.data(), b.data(), rec, 0);
    qm_pair_coulomb_cart_derivs(&fm, m.data(), b.data(), rec, 0);
    EXPECT_NEAR((fp - fm) / 2e-5, g[c], 1e-9) << c;
    qm_pair_coulomb_cart_derivs(gp, p.data(), b.data(), rec, 1);
    qm_pair_coulomb_cart_derivs(gm, m.data(), b.data(), rec, 1);
    for (int d = 0; d < 3; ++d) EXPECT_NEAR((gp[d] - gm[d]) / 2e-5, h[hk[c][d]], 1e-8) << c << d;
  }
  // A steep screening leaves the bare 1/r.
  qm_radial_rec bare{};
  bare.d[0] = 100.0;
  double f = 0;
  qm_pair_coulomb_cart_derivs(&f, a.data(), b.data(), bare, 0);
  EXPECT_NEAR(f, 1.0 / std::sqrt(1.6 * 1.6 + 0.9 * 0.9 + 1.4 * 1.4), 1e-14);
}

// s and p shells on both atoms: orders X, Y up to 2, one record per
// azimuthal order (all alike), weights of the triples (0,0,0), (1,0,1),
// (1,1,0), (1,1,2) with the order-0 ones 1 (the moments' monopole).
struct PairBlockCase {
  std::vector<qm_radial_rec> records = std::vector<qm_radial_rec>(200);
  const Vec w1 = {1.0, 0.45, 1.0, 0.3}, w2 = {1.0, -0.35, 1.0, 0.2};
  PairBlockCase() {
    for (qm_radial_rec& r : records) {
      r.d[0] = 1.3;
      r.d[1] = 0.4;
    }
  }
  Vec block(const Vec& p1, const Vec& p2, int d, int layout = 1) const {
    Vec out(static_cast<std::size_t>(100 * (d == 0 ? 1 : d == 1 ? 3 : 6)), 0.0);
    qm_multipole_pair_block(out.data(), p1.data(), p2.data(), records.data(), w1.data(), w2.data(), 1, 1, layout, d);
    return out;
  }
};

int pp(int p, int q) { return p >= q ? p * (p + 1) / 2 + q : q * (q + 1) / 2 + p; }

// Far apart (damping 1) each element is the interaction of the moments of
// the two unit pair densities through the point-multipole potentials.
TEST(QmMultipolePairBlock, FarApartIsTheInteractionOfTheMoments) {
  const PairBlockCase k;
  const Vec pos = {0.3, -0.2, 0.1, 21.0, 30.5, -17.0};
  const Vec p1(pos.begin(), pos.begin() + 3), p2(pos.begin() + 3, pos.end());
  const Vec out = k.block(p1, p2, 0), swapped = k.block(p1, p2, 0, -1);
  const std::vector<int> order = {2, 2}, partners = {0}, starts = {0, 0, 1};
  double worst = 0.0, largest = 0.0;
  for (int p = 0; p < 4; ++p)
    for (int q = 0; q <= p; ++q)
      for (int r = 0; r < 4; ++r)
        for (int t = 0; t <= r; ++t) {
          Vec B1(16, 0.0), B2(16, 0.0), M1(10, 0.0), M2(10, 0.0), V1(10, 0.0), V2(10, 0.0);
          B1[static_cast<std::size_t>(p * 4 + q)] = B1[static_cast<std::size_t>(q * 4 + p)] = p == q ? 1.0 : 0.5;
          B2[static_cast<std::size_t>(r * 4 + t)] = B2[static_cast<std::size_t>(t * 4 + r)] = r == t ? 1.0 : 0.5;
          qm_block_multipoles(M1.data(), B1.data(), k.w1.data(), 1, 0, 2, 0);
          qm_block_multipoles(M2.data(), B2.data(), k.w2.data(), 1, 0, 2, 0);
          double* V[2] = {V1.data(), V2.data()};
          const double* M[2] = {M1.data(), M2.data()};
          qm_multipole_potentials_cart(V, M, pos.data(), order.data(), order.data(), partners.data(), starts.data(), 2);
          double e = 0.0;
          for (int c = 0; c < 10; ++c) e += M1[static_cast<std::size_t>(c)] * V1[static_cast<std::size_t>(c)];
          const double got = out[static_cast<std::size_t>(10 * pp(r, t) + pp(p, q))];
          worst = std::max(worst, std::fabs(got - e));
          largest = std::max(largest, std::fabs(e));
          EXPECT_EQ(swapped[static_cast<std::size_t>(pp(r, t) + 10 * pp(p, q))], got);
        }
  EXPECT_LT(worst, 1e-13 * largest) << worst << " " << largest;
  // Each channel falls with its power of R: along the axis the
  // charge-dipole element (s p | s s) of the p function along it as R^-2,
  // dipole-dipole (s p | s p) as R^-3.
  const Vec a = {0.0, 0.0, 0.0};
  const Vec r1 = {0.0, 0.0, 30.0}, r2 = {0.0, 0.0, 60.0};
  const Vec b1 = k.block(a, r1, 0), b2 = k.block(a, r2, 0);
  int z = 1;
  for (int m = 2; m < 4; ++m)
    if (std::fabs(b1[static_cast<std::size_t>(pp(m, 0))]) > std::fabs(b1[static_cast<std::size_t>(pp(z, 0))])) z = m;
  const std::size_t cd = static_cast<std::size_t>(pp(z, 0)), dd = static_cast<std::size_t>(10 * pp(z, 0) + pp(z, 0));
  ASSERT_GT(std::fabs(b1[cd]), 1e-6);
  EXPECT_NEAR(b2[cd] / b1[cd], 0.25, 1e-10);
  EXPECT_NEAR(b2[dd] / b1[dd], 0.125, 1e-10);
}

TEST(QmMultipolePairBlock, DerivativesAreCentralDifferences) {
  const PairBlockCase k;
  const Vec p1 = {0.3, -0.2, 0.1}, p2 = {1.4, 1.9, -1.2};
  const Vec g = k.block(p1, p2, 1), h = k.block(p1, p2, 2);
  const int hk[3][3] = {{0, 1, 3}, {1, 2, 4}, {3, 4, 5}};
  const double step = 1e-5;
  double worst1 = 0.0, worst2 = 0.0;
  for (int c = 0; c < 3; ++c) {
    Vec up = p1, down = p1;
    up[static_cast<std::size_t>(c)] += step;
    down[static_cast<std::size_t>(c)] -= step;
    const Vec vu = k.block(up, p2, 0), vd = k.block(down, p2, 0), gu = k.block(up, p2, 1), gd = k.block(down, p2, 1);
    for (int e = 0; e < 100; ++e) {
      worst1 = std::max(worst1, std::fabs((vu[static_cast<std::size_t>(e)] - vd[static_cast<std::size_t>(e)]) / (2 * step) -
                                          g[static_cast<std::size_t>(100 * c + e)]));
      for (int b = 0; b < 3; ++b)
        worst2 = std::max(worst2, std::fabs((gu[static_cast<std::size_t>(100 * b + e)] - gd[static_cast<std::size_t>(100 * b + e)]) / (2 * step) -
                                            h[static_cast<std::size_t>(100 * hk[c][b] + e)]));
    }
  }
  EXPECT_LT(worst1, 1e-8);
  EXPECT_LT(worst2, 1e-7);
  // The screening matters at this distance: R times the (ss|ss) element is
  // not its far value.
  const Vec v = k.block(p1, p2, 0), far = k.block(p1, {40.0, 0.0, 0.0}, 0);
  const double r = std::sqrt(1.1 * 1.1 + 2.1 * 2.1 + 1.3 * 1.3), rf = std::sqrt(39.7 * 39.7 + 0.04 + 0.01);
  EXPECT_GT(std::fabs(v[0] * r - far[0] * rf), 1e-3 * std::fabs(far[0] * rf));
}

} // namespace qm_multipole_potentials_test
} // namespace talvero
