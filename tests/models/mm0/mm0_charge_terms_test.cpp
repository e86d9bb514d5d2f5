// The charge-weighted angle loops and charge-coupled four-atom terms of the
// MM0 response model against central differences, their weight identities
// and atom-order invariance, and the charge model built on them (with the
// Coulomb matrix and the atoms' charge energies) with its derivatives by
// coordinates and field.
#include "models/mm0/mm0_charge_terms.hpp"

#include "finite_difference.hpp"
#include "models/mm0/mm0_model.hpp"
#include "models/mm0/mm0_charge_functions.hpp"
#include "models/mm0/mm0_response_model.hpp"
#include "models/mm0/mm0_response_terms.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

namespace talvero::mm0_charge_terms_test {
namespace {

using test::central_difference;

std::unique_ptr<mm0data_rec> params(const std::string& body) {
  auto r = std::make_unique<mm0data_rec>();
  std::FILE* f = test::text_file("$mm0data\n" + body + "$end\n");
  test::capture_stdout([&] { mm0_read_params(f, "mm0data", r.get()); });
  std::fclose(f);
  return r;
}

// Methanol: angles at C and O, out-of-plane terms at C and the torsions
// H-C-O-H; the C-O bond is listed with multiplicity 1 (its special entry),
// every other leg is a neighbour by distance (multiplicity 0); phases that
// make the weights differ (the H-C-H uc term has no dus; alike outer atoms
// with phases are in the ethane set below).
const char* const kSet = R"(model eq 2
type
 C = @6
 O = @8
 H = @1
atom { r0 } C 6.0  O 5.0  H 1.0
bond { roo aoo } C 0 H 2.0 3.0  C 0 O 2.7 2.0  O 0 H 1.8 3.0  C 1 O 2.6 2.1
uc { u0s u1s u2s u3s u0rrs u1rrs u2rrs u3rrs dus cus } H 0 C 1 O 0.02 0.03 0.01 0.004 0.1 0.05 0.02 0.01 0.07 0.19  H 0 C 0 H 0.01 -0.02 0.03 0.002 0.05 0.01 0 0.01 0 0.11  C 1 O 0 H 0.03 0.01 0.02 0.01 0.02 0.01 0.01 0 0.09 0.23
vc { v0s v1s v2s v3s v0rrs v1rrs v2rrs v3rrs } H 0 C 1 O 0.02 0.01 0.03 0.004 0.1 0.05 0.02 0.01  C 1 O 0 H 0.01 0.02 0.01 0.003 0.02 0.01 0 0
qc { q0s q1s q2s q3s q0rrs q1rrs q2rrs q3rrs dqs cqs biqc bkqc bjqc } H 0 C 1 O 0.02 0.03 0.01 0.004 0.1 0.05 0.02 0.01 0.13 0 2.5 4.0 1.5  C 1 O 0 H 0.03 0.01 0.02 0.01 0.02 0.01 0.01 0 0.06 0 4.5 3.0 4.5
ut { u0t u2t cut } H 0 H 0 O 1 C 0.02 0.3 0.08  H 0 H 0 H 0 C 0.01 0.2 0.17
uz { u0z u1z u2z u3z u0rz u1rz u2rz u3rz buz cuz duz } H 0 C 1 O 0 H 0.01 0.02 -0.01 0.005 0.002 0.001 0 0 0.09 0.07 0.13
)";

const std::vector<double> kMethanol = {0.0,  0.0,  0.0,  2.69, 0.0,   0.0,  3.20, 1.70,  0.3,
                                       -0.7, 1.94, 0.0,  -0.7, -0.97, 1.68, -0.7, -0.97, -1.68};
const int kZ[6] = {6, 8, 1, 1, 1, 1};
const std::vector<double> kQ = {-0.2, -0.5, 0.4, 0.1, 0.15, 0.05};
// Bond-number sums: C 4, O 2, H 1.
const std::vector<double> kBsum = {4.0, 2.0, 1.0, 1.0, 1.0, 1.0};

enum Kind { kQc, kUc, kVc, kFour };

struct system_of {
  std::vector<int> types, list, mult;
  int L = 0;
};

// Lists of the molecule of n atoms at x (n < 0: x.size() / 3 atoms); a
// molecule with O lists its C-O bond with multiplicity 1.
system_of make_system(const mm0data_rec* p, const std::vector<double>& x, const int* z,
                      int n = -1) {
  if (n < 0) n = static_cast<int>(x.size() / 3);
  system_of s;
  s.types.assign(n, 0);
  mm0_assign_types(s.types.data(), nullptr, nullptr, z, nullptr, p, n);
  std::vector<int> klist(n, -1), kmult(n, 0);
  int c = -1, o = -1;
  for (int a = 0; a < n; ++a) {
    if (z[a] == 6) c = a;
    if (z[a] == 8) o = a;
  }
  if (o >= 0) {
    klist[c] = o;
    klist[o] = c;
    kmult[c] = kmult[o] = 1;
  }
  s.L = mm0_build_neighbours(nullptr, nullptr, klist.data(), kmult.data(), x.data(),
                             s.types.data(), p, 0, 1, n);
  s.list.assign(n * s.L, -1);
  s.mult.assign(n * s.L, 0);
  mm0_build_neighbours(s.list.data(), s.mult.data(), klist.data(), kmult.data(), x.data(),
                       s.types.data(), p, s.L, 1, n);
  return s;
}

struct outputs {
  explicit outputs(int n = 6)
      : g(3 * n, 0.0), H(3 * n * (3 * n + 1) / 2, 0.0), V(n, 0.0), D(3 * n * n, 0.0) {}
  std::vector<double> g, H, V, D;
};

// One loop at x with charges q; any output may be left out.
void run(Kind kind, const mm0data_rec* p, const std::vector<double>& x, const int* z,
         const std::vector<double>& q, const std::vector<double>& bsum, double* g, double* H,
         double* V, double* D, const double* rows = nullptr, int nrows = 0) {
  const system_of s = make_system(p, x, z);
  mm0_charge_term_args a;
  a.gradient = g;
  a.hessian = H;
  a.q = q.data();
  a.potential = V;
  a.mixed = D;
  a.coords = x.data();
  a.types = s.types.data();
  a.lists = s.list.data();
  a.mults = s.mult.data();
  a.params = p;
  a.width = s.L;
  a.n = static_cast<int>(x.size() / 3);
  switch (kind) {
  case kQc: mm0_angle_loop_qc(a, bsum.data()); break;
  case kUc: mm0_angle_loop_uvc(a, rows, nrows, 0); break;
  case kVc: mm0_angle_loop_uvc(a, rows, nrows, 1); break;
  case kFour: mm0_four_body_charge_terms(a); break;
  }
}

outputs run_all(Kind kind, const mm0data_rec* p, const std::vector<double>& x, const int* z,
                const std::vector<double>& q, const std::vector<double>& bsum = kBsum) {
  outputs o(static_cast<int>(x.size() / 3));
  run(kind, p, x, z, q, bsum, o.g.data(), o.H.data(), o.V.data(), o.D.data());
  return o;
}

double energy(const outputs& o, const std::vector<double>& q) {
  double e = 0.0;
  for (std::size_t k = 0; k < q.size(); ++k) e += q[k] * o.V[k];
  return e;
}

// Ethane, slightly distorted, with every phase on: the H-C-H angles and the
// H-C-C-H torsions have outer atoms of one type and multiplicity. The
// H-C-H qc thresholds differ (biqc 1.5, bjqc 2.5) and the hydrogens' sums
// are 1 or 2, so some H-C-H angles pass in one orientation only.
const char* const kEthaneSet = R"(model eq 2
type
 C = @6
 H = @1
atom { r0 } C 6.0  H 1.0
bond { roo aoo } C 0 H 2.0 3.0  C 0 C 2.8 2.2
uc { u0s u1s u2s u3s u0rrs u1rrs u2rrs u3rrs dus cus } H 0 C 0 H 0.01 -0.02 0.03 0.002 0.05 0.01 0 0.01 0.11 0.19  H 0 C 0 C 0.02 0.03 0.01 0.004 0.1 0.05 0.02 0.01 0.07 0.23
vc { v0s v1s v2s v3s v0rrs v1rrs v2rrs v3rrs } H 0 C 0 H 0.02 0.01 0.03 0.004 0.1 0.05 0.02 0.01  H 0 C 0 C 0.01 0.02 0.01 0.003 0.02 0.01 0 0
qc { q0s q1s q2s q3s q0rrs q1rrs q2rrs q3rrs dqs cqs biqc bkqc bjqc } H 0 C 0 H 0.02 0.03 0.01 0.004 0.1 0.05 0.02 0.01 0.13 0 1.5 4.0 2.5  H 0 C 0 C 0.03 0.01 0.02 0.01 0.02 0.01 0.01 0 0.06 0 4.5 4.0 4.5
ut { u0t u2t cut } H 0 H 0 H 0 C 0.01 0.2 0.17  H 0 H 0 C 0 C 0.02 0.3 0.08
uz { u0z u1z u2z u3z u0rz u1rz u2rz u3rz buz cuz duz } H 0 C 0 C 0 H 0.01 0.02 -0.01 0.005 0.002 0.001 0 0 0.09 0.07 0.13
)";

