// The step-parametrised sphere-masked objective: the checks' "max=" lines
// (gradient against central differences) for the linearised and the
// recomputed masks; the linearised value at S = 0 as the pair terms plus the
// leakage formed here; each pair's derivatives against differences of its
// own term evaluated here; a null S, a zero S and the diagonal of S alike;
// h = 4c for one orbital; and the step applied against a dense product.
#include "analysis/mbf_orbitals/mbfx_sphere_step.hpp"

#include "analysis/mbf_orbitals/mbfx_sphere_masks.hpp"
#include "dense_reference.hpp"
#include "printed_values.hpp"
#include "random_data.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace talvero {
namespace mbfx_sphere_step_test {

using dvec = std::vector<double>;

double dot(const double* x, const double* y, int n) {
  double s = 0.0;
  for (int i = 0; i < n; ++i) s += x[i] * y[i];
  return s;
}

// Three atoms inside one another's switching zones (radius 2.5, width 1.5),
// five functions, four reference orbitals near unit vectors, and their
// frozen masks from the centroid form.
struct StepCase {
  int m = 5, n = 4, nblk = 3;
  std::vector<int> offs{0, 3, 4, 5};
  dvec xyz{0.0, 0.0, 0.0, 1.3, 0.4, 0.0, -0.5, 1.6, 0.7};
  double a = 2.5, b = 1.5, c = 0.7, d = 0.5;
  dvec F, C0, W, A, B;
  StepCase() {
    F = test::random_symmetric(m, 51);
    C0 = test::random_values(static_cast<std::size_t>(m) * n, 52, -0.2, 0.2);
    for (int j = 0; j < n; ++j) C0[j * m + j + (j == 3 ? 1 : 0)] += 0.9;
    W.resize(m * n);
    A.resize(3 * m * n);
    B.resize(3 * m * n);
    for (int j = 0; j < n; ++j)
      mbfx_orbital_sphere_mask(&W[j * m], &A[3 * j * m], &B[3 * j * m], nullptr, nullptr, nullptr,
                               a, b, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               &C0[j * m], nullptr, xyz.data(), offs.data(), nblk, 0);
  }
  // L_k(x) = W_k o x + A_k^T (B_k x).
  dvec lin(int k, const dvec& x) const {
    dvec out(m);
    double y[3];
    for (int q = 0; q < 3; ++q) y[q] = dot(&B[(3 * k + q) * m], x.data(), m);
    for (int v = 0; v < m; ++v)
      out[v] = W[k * m + v] * x[v] + A[3 * k * m + v] * y[0] + A[(3 * k + 1) * m + v] * y[1] +
               A[(3 * k + 2) * m + v] * y[2];
    return out;
  }
  double lin_objective(const dvec& S, dvec* G = nullptr, dvec* h = nullptr) const {
    double f = 0.0;
    dvec g(n * n), hh(n * n);
    mbfx_sphere_linstep_objective_hdiag(&f, g.data(), h ? hh.data() : nullptr,
                                        S.empty() ? nullptr : S.data(), F.data(), C0.data(),
                                        W.data(), A.data(), B.data(), m, n, c, d);
    if (G) *G = g;
    if (h) *h = hh;
    return f;
  }
};

class SphereStep : public ::testing::Test {
protected:
  // The case takes work space when it is built: the run-time first.
  bool runtime_ = (test::init_runtime(16, 1), true);
  StepCase s;
};

double max_line(const std::string& out) {
  for (const std::string& line : test::lines_of(out))
    if (line.rfind("max=", 0) == 0) return test::value_after(line, "max=");
  ADD_FAILURE() << out;
  return 1.0;
}

TEST_F(SphereStep, ChecksOfBothFormsPrintSmallDeviations) {
  const std::string lin = test::capture_stdout([&] {
    mbfx_check_linstep_derivs(s.F.data(), s.C0.data(), s.W.data(), s.A.data(), s.B.data(), s.m,
                              s.c, s.d, s.n);
  });
  EXPECT_LT(max_line(lin), 1e-7) << lin;
  // Square form: four functions on the three atoms, centres solved first.
  const int n = 4;
  const std::vector<int> offs{0, 2, 3, 4};
  dvec F = test::random_symmetric(n, 61), C0(n * n, 0.0), centres(3 * n);
  const dvec noise = test::random_values(n * n, 62, -0.15, 0.15);
  for (int q = 0; q < n * n; ++q) C0[q] = noise[q] + (q % (n + 1) == 0 ? 0.9 : 0.0);
  test::capture_stdout([&] {
    for (int j = 0; j < n; ++j) {
      dvec mask(n), G(3 * n), dXs(3 * n);
      mbfx_orbital_sphere_mask(mask.data(), G.data(), dXs.data(), nullptr, nullptr, nullptr, s.a,
                               s.b, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               &C0[j * n], &centres[3 * j], s.xyz.data(), offs.data(), 3, 1);
    }
  });
  const std::string sq = test::capture_stdout([&] {
    mbfx_check_step_derivs(F.data(), C0.data(), centres.data(), s.xyz.data(), offs.data(), n, 3,
                           s.a, s.b, s.c, s.d);
  });
  EXPECT_LT(max_line(sq), 1e-7) << sq;
}

TEST_F(SphereStep, LinearisedValueIsPairTermsPlusLeakage) {
  dvec Gp(s.n * s.n), Hp(s.n * s.n);
  double fp = 0.0;
  mbfx_sphere_pair_derivs(&fp, Gp.data(), Hp.data(), s.F.data(), s.C0.data(), s.W.data(), s.c,
                          s.A.data(), s.B.data(), s.m, s.n);
  double leak = 0.0;
  for (int j = 0; j < s.n; ++j) {
    dvec u(s.m);
    for (int v = 0; v < s.m; ++v) u[v] = s.W[j * s.m + v] * s.C0[j * s.m + v];
    const double nu = 1.0 / std::sqrt(dot(u.data(), u.data(), s.m));
    for (int v = 0; v < s.m; ++v) {
      const double z = nu * (s.C0[j * s.m + v] - u[v]);
      leak += z * z;
    }
  }
  EXPECT_NEAR(s.lin_objective({}), fp + 0.5 * s.d * leak, 1e-13);
}

TEST_F(SphereStep, PairDerivativesAgainstDifferencesOfThePairTerm) {
  dvec Gp(s.n * s.n), Hp(s.n * s.n);
  double fp = 0.0;
  mbfx_sphere_pair_derivs(&fp, Gp.data(), Hp.data(), s.F.data(), s.C0.data(), s.W.data(), s.c,
                          s.A.data(), s.B.data(), s.m, s.n);
  const test::DenseMat Fd = test::packed_to_dense(s.F, s.m);
  // The pair's own term with orbitals i and j moved by t x_j and sign t x_i.
  auto term = [&](int i, int j, double t, double sign) {
    dvec xi(s.C0.begin() + i * s.m, s.C0.begin() + (i + 1) * s.m),
        xj(s.C0.begin() + j * s.m, s.C0.begin() + (j + 1) * s.m);
    dvec ui(s.m), uj(s.m);
    const dvec li = s.lin(i, xj), lj = s.lin(j, xi);
    for (int v = 0; v < s.m; ++v) {
      ui[v] = s.W[i * s.m + v] * xi[v] + t * li[v];
      uj[v] = s.W[j * s.m + v] * xj[v] + sign * t * lj[v];
    }
    double phi = 0.0;
    for (int k = 0; k < s.m; ++k)
      for (int l = 0; l < s.m; ++l) phi += uj[k] * Fd[k + l * s.m] * ui[l];
    const double sig = dot(ui.data(), uj.data(), s.m);
    return 0.5 * (s.c * sig * sig + phi * phi) / (dot(ui.data(), ui.data(), s.m) *
                                                   dot(uj.data(), uj.data(), s.m));
  };
  const double h = 1.0 / 8192.0;
  double total = 0.0;
  for (int i = 0; i < s.n; ++i) {
    EXPECT_EQ(Gp[i * s.n + i], 0.0);
    EXPECT_EQ(Hp[i * s.n + i], 0.0);
    for (int j = 0; j < i; ++j) {
      total += term(i, j, 0.0, 1.0);
      for (const double sign : {1.0, -1.0}) {
        const double t0 = term(i, j, 0.0, sign), tp = term(i, j, h, sign),
                     tm = term(i, j, -h, sign);
        const int at = sign > 0 ? j * s.n + i : i * s.n + j;
        EXPECT_NEAR((tp - tm) / (2 * h), Gp[at], 1e-6) << i << j << sign;
        EXPECT_NEAR((tp - 2 * t0 + tm) / (h * h), Hp[at], 1e-5) << i << j << sign;
      }
    }
  }
  EXPECT_NEAR(fp, total, 1e-14);
}

TEST_F(SphereStep, NullZeroAndDiagonalStepsAlikeAndOneOrbital) {
  dvec G0, h0, G1, h1, G2;
  const double f0 = s.lin_objective({}, &G0, &h0);
  const dvec zero(s.n * s.n, 0.0);
  EXPECT_EQ(s.lin_objective(zero, &G1, &h1), f0);
  EXPECT_EQ(G1, G0);
  EXPECT_EQ(h1, h0);
  dvec S = test::random_values(s.n * s.n, 71, -0.05, 0.05), Sd = S;
  for (int i = 0; i < s.n; ++i) Sd[i * (s.n + 1)] = 3.0;
  EXPECT_EQ(s.lin_objective(S, &G1), s.lin_objective(Sd, &G2));
  EXPECT_EQ(G1, G2);
  for (int i = 0; i < s.n; ++i) EXPECT_EQ(G1[i * (s.n + 1)], 0.0);
  // One orbital: h is the single value 4c, whatever d.
  for (double d : {0.0, 0.5}) {
    double f = 0.0, G = 0.0, h = 0.0;
    mbfx_sphere_linstep_objective_hdiag(&f, &G, &h, nullptr, s.F.data(), s.C0.data(), s.W.data(),
                                        s.A.data(), s.B.data(), s.m, 1, s.c, d);
    EXPECT_EQ(h, 4.0 * s.c);
  }
}

TEST_F(SphereStep, StepAppliedAsDenseProduct) {
  const dvec S = test::random_values(s.n * s.n, 81, -0.3, 0.3);
  dvec K(s.n * s.n, 0.0);
  for (int c = 0; c < s.n; ++c)
    for (int r = 0; r < s.n; ++r) {
      if (r > c) K[c * s.n + r] = S[c * s.n + r] - S[r * s.n + c];
      if (r < c) K[c * s.n + r] = S[r * s.n + c] + S[c * s.n + r];
    }
  for (int i = 0; i < s.n; ++i) K[i * (s.n + 1)] = 1.0;
  const test::DenseMat ref = test::dense_mul(s.C0, K, s.m, s.n, s.n);
  dvec X = s.C0;
  mbfx_apply_step_generator(X.data(), S.data(), s.m, s.n);
  for (int q = 0; q < s.m * s.n; ++q) EXPECT_NEAR(X[q], ref[q], 1e-15) << q;
}

} // namespace mbfx_sphere_step_test
} // namespace talvero
