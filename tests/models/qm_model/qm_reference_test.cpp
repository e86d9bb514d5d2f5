// Reference energy of the QM model over the synthetic H/C section: the atom
// terms against their closed forms (monopole, exchange and cubic sums), the
// pair term against its radial functions assembled by hand, term modes,
// distant atoms, the angular three-body term of s centres by hand,
// invariances, and the gradient and Hessian against central differences
// with and without three-body terms; terms of later versions stop the run.
#include "models/qm_model/qm_reference.hpp"
#include "models/qm_kernels/qm_radial.hpp"
#include "models/qm_kernels/qm_three_centre_radial.hpp"

#include "finite_difference.hpp"
#include "qm_sections.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace talvero {
namespace qm_reference_test {
namespace {

using Vec = std::vector<double>;

double energy(const qmdata_rec* q, const Vec& pos, const std::vector<int>& z, int mode = 0) {
  double e = 123.0;
  qm_reference_energy(&e, pos.data(), z.data(), q, static_cast<int>(z.size()), mode);
  return e;
}

// Atom terms by hand: H (1 s electron) and C (2 s, 2 p electrons).
const double H_ATOM = -0.45 - 0.5 * 0.62 - 0.05 / 6.0;
const double C_MONO = -0.5 * (4 * 0.55 + 2 * 4 * 0.48 + 4 * 0.44);
const double C_CUBIC = (8 * -0.04 + 2 * 8 * -0.03 + 2 * 8 * -0.02 + 8 * -0.015) / 6.0;
const double C_ATOM = -5.2 + C_MONO + C_CUBIC;

// The section with angular three-body terms of e kind "eo" (one table) or
// "es" (both tables, half weight each); the third set carries the order.
std::string three_body_section(const char* kind) {
  std::string t = test::qm_section_with("m 0 0 0 0", std::string("m 0 ") + kind + " 0 0");
  t = test::qm_section_with("n 1 0 -1 1", "n 1 0 -1 0 1", t);
  t = test::qm_section_with("n 6 1 -1 2 2", "n 6 1 -1 1 2 2", t);
  return test::qm_section_with("$end", R"(ce 1 0 0.7
ce 6 0 0.5
ce 6 1 -0.4
aeo 1 0 1.0 0.9
aeo 6 0 1.1 0.8
aeo 6 1 0.9 1.2
beo 1 1.0 0.7
beo 6 0.8 1.1
eo 1 1 0 a* 0.3 0.1 0.0 1.0
eo 1 6 0 a* 0.25 0.05 0.0 0.9
eo 6 1 0 a* 0.2 0.1 0.0 1.1
eo 6 1 1 b* 0.15 0.05 0.01 0.95 0.1
eo 6 6 0 a* 0.3 0.0 0.01 0.85
eo 6 6 1 a* 0.1 0.02 0.0 1.0
es 1 1 0 a* 0.2 0.0 0.0 0.8
es 1 6 0 a* 0.35 0.05 0.0 1.0
es 6 1 0 a* 0.1 0.1 0.0 1.2
es 6 1 1 a* 0.25 0.0 0.01 0.9
es 6 6 0 a* 0.2 0.1 0.0 0.95
es 6 6 1 b* 0.05 0.02 0.0 1.1 0.2
$end)", t);
}

// Environment records: H and C centres perturbed by H and C neighbours.
const char* const ENV_LINES = R"(avb 1 0 1.1 0.9
avb 6 0 0.8 1.2
avb 6 1 1.3 0.7
bvb 1 0.9 1.1
bvb 6 1.2 0.8
vb 1 1 0 0 0 0 0 0 0 a* 0.2 0.05 0.0 0.9
vb 1 6 0 0 0 0 0 0 0 a* 0.15 0.0 0.01 1.0
vb 6 1 0 0 0 0 0 0 0 a* 0.12 0.02 0.0 0.95
vb 6 1 0 0 1 1 0 0 0 a* 0.1 0.0 0.0 0.9
vb 6 1 0 0 1 1 0 2 2 b* 0.08 0.01 0.0 0.8 0.1
vb 6 1 0 1 0 1 1 1 0 a* 0.05 0.02 0.0 1.1
vb 6 1 0 1 0 1 1 1 2 a* 0.07 0.0 0.01 0.85
vb 6 1 0 0 0 1 0 1 1 a* 0.09 0.01 0.0 1.0
vb 6 6 0 0 0 0 0 0 0 a* 0.11 0.0 0.0 0.9
vb 6 6 1 1 1 1 0 0 0 a* 0.06 0.01 0.0 1.05
vb 6 6 1 1 1 1 2 2 4 a* 0.04 0.0 0.0 0.9
vb 6 6 0 0 0 1 0 1 1 b* 0.05 0.0 0.01 1.0 0.2
$end)";

std::string with_environment(const std::string& text) { return test::qm_section_with("$end", ENV_LINES, text); }

// The plain section, both three-body kinds, the environment terms alone
// and with the exchange option.
std::vector<std::string> all_sections() {
  return {test::QM_HC_SECTION, three_body_section("eo"), three_body_section("es"),
          with_environment(test::QM_HC_SECTION),
          with_environment(test::qm_section_with("m 0 0 0 0", "m 0 K*0.6 0 0 0")),
          test::qm_section_ec()};
}

const std::vector<int> CHAIN_Z = {6, 1, 1, 6};
const Vec CHAIN_POS = {0.0, 0.0, 0.0, 1.2, 0.9, 0.1, -0.8, 1.1, -0.4, 0.3, -0.5, 2.1};

class QmReference : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(); }
};

