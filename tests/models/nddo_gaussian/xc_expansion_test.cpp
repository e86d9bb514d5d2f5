// The exchange-correlation expansion about the atomic densities over s-only
// hydrogen atoms: at the reference density the model energy is the
// functional's energy of that density on the same grid, and away from it the
// model differs from the functional's energy of the displaced density by the
// third (second-order model) or second (first-order model) power of the
// displacement. The reference densities are formed here from the s
// functions' closed-form values and gradients. The nuclear gradient of the
// model energy for given P and G against central differences of the energy
// (grid table held, grid rebuilt), and its translation sum.
#include "models/nddo_gaussian/xc_expansion.hpp"

#include "dft/functionals/functional_names.hpp"
#include "dft/functionals/xc_evaluator.hpp"
#include "dft/grids/grid_counts.hpp"

#include "finite_difference.hpp"
#include "gauss_fixture.hpp"
#include "random_data.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace talvero {
namespace xc_expansion_test {
namespace {

using Vec = std::vector<double>;

struct Grid {
  Vec w, xyz;
  long long n = 0;
};

Grid xc_grid(const test::GaussMolecule& m, double tol) {
  std::vector<int> counts(static_cast<std::size_t>(m.n()) * kNddoXcShells);
  nddo_grid_angular_counts(counts.data(), m.xyz.data(), m.atoms.data(), kNddoXcShells, m.n(), tol,
                           kNddoXcRadialScale);
  Grid g;
  g.n = nddo_xc_grid_size(counts.data(), kNddoXcShells, m.n());
  g.w.resize(static_cast<std::size_t>(g.n));
  g.xyz.resize(static_cast<std::size_t>(3 * g.n));
  nddo_xc_grid_build(g.w.data(), g.xyz.data(), counts.data(), m.xyz.data(), kNddoXcShells, m.n(),
                     kNddoXcRadialScale);
  return g;
}

// Values and gradients (4 per function) of the s functions of the
// reference shells at a point.
Vec s_values(const std::vector<test::GaussRefFunctionShell>& shells, const double* r) {
  Vec out;
  for (const auto& s : shells) {
    double v[4] = {0, 0, 0, 0};
    const double d[3] = {r[0] - s.shell.R[0], r[1] - s.shell.R[1], r[2] - s.shell.R[2]};
    const double r2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    for (std::size_t k = 0; k < s.shell.a.size(); ++k) {
      const double g = s.shell.c[k] * std::exp(-s.shell.a[k] * r2);
      v[0] += g;
      for (int c = 0; c < 3; ++c) v[1 + c] += -2.0 * s.shell.a[k] * d[c] * g;
    }
    out.insert(out.end(), v, v + 4);
  }
  return out;
}

// Functional energy on the grid of the density rho_spin = P / 2 (P packed).
double functional_energy(const test::GaussMolecule& m, const Grid& g, const Vec& P,
                         const functional_rec& f) {
  const auto shells = test::reference_shells(m, true);
  const int N = static_cast<int>(shells.size());
  double E = 0.0;
  for (long long k = 0; k < g.n; ++k) {
    const Vec v = s_values(shells, g.xyz.data() + 3 * k);
    double rho[4] = {0, 0, 0, 0};
    for (int p = 0; p < N; ++p)
      for (int q = 0; q < N; ++q) {
        const double h = 0.5 * P[test::packed_index(p, q)];
        rho[0] += h * v[4 * p] * v[4 * q];
        for (int c = 1; c < 4; ++c) rho[c] += h * (v[4 * p + c] * v[4 * q] + v[4 * p] * v[4 * q + c]);
      }
    double ex = 0.0, ec = 0.0;
    xc_functional_eval(&ex, &ec, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                       nullptr, nullptr, rho, rho, &f, 0);
    E += g.w[static_cast<std::size_t>(k)] * (ex + ec);
  }
  return E;
}

// E + sum P F + sum over all index quadruples K_pqrs P_pq P_rs / 2.
double model_energy(double E, const Vec& F, const Vec* K, const Vec& P, int N) {
  double s = E;
  for (int p = 0; p < N; ++p)
    for (int q = 0; q < N; ++q) s += P[test::packed_index(p, q)] * F[test::packed_index(p, q)];
  if (!K) return s;
  for (int p = 0; p < N; ++p)
    for (int q = 0; q < N; ++q)
      for (int r = 0; r < N; ++r)
        for (int t = 0; t < N; ++t) {
          const std::size_t a = test::packed_index(p, q), b = test::packed_index(r, t);
          s += (*K)[test::packed_index(static_cast<int>(a), static_cast<int>(b))] * 0.5 *
               P[a] * P[b];
        }
  return s;
}

struct Terms {
  double E = 0.0;
  Vec F, K;
};

Terms expand(const test::GaussMolecule& m, const Grid& g, const functional_rec& f, int N,
             bool quadratic) {
  Terms t;
  const std::size_t np = static_cast<std::size_t>(N) * (N + 1) / 2;
  t.F.assign(np, 0.0);
  t.K.assign(np * (np + 1) / 2, 0.0);
  nddo_xc_expand_on_grid(&t.E, t.F.data(), quadratic ? t.K.data() : nullptr, g.w.data(),
                         g.xyz.data(), m.xyz.data(), m.atoms.data(), &f, m.n(), g.n);
  return t;
}

Vec reference_density(const test::GaussMolecule& m, int N) {
  Vec P(static_cast<std::size_t>(N) * (N + 1) / 2, 0.0);
  int p = 0;
  for (const auto* e : m.atoms) P[test::packed_index(p, p)] = e->ne[0], ++p;  // 1s of each H
  return P;
}

TEST(NddoXcExpansion, ModelEnergyAtReferenceDensityIsFunctionalEnergy) {
  test::init_runtime(64, 64);
  const auto m = test::hydrogen_molecule(2);
  const int N = static_cast<int>(test::reference_shells(m, true).size());
  functional_rec f;
  nddo_xc_pbe_functional(&f);
  const Grid g = xc_grid(m, 1e-6);
  const Vec P0 = reference_density(m, N);
  const double Eref = functional_energy(m, g, P0, f);
  EXPECT_LT(Eref, -0.1);
  for (bool quadratic : {false, true}) {
    const Terms t = expand(m, g, f, N, quadratic);
    EXPECT_NEAR(model_energy(t.E, t.F, quadratic ? &t.K : nullptr, P0, N), Eref, 1e-10)
        << "quadratic " << quadratic;
  }
  // The driver's own grid gives the same terms.
  double E = 0.0;
  Vec F(static_cast<std::size_t>(N) * (N + 1) / 2, 0.0);
  nddo_xc_grid_integrate(&E, F.data(), nullptr, m.xyz.data(), m.atoms.data(), &f, 1e-6, m.n());
  const Terms t = expand(m, g, f, N, false);
  EXPECT_NEAR(E, t.E, 1e-12);
}

// Function values of the s, p and d shells of the test molecule against the
// reference components of each primitive; first and second derivatives
// against central differences of the values (and of the first derivatives).
TEST(NddoXcExpansion, FunctionValuesAndDerivatives) {
  test::init_runtime(16, 16);
  const auto m = test::gauss_molecule();
  const auto shells = test::reference_shells(m, true);
  int No = 0, Nv = 0;
  for (const auto* e : m.atoms) No += e->no, Nv += e->nv;
  const double r0[3] = {0.3, 0.45, -0.2};
  Vec vo(10 * static_cast<std::size_t>(No)), vv(10 * static_cast<std::size_t>(Nv));
  nddo_gauss_function_values(vo.data(), vv.data(), r0, m.xyz.data(), m.atoms.data(), 2, m.n());
  auto value = [&](const double* r) {
    Vec o(4 * static_cast<std::size_t>(No)), v(4 * static_cast<std::size_t>(std::max(Nv, 1)));
    nddo_gauss_function_values(o.data(), v.data(), r, m.xyz.data(), m.atoms.data(), 1, m.n());
    Vec all = o;
    all.insert(all.end(), v.begin(), v.begin() + 4 * Nv);
    return all;
  };
  const int D2[3][3] = {{4, 5, 6}, {5, 7, 8}, {6, 8, 9}};
  for (const auto& sh : shells) {
    const std::array<double, 3> r = {r0[0], r0[1], r0[2]};
    Vec ref(2 * sh.shell.l + 1, 0.0);
    for (std::size_t k = 0; k < sh.shell.a.size(); ++k) {
      const Vec c = test::sph_values(sh.shell.l, sh.shell.a[k], sh.shell.R, r);
      for (std::size_t q = 0; q < ref.size(); ++q) ref[q] += sh.shell.c[k] * c[q];
    }
    for (int q = 0; q < 2 * sh.shell.l + 1; ++q) {
      const int p = sh.first + q;
      const double* got = p < No ? &vo[10 * static_cast<std::size_t>(p)]
                                 : &vv[10 * static_cast<std::size_t>(p - No)];
      EXPECT_NEAR(got[0], ref[static_cast<std::size_t>(q)], 1e-13) << p;
      for (int c = 0; c < 3; ++c) {
        const double h = 1e-4;
        double rp[3] = {r0[0], r0[1], r0[2]}, rm[3] = {r0[0], r0[1], r0[2]};
        rp[c] += h;
        rm[c] -= h;
        const Vec a = value(rp), b = value(rm);
        EXPECT_NEAR(got[1 + c], (a[4 * p] - b[4 * p]) / (2 * h), 1e-7) << p << " " << c;
        for (int i = 0; i < 3; ++i)
          EXPECT_NEAR(got[D2[c][i]], (a[4 * p + 1 + i] - b[4 * p + 1 + i]) / (2 * h), 1e-6)
              << p << " " << c << " " << i;
      }
    }
  }
}

// One s atom: its shell norms are spherical, every rule integrates them
// exactly, so each shell meets the test at the first order and takes the
// 110-point rule. Beside a second atom the partition weights break the
// symmetry and shells near the cell boundary take finer rules.
TEST(NddoXcExpansion, AngularTables) {
  test::init_runtime(16, 16);
  const auto m = test::hydrogen_molecule(1);
  std::vector<int> counts(kNddoXcShells);
  nddo_grid_angular_counts(counts.data(), m.xyz.data(), m.atoms.data(), kNddoXcShells, 1, 1e-8,
                           kNddoXcRadialScale);
  for (int c : counts) EXPECT_EQ(c, 110);
  const auto m2 = test::hydrogen_molecule(2);
  std::vector<int> counts2(2 * kNddoXcShells);
  nddo_grid_angular_counts(counts2.data(), m2.xyz.data(), m2.atoms.data(), kNddoXcShells, 2, 1e-6,
                           kNddoXcRadialScale);
  for (int c : counts2) EXPECT_GT(grid_lebedev_order(c), 0) << c;
  EXPECT_GT(*std::max_element(counts2.begin(), counts2.end()), 110);
  EXPECT_EQ(counts2[kNddoXcShells - 1], 110);
}

TEST(NddoXcExpansion, ErrorAwayFromReferenceHasTheExpansionOrder) {
  test::init_runtime(64, 64);
  const auto m = test::hydrogen_molecule(3);
  const int N = static_cast<int>(test::reference_shells(m, true).size());
  functional_rec f;
  nddo_xc_pbe_functional(&f);
  const Grid g = xc_grid(m, 1e-5);
  const Vec P0 = reference_density(m, N);
  // The displacement stays among the o functions, which carry the reference
  // density: a change in the diffuse v functions far out, where the
  // reference density is small against it, leaves the Taylor region.
  Vec D = test::random_vec(P0.size(), 11);
  for (int p = m.n(); p < N; ++p)
    for (int q = 0; q <= p; ++q) D[test::packed_index(p, q)] = 0.0;
  struct Case { bool quadratic; double power; };
  for (const Case c : {Case{false, 2.0}, Case{true, 3.0}}) {
    const Terms t = expand(m, g, f, N, c.quadratic);
    auto error = [&](double s) {
      Vec P = P0;
      for (std::size_t k = 0; k < P.size(); ++k) P[k] += s * D[k];
      return model_energy(t.E, t.F, c.quadratic ? &t.K : nullptr, P, N) -
             functional_energy(m, g, P, f);
    };
    const double e1 = error(0.02), e2 = error(0.01);
    const double order = std::log2(std::fabs(e1 / e2));
    EXPECT_NEAR(order, c.power, 0.3) << "quadratic " << c.quadratic << " " << e1 << " " << e2;
  }
}

// Grid of a held angular table at the given positions.
Grid held_grid(const std::vector<int>& counts, const Vec& xyz, int n) {
  Grid g;
  g.n = nddo_xc_grid_size(counts.data(), kNddoXcShells, n);
  g.w.resize(static_cast<std::size_t>(g.n));
  g.xyz.resize(static_cast<std::size_t>(3 * g.n));
  nddo_xc_grid_build(g.w.data(), g.xyz.data(), counts.data(), xyz.data(), kNddoXcShells, n,
                     kNddoXcRadialScale);
  return g;
}

struct GradientSetup {
  test::GaussMolecule m;
  int N = 0;
  std::size_t np = 0;
  functional_rec f;
  std::vector<int> counts;
  Vec P, G;
};

// P: the reference density plus a random symmetric displacement; G its
// Coulomb pair density P_pq P_rs / 2.
void gradient_setup(GradientSetup& s, int natom, double tol = 1e-5) {
  s.m = test::hydrogen_molecule(natom);
  s.N = static_cast<int>(test::reference_shells(s.m, true).size());
  s.np = static_cast<std::size_t>(s.N) * (s.N + 1) / 2;
  nddo_xc_pbe_functional(&s.f);
  s.counts.assign(static_cast<std::size_t>(natom) * kNddoXcShells, 0);
  nddo_grid_angular_counts(s.counts.data(), s.m.xyz.data(), s.m.atoms.data(), kNddoXcShells,
                           natom, tol, kNddoXcRadialScale);
  s.P = reference_density(s.m, s.N);
  const Vec D = test::random_vec(s.np, 5);
  for (std::size_t k = 0; k < s.np; ++k) s.P[k] += 0.1 * D[k];
  s.G.assign(s.np * (s.np + 1) / 2, 0.0);
  for (std::size_t A = 0; A < s.np; ++A)
    for (std::size_t B = 0; B <= A; ++B) s.G[A * (A + 1) / 2 + B] = 0.5 * s.P[A] * s.P[B];
}

// E + sum P F + sum over all index quadruples K G at positions xyz, on the
// grid of the held table built at grid_xyz.
double model_energy_at(GradientSetup& s, const Vec& xyz, const Vec& grid_xyz, bool with_P,
                       bool with_G, bool with_constant = true) {
  const Vec home = s.m.xyz;
  s.m.xyz = xyz;
  const Grid g = held_grid(s.counts, grid_xyz, s.m.n());
  const Terms t = expand(s.m, g, s.f, s.N, with_G);
  s.m.xyz = home;
  const int N = s.N;
  double E = with_constant ? t.E : 0.0;
  if (with_P)
    for (int p = 0; p < N; ++p)
      for (int q = 0; q < N; ++q)
        E += s.P[test::packed_index(p, q)] * t.F[test::packed_index(p, q)];
  if (with_G) {
    Vec mult(s.np);
    for (int p = 0, A = 0; p < N; ++p)
      for (int q = 0; q <= p; ++q, ++A) mult[A] = p == q ? 1.0 : 2.0;
    for (std::size_t A = 0; A < s.np; ++A)
      for (std::size_t B = 0; B < s.np; ++B) {
        const std::size_t AB = test::packed_index(static_cast<int>(A), static_cast<int>(B));
        E += mult[A] * mult[B] * t.K[AB] * s.G[AB];
      }
  }
  return E;
}

struct PointGradient {
  Vec grad, e, gp;
};

PointGradient point_gradient(const GradientSetup& s, const Grid& g, bool with_P, bool with_G,
                             int constant = 1) {
  PointGradient r;
  r.grad.assign(3 * static_cast<std::size_t>(s.m.n()), 0.0);
  r.e.resize(static_cast<std::size_t>(g.n));
  r.gp.resize(3 * static_cast<std::size_t>(g.n));
  nddo_xc_gradient_on_grid(r.e.data(), r.gp.data(), r.grad.data(), with_P ? s.P.data() : nullptr,
                           with_G ? s.G.data() : nullptr, g.w.data(), g.xyz.data(),
                           s.m.xyz.data(), s.m.atoms.data(), &s.f, s.m.n(), g.n, constant);
  return r;
}

// The point part at a fixed grid against central differences of the model
// energy on that grid; the point integrands sum to the model energy; with
// the grid part the forces sum to zero.
TEST(NddoXcExpansion, GradientAtFixedGridAgainstCentralDifferences) {
  test::init_runtime(64, 64);
  GradientSetup s;
  gradient_setup(s, 3);
  struct Case { bool with_P, with_G; };
  for (const Case c : {Case{true, true}, Case{true, false}}) {
    const Grid g = held_grid(s.counts, s.m.xyz, s.m.n());
    PointGradient r = point_gradient(s, g, c.with_P, c.with_G);
    double Esum = 0.0;
    for (long long k = 0; k < g.n; ++k)
      Esum += g.w[static_cast<std::size_t>(k)] * r.e[static_cast<std::size_t>(k)];
    const Vec home = s.m.xyz;
    EXPECT_NEAR(Esum, model_energy_at(s, home, home, c.with_P, c.with_G), 1e-10);
    test::expect_gradient_coordinates(
        [&](const Vec& x) { return model_energy_at(s, x, home, c.with_P, c.with_G); }, home,
        r.grad, {1, 8}, 1e-7);
    nddo_xc_grid_weight_gradient(r.grad.data(), r.e.data(), r.gp.data(), s.counts.data(),
                                 home.data(), kNddoXcShells, kNddoXcRadialScale, s.m.n());
    for (int d = 0; d < 3; ++d)
      EXPECT_NEAR(r.grad[d] + r.grad[3 + d] + r.grad[6 + d], 0.0, 1e-9) << "direction " << d;
  }
}

// The whole gradient (functions, moving points and partition weights)
// along the bond of H2 against central differences with the grid rebuilt:
// a stretch leaves both atoms' grid frames unturned (the frames follow the
// bond), so the rebuilt grid differs only through what the gradient holds.
TEST(NddoXcExpansion, GradientAlongBondWithRebuiltGrid) {
  test::init_runtime(64, 64);
  GradientSetup s;
  gradient_setup(s, 2);
  const Vec home = s.m.xyz;
  double u[3] = {home[3] - home[0], home[4] - home[1], home[5] - home[2]};
  const double len = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
  for (double& x : u) x /= len;
  const Grid g = held_grid(s.counts, home, 2);
  PointGradient r = point_gradient(s, g, true, true);
  nddo_xc_grid_weight_gradient(r.grad.data(), r.e.data(), r.gp.data(), s.counts.data(),
                               home.data(), kNddoXcShells, kNddoXcRadialScale, 2);
  double analytic = 0.0;
  for (int d = 0; d < 3; ++d) analytic += (r.grad[3 + d] - r.grad[d]) * u[d];
  const double numeric = test::central_difference(
      [&](double t) {
        Vec x = home;
        for (int d = 0; d < 3; ++d) x[d] -= t * u[d], x[3 + d] += t * u[d];
        return model_energy_at(s, x, x, true, true);
      },
      0.0, 1e-3);
  EXPECT_NEAR(analytic, numeric, 1e-7);
  EXPECT_GT(std::fabs(analytic), 1e-3);
}

// The whole gradient of a bent H3 (every grid frame turns with a bend)
// against central differences with the grid rebuilt at every displacement,
// for the full model and for the model without its constant (a caller that
// keeps only the linear and quadratic terms, or only the quadratic term);
// the forces sum to zero.
TEST(NddoXcExpansion, GradientOfABentMoleculeWithRebuiltGrid) {
  test::init_runtime(64, 64);
  GradientSetup s;
  gradient_setup(s, 3, 1e-3);
  const Vec home = s.m.xyz;
  struct Case { bool with_P, with_G; int constant; };
  for (const Case c : {Case{true, true, 1}, Case{false, true, 0}, Case{true, false, 0}}) {
    SCOPED_TRACE(std::to_string(c.with_P) + std::to_string(c.with_G) + std::to_string(c.constant));
    const Grid g = held_grid(s.counts, home, 3);
    PointGradient r = point_gradient(s, g, c.with_P, c.with_G, c.constant);
    nddo_xc_grid_weight_gradient(r.grad.data(), r.e.data(), r.gp.data(), s.counts.data(),
                                 home.data(), kNddoXcShells, kNddoXcRadialScale, 3);
    test::expect_gradient_coordinates(
        [&](const Vec& x) { return model_energy_at(s, x, x, c.with_P, c.with_G, c.constant != 0); },
        home, r.grad, {0, 4}, 2e-8, 1e-4);
    for (int d = 0; d < 3; ++d)
      EXPECT_NEAR(r.grad[d] + r.grad[3 + d] + r.grad[6 + d], 0.0, 1e-9) << "direction " << d;
  }
}

// For P = c c^T the point vector of P is that of psi = sum_p c_p phi_p,
// (psi^2 / 2, psi grad psi), and its rows are c_p (psi, grad psi); for
// G_pqrs = P_pq P_rs the point tensor is (2 sigma)(2 sigma)^T. Function
// values and gradients are arbitrary numbers: the identities hold pointwise.
TEST(NddoXcExpansion, PointVectorAndTensorOfARankOneDensity) {
  const int N = 4;
  const long long np = N * (N + 1) / 2;
  const std::vector<double> vals = test::random_vec(10 * N, 11), c = test::random_vec(N, 12);
  std::vector<double> P(np), d(4 * np), mult(np), G(np * (np + 1) / 2);
  for (int p = 0, A = 0; p < N; ++p)
    for (int q = 0; q <= p; ++q, ++A) {
      P[A] = c[p] * c[q];
      mult[A] = p == q ? 1.0 : 2.0;
      const double* fp = vals.data() + 10 * p;
      const double* fq = vals.data() + 10 * q;
      d[4 * A] = fp[0] * fq[0];
      for (int i = 1; i < 4; ++i) d[4 * A + i] = fp[i] * fq[0] + fp[0] * fq[i];
    }
  for (long long A = 0; A < np; ++A)
    for (long long B = 0; B <= A; ++B) G[A * (A + 1) / 2 + B] = P[A] * P[B];
  double psi[4] = {0, 0, 0, 0};
  for (int p = 0; p < N; ++p)
    for (int i = 0; i < 4; ++i) psi[i] += c[p] * vals[10 * p + i];
  double sigma[4], tau[16];
  std::vector<double> rows(4 * N), h(4 * np);
  nddo_xc_point_vector_p(sigma, rows.data(), P.data(), vals.data(), d.data(), N);
  EXPECT_NEAR(sigma[0], 0.5 * psi[0] * psi[0], 1e-14);
  for (int i = 1; i < 4; ++i) EXPECT_NEAR(sigma[i], psi[0] * psi[i], 1e-14) << i;
  for (int p = 0; p < N; ++p)
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(rows[4 * p + i], c[p] * psi[i], 1e-14) << p << i;
  nddo_xc_point_tensor_g(tau, h.data(), G.data(), d.data(), mult.data(), np);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_NEAR(tau[4 * i + j], 4 * sigma[i] * sigma[j], 1e-13) << i << j;
}

} // namespace
}  // namespace xc_expansion_test
} // namespace talvero
