// Shell charges and multipole moments of atom blocks (H: 1, C: 4 primary
// and 4 secondary, O: 9 primary and 1 secondary function): the charges
// against sums written here, every transpose by the dot-product identity
// <potential, moments(dP)> = <Fock(potential), dP>, the monopole and dipole
// moments against closed forms, order-0 atoms, a zero weight that leaves
// the following weights in place, and the stops for bad orders and elements;
// missing coupling entries carry no shell charge, the -1/r^6 energy of the
// shell charges is that of the pair coupling blocks beyond the radius sum,
// and the atoms' multipole orders from their coupling tables.
#include "models/qm_large/qm_charges_multipoles.hpp"
#include "integrals/shells/spherical_transform.hpp"
#include "models/qm_scf/qm_pair_coupling.hpp"

#include "qm_sections.hpp"
#include "random_data.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace talvero {
namespace qm_charges_multipoles_test {

using Vec = std::vector<double>;

const char* const SECTION = R"($qmdata
m 0 0 0 0
n 1 0 -1 1
n 6 1 1 2 2
n 8 2 0 2 4 0
ag6 1 0 0.7 1.0
ag6 6 0 0.9 1.1
ag6 6 1 -0.6 1.2
ag6 8 0 1.2 0.8
ag6 8 1 0.5 0.9
ag6 8 2 -0.8 1.3
qa 1 0 0 0 0.3
qa 6 0 0 0 0.4
qa 6 0 1 1 0.55
qa 6 1 1 0 0.2
qa 6 1 1 2 -0.35
qa 8 0 0 0 0.1
qa 8 0 1 1 0.45
qa 8 1 1 0 0.25
qa 8 1 1 2 0.3
qa 8 0 2 2 -0.4
qa 8 1 2 1 0.6
qa 8 1 2 3 0.15
qa 8 2 2 0 0.5
qa 8 2 2 2 -0.2
qa 8 2 2 4 0.35
q1a 6 0 0 0 0.3
q1a 6 1 0 1 0.7
q1a 6 0 1 1 -0.5
q1a 6 1 1 0 0.4
q1a 6 1 1 2 0.25
q1a 8 0 0 0 0.2
q1a 8 0 1 1 -0.45
q1a 8 0 2 2 0.65
$end
)";

const std::vector<int> Z = {1, 6, 8};
const int NP[3] = {1, 4, 9}, NS[3] = {0, 4, 1};
const Vec WEIGHTS[3] = {{0.7}, {0.9, -0.6}, {1.2, 0.5, -0.8}};

// Row-major blocks of the atoms; symmetric ones for the primary form.
std::vector<Vec> blocks(bool mixed, unsigned seed) {
  std::vector<Vec> b;
  for (int a = 0; a < 3; ++a) {
    const int nr = NP[a], nc = mixed ? NS[a] : NP[a];
    Vec m = test::random_vec(static_cast<std::size_t>(nr * nc), seed + static_cast<unsigned>(a));
    if (!mixed)
      for (int i = 0; i < nr; ++i)
        for (int j = 0; j < i; ++j) m[static_cast<std::size_t>(j * nc + i)] = m[static_cast<std::size_t>(i * nc + j)];
    b.push_back(m);
  }
  return b;
}

template <class T>
std::vector<T*> pointers(std::vector<Vec>& v) {
  std::vector<T*> p;
  for (Vec& x : v) p.push_back(x.data());
  return p;
}

double dot(const Vec& a, const Vec& b) {
  double s = 0;
  for (std::size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
  return s;
}

class QmChargesMultipoles : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(); }
};