TEST_F(QmReference, SingleAtomsAndTermModes) {
  const qmdata_rec* q = test::qm_section_set();
  struct Case { int z; int mode; double want; };
  const Case cases[] = {{1, 0, H_ATOM}, {6, 0, C_ATOM}, {6, -1, 0.0}, {1, -2, 0.0}};
  for (const Case& c : cases) EXPECT_NEAR(energy(q, {0.3, -0.1, 0.2}, {c.z}, c.mode), c.want, 1e-13) << c.z << " " << c.mode;
  // Far apart (cut-offs 4.4, 5.0, 5.6): every pair term vanishes.
  EXPECT_NEAR(energy(q, {0, 0, 0, 0, 0, 9.0, 0, 12.0, 0}, {1, 6, 6}), H_ATOM + 2 * C_ATOM, 1e-13);
  EXPECT_EQ(energy(q, {0, 0, 0, 0, 0, 9.0, 0, 12.0, 0}, {1, 6, 6}, -1), 0.0);
}

TEST_F(QmReference, ExchangeFlagUsesTheExpandedTensor) {
  // b = 0: the tensor form equals the monopole form; the s-only atom has
  // e = -n^2 F0 (1 - b/2) / 2; C's exchange part depends on F2 and G1.
  const std::string k0 = test::qm_section_with("m 0 0 0 0", "m 0 K*0 0 0 0");
  const std::string k6 = test::qm_section_with("m 0 0 0 0", "m 0 K*0.6 0 0 0");
  EXPECT_NEAR(energy(test::qm_section_set(k0), {0, 0, 0}, {6}), C_ATOM, 1e-13);
  const qmdata_rec* q6 = test::qm_section_set(k6);
  EXPECT_NEAR(energy(q6, {0, 0, 0}, {1}), -0.45 - 0.5 * 0.62 * (1 - 0.3) - 0.05 / 6.0, 1e-13);
  const double c6 = energy(q6, {0, 0, 0}, {6});
  const qmdata_rec* q6b = test::qm_section_set(test::qm_section_with("ga 6 0 1 0 1 1 0.13", "ga 6 0 1 0 1 1 0.23", k6));
  EXPECT_GT(std::fabs(energy(q6b, {0, 0, 0}, {6}) - c6), 1e-4);
  EXPECT_GT(c6, C_ATOM);  // exchange lowers the repulsion, raising -e
  // Without the flag F2 and G1 do not enter.
  const qmdata_rec* qb = test::qm_section_set(test::qm_section_with("ga 6 1 1 1 1 2 0.21", "ga 6 1 1 1 1 2 0.71"));
  EXPECT_NEAR(energy(qb, {0, 0, 0}, {6}), C_ATOM, 1e-13);
}

