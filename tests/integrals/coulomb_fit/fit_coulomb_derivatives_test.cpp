// Derivatives of the three-centre fitted Coulomb quantities against central
// differences: the derivative kernels on their own (one orbital shell on
// each of two atoms, one fit shell on a third, every angular momentum s to f
// on each), then the drivers (projection derivatives, the Hessian term, the
// derivative Coulomb matrices) on a three-atom system.
#include "integrals/coulomb_fit/fit_coulomb_derivatives.hpp"

#include "fit_gradient_support.hpp"
#include "integrals/coulomb_fit/fit_coulomb_gradient.hpp"
#include "integrals/coulomb_fit/fit_coulomb_matrix.hpp"
#include "integrals/coulomb_fit/fit_projection.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

namespace talvero::test {
namespace fit_coulomb_derivatives_test {
namespace {

using i64 = std::int64_t;

// Orbital shell of L on atom 0, orbital shell of L' on atom 1, fit shell of
// Lc on atom 2 (contracted, two primitives each).
FitSystem triple(int la, int lb, int lc) {
  const ShellSpec a{la, {{1.3, 0.6}, {0.4, 0.7}}}, b{lb, {{0.9, 0.5}, {0.3, 0.8}}};
  const ShellSpec c{lc, {{1.7, 0.4}, {0.5, 0.9}}};
  return FitSystem({0.1, -0.2, 0.3, 1.2, 0.9, -0.6, -0.8, 0.7, 1.4}, {0, 1, 2}, {{a}, {b}, {}},
                   {{}, {}, {c}});
}

// Pairs of atoms (0, 1) over the block B (n0 x n1 per set): Hermite
// densities of the values (order 0), six first or 21 second derivatives.
prim_pair_rec* pair_list(const FitSystem& s, const std::vector<double>& B, int sets, int order,
                         int* count) {
  const basis_rec* ob = s.orbital;
  prim_pair_rec* pairs = nullptr;
  const int per = order == 0 ? 1 : order == 1 ? 6 : 21;
  gint_pairs_by_exponent(&pairs, count, ob->coords, ob->coords + 3, ob->sets[0], ob->sets[1], 0.0,
                         order, per * sets, 0, -1);
  if (order == 0)
    gint_prim_2c_value(pairs, nullptr, ob->coords, ob->coords + 3, ob->sets[0], ob->sets[1],
                       B.data(), *count, sets);
  else if (order == 1)
    gint_prim_2c_grad(pairs, nullptr, ob->coords, ob->coords + 3, ob->sets[0], ob->sets[1],
                      B.data(), *count, sets, 0);
  else
    gint_prim_2c_hess(pairs, ob->coords, ob->coords + 3, ob->sets[0], ob->sets[1], B.data(),
                      *count, sets, 0);
  return pairs;
}

// d_P = sum_ab (P|ab) B_ab onto the fit functions of atom 2, from the
// projection kernel.
std::vector<double> project(const FitSystem& s, const std::vector<double>& B, int sets) {
  void* mark = mem(nullptr, 8, 1);
  int np = 0;
  prim_pair_rec* pairs = pair_list(s, B, sets, 0, &np);
  prim_centre_rec *fits = nullptr, *tails = nullptr;
  int nf = 0;
  gint_shell_blocks(&fits, &tails, &nf, s.orbital->coords + 6, s.fit->sets[2], nullptr, sets);
  int2e_coulomb3c_project_kernel(fits, tails, pairs, nf, np, sets, 0.0, 0.0);
  std::vector<double> d(static_cast<std::size_t>(s.nfit()) * sets);
  gint_pair_screen(fits, tails, s.fit->sets[2], d.data(), sets);
  mem(mark, 0, -1);
  return d;
}

// The same with the derivative kernel: column (set, coordinate 0 ... 8).
std::vector<double> project_deriv1(const FitSystem& s, const std::vector<double>& B, int sets) {
  void* mark = mem(nullptr, 8, 1);
  int np = 0;
  prim_pair_rec* pairs = pair_list(s, B, sets, 1, &np);
  prim_centre_rec *fits = nullptr, *tails = nullptr;
  int nf = 0;
  gint_shell_blocks(&fits, &tails, &nf, s.orbital->coords + 6, s.fit->sets[2], nullptr, 9 * sets);
  int2e_coulomb3c_deriv1_kernel(fits, tails, pairs, nf, np, sets, 0.0, 0, 3, 6, 9);
  std::vector<double> y(static_cast<std::size_t>(s.nfit()) * 9 * sets);
  gint_pair_screen(fits, tails, s.fit->sets[2], y.data(), 9 * sets);
  mem(mark, 0, -1);
  return y;
}

// Derivative sums of c . d (c on atom 2's fit functions) from the
// derivative-sum kernel: 6 first (order 1) or 21 second (order 2).
std::vector<double> derivative_sums(const FitSystem& s, const std::vector<double>& B,
                                    const std::vector<double>& c, int sets, int order) {
  void* mark = mem(nullptr, 8, 1);
  int np = 0;
  prim_pair_rec* pairs = pair_list(s, B, sets, order, &np);
  prim_centre_rec *fits = nullptr, *tails = nullptr;
  int nf = 0;
  gint_shell_blocks(&fits, &tails, &nf, s.orbital->coords + 6, s.fit->sets[2], c.data(), sets);
  std::vector<double> out(order == 1 ? 6 : 21);
  int2e_coulomb3c_grad_kernel(fits, tails, pairs, out.data(), nf, np, 0.0, 0.0, sets,
                              static_cast<int>(out.size()));
  mem(mark, 0, -1);
  return out;
}

// Central difference of f (a vector) with respect to coordinate q.
template <class F>
std::vector<double> fd_column(FitSystem& s, int q, F f) {
  const double h = 1e-3, x0 = s.coords[q];
  auto at = [&](double x) {
    s.coords[q] = x;
    return f();
  };
  const auto p1 = at(x0 + h), m1 = at(x0 - h), p2 = at(x0 + 2 * h), m2 = at(x0 - 2 * h);
  s.coords[q] = x0;
  std::vector<double> d(p1.size());
  for (std::size_t k = 0; k < d.size(); ++k)
    d[k] = (8 * (p1[k] - m1[k]) - (p2[k] - m2[k])) / (12 * h);
  return d;
}

// Every (la, lb, lc) up to f: the first-derivative projection kernel and the
// 6- and 21-component derivative sums, each centre (the fit centre included)
// against central differences of the value kernels.
TEST(FitCoulombDerivatives, KernelsMatchFiniteDifferencesForShellsUpToF) {
  init_runtime(64, 16);
  const int sets = 2;
  for (int la = 0; la <= 3; ++la)
    for (int lb = 0; lb <= 3; ++lb)
      for (int lc = 0; lc <= 3; ++lc) {
        FitSystem s = triple(la, lb, lc);
        const int n0 = 2 * la + 1, n1 = 2 * lb + 1, nf = s.nfit();
        const auto B = random_vector(static_cast<std::size_t>(n0) * n1 * sets, 3u + la);
        const auto c = random_vector(static_cast<std::size_t>(nf) * sets, 5u + lc);
        const auto y = project_deriv1(s, B, sets);
        const auto g = derivative_sums(s, B, c, sets, 1);
        const auto H = derivative_sums(s, B, c, sets, 2);
        const std::string tag = "(" + std::to_string(la) + std::to_string(lb) +
                                std::to_string(lc) + ") coordinate ";
        double scale = 0.0;
        for (double v : y) scale = std::max(scale, std::fabs(v));
        for (int q = 0; q < 9; ++q) {
          const auto fd = fd_column(s, q, [&] { return project(s, B, sets); });
          for (int t = 0; t < sets; ++t)
            for (int P = 0; P < nf; ++P)
              EXPECT_NEAR(y[(static_cast<std::size_t>(t) * 9 + q) * nf + P], fd[t * nf + P],
                          1e-9 * (1.0 + scale))
                  << "projection derivative " << tag << q;
          // c . d: the sums hold the two orbital centres; the fit centre's
          // derivative is minus their sum.
          double e = 0.0;
          for (int P = 0; P < nf * sets; ++P) e += c[P] * fd[P];
          const double analytic = q < 6 ? g[q] : -(g[q - 6] + g[q - 3]);
          EXPECT_NEAR(analytic, e, 1e-9 * (1.0 + std::fabs(e))) << "derivative sum " << tag << q;
        }
        // Second derivatives from differences of the first-derivative sums
        // with respect to both pair centres.
        for (int q = 0; q < 6; ++q) {
          const auto fd = fd_column(s, q, [&] { return derivative_sums(s, B, c, sets, 1); });
          const int v = q % 3; // direction of the displaced coordinate
          for (int u = 0; u < 3; ++u) {
            if (q < 3) {
              // d/dA_v of dE/dA_u (u >= v: the packed AA block) and of
              // dE/dB_u (mixed block, index 12 + 3u + v).
              if (u >= v) {
                EXPECT_NEAR(H[u * (u + 1) / 2 + v], fd[u], 1e-8 * (1.0 + std::fabs(fd[u])))
                    << "AA " << tag << q;
              }
              EXPECT_NEAR(H[12 + 3 * u + v], fd[3 + u], 1e-8 * (1.0 + std::fabs(fd[3 + u])))
                  << "AB " << tag << q;
            } else if (u >= v) {
              EXPECT_NEAR(H[6 + u * (u + 1) / 2 + v], fd[3 + u],
                          1e-8 * (1.0 + std::fabs(fd[3 + u])))
                  << "BB " << tag << q;
            }
          }
        }
      }
}

struct Geometry {
  std::vector<double> coords;
  std::vector<int> element;
};

Geometry three_atoms() { return {{0.1, -0.2, 0.3, 1.5, 0.4, -0.2, -0.7, 1.3, 0.9}, {0, 1, 1}}; }

TEST(FitCoulombDerivatives, ProjectionDerivativesMatchFiniteDifferences) {
  init_runtime(64, 16);
  const Geometry geo = three_atoms();
  FitSystem sys(geo.coords, geo.element, orbital_elements(), fit_elements());
  const int nfit = sys.nfit(), natom = 3;
  const auto D = random_packed(sys.packed(), 2, 11u);
  for (double thr : {0.0, 1e-12}) {
    std::vector<double> y(static_cast<std::size_t>(nfit) * 3 * natom * 2, 99.0);
    int2e_coulomb_fit_rhs_deriv1(y.data(), D.data(), sys.orbital, sys.fit, 2, thr);
    double scale = 0.0;
    for (double v : y) scale = std::max(scale, std::fabs(v));
    for (int q = 0; q < 3 * natom; ++q) {
      const auto fd = fd_column(sys, q, [&] {
        std::vector<double> d(2 * static_cast<std::size_t>(nfit));
        int2e_coulomb_fit_rhs(D.data(), d.data(), sys.orbital, sys.fit, 2, 0.0, thr);
        return d;
      });
      for (int s = 0; s < 2; ++s)
        for (int P = 0; P < nfit; ++P)
          EXPECT_NEAR(y[(static_cast<std::size_t>(s) * 3 * natom + q) * nfit + P], fd[s * nfit + P],
                      1e-9 * (1.0 + scale))
              << "thr " << thr << " set " << s << " coordinate " << q << " fit function " << P;
    }
  }
}

TEST(FitCoulombDerivatives, HessianTermMatchesDifferencesOfTheGradient) {
  init_runtime(64, 16);
  const Geometry geo = three_atoms();
  FitSystem sys(geo.coords, geo.element, orbital_elements(), fit_elements());
  const int nfit = sys.nfit(), dim = 9;
  const auto D = random_packed(sys.packed(), 2, 12u);
  const auto c = random_vector(2 * static_cast<std::size_t>(nfit), 13u);
  std::vector<double> H(dim * (dim + 1) / 2, 0.5);
  int2e_coulomb_fit_hess3c(H.data(), D.data(), c.data(), sys.orbital, sys.fit, 2, 1e-12);
  for (int q = 0; q < dim; ++q) {
    const auto fd = fd_column(sys, q, [&] {
      std::vector<double> g(dim, 0.0);
      int2e_coulomb_fit_grad(g.data(), D.data(), c.data(), sys.orbital, sys.fit, 2, 0.0, 1e-12);
      return g;
    });
    for (int p = 0; p < dim; ++p) {
      const double h = H[p >= q ? p * (p + 1) / 2 + q : q * (q + 1) / 2 + p] - 0.5;
      EXPECT_NEAR(h, fd[p], 1e-8 * (1.0 + std::fabs(fd[p]))) << "element " << p << ", " << q;
    }
  }
}

TEST(FitCoulombDerivatives, CoulombMatrixDerivativesMatchFiniteDifferences) {
  init_runtime(64, 16);
  const Geometry geo = three_atoms();
  FitSystem sys(geo.coords, geo.element, orbital_elements(), fit_elements());
  const int nfit = sys.nfit();
  const std::size_t U = sys.packed();
  const auto c = random_vector(2 * static_cast<std::size_t>(nfit), 14u);
  // Atoms 1 and 2 (one orbital atom with fit functions, one more), and an
  // empty range.
  const int a0 = 1, na = 2;
  std::vector<double> dJ(2 * 3 * na * U, 0.25);
  int2e_coulomb_fit_jmat_deriv1(dJ.data(), c.data(), sys.orbital, sys.fit, a0, na, 1e-12, 2);
  for (int a = a0; a < a0 + na; ++a)
    for (int x = 0; x < 3; ++x) {
      const auto fd = fd_column(sys, 3 * a + x, [&] {
        std::vector<double> J(2 * U, 0.0);
        int2e_coulomb_fit_jmat(J.data(), c.data(), sys.orbital, sys.fit, 2, 0.0, 1e-12);
        return J;
      });
      for (int s = 0; s < 2; ++s)
        for (std::size_t k = 0; k < U; ++k)
          EXPECT_NEAR(dJ[(static_cast<std::size_t>(s) * 3 * na + 3 * (a - a0) + x) * U + k] - 0.25,
                      fd[s * U + k], 1e-9 * (1.0 + std::fabs(fd[s * U + k])))
              << "atom " << a << " direction " << x << " set " << s << " element " << k;
    }
  std::vector<double> none(1, 3.0);
  int2e_coulomb_fit_jmat_deriv1(none.data(), c.data(), sys.orbital, sys.fit, 0, 0, 1e-12, 2);
  EXPECT_EQ(none[0], 3.0);
}

} // namespace
}  // namespace fit_coulomb_derivatives_test
} // namespace talvero::test