const std::vector<double> kEthane = {
    0.02,  -0.01, 1.45,  -0.03, 0.02,  -1.44, 1.95,  0.03,  2.12,  -0.95, 1.70,  2.16,
    -1.00, -1.66, 2.10,  0.99,  1.67,  -2.15, -1.94, 0.04,  -2.13, 0.96,  -1.69, -2.11};
const int kEthaneZ[8] = {6, 6, 1, 1, 1, 1, 1, 1};
const std::vector<double> kEthaneQ = {-0.3, -0.25, 0.1, 0.05, 0.12, 0.08, 0.11, 0.09};
const std::vector<double> kEthaneBsum = {4.0, 4.0, 1.0, 2.0, 1.0, 2.0, 1.0, 1.0};

struct fixture {
  const char* set;
  const std::vector<double>& x;
  const int* z;
  const std::vector<double>& q;
  const std::vector<double>& bsum;
};
const fixture kFixtures[2] = {{kSet, kMethanol, kZ, kQ, kBsum},
                              {kEthaneSet, kEthane, kEthaneZ, kEthaneQ, kEthaneBsum}};

TEST(Mm0ChargeTerms, DerivativesAgreeWithDifferences) {
  for (const fixture& m : kFixtures) {
    const auto p = params(m.set);
    const int n = static_cast<int>(m.q.size());
    for (Kind kind : {kQc, kUc, kVc, kFour}) {
      SCOPED_TRACE(std::to_string(n) + " atoms, kind " + std::to_string(kind));
      const outputs o = run_all(kind, p.get(), m.x, m.z, m.q, m.bsum);
      EXPECT_GT(std::fabs(energy(o, m.q)), 1e-4);
      // The gradient is that of E = q.V at fixed q.
      auto at = [&](int i, double u) {
        std::vector<double> y = m.x;
        y[i] = u;
        return run_all(kind, p.get(), y, m.z, m.q, m.bsum);
      };
      for (int i : {0, 3, 7, 11, 16}) {
        EXPECT_NEAR(o.g[i],
                    central_difference([&](double u) { return energy(at(i, u), m.q); }, m.x[i],
                                       1e-4),
                    1e-9)
            << i;
        for (int j : {1, 3, 6, 8, 11, 15, 17}) {
          const int hi = std::max(i, j), lo = std::min(i, j);
          EXPECT_NEAR(o.H[hi * (hi + 1) / 2 + lo],
                      central_difference([&](double u) { return at(i, u).g[j]; }, m.x[i], 1e-4),
                      1e-8)
              << i << " " << j;
        }
        for (int w = 0; w < n; ++w)
          EXPECT_NEAR(o.D[n * i + w],
                      central_difference([&](double u) { return at(i, u).V[w]; }, m.x[i], 1e-4),
                      1e-9)
              << i << " " << w;
      }
      // Translation invariance of the gradient.
      for (int k = 0; k < 3; ++k) {
        double s = 0.0;
        for (int a = 0; a < n; ++a) s += o.g[3 * a + k];
        EXPECT_NEAR(s, 0.0, 1e-13);
      }
    }
  }
}