TEST_F(QmReference, PairTermFromItsRadialFunctions) {
  const qmdata_rec* q = test::qm_section_set();
  const qmdata_rec* empty_h = test::qm_section_set(test::qm_section_with("n 1 0 -1 1", "n 1 0 -1 0"));
  const double R = 2.2 + 2.8, c = 2 * 0.8 * 1.3 / (0.8 + 1.3);
  const qm_radial_rec eb = {{1.2, 0.5, 0.2, 0.01, 0.1}, 1, 1};
  const qm_radial_rec ss = {{1.0, 0.35, 0.05, 0.01, 0.0}, 0, 1};
  const qm_radial_rec sp = {{0.95, 0.3, 0.02, 0.0, 0.0}, 1, 1};
  for (double r : {1.1, 2.0, 3.9, 4.8}) {
    double f = 0, vss = 0, vsp = 0, d = 0;
    qm_pair_radial_term(&f, nullptr, nullptr, eb, c, 1.0, r, R);
    qm_coulomb_radial_term(1.8 * 2.2 / 4.0, r, R, &vss, &d, &d, ss.d, -1, 0);
    qm_coulomb_radial_term(1.8 * 1.6 / 3.4, r, R, &vsp, &d, &d, sp.d, -1, 0);
    const double want = f - (1 * 2 * vss + 1 * 2 * vsp);
    // H first or C first, along a general direction.
    const double u[3] = {0.36, -0.48, 0.8};
    const Vec pos = {0.5, 0.1, -0.2, 0.5 + r * u[0], 0.1 + r * u[1], -0.2 + r * u[2]};
    EXPECT_NEAR(energy(q, pos, {1, 6}, -1), want, 1e-14) << r;
    EXPECT_NEAR(energy(q, pos, {6, 1}, -1), want, 1e-14) << r;
    EXPECT_GT(std::fabs(want), 1e-6);
    // H without reference electrons: its atom energy and the pair repulsion alone.
    EXPECT_NEAR(energy(empty_h, pos, {1, 6}, -1), f, 1e-14) << r;
  }
  EXPECT_NEAR(energy(empty_h, {0, 0, 0}, {1}), -0.45, 1e-15);
}

TEST_F(QmReference, EnvironmentTermOfSCentres) {
  // Two H atoms: each centre's one-element tensor is the field radial term
  // f (harmonic mean of the scales 0.9 of "avb" and 1.1 of "bvb", prefactor
  // 1.1 x 0.9; each line gives the prefactor first), and its energy with one
  // electron is -f/2; both centres together add -f.
  const double w = 2 * 0.9 * 1.1 / (0.9 + 1.1), b = 1.1 * 0.9;
  const qm_radial_rec vb = {{0.9, 0.2, 0.05, 0.0, 0.0}, 0, 1};
  const qmdata_rec* plain = test::qm_section_set();
  const qmdata_rec* env = test::qm_section_set(with_environment(test::QM_HC_SECTION));
  for (double r : {0.8, 1.7, 3.5}) {
    double f = 0;
    qm_pair_radial_term(&f, nullptr, nullptr, vb, w, b, r, 4.4);
    const Vec pos = {0.1, 0.2, 0.3, 0.1 + 0.6 * r, 0.2, 0.3 + 0.8 * r};
    EXPECT_NEAR(energy(env, pos, {1, 1}, -1) - energy(plain, pos, {1, 1}, -1), -f, 1e-14) << r;
    EXPECT_GT(std::fabs(f), 1e-4);
  }
}

TEST_F(QmReference, RotationAndAtomOrderInvariance) {
  for (const std::string& text : all_sections()) {
  const qmdata_rec* q = test::qm_section_set(text);
  const double e = energy(q, CHAIN_POS, CHAIN_Z);
  const double ax[3] = {2.0 / 3, -1.0 / 3, 2.0 / 3}, c = std::cos(1.1), s = std::sin(1.1);
  Vec rotated(CHAIN_POS.size());
  for (std::size_t a = 0; a < CHAIN_Z.size(); ++a) {
    const double* p = &CHAIN_POS[3 * a];
    const double d = ax[0] * p[0] + ax[1] * p[1] + ax[2] * p[2];
    const double x[3] = {ax[1] * p[2] - ax[2] * p[1], ax[2] * p[0] - ax[0] * p[2], ax[0] * p[1] - ax[1] * p[0]};
    for (int k = 0; k < 3; ++k) rotated[3 * a + k] = c * p[k] + s * x[k] + (1 - c) * d * ax[k] + 0.4 * k;
  }
  EXPECT_NEAR(energy(q, rotated, CHAIN_Z), e, 1e-10);
  const std::vector<int> order = {3, 1, 0, 2};
  Vec permuted;
  std::vector<int> zp;
  for (int a : order) {
    zp.push_back(CHAIN_Z[static_cast<std::size_t>(a)]);
    for (int k = 0; k < 3; ++k) permuted.push_back(CHAIN_POS[3 * static_cast<std::size_t>(a) + k]);
  }
  EXPECT_NEAR(energy(q, permuted, zp), e, 1e-12);
  EXPECT_GT(std::fabs(e - (2 * C_ATOM + 2 * H_ATOM)), 1e-3);
  }
}

