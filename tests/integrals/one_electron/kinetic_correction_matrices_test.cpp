// Kinetic-energy corrections 1/2 <grad m| f |grad n>: a constant f (exponent
// zero) gives c times the kinetic matrix; one-centre s functions against the
// closed form; gradients, derivative matrices and second derivatives against
// central differences of the matrix.
#include "integrals/one_electron/ecp_integrals.hpp"

#include "integrals/one_electron/kinetic_matrices.hpp"
#include "molecule/ecp_record.hpp"
#include "potential_test_support.hpp"
#include "random_data.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace talvero {
namespace kinetic_correction_matrices_test {
namespace {

using test::PotentialSystem;

class KineticCorrections : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(128, 8); }
};

struct Term {
  double c, a;
};

// One record per atom, kind -2, the terms as plain Gaussians.
std::vector<ecp_atom_rec> corrections(const std::vector<std::vector<Term>>& per_atom) {
  std::vector<ecp_atom_rec> e(per_atom.size());
  for (std::size_t i = 0; i < e.size(); ++i) {
    ecp_atom_clear(&e[i]);
    e[i].kind = -2;
    e[i].nterms[0] = static_cast<int>(per_atom[i].size());
    for (std::size_t k = 0; k < per_atom[i].size(); ++k) {
      // Power 2 goes with no extra factor of r: the closed-form test below expects c exp(-a r^2)
      // from such a term. An empty term list leaves nterms[0] at 0.
      e[i].power[0][k] = 2;
      e[i].coef[0][k] = per_atom[i][k].c;
      e[i].expo[0][k] = per_atom[i][k].a;
    }
  }
  return e;
}

// The empty middle entry puts an atom without a term among the three, and the first atom mixes
// terms of both signs.
const std::vector<std::vector<Term>> kTerms = {{{0.7, 1.3}, {-0.4, 0.35}}, {}, {{0.5, 2.2}}};

// Index into a packed lower triangle, the same for either order of the arguments: tri(2, 1) and
// tri(1, 2) both give 3 + 1 = 4.
std::size_t tri(std::size_t i, std::size_t j) {
  return i >= j ? i * (i + 1) / 2 + j : j * (j + 1) / 2 + i;
}

// Trace of the product of two symmetric packed matrices; an off-diagonal element is stored once
// but occurs twice in the full sum, hence the factor 2.
double trace(const double* D, const double* A, int n) {
  double s = 0.0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) s += (i == j ? 1.0 : 2.0) * D[tri(i, j)] * A[tri(i, j)];
  return s;
}

TEST_F(KineticCorrections, ConstantCorrectionScalesKineticMatrix) {
  PotentialSystem sys;
  // With exponent zero the position of a term no longer matters, so the constants of the atoms add
  // up: 0.3 - 0.1 = 0.2 times the kinetic matrix.
  const auto ecp = corrections({{{0.3, 0.0}}, {{-0.1, 0.0}}, {}});
  std::vector<double> K(sys.packed(), 0.0), T(sys.packed());
  int1e_kinetic_correction(K.data(), sys.basis, ecp.data(), 1e-14);
  int1e_kinetic(T.data(), sys.basis, 1e-14);
  for (std::size_t e = 0; e < T.size(); ++e) EXPECT_NEAR(K[e], 0.2 * T[e], 1e-12);
}

// Unnormalised s Gaussians on the term's centre:
// 1/2 <grad g_a| c exp(-g r^2) |grad g_b> = 3 a b c pi^(3/2) / (a + b + g)^(5/2).
TEST_F(KineticCorrections, OneCentreSFunctionsMatchClosedForm) {
  const double exps[2] = {1.7, 0.45};
  shell_set_rec* set = test::make_shell_set({{0, {{exps[0], 1.0}}}, {0, {{exps[1], 1.0}}}});
  double xyz[3] = {0.2, -0.1, 0.4};
  const int index[1] = {0};
  const shell_set_rec* sets[1] = {set};
  basis_rec* basis = bas_build(1, index, sets, xyz);
  const auto ecp = corrections({{{0.8, 0.9}}});
  std::vector<double> K(3, 0.0);
  int1e_kinetic_correction(K.data(), basis, ecp.data(), 1e-14);
  const double pi32 = std::pow(std::numbers::pi, 1.5);
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j <= i; ++j) {
      // The two gradients give 4 a b r^2, and the integral of r^2 exp(-p r^2) is 1.5 pi^(3/2) /
      // p^(5/2), which makes the factor 3 a b c. For a = b = 1.7 the value is about 1.007.
      const double a = exps[i], b = exps[j];
      EXPECT_NEAR(K[tri(i, j)], 3 * a * b * 0.8 * pi32 / std::pow(a + b + 0.9, 2.5), 1e-12);
    }
}