// Value of a packed symmetric matrix.
double packed_at(const std::vector<double>& H, int i, int j) {
  const int hi = std::max(i, j), lo = std::min(i, j);
  return H[hi * (hi + 1) / 2 + lo];
}

TEST(Mm0ChargeTerms, AlikeOuterAtomsDoNotDependOnNumbering) {
  // Ethane renumbered by a permutation that changes which hydrogen of each
  // H-C-H pair is listed first and which carbon of the C-C bond has the
  // lower number: every output permutes with the atoms.
  const auto p = params(kEthaneSet);
  const int n = 8;
  const int perm[n] = {5, 7, 1, 3, 0, 6, 2, 4};  // new atom a is old atom perm[a]
  std::vector<double> x(3 * n), q(n), b(n);
  int z[n];
  for (int a = 0; a < n; ++a) {
    z[a] = kEthaneZ[perm[a]];
    q[a] = kEthaneQ[perm[a]];
    b[a] = kEthaneBsum[perm[a]];
    for (int k = 0; k < 3; ++k) x[3 * a + k] = kEthane[3 * perm[a] + k];
  }
  for (Kind kind : {kQc, kUc, kVc, kFour}) {
    SCOPED_TRACE(kind);
    const outputs o = run_all(kind, p.get(), kEthane, kEthaneZ, kEthaneQ, kEthaneBsum);
    const outputs r = run_all(kind, p.get(), x, z, q, b);
    EXPECT_NEAR(energy(r, q), energy(o, kEthaneQ), 1e-12);
    for (int a = 0; a < n; ++a) {
      EXPECT_NEAR(r.V[a], o.V[perm[a]], 1e-12) << a;
      for (int k = 0; k < 3; ++k) {
        const int i = 3 * a + k, io = 3 * perm[a] + k;
        EXPECT_NEAR(r.g[i], o.g[io], 1e-12) << i;
        for (int w = 0; w < n; ++w) EXPECT_NEAR(r.D[n * i + w], o.D[n * io + perm[w]], 1e-12);
        for (int c = 0; c < n; ++c)
          for (int l = 0; l < 3; ++l)
            EXPECT_NEAR(packed_at(r.H, i, 3 * c + l), packed_at(o.H, io, 3 * perm[c] + l), 1e-12);
      }
    }
  }
  // The uc row blocks permute as well.
  std::vector<double> rows(2 * n), rr(2 * n);
  for (int j = 0; j < 2 * n; ++j) rows[j] = 0.3 + 0.17 * j - 0.02 * j * j;
  for (int j = 0; j < 2; ++j)
    for (int a = 0; a < n; ++a) rr[n * j + a] = rows[n * j + perm[a]];
  std::vector<double> D(2 * 3 * n * n, 0.0), Dr(D.size(), 0.0);
  run(kUc, p.get(), kEthane, kEthaneZ, kEthaneQ, kEthaneBsum, nullptr, nullptr, nullptr, D.data(),
      rows.data(), 2);
  run(kUc, p.get(), x, z, q, b, nullptr, nullptr, nullptr, Dr.data(), rr.data(), 2);
  for (int j = 0; j < 2; ++j)
    for (int a = 0; a < n; ++a)
      for (int k = 0; k < 3; ++k)
        for (int w = 0; w < n; ++w)
          EXPECT_NEAR(Dr[3 * n * n * j + n * (3 * a + k) + w],
                      D[3 * n * n * j + n * (3 * perm[a] + k) + perm[w]], 1e-12);
}

