// Two-spinor fitted Coulomb drivers: the projection and the Coulomb matrix
// (separate assemblies of the same integrals) agree, c . d(D) =
// Re tr(D J(c)); J is Hermitian; over s shells a spin-free density D x 1
// projects like the scalar relativistic density 2D, and like the plain
// density 2D for small contractions of order 1/c; the gradient equals
// central differences of c . d(D) with D and c held fixed.
#include "integrals/coulomb_fit/fit_coulomb_spinor.hpp"

#include "../estimate_test_support.hpp"
#include "integrals/coulomb_fit/fit_coulomb_rel.hpp"
#include "integrals/coulomb_fit/fit_projection.hpp"
#include "molecule/basis_record.hpp"
#include "numeric/linear_algebra/complex_matrix.hpp"
#include "random_data.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace talvero {
namespace fit_coulomb_spinor_test {
namespace {

using test::ShellSpec;

// Shell set with four coefficient sets: large j-, small j-, large j+,
// small j+ (the small and j+ sets scaled copies of the large one unless
// spin_free, where j+ equals j-).
shell_set_rec* spinor_set(const std::vector<ShellSpec>& shells, bool spin_free,
                          double small = 1.0) {
  std::vector<shell_input_rec> in(shells.size());
  for (std::size_t k = 0; k < shells.size(); ++k) {
    in[k] = shell_input_rec{};
    in[k].L = shells[k].L;
    in[k].n = static_cast<int>(shells[k].prims.size());
    for (int p = 0; p < in[k].n; ++p) {
      const double c = shells[k].prims[p].second;
      in[k].exponent[p] = shells[k].prims[p].first;
      in[k].coef[0][p] = c;
      in[k].coef[1][p] = small * 0.8 * c * (1.0 + 0.1 * p);
      in[k].coef[2][p] = spin_free ? c : 1.1 * c - 0.05 * p;
      in[k].coef[3][p] = spin_free ? in[k].coef[1][p] : small * (0.7 * c + 0.1 * p);
    }
  }
  return bas_shell_set_build(in.data(), static_cast<int>(in.size()), 2);
}

struct SpinorSystem {
  std::vector<double> coords = {0.0, 0.0, 0.0, 1.2, -0.5, 0.8, -0.7, 0.9, 0.4};
  basis_rec* orbital = nullptr;
  basis_rec* fit = nullptr;
  explicit SpinorSystem(bool s_only, double small = 1.0) {
    const std::vector<ShellSpec> heavy =
        s_only ? std::vector<ShellSpec>{{0, {{4.0, 0.5}, {0.9, 0.6}}}, {0, {{0.5, 1.0}}}}
               : std::vector<ShellSpec>{
                     {0, {{4.0, 0.5}, {0.9, 0.6}}}, {1, {{1.5, 0.7}, {0.4, 0.5}}}, {2, {{0.8, 1.0}}}};
    const std::vector<ShellSpec> light =
        s_only ? std::vector<ShellSpec>{{0, {{2.0, 0.6}, {0.5, 0.5}}}}
               : std::vector<ShellSpec>{{0, {{2.0, 0.6}, {0.5, 0.5}}}, {1, {{0.7, 1.0}}}};
    const shell_set_rec* o[2] = {spinor_set(heavy, s_only, small),
                                 spinor_set(light, s_only, small)};
    const int index[3] = {0, 1, 1};
    orbital = bas_build(3, index, o, coords.data());
    orbital->c137 = 10.0;
    const shell_set_rec* f[2] = {
        test::make_shell_set(
            {{0, {{3.0, 1.0}}}, {0, {{0.6, 1.0}}}, {1, {{1.0, 1.0}}}, {2, {{1.2, 1.0}}}}),
        test::make_shell_set({{0, {{1.5, 1.0}}}, {1, {{0.8, 1.0}}}})};
    fit = bas_build(3, index, f, coords.data());
  }
  int n2() const { return 2 * orbital->nf; }
  // Doubles of one complex packed matrix.
  std::size_t P() const { return static_cast<std::size_t>(n2()) * (n2() + 1); }
};

// Random Hermitian packed matrices (real diagonal).
std::vector<double> hermitian(int n2, int sets, unsigned seed) {
  std::vector<double> D = test::random_vec(static_cast<std::size_t>(n2) * (n2 + 1) * sets, seed);
  for (int s = 0; s < sets; ++s)
    for (int p = 0; p < n2; ++p)
      D[static_cast<std::size_t>(s) * n2 * (n2 + 1) + 2 * (p * (p + 1) / 2 + p) + 1] = 0.0;
  return D;
}

class FitCoulombSpinor : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(128, 8); }
};