TEST_F(QmChargesMultipoles, ShellChargesAndTheirTransposes) {
  const qmdata_rec* q = test::qm_section_set(SECTION);
  std::vector<Vec> P = blocks(false, 11);
  const std::vector<const double*> pp = [&] {
    std::vector<const double*> v;
    for (const Vec& x : P) v.push_back(x.data());
    return v;
  }();
  Vec Q(3, 0.25);
  qm_shell_charges_blocks(Q.data(), pp.data(), Z.data(), q, 3);
  const Vec x = test::random_vec(14, 5);
  Vec Qx(3, 0.0);
  qm_shell_charges_vector(Qx.data(), x.data(), Z.data(), q, 3);
  int offset = 0;
  for (int a = 0; a < 3; ++a) {
    double want = 0, want_x = 0;
    for (int l = 0; l * l < NP[a]; ++l)
      for (int m = l * l; m < (l + 1) * (l + 1); ++m) {
        want += WEIGHTS[a][static_cast<std::size_t>(l)] * P[static_cast<std::size_t>(a)][static_cast<std::size_t>(m * NP[a] + m)];
        want_x += WEIGHTS[a][static_cast<std::size_t>(l)] * x[static_cast<std::size_t>(offset + m)];
      }
    EXPECT_NEAR(Q[static_cast<std::size_t>(a)], 0.25 + want, 1e-14) << a;
    EXPECT_NEAR(Qx[static_cast<std::size_t>(a)], want_x, 1e-14) << a;
    offset += NP[a];
  }
  // Transposes: <V, Q(P)> = <pot(V), P> over whole blocks, and the same for
  // the vector forms.
  const Vec V = {0.3, -1.1, 0.8};
  std::vector<Vec> F = {Vec(1, 0.0), Vec(16, 0.0), Vec(81, 0.0)};
  std::vector<double*> fp = pointers<double>(F);
  qm_shell_potential_blocks(fp.data(), V.data(), Z.data(), q, 3);
  double lhs = 0, rhs = 0;
  for (std::size_t a = 0; a < 3; ++a) {
    lhs += V[a] * (Q[a] - 0.25);
    rhs += dot(F[a], P[a]);
  }
  EXPECT_NEAR(lhs, rhs, 1e-13);
  Vec fx(14, 0.0);
  qm_shell_potential_vector(fx.data(), V.data(), Z.data(), q, 3);
  EXPECT_NEAR(dot(V, Qx), dot(fx, x), 1e-13);
}

TEST_F(QmChargesMultipoles, FockTermsAreTheTransposeOfTheMoments) {
  const qmdata_rec* q = test::qm_section_set(SECTION);
  const std::vector<int> orders = {3, 3, 3};
  for (int mixed : {0, 1}) {
    std::vector<Vec> P = blocks(mixed != 0, 21);
    std::vector<const double*> pp;
    for (const Vec& x : P) pp.push_back(x.data());
    std::vector<Vec> M(3, Vec(20, 0.0)), V;
    for (unsigned a = 0; a < 3; ++a) V.push_back(test::random_vec(20, 40 + a));
    std::vector<double*> mp = pointers<double>(M);
    std::vector<const double*> vp;
    for (const Vec& x : V) vp.push_back(x.data());
    qm_atom_multipoles(mp.data(), pp.data(), orders.data(), Z.data(), q, mixed, 3);
    std::vector<Vec> F;
    for (int a = 0; a < 3; ++a) F.push_back(Vec(static_cast<std::size_t>(NP[a] * (mixed ? NS[a] : NP[a])), 0.0));
    std::vector<double*> fp = pointers<double>(F);
    qm_atom_multipole_fock(fp.data(), vp.data(), orders.data(), Z.data(), q, mixed, 3);
    for (std::size_t a = 0; a < 3; ++a) {
      const double lhs = dot(V[a], M[a]), rhs = dot(F[a], P[a]);
      EXPECT_NEAR(lhs, rhs, 1e-12) << mixed << " " << a;
      if (a > 0) {
        EXPECT_GT(std::fabs(lhs), 1e-3) << mixed << " " << a;
      }
    }
    if (mixed) continue;
    // A symmetric Fock block stays symmetric.
    for (int a = 0; a < 3; ++a)
      for (int i = 0; i < NP[a]; ++i)
        for (int j = 0; j < i; ++j)
          EXPECT_EQ(F[static_cast<std::size_t>(a)][static_cast<std::size_t>(i * NP[a] + j)],
                    F[static_cast<std::size_t>(a)][static_cast<std::size_t>(j * NP[a] + i)]);
  }
}