TEST(Mm0ChargeTerms, UnlikeOuterAtomsFollowTheLineOrder) {
  // One H-C-O uc and qc line and the H-C-O-H uz line on methanol, in both
  // atom orders: the line's phases hold in its written order, so every
  // term of a line gives its atoms the same weights and the ratios of the
  // potentials are ratios of the line's weights, whatever the energies.
  std::string body = kSet;
  for (const char* drop :
       {"  H 0 C 0 H 0.01 -0.02 0.03 0.002 0.05 0.01 0 0.01 0 0.11",
        "  C 1 O 0 H 0.03 0.01 0.02 0.01 0.02 0.01 0.01 0 0.09 0.23",
        "  C 1 O 0 H 0.03 0.01 0.02 0.01 0.02 0.01 0.01 0 0.06 0 4.5 3.0 4.5"}) {
    const std::size_t at = body.find(drop);
    ASSERT_NE(at, std::string::npos) << drop;
    body.erase(at, std::string(drop).size());
  }
  const auto p = params(body);
  p->ut_count = 0;
  const double tau = 2.0 * std::numbers::pi;
  // Weights in line order (first outer atom, second outer atom or the
  // other end, centre or centre pair).
  const double tq = tau * 0.13;
  const double qc_w[3] = {std::sin(tq) - 0.5 * std::cos(tq), -std::sin(tq) - 0.5 * std::cos(tq),
                          std::cos(tq)};
  const double t1 = tau * 0.19, t2 = tau * 0.07 + 0.25 * std::numbers::pi;
  const double uc_w[3] = {std::sin(t1) * std::sin(t2), std::sin(t1) * std::cos(t2), std::cos(t1)};
  const double sb = std::sin(tau * 0.09), cb = std::cos(tau * 0.09);
  const double sc = std::sin(tau * 0.07), cc = std::cos(tau * 0.07);
  const double sd = std::sin(tau * 0.13), cd = std::cos(tau * 0.13);
  // H (on C), C, O, H (on O).
  const double uz_w[4] = {0.5 * sb * (sd + cd), 0.5 * cb * (sc + cc), 0.5 * cb * (cc - sc),
                          0.5 * sb * (cd - sd)};
  const std::vector<double> ones(6, 1.0);
  for (bool reversed : {false, true}) {
    SCOPED_TRACE(reversed);
    std::vector<double> x(18), q(6);
    int z[6];
    auto old_of = [&](int a) { return reversed ? 5 - a : a; };
    for (int a = 0; a < 6; ++a) {
      z[a] = kZ[old_of(a)];
      q[a] = kQ[old_of(a)];
      for (int k = 0; k < 3; ++k) x[3 * a + k] = kMethanol[3 * old_of(a) + k];
    }
    auto V_of = [&](Kind kind) {
      std::vector<double> V(6, 0.0), out(4, 0.0);
      run(kind, p.get(), x, z, q, ones, nullptr, nullptr, V.data(), nullptr);
      // Methyl hydrogens, C, O, hydroxyl hydrogen, in the original numbering.
      for (int a = 0; a < 6; ++a) {
        const int o = old_of(a);
        out[o >= 3 ? 0 : o == 0 ? 1 : o == 1 ? 2 : 3] += V[a];
      }
      return out;
    };
    const std::vector<double> vq = V_of(kQc), vu = V_of(kUc), vz = V_of(kFour);
    ASSERT_GT(std::fabs(vq[1]), 1e-6);
    ASSERT_GT(std::fabs(vu[1]), 1e-6);
    ASSERT_GT(std::fabs(vz[1]), 1e-6);
    // The angle lines leave the hydroxyl hydrogen out.
    EXPECT_EQ(vq[3], 0.0);
    EXPECT_EQ(vu[3], 0.0);
    EXPECT_NEAR(vq[0] / vq[1], qc_w[0] / qc_w[2], 1e-12);
    EXPECT_NEAR(vq[2] / vq[1], qc_w[1] / qc_w[2], 1e-12);
    EXPECT_NEAR(vu[0] / vu[1], uc_w[0] / uc_w[2], 1e-12);
    EXPECT_NEAR(vu[2] / vu[1], uc_w[1] / uc_w[2], 1e-12);
    for (int k : {0, 2, 3}) EXPECT_NEAR(vz[k] / vz[1], uz_w[k] / uz_w[1], 1e-12) << k;
  }
}

