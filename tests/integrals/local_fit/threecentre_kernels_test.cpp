// Single-record three-centre kernels on their own: one primitive pair (first
// centre with l1, second centre with l2) against one fit primitive (lc),
// every angular momentum s to f on each. The derivative kernels against
// central differences of the value kernels (displacing each centre, the fit
// centre included), the weighted sums against the stored derivatives, the
// two-set kernels likewise, the per-shell-pair derivative kernel against
// the sum of the primitive ones, and the point-multipole kernel against
// derivatives of 1/r.
#include "integrals/local_fit/threecentre_kernels.hpp"

#include "integrals/coulomb_fit/coulomb3c_prim_kernels.hpp"
#include "integrals/local_fit/local_fit_derivatives.hpp"
#include "integrals/hermite/onecentre_hermite.hpp"
#include "integrals/hermite/pair_hermite.hpp"
#include "integrals/pairs/pair_records.hpp"
#include "../estimate_test_support.hpp"
#include "finite_difference.hpp"
#include "random_data.hpp"
#include "runtime/memory_stack.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

namespace talvero::test {
namespace threecentre_kernels_test {
namespace {

using i64 = std::int64_t;

// One primitive of angular momentum L with exponent a; with second set c2.
shell_set_rec* one_primitive(int L, double a, double c2 = 0.0) {
  shell_input_rec in{};
  in.L = L;
  in.n = 1;
  in.exponent[0] = a;
  in.coef[0][0] = 1.0;
  in.coef[1][0] = c2;
  return bas_shell_set_build(&in, 1, 0);
}

struct Centres {
  std::array<double, 9> x = {0.1, -0.2, 0.3, 1.1, 0.7, -0.5, -0.6, 0.9, 1.3}; // first, second, fit
};

// The kernel outputs of one (l1, l2, lc) triple at the given centres:
// kind 0 values, 1 the seven stored blocks, 2 the first-derivative sums
// with weights w1, 6 the second-derivative sums, 3 the two-set weighted
// values, 4 and 5 the two-set first and second derivative sums.
struct Triple {
  int l1, l2, lc;
  shell_set_rec *s1, *s2, *sc;
  int cp() const { return (2 * l1 + 1) * (2 * l2 + 1); }
  int cf() const { return 2 * lc + 1; }

