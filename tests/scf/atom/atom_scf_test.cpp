// Spherical-atom SCF: radial grid, radial values of shells, and the
// converged atoms against an independent energy functional.
#include "scf/atom/atom_scf.hpp"

#include "atom_test_support.hpp"
#include "dft/functionals/xc_evaluator.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/ecp_record.hpp"
#include "runtime/memory_stack.hpp"
#include "scf/atom/atom_core_solve.hpp"
#include "scf/atom/atom_radial_matrices.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace talvero {
namespace atom_scf_test {
namespace {

using test::Blocks;
constexpr double kPi = std::numbers::pi;

TEST(AtomScf, GridSizeByAtomicNumber) {
  const int table[][2] = {{1, 30},   {2, 30},   {3, 40},   {10, 40},  {11, 60},
                          {18, 60},  {19, 80},  {36, 80},  {37, 110}, {54, 110},
                          {55, 150}, {86, 150}, {87, 200}, {105, 200}};
  for (const auto& row : table) EXPECT_EQ(scf_atom_grid_size(row[0]), row[1]) << row[0];
}

// The grid integrates r^(2l) Gaussians over space: 4 pi int r^(2l+2)
// exp(-a r^2) dr.
TEST(AtomScf, RadialGridIntegratesGaussians) {
  for (int K : {40, 80, 200}) {
    std::vector<double> r(K), w(K);
    scf_atom_radial_grid(r.data(), w.data(), K);
    const double x0 = 1.0 / (K + 1);
    EXPECT_DOUBLE_EQ(r[0], -5.0 * std::log(1.0 - x0 * x0 * x0));
    for (double a : {0.3, 2.0, 20.0})
      for (int l : {0, 1, 2}) {
        double sum = 0.0;
        for (int k = 0; k < K; ++k) sum += w[k] * std::pow(r[k], 2 * l) * std::exp(-a * r[k] * r[k]);
        const double exact = 2.0 * kPi * std::tgamma(l + 1.5) * std::pow(a, -(l + 1.5));
        EXPECT_NEAR(sum / exact, 1.0, K >= 80 ? 1e-6 : 1e-3) << K << " " << a << " " << l;
      }
  }
}

// Contracted shells sharing exponents across l; values and derivatives
// against primitive sums and central differences.
TEST(AtomScf, RadialValuesOfContractedShells) {
  test::init_runtime(16, 4);
  std::vector<shell_input_rec> in(4);
  const double ex[3] = {8.0, 1.2, 0.25};
  for (int s = 0; s < 4; ++s) {
    in[s] = shell_input_rec{};
    in[s].L = s < 2 ? s : (s == 2 ? 1 : 2);
    in[s].n = 3;
    for (int p = 0; p < 3; ++p) {
      in[s].exponent[p] = ex[p];
      in[s].coef[0][p] = std::cos(1.3 * s + 0.7 * p) + 0.2;
    }
  }
  shell_set_rec* S = bas_shell_set_build(in.data(), 4, 0);
  std::vector<double> phi(4), dphi(4), p2(4), d2(4);
  double* ph[3] = {&phi[0], &phi[1], &phi[3]};
  double* dp[3] = {&dphi[0], &dphi[1], &dphi[3]};
  double* ph2[3] = {&p2[0], &p2[1], &p2[3]};
  double* dp2[3] = {&d2[0], &d2[1], &d2[3]};
  auto direct = [&](int shell_in, double r) {
    double v = 0.0;
    for (int p = 0; p < 3; ++p)
      v += in[shell_in].coef[0][p] * std::pow(r, in[shell_in].L) * std::exp(-ex[p] * r * r);
    return v;
  };
  // Shell order within the set: s (input 0), p (inputs 1, 2), d (input 3).
  const int input_of[4] = {0, 1, 2, 3};
  for (double r : {0.0, 0.05, 0.4, 1.3, 3.0, 7.0}) {
    scf_atom_radial_values(ph, S, r);
    scf_atom_radial_values_deriv(S, ph2, dp2, r);
    const double h = 1e-5;
    for (int s = 0; s < 4; ++s) {
      const double v = direct(input_of[s], r);
      EXPECT_NEAR(phi[s], v, 1e-14 + 1e-13 * std::fabs(v)) << s << " " << r;
      EXPECT_EQ(p2[s], phi[s]);
      if (r > 0.0) {
        const double fd = (direct(input_of[s], r + h) - direct(input_of[s], r - h)) / (2 * h);
        EXPECT_NEAR(d2[s], fd, 1e-8 * std::max(1.0, std::fabs(fd))) << s << " " << r;
      }
    }
    (void)dp;
  }
  // At r = 0 only the p shells have a nonzero slope (the sum of their
  // coefficients); s and d start flat.
  scf_atom_radial_values_deriv(S, ph2, dp2, 0.0);
  EXPECT_EQ(d2[0], 0.0);
  EXPECT_EQ(d2[3], 0.0);
  double c1 = 0.0;
  for (int p = 0; p < 3; ++p) c1 += in[1].coef[0][p];
  EXPECT_NEAR(d2[1], c1, 1e-14);
}

TEST(AtomScf, FitRadialValuesUseSShellsOnly) {
  test::init_runtime(16, 4);
  std::vector<shell_input_rec> in;
  test::add_even_tempered(in, 0, 3, 0.5, 4.0);
  test::add_even_tempered(in, 1, 1, 0.9, 1.0);
  shell_set_rec* F = bas_shell_set_build(in.data(), 4, 0);
  double f[4] = {9, 9, 9, 9}, fp[4] = {9, 9, 9, 9};
  for (double r : {0.1, 1.0, 2.5}) {
    scf_atom_fit_radial_values(F, f, fp, r);
    for (int k = 0; k < 3; ++k) {
      const double a = 0.5 * std::pow(4.0, k);
      const double g = a * r * r > 40 ? 0.0 : std::exp(-a * r * r);
      EXPECT_NEAR(f[k], g, 1e-15) << k;
      EXPECT_NEAR(fp[k], -2 * a * r * g, 1e-14) << k;
    }
    EXPECT_EQ(f[3], 9.0);
  }
}

// ---------------------------------------------------------------------------
// Converged atoms.

struct Atom {
  const char* name;
  int z;
  const char* functional;
  std::vector<std::vector<double>> alpha, beta; // per l, per radial position
};

// Orbital basis: even-tempered s, p (and d) sets wide enough for Z <= 18.
shell_set_rec* atom_basis(int z) {
  if (z <= 4) return test::even_tempered_set({16, 8}, {0.03, 0.05}, 2.5);
  return test::even_tempered_set({20, 12}, {0.03, 0.04}, 2.5);
}

struct State {
  Blocks b;
  std::vector<std::vector<double>> alpha, beta;
  std::vector<const double*> a, bt;
  State(const shell_set_rec* S, const Atom& atom)
      : b(test::shells_per_l(S)), alpha(b.n.size()), beta(b.n.size()) {
    for (std::size_t l = 0; l < b.n.size(); ++l) {
      alpha[l].assign(static_cast<std::size_t>(b.n[l]), 0.0);
      beta[l].assign(static_cast<std::size_t>(b.n[l]), 0.0);
      for (std::size_t s = 0; l < atom.alpha.size() && s < atom.alpha[l].size(); ++s) {
        alpha[l][s] = atom.alpha[l][s];
        beta[l][s] = atom.beta[l][s];
      }
      a.push_back(alpha[l].data());
      bt.push_back(beta[l].data());
    }
  }
};

// Energy of the atom for given orbitals, computed apart from the SCF code:
// kinetic, nuclear and Hartree energies by quadrature on a fine logarithmic
// grid from the primitives, exchange-correlation on the SCF's radial points.
struct Reference {
  double total = 0.0, kinetic = 0.0;
};

Reference reference_energy(const shell_set_rec* S, const State& st, const double* const* Q, int z,
                           const functional_rec& f) {
  const int lmax = S->lmax;
  auto orbital = [&](int l, int k, double r, double* value, double* slope) {
    const int n = S->l_count[l];
    double v = 0.0, d = 0.0;
    for (int s = 0; s < n; ++s) {
      const int shell = S->l_first[l] + s;
      for (int e = 0; e < S->ne; ++e) {
        const double c = S->c1[e * S->ns + shell];
        if (c == 0.0) continue;
        const double a = S->exponent[e], g = std::exp(-a * r * r);
        const double rl = std::pow(r, l);
        v += Q[l][k * n + s] * c * rl * g;
        d += Q[l][k * n + s] * c * (l * std::pow(r, l - 1) - 2 * a * r * rl) * g;
      }
    }
    *value = v;
    *slope = d;
  };
  auto densities = [&](double r, double* ra, double* ga, double* rb, double* gb, double* tau) {
    *ra = *ga = *rb = *gb = *tau = 0.0;
    for (int l = 0; l <= lmax; ++l)
      for (int k = 0; k < S->l_count[l]; ++k) {
        const double na = st.alpha[l][k], nb = st.beta[l][k];
        if (na + nb == 0.0) continue;
        double v, d;
        orbital(l, k, r, &v, &d);
        *ra += na * v * v;
        *rb += nb * v * v;
        *ga += 2 * na * v * d;
        *gb += 2 * nb * v * d;
        *tau += 0.5 * (na + nb) * (d * d + l * (l + 1) * v * v / (r * r));
      }
  };

  // Fine grid r = e^u, trapezoid in u.
  const int N = 6000;
  const double u0 = std::log(1e-6), u1 = std::log(40.0), du = (u1 - u0) / (N - 1);
  std::vector<double> r(N), w(N), rho(N);
  double T = 0.0, V = 0.0;
  for (int i = 0; i < N; ++i) {
    r[i] = std::exp(u0 + i * du);
    w[i] = 4 * kPi * r[i] * r[i] * r[i] * du * (i == 0 || i == N - 1 ? 0.5 : 1.0);
    double ra, ga, rb, gb, tau;
    densities(r[i], &ra, &ga, &rb, &gb, &tau);
    rho[i] = ra + rb;
    T += w[i] * tau;
    V -= w[i] * z * rho[i] / r[i];
  }
  // Hartree potential from the charge inside r and the potential of the
  // charge outside, both as cumulative trapezoid sums.
  std::vector<double> inside(N), outside(N);
  for (int i = 1; i < N; ++i)
    inside[i] = inside[i - 1] + 0.5 * du * 4 * kPi *
                                    (rho[i] * std::pow(r[i], 3) + rho[i - 1] * std::pow(r[i - 1], 3));
  for (int i = N - 2; i >= 0; --i)
    outside[i] = outside[i + 1] + 0.5 * du * 4 * kPi *
                                      (rho[i] * r[i] * r[i] + rho[i + 1] * r[i + 1] * r[i + 1]);
  double EJ = 0.0;
  for (int i = 0; i < N; ++i) EJ += 0.5 * w[i] * rho[i] * (inside[i] / r[i] + outside[i]);

  const int K = scf_atom_grid_size(z);
  double Exc = 0.0;
  for (int k = 0; k < K; ++k) {
    const double x = (k + 1.0) / (K + 1), q = 1 - x * x * x;
    const double rk = -5 * std::log(q), wk = 4 * kPi * rk * rk * 15 * x * x / q / (K + 1);
    double ina[4] = {0, 0, 0, 0}, inb[4] = {0, 0, 0, 0}, tau, ex = 0, ec = 0, d1a[4], d1b[4];
    densities(rk, &ina[0], &ina[1], &inb[0], &inb[1], &tau);
    xc_functional_eval(&ex, &ec, d1a, d1b, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                       nullptr, ina, inb, &f, 1);
    Exc += wk * (ex + ec);
  }
  return {T + V + EJ + Exc, T};
}

const std::vector<Atom>& atoms() {
  static const std::vector<Atom> list = {
      {"He, Slater exchange", 2, "S", {{1}}, {{1}}},
      {"Li, B88 exchange, open shell", 3, "B", {{1, 1}}, {{1, 0}}},
      {"Ne, Slater exchange", 10, "S", {{1, 1}, {3}}, {{1, 1}, {3}}},
      {"C, B88 exchange, high-spin p", 6, "B", {{1, 1}, {2}}, {{1, 1}, {0}}},
      {"Ar, VWN", 18, "VWN", {{1, 1, 1}, {3, 3}}, {{1, 1, 1}, {3, 3}}},
  };
  return list;
}

// The converged energy equals the independent energy of the converged
// orbitals, and rotating an occupied orbital into a virtual one of the same
// l raises it to second order (the SCF solution is stationary).
TEST(AtomScf, ExactPathIsStationaryPointOfTheEnergy) {
  for (const Atom& atom : atoms()) {
    SCOPED_TRACE(atom.name);
    test::init_runtime(64, 4);
    shell_set_rec* S = atom_basis(atom.z);
    State st(S, atom);
    const functional_rec f = test::functional_by_name(atom.functional);
    scf_atom_core_solve(st.b.m.data(), st.b.v1.data(), S, nullptr, atom.z, 0, 0.0, 137.036);
    const double E = scf_atom_iterate(atom.z, 0, nullptr, &f, S, nullptr, 0.0, 137.036,
                                      st.a.data(), st.bt.data(), st.b.m.data(), st.b.v1.data(),
                                      nullptr, 0);
    const Reference ref = reference_energy(S, st, st.b.m.data(), atom.z, f);
    EXPECT_NEAR(E, ref.total, 2e-6 * atom.z * atom.z);

    // Orbital energies ascending per l, occupied positions lowest.
    for (int l = 0; l <= S->lmax; ++l)
      for (int k = 1; k < st.b.n[l]; ++k) EXPECT_LE(st.b.v1[l][k - 1], st.b.v1[l][k]);

    for (int l = 0; l <= S->lmax && l < static_cast<int>(atom.alpha.size()); ++l) {
      const int n = st.b.n[l];
      const int occ = static_cast<int>(atom.alpha[l].size()) - 1; // highest occupied position
      const int virt = occ + 1;
      const double theta = 0.02;
      double e[2];
      for (int sgn = 0; sgn < 2; ++sgn) {
        Blocks rot = st.b;
        const double t = sgn ? -theta : theta;
        for (int s = 0; s < n; ++s) {
          const double qo = st.b.m[l][occ * n + s], qv = st.b.m[l][virt * n + s];
          rot.m[l][occ * n + s] = std::cos(t) * qo + std::sin(t) * qv;
          rot.m[l][virt * n + s] = -std::sin(t) * qo + std::cos(t) * qv;
        }
        e[sgn] = reference_energy(S, st, rot.m.data(), atom.z, f).total;
      }
      const double curvature = e[0] + e[1] - 2 * ref.total;
      EXPECT_GT(e[0], ref.total) << "l=" << l;
      EXPECT_GT(e[1], ref.total) << "l=" << l;
      EXPECT_LT(std::fabs(e[0] - e[1]), 0.05 * curvature) << "l=" << l;
    }
  }
}

// Exchange-only LDA is homogeneous of degree one under scaling of the
// density, like the Coulomb terms, so the variational solution obeys the
// virial theorem E = -T; an even-tempered basis nearly spans the scaling.
TEST(AtomScf, SlaterExchangeAtomsObeyVirialTheorem) {
  for (const Atom& atom : atoms()) {
    if (std::string(atom.functional) != "S") continue;
    SCOPED_TRACE(atom.name);
    test::init_runtime(64, 4);
    shell_set_rec* S = atom_basis(atom.z);
    State st(S, atom);
    const functional_rec f = test::functional_by_name(atom.functional);
    scf_atom_core_solve(st.b.m.data(), st.b.v1.data(), S, nullptr, atom.z, 0, 0.0, 137.036);
    const double E = scf_atom_iterate(atom.z, 0, nullptr, &f, S, nullptr, 0.0, 137.036,
                                      st.a.data(), st.bt.data(), st.b.m.data(), st.b.v1.data(),
                                      nullptr, 0);
    const Reference ref = reference_energy(S, st, st.b.m.data(), atom.z, f);
    EXPECT_NEAR(-E / ref.kinetic, 1.0, 2e-4);
  }
}

// The same ground state from two different starting orbitals: the model
// Hamiltonian of the element and the bare-nucleus orbitals of hydrogen.
TEST(AtomScf, SameEnergyFromDifferentStarts) {
  const Atom& atom = atoms()[3]; // carbon, open-shell p
  test::init_runtime(64, 4);
  shell_set_rec* S = atom_basis(atom.z);
  const functional_rec f = test::functional_by_name(atom.functional);
  double E[2];
  for (int start = 0; start < 2; ++start) {
    State st(S, atom);
    scf_atom_core_solve(st.b.m.data(), st.b.v1.data(), S, nullptr, start ? 1 : atom.z, 0, 0.0,
                        137.036);
    E[start] = scf_atom_iterate(atom.z, 0, nullptr, &f, S, nullptr, 0.0, 137.036, st.a.data(),
                                st.bt.data(), st.b.m.data(), st.b.v1.data(), nullptr, 0);
    // The orbitals stay orthonormal in the overlap metric.
    Blocks ov(test::shells_per_l(S));
    scf_atom_overlap(ov.m.data(), S);
    for (int l = 0; l <= S->lmax; ++l) {
      const int n = st.b.n[l];
      const auto Sd = test::unpack(ov.m[l], n);
      for (int i = 0; i < n; ++i)
        for (int j = 0; j <= i; ++j) {
          double x = 0.0;
          for (int p = 0; p < n; ++p)
            for (int q = 0; q < n; ++q) x += st.b.m[l][i * n + p] * Sd[p * n + q] * st.b.m[l][j * n + q];
          EXPECT_NEAR(x, i == j ? 1.0 : 0.0, 1e-9);
        }
    }
  }
  EXPECT_NEAR(E[0], E[1], 1e-7);
}

// Core electrons of an ECP only lower the nuclear charge: helium with one
// core electron and one valence electron is the hydrogen atom of the same
// functional (both use the 30-point grid).
TEST(AtomScf, EcpCoreLowersNuclearCharge) {
  const Atom h = {"H", 1, "B", {{1}}, {{0}}};
  test::init_runtime(64, 4);
  shell_set_rec* S = atom_basis(1);
  const functional_rec f = test::functional_by_name("B");
  ecp_atom_rec ecp;
  ecp_atom_clear(&ecp);
  ecp.ncore = 1;
  double E[2];
  for (int k = 0; k < 2; ++k) {
    State st(S, h);
    const int z = k ? 2 : 1;
    const ecp_atom_rec* e = k ? &ecp : nullptr;
    scf_atom_core_solve(st.b.m.data(), st.b.v1.data(), S, e, z, 0, 0.0, 137.036);
    E[k] = scf_atom_iterate(z, 0, e, &f, S, nullptr, 0.0, 137.036, st.a.data(), st.bt.data(),
                            st.b.m.data(), st.b.v1.data(), nullptr, 0);
  }
  EXPECT_NEAR(E[1], E[0], 1e-9);
  EXPECT_LT(E[0], -0.45); // about -0.5 less the unbalanced self-interaction
  EXPECT_GT(E[0], -0.55);
}

// The fitted path (Coulomb and XC from the s-type fit of the density) lands
// close to the exact path for closed shells, and on both paths the fit
// buffer receives a density that carries the electrons. The fitted path
// gives both spins half the density, so an open shell (carbon) loses its
// spin-polarisation energy and lies above the exact path.
TEST(AtomScf, FittedPathCloseToExactPath) {
  for (int which : {0, 2, 3, 4}) {
    const Atom& atom = atoms()[which];
    SCOPED_TRACE(atom.name);
    test::init_runtime(64, 4);
    shell_set_rec* S = atom_basis(atom.z);
    const auto fe = test::geometric(30, 0.03, 1.9);
    shell_set_rec* F = test::fit_set(fe);
    const functional_rec f = test::functional_by_name(atom.functional);
    double E[2];
    for (int fitxc = 0; fitxc < 2; ++fitxc) {
      State st(S, atom);
      std::vector<double> d(fe.size(), 0.0);
      scf_atom_core_solve(st.b.m.data(), st.b.v1.data(), S, nullptr, atom.z, 0, 0.0, 137.036);
      E[fitxc] = scf_atom_iterate(atom.z, 0, nullptr, &f, S, F, 0.0, 137.036, st.a.data(),
                                  st.bt.data(), st.b.m.data(), st.b.v1.data(), d.data(), fitxc);
      double charge = 0.0, electrons = 0.0;
      for (std::size_t k = 0; k < fe.size(); ++k) charge += d[k] * std::pow(kPi / fe[k], 1.5);
      for (std::size_t l = 0; l < atom.alpha.size(); ++l)
        for (std::size_t s = 0; s < atom.alpha[l].size(); ++s)
          electrons += atom.alpha[l][s] + atom.beta[l][s];
      EXPECT_NEAR(charge, electrons, 1e-3) << fitxc;
    }
    if (which == 3) {
      EXPECT_GT(E[1], E[0]);
      EXPECT_LT(E[1], E[0] + 0.1);
    } else {
      EXPECT_NEAR(E[1], E[0], 1e-4);
    }
  }
}

// The scalar-relativistic Hamiltonian with small components in kinetic
// balance (C1 = C0 / c) approaches the non-relativistic one as c grows, and
// lowers the energy at the physical c.
TEST(AtomScf, ScalarRelativisticLimit) {
  const Atom& atom = atoms()[2]; // neon
  test::init_runtime(64, 4);
  const functional_rec f = test::functional_by_name(atom.functional);
  auto energy = [&](int four, double c) {
    shell_set_rec* S = atom_basis(atom.z);
    for (int k = 0; k < S->ne * S->ns; ++k) S->c2[k] = S->c1[k] / c;
    State st(S, atom);
    scf_atom_core_solve(st.b.m.data(), st.b.v1.data(), S, nullptr, atom.z, four, 0.0, c);
    return scf_atom_iterate(atom.z, four, nullptr, &f, S, nullptr, 0.0, c, st.a.data(),
                            st.bt.data(), st.b.m.data(), st.b.v1.data(), nullptr, 0);
  };
  const double nr = energy(0, 137.036);
  EXPECT_NEAR(energy(1, 1e5), nr, 1e-6);
  const double sr = energy(1, 137.036);
  EXPECT_LT(sr, nr);
  EXPECT_GT(sr, 1.005 * nr);
}

// A fit set with a repeated function has a singular metric; the dependent
// combination is left out and the fitted path gives the energy of the set
// without the repeat. Asking for the fitted path without a fit set runs the
// exact path.
TEST(AtomScf, FitEdgeCases) {
  const Atom& atom = atoms()[0];
  test::init_runtime(64, 4);
  shell_set_rec* S = atom_basis(atom.z);
  const functional_rec f = test::functional_by_name(atom.functional);
  auto energy = [&](const shell_set_rec* F, int fitxc) {
    State st(S, atom);
    std::vector<double> d(40, 0.0);
    scf_atom_core_solve(st.b.m.data(), st.b.v1.data(), S, nullptr, atom.z, 0, 0.0, 137.036);
    return scf_atom_iterate(atom.z, 0, nullptr, &f, S, F, 0.0, 137.036, st.a.data(),
                            st.bt.data(), st.b.m.data(), st.b.v1.data(), d.data(), fitxc);
  };
  auto fe = test::geometric(20, 0.05, 2.2);
  const double single = energy(test::fit_set(fe), 1);
  fe.insert(fe.begin() + 7, fe[7]);
  const double twice = energy(test::fit_set(fe), 1);
  EXPECT_TRUE(std::isfinite(twice));
  EXPECT_NEAR(twice, single, 1e-7);
  EXPECT_EQ(energy(nullptr, 1), energy(nullptr, 0));
}

} // namespace
}  // namespace atom_scf_test
} // namespace talvero