TEST(Mm0ChargeTerms, AtomOrderDoesNotMatter) {
  // Reversing the atoms reverses every list: the orientations follow the
  // types, not the list order.
  const auto p = params(kSet);
  std::vector<double> rev(18), qr(6), br(6);
  int zr[6];
  for (int a = 0; a < 6; ++a) {
    zr[a] = kZ[5 - a];
    qr[a] = kQ[5 - a];
    br[a] = kBsum[5 - a];
    for (int k = 0; k < 3; ++k) rev[3 * a + k] = kMethanol[3 * (5 - a) + k];
  }
  for (Kind kind : {kQc, kUc, kVc, kFour}) {
    SCOPED_TRACE(kind);
    const outputs o = run_all(kind, p.get(), kMethanol, kZ, kQ);
    outputs r;
    run(kind, p.get(), rev, zr, qr, br, r.g.data(), nullptr, r.V.data(), nullptr);
    for (int a = 0; a < 6; ++a) {
      EXPECT_NEAR(r.V[a], o.V[5 - a], 1e-14);
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(r.g[3 * a + k], o.g[3 * (5 - a) + k], 1e-14);
    }
  }
}

TEST(Mm0ChargeTerms, QcWeightsSumToZeroAndThresholdsHold) {
  const auto p = params(kSet);
  const outputs o = run_all(kQc, p.get(), kMethanol, kZ, kQ);
  double s = 0.0;
  for (double v : o.V) s += v;
  EXPECT_NEAR(s, 0.0, 1e-15);
  // A constant added to every charge changes nothing.
  std::vector<double> q2 = kQ;
  for (double& v : q2) v += 0.7;
  const outputs o2 = run_all(kQc, p.get(), kMethanol, kZ, q2);
  for (int k = 0; k < 18; ++k) EXPECT_NEAR(o2.g[k], o.g[k], 1e-15);
  for (int k = 0; k < 171; ++k) EXPECT_NEAR(o2.H[k], o.H[k], 1e-14);
  // Sums at the thresholds pass (bkqc of the H-C-O term is C's 4.0); one
  // above drops the term, leaving C-O-H alone.
  std::vector<double> V1(6, 0.0), V2(6, 0.0);
  std::vector<double> b = kBsum;
  run(kQc, p.get(), kMethanol, kZ, kQ, b, nullptr, nullptr, V1.data(), nullptr);
  for (int k = 0; k < 6; ++k) EXPECT_EQ(V1[k], o.V[k]);
  b[0] = 4.0 + 1e-9;
  run(kQc, p.get(), kMethanol, kZ, kQ, b, nullptr, nullptr, V2.data(), nullptr);
  // Only the C-O-H angle at O is left: the methyl hydrogens see nothing.
  for (int k = 3; k < 6; ++k) EXPECT_EQ(V2[k], 0.0);
  EXPECT_NE(V2[1], 0.0);
  EXPECT_NE(V2[0], V1[0]);
}