TEST_F(QmReference, GradientAndHessianAgainstCentralDifferences) {
  for (const std::string& text : all_sections()) {
  const qmdata_rec* q = test::qm_section_set(text);
  const int n = static_cast<int>(CHAIN_Z.size()), m = 3 * n;
  Vec g(static_cast<std::size_t>(m), 0.0), H(static_cast<std::size_t>(m * (m + 1) / 2), 0.0);
  qm_reference_gradient(g.data(), CHAIN_POS.data(), CHAIN_Z.data(), q, n);
  qm_reference_hessian(H.data(), CHAIN_POS.data(), CHAIN_Z.data(), q, n);
  auto grad_at = [&](const Vec& x) {
    Vec gx(static_cast<std::size_t>(m), 0.0);
    qm_reference_gradient(gx.data(), x.data(), CHAIN_Z.data(), q, n);
    return gx;
  };
  double sum[3] = {0, 0, 0};
  for (int i = 0; i < m; ++i) {
    sum[i % 3] += g[static_cast<std::size_t>(i)];
    auto shifted = [&](double t) {
      Vec x = CHAIN_POS;
      x[static_cast<std::size_t>(i)] = t;
      return x;
    };
    const double x0 = CHAIN_POS[static_cast<std::size_t>(i)];
    const double fd = test::central_difference([&](double t) { return energy(q, shifted(t), CHAIN_Z); }, x0, 1e-3);
    EXPECT_NEAR(g[static_cast<std::size_t>(i)], fd, 1e-8) << i;
    for (int j = 0; j < m; ++j) {
      const double hd = test::central_difference(
          [&](double t) { return grad_at(shifted(t))[static_cast<std::size_t>(j)]; }, x0, 1e-3);
      const int hi = std::max(i, j), lo = std::min(i, j);
      EXPECT_NEAR(H[static_cast<std::size_t>(hi * (hi + 1) / 2 + lo)], hd, 1e-7) << i << "," << j;
    }
  }
  for (double s : sum) EXPECT_NEAR(s, 0.0, 1e-13);
  // One atom: nothing is added.
  Vec g1 = {1, 2, 3}, h1(6, 4.0);
  qm_reference_gradient(g1.data(), CHAIN_POS.data(), CHAIN_Z.data(), q, 1);
  qm_reference_hessian(h1.data(), CHAIN_POS.data(), CHAIN_Z.data(), q, 1);
  EXPECT_EQ(g1, (Vec{1, 2, 3}));
  EXPECT_EQ(h1, Vec(6, 4.0));
  }
}

// Shares of the gradient over pair lists that cover every pair j < i once
// (diagonal and upper entries, which the shares skip, included) sum to the
// whole gradient; the three-body terms come with the one share that asks
// for them.
TEST_F(QmReference, GradientSharesOverPairListsSumToTheWhole) {
  for (const std::string& text : all_sections()) {
    const qmdata_rec* q = test::qm_section_set(text);
    const int n = static_cast<int>(CHAIN_Z.size());
    Vec whole(3 * static_cast<std::size_t>(n), 0.0), parts(whole.size(), 0.0);
    qm_reference_gradient(whole.data(), CHAIN_POS.data(), CHAIN_Z.data(), q, n);
    // Rows: 0 {0}, 1 {0, 1}, 2 {1, 3}, 3 {0, 1, 2} in the first list; the
    // second holds (2, 0) and (3, 2).
    const std::vector<int> cols1 = {0, 0, 1, 1, 3, 0, 1}, rows1 = {0, 1, 3, 5, 7};
    const std::vector<int> cols2 = {0, 2}, rows2 = {0, 0, 0, 1, 2};
    qm_reference_gradient_share(parts.data(), CHAIN_POS.data(), CHAIN_Z.data(), q, n, cols1.data(), rows1.data(), 0);
    qm_reference_gradient_share(parts.data(), CHAIN_POS.data(), CHAIN_Z.data(), q, n, cols2.data(), rows2.data(), 1);
    for (std::size_t x = 0; x < whole.size(); ++x) EXPECT_NEAR(parts[x], whole[x], 1e-13) << x;
  }
}