  std::vector<double> eval(const std::array<double, 9>& x, int kind, const std::vector<double>& w1,
                           const std::vector<double>& w2) const {
    void* mark = mem(nullptr, 8, 1);
    const bool two = kind >= 3 && kind <= 5;
    const int order = kind == 0 || kind == 3 ? 0 : (kind == 1 || kind == 2 || kind == 4) ? 1 : 2;
    const int copies = (order == 0 ? 1 : order == 1 ? 7 : 28) * (two ? 2 : 1);
    prim_pair_rec* pairs = nullptr;
    int np = 0;
    gint_pairs_lblock(&pairs, &np, s1, s2, x.data(), x.data() + 3, 0.0, l1, l2,
                      order + (two ? 2 : 0), copies);
    EXPECT_EQ(np, 1);
    if (!two) {
      if (order == 0) gint_pairexp_value(pairs, s1, s2, x.data(), x.data() + 3, np, 0.0, l1, l2);
      if (order == 1) gint_pairexp_grad(pairs, s1, s2, x.data(), x.data() + 3, np, 0.0, l1, l2);
      if (order == 2) gint_pairexp_hess(pairs, s1, s2, x.data(), x.data() + 3, np, 0.0, l1, l2);
    } else {
      if (order == 0) gint_pairexp_value2(pairs, s1, s2, x.data(), x.data() + 3, np, 0.0, l1, l2);
      if (order == 1) gint_pairexp_value2_grad(pairs, s1, s2, x.data(), x.data() + 3, np, 0.0, l1, l2);
      if (order == 2) gint_pairexp_value2_hess(pairs, s1, s2, x.data(), x.data() + 3, np, 0.0, l1, l2);
    }
    prim_centre_rec* fit = nullptr;
    int nf = 0;
    gint_onecentre_lblock(&fit, &nf, sc, x.data() + 6, lc, 1);
    gint_onecentre_sph(fit, nf, sc, x.data() + 6, lc);
    const int cp_ = cp(), cf_ = cf();
    std::vector<double> out;
    switch (kind) {
    case 0: out.resize(cp_ * cf_); int2e_coulomb3c_single_value_kernel(out.data(), fit, pairs, cf_, cp_, 0.0); break;
    case 1: out.resize(7 * cp_ * cf_); int2e_coulomb3c_single_grad7_kernel(out.data(), fit, pairs, cf_, cp_, 0.0); break;
    case 2: out.assign(6, 0.0); int2e_coulomb3c_single_grad_kernel(w1.data(), out.data(), fit, pairs, cf_, cp_, 0.0); break;
    case 6: out.assign(21, 0.0); int2e_coulomb3c_single_hess_kernel(w1.data(), out.data(), fit, pairs, cf_, cp_, 0.0); break;
    case 3: {
      std::vector<double> o2(cp_ * cf_);
      out.resize(cp_ * cf_);
      int2e_coulomb3c_prim_value_kernel(out.data(), o2.data(), fit, pairs, cf_, cp_, 0.0);
      for (int k = 0; k < cp_ * cf_; ++k) out[k] = w1[k] * out[k] + w2[k] * o2[k]; // weighted
      break;
    }
    case 4: out.assign(6, 0.0); int2e_coulomb3c_prim_grad_kernel(w1.data(), w2.data(), out.data(), fit, pairs, cf_, 0.0, cp_); break;
    case 5: out.assign(21, 0.0); int2e_coulomb3c_prim_hess_kernel(w1.data(), w2.data(), out.data(), fit, pairs, cf_, 0.0, cp_); break;
    }
    mem(mark, 0, -1);
    return out;
  }
};

std::vector<double> difference(const Triple& t, std::array<double, 9> x, int q, int kind,
                               const std::vector<double>& w1, const std::vector<double>& w2) {
  const double h = 1e-3, x0 = x[q];
  auto at = [&](double v) {
    x[q] = v;
    return t.eval(x, kind, w1, w2);
  };
  const auto p1 = at(x0 + h), m1 = at(x0 - h), p2 = at(x0 + 2 * h), m2 = at(x0 - 2 * h);
  std::vector<double> d(p1.size());
  for (std::size_t k = 0; k < d.size(); ++k) d[k] = (8 * (p1[k] - m1[k]) - (p2[k] - m2[k])) / (12 * h);
  return d;
}

double sum(const std::vector<double>& v) {
  double s = 0.0;
  for (double x : v) s += x;
  return s;
}

TEST(ThreeCentreKernels, DerivativesMatchFiniteDifferencesForShellsUpToF) {
  init_runtime(64, 16);
  const Centres c;
  for (int l1 = 0; l1 <= 3; ++l1)
    for (int l2 = 0; l2 <= 3; ++l2)
      for (int lc = 0; lc <= 3; ++lc) {
        void* mark = mem(nullptr, 8, 1);
        Triple t{l1, l2, lc, one_primitive(l1, 0.9, 0.7), one_primitive(l2, 0.6, -0.4),
                 one_primitive(lc, 1.3)};
        const int cp = t.cp(), cf = t.cf(), n = cp * cf;
        const auto w1 = random_vec(n, 7u + l1), w2 = random_vec(n, 9u + l2);
        const std::string tag = std::to_string(l1) + std::to_string(l2) + std::to_string(lc);
        const auto v = t.eval(c.x, 0, w1, w2);
        const auto g7 = t.eval(c.x, 1, w1, w2);
        const auto g6 = t.eval(c.x, 2, w1, w2);  // single-set first-derivative sums
        const auto h21 = t.eval(c.x, 6, w1, w2); // single-set second-derivative sums
        const auto d4 = t.eval(c.x, 4, w1, w2); // two-set first-derivative sums
        const auto d5 = t.eval(c.x, 5, w1, w2);
        double scale = 1.0;
        for (double x : v) scale = std::max(scale, std::fabs(x));
        // Value block of the seven-block kernel.
        for (int k = 0; k < n; ++k) EXPECT_NEAR(g7[k], v[k], 1e-13 * scale) << tag;
        for (int q = 0; q < 9; ++q) {
          const auto fd = difference(t, c.x, q, 0, w1, w2);
          const auto fd2 = difference(t, c.x, q, 3, w1, w2); // two-set weighted values
          const int centre = q / 3, x = q % 3;
          double dsum = 0.0, e = 0.0;
          for (int k = 0; k < n; ++k) {
            const double a = centre < 2 ? g7[(1 + 3 * centre + x) * n + k]
                                        : -(g7[(1 + x) * n + k] + g7[(4 + x) * n + k]);
            EXPECT_NEAR(a, fd[k], 1e-9 * scale) << tag << " stored derivative " << q;
            dsum += w1[k] * a;
            e += w1[k] * fd[k];
          }
          // The weighted sums against the stored derivatives (pair centres)
          // and the differences (fit centre by translational invariance).
          if (centre < 2) {
            EXPECT_NEAR(g6[3 * centre + x], dsum, 1e-12 * (1.0 + std::fabs(dsum))) << tag << " sum " << q;
            EXPECT_NEAR(d4[3 * centre + x], sum(fd2), 1e-9 * (1.0 + std::fabs(sum(fd2)))) << tag << " two-set " << q;
          } else {
            EXPECT_NEAR(-(g6[x] + g6[3 + x]), e, 1e-9 * (1.0 + std::fabs(e))) << tag << " fit centre";
            EXPECT_NEAR(-(d4[x] + d4[3 + x]), sum(fd2), 1e-9 * (1.0 + std::fabs(sum(fd2))))
                << tag << " two-set fit centre";
          }
        }
        // Second derivatives: differences of the first-derivative sums.
        const int sextet[3][3] = {{0, 1, 3}, {1, 2, 4}, {3, 4, 5}};
        for (int q = 0; q < 6; ++q) {
          const auto fd = difference(t, c.x, q, 2, w1, w2);
          const auto fd4 = difference(t, c.x, q, 4, w1, w2);
          const int v0 = q % 3;
          for (int u = 0; u < 3; ++u) {
            // q < 3: the first centre moves; the mixed block d2/(d second_u d first_v).
            const int same = (q < 3 ? 0 : 6) + sextet[u][v0];
            const double want = fd[(q < 3 ? 0 : 3) + u], want4 = fd4[(q < 3 ? 0 : 3) + u];
            EXPECT_NEAR(h21[same], want, 1e-8 * (1.0 + std::fabs(want))) << tag << " second " << q << u;
            EXPECT_NEAR(d5[same], want4, 1e-8 * (1.0 + std::fabs(want4))) << tag << " two-set second " << q << u;
            if (q < 3) {
              const double mixed = fd[3 + u], mixed4 = fd4[3 + u];
              EXPECT_NEAR(h21[12 + 3 * u + v0], mixed, 1e-8 * (1.0 + std::fabs(mixed))) << tag;
              EXPECT_NEAR(d5[12 + 3 * u + v0], mixed4, 1e-8 * (1.0 + std::fabs(mixed4))) << tag;
            }
          }
        }
        mem(mark, 0, -1);
      }
}

TEST(ThreeCentreKernels, ScreenedCouplesLeaveTheOutputs) {
  init_runtime(16, 16);
  void* mark = mem(nullptr, 8, 1);
  Triple t{1, 1, 1, one_primitive(1, 0.9), one_primitive(1, 0.6), one_primitive(1, 1.3)};
  const Centres c;
  prim_pair_rec* pairs = nullptr;
  int np = 0;
  gint_pairs_lblock(&pairs, &np, t.s1, t.s2, c.x.data(), c.x.data() + 3, 0.0, 1, 1, 1, 7);
  gint_pairexp_grad(pairs, t.s1, t.s2, c.x.data(), c.x.data() + 3, np, 0.0, 1, 1);
  prim_centre_rec* fit = nullptr;
  int nf = 0;
  gint_onecentre_lblock(&fit, &nf, t.sc, c.x.data() + 6, 1, 1);
  gint_onecentre_sph(fit, nf, t.sc, c.x.data() + 6, 1);
  std::vector<double> out(7 * 27, 5.0), D(27, 1.0);
  EXPECT_EQ(int2e_coulomb3c_single_grad7_kernel(out.data(), fit, pairs, 3, 9, 1e30), 1);
  EXPECT_EQ(int2e_coulomb3c_single_grad_kernel(D.data(), out.data(), fit, pairs, 3, 9, 1e30), 1);
  for (double x : out) EXPECT_EQ(x, 5.0);
  EXPECT_EQ(int2e_coulomb3c_single_grad_kernel(D.data(), out.data(), fit, pairs, 3, 9, 0.0), 0);
  mem(mark, 0, -1);
}

// The per-shell-pair derivative kernel over contracted lists equals the sum
// of the primitive seven-block kernel over all primitive couples.
TEST(ThreeCentreKernels, ShellPairKernelSumsThePrimitiveCouples) {
  init_runtime(64, 16);
  void* mark = mem(nullptr, 8, 1);
  const std::array<double, 9> x = Centres{}.x;
  const std::vector<ShellSpec> s1 = {{2, {{1.4, 0.6}, {0.5, 0.5}}}};
  const std::vector<ShellSpec> s2 = {{1, {{0.8, 0.7}, {0.3, 0.4}}}};
  const std::vector<ShellSpec> sc = {{3, {{2.0, 0.3}, {0.7, 0.8}}}};
  shell_set_rec* A = make_shell_set(s1);
  shell_set_rec* B = make_shell_set(s2);
  shell_set_rec* C = make_shell_set(sc);
  prim_pair_rec** table = nullptr;
  int* counts = nullptr;
  gint_pairs_by_shell(&table, &counts, A, B, x.data(), x.data() + 3, 0.0, 1, 7);
  gint_pairexp_shellpairs_grad(table, A, B, x.data(), x.data() + 3);
  prim_centre_rec** ftab = nullptr;
  int* fcnt = nullptr;
  gint_onecentre_by_shell(&ftab, &fcnt, C, x.data() + 6, 0, 1);
  gint_onecentre_sph_coef(ftab, C);
  const int c1 = 7, c2 = 15;
  std::vector<double> out(6 * c1 * c2), sum7(7 * c1 * c2, 0.0), one(7 * c1 * c2);
  int2e_pair_centre_grad6_kernel(out.data(), ftab[0], table[0], fcnt[0], counts[0], c1, c2);
  for (int r = 0; r < counts[0]; ++r)
    for (int q = 0; q < fcnt[0]; ++q) {
      ASSERT_EQ(int2e_coulomb3c_single_grad7_kernel(one.data(), &ftab[0][q], &table[0][r], c1, c2, 0.0), 0);
      for (std::size_t k = 0; k < one.size(); ++k) sum7[k] += one[k];
    }
  double scale = 0.0;
  for (double v : sum7) scale = std::max(scale, std::fabs(v));
  for (int b = 0; b < 6; ++b)
    for (int k = 0; k < c1 * c2; ++k)
      EXPECT_NEAR(out[b * c1 * c2 + k], sum7[(1 + b) * c1 * c2 + k], 1e-13 * scale) << b << " " << k;
  mem(mark, 0, -1);
}

// Point multipoles: unit charges give 1/|d|; Hermite components of order 1
// on both points give the mixed derivatives of 1/|p1 - p2|, the ket's with
// respect to its own point.
TEST(ThreeCentreKernels, PointMultipolesAreDerivativesOfTheInverseDistance) {
  init_runtime(16, 16);
  const double p1[3] = {0.3, -1.2, 0.8}, p2[3] = {-0.4, 0.5, 2.1};
  const auto inv = [&](const double* a, const double* b) {
    return 1.0 / std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                           (a[2] - b[2]) * (a[2] - b[2]));
  };
  const double one = 1.0;
  double v = 0.0;
  int2e_multipole_pair_kernel(&v, &one, &one, p1, p2, 0, 0, 1, 1);
  EXPECT_NEAR(v, inv(p1, p2), 1e-15);
  // Bra sets: the x, y, z components of order 1; ket components likewise.
  std::vector<double> bra(3 * 4, 0.0), ket(3 * 4, 0.0), out(9);
  for (int k = 0; k < 3; ++k) bra[4 * k + 1 + k] = ket[4 * k + 1 + k] = 1.0;
  int2e_multipole_pair_kernel(out.data(), bra.data(), ket.data(), p1, p2, 1, 1, 3, 3);
  for (int c = 0; c < 3; ++c)
    for (int s = 0; s < 3; ++s) {
      const double h = 1e-3;
      double fd = 0.0;
      for (int a : {-1, 1})
        for (int b : {-1, 1}) {
          double q1[3] = {p1[0], p1[1], p1[2]}, q2[3] = {p2[0], p2[1], p2[2]};
          q1[s] += a * h;
          q2[c] += b * h;
          fd += a * b * inv(q1, q2) / (4 * h * h);
        }
      EXPECT_NEAR(out[c * 3 + s], fd, 1e-7) << c << " " << s;
    }
  double series[4];
  int2e_inverse_distance_series(series, 3, 4.0);
  EXPECT_DOUBLE_EQ(series[0], 0.5);
  EXPECT_DOUBLE_EQ(series[1], -0.125);
  EXPECT_DOUBLE_EQ(series[2], 0.09375);
  EXPECT_DOUBLE_EQ(series[3], -0.1171875);
}

} // namespace
}  // namespace threecentre_kernels_test
} // namespace talvero::test