TEST_F(FitCoulombSpinor, ProjectionAndMatrixAgree) {
  SpinorSystem sys(false);
  const int n2 = sys.n2(), nfit = sys.fit->nf;
  const std::vector<double> D = hermitian(n2, 2, 5);
  const std::vector<double> c = test::random_vec(2 * static_cast<std::size_t>(nfit), 6);
  std::vector<double> d(2 * static_cast<std::size_t>(nfit), 9.0), J(2 * sys.P(), 0.0);
  int2e_coulomb_fit_rhs_spinor(sys.orbital, sys.fit, D.data(), d.data(), 2, 1e-14);
  int2e_coulomb_fit_jmat_spinor(sys.orbital, sys.fit, J.data(), c.data(), 2, 1e-14);
  for (int s = 0; s < 2; ++s) {
    double cdot = 0.0;
    for (int p = 0; p < nfit; ++p) cdot += c[s * nfit + p] * d[s * nfit + p];
    const double tr = mat_cpacked_trace_product(D.data() + s * sys.P(), J.data() + s * sys.P(), n2);
    EXPECT_GT(std::fabs(cdot), 1e-3);
    EXPECT_NEAR(tr, cdot, 1e-11 * (1.0 + std::fabs(cdot)));
  }
  // The stored diagonal is real; a second call adds the same matrices.
  std::vector<double> J2 = J;
  int2e_coulomb_fit_jmat_spinor(sys.orbital, sys.fit, J2.data(), c.data(), 2, 1e-14);
  for (int p = 0; p < n2; ++p) EXPECT_NEAR(J[2 * (p * (p + 1) / 2 + p) + 1], 0.0, 1e-12);
  for (std::size_t x = 0; x < J.size(); ++x) ASSERT_NEAR(J2[x], 2.0 * J[x], 1e-12);
}

// s shells: spinors 2f and 2f+1 are phi alpha and phi beta, so D x 1 has the
// spin-summed large and small densities 2D and no spin parts.
TEST_F(FitCoulombSpinor, SpinFreeDensityOverSShells) {
  SpinorSystem sys(true);
  const int nbf = sys.orbital->nf, nfit = sys.fit->nf;
  const std::vector<double> D = test::random_vec(static_cast<std::size_t>(nbf) * (nbf + 1) / 2, 8);
  std::vector<double> Dsp(sys.P(), 0.0), D2(D.size());
  for (int q = 0; q < nbf; ++q)
    for (int p = 0; p <= q; ++p)
      for (int t = 0; t < 2; ++t) {
        const int P = 2 * p + t, Q = 2 * q + t;
        Dsp[2 * (Q * (Q + 1) / 2 + P)] = D[q * (q + 1) / 2 + p];
      }
  for (std::size_t x = 0; x < D.size(); ++x) D2[x] = 2.0 * D[x];
  std::vector<double> d(nfit), ref(nfit);
  int2e_coulomb_fit_rhs_spinor(sys.orbital, sys.fit, Dsp.data(), d.data(), 1, 1e-14);
  int2e_coulomb_fit_rhs_rel(D2.data(), ref.data(), sys.orbital, sys.fit, 1, 1, 1e-14);
  for (int p = 0; p < nfit; ++p) EXPECT_NEAR(d[p], ref[p], 1e-12 * (1.0 + std::fabs(ref[p])));

  // Small contractions of order 1/c with c = 1e5: the plain projection of 2D.
  SpinorSystem limit(true, 1e-5);
  int2e_coulomb_fit_rhs_spinor(limit.orbital, limit.fit, Dsp.data(), d.data(), 1, 1e-14);
  int2e_coulomb_fit_rhs(D2.data(), ref.data(), limit.orbital, limit.fit, 1, 0.0, 1e-14);
  for (int p = 0; p < nfit; ++p) EXPECT_NEAR(d[p], ref[p], 1e-9 * (1.0 + std::fabs(ref[p])));
}

TEST_F(FitCoulombSpinor, GradientMatchesDifferences) {
  SpinorSystem sys(false);
  const int n2 = sys.n2(), nfit = sys.fit->nf;
  const std::vector<double> D = hermitian(n2, 1, 11);
  const std::vector<double> c = test::random_vec(nfit, 12);
  auto energy = [&]() {
    std::vector<double> d(nfit);
    int2e_coulomb_fit_rhs_spinor(sys.orbital, sys.fit, D.data(), d.data(), 1, 1e-14);
    double e = 0.0;
    for (int p = 0; p < nfit; ++p) e += c[p] * d[p];
    return e;
  };
  std::vector<double> g(9, 0.5);
  int2e_coulomb_fit_grad_spinor(g.data(), D.data(), c.data(), sys.orbital, sys.fit, 1, 1e-14);
  const double h = 1e-4;
  double sum[3] = {0.0, 0.0, 0.0};
  for (int x = 0; x < 9; ++x) {
    const double x0 = sys.coords[x];
    sys.coords[x] = x0 + h;
    const double ep = energy();
    sys.coords[x] = x0 - h;
    const double em = energy();
    sys.coords[x] = x0;
    EXPECT_NEAR(g[x] - 0.5, (ep - em) / (2.0 * h), 1e-7 * (1.0 + std::fabs(g[x])));
    sum[x % 3] += g[x] - 0.5;
  }
  for (double s : sum) EXPECT_NEAR(s, 0.0, 1e-10);
}

} // namespace
}  // namespace fit_coulomb_spinor_test
} // namespace talvero