TEST_F(KineticCorrections, DerivativesMatchFiniteDifferences) {
  PotentialSystem sys;
  const auto ecp = corrections(kTerms);
  const int n = sys.nf();
  const std::size_t U = sys.packed(), N3 = 9;
  std::vector<double> D = test::random_vec(U, 17);
  // The loop below moves atoms by writing here, while energy() and gradient() pass only sys.basis,
  // so the finite differences depend on the basis seeing these coordinates.
  double* xyz = sys.mol->coords;
  const auto energy = [&] {
    std::vector<double> K(U, 0.0);
    int1e_kinetic_correction(K.data(), sys.basis, ecp.data(), 1e-14);
    return trace(D.data(), K.data(), n);
  };
  const auto gradient = [&] {
    std::vector<double> g(N3, 0.0);
    int1e_kinetic_correction_grad(g.data(), D.data(), sys.basis, ecp.data(), 1e-14);
    return g;
  };
  const std::vector<double> g = gradient();
  std::vector<double> dm(N3 * U, 0.0);
  // All three atoms: nine packed matrices, with the one for atom A and direction c at 3 * A + c.
  int1e_kinetic_correction_deriv1(dm.data(), sys.basis, ecp.data(), 0, 3, 1e-14);
  std::vector<double> one(3 * U, 0.0);
  // A window that starts at atom 2 and holds one atom; its three matrices must equal numbers 6 to
  // 8 of the full set.
  int1e_kinetic_correction_deriv1(one.data(), sys.basis, ecp.data(), 2, 1, 1e-14);
  std::vector<double> H(N3 * (N3 + 1) / 2, 0.0);
  int1e_kinetic_correction_deriv2(H.data(), D.data(), sys.basis, ecp.data(), 1e-14);
  // The central difference has a truncation error of order h^2 = 1e-8, which the tolerances of
  // 1e-7 and 2e-7 leave room for.
  const double h = 1e-4;
  double sum[3] = {0, 0, 0};
  for (std::size_t x = 0; x < N3; ++x) {
    const double x0 = xyz[x];
    xyz[x] = x0 + h;
    const double ep = energy();
    const std::vector<double> gp = gradient();
    xyz[x] = x0 - h;
    const double em = energy();
    const std::vector<double> gm = gradient();
    // Restored from the saved value, not by adding h back, so no rounding builds up over the nine
    // displacements.
    xyz[x] = x0;
    const double ref = (ep - em) / (2 * h);
    EXPECT_NEAR(g[x], ref, 1e-7 * (1 + std::fabs(ref))) << x;
    EXPECT_NEAR(trace(D.data(), dm.data() + x * U, n), g[x], 1e-10 * (1 + std::fabs(ref)));
    if (x >= 6) {
      for (std::size_t e = 0; e < U; ++e)
        EXPECT_NEAR(one[(x - 6) * U + e], dm[x * U + e], 1e-12);
    }
    // Moving all atoms together changes nothing, so the gradient summed over atoms must vanish for
    // each direction.
    sum[x % 3] += g[x];
    // y runs over all nine coordinates, so each off-diagonal element of H is compared twice, once
    // from each order of differentiation.
    for (std::size_t y = 0; y < N3; ++y) {
      const double r2 = (gp[y] - gm[y]) / (2 * h);
      EXPECT_NEAR(H[tri(x, y)], r2, 2e-7 * (1 + std::fabs(r2))) << x << " " << y;
    }
  }
  for (double s : sum) EXPECT_NEAR(s, 0.0, 1e-10);
}

// One atom carrying the term and the basis: no gradient.
TEST_F(KineticCorrections, OneAtomHasNoGradient) {
  shell_set_rec* set =
      test::make_shell_set({{0, {{1.1, 1.0}}}, {1, {{0.7, 1.0}}}, {2, {{0.9, 1.0}}}});
  double xyz[3] = {0.3, 0.1, -0.2};
  const int index[1] = {0};
  const shell_set_rec* sets[1] = {set};
  basis_rec* basis = bas_build(1, index, sets, xyz);
  const auto ecp = corrections({{{0.6, 0.8}}});
  const std::size_t U = static_cast<std::size_t>(basis->nf) * (basis->nf + 1) / 2;
  // The derivatives of s-p and p-d elements with respect to the function centres alone need not
  // vanish. The zero below needs the derivative with respect to the term's own centre as well.
  const std::vector<double> D = test::random_vec(U, 5);
  std::vector<double> g(3, 0.0);
  int1e_kinetic_correction_grad(g.data(), D.data(), basis, ecp.data(), 1e-14);
  for (double v : g) EXPECT_NEAR(v, 0.0, 1e-12);
}

} // namespace
}  // namespace kinetic_correction_matrices_test
} // namespace talvero
