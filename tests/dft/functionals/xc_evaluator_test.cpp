// The functional at one point, the subset sums and Ein(x).
#include "dft/functionals/xc_evaluator.hpp"

#include "finite_difference.hpp"
#include "xc_derivatives.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace talvero {
namespace xc_evaluator_test {
namespace {

using test::central_difference;
using test::xc_entry;

constexpr double k2m13 = 0x1p-13, k2m14 = 0x1p-14, k2m16 = 0x1p-16, k2m17 = 0x1p-17;

// The cut-offs are stored after parsing, so they replace whatever initialisation and parsing left
// in zero. A failed parse is reported through EXPECT_EQ, because ASSERT_EQ would need a void
// function, and the record is then returned regardless.
functional_rec make(const char* name, double z0, double z1) {
  functional_rec f;
  xc_functional_record_init(&f);
  EXPECT_EQ(xc_functional_parse(&f, name), 0) << name;
  f.zero[0] = z0;
  f.zero[1] = z1;
  return f;
}

// Blocks as nine vectors of the right lengths.
struct Blocks {
  // Four variables per spin, the density and three gradient components, fix the lengths. A
  // same-spin block keeps each unordered index set once, giving 4*5/2 = 10 pairs and 4*5*6/6 = 20
  // triples; ab is a full 4 by 4, and aab and abb combine 10 pairs with 4 single indices.
  std::vector<double> d1a = std::vector<double>(4), d1b = std::vector<double>(4),
                      d2aa = std::vector<double>(10), d2ab = std::vector<double>(16),
                      d2bb = std::vector<double>(10), d3aaa = std::vector<double>(20),
                      d3aab = std::vector<double>(40), d3abb = std::vector<double>(40),
                      d3bbb = std::vector<double>(20);
  // Grouped by derivative order: the first two blocks are first order, the next three second, the
  // last four third. result_vector takes prefixes of this array, so the order matters.
  std::vector<double>* all[9] = {&d1a, &d1b, &d2aa, &d2ab, &d2bb, &d3aaa, &d3aab, &d3abb, &d3bbb};
  Blocks() = default;
  // The array holds addresses of this object's own vectors. A memberwise copy would leave them
  // pointing into the source, so copying goes through the pointers and moves just the contents.
  Blocks(const Blocks& o) { for (int i = 0; i < 9; ++i) *all[i] = *o.all[i]; }
  Blocks& operator=(const Blocks& o) { for (int i = 0; i < 9; ++i) *all[i] = *o.all[i]; return *this; }
  void fill(double v) { for (auto* b : all) std::fill(b->begin(), b->end(), v); }
};

double eval(const functional_rec& f, const double* a, const double* b, Blocks& o, int order,
            double* ex = nullptr, double* ec = nullptr) {
  double x = 0, c = 0;
  xc_functional_eval(&x, &c, o.d1a.data(), o.d1b.data(), o.d2aa.data(), o.d2ab.data(),
                     o.d2bb.data(), o.d3aaa.data(), o.d3aab.data(), o.d3abb.data(),
                     o.d3bbb.data(), a, b, &f, order);
  if (ex) *ex = x;
  if (ec) *ec = c;
  return x + c;
}

void expect_rel(double got, double want, double rel, const std::string& what) {
  EXPECT_NEAR(got, want, rel * std::fabs(want)) << what;
}

const double kA[4] = {0.3, 0.1, -0.05, 0.2};
const double kB[4] = {0.2, 0.03, 0.04, -0.1};

// ---------------------------------------------------------------------------

TEST(XcFunctionalEval, ReferencePoint) {
  Blocks o;
  double ex, ec;
  const functional_rec pbe = make("PBE", k2m17, k2m14);
  eval(pbe, kA, kB, o, 1, &ex, &ec);
  expect_rel(ex, -0.296943653740, 2e-11, "PBE ex");
  expect_rel(ec, -0.0320605194290, 2e-11, "PBE ec");
  // The reference numbers carry twelve significant digits, which is why the relative tolerance is
  // 2e-11 and not near machine precision.
  const double d1[4] = {-0.893014704542, -0.000597231089517, 0.00144570453028, -0.00453144831873};
  for (int i = 0; i < 4; ++i) expect_rel(o.d1a[i], d1[i], 2e-11, "PBE d1a " + std::to_string(i));

  const functional_rec b3 = make("B3LYP", k2m16, k2m13);
  EXPECT_EQ(b3.x_scale, 0.8);
  eval(b3, kA, kB, o, 1, &ex, &ec);
  expect_rel(ex, -0.237655472011, 2e-11, "B3LYP ex");
  expect_rel(ec, -0.0253000989246, 2e-11, "B3LYP ec");
  const double b1[4] = {-0.710255537654, -0.00277949258512, 0.00148086308347, -0.00582405219835};
  for (int i = 0; i < 4; ++i) expect_rel(o.d1a[i], b1[i], 2e-11, "B3LYP d1a " + std::to_string(i));

  const functional_rec vwn = make("VWN", k2m17, k2m14);
  const double a0[4] = {0.3, 0, 0, 0}, b0[4] = {0.2, 0, 0, 0};
  eval(vwn, a0, b0, o, 1, &ex, &ec);
  expect_rel(ex, -0.295712327001, 2e-11, "VWN ex");
  expect_rel(ec, -0.0423182995912, 2e-11, "VWN ec");
  expect_rel(o.d1a[0], -0.915437658511, 2e-11, "VWN d1a");
}

TEST(XcFunctionalEval, SmallDensityScreening) {
  // With c = 2^-17 this gives t = 1e-6/7.63e-6 = 0.13, well inside the range where the screening
  // changes the density, and the b channel is empty.
  const double a[4] = {1e-6, 0, 0, 0}, b[4] = {0, 0, 0, 0};
  // Slater exchange -(3/4) (6/pi)^(1/3) sum_s S_s^(4/3) of the screened
  // densities S = rho (1 - e^-t) phi + eps (1 - W), t = rho/c, in closed
  // form; the empty channel sits at the floor eps.
  const long double eps = 0x1p-50L, cx = 0.75L * cbrtl(6.0L / 3.14159265358979323846L);
  // w0 behaves like t^2/2 near zero and tends to 1 for large t. At rho = 0 both w0 factors vanish,
  // so screened would return exactly eps, which is why slater adds a fixed eps^(4/3) for the empty
  // spin.
  auto w0 = [](long double t) { return 1 - (1 + t) * expl(-t); };
  auto screened = [&](long double rho, long double c) {
    const long double t = rho / c, phi = w0(3 * t);
    return rho * (1 - expl(-t)) * phi + eps * (1 - w0(t) * phi);
  };
  auto slater = [&](long double sa) {
    return static_cast<double>(-cx * (powl(sa, 4.0L / 3) + powl(eps, 4.0L / 3)));
  };
  Blocks o;
  double ex, ec;
  eval(make("S", k2m17, 0.0), a, b, o, 1, &ex, &ec);
  expect_rel(ex, slater(screened(1e-6L, k2m17)), 1e-13, "separate");
  // Coupled: the cut-off of a fully polarised point is zero[0] + zero[1].
  eval(make("S", k2m17, k2m14), a, b, o, 1, &ex, &ec);
  expect_rel(ex, slater(screened(1e-6L, static_cast<long double>(k2m17) + k2m14)), 1e-13,
             "coupled");
  // A zero first cut-off means no smoothing; the empty channel stays at the
  // floor and everything stays finite.
  eval(make("S", 0.0, 0.0), a, b, o, 3, &ex, &ec);
  expect_rel(ex, slater(1e-6L), 1e-13, "unscreened");
  for (auto* blk : o.all)
    for (double v : *blk) EXPECT_TRUE(std::isfinite(v));
}

TEST(XcFunctionalEval, OrderGatingAndEmptyFunctionals) {
  const functional_rec pbe = make("PBE", k2m17, k2m14);
  Blocks o, full;
  o.fill(7.0);
  double ex0, ec0, ex3, ec3;
  eval(pbe, kA, kB, o, 0, &ex0, &ec0);
  for (auto* blk : o.all)
    for (double v : *blk) EXPECT_EQ(v, 7.0);
  eval(pbe, kA, kB, full, 3, &ex3, &ec3);
  EXPECT_EQ(ex0, ex3);
  EXPECT_EQ(ec0, ec3);
  // Order 1 with null higher blocks.
  double x, c, d1a[4], d1b[4];
  // The higher block pointers may be null as long as order stays below the blocks they stand for,
  // so the evaluator must test order before touching them.
  xc_functional_eval(&x, &c, d1a, d1b, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                     nullptr, kA, kB, &pbe, 1);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(d1a[i], full.d1a[i]);
    EXPECT_EQ(d1b[i], full.d1b[i]);
  }
  // Order 2 leaves the third-order blocks alone.
  o.fill(7.0);
  eval(pbe, kA, kB, o, 2);
  for (double v : o.d3aab) EXPECT_EQ(v, 7.0);
  EXPECT_EQ(o.d2ab, full.d2ab);