TEST_F(QmReference, ThreeBodyTermOfSCentres) {
  // Three H atoms, three-body terms alone (term mode -2): for each centre c
  // and neighbour pair, w_s f(r_ck) f(r_cj), f the s-s radial term with the
  // scale mean of 0.9 and 0.7 and the prefactor 1.0 x 1.0.
  const Vec pos = {0.0, 0.0, 0.0, 1.5, 0.3, 0.0, 0.4, 1.7, 0.6};
  const double w = 2 * 0.9 * 0.7 / (0.9 + 0.7);
  const qm_radial_rec eo = {{1.0, 0.3, 0.1, 0.0, 0.0}, 0, 1}, es = {{0.8, 0.2, 0.0, 0.0, 0.0}, 0, 1};
  auto f = [&](const qm_radial_rec& rec, int a, int b) {
    const double d[3] = {pos[3 * a] - pos[3 * b], pos[3 * a + 1] - pos[3 * b + 1], pos[3 * a + 2] - pos[3 * b + 2]};
    double v = 0;
    qm_pair_radial_term(&v, nullptr, nullptr, rec, w, 1.0, std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]), 4.4);
    return v;
  };
  const int tri[3][3] = {{0, 1, 2}, {1, 0, 2}, {2, 0, 1}};
  double want_eo = 0, want_es = 0;
  for (const auto& t : tri) {
    want_eo += 0.7 * f(eo, t[0], t[1]) * f(eo, t[0], t[2]);
    want_es += 0.7 * 0.5 * (f(eo, t[0], t[1]) * f(es, t[0], t[2]) + f(es, t[0], t[1]) * f(eo, t[0], t[2]));
  }
  EXPECT_NEAR(energy(test::qm_section_set(three_body_section("eo")), pos, {1, 1, 1}, -2), want_eo, 1e-14);
  EXPECT_NEAR(energy(test::qm_section_set(three_body_section("es")), pos, {1, 1, 1}, -2), want_es, 1e-14);
  EXPECT_GT(std::fabs(want_eo), 1e-4);
  // In the C-H-H-C chain the p shells of the C centres take part: the three
  // kinds give different energies.
  const double e0 = energy(test::qm_section_set(), CHAIN_POS, CHAIN_Z);
  const double e1 = energy(test::qm_section_set(three_body_section("eo")), CHAIN_POS, CHAIN_Z);
  const double e2 = energy(test::qm_section_set(three_body_section("es")), CHAIN_POS, CHAIN_Z);
  EXPECT_GT(std::fabs(e1 - e0), 1e-3);
  EXPECT_GT(std::fabs(e2 - e0), 1e-3);
  EXPECT_GT(std::fabs(e2 - e1), 1e-3);
  // Environment terms change the chain's energy, with and without exchange.
  const double e3 = energy(test::qm_section_set(all_sections()[3]), CHAIN_POS, CHAIN_Z);
  const double e4 = energy(test::qm_section_set(all_sections()[4]), CHAIN_POS, CHAIN_Z);
  EXPECT_GT(std::fabs(e3 - e0), 1e-3);
  EXPECT_GT(std::fabs(e4 - e3), 1e-3);
  // Two atoms have no three-body term.
  EXPECT_EQ(energy(test::qm_section_set(three_body_section("eo")), pos, {1, 1}, -2), 0.0);
}

// The power-exponential factor and Legendre polynomials, written out.
double factor(double r, double a, double d, double e) {
  return std::exp(-a * (r - d)) * (d > 0 ? std::pow(r / d, e * d) : 1.0);
}
double legendre_sum(const double* c, double t) {
  const double P[5] = {1, t, 1.5 * t * t - 0.5, (2.5 * t * t - 1.5) * t, (4.375 * t * t - 3.75) * t * t + 0.375};
  double s = 0;
  for (int l = 0; l < 5; ++l) s += c[l] * P[l];
  return s;
}