TEST(Mm0ChargeTerms, VcLoadsTheCentreAndRowsFillItsColumn) {
  const auto p = params(kSet);
  const outputs o = run_all(kVc, p.get(), kMethanol, kZ, kQ);
  // Centres are C and O only; the C-O-H term at O needs the C leg of
  // multiplicity 1.
  for (int k = 2; k < 6; ++k) EXPECT_EQ(o.V[k], 0.0);
  EXPECT_NE(o.V[0], 0.0);
  EXPECT_NE(o.V[1], 0.0);
  // The potential alone needs no charges.
  {
    const system_of sys = make_system(p.get(), kMethanol, kZ);
    std::vector<double> V(6, 0.0);
    mm0_charge_term_args a;
    a.potential = V.data();
    a.coords = kMethanol.data();
    a.types = sys.types.data();
    a.lists = sys.list.data();
    a.mults = sys.mult.data();
    a.params = p.get();
    a.width = sys.L;
    a.n = 6;
    mm0_angle_loop_uvc(a, nullptr, 0, 1);
    for (int k = 0; k < 6; ++k) EXPECT_EQ(V[k], o.V[k]);
    // Rows given without a count write nothing.
    std::vector<double> D(108, 0.0);
    a.potential = nullptr;
    a.mixed = D.data();
    const double one[6] = {1, 1, 1, 1, 1, 1};
    mm0_angle_loop_uvc(a, one, 0, 1);
    for (double v : D) EXPECT_EQ(v, 0.0);
  }
  // Two rows: block j column c is rows[j][c] times the plain mixed column c.
  const std::vector<double> rows = {0.3, -1.1, 0.5, 0.2, 0.9, -0.4, 1.7, 0.6, -0.8, 0.1, 0.0, 2.0};
  std::vector<double> D(2 * 108, 0.0);
  run(kVc, p.get(), kMethanol, kZ, kQ, kBsum, nullptr, nullptr, nullptr, D.data(), rows.data(),
      2);
  for (int j = 0; j < 2; ++j)
    for (int r = 0; r < 18; ++r)
      for (int c = 0; c < 6; ++c)
        EXPECT_NEAR(D[108 * j + 6 * r + c], rows[6 * j + c] * o.D[6 * r + c], 1e-15)
            << j << " " << r << " " << c;
}