TEST_F(QmChargesMultipoles, MonopoleDipoleAndOrderZero) {
  const qmdata_rec* q = test::qm_section_set(SECTION);
  Vec P = blocks(false, 31)[1];  // carbon, 4 x 4
  Vec m(20, 0.0);
  const double w10 = 0.55;       // the (j, k, l) = (1, 0, 1) weight
  qm_block_multipoles(m.data(), P.data(), qm_entry_doubles(q, QS_QA)[q->entry_of_z[6]], 1, 1, 3, 0);
  // Monopole: the plain trace (weight 1, G(0, m, m') = delta).
  EXPECT_NEAR(m[0], P[0] + P[5] + P[10] + P[15], 1e-14);
  // Dipole: its spherical components are 2 w10 P(p_m, s) (p in order z, x, y).
  double sph[3];
  gint_cart_to_sph(m.data() + 1, sph, 1, -2);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(sph[c], 2 * w10 * P[static_cast<std::size_t>(4 * (1 + c))], 1e-13) << c;
  // Order 0: the monopole alone; the mixed form then gives nothing.
  const std::vector<int> orders = {0, 0, 0};
  std::vector<Vec> M(3, Vec(1, 0.0));
  std::vector<double*> mp = pointers<double>(M);
  std::vector<Vec> Pp = blocks(false, 31), Pm = blocks(true, 32);
  std::vector<const double*> pp, pm;
  for (const Vec& x : Pp) pp.push_back(x.data());
  for (const Vec& x : Pm) pm.push_back(x.data());
  qm_atom_multipoles(mp.data(), pp.data(), orders.data(), Z.data(), q, 0, 3);
  EXPECT_NEAR(M[1][0], m[0], 1e-14);
  EXPECT_NEAR(M[0][0], Pp[0][0], 1e-15);
  std::vector<Vec> Mm(3, Vec(1, 0.0));
  std::vector<double*> mmp = pointers<double>(Mm);
  qm_atom_multipoles(mmp.data(), pm.data(), orders.data(), Z.data(), q, 1, 3);
  for (const Vec& x : Mm) EXPECT_EQ(x[0], 0.0);
}

TEST_F(QmChargesMultipoles, DoubledHalfEqualsBothSubBlocks) {
  // Oxygen's symmetric 9 x 9 block: the primary moments of orders 1..3
  // (k <= j, doubled) equal the mixed-form moments of the same square block
  // over every (j, k) with the weight of (max, min, l).
  const qmdata_rec* q = test::qm_section_set(SECTION);
  const double* w = qm_entry_doubles(q, QS_QA)[q->entry_of_z[8]];
  auto primary_index = [&](int j, int k, int l) {
    int n = 0;
    for (int a = 0; a <= 2; ++a)
      for (int b = 0; b <= a; ++b)
        for (int c = a - b; c <= a + b; c += 2, ++n)
          if (a == j && b == k && c == l) return n;
    return -1;
  };
  Vec full;
  for (int j = 0; j <= 2; ++j)
    for (int k = 0; k <= 2; ++k)
      for (int l = std::abs(j - k); l <= j + k; l += 2)
        full.push_back(w[primary_index(std::max(j, k), std::min(j, k), l)]);
  const Vec P = blocks(false, 71)[2];
  Vec a(20, 0.0), b(20, 0.0);
  qm_block_multipoles(a.data(), P.data(), w, 2, 0, 3, 0);
  qm_block_multipoles(b.data(), P.data(), full.data(), 2, 2, 3, 1);
  EXPECT_EQ(b[0], 0.0);
  for (std::size_t c = 1; c < 20; ++c) EXPECT_NEAR(a[c], b[c], 1e-13) << c;
  EXPECT_GT(std::fabs(a[5]), 1e-3);
}

TEST_F(QmChargesMultipoles, ZeroWeightSwitchesOneTermOff) {
  // Oxygen with the (1, 0, 1) weight zero: the moments equal those of the
  // original weights on the block whose (1, 0) and (0, 1) sub-blocks are
  // zero, so the weights after it stay aligned.
  const std::string text = test::qm_section_with("qa 8 0 1 1 0.45", "qa 8 0 1 1 0", SECTION);
  const qmdata_rec* q0 = test::qm_section_set(text);
  const qmdata_rec* q = test::qm_section_set(SECTION);
  Vec P = blocks(false, 51)[2], cut = P;
  for (int m = 1; m < 4; ++m) cut[static_cast<std::size_t>(m * 9)] = cut[static_cast<std::size_t>(m)] = 0.0;
  Vec a(20, 0.0), b(20, 0.0);
  qm_block_multipoles(a.data(), P.data(), qm_entry_doubles(q0, QS_QA)[q0->entry_of_z[8]], 2, 0, 3, 0);
  qm_block_multipoles(b.data(), cut.data(), qm_entry_doubles(q, QS_QA)[q->entry_of_z[8]], 2, 0, 3, 0);
  for (std::size_t c = 0; c < 20; ++c) EXPECT_NEAR(a[c], b[c], 1e-14) << c;
}

