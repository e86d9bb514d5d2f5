// Orbital-optimised CC02 and CC0D over the full model arrays of water in
// STO-3G (one core orbital): the linear response of the residuals equals
// central differences of the residuals along rotations and doubles; at
// T = L = 0 the densities are those of the determinant and reproduce its
// energy; after the solver the densities reproduce the energy and D, W and
// P equal central differences of the converged energy in H, S and V, and
// the Newton steps converge quadratically; CC0D of a two-electron system
// equals the full CI of the determinant oracle;
// the orbital-basis routines of CC02 (three-space blocks) give the results
// of the routines over the basis.
#include "correlation/model_methods/model_oo_doubles.hpp"

#include "ci_reference.hpp"
#include "model_arrays.hpp"
#include "numeric/linear_algebra/plane_rotations.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "random_data.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <regex>
#include <set>
#include <string>
#include <unistd.h>

namespace talvero {
namespace model_oo_doubles_test {

using test::model::kRecords;
using test::model::Model;
using test::model::Vec;
using test::model::write_model;
using i64 = std::int64_t;

constexpr mcm_oo_method kMethods[] = {mcm_oo_method::cc02, mcm_oo_method::cc0d};

// A set of random entries of the given scale, the doubles with the pair
// symmetry T[i][j][a][b] = T[j][i][b][a] of real amplitudes.
mcm_oo_set random_set(int nc, int no, int nv, double scale, unsigned seed) {
  mcm_oo_set X(nc, no, nv);
  unsigned s = seed;
  for (Vec* x : {&X.co, &X.cv, &X.ov, &X.t2}) {
    const Vec r = test::random_vec(x->size(), s++);
    for (std::size_t k = 0; k < x->size(); ++k) (*x)[k] = scale * r[k];
  }
  for (int i = 0; i < no; ++i)
    for (int j = 0; j < no; ++j)
      for (int a = 0; a < nv; ++a)
        for (int b = 0; b < nv; ++b) {
          double& p = X.t2[((i64(i) * no + j) * nv + a) * nv + b];
          double& q = X.t2[((i64(j) * no + i) * nv + b) * nv + a];
          p = q = 0.5 * (p + q);
        }
  return X;
}

Vec flat(const mcm_oo_set& X) {
  Vec v;
  for (const Vec* x : {&X.co, &X.cv, &X.ov, &X.t2}) v.insert(v.end(), x->begin(), x->end());
  return v;
}

TEST(ModelOoDoubles, ResponseIsTheDerivativeOfTheResiduals) {
  const Model m = test::model::water_model();
  const int n = m.n, nc = 1, no = 4, nv = n - nc - no;
  const mcm_oo_set T = random_set(nc, no, nv, 0.05, 11), X = random_set(nc, no, nv, 1.0, 21);
  for (mcm_oo_method method : kMethods) {
    SCOPED_TRACE(method == mcm_oo_method::cc0d ? "CC0D" : "CC02");
    auto residual = [&](double t) {
      Vec C = m.C, Tt = T.t2;
      mcm_oo_set Xt = X;
      for (Vec* x : {&Xt.co, &Xt.cv, &Xt.ov})
        for (double& y : *x) y *= t;
      mcm_oo_rotate(C.data(), Xt, n);
      for (std::size_t k = 0; k < Tt.size(); ++k) Tt[k] += t * X.t2[k];
      mcm_oo_set R(nc, no, nv);
      mcm_oo_energies e;
      mcm_oo_residuals(method, {m.H.data(), m.V.data(), C.data(), Tt.data(), n, nc, no}, R, e);
      return flat(R);
    };
    const mcm_oo_input in{m.H.data(), m.V.data(), m.C.data(), T.t2.data(), n, nc, no};
    mcm_oo_set W(nc, no, nv);
    mcm_oo_residual_response(method, in, W, mcm_oo_set(nc, no, nv));
    for (double w : flat(W)) EXPECT_EQ(w, 0.0);
    mcm_oo_residual_response(method, in, W, X);
    const double h = 1e-5;
    const Vec rp = residual(h), rm = residual(-h), jx = flat(W);
    for (std::size_t k = 0; k < jx.size(); ++k)
      EXPECT_NEAR(jx[k], (rp[k] - rm[k]) / (2 * h), 1e-7 * (1.0 + std::fabs(jx[k]))) << k;
  }
}

TEST(ModelOoDoubles, ZeroAmplitudesGiveTheDeterminant) {
  const Model m = test::model::water_model();
  const int n = m.n, nc = 1, no = 4, nv = n - nc - no;
  const i64 n2 = i64(n) * n;
  const Vec T(i64(no) * no * nv * nv, 0.0);
  const mcm_oo_input in{m.H.data(), m.V.data(), m.C.data(), T.data(), n, nc, no};
  std::array<mcm_oo_set, 2> R{mcm_oo_set(nc, no, nv), mcm_oo_set(nc, no, nv)};
  std::array<mcm_oo_energies, 2> e;
  for (int k = 0; k < 2; ++k) mcm_oo_residuals(kMethods[k], in, R[k], e[k]);
  EXPECT_EQ(flat(R[0]), flat(R[1]));
  EXPECT_EQ(e[0].e2, 0.0);
  EXPECT_NEAR(e[0].e0 + m.enuc, m.escf, 1e-10);
  const mcm_oo_set L(nc, no, nv);
  for (mcm_oo_method method : kMethods) {
    Vec W(n2), D(n2), P(n2 * n2);
    mcm_oo_densities(method, in, L, W.data(), D.data(), P.data());
    double ed = 0.0;
    for (i64 k = 0; k < n2; ++k) ed += m.H[k] * D[k];
    for (i64 k = 0; k < n2 * n2; ++k) ed += m.V[k] * P[k];
    EXPECT_NEAR(ed, e[0].e0, 1e-11);
    for (int x = 0; x < n; ++x)
      for (int y = 0; y < n; ++y) {
        double d = 0.0;
        for (int p = 0; p < nc + no; ++p) d += 2.0 * m.C[p * n + x] * m.C[p * n + y];
        EXPECT_NEAR(D[x * n + y], d, 1e-13);
      }
    // The multiplier equations have no term without multipliers.
    mcm_oo_set Rl(nc, no, nv);
    mcm_oo_lagrangian_residual(method, in, Rl, L);
    for (double r : flat(Rl)) EXPECT_EQ(r, 0.0);
  }
}

void expect_same(const Vec& a, const Vec& b, double tol, const char* what) {
  ASSERT_EQ(a.size(), b.size()) << what;
  for (std::size_t k = 0; k < a.size(); ++k)
    EXPECT_NEAR(a[k], b[k], tol * (1.0 + std::fabs(a[k]))) << what << " " << k;
}

TEST(ModelOoDoubles, OrbitalBasisRoutinesAgreeWithTheBasisRoutines) {
  const Model m = test::model::water_model();
  // With one core orbital, and with the oxygen 1s correlated.
  for (auto [nc, no] : {std::array{1, 4}, std::array{0, 5}}) {
    SCOPED_TRACE(nc);
    const int n = m.n, nv = n - nc - no;
    const i64 n2 = i64(n) * n;
    const mcm_oo_set T = random_set(nc, no, nv, 0.05, 11), X = random_set(nc, no, nv, 0.3, 21);
    const mcm_oo_input in{m.H.data(), m.V.data(), m.C.data(), T.t2.data(), n, nc, no};
    const mcm_oo_method cc02 = mcm_oo_method::cc02;
    {
      mcm_oo_set R(nc, no, nv), Rmo(nc, no, nv);
      mcm_oo_energies e, emo;
      mcm_oo_residuals(cc02, in, R, e);
      mcm_cc02_residuals_mo(in, Rmo, emo);
      EXPECT_NEAR(e.e0, emo.e0, 1e-12);
      EXPECT_NEAR(e.e2, emo.e2, 1e-13);
      expect_same(flat(R), flat(Rmo), 1e-13, "residuals");
      for (auto [a, b] : {std::pair{&e.Fcc, &emo.Fcc}, std::pair{&e.Foo, &emo.Foo},
                          std::pair{&e.Fvv, &emo.Fvv}})
        expect_same(*a, *b, 1e-13, "Fock");
    }
    for (bool multipliers : {false, true}) {
      mcm_oo_set W = random_set(nc, no, nv, 1.0, 31), Wmo = W;
      if (multipliers)
        mcm_oo_lagrangian_residual(cc02, in, W, X);
      else
        mcm_oo_residual_response(cc02, in, W, X);
      mcm_cc02_linear_terms_mo(in, Wmo, X, multipliers);
      expect_same(flat(W), flat(Wmo), 1e-13, multipliers ? "multiplier terms" : "response");
      // Every block gained terms.
      const mcm_oo_set before = random_set(nc, no, nv, 1.0, 31);
      for (auto [now, old] : {std::pair{&W.co, &before.co}, std::pair{&W.cv, &before.cv},
                              std::pair{&W.ov, &before.ov}, std::pair{&W.t2, &before.t2}}) {
        double change = 0.0;
        for (std::size_t k = 0; k < now->size(); ++k) change += std::fabs((*now)[k] - (*old)[k]);
        if (!now->empty()) {
          EXPECT_GT(change, 1e-3);
        }
      }
    }
    {
      mcm_oo_set Z(nc, no, nv), Zmo = random_set(nc, no, nv, 1.0, 41);
      mcm_oo_lagrangian_rhs(in, Z);
      mcm_cc02_lagrangian_rhs_mo(in, Zmo);
      expect_same(flat(Z), flat(Zmo), 1e-13, "right-hand side");
    }
    Vec W(n2), D(n2), P(n2 * n2), Dmo(n2), Pmo(n2 * n2);
    mcm_oo_densities(cc02, in, X, W.data(), D.data(), P.data());
    mcm_cc02_densities_mo(in, X, Dmo.data(), Pmo.data());
    expect_same(D, Dmo, 1e-13, "one-particle density");
    expect_same(P, Pmo, 1e-13, "two-particle density");
  }
}

// The converged energy of the method from the orbitals C, the densities
// W, D and P read back.
struct Solution {
  double e = 0.0;
  Vec W, D, P;
  std::string out;
};

Solution solve(mcm_oo_method method, const Model& m, const Vec& C, int nc, int no, bool densities) {
  write_model(m, C);
  const i64 n2 = i64(m.n) * m.n;
  for (auto r : {rec::ci_Wnn, rec::ci_Dnn, rec::ci_Pnnnn})
    if (!rec_exists(r)) rec_alloc(r, 8 * (r.text == rec::ci_Pnnnn.text ? n2 * n2 : n2));
  Solution s;
  const mcm_oo_solve_args a{.model = kRecords, .W = rec::ci_Wnn, .D = rec::ci_Dnn,
                            .P = rec::ci_Pnnnn, .densities = densities, .enuc = m.enuc,
                            .n = m.n, .nc = nc, .no = no};
  s.out = test::capture_stdout([&] { mcm_oo_solve(method, a, &s.e); });
  if (densities) {
    s.W = mcm_read_all(rec::ci_Wnn, n2);
    s.D = mcm_read_all(rec::ci_Dnn, n2);
    s.P = mcm_read_all(rec::ci_Pnnnn, n2 * n2);
  }
  return s;
}

TEST(ModelOoDoubles, DerivativeDensitiesAreEnergyDifferences) {
  const Model m0 = test::model::water_model();
  const int n = m0.n, nc = 1, no = 4;
  const i64 n2 = i64(n) * n;
  for (mcm_oo_method method : kMethods) {
    SCOPED_TRACE(method == mcm_oo_method::cc0d ? "CC0D" : "CC02");
    const Solution s = solve(method, m0, m0.C, nc, no, true);
    EXPECT_NE(s.out.find(" E(D)="), std::string::npos) << s.out;
    // Newton steps: the sum of the four residual norms falls quadratically.
    Vec g;
    const std::regex line(R"(\nit= ?\d+: E= *\S+ g=(\S+),(\S+),(\S+),(\S+)\n)");
    for (auto it = std::sregex_iterator(s.out.begin(), s.out.end(), line); it != std::sregex_iterator(); ++it)
      g.push_back(std::stod((*it)[1]) + std::stod((*it)[2]) + std::stod((*it)[3]) + std::stod((*it)[4]));
    ASSERT_GE(g.size(), 3u) << s.out;
    int quadratic = 0;
    for (std::size_t k = 0; k + 1 < g.size(); ++k) {
      if (g[k] < 1e-4) continue;
      EXPECT_LT(g[k + 1], 10.0 * g[k] * g[k] + 1e-8) << s.out;
      ++quadratic;
    }
    EXPECT_GE(quadratic, 2) << s.out;
    EXPECT_LT(s.e, m0.escf - 1e-3);
    double ed = m0.enuc;
    for (i64 k = 0; k < n2; ++k) ed += m0.H[k] * s.D[k];
    for (i64 k = 0; k < n2 * n2; ++k) ed += m0.V[k] * s.P[k];
    EXPECT_NEAR(ed, s.e, 5e-11);
    for (int p = 0; p < n; ++p)
      for (int q = 0; q < p; ++q) {
        EXPECT_NEAR(s.D[p * n + q], s.D[q * n + p], 1e-14);
        EXPECT_NEAR(s.W[p * n + q], s.W[q * n + p], 1e-14);
      }
    const double h = 1e-4;
    auto fd = [&](auto change) {
      Model mp = m0, mm = m0;
      change(mp, h);
      change(mm, -h);
      return (solve(method, mp, m0.C, nc, no, false).e - solve(method, mm, m0.C, nc, no, false).e) /
             (2 * h);
    };
    // A symmetric change of H or S at (p, q): the sum over both positions.
    for (auto [p, q] : {std::array{0, 0}, std::array{3, 1}}) {
      for (auto [field, dens] : {std::pair{&Model::H, &s.D}, std::pair{&Model::S, &s.W}}) {
        const double want = (p == q ? 1.0 : 2.0) * (*dens)[p * n + q];
        const double got = fd([&](Model& m, double t) {
          (m.*field)[p * n + q] += t;
          if (p != q) (m.*field)[q * n + p] += t;
        });
        EXPECT_NEAR(want, got, 1e-7 * (1.0 + std::fabs(want))) << p << " " << q
                                                             << (dens == &s.D ? " D" : " W");
      }
    }
    // One integral changed at every position of its orbit.
    for (auto [i, j, k, l] : {std::array{3, 1, 5, 2}, std::array{2, 2, 4, 4}}) {
      const std::set<i64> orbit = {((i64(i) * n + j) * n + k) * n + l, ((i64(j) * n + i) * n + k) * n + l,
                                   ((i64(i) * n + j) * n + l) * n + k, ((i64(j) * n + i) * n + l) * n + k,
                                   ((i64(k) * n + l) * n + i) * n + j, ((i64(l) * n + k) * n + i) * n + j,
                                   ((i64(k) * n + l) * n + j) * n + i, ((i64(l) * n + k) * n + j) * n + i};
      double want = 0.0;
      for (i64 x : orbit) {
        want += s.P[x];
        EXPECT_NEAR(s.P[x], s.P[*orbit.begin()], 1e-14);
      }
      const double got = fd([&](Model& m, double t) {
        for (i64 x : orbit) m.V[x] += t;
      });
      EXPECT_NEAR(want, got, 1e-7 * (1.0 + std::fabs(want))) << i << j << k << l;
    }
  }
}

// Start orbitals of which two coincide: the run stops with a message instead
// of iterating over stale rows.
TEST(ModelOoDoubles, DependentStartOrbitalsStopTheRun) {
  const Model m = test::model::water_model();
  Vec C = m.C;
  std::copy(C.begin(), C.begin() + m.n, C.begin() + 2 * m.n);
  write_model(m, C);
  const mcm_oo_solve_args a{.model = kRecords, .W = rec::ci_Wnn, .D = rec::ci_Dnn,
                            .P = rec::ci_Pnnnn, .densities = false, .enuc = m.enuc, .n = m.n,
                            .nc = 1, .no = 4};
  EXPECT_EXIT(
      {
        dup2(2, 1);
        double e = 0.0;
        mcm_oo_solve(mcm_oo_method::cc02, a, &e);
      },
      ::testing::ExitedWithCode(1), "linearly dependent");
}

// Helium in one s function: no virtual orbital, so no rotation and no
// doubles; both models give the Hartree-Fock energy at once.
TEST(ModelOoDoubles, WithoutVirtualOrbitalsTheEnergyIsHartreeFock) {
  const std::vector<test::StageAtom> he = {{2, 0.0, 0.0, 0.0}};
  const Model m = test::model::model_of(he, "STO-3G", 1);
  ASSERT_EQ(m.n, 1);
  for (mcm_oo_method method : kMethods) {
    const Solution s = solve(method, m, m.C, 0, 1, true);
    EXPECT_NEAR(s.e, m.escf, 1e-10) << s.out;
    EXPECT_NE(s.out.find("it= 0: E="), std::string::npos) << s.out;
    EXPECT_EQ(s.out.find("it= 1: E="), std::string::npos) << s.out;
    EXPECT_NEAR(s.D[0], 2.0 * m.C[0] * m.C[0], 1e-12);
  }
}

// H2 at 1.4 bohr in cc-pVDZ without core: the orbitals rotated until the
// singles residual of the coupled-cluster doubles vanishes make CCD exact
// for two electrons, so CC0D equals full CI in the same basis.
TEST(ModelOoDoubles, DoublesOfTwoElectronsAreFullCi) {
  const std::vector<test::StageAtom> h2 = {{1, 0.0, 0.0, -0.7}, {1, 0.0, 0.0, 0.7}};
  const Model m = test::model::model_of(h2, "cc-pVDZ", 1);
  const int n = m.n;
  // The Hamiltonian over the orthonormal SCF orbitals.
  test::ActiveIntegrals I;
  I.n = n;
  I.h1.assign(std::size_t(n) * n, 0.0);
  I.full.assign(std::size_t(n) * n * n * n, 0.0);
  for (int p = 0; p < n; ++p)
    for (int q = 0; q < n; ++q)
      for (int x = 0; x < n; ++x)
        for (int y = 0; y < n; ++y)
          I.h1[p * n + q] += m.C[p * n + x] * m.H[x * n + y] * m.C[q * n + y];
  Vec half(std::size_t(n) * n * n * n, 0.0);
  for (int step = 0; step < 4; ++step) { // one index at a time, the transformed one moved last
    const Vec& src = step == 0 ? m.V : I.full;
    std::fill(half.begin(), half.end(), 0.0);
    for (i64 abc = 0; abc < i64(n) * n * n; ++abc)
      for (int d = 0; d < n; ++d) {
        const double v = src[abc * n + d];
        if (v == 0.0) continue;
        for (int p = 0; p < n; ++p) half[i64(p) * n * n * n + abc] += v * m.C[p * n + d];
      }
    I.full = half;
  }
  const test::DeterminantBasis b = test::determinant_basis(1, 1, n);
  Vec Hci = test::reference_hamiltonian(I, b);
  const int F = int(b.bits.size());
  Vec packed, U(std::size_t(F) * F), w(F);
  for (int i = 0; i < F; ++i)
    for (int j = 0; j <= i; ++j) packed.push_back(Hci[i * F + j]);
  eig_sym(packed.data(), U.data(), w.data(), F);
  const double efci = *std::min_element(w.begin(), w.end()) + m.enuc;
  const Solution s = solve(mcm_oo_method::cc0d, m, m.C, 0, 1, true);
  EXPECT_NEAR(s.e, efci, 1e-9) << s.out;
  EXPECT_LT(efci, m.escf - 1e-2);
}

} // namespace model_oo_doubles_test
} // namespace talvero
