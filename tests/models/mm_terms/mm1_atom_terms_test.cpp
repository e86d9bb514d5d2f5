// Theory MM_1 per-atom energy terms: the exponential remainder against its
// closed form, its series limit and differences of itself; the charge
// energy e + F(q) - F(q0) assembled from the constants and the remainder; a NaN coefficient is
// not dropped; coordination energy, "tb" norm differences and their
// energy with every derivative and coefficient-derivative array against
// finite differences (inputs given as linear functions of the coordinates).
#include "models/mm_terms/mm1_atom_terms.hpp"

#include "models/mm/mm_entries.hpp"
#include "runtime/memory_stack.hpp"

#include "mm_term_fixtures.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace talvero::mm1_atom_terms_test {
namespace {

// C has no e entry, and the charge-energy reference below counts it as 0. C is also the one type
// with u3 = 0, so it exercises the purely quadratic case. The u values of qa and pa and the q
// column are repeated as literals in the reference formulas of the tests, so an edit here has to
// be made there too.
const char *const kParams =
    "ta\n  1 H\n  8 O\n  6 C\n"
    "ea { e } H -0.5 O -75.1\n"
    "qa { q u1 u2 u3 us us2 uss } H 0.2 0.3 0.9 0.4 0.05 0.07 -0.02"
    "  O -0.4 -0.6 1.3 -0.8 0.02 -0.03 0.04  C 0.1 0.2 0.7 0 0.03 0.01 0.02\n"
    "pa { u1 u2 u3 u1s u2s u3s Lt } H 0.11 0.5 0.5 0.07 0.9 0.9 1"
    "  O 0.13 -0.21 0.17 -0.05 0.06 0.08 3  C 0.2 0.3 0.1 0.01 0.02 0.03 2\n";

// Each test gets its own record, parsed afresh in SetUp, so a test may overwrite coefficients
// without affecting the next one. The four atoms are O, H, H, C in that order, and the per-atom
// arrays and hand-written references below follow it.
class MmAtomTermsMm1 : public ::testing::Test {
protected:
  static void SetUpTestSuite() { test::init_runtime(16, 8); }
  void SetUp() override {
    r = test::mm_record_from_text(kParams);
    // A failed assertion returns from SetUp at once, so the type lookups are not reached with a
    // null record.
    ASSERT_NE(r, nullptr);
    H = test::mm_type_of(r, "H");
    O = test::mm_type_of(r, "O");
    C = test::mm_type_of(r, "C");
    type = {O, H, H, C};
  }
  void TearDown() override {
    // GoogleTest runs TearDown even after a fatal failure in SetUp, when r may still be null.
    if (r)
      mem(r, 0, -1);
  }
  // Linear functions b + A x of a coordinate vector x (3N = 12), rows by
  // coordinate: A[k m + v].
  static std::vector<double> linear(const std::vector<double> &b, const std::vector<double> &A,
                                    const std::vector<double> &x) {
    // As y is linear in x, A is its exact Jacobian. The same array can therefore be passed to the
    // code under test as the coordinate derivative, with no differencing error on the input side.
    std::vector<double> y = b;
    for (std::size_t k = 0; k < x.size(); ++k)
      for (std::size_t v = 0; v < b.size(); ++v)
        y[v] += A[k * b.size() + v] * x[k];
    return y;
  }
  // Gives reproducible values bounded by s. The phase 0.3 keeps entry 0 away from zero (s sin 0.3,
  // about 0.296 s), and a different a for each array keeps the arrays from being multiples of one
  // another, which could hide a mixed-up index.
  static std::vector<double> table(std::size_t m, double a, double s) {
    std::vector<double> t(m);
    for (std::size_t k = 0; k < m; ++k)
      t[k] = s * std::sin(a * k + 0.3);
    return t;
  }
  mmdata_rec *r = nullptr;
  int H = 0, O = 0, C = 0;
  std::vector<int> type;
  const std::vector<double> x0 = table(12, 0.77, 1.0);
};

TEST_F(MmAtomTermsMm1, RemainderMatchesClosedFormSeriesAndOwnDerivatives) {
  struct Case {
    double x, u2, u3;
  } cases[] = {
      {0.7, 1.3, -0.8}, {-0.35, 0.9, 0.4}, {1.5, 2.0, 1.7}, {0.004, 1.1, 0.6}, {-2.0, 0.5, 0.2}};
  for (const Case &c : cases) {
    const double k = c.u3 / c.u2;
    double out[3];
    // The second argument is the highest derivative wanted: 2 fills out[0..2], while the calls
    // with 1 and 0 below are read only up to that index.
    mm_exp_charge_remainder(out, 2, c.x, c.u2, c.u3);
    // Closed form in long double, where the cancellation does not matter.
    const long double K = k, X = c.x, U = c.u2;
    const long double full = U / (K * K) * (std::exp(K * X) - 1 - K * X);
    // Taking off u2 x^2/2 leaves the part beyond the quadratic term. For x = 0.7, u2 = 1.3, u3 =
    // -0.8 the full form is about 0.2773 and the quadratic term 0.3185, so the remainder is about
    // -0.0412.
    const double ref = static_cast<double>(full - U * X * X / 2);
    // The absolute floor matters for x = 0.004: the remainder is near 6.4e-9 there, so the
    // relative part of the tolerance would be only about 6e-18.
    EXPECT_NEAR(out[0], ref, 1e-9 * std::fabs(ref) + 1e-15) << c.x;
    // The second derivative of the full form is u2 e^(kx); the removed quadratic term takes u2 off
    // it.
    EXPECT_NEAR(out[2], static_cast<double>(U * (std::exp(K * X) - 1)), 1e-12) << c.x;
    // Differences of the value and of the first derivative.
    const double h = 1e-5;
    double p[3], m[3];
    mm_exp_charge_remainder(p, 1, c.x + h, c.u2, c.u3);
    mm_exp_charge_remainder(m, 1, c.x - h, c.u2, c.u3);
    EXPECT_NEAR(out[1], (p[0] - m[0]) / (2 * h), 1e-8) << c.x;
    EXPECT_NEAR(out[2], (p[1] - m[1]) / (2 * h), 1e-8) << c.x;
  }
  // Small arguments: u3 x^3 / 6 to leading order, across the series switch.
  for (double x : {1e-4, 0.05, 0.2}) {
    double out[3];
    mm_exp_charge_remainder(out, 0, x, 1.0, 0.5);
    // The next series term changes the ratio by kx/4, which is x/8 for k = 0.5. At x = 0.2 the
    // ratio is about 1.026, inside the allowed 0.04.
    EXPECT_NEAR(out[0] / (0.5 * x * x * x / 6.0), 1.0, 0.2 * x) << x;
  }
}

TEST_F(MmAtomTermsMm1, ChargeEnergyIsConstantPlusFOfQLessFOfQ0) {
  const std::vector<double> q = {-0.7, 0.35, 0.25, 0.05};
  double e = 0.0;
  mm_atom_constants_mm1(&e, type.data(), r, 4);
  // Adds to the e already holding the constants, so e must not be cleared between the two calls.
  // Only the part beyond second order is added here, which is why the loop below supplies u1 q +
  // u2 q^2/2.
  mm_charge_anharmonic_mm1(&e, nullptr, nullptr, q.data(), type.data(), r, 4);
  // F(x) = (u2/k^2)(e^(kx) - 1 - kx) + u1 x, or u1 x + u2 x^2/2 when u3 = 0,
  // with the first- and second-order charge terms added by hand.
  struct P {
    double e, q0, u1, u2, u3;
  };
  // Rows follow the atom order O, H, H, C. The C row contributes F(0.05) - F(0.1) = 0.010875 -
  // 0.0235 = -0.012625.
  const P par[4] = {{-75.1, -0.4, -0.6, 1.3, -0.8},
                    {-0.5, 0.2, 0.3, 0.9, 0.4},
                    {-0.5, 0.2, 0.3, 0.9, 0.4},
                    {0.0, 0.1, 0.2, 0.7, 0.0}};
  double ref = 0.0;
  for (int i = 0; i < 4; ++i) {
    const P &p = par[i];
    auto F = [&](double x) {
      if (p.u3 == 0.0)
        return p.u1 * x + 0.5 * p.u2 * x * x;
      const double k = p.u3 / p.u2;
      return p.u1 * x + p.u2 / (k * k) * (std::exp(k * x) - 1 - k * x);
    };
    ref += p.e + F(q[i]) - F(p.q0);
    e += par[i].u1 * q[i] + 0.5 * par[i].u2 * q[i] * q[i];
  }
  EXPECT_NEAR(e, ref, 1e-12);

  // Potentials and half curvatures against differences by each charge.
  std::vector<double> phi(4, 0.0), hq(4, 0.0);
  mm_charge_anharmonic_mm1(nullptr, phi.data(), hq.data(), q.data(), type.data(), r, 4);
  for (int i = 0; i < 4; ++i) {
    auto E = [&](double d) {
      std::vector<double> qq = q;
      qq[i] += d;
      double v = 0.0;
      mm_charge_anharmonic_mm1(&v, nullptr, nullptr, qq.data(), type.data(), r, 4);
      return v;
    };
    // The second difference divides rounding error by h^2 = 1e-8, so this step is larger than the
    // 1e-5 used where only first differences are taken.
    const double h = 1e-4;
    EXPECT_NEAR(phi[i], (E(h) - E(-h)) / (2 * h), 1e-8) << i;
    EXPECT_NEAR(hq[i], 0.5 * (E(h) - 2 * E(0) + E(-h)) / (h * h), 1e-6) << i;
  }
  EXPECT_EQ(phi[3], 0.0); // u3 = 0: quadratic, no remainder
}

TEST_F(MmAtomTermsMm1, NanAnharmonicCoefficientIsNotTakenForZero) {
  const mm_kind_desc qa = *mm_param_kind(r, MM_QA);
  // The descriptor is a copy, but the entry it leads to belongs to the record, so the write is
  // seen by the later calls through r. C is chosen because its u3 was zero: a test such as |u3| >
  // 0 is false for NaN and would silently skip the term.
  double *c = const_cast<double *>(mm_slot_entry(qa, C).v);
  c[qa.field_index("u3")] = std::numeric_limits<double>::quiet_NaN();
  const std::vector<double> q = {-0.7, 0.35, 0.25, 0.05};
  double e = 0.0;
  mm_charge_anharmonic_mm1(&e, nullptr, nullptr, q.data(), type.data(), r, 4);
  EXPECT_TRUE(std::isnan(e));
  double e0 = 0.0;
  mm_atom_constants_mm1(&e0, type.data(), r, 4);
  // The constants contain -F(q0), and q0 is 0.1 for C, so the NaN has to show up there as well,
  // independently of the actual charges.
  EXPECT_TRUE(std::isnan(e0));
}

TEST_F(MmAtomTermsMm1, CoordinationEnergyDerivatives) {
  const int n = 4;
  const std::vector<double> Cn0 = {1.9, 0.95, 1.05, 3.2}, S0 = {1.3, 0.8, 0.7, 2.9};
  const std::vector<double> G = table(12 * n, 1.3, 0.05), K = table(12 * n, 0.9, 0.04);
  // Both inputs move with x, although only the derivative of Cn is handed over for dgCn below. The
  // comparison therefore also requires that dE/dCn does not depend on S.
  auto state = [&](const std::vector<double> &x) {
    return std::pair{linear(Cn0, G, x), linear(S0, K, x)};
  };
  auto energy = [&](const std::vector<double> &cn, const std::vector<double> &s) {
    double e = 0.0;
    mm_coordination_energy_io io;
    io.energy = &e;
    io.Cn = cn.data();
    io.S = s.data();
    io.type = type.data();
    mm_coordination_energy_mm1(io, r, n);
    return e;
  };
  std::vector<double> gCn(n, 0.0), gS(n, 0.0), dgCn(12 * n, 0.0);
  const auto [cn, s] = state(x0);
  mm_coordination_energy_io io;
  io.gCn = gCn.data();
  io.gS = gS.data();
  io.dgCn = dgCn.data();
  io.Cn = cn.data();
  io.S = s.data();
  io.dCn = G.data();
  io.type = type.data();
  mm_coordination_energy_mm1(io, r, n);
  for (int i = 0; i < n; ++i) {
    const double h = 1e-5;
    // Takes the vector by value, so cn and s stay at the reference point while one entry is
    // shifted.
    auto bump = [&](std::vector<double> v, double d) {
      v[i] += d;
      return v;
    };
    EXPECT_NEAR(gCn[i], (energy(bump(cn, h), s) - energy(bump(cn, -h), s)) / (2 * h), 1e-8);
    EXPECT_NEAR(gS[i], (energy(cn, bump(s, h)) - energy(cn, bump(s, -h))) / (2 * h), 1e-8);
  }
  // Half of the coordinate derivative of gCn along the path Cn(x).
  const std::vector<double> fd = test::mm_fd_jacobian_rows(
      [&](const std::vector<double> &x) {
        std::vector<double> g(n, 0.0), gs(n, 0.0);
        const auto [c2, s2] = state(x);
        mm_coordination_energy_io j;
        j.gCn = g.data();
        j.gS = gs.data();
        j.Cn = c2.data();
        j.S = s2.data();
        j.type = type.data();
        mm_coordination_energy_mm1(j, r, n);
        // dgCn carries a factor one half, so the differenced gradient is halved before comparison.
        for (double &v : g)
          v *= 0.5;
        return g;
      },
      x0);
  test::mm_expect_close(dgCn, fd, 1e-8, "dgCn");
}

TEST_F(MmAtomTermsMm1, TbNormsAndTheirEnergyWithAllDerivatives) {
  const int n = 4;
  // Site ranks come from this array and not from the type: atom 2 is an H, whose pa entry has Lt
  // 1, yet it has no sites here. Sites are packed without gaps, so C follows directly after atom
  // 1.
  const std::vector<int> Lt = {3, 1, 0, 2}; // O, H, H without sites, C
  // An atom with ranks 1 .. L has (L+1)^2 - 1 components, giving 15, 3, 0 and 8, and L norms,
  // giving 3, 1, 0 and 2. So Qt = 26 and St = 6.
  const std::size_t Qt = 15 + 3 + 8, St = 3 + 1 + 2, R = 12;
  const std::vector<double> T0 = table(Qt, 0.61, 0.4), dT = table(R * Qt, 1.7, 0.03);
  const std::vector<double> Sa0 = table(St, 1.1, 0.2), dSa = table(R * St, 0.4, 0.02);
  const std::vector<double> Cn0 = {1.9, 0.95, 1.05, 3.2}, dCn = table(R * n, 2.3, 0.05);

  // Sc(x) through the norms, then E(x) = sum (u + us Cn) Sc.
  auto norms = [&](const std::vector<double> &x) {
    const std::vector<double> T = linear(T0, dT, x), Sa = linear(Sa0, dSa, x);
    std::vector<double> Sc(St, 0.0);
    mm_tb_norms_io io;
    io.Sc = Sc.data();
    io.T = T.data();
    io.Sa = Sa.data();
    io.Lt = Lt.data();
    mm_tb_norms(io, n);
    return Sc;
  };
  const std::vector<double> T = linear(T0, dT, x0), Sa = linear(Sa0, dSa, x0);
  const std::vector<double> Sc = norms(x0), Cn = linear(Cn0, dCn, x0);
  for (int k = 0; k < 3; ++k) {
    double v = 0.0;
    // Rank k + 1 has 2k + 3 components starting at k(k + 2): offsets 0, 3 and 8 for the O site,
    // ending at 15.
    for (int c = 0; c < 2 * k + 3; ++c)
      v += T[k * k + 2 * k + c] * T[k * k + 2 * k + c];
    EXPECT_NEAR(Sc[k], v - Sa[k], 1e-14) << "rank " << k + 1;
  }

  std::vector<double> dSc(R * St, 0.0);
  {
    mm_tb_norms_io io;
    // Sa itself is not passed: it enters the norm linearly, so its value drops out of the
    // derivative 2 T dT - dSa.
    io.dSc = dSc.data();
    io.T = T.data();
    io.dT = dT.data();
    io.dSa = dSa.data();
    io.Lt = Lt.data();
    mm_tb_norms(io, n);
  }
  test::mm_expect_close(dSc, test::mm_fd_jacobian_rows(norms, x0), 1e-8, "dSc");

  // Takes io by value and fills in the shared inputs, so a caller sets just the outputs it wants
  // and any derivative inputs they need.
  auto terms = [&](mm_tb_norm_terms_io io, const std::vector<double> &sc,
                   const std::vector<double> &cn) {
    io.Sc = sc.data();
    io.Cn = cn.data();
    io.type = type.data();
    io.Lt = Lt.data();
    mm_tb_norm_terms_mm1(io, r, n);
  };
  auto energy = [&](const std::vector<double> &sc, const std::vector<double> &cn) {
    double e = 0.0;
    mm_tb_norm_terms_io io;
    io.energy = &e;
    terms(io, sc, cn);
    return e;
  };
  // Closed form: the H site (Lt = 1) uses u1 and u1s only.
  EXPECT_NEAR(energy(Sc, Cn),
              (0.13 - 0.05 * Cn[0]) * Sc[0] + (-0.21 + 0.06 * Cn[0]) * Sc[1] +
                  (0.17 + 0.08 * Cn[0]) * Sc[2] + (0.11 + 0.07 * Cn[1]) * Sc[3] +
                  (0.2 + 0.01 * Cn[3]) * Sc[4] + (0.3 + 0.02 * Cn[3]) * Sc[5],
              1e-14);

  // Energy derivatives by Sc and Cn, and their coordinate derivatives.
  auto first = [&](const std::vector<double> &x) {
    std::vector<double> gSc(St, 0.0), gCn(n, 0.0);
    mm_tb_norm_terms_io io;
    io.gSc = gSc.data();
    io.gCn = gCn.data();
    terms(io, norms(x), linear(Cn0, dCn, x));
    return std::pair{gSc, gCn};
  };
  const auto [gSc, gCn] = first(x0);
  for (std::size_t s = 0; s < St; ++s) {
    std::vector<double> p = Sc, m = Sc;
    p[s] += 1e-5;
    m[s] -= 1e-5;
    // E is linear in Sc at fixed Cn and the reverse, so central differences have no truncation
    // error here and 1e-9 only has to cover rounding.
    EXPECT_NEAR(gSc[s], (energy(p, Cn) - energy(m, Cn)) / 2e-5, 1e-9) << s;
  }
  for (int i = 0; i < n; ++i) {
    std::vector<double> p = Cn, m = Cn;
    p[i] += 1e-5;
    m[i] -= 1e-5;
    EXPECT_NEAR(gCn[i], (energy(Sc, p) - energy(Sc, m)) / 2e-5, 1e-9) << i;
  }
  std::vector<double> dgSc(R * St, 0.0), dgCn(R * n, 0.0);
  {
    mm_tb_norm_terms_io io;
    // The two outputs follow different conventions: dgSc is the full derivative, e.g. -0.05 dCn
    // for the first O norm, while dgCn is half of it. The back-transfer below takes dgSc in its
    // full form.
    io.dgSc = dgSc.data();
    io.dgCn = dgCn.data();
    io.dSc = dSc.data();
    io.dCn = dCn.data();
    terms(io, Sc, Cn);
  }
  test::mm_expect_close(
      dgSc,
      test::mm_fd_jacobian_rows([&](const std::vector<double> &x) { return first(x).first; }, x0),
      1e-8, "dgSc (full)");
  test::mm_expect_close(dgCn,
                        test::mm_fd_jacobian_rows(
                            [&](const std::vector<double> &x) {
                              std::vector<double> g = first(x).second;
                              for (double &v : g)
                                v *= 0.5;
                              return g;
                            },
                            x0),
                        1e-8, "dgCn (half)");

  // Back-transfer: gT, gSa are dE/dT, dE/dSa at fixed gSc; dgT, dgSa half
  // of their coordinate derivatives with gSc(x) moving along dgSc.
  auto back = [&](const std::vector<double> &x) {
    // This g has Jacobian dgSc but equals gSc + dgSc x, which is not gSc itself at x0. That is
    // enough, since the check needs only a function whose derivative is known.
    const std::vector<double> Tx = linear(T0, dT, x), g = linear(gSc, dgSc, x);
    std::vector<double> gT(Qt, 0.0), gSa(St, 0.0);
    mm_tb_norms_io io;
    io.gSc = g.data();
    io.T = Tx.data();
    io.gT = gT.data();
    io.gSa = gSa.data();
    io.Lt = Lt.data();
    mm_tb_norms(io, n);
    gT.insert(gT.end(), gSa.begin(), gSa.end());
    for (double &v : gT)
      v *= 0.5;
    return gT;
  };
  std::vector<double> gT(Qt, 0.0), gSa(St, 0.0), dgT(R * Qt, 0.0), dgSa(R * St, 0.0);
  {
    // Must be the same g(x0) as in the difference function. Passing gSc instead would shift the g
    // dT part of dgT and break the comparison.
    const std::vector<double> g = linear(gSc, dgSc, x0);
    mm_tb_norms_io io;
    io.gSc = g.data();
    io.dgSc = dgSc.data();
    io.T = T.data();
    io.dT = dT.data();
    io.gT = gT.data();
    io.gSa = gSa.data();
    io.dgT = dgT.data();
    io.dgSa = dgSa.data();
    io.Lt = Lt.data();
    mm_tb_norms(io, n);
    // Holds g fixed, so the derivative of this sum by T is 2 g T and by Sa is -g. The latter is a
    // plain sign change, hence the comparison to rounding level below.
    auto ET = [&](const std::vector<double> &t, const std::vector<double> &sa) {
      std::vector<double> sc(St, 0.0);
      mm_tb_norms_io j;
      j.Sc = sc.data();
      j.T = t.data();
      j.Sa = sa.data();
      j.Lt = Lt.data();
      mm_tb_norms(j, n);
      double e = 0.0;
      for (std::size_t s = 0; s < St; ++s)
        e += g[s] * sc[s];
      return e;
    };
    for (std::size_t c = 0; c < Qt; ++c) {
      std::vector<double> p = T, m = T;
      p[c] += 1e-5;
      m[c] -= 1e-5;
      EXPECT_NEAR(gT[c], (ET(p, Sa) - ET(m, Sa)) / 2e-5, 1e-9) << c;
    }
    for (std::size_t s = 0; s < St; ++s)
      EXPECT_DOUBLE_EQ(gSa[s], -g[s]);
  }
  std::vector<double> joined(R * (Qt + St));
  for (std::size_t x = 0; x < R; ++x) {
    // The difference function returns gT followed by gSa, so its rows are 32 long. The two arrays
    // are interleaved row by row to match: coordinate 1 has its T part at 32 .. 57 and its Sa part
    // at 58 .. 63.
    std::copy_n(dgT.begin() + x * Qt, Qt, joined.begin() + x * (Qt + St));
    std::copy_n(dgSa.begin() + x * St, St, joined.begin() + x * (Qt + St) + Qt);
  }
  test::mm_expect_close(joined, test::mm_fd_jacobian_rows(back, x0), 1e-8, "dgT, dgSa (half)");
}

} // namespace
} // namespace talvero::mm1_atom_terms_test