TEST_F(QmChargesMultipoles, BadOrdersAndElementsStop) {
  const qmdata_rec* q = test::qm_section_set(SECTION);
  std::vector<Vec> P = blocks(false, 61), M(3, Vec(35, 0.0));
  std::vector<const double*> pp;
  for (const Vec& x : P) pp.push_back(x.data());
  std::vector<double*> mp = pointers<double>(M);
  struct Case { std::vector<int> orders, z; const char* message; };
  const Case cases[] = {{{1, 4, 0}, Z, "QM model: multipole order 4 of atom 2 is outside 0..3"},
                        {{1, -1, 0}, Z, "QM model: multipole order -1 of atom 2 is outside 0..3"},
                        {{1, 1, 1}, {1, 6, 7}, "QM model: element 7 of atom 3 has no parameters"}};
  for (const Case& c : cases) {
    const test::ChildResult r = test::run_in_child(
        [&] { qm_atom_multipoles(mp.data(), pp.data(), c.orders.data(), c.z.data(), q, 0, 3); });
    EXPECT_EQ(r.status, 1) << c.message;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
  }
  const Vec V = {1, 1, 1};
  const std::vector<int> bad = {1, 6, 7};
  const test::ChildResult r = test::run_in_child([&] {
    Vec Qv(3);
    qm_shell_charges_blocks(Qv.data(), pp.data(), bad.data(), q, 3);
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("element 7 of atom 3 has no parameters"), std::string::npos) << r.out;
}

// A shell whose "ag6" exponent is not positive (a missing entry) and a
// type without the list carry no charge: they couple to nothing in the
// pair coupling blocks either.
TEST_F(QmChargesMultipoles, MissingCouplingEntriesCarryNoCharge) {
  std::string text = SECTION;
  text.replace(text.find("ag6 1 0 0.7 1.0\n"), 16, "");
  text.replace(text.find("ag6 6 1 -0.6 1.2"), 16, "ag6 6 1 -0.6 0.0");
  const qmdata_rec* q = test::qm_section_set(text);
  std::vector<Vec> P = blocks(false, 17);
  std::vector<const double*> pp;
  for (const Vec& x : P) pp.push_back(x.data());
  Vec Q(3, 0.0);
  qm_shell_charges_blocks(Q.data(), pp.data(), Z.data(), q, 3);
  EXPECT_EQ(Q[0], 0.0);
  EXPECT_NEAR(Q[1], 0.9 * P[1][0], 1e-14);
  Vec V(14, 0.0);
  const Vec s = {2.0, 3.0, 5.0};
  qm_shell_potential_vector(V.data(), s.data(), Z.data(), q, 3);
  EXPECT_EQ(V[0], 0.0);
  EXPECT_NEAR(V[1], 0.9 * 3.0, 1e-15);
  for (int m = 2; m < 5; ++m) EXPECT_EQ(V[static_cast<std::size_t>(m)], 0.0) << m;
}

// Beyond the sum of the radii a pair coupling block is -c_l c_l' / r^6 over
// each shell pair, so the energy sum_pq n_p X_pq n_q of two atoms' diagonal
// populations n is -Q_A Q_B / r^6 of their shell charges.
TEST_F(QmChargesMultipoles, ShellChargeEnergyIsTheFarCouplingBlockEnergy) {
  std::string text = SECTION;
  text.replace(text.find("$end"), 4, "r0 1 1.6\nr0 6 2.1\nr0 8 2.4\n$end");
  const qmdata_rec* q = test::qm_section_set(text);
  std::vector<Vec> P = blocks(false, 23);
  std::vector<const double*> pp;
  for (const Vec& x : P) pp.push_back(x.data());
  Vec Q(3, 0.0);
  qm_shell_charges_blocks(Q.data(), pp.data(), Z.data(), q, 3);
  const Vec pos = {0.2, -0.3, 0.1, 3.1, 2.2, -0.9, -1.4, 0.8, 4.3};
  const double r0[3] = {1.6, 2.1, 2.4};
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < a; ++b) {
      const int ea = q->entry_of_z[Z[static_cast<std::size_t>(a)]], eb = q->entry_of_z[Z[static_cast<std::size_t>(b)]];
      const double* Ra = pos.data() + 3 * a;
      const double* Rb = pos.data() + 3 * b;
      const double r2 = (Ra[0] - Rb[0]) * (Ra[0] - Rb[0]) + (Ra[1] - Rb[1]) * (Ra[1] - Rb[1]) +
                        (Ra[2] - Rb[2]) * (Ra[2] - Rb[2]);
      ASSERT_GT(std::sqrt(r2), r0[a] + r0[b]);
      Vec X(static_cast<std::size_t>(NP[a] * NP[b]), 0.0);
      qm_pair_coupling_block(X.data(), Ra, Rb, qm_entry_pairs(q, QS_AG6)[ea], qm_entry_pairs(q, QS_AG6)[eb],
                             q->l1[ea], r0[a] + r0[b], q->l1[eb], 1, 0);
      double e = 0.0;
      for (int u = 0; u < NP[b]; ++u)
        for (int v = 0; v < NP[a]; ++v)
          e += P[static_cast<std::size_t>(a)][static_cast<std::size_t>(v * NP[a] + v)] *
               X[static_cast<std::size_t>(u * NP[a] + v)] * P[static_cast<std::size_t>(b)][static_cast<std::size_t>(u * NP[b] + u)];
      EXPECT_NEAR(e, -Q[static_cast<std::size_t>(a)] * Q[static_cast<std::size_t>(b)] / (r2 * r2 * r2), 1e-14) << a << b;
    }
}