TEST(Mm0ChargeTerms, FourBodyPhasesAndEmptyBlocks) {
  // cut = 0: the whole out-of-plane weight on the centre; cut = 1/4: on the
  // three legs equally, none on the centre.
  for (double cut : {0.0, 0.25}) {
    std::string body = kSet;
    body.replace(body.find("0.02 0.3 0.08"), 13, "0.02 0.3 " + std::to_string(cut));
    body.replace(body.find("0.01 0.2 0.17"), 13, "0.01 0.2 " + std::to_string(cut));
    const auto p = params(body);
    p->uz_count = 0;
    std::vector<double> V(6, 0.0);
    run(kFour, p.get(), kMethanol, kZ, kQ, kBsum, nullptr, nullptr, V.data(), nullptr);
    if (cut == 0.0) {
      EXPECT_NE(V[0], 0.0);
      for (int k = 1; k < 6; ++k) EXPECT_EQ(V[k], 0.0);
    } else {
      EXPECT_NEAR(V[0], 0.0, 1e-15);
      // O is a leg of the H-H-O terms; the hydroxyl H is no leg of C.
      EXPECT_NE(V[1], 0.0);
      EXPECT_EQ(V[2], 0.0);
    }
  }
  // Without ut and uz lines nothing is added, whatever the records hold.
  const auto p = params(kSet);
  p->ut_count = 0;
  p->uz_count = 0;
  outputs o;
  run(kFour, p.get(), kMethanol, kZ, kQ, kBsum, o.g.data(), o.H.data(), o.V.data(), o.D.data());
  for (double v : o.g) EXPECT_EQ(v, 0.0);
  for (double v : o.V) EXPECT_EQ(v, 0.0);
  for (double v : o.D) EXPECT_EQ(v, 0.0);
}

TEST(Mm0ChargeTerms, HessianBlockHelpers) {
  // Symmetric block of atoms 2 and 0 goes to the rows of 2; on the diagonal
  // once.
  const double S[6] = {1, 2, 3, 4, 5, 6};
  std::vector<double> H(45, 0.0);
  mm0_hess_add_sym_block(H.data(), S, 0, 2, 2.0);
  EXPECT_EQ(H[7 * 8 / 2 + 2], 10.0);  // (7, 2) = 2 S(y, z)
  EXPECT_EQ(H[8 * 9 / 2 + 1], 10.0);  // (8, 1) = 2 S(z, y)
  std::vector<double> K(45, 0.0);
  mm0_hess_add_sym_block(K.data(), S, 1, 1, 1.0);
  EXPECT_EQ(K[4 * 5 / 2 + 3], 2.0);  // (4, 3)
  EXPECT_EQ(K[5 * 6 / 2 + 5], 6.0);  // (5, 5)
  const double M[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  std::vector<double> A(45, 0.0), B(45, 0.0);
  mm0_hess_add_block_scaled(A.data(), M, 0, 2, -3.0);
  mm0_hess_add_block(B.data(), M, 0, 2);
  for (int k = 0; k < 45; ++k) EXPECT_EQ(A[k], -3.0 * B[k]);
  std::vector<double> D(18, 0.0);
  const double v[3] = {1.0, 2.0, 3.0};
  mm0_mixed_add_vec3(D.data(), v, 2, 1, 3, 0.5);
  EXPECT_EQ(D[3 * 3 + 2], 0.5);
  EXPECT_EQ(D[5 * 3 + 2], 1.5);
}

// The charge model of the response model on methanol with every charge
// term of the set: the relaxed charges through a fixed transfer matrix O,
// the atoms' higher-order charge energies at them, and the first and
// second derivatives by the coordinates and the field against central
// differences; rotation invariance.
const std::string kChargeSet = "model eq 2 nv 2\n" +
                               std::string(kSet).substr(std::string(kSet).find("type")) + R"(atom { q0 uq vq a0 v3q v4q avq } C 0.1 -0.2 0.9 1.5 0.04 0 0  O -0.3 0.3 1.1 1.8 0.05 0.02 0.3  H 0.05 -0.1 0.8 1.2 0 0 0
)";

struct charge_model {
  std::unique_ptr<mm0data_rec> p = params(kChargeSet);
  std::vector<double> O = std::vector<double>(21, 0.0);
  charge_model() {
    // Transfer couplings between every pair.
    for (int i = 1; i < 6; ++i)
      for (int j = 0; j < i; ++j) {
        const double sij = 0.1 + 0.05 * ((i * 7 + j * 3) % 5);
        O[i * (i + 1) / 2 + j] -= sij;
        O[i * (i + 1) / 2 + i] += sij;
        O[j * (j + 1) / 2 + j] += sij;
      }
  }