// The four forms by their closed formulas, at arguments (x1, x2, x3).
double form_closed(const qm_triad_rec& p, double r1, double r2, double r3) {
  const double* a = p.h;
  const double* d = p.h + 3;
  if (p.form == 0) {
    const double c = r3 / (r1 * r2);
    return factor(r1, a[0], d[0], a[0]) * factor(r2, a[1], d[1], a[1]) *
           (p.b[0] + p.b[1] * c + p.b[2] * (1.5 * c * c - 0.5));
  }
  if (p.form == 3) {
    const double x[3] = {a[0] * r1, a[1] * r2, a[2] * r3};
    double s = 0;
    for (int i3 = 0; i3 < 3; ++i3)
      for (int i2 = 0; i2 < 3; ++i2)
        for (int i1 = 0; i1 < 3; ++i1) {
          const int id[3] = {i1, i2, i3};
          double m = 1;
          for (int k = 0; k < 3; ++k) {
            const double M[3] = {1.0, 2 - 2 * x[k], 3 - 6 * x[k] + 2 * x[k] * x[k]};
            m *= M[id[k]];
          }
          s += p.b[9 * i3 + 3 * i2 + i1] * m;
        }
    return std::exp(-(x[0] + x[1] + x[2])) * s;
  }
  const double mu = (r1 - r2) / r3;
  if (p.form == 5) {
    double K = 1;
    const double r[3] = {r1, r2, r3};
    for (int i = 0; i < 3; ++i) {
      const double E = std::exp(-a[i] * (r[i] - d[i]));
      K *= E / (1 + E * E);
    }
    return K * legendre_sum(p.b, mu);
  }
  const double beta = 0.5 * (a[0] + a[1]), gamma = a[2] + beta;
  const double A = factor(r1, a[0], d[0], a[0]) * factor(r2, a[1], d[1], a[1]) *
                   factor(r3, a[2], d[2], p.extra ? gamma : a[2]);
  const double x = 2 * gamma * r3, y = 2 * beta * (r1 + r2 - r3);
  const double L1 = 3 - x, L2 = 6 - 4 * x + 0.5 * x * x, O = 3 - y;
  double S[6];
  for (int g = 0; g < 6; ++g) S[g] = legendre_sum(p.b + 5 * g, mu);
  return A * (S[0] + O * S[1] + L1 * (S[2] + O * S[3]) + L2 * (S[4] + O * S[5]));
}

qm_triad_rec triad(int form, int extra, std::vector<double> h) {
  qm_triad_rec t{};
  t.form = form;
  t.extra = extra;
  for (std::size_t i = 0; i < h.size(); ++i) t.h[i] = h[i];
  for (int k = 0; k < 30; ++k) t.b[k] = 0.3 * std::sin(1.7 * k + 0.4) / (1 + 0.1 * k);
  return t;
}

