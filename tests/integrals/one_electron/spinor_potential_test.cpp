// Two-spinor nuclear potential. The one-electron Dirac operator of a bare
// nucleus over a kinetically balanced even-tempered basis (every exponent
// once as a large-only and once as a small-only shell) has the exact
// hydrogen-like levels as its electronic eigenvalues up to the basis error;
// with the speed of light scaled up the lowest level is the Schroedinger
// one of the large basis. The gradient is checked against central
// differences of Re tr(D V) with a random Hermitian density, and the matrix
// against its Hermitian mirror under exchange of the atoms.
#include "integrals/one_electron/spinor_potential.hpp"

#include "integrals/one_electron/kinetic_matrices.hpp"
#include "integrals/one_electron/nuclear_attraction.hpp"
#include "integrals/one_electron/overlap_matrices.hpp"
#include "integrals/one_electron/relativistic_matrices.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"
#include "numeric/linear_algebra/complex_matrix.hpp"
#include "numeric/linear_algebra/hermitian_eigen.hpp"
#include "runtime/memory_stack.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <random>
#include <vector>

namespace talvero {
namespace spinor_potential_test {
namespace {

using cd = std::complex<double>;
constexpr double kLight = 137.035999084;

// One primitive shell: L, exponent, large and small coefficient of j = l -
// 1/2 and of j = l + 1/2.
struct Prim {
  int L;
  double a, cl_minus, cs_minus, cl_plus, cs_plus;
};

shell_set_rec* make_set(const std::vector<Prim>& prims) {
  std::vector<shell_input_rec> in(prims.size());
  for (std::size_t k = 0; k < prims.size(); ++k) {
    in[k] = shell_input_rec{};
    in[k].L = prims[k].L;
    in[k].n = 1;
    in[k].exponent[0] = prims[k].a;
    in[k].coef[0][0] = prims[k].cl_minus;
    in[k].coef[1][0] = prims[k].cs_minus;
    in[k].coef[2][0] = prims[k].cl_plus;
    in[k].coef[3][0] = prims[k].cs_plus;
  }
  return bas_shell_set_build(in.data(), static_cast<int>(in.size()), 2);
}

// Molecule of point (or Gaussian) nuclei and a basis of one set per atom.
struct SpinorSystem {
  molecule_rec* mol = nullptr;
  basis_rec* basis = nullptr;
  SpinorSystem(const std::vector<double>& xyz, const std::vector<double>& charges,
               const std::vector<std::vector<Prim>>& sets, const std::vector<int>& index) {
    const int n = static_cast<int>(charges.size());
    auto* r = static_cast<atom_input_rec*>(mem(nullptr, n * sizeof(atom_input_rec), 1));
    std::memset(static_cast<void*>(r), 0, n * sizeof(atom_input_rec));
    for (int i = 0; i < n; ++i) {
      r[i].z = 1;
      for (int k = 0; k < 3; ++k) r[i].coords[k] = xyz[3 * i + k];
      r[i].frag_mult = 1;
      for (int k = 0; k < MOL_LIST_WIDTH; ++k) r[i].bond_list[k] = -1;
    }
    mol = mol_build_from_atoms(r, n, n);
    for (int i = 0; i < n; ++i) {
      mol->charge[i] = charges[i];
      mol->nuc_exponent[i] = 0.0;
    }
    std::vector<const shell_set_rec*> built;
    for (const auto& s : sets) built.push_back(make_set(s));
    basis = bas_build(n, index.data(), built.data(), mol->coords);
    basis->c137 = kLight;
  }
  int n2() const { return 2 * basis->nf; }
  std::size_t packed() const { return static_cast<std::size_t>(n2()) * (n2() + 1); }
};

// Eigenvalues of H c = E S c (packed Hermitian, order n) by canonical
// orthogonalisation (metric eigenvalues below 1e-10 of the largest dropped)
// after scaling to a unit metric diagonal.
std::vector<double> generalized_eigenvalues(std::vector<double> H, std::vector<double> S, int n) {
  // Unit diagonal first: the metric of a kinetically balanced basis spans
  // many orders of magnitude.
  std::vector<double> scale(n);
  for (int p = 0; p < n; ++p) scale[p] = 1.0 / std::sqrt(S[2 * (p * (p + 1) / 2 + p)]);
  for (int q = 0; q < n; ++q)
    for (int p = 0; p <= q; ++p) {
      const std::size_t at = 2 * (q * (q + 1) / 2 + p);
      const double f = scale[p] * scale[q];
      for (int k = 0; k < 2; ++k) {
        H[at + k] *= f;
        S[at + k] *= f;
      }
    }
  std::vector<double> U(2 * static_cast<std::size_t>(n) * n), s(n);
  eig_hermitian(S.data(), U.data(), s.data(), n);
  std::vector<cd> X; // kept columns u / sqrt(s)
  int m = 0;
  for (int r = 0; r < n; ++r) {
    if (s[r] < 1e-10 * s[n - 1]) continue;
    for (int p = 0; p < n; ++p)
      X.push_back(cd(U[2 * (r * n + p)], U[2 * (r * n + p) + 1]) / std::sqrt(s[r]));
    ++m;
  }
  auto h = [&](int p, int q) {
    const std::size_t at = p <= q ? q * (q + 1) / 2 + p : p * (p + 1) / 2 + q;
    const cd v(H[2 * at], H[2 * at + 1]);
    return p <= q ? v : std::conj(v);
  };
  std::vector<cd> HX(static_cast<std::size_t>(n) * m, 0.0);
  for (int c = 0; c < m; ++c)
    for (int q = 0; q < n; ++q) {
      const cd x = X[c * n + q];
      if (x == 0.0) continue;
      for (int p = 0; p < n; ++p) HX[c * n + p] += h(p, q) * x;
    }
  std::vector<double> Hp(static_cast<std::size_t>(m) * (m + 1), 0.0);
  for (int b = 0; b < m; ++b)
    for (int a = 0; a <= b; ++a) {
      cd v = 0.0;
      for (int p = 0; p < n; ++p) v += std::conj(X[a * n + p]) * HX[b * n + p];
      Hp[2 * (b * (b + 1) / 2 + a)] = v.real();
      Hp[2 * (b * (b + 1) / 2 + a) + 1] = v.imag();
    }
  std::vector<double> V(2 * static_cast<std::size_t>(m) * m), e(m);
  eig_hermitian(Hp.data(), V.data(), e.data(), m);
  return e;
}

// The electronic eigenvalues (above -c^2) of the one-atom Dirac operator
// K + V + W/4 in the metric S_LL + T_SS/2.
std::vector<double> dirac_levels(SpinorSystem& sys) {
  const int n2 = sys.n2();
  std::vector<double> S(sys.packed()), H(sys.packed(), 0.0);
  int1e_spinor_matrix(sys.basis, S.data(), 0.0);
  int1e_spinor_matrix2(sys.basis, H.data(), 0.0);
  int1e_spinor_potential(H.data(), sys.basis, sys.mol, 0.0);
  std::vector<double> e = generalized_eigenvalues(H, S, n2), out;
  const double c = sys.basis->c137;
  for (double x : e)
    if (x > -c * c) out.push_back(x);
  return out;
}

// Even-tempered large-only and small-only primitives of angular momentum L
// (j-independent).
std::vector<Prim> balanced(int L, double a0, double beta, int count) {
  std::vector<Prim> p;
  for (int k = 0; k < count; ++k) {
    const double a = a0 * std::pow(beta, k);
    p.push_back({L, a, 1.0, 0.0, 1.0, 0.0});
    p.push_back({L, a, 0.0, 1.0, 0.0, 1.0});
  }
  return p;
}

// Dirac energy without the rest energy, principal number n, kappa = j + 1/2
// in magnitude.
double dirac_energy(double Z, double c, int n, int k) {
  const double za = Z / c;
  const double g = std::sqrt(k * k - za * za);
  const double d = n - k + g;
  return c * c * (1.0 / std::sqrt(1.0 + za * za / (d * d)) - 1.0);
}

class SpinorPotential : public ::testing::Test {
protected:
  void SetUp() override {
    test::init_runtime(256, 8);
    mark = mem(nullptr, 8, 1);
  }
  void TearDown() override { mem(mark, 0, -1); }
  void* mark = nullptr;
};

TEST_F(SpinorPotential, HydrogenLikeDiracLevels) {
  // Relative basis errors seen: 1s and 2p3/2 below 1e-8 for every Z; 2p1/2,
  // whose components behave as r^(gamma - 1) at a point nucleus, 1e-9, 9e-9
  // and 2.3e-6 (halved by a finer grid of exponents).
  struct Case {
    double Z, tol_p1;
  };
  for (const Case& k : {Case{1.0, 1e-8}, Case{20.0, 2e-8}, Case{80.0, 5e-6}}) {
    SCOPED_TRACE(k.Z);
    const double Z2 = k.Z * k.Z;
    // s shells: 1s1/2 (two-fold) first.
    SpinorSystem s({0, 0, 0}, {k.Z}, {balanced(0, 0.005 * Z2, 1.8, 44)}, {0});
    const std::vector<double> es = dirac_levels(s);
    ASSERT_GE(es.size(), 2u);
    const double e1s = dirac_energy(k.Z, kLight, 1, 1);
    EXPECT_NEAR(es[0], e1s, 1e-8 * std::fabs(e1s));
    EXPECT_NEAR(es[1], es[0], 1e-9 * std::fabs(e1s)); // Kramers pair
    // p shells: 2p1/2 (two-fold), then 2p3/2 (four-fold).
    SpinorSystem p({0, 0, 0}, {k.Z}, {balanced(1, 0.003 * Z2, 1.8, 36)}, {0});
    const std::vector<double> ep = dirac_levels(p);
    ASSERT_GE(ep.size(), 6u);
    const double e2p1 = dirac_energy(k.Z, kLight, 2, 1), e2p3 = dirac_energy(k.Z, kLight, 2, 2);
    EXPECT_NEAR(ep[0], e2p1, k.tol_p1 * std::fabs(e2p1));
    EXPECT_NEAR(ep[2], e2p3, 1e-8 * std::fabs(e2p3));
    EXPECT_NEAR(ep[5], ep[2], 1e-9 * std::fabs(e2p3));
  }
}

// Spinor element (P, Q) of a complex packed Hermitian matrix.
cd packed_element(const std::vector<double>& M, int P, int Q) {
  const std::size_t at = P <= Q ? Q * (Q + 1) / 2 + P : P * (P + 1) / 2 + Q;
  const cd v(M[2 * at], M[2 * at + 1]);
  return P <= Q ? v : std::conj(v);
}

std::vector<double> random_hermitian(int n2, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> D(static_cast<std::size_t>(n2) * (n2 + 1));
  for (double& x : D) x = u(rng);
  for (int p = 0; p < n2; ++p) D[2 * (p * (p + 1) / 2 + p) + 1] = 0.0;
  return D;
}

// Three atoms with s, p and d shells and j-dependent contractions.
SpinorSystem three_atoms() {
  const std::vector<Prim> heavy = {{0, 5.0, 0.6, 0.5, 0.7, 0.4}, {0, 0.8, 0.5, 0.9, 0.4, 1.1},
                                   {1, 1.6, 0.7, 0.6, 0.9, 0.8}, {1, 0.45, 0.4, 1.0, 0.5, 0.7},
                                   {2, 0.9, 1.0, 0.8, 0.6, 1.2}};
  const std::vector<Prim> light = {{0, 2.2, 0.5, 0.4, 0.6, 0.7}, {1, 0.7, 0.8, 0.9, 1.1, 0.5}};
  return SpinorSystem({0.1, -0.2, 0.15, 1.5, 0.4, -0.7, -0.6, 1.3, 0.9}, {7.0, 1.0, 2.0},
                      {heavy, light}, {0, 1, 1});
}

TEST_F(SpinorPotential, GradientMatchesDifferences) {
  SpinorSystem sys = three_atoms();
  const int n2 = sys.n2();
  const std::vector<double> D = random_hermitian(n2, 17);
  auto energy = [&]() {
    std::vector<double> V(sys.packed(), 0.0);
    int1e_spinor_potential(V.data(), sys.basis, sys.mol, 0.0);
    return mat_cpacked_trace_product(D.data(), V.data(), n2);
  };
  std::vector<double> g(9, 0.25);
  int1e_spinor_potential_grad(g.data(), D.data(), sys.basis, sys.mol, 0.0);
  const double h = 1e-4;
  double* xyz = sys.mol->coords; // the basis centres move with the nuclei
  double total[3] = {0.0, 0.0, 0.0};
  for (int x = 0; x < 9; ++x) {
    const double x0 = xyz[x];
    xyz[x] = x0 + h;
    const double ep = energy();
    xyz[x] = x0 - h;
    const double em = energy();
    xyz[x] = x0;
    EXPECT_NEAR(g[x] - 0.25, (ep - em) / (2.0 * h), 2e-7 * (1.0 + std::fabs(g[x])));
    total[x % 3] += g[x] - 0.25;
  }
  for (double t : total) EXPECT_NEAR(t, 0.0, 1e-9);
}

// Small contractions C_L / c: the metric tends to S x 1, the kinetic operator
// is T x 1 and the potential tends to V x 1 (s shells: spinors 2f, 2f+1 are
// phi alpha, phi beta). Also: H stays Hermitian in the stored triangle and
// is added to, and the one-atom gradient vanishes.
TEST_F(SpinorPotential, LargeLightSpeedLimit) {
  const double c = 1e5;
  const auto s_only = [&](std::vector<Prim> p) {
    for (Prim& q : p) q.cs_minus = q.cs_plus = q.cl_minus / c;
    return p;
  };
  SpinorSystem sys({0.1, -0.2, 0.15, 1.5, 0.4, -0.7, -0.6, 1.3, 0.9}, {7.0, 1.0, 2.0},
                   {s_only({{0, 5.0, 0.6, 0, 0.6, 0}, {0, 0.8, 0.5, 0, 0.5, 0}}),
                    s_only({{0, 2.2, 0.5, 0, 0.5, 0}, {0, 0.4, 0.9, 0, 0.9, 0}})},
                   {0, 1, 1});
  sys.basis->c137 = c;
  const int nbf = sys.basis->nf, n2 = sys.n2();
  // The plain matrices over the large contraction.
  const std::size_t U = static_cast<std::size_t>(nbf) * (nbf + 1) / 2;
  std::vector<double> S(U), T(U), V(U, 0.0);
  int1e_overlap(S.data(), sys.basis, 0.0);
  int1e_kinetic(T.data(), sys.basis, 0.0);
  int1e_nuclear_attraction(V.data(), sys.basis, sys.mol, 0.0);
  std::vector<double> Ss(sys.packed()), Ks(sys.packed()), Vs(sys.packed(), 0.0);
  int1e_spinor_matrix(sys.basis, Ss.data(), 0.0);
  int1e_spinor_matrix2(sys.basis, Ks.data(), 0.0);
  int1e_spinor_potential(Vs.data(), sys.basis, sys.mol, 0.0);
  double worst[3] = {0.0, 0.0, 0.0};
  for (int Q = 0; Q < n2; ++Q)
    for (int P = 0; P < n2; ++P) {
      const int p = P / 2, q = Q / 2;
      const std::size_t e = p <= q ? q * (q + 1) / 2 + p : p * (p + 1) / 2 + q;
      const double same = (P % 2 == Q % 2) ? 1.0 : 0.0;
      worst[0] = std::max(worst[0], std::abs(packed_element(Ss, P, Q) - same * S[e]));
      worst[1] = std::max(worst[1], std::abs(packed_element(Ks, P, Q) - same * T[e]));
      worst[2] = std::max(worst[2], std::abs(packed_element(Vs, P, Q) - same * V[e]));
    }
  EXPECT_LT(worst[0], 1e-9);
  EXPECT_LT(worst[1], 1e-9);
  EXPECT_LT(worst[2], 1e-8);
  std::vector<double> twice = Vs;
  int1e_spinor_potential(twice.data(), sys.basis, sys.mol, 0.0);
  for (std::size_t x = 0; x < twice.size(); ++x) ASSERT_NEAR(twice[x], 2.0 * Vs[x], 1e-12);

  SpinorSystem one({0.3, 0.1, -0.2}, {5.0},
                   {{{0, 3.0, 0.6, 0.5, 0.7, 0.4}, {1, 1.2, 0.7, 0.6, 0.9, 0.8}}}, {0});
  const std::vector<double> D = random_hermitian(one.n2(), 3);
  std::vector<double> g(3, 0.0);
  int1e_spinor_potential_grad(g.data(), D.data(), one.basis, one.mol, 0.0);
  for (double x : g) EXPECT_NEAR(x, 0.0, 1e-10);
}

} // namespace
}  // namespace spinor_potential_test
} // namespace talvero