  // E(v), v = (coordinates, field); g = dE/dv and the packed Hessian in v
  // when given.
  double evaluate(const std::vector<double>& v, const int* z, double* g, double* H) const {
    const int n = 6, n3 = 18, nv = 21;
    const double* x = v.data();
    const system_of sys = make_system(p.get(), v, z, n);
    mm0_response_molecule m;
    m.coords = x;
    m.types = sys.types.data();
    m.lists = sys.list.data();
    m.mults = sys.mult.data();
    m.width = sys.L;
    m.bsum = kBsum.data();
    m.field = v.data() + n3;
    m.params = p.get();
    m.n = n;
    std::vector<double> q0(n), chi0(n), A(21);
    mm0_response_charge_inputs(q0.data(), chi0.data(), A.data(), m);
    mm0_charge_state st;
    double E = mm0_relax_charges(st, O.data(), A.data(), q0.data(), chi0.data(), n, "test");
    mm0_charge_derivs d;
    d.clear(nv, n);
    mm0_atom_charge_terms(&E, st.W(), d.Ai.data(), st.q(), m.types, m.params, n);
    if (!g) return E;
    mm0_charge_response(st, O.data(), A.data());
    std::fill(g, g + nv, 0.0);
    std::vector<double> Hx(H ? n3 * (n3 + 1) / 2 : 0, 0.0), dd(9 * n, 0.0);
    mm0_response_charge_gradient(g, H ? Hx.data() : nullptr, g + n3, dd.data(), st, m);
    if (!H) return E;
    std::fill(H, H + nv * (nv + 1) / 2, 0.0);
    for (int a = 0; a < n3; ++a) {
      for (int b = 0; b <= a; ++b) H[a * (a + 1) / 2 + b] = Hx[a * (a + 1) / 2 + b];
      for (int f = 0; f < 3; ++f) H[(n3 + f) * (n3 + f + 1) / 2 + a] += dd[3 * a + f];
    }
    mm0_response_charge_rows(d, st, m);
    mm0_charge_second_derivatives(H, d, st, O.data(), A.data());
    return E;
  }
};

std::vector<double> methanol_in_field() {
  std::vector<double> v = kMethanol;
  v.insert(v.end(), {0.03, -0.02, 0.05});
  return v;
}

TEST(Mm0ChargeTerms, ChargeModelDerivativesByCoordinatesAndField) {
  const charge_model cm;
  const std::vector<double> v0 = methanol_in_field();
  const int nv = 21;
  std::vector<double> g(nv), H(nv * (nv + 1) / 2);
  cm.evaluate(v0, kZ, g.data(), H.data());
  double largest = 0.0;
  for (int k = 0; k < nv; ++k) {
    auto at = [&](double u, int j) {
      std::vector<double> v = v0, gg(nv);
      v[k] = u;
      const double e = cm.evaluate(v, kZ, j < 0 ? nullptr : gg.data(), nullptr);
      return j < 0 ? e : gg[j];
    };
    EXPECT_NEAR(g[k], central_difference([&](double u) { return at(u, -1); }, v0[k], 1e-4), 1e-9)
        << k;
    for (int j = 0; j < nv; ++j) {
      const int hi = std::max(k, j), lo = std::min(k, j);
      const double num = central_difference([&](double u) { return at(u, j); }, v0[k], 1e-4);
      EXPECT_NEAR(H[hi * (hi + 1) / 2 + lo], num, 1e-8) << k << " " << j;
      largest = std::max(largest, std::fabs(num));
    }
  }
  EXPECT_GT(largest, 0.1);
  // Rotating the molecule and the field together changes nothing.
  const double c = std::cos(0.9), s = std::sin(0.9);
  std::vector<double> rot = v0;
  for (int a = 0; a < 7; ++a) {
    rot[3 * a] = c * v0[3 * a] - s * v0[3 * a + 2];
    rot[3 * a + 2] = s * v0[3 * a] + c * v0[3 * a + 2];
  }
  EXPECT_NEAR(cm.evaluate(rot, kZ, nullptr, nullptr), cm.evaluate(v0, kZ, nullptr, nullptr),
              1e-12);
}

} // namespace
} // namespace talvero::mm0_charge_terms_test