  // "HF": nothing at all; exchange code 128: no exchange here.
  o.fill(7.0);
  double ex, ec;
  // The blocks start at 7.0 and end at 0.0, which shows that the evaluator clears the requested
  // blocks itself, even when no functional contributes. Callers need not zero them, unlike with
  // the exchange forms, which add.
  eval(make("HF", k2m17, k2m14), kA, kB, o, 3, &ex, &ec);
  EXPECT_EQ(ex, 0.0);
  EXPECT_EQ(ec, 0.0);
  for (auto* blk : o.all)
    for (double v : *blk) EXPECT_EQ(v, 0.0);
  functional_rec poly = pbe;
  poly.x_code = 128;
  eval(poly, kA, kB, o, 1, &ex, &ec);
  EXPECT_EQ(ex, 0.0);
  EXPECT_EQ(ec, ec3);
}

TEST(XcFunctionalEval, HybridScaleAndCorrelationMix) {
  const functional_rec b3 = make("B3LYP", k2m16, k2m13);
  functional_rec bx = b3;  // B88 exchange alone, unscaled
  bx.x_scale = 1.0;
  bx.c_code = 0;
  functional_rec lyp = b3, vwn = b3;  // correlation pieces alone
  lyp.x_code = vwn.x_code = 0;
  lyp.c_code = 4;
  vwn.c_code = 2;
  Blocks o3, ox, ol, ov;
  double ex3, ec3, exx, ecl, ecv, dummy;
  eval(b3, kA, kB, o3, 2, &ex3, &ec3);
  eval(bx, kA, kB, ox, 2, &exx, &dummy);
  eval(lyp, kA, kB, ol, 2, &dummy, &ecl);
  eval(vwn, kA, kB, ov, 2, &dummy, &ecv);
  expect_rel(ex3, 0.8 * exx, 1e-14, "ex");
  expect_rel(ec3, 0.81 * ecl + 0.19 * ecv, 1e-13, "ec");
  for (int i = 0; i < 10; ++i) {
    const double want = 0.8 * ox.d2aa[i] + 0.81 * ol.d2aa[i] + 0.19 * ov.d2aa[i];
    EXPECT_NEAR(o3.d2aa[i], want, 1e-13 * (1 + std::fabs(want))) << i;
  }
  for (int i = 0; i < 16; ++i) {
    // No exchange term here: exchange is a sum of one-spin terms, so its mixed-spin derivatives
    // vanish.
    const double want = 0.81 * ol.d2ab[i] + 0.19 * ov.d2ab[i];
    EXPECT_NEAR(o3.d2ab[i], want, 1e-13 * (1 + std::fabs(want))) << i;
  }
}

TEST(XcFunctionalEval, LocalTermsOfTheNonlocalCorrelation) {
  // High densities: the screening is the identity there.
  const double a[4] = {0.3, 0.1, -0.05, 0.2}, b[4] = {0.2, 0.03, 0.04, -0.1};
  const functional_rec pbe = make("PBE", k2m17, k2m14);
  Blocks base, vv, vv1;
  double ex, ec0, ec1, ec2;
  eval(pbe, a, b, base, 3, &ex, &ec0);
  functional_rec f10 = pbe;
  // np = 2 with vv_b set adds a local energy linear in the total density s = 0.3 + 0.2 = 0.5. Its
  // derivative is therefore the same constant beta for both spins, and d2aa must stay bit for bit
  // equal.
  f10.np = 2;
  f10.vv_b = 5.9;
  eval(f10, a, b, vv, 3, &ex, &ec1);
  const double beta = 0.0049706472663956095, s = 0.5;
  expect_rel(ec1 - ec0, beta * s, 1e-12, "VV10 energy");
  EXPECT_NEAR(vv.d1a[0] - base.d1a[0], beta, 1e-15);
  EXPECT_NEAR(vv.d1b[0] - base.d1b[0], beta, 1e-15);
  EXPECT_EQ(vv.d2aa, base.d2aa);

  functional_rec f1 = pbe;
  f1.np = 1;
  f1.nl_vv1 = 1;
  f1.nl_param1 = 4.0;
  eval(f1, a, b, vv1, 3, &ex, &ec2);
  const double c = 0.004937698759293255;
  expect_rel(ec2 - ec0, c * std::pow(s, 1.25), 1e-12, "VV1 energy");
  // For c s^(5/4) the derivatives are 1.25 c s^(1/4) and 1.25*0.25 = 0.3125 times c s^(-3/4). The
  // term depends on the spins through s only, so the aa and ab density entries gain the same
  // amount.
  EXPECT_NEAR(vv1.d1a[0] - base.d1a[0], 1.25 * c * std::pow(s, 0.25), 1e-15);
  EXPECT_NEAR(vv1.d2aa[0] - base.d2aa[0], 0.3125 * c * std::pow(s, -0.75), 1e-15);
  EXPECT_NEAR(vv1.d2ab[0] - base.d2ab[0], 0.3125 * c * std::pow(s, -0.75), 1e-15);
  EXPECT_EQ(vv1.d3aaa, base.d3aaa);
  EXPECT_EQ(vv1.d3aab, base.d3aab);
}

TEST(XcFunctionalEval, IdenticalSpinsGiveSymmetricBlocks) {
  for (const char* name : {"PBE", "B3LYP", "LPBE"}) {
    for (double z1 : {0.0, k2m14}) {
      const functional_rec f = make(name, k2m17, z1);
      Blocks o;
      eval(f, kA, kA, o, 3);
      // Same-spin blocks must match exactly, so both spins have to go through equivalent
      // arithmetic. Mixed blocks get a small tolerance, because swapping the spins may change the
      // order in which terms are summed.
      EXPECT_EQ(o.d1a, o.d1b) << name;
      EXPECT_EQ(o.d2aa, o.d2bb) << name;
      EXPECT_EQ(o.d3aaa, o.d3bbb) << name;
      for (int u = 0; u < 4; ++u)
        for (int v = 0; v < 4; ++v) {
          EXPECT_NEAR(o.d2ab[xc_d2ab_index(u, v)], o.d2ab[xc_d2ab_index(v, u)],
                      1e-14 * (1 + std::fabs(o.d2ab[xc_d2ab_index(u, v)])));
          for (int w = 0; w < 4; ++w)
            EXPECT_NEAR(o.d3aab[xc_d3aab_index(u, v, w)], o.d3abb[xc_d3abb_index(w, u, v)],
                        1e-14 * (1 + std::fabs(o.d3aab[xc_d3aab_index(u, v, w)])));
        }
    }
  }
}

// ---------------------------------------------------------------------------
// Every derivative against central differences of the next lower order,
// over the functional names, both screening schemes and two points (one
// where the screening is the identity, one where it is active).


struct Point {
  // Entries 0 to 3 belong to spin a and 4 to 7 to spin b, so x and x + 4 are the two evaluator
  // arguments and xc_entry can use one index from 0 to 7.
  double x[8];
};

const Point kPoints[] = {
    {{0.3, 0.1, -0.05, 0.2, 0.2, 0.03, 0.04, -0.1}},
    {{3e-5, 2e-6, -1e-6, 1.5e-6, 1.2e-5, 5e-7, 8e-7, -6e-7}},
};

const char* const kNames[] = {"S",     "LSD",      "VWN",   "VWN5",  "B",      "A",
                              "BLYP",  "SLYP0",    "OLYP",  "PBEX0C", "PBE",   "MPBE",
                              "BPBE",  "RPW86PBE", "PBE1",  "AS(",   "ASPBE", "LPBE",
                              "LRPBE", "APBE",     "A1PBE", "HFLSD", "HFPBE", "B2PBE",
                              "B3PBE", "HFLYP",    "B1LYP", "B3LYP", "B3LYP_PW", "PBEVV",
                              "LPBEVV1"};

// Builds a chain: first derivatives are checked against differences of the energy, second against
// differences of the first, third against differences of the second. A mistake in one order thus
// shows at the link where it enters.
void check_against_differences(const functional_rec& f, const Point& pt, int max_order,
                               const std::string& what) {
  Blocks ref;
  eval(f, pt.x, pt.x + 4, ref, max_order);
  // Entries that are zero or tiny would make a purely relative test meaningless, so tol adds 1e-4
  // of the largest entry of the same order.
  double scale[4] = {0, 0, 0, 0};  // largest magnitude per order
  for (int p = 0; p < 8; ++p) {
    scale[1] = std::max(scale[1], std::fabs(*xc_entry(ref, p)));
    for (int q = 0; q < 8; ++q) {
      if (max_order >= 2) scale[2] = std::max(scale[2], std::fabs(*xc_entry(ref, p, q)));
      for (int r = 0; r < 8 && max_order >= 3; ++r)
        scale[3] = std::max(scale[3], std::fabs(*xc_entry(ref, p, q, r)));
    }
  }
  for (int i = 0; i < 8; ++i) {
    const double rho = pt.x[i < 4 ? 0 : 4];
    // A gradient component near zero cannot set its own step, so 0.3 rho^(4/3) serves as a floor.
    // For the first point and i = 5, the value 0.03 loses to 0.3*0.2^(4/3) = 0.035, giving h =
    // 3.5e-5.
    const double h = i % 4 == 0 ? 1e-3 * rho : 1e-3 * std::max(std::fabs(pt.x[i]), 0.3 * std::pow(rho, 4.0 / 3.0));
    auto at = [&](double v, Blocks& o, int order) {
      double x[8];
      std::copy_n(pt.x, 8, x);
      x[i] = v;
      return eval(f, x, x + 4, o, order);
    };
    auto tol = [&](double an, int order) { return 1e-6 * (std::fabs(an) + 1e-4 * scale[order]); };
    auto f0 = [&](double v) { Blocks o; return at(v, o, 0); };
    const double d1 = *xc_entry(ref, i);
    EXPECT_NEAR(central_difference(f0, pt.x[i], h), d1, tol(d1, 1)) << what << " d/d" << i;
    // The loops cover ordered index pairs and triples rather than unique ones. A mixed derivative
    // is therefore reached from each of its variables in turn, which also checks the packed index
    // mapping.
    for (int j = 0; j < 8 && max_order >= 2; ++j) {
      auto f1 = [&](double v) { Blocks o; at(v, o, 1); return *xc_entry(o, j); };
      const double d2 = *xc_entry(ref, i, j);
      EXPECT_NEAR(central_difference(f1, pt.x[i], h), d2, tol(d2, 2))
          << what << " d2/d" << i << "d" << j;
      for (int k = 0; k < 8 && max_order >= 3; ++k) {
        auto f2 = [&](double v) { Blocks o; at(v, o, 2); return *xc_entry(o, j, k); };
        const double d3 = *xc_entry(ref, i, j, k);
        EXPECT_NEAR(central_difference(f2, pt.x[i], h), d3, tol(d3, 3))
            << what << " d3/d" << i << "d" << j << "d" << k;
      }
    }
  }
}

TEST(XcFunctionalEval, DerivativesAgainstDifferences) {
  for (const char* name : kNames) {
    for (double z1 : {0.0, k2m14}) {
      const functional_rec f = make(name, k2m17, z1);
      // The VV1 local term carries no third derivative.
      const int max_order = f.nl_vv1 == 1 ? 2 : 3;
      for (int p = 0; p < 2; ++p)
        check_against_differences(f, kPoints[p], max_order,
                                  std::string(name) + " zero1 " + std::to_string(z1) + " point " +
                                      std::to_string(p));
    }
  }
}

// ---------------------------------------------------------------------------
// Subset sums.

std::vector<double> result_vector(const Blocks& b, double e, int order) {
  // Puts the energy first and then the blocks up to the order, giving 1, 9, 45 or 165 numbers for
  // orders 0 to 3, so two results compare entry by entry.
  std::vector<double> v = {e};
  const int nb = order == 0 ? 0 : order == 1 ? 2 : order == 2 ? 5 : 9;
  for (int k = 0; k < nb; ++k) v.insert(v.end(), b.all[k]->begin(), b.all[k]->end());
  return v;
}

std::vector<double> subset_sum(const functional_rec& f, const std::vector<double>& comp, int n,
                               int order) {
  Blocks o;
  double e = 0;
  xc_functional_subset_sum(&f, comp.data(), &e, o.d1a.data(), o.d1b.data(), o.d2aa.data(),
                           o.d2ab.data(), o.d2bb.data(), o.d3aaa.data(), o.d3aab.data(),
                           o.d3abb.data(), o.d3bbb.data(), order, n);
  return result_vector(o, e, order);
}

// Inclusion-exclusion written directly over bit masks.
std::vector<double> direct_sum(const functional_rec& f, const std::vector<double>& comp, int n,
                               int order) {
  std::vector<double> acc;
  // Mask 0 is the empty subset and is left out. For n = 3, mask 5 joins components 0 and 2, has
  // size 2 and enters with weight -1; the full mask 7 enters with +1.
  for (unsigned mask = 1; mask < (1u << n); ++mask) {
    double in[4] = {0, 0, 0, 0};
    int size = 0;
    for (int c = 0; c < n; ++c)
      if (mask & (1u << c)) {
        ++size;
        for (int k = 0; k < 4; ++k) in[k] += comp[4 * c + k];
      }
    Blocks o;
    const double e = eval(f, in, in, o, order);
    const std::vector<double> r = result_vector(o, e, order);
    if (acc.empty()) acc.assign(r.size(), 0.0);
    const double w = (n - size) % 2 == 0 ? 1.0 : -1.0;
    for (size_t i = 0; i < r.size(); ++i) acc[i] += w * r[i];
  }
  return acc;
}

TEST(XcSubsetSum, AgainstDirectInclusionExclusion) {
  test::init_runtime(4, 1);
  const std::vector<double> comp = {0.12, 0.05, -0.02, 0.03, 0.08, -0.04, 0.01, 0.06,
                                    0.2,  0.02, 0.07,  -0.05, 0.05, 0.03, -0.03, 0.02};
  const functional_rec f = make("PBE", k2m17, k2m14);
  for (int n = 1; n <= 4; ++n)
    for (int order = 0; order <= 3; ++order) {
      const auto got = subset_sum(f, comp, n, order);
      const auto want = direct_sum(f, comp, n, order);
      ASSERT_EQ(got.size(), want.size());
      double scale = 0;
      for (double v : want) scale = std::max(scale, std::fabs(v));
      for (size_t i = 0; i < got.size(); ++i)
        EXPECT_NEAR(got[i], want[i], 1e-13 * scale) << "n " << n << " order " << order << " i " << i;
    }
  // n = 1: one closed-shell evaluation.
  Blocks o;
  const double e1 = eval(f, comp.data(), comp.data(), o, 3);
  const auto one = subset_sum(f, comp, 1, 3);
  EXPECT_EQ(one, result_vector(o, e1, 3));
}

TEST(XcSubsetSum, EmptyComponentAndOutOfRangeCounts) {
  test::init_runtime(4, 1);
  const functional_rec f = make("PBE", k2m17, k2m14);
  const std::vector<double> comp = {0.12, 0.05, -0.02, 0.03, 0, 0, 0, 0};
  // Energy and first derivatives cancel; the zero-density evaluation still
  // has second derivatives from the curvature of the screening.
  const auto r = subset_sum(f, comp, 2, 1);
  // With f(A) the value for subset A, the sum is f(12) - f(1) - f(2). Component 2 is zero, so
  // f(12) = f(1) and just -f(2), the empty-density value, remains.
  for (double v : r) EXPECT_NEAR(v, 0.0, 1e-13);
  // Counts outside 1 to 4 yield zeros throughout. comp has just two components, so the call with 5
  // depends on it not being read as five.
  for (int n : {0, 5}) {
    const auto z = subset_sum(f, comp, n, 3);
    for (double v : z) EXPECT_EQ(v, 0.0);
  }
}

// ---------------------------------------------------------------------------
// Ein(x) against its power series (extended precision) and a quadrature.

long double ein_series(long double x) {
  long double term = 1, sum = 0;
  // Terms alternate in sign; at x = 8 they reach about 59 while the sum is near 2.66, so extended
  // precision absorbs the lost digits. 199 terms are ample for the x up to 8 used here.
  for (int k = 1; k < 200; ++k) {
    term *= -x / k;  // (-x)^k / k!
    sum -= term / k;
  }
  return sum;
}

// Ein(x) = Ein(8) + ln(x/8) - integral_8^x e^-t/t dt, the integral by
// composite Simpson in extended precision.
long double ein_quadrature(long double x) {
  // Simpson needs an even number of intervals, giving weights 1, 4, 2, ..., 4, 1. At x = 8 the
  // step is zero, integral and logarithm vanish, and the result is the series value.
  const int n = 20000;
  const long double a = 8, h = (x - a) / n;
  long double s = 0;
  for (int i = 0; i <= n; ++i) {
    const long double t = a + i * h;
    const long double w = (i == 0 || i == n) ? 1 : (i % 2 ? 4 : 2);
    s += w * expl(-t) / t;
  }
  return ein_series(8) + logl(x / 8) - s * h / 3;
}

TEST(XcEin, TableValuesSeriesAndQuadrature) {
  EXPECT_EQ(spf_exp_integral_ein(0.5), 0.44384207911774837);
  EXPECT_EQ(spf_exp_integral_ein(1.5), 1.08270035541633);
  EXPECT_EQ(spf_exp_integral_ein(2.5), 1.5184213146459578);
  EXPECT_EQ(spf_exp_integral_ein(-1.0), 0.0);
  EXPECT_NEAR(spf_exp_integral_ein(0.0), 0.0, 1e-16);
  for (double x = 0.01; x <= 8.0; x += 0.0731)
    EXPECT_NEAR(spf_exp_integral_ein(x), static_cast<double>(ein_series(x)), 3e-16 * (1 + x)) << x;
  for (double x = 8.0; x <= 60.0; x += 0.917) {
    // Ein(x) = ln x + gamma + E1(x), and beyond 48 E1 is under 1e-22, far below double precision,
    // so the logarithm and the constant suffice.
    const double want = x > 48 ? std::log(x) + 0.5772156649015329 : static_cast<double>(ein_quadrature(x));
    EXPECT_NEAR(spf_exp_integral_ein(x), want, 1e-15 * want) << x;
  }
}

TEST(XcEin, ContinuousAtTheSwitchPoints) {
  for (double x : {1.0, 2.0, 3.0, 4.5, 8.0, 25.0, 48.0}) {
    // Takes the nearest doubles on either side of a switch point, so the two calls fall on
    // different branches while the true values differ by less than the tolerance.
    const double lo = spf_exp_integral_ein(std::nextafter(x, 0.0));
    const double hi = spf_exp_integral_ein(std::nextafter(x, 100.0));
    EXPECT_NEAR(lo, hi, 4e-16 * hi) << x;
  }
}

} // namespace
}  // namespace xc_evaluator_test
} // namespace talvero