TEST_F(QmReference, ThreeCentreFormsAgainstClosedFormsAndDifferences) {
  using Fn = qm_three_centre_values (*)(const qm_triad_rec&, double, double, double);
  struct Case { Fn f; qm_triad_rec p; };
  const Case cases[] = {
      {qm_three_centre_power_legendre, triad(2, 0, {0.6, 0.5, 0.4, 1.8, 1.5, 2.2})},
      {qm_three_centre_power_legendre, triad(2, 1, {0.6, 0.5, 0.4, 1.8, 1.5, 2.2})},
      {qm_three_centre_power_legendre, triad(1, 0, {0.7, 0.3, 0.2, -1.0, 0.0, -0.5})},
      {qm_three_centre_sech_legendre, triad(5, 0, {0.8, 0.6, 0.5, 1.2, 1.7, 2.0})},
      {qm_three_centre_laguerre_cube, triad(3, 0, {0.5, 0.7, 0.3})},
      {qm_three_centre_angular, triad(0, 0, {0.6, 0.8, 0.0, 1.4, 1.1, 0.0})},
  };
  const double x[3] = {1.9, 1.6, 2.4};
  for (const Case& c : cases) {
    const qm_three_centre_values v = c.f(c.p, x[0], x[1], x[2]);
    EXPECT_NEAR(v.value, form_closed(c.p, x[0], x[1], x[2]), 1e-14) << c.p.form;
    EXPECT_GT(std::fabs(v.value), 1e-3) << c.p.form;
    for (int i = 0; i < 3; ++i) {
      auto at = [&](double t) {
        double y[3] = {x[0], x[1], x[2]};
        y[i] = t;
        return c.f(c.p, y[0], y[1], y[2]);
      };
      EXPECT_NEAR(v.g[i], test::central_difference([&](double t) { return at(t).value; }, x[i], 1e-3), 1e-9);
      for (int j = 0; j < 3; ++j) {
        const int hi = std::max(i, j), lo = std::min(i, j);
        const double hd = test::central_difference([&](double t) { return at(t).g[j]; }, x[i], 1e-3);
        EXPECT_NEAR(v.h[hi * (hi + 1) / 2 + lo], hd, 1e-8) << c.p.form << " " << i << j;
      }
    }
  }
  // Reference distances <= 0: plain exponentials times U; the factor of an
  // argument at its reference distance has value 1 and zero slope.
  const qm_triad_rec n = triad(2, 0, {0.6, 0.5, 0.4, 0.0, -1.0, 0.0});
  const qm_triad_rec z = triad(2, 0, {0.6, 0.5, 0.4, 0.0, 0.0, 0.0});
  EXPECT_NEAR(qm_three_centre_power_legendre(n, 1.9, 1.6, 2.4).value,
              std::exp(-0.5) * qm_three_centre_power_legendre(z, 1.9, 1.6, 2.4).value, 1e-14);
  qm_triad_rec one = triad(0, 0, {0.6, 0.8, 0.0, 1.9, 1.6, 0.0});
  one.b[0] = 1.0;
  one.b[1] = one.b[2] = 0.0;
  const qm_three_centre_values u = qm_three_centre_angular(one, 1.9, 1.6, 0.7);
  EXPECT_NEAR(u.value, 1.0, 1e-15);
  EXPECT_NEAR(u.g[0], 0.0, 1e-15);
  EXPECT_NEAR(u.g[1], 0.0, 1e-15);
  // Collinear on one side: cos = 1 gives c0 + c1 + c2 times the factors.
  const qm_triad_rec ang = triad(0, 0, {0.6, 0.8, 0.0, 1.4, 1.1, 0.0});
  EXPECT_NEAR(qm_three_centre_angular(ang, 1.9, 1.6, 1.9 * 1.6).value,
              factor(1.9, 0.6, 1.4, 0.6) * factor(1.6, 0.8, 1.1, 0.8) * (ang.b[0] + ang.b[1] + ang.b[2]), 1e-14);
}

TEST_F(QmReference, FormTermsOfThreeHydrogenAtoms) {
  // Three H atoms, three-body terms alone: the sum over the three centres of
  // the record's form at (|x1 - c|, |x2 - c|, |x1 - x2|).
  const Vec pos = {0.0, 0.0, 0.0, 1.5, 0.3, 0.0, 0.4, 1.7, 0.6};
  const qmdata_rec* q = test::qm_section_set(test::qm_section_ec());
  const qm_triad_rec& p = qm_triads(q)[q->entry_of_z[1] + q->n_entries * qm_packed(q->entry_of_z[1], q->entry_of_z[1])];
  auto dist = [&](int a, int b) {
    double s = 0;
    for (int k = 0; k < 3; ++k) s += (pos[3 * a + k] - pos[3 * b + k]) * (pos[3 * a + k] - pos[3 * b + k]);
    return std::sqrt(s);
  };
  // Centre c and its two neighbours; neighbours of one element take the
  // mean of both orders (the record's odd Legendre terms tell them apart).
  const int tri[3][3] = {{0, 2, 1}, {1, 2, 0}, {2, 1, 0}};
  double want = 0;
  for (const auto& t : tri)
    want += 0.5 * (form_closed(p, dist(t[2], t[0]), dist(t[1], t[0]), dist(t[2], t[1])) +
                   form_closed(p, dist(t[1], t[0]), dist(t[2], t[0]), dist(t[2], t[1])));
  EXPECT_GT(std::fabs(form_closed(p, 1.2, 1.9, 2.0) - form_closed(p, 1.9, 1.2, 2.0)), 1e-4);
  EXPECT_GT(std::fabs(want), 1e-4);
  EXPECT_NEAR(energy(q, pos, {1, 1, 1}, -2), want, 1e-14);
}

