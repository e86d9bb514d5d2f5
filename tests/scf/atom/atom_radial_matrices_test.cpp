// Radial one-electron matrices of a spherical atom against closed forms for
// single primitives, against long-double radial quadrature of the operators
// for contracted shells of every kind (overlap, kinetic, point and Gaussian
// nucleus, density potential, ECP and kinetic correction, powers of r, in
// the non-relativistic, scalar-relativistic and Dirac forms), and against
// the hydrogen-like spectrum (non-relativistic and Dirac).
#include "scf/atom/atom_radial_matrices.hpp"

#include "atom_radial_reference.hpp"
#include "integrals/one_electron/radial_integrals.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/ecp_record.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "runtime/memory_stack.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>
#include <ostream>
#include <string>
#include <vector>

namespace talvero {
namespace atom_radial_matrices_test {
namespace {

using test::ld;
using test::radial_shell;
using test::RadialRule;
using test::shell_radial;

constexpr double kPi = std::numbers::pi;

// Packed blocks of a set, one vector per l (or per kappa block).
struct Blocks {
  std::vector<std::vector<double>> data;
  std::vector<double*> ptr;
  Blocks(const shell_set_rec* set, int dirac, double fill = 0.0) {
    const int nb = scf_atom_block_count(set, dirac);
    data.resize(nb);
    for (int b = 0; b < nb; ++b) data[b].assign(scf_atom_block_size(set, b, dirac), fill);
    for (auto& d : data) ptr.push_back(d.data());
  }
  double* const* p() { return ptr.data(); }
};

// Lowest eigenvalues of the generalised problem H c = e S c (packed n x n),
// by canonical orthogonalisation.
std::vector<double> generalized_eigenvalues(const std::vector<double>& H, std::vector<double> S,
                                            int n) {
  std::vector<double> U(n * n), s(n);
  eig_sym(S.data(), U.data(), s.data(), n);
  std::vector<double> X(n * n); // column k = U_k / sqrt(s_k)
  for (int k = 0; k < n; ++k)
    for (int i = 0; i < n; ++i) X[k * n + i] = U[k * n + i] / std::sqrt(s[k]);
  auto h = [&](int i, int j) { return i >= j ? H[i * (i + 1) / 2 + j] : H[j * (j + 1) / 2 + i]; };
  std::vector<double> Hp(n * (n + 1) / 2);
  for (int a = 0; a < n; ++a)
    for (int b = 0; b <= a; ++b) {
      double v = 0.0;
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) v += X[a * n + i] * h(i, j) * X[b * n + j];
      Hp[a * (a + 1) / 2 + b] = v;
    }
  std::vector<double> V(n * n), e(n);
  eig_sym(Hp.data(), V.data(), e.data(), n);
  return e;
}

// ---------------------------------------------------------------------------
// Closed forms of single normalised primitives r^l exp(-a r^2).

struct PrimitiveCase {
  int l;
  double a;
};

class SinglePrimitive : public ::testing::TestWithParam<PrimitiveCase> {};

TEST_P(SinglePrimitive, OverlapKineticNuclearClosedForms) {
  test::init_runtime();
  const auto [l, a] = GetParam();
  const double norm = 1.0 / std::sqrt(int1e_radial_gauss_integral(2 * l + 2, 2 * a));
  const shell_input_rec in = radial_shell(l, {a}, {{norm}});
  shell_set_rec* set = bas_shell_set_build(&in, 1, 0);
  Blocks S(set, 0), T(set, 0), V(set, 0);
  scf_atom_overlap(S.p(), set);
  scf_atom_kinetic(T.p(), set);
  const double Z = 3.0;
  scf_atom_nuclear(V.p(), set, Z, 0.0);
  // <1/r> = sqrt(2a) Gamma(l + 1)/Gamma(l + 3/2); <T> = a (2l + 3)/2.
  const double inv_r = std::sqrt(2 * a) * std::tgamma(l + 1.0) / std::tgamma(l + 1.5);
  EXPECT_NEAR(S.data[l][0], 1.0, 1e-15);
  EXPECT_NEAR(T.data[l][0], a * (2 * l + 3) / 2, 1e-14 * a);
  EXPECT_NEAR(V.data[l][0], -Z * inv_r, 1e-14 * Z * inv_r);
  if (l == 0) {
    EXPECT_NEAR(V.data[0][0], -Z * 2 * std::sqrt(2 * a / kPi), 1e-14 * Z * inv_r);
  }
  mem(set, 0, -1);
}

INSTANTIATE_TEST_SUITE_P(Primitives, SinglePrimitive,
                         ::testing::Values(PrimitiveCase{0, 0.7}, PrimitiveCase{0, 3.1e4},
                                           PrimitiveCase{1, 1.3}, PrimitiveCase{2, 0.45},
                                           PrimitiveCase{4, 2.0}, PrimitiveCase{9, 1.5}));

// ---------------------------------------------------------------------------
// Contracted shells against radial quadrature.

// s, p and d shells over shared exponents (the steepest one serves s and d
// but not p), with four distinct coefficient sets (sets 2 to 4 nonzero only
// where set 1 is).
shell_set_rec* contracted_set(int four) {
  const std::vector<shell_input_rec> in = {
      radial_shell(0, {40.0, 6.0, 1.2, 0.3},
                   {{0.2, 0.5, 0.4, 0.0}, {0.3, -0.2, 0.6, 0.0}, {0.1, 0.4, 0.3, 0.0},
                    {0.25, 0.1, -0.5, 0.0}}),
      radial_shell(0, {1.2, 0.3, 0.08},
                   {{-0.3, 1.0, 0.2}, {0.5, 0.7, -0.1}, {-0.2, 0.9, 0.4}, {0.6, 0.2, 0.3}}),
      radial_shell(1, {6.0, 1.2, 0.3}, {{0.3, 0.6, 0.2}, {0.1, 0.2, 0.7}, {0.4, 0.5, 0.1},
                                        {-0.3, 0.3, 0.8}}),
      radial_shell(1, {0.3, 0.08}, {{0.7, 0.4}, {0.2, -0.6}, {0.5, 0.5}, {0.4, 0.1}}),
      radial_shell(1, {1.2}, {{1.0}, {0.8}, {0.9}, {0.6}}),
      radial_shell(2, {40.0, 1.2, 0.5},
                   {{0.05, 0.6, 0.5}, {0.1, 0.3, 0.9}, {0.2, 0.7, 0.2}, {0.3, 0.5, 0.4}}),
  };
  return bas_shell_set_build(in.data(), static_cast<int>(in.size()), four);
}

// Integrand (without 4 pi r^2) of element (s, t) of block b at radius r.
using Integrand = std::function<ld(const shell_set_rec*, int b, int l, int s, int t, ld r)>;

struct KernelCase {
  std::string name;
  int dirac;
  bool zeroes;
  std::function<void(double* const*, const shell_set_rec*)> run;
  Integrand f;
};

// Values and derivatives of shells s and t for one coefficient set.
struct Pair {
  ld vs, ds, vt, dt;
};
Pair eval(const shell_set_rec* set, const double* C, int s, int t, ld r) {
  Pair p;
  shell_radial(set, C, s, r, p.vs, p.ds);
  shell_radial(set, C, t, r, p.vt, p.dt);
  return p;
}
// Gradient forms: 1/4 grad.grad with the centrifugal term (G), and the
// Dirac small-component radial operators d/dr + k/r.
ld form_G(const Pair& p, int l, ld r) { return (p.ds * p.dt + l * (l + 1) * p.vs * p.vt / (r * r)) / 4; }
ld form_k(const Pair& p, ld k, ld r) { return (p.ds + k * p.vs / r) * (p.dt + k * p.vt / r) / 4; }
// Dirac block of b: its l, and k of the small-component operator.
ld dirac_k(int b) {
  const int l = (b + 1) / 2;
  if (b == 0) return 0;
  return b == 2 * l - 1 ? l + 1 : -l;
}
// Large and small coefficient sets of a block.
const double* large(const shell_set_rec* set, int b, int dirac) {
  return dirac && b > 0 && b % 2 == 0 ? set->c3 : set->c1;
}
const double* small(const shell_set_rec* set, int b, int dirac) {
  return dirac && b > 0 && b % 2 == 0 ? set->c4 : set->c2;
}

// O(r) L L + O(r) small form (sr: G; Dirac: the block's operator).
Integrand operator_form(std::function<ld(ld)> O, int dirac, bool with_small) {
  return [O, dirac, with_small](const shell_set_rec* set, int b, int l, int s, int t, ld r) {
    const Pair L = eval(set, large(set, b, dirac), s, t, r);
    ld v = L.vs * L.vt;
    if (with_small) {
      const Pair S = eval(set, small(set, b, dirac), s, t, r);
      v += dirac ? form_k(S, dirac_k(b), r) : form_G(S, l, r);
    }
    return O(r) * v;
  };
}

// Kinetic: 1/2 grad X . grad Y (non-relativistic X = Y = large) or the
// coupling c T(L, S) + c T(S, L) - c^2 T(S, S); the Dirac blocks use their
// own first-order radial operator.
Integrand kinetic_form(int mode, double c) {
  return [mode, c](const shell_set_rec* set, int b, int l, int s, int t, ld r) -> ld {
    auto T = [&](const double* X, const double* Y) {
      ld vs, ds, vt, dt;
      shell_radial(set, X, s, r, vs, ds);
      shell_radial(set, Y, t, r, vt, dt);
      if (mode == 2) {
        const ld k = dirac_k(b);
        return (ds + k * vs / r) * (dt + k * vt / r) / 2;
      }
      return (ds * dt + l * (l + 1) * vs * vt / (r * r)) / 2;
    };
    if (mode == 0) return T(set->c1, set->c1);
    const double* Lc = large(set, b, mode == 2);
    const double* Sc = small(set, b, mode == 2);
    return c * (T(Lc, Sc) + T(Sc, Lc)) - static_cast<ld>(c) * c * T(Sc, Sc);
  };
}

ecp_atom_rec library_ecp() {
  ecp_atom_rec e;
  ecp_atom_clear(&e);
  e.kind = 1;
  e.ncore = 2;
  e.lmax = 2; // channels l = 0, 1
  auto put = [&](int row, int k, double c, int n, double a) {
    e.coef[row][k] = c;
    e.power[row][k] = n;
    e.expo[row][k] = a;
    e.nterms[row] = std::max(e.nterms[row], k + 1);
  };
  put(0, 0, -3.0, 1, 2.0);
  put(0, 1, 1.5, 2, 0.7);
  put(1, 0, 4.0, 2, 1.1);
  put(1, 1, -0.8, 0, 2.5);
  put(2, 0, -2.0, 2, 0.9);
  put(2, 1, 0.7, 3, 0.4);
  return e;
}

ecp_atom_rec kinetic_correction() {
  ecp_atom_rec e;
  ecp_atom_clear(&e);
  e.kind = -2;
  e.lmax = -1;
  e.nterms[0] = ECP_MAX_TERMS + 2; // runs on into the second row
  for (int i = 0; i < ECP_MAX_TERMS + 2; ++i) {
    e.coef[i / ECP_MAX_TERMS][i % ECP_MAX_TERMS] = 0.3 - 0.07 * i;
    e.expo[i / ECP_MAX_TERMS][i % ECP_MAX_TERMS] = 0.2 * (i + 1);
    e.power[i / ECP_MAX_TERMS][i % ECP_MAX_TERMS] = 2;
  }
  return e;
}

std::vector<KernelCase> kernel_cases() {
  const double Z = 5.0, zeta = 4.0, c = 3.0; // small c: the small-component terms count
  const std::vector<double> f = {3.0, 0.7}, v = {2.0, -0.5};
  auto point = [Z](ld r) { return -Z / r; };
  auto gauss = [Z, zeta](ld r) { return -Z * std::erf(std::sqrt(static_cast<ld>(zeta)) * r) / r; };
  auto density = [f, v](ld r) {
    return test::gaussian_potential(v[0], f[0], r) + test::gaussian_potential(v[1], f[1], r);
  };
  const ecp_atom_rec ecp = library_ecp(), kin = kinetic_correction();
  std::vector<KernelCase> k = {
      {"overlap", 0, true, [](auto o, auto s) { scf_atom_overlap(o, s); },
       operator_form([](ld) { return 1.0L; }, 0, false)},
      {"overlap_sr", 0, true, [](auto o, auto s) { scf_atom_overlap_sr(o, s); },
       operator_form([](ld) { return 1.0L; }, 0, true)},
      {"overlap_dirac", 1, true, [](auto o, auto s) { scf_atom_overlap_dirac(o, s); },
       operator_form([](ld) { return 1.0L; }, 1, true)},
      {"kinetic", 0, true, [](auto o, auto s) { scf_atom_kinetic(o, s); }, kinetic_form(0, c)},
      {"kinetic_sr", 0, true, [c](auto o, auto s) { scf_atom_kinetic_sr(o, s, c); },
       kinetic_form(1, c)},
      {"kinetic_dirac", 1, true, [c](auto o, auto s) { scf_atom_kinetic_dirac(o, s, c); },
       kinetic_form(2, c)},
      {"nuclear_point", 0, false, [Z](auto o, auto s) { scf_atom_nuclear(o, s, Z, 0.0); },
       operator_form(point, 0, false)},
      {"nuclear_gauss", 0, false, [=](auto o, auto s) { scf_atom_nuclear(o, s, Z, zeta); },
       operator_form(gauss, 0, false)},
      {"nuclear_sr_point", 0, false, [Z](auto o, auto s) { scf_atom_nuclear_sr(o, s, Z, 0.0); },
       operator_form(point, 0, true)},
      {"nuclear_sr_gauss", 0, false, [=](auto o, auto s) { scf_atom_nuclear_sr(o, s, Z, zeta); },
       operator_form(gauss, 0, true)},
      {"nuclear_dirac_point", 1, true,
       [Z](auto o, auto s) { scf_atom_nuclear_dirac(o, s, Z, 0.0); },
       operator_form(point, 1, true)},
      {"nuclear_dirac_gauss", 1, true,
       [=](auto o, auto s) { scf_atom_nuclear_dirac(o, s, Z, zeta); },
       operator_form(gauss, 1, true)},
      {"density", 0, false,
       [=](auto o, auto s) { scf_atom_density_potential(o, s, f.data(), v.data(), 2); },
       operator_form(density, 0, false)},
      {"density_sr", 0, false,
       [=](auto o, auto s) { scf_atom_density_potential_sr(o, s, f.data(), v.data(), 2); },
       operator_form(density, 0, true)},
      {"density_dirac", 1, false,
       [=](auto o, auto s) { scf_atom_density_potential_dirac(o, s, f.data(), v.data(), 2); },
       operator_form(density, 1, true)},
      {"ecp_library", 0, false, [ecp](auto o, auto s) { scf_atom_ecp_matrix(o, s, &ecp); },
       [ecp](const shell_set_rec* set, int, int l, int s, int t, ld r) {
         ld U = 0;
         auto add = [&](int row) {
           for (int m = 0; m < ecp.nterms[row]; ++m)
             U += ecp.coef[row][m] * std::pow(r, static_cast<ld>(ecp.power[row][m] - 2)) *
                  std::exp(-ecp.expo[row][m] * r * r);
         };
         add(0);
         if (l < ecp.lmax) add(l + 1);
         const Pair L = eval(set, set->c1, s, t, r);
         return U * L.vs * L.vt;
       }},
      {"kinetic_correction", 0, false, [kin](auto o, auto s) { scf_atom_ecp_matrix(o, s, &kin); },
       [kin](const shell_set_rec* set, int, int l, int s, int t, ld r) {
         ld w = 0;
         for (int m = 0; m < kin.nterms[0]; ++m) {
           const int row = m / ECP_MAX_TERMS, col = m % ECP_MAX_TERMS;
           w += kin.coef[row][col] * std::exp(-kin.expo[row][col] * r * r);
         }
         const Pair L = eval(set, set->c1, s, t, r);
         return w * (L.ds * L.dt + l * (l + 1) * L.vs * L.vt / (r * r)) / 2;
       }},
  };
  for (int a : {-2, -1, 1, 3}) {
    auto rp = [a](ld r) { return std::pow(r, static_cast<ld>(a)); };
    k.push_back({"rpower" + std::to_string(a + 2), 0, true,
                 [a](auto o, auto s) { scf_atom_rpower(o, s, a); }, operator_form(rp, 0, false)});
    k.push_back({"rpower_sr" + std::to_string(a + 2), 0, true,
                 [a](auto o, auto s) { scf_atom_rpower_sr(o, s, a); },
                 operator_form(rp, 0, true)});
  }
  return k;
}

void PrintTo(const KernelCase& k, std::ostream* os) { *os << k.name; }

class KernelQuadrature : public ::testing::TestWithParam<KernelCase> {};

TEST_P(KernelQuadrature, MatchesRadialQuadrature) {
  test::init_runtime();
  const KernelCase& kc = GetParam();
  shell_set_rec* set = contracted_set(kc.dirac ? 2 : 1);
  const RadialRule rule(40.0, 0.08);
  // Outputs start at 0.25: zeroing kernels must overwrite, others add.
  const double start = 0.25;
  Blocks out(set, kc.dirac, start);
  kc.run(out.p(), set);
  const int nb = scf_atom_block_count(set, kc.dirac);
  ASSERT_EQ(nb, kc.dirac ? 5 : 3);
  for (int b = 0; b < nb; ++b) {
    const int l = kc.dirac ? (b + 1) / 2 : b;
    const int first = set->l_first[l], n = set->l_count[l];
    for (int a = 0; a < n; ++a)
      for (int c = 0; c <= a; ++c) {
        const ld ref = test::volume_integral(
            rule, [&](ld r) { return kc.f(set, b, l, first + a, first + c, r); });
        const double got = out.data[b][a * (a + 1) / 2 + c] - (kc.zeroes ? 0.0 : start);
        EXPECT_NEAR(got, static_cast<double>(ref), 1e-12 * (1.0 + std::fabs(ref)))
            << kc.name << " block " << b << " (" << a << "," << c << ")";
      }
  }
  mem(set, 0, -1);
}

INSTANTIATE_TEST_SUITE_P(Kernels, KernelQuadrature, ::testing::ValuesIn(kernel_cases()),
                         [](const auto& info) { return info.param.name; });

// A library ECP without core electrons, and no record, leave the matrices
// as they are; a set with only s shells has a single Dirac block.
TEST(AtomRadialMatrices, NoEcpAndSOnlyDiracBlock) {
  test::init_runtime();
  shell_set_rec* set = contracted_set(0);
  ecp_atom_rec e = library_ecp();
  e.ncore = 0;
  Blocks out(set, 0, 0.5);
  scf_atom_ecp_matrix(out.p(), set, &e);
  scf_atom_ecp_matrix(out.p(), set, nullptr);
  for (const auto& d : out.data)
    for (double x : d) EXPECT_EQ(x, 0.5);
  mem(set, 0, -1);

  const shell_input_rec s = radial_shell(0, {2.0, 0.5}, {{0.6, 0.5}, {0.3, 0.2}, {0.0}, {0.0}});
  shell_set_rec* sset = bas_shell_set_build(&s, 1, 2);
  ASSERT_EQ(scf_atom_block_count(sset, 1), 1);
  Blocks d(sset, 1), sr(sset, 0);
  // For l = 0 the Dirac block 0 and the scalar-relativistic form agree.
  scf_atom_nuclear_dirac(d.p(), sset, 2.0, 0.0);
  scf_atom_nuclear_sr(sr.p(), sset, 2.0, 0.0);
  EXPECT_NEAR(d.data[0][0], sr.data[0][0], 1e-14 * std::fabs(sr.data[0][0]));
  mem(sset, 0, -1);

  shell_set_rec* empty = bas_shell_set_build(nullptr, 0, 0);
  EXPECT_EQ(scf_atom_block_count(empty, 0), 0);
  scf_atom_overlap(nullptr, empty);
  scf_atom_nuclear(nullptr, empty, 1.0, 0.0);
  mem(empty, 0, -1);
}

// ---------------------------------------------------------------------------
// Hydrogen-like spectrum.

// Even-tempered uncontracted shells of one l: shell k has exponent
// a0 r^k. With relativistic sets, every exponent gives a large-only and a
// small-only shell (sets 1 and 3 large, sets 2 and 4 small).
shell_set_rec* even_tempered(int l, int n, double a0, double ratio, int four) {
  std::vector<double> a(n);
  for (int k = 0; k < n; ++k) a[k] = a0 * std::pow(ratio, k);
  std::vector<shell_input_rec> in;
  for (int pass = 0; pass < (four ? 2 : 1); ++pass)
    for (int k = 0; k < n; ++k) {
      // Unit-norm primitives (the small ones in the metric a^2 R(2l+4, 2a)).
      std::vector<double> one(n, 0.0), none(n, 0.0);
      const double N = 1.0 / std::sqrt(int1e_radial_gauss_integral(2 * l + 2 + 2 * pass, 2 * a[k]));
      one[k] = pass == 0 ? N : N / a[k];
      if (pass == 0)
        in.push_back(radial_shell(l, a, {one, none, one, none}));
      else
        in.push_back(radial_shell(l, a, {none, one, none, one}));
    }
  return bas_shell_set_build(in.data(), static_cast<int>(in.size()), four);
}

TEST(AtomRadialMatrices, HydrogenLikeSpectrum) {
  test::init_runtime(64, 4);
  for (double Z : {1.0, 3.0})
    for (int l = 0; l <= 2; ++l) {
      shell_set_rec* set = even_tempered(l, 26, 0.004 * Z * Z, 2.2, 0);
      Blocks S(set, 0), H(set, 0);
      scf_atom_overlap(S.p(), set);
      scf_atom_kinetic(H.p(), set);
      scf_atom_nuclear(H.p(), set, Z, 0.0);
      const auto e = generalized_eigenvalues(H.data[l], S.data[l], set->l_count[l]);
      const double exact = -Z * Z / (2.0 * (l + 1) * (l + 1));
      EXPECT_GT(e[0], exact - 1e-12) << Z << " " << l; // variational bound
      EXPECT_NEAR(e[0], exact, 2e-5 * std::fabs(exact)) << Z << " " << l;
      mem(set, 0, -1);
    }
}

// Gaussian-nucleus attraction tends to the point one as zeta grows (the
// change falls by about the factor by which zeta grows).
TEST(AtomRadialMatrices, GaussianNucleusTendsToPoint) {
  test::init_runtime();
  shell_set_rec* set = contracted_set(0);
  Blocks P(set, 0);
  scf_atom_nuclear(P.p(), set, 2.0, 0.0);
  double prev = 0.0;
  for (double zeta : {1e3, 1e5, 1e7}) {
    Blocks G(set, 0);
    scf_atom_nuclear(G.p(), set, 2.0, zeta);
    double diff = 0.0;
    for (std::size_t b = 0; b < P.data.size(); ++b)
      for (std::size_t k = 0; k < P.data[b].size(); ++k)
        diff = std::max(diff, std::fabs(G.data[b][k] - P.data[b][k]));
    EXPECT_GT(diff, 0.0);
    if (prev > 0.0) {
      EXPECT_LT(diff, 0.02 * prev);
    }
    prev = diff;
  }
  EXPECT_LT(prev, 1e-6);
  mem(set, 0, -1);
}

// Dirac hydrogen-like levels 1s1/2, 2p1/2, 2p3/2 from the per-kappa blocks
// (overlap, kinetic coupling, point nucleus): the lowest positive-energy
// eigenvalue against Sommerfeld's formula.
TEST(AtomRadialMatrices, DiracHydrogenLikeLevels) {
  test::init_runtime(64, 4);
  const double c = 137.035999084, Z = 20.0;
  auto dirac_level = [&](int n, double j) {
    const double k = j + 0.5, g = std::sqrt(k * k - (Z / c) * (Z / c));
    const double nr = n - k;
    return c * c * (1.0 / std::sqrt(1.0 + std::pow(Z / c / (nr + g), 2)) - 1.0);
  };
  for (int l = 0; l <= 1; ++l) {
    shell_set_rec* set = even_tempered(l, 34, 0.02, 2.3, 2);
    Blocks S(set, 1), H(set, 1), T(set, 1);
    scf_atom_overlap_dirac(S.p(), set);
    scf_atom_nuclear_dirac(H.p(), set, Z, 0.0);
    scf_atom_kinetic_dirac(T.p(), set, c);
    for (int b = (l == 0 ? 0 : 1); b <= 2 * l; ++b) {
      std::vector<double> h = H.data[b];
      for (std::size_t k = 0; k < h.size(); ++k) h[k] += T.data[b][k];
      const auto e = generalized_eigenvalues(h, S.data[b], set->l_count[l]);
      const double lowest = *std::find_if(e.begin(), e.end(), [&](double x) { return x > -c * c; });
      const double j = b == 2 * l ? l + 0.5 : l - 0.5;
      const double exact = dirac_level(l + 1, j);
      const double nonrel = -Z * Z / (2.0 * (l + 1) * (l + 1));
      EXPECT_NEAR(lowest, exact, 1e-5 * std::fabs(exact)) << "l " << l << " block " << b;
      EXPECT_GT(std::fabs(exact - nonrel), 100 * 1e-5 * std::fabs(exact));
    }
    mem(set, 0, -1);
  }
}

// <r^a> of orbitals: c^T M c against quadrature of the orbital, for the
// non-relativistic and (with the small-component form) the relativistic set.
TEST(AtomRadialMatrices, RadialMomentsOfOrbitals) {
  test::init_runtime();
  const RadialRule rule(40.0, 0.08);
  for (int four : {0, 1}) {
    shell_set_rec* set = contracted_set(four);
    std::vector<std::vector<double>> orb(3);
    std::vector<const double*> optr;
    for (int l = 0; l < 3; ++l) {
      const int n = set->l_count[l];
      orb[l].resize(n * n);
      for (int k = 0; k < n * n; ++k) orb[l][k] = std::sin(1.0 + 0.7 * k + l);
      optr.push_back(orb[l].data());
    }
    std::vector<std::vector<double>> res(3, std::vector<double>(3, -7.0));
    std::vector<double*> rptr = {res[0].data(), res[1].data(), res[2].data()};
    const int counts[3] = {2, 3, 1};
    const int a = 2;
    void* top = mem(nullptr, 8, 1);
    mem(top, 0, -1);
    scf_atom_radial_moments(rptr.data(), optr.data(), set, counts, a, 1); // l = 0, 1 only
    EXPECT_EQ(mem(nullptr, 8, 1), top);
    mem(top, 0, -1);
    for (int l = 0; l < 3; ++l) {
      const int n = set->l_count[l];
      for (int k = 0; k < 3; ++k) {
        if (l > 1 || k >= counts[l]) {
          EXPECT_EQ(res[l][k], -7.0);
          continue;
        }
        auto psi = [&](const double* C, ld r, ld& v, ld& d) {
          v = d = 0;
          for (int i = 0; i < n; ++i) {
            ld vi, di;
            shell_radial(set, C, set->l_first[l] + i, r, vi, di);
            v += orb[l][k * n + i] * vi;
            d += orb[l][k * n + i] * di;
          }
        };
        const ld ref = test::volume_integral(rule, [&](ld r) {
          ld v, d;
          psi(set->c1, r, v, d);
          ld x = v * v;
          if (four) {
            psi(set->c2, r, v, d);
            x += (d * d + l * (l + 1) * v * v / (r * r)) / 4;
          }
          return std::pow(r, static_cast<ld>(a)) * x;
        });
        EXPECT_NEAR(res[l][k], static_cast<double>(ref), 1e-12 * std::fabs(ref)) << four << l << k;
      }
    }
    mem(set, 0, -1);
  }
}

} // namespace
}  // namespace atom_radial_matrices_test
} // namespace talvero