// Orders from the coupling tables: H's table has its self entry only (0);
// C's primary table reaches L = 2 and its mixed one L = 2; H has no second
// set (-1, no components); O's d-d entry at L = 4 stops the run.
TEST_F(QmChargesMultipoles, MultipoleOrdersOfTheCouplingTables) {
  const qmdata_rec* q = test::qm_section_set(SECTION);
  const std::vector<int> hc = {1, 6, 1};
  std::vector<int> orders(3, 9);
  EXPECT_EQ(qm_atom_multipole_orders(orders.data(), hc.data(), q, 0, 3), 1 + 10 + 1);
  EXPECT_EQ(orders, (std::vector<int>{0, 2, 0}));
  EXPECT_EQ(qm_atom_multipole_orders(orders.data(), hc.data(), q, 1, 3), 10);
  EXPECT_EQ(orders, (std::vector<int>{-1, 2, -1}));
  // Tables of A = 1 (triples (0,0,0), (1,0,1), (1,1,0), (1,1,2)): the
  // self L = 0 entries are never examined; only nonzero weights raise.
  const double t1[4] = {0.0, 0.0, 7.0, 0.0}, t2[4] = {0.0, 0.4, 0.0, 0.0}, t3[4] = {1.0, 0.0, 0.0, 0.3};
  EXPECT_EQ(qm_max_coupling_order(t1, 1, 1, 0), 0);
  EXPECT_EQ(qm_max_coupling_order(t2, 1, 1, 0), 1);
  EXPECT_EQ(qm_max_coupling_order(t3, 1, 1, 0), 2);
  EXPECT_EQ(qm_max_coupling_order(t1, 1, -1, 0), -1);
  // Mixed, A = 0 and B = 1: triples (0,0,0) skipped, (0,1,1).
  const double m1[2] = {5.0, 0.0}, m2[2] = {5.0, 0.2};
  EXPECT_EQ(qm_max_coupling_order(m1, 1, 0, 1), -1);
  EXPECT_EQ(qm_max_coupling_order(m2, 1, 0, 1), 1);
  const test::ChildResult r = test::run_in_child([&] { qm_atom_multipole_orders(orders.data(), Z.data(), q, 0, 3); });
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("multipole order 4 of atom 3 is outside 0..3"), std::string::npos) << r.out;
}

} // namespace qm_charges_multipoles_test
} // namespace talvero