TEST_F(QmReference, FormTermsOffGiveTheOldEnergyExactly) {
  // With all first exponents zero (or no record lines at all) the form
  // terms vanish and the energy and gradient are those without them.
  const std::string zero = test::qm_section_ec(true);
  const std::string bare = test::qm_section_with("m 0 0 0 0", "m 0 ec 0 0");
  const qmdata_rec* q0 = test::qm_section_set();
  const int n = static_cast<int>(CHAIN_Z.size());
  Vec g0(3 * CHAIN_Z.size(), 0.0);
  qm_reference_gradient(g0.data(), CHAIN_POS.data(), CHAIN_Z.data(), q0, n);
  for (const std::string& text : {zero, bare}) {
    const qmdata_rec* q = test::qm_section_set(text);
    EXPECT_EQ(q->options.e_kind, 3);
    EXPECT_EQ(energy(q, CHAIN_POS, CHAIN_Z), energy(q0, CHAIN_POS, CHAIN_Z));
    Vec g(3 * CHAIN_Z.size(), 0.0);
    qm_reference_gradient(g.data(), CHAIN_POS.data(), CHAIN_Z.data(), q, n);
    EXPECT_EQ(g, g0);
  }
  EXPECT_GT(std::fabs(energy(test::qm_section_set(test::qm_section_ec()), CHAIN_POS, CHAIN_Z) -
                      energy(q0, CHAIN_POS, CHAIN_Z)),
            1e-3);
}

// The power form with a planted fault: its (r2, r3) second derivative off
// by 1e-3.
qm_three_centre_values faulty_power_form(const qm_triad_rec& p, double r1, double r2, double r3) {
  qm_three_centre_values v = qm_three_centre_power_legendre(p, r1, r2, r3);
  v.h[4] += 1e-3;
  return v;
}

// The differences (gradient, then the three Hessian ones) of each line.
std::vector<std::vector<double>> check_differences(const std::string& out) {
  std::vector<std::vector<double>> d;
  std::istringstream in(out);
  for (std::string l; std::getline(in, l);) {
    char c = 0;
    double g = 0, dg = 0, h[3], dh[3];
    if (std::sscanf(l.c_str(), "g%c=%lf (%lf) h=%lf,%lf,%lf (%lf,%lf,%lf)", &c, &g, &dg, &h[0], &h[1], &h[2],
                    &dh[0], &dh[1], &dh[2]) != 9)
      continue;
    d.push_back({dg, dh[0], dh[1], dh[2]});
  }
  return d;
}

TEST_F(QmReference, ThreeCentreDerivativeCheckPassesTheFormAndCatchesAPlantedFault) {
  const qm_triad_rec p = triad(2, 1, {0.6, 0.5, 0.4, 1.8, 1.5, 2.2});
  const std::string good = test::capture_stdout([&] { qm_check_three_centre_derivs(p, 1.9, 1.6, 2.4); });
  const auto d = check_differences(good);
  ASSERT_EQ(d.size(), 3u) << good;
  EXPECT_EQ(good.substr(0, 3), "gi=");
  EXPECT_NE(good.find("\ngj="), std::string::npos);
  EXPECT_NE(good.find("\ngk="), std::string::npos);
  for (const auto& line : d)
    for (double x : line) EXPECT_LT(std::fabs(x), 1e-7) << good;
  const std::string bad =
      test::capture_stdout([&] { qm_check_three_centre_derivs_of(faulty_power_form, p, 1.9, 1.6, 2.4); });
  const auto f = check_differences(bad);
  ASSERT_EQ(f.size(), 3u) << bad;
  // Hessian (2, 3) stands in column j row k and column k row j.
  EXPECT_NEAR(f[1][3], 1e-3, 1e-7) << bad;
  EXPECT_NEAR(f[2][2], 1e-3, 1e-7) << bad;
  EXPECT_LT(std::fabs(f[0][1]) + std::fabs(f[0][2]) + std::fabs(f[0][3]), 1e-7) << bad;
}

} // namespace
}  // namespace qm_reference_test
} // namespace talvero
