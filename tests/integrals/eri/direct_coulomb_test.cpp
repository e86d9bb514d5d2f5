// Direct (non-fitted, unstored) Coulomb matrix and its nuclear derivatives:
// the matrix against J[D] of the stored integrals (two sets, three atoms and
// a single atom), the gradient of E_J = 1/2 tr(D J[D]) and the derivative
// matrices against central differences of the matrix, the gradient kernel's
// list symmetry, the second-derivative kernel against central differences
// of the gradient kernel, and the Hessian driver against central differences
// of the gradient driver.
#include "integrals/eri/direct_coulomb.hpp"

#include "../estimate_test_support.hpp"
#include "eri_gradient_test_support.hpp"
#include "finite_difference.hpp"
#include "integrals/eri/stored_jk.hpp"
#include "integrals/pairs/pair_densities.hpp"
#include "integrals/pairs/shell_pairs.hpp"
#include "numeric/linear_algebra/matrix_storage.hpp"
#include "random_data.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/record_names.hpp"
#include "test_support.hpp"
#include "test_record_names.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace talvero {
namespace direct_coulomb_test {
namespace {

class DirectCoulomb : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(128, 32); }
};

constexpr double kThr = 1e-14;

// J[D] of the stored integrals (the stored build writes 2 J[D]).
std::vector<double> stored_j(const basis_rec* basis, const std::vector<double>& D) {
  const int N = basis->nf;
  test::store_eri_record(test::EriKind::lblock, rec::test::V, basis, kThr);
  rec_write(rec::D, 0, D.data(), 8 * static_cast<std::int64_t>(D.size()));
  int2e_stored_jk(rec::test::J, rec::test::K, rec::D, rec::test::V, N);
  std::vector<double> J(D.size());
  rec_read(rec::test::J, 0, J.data(), 8 * static_cast<std::int64_t>(J.size()));
  for (double& v : J) v *= 0.5;
  rec_free(rec::test::K);
  rec_free(rec::test::J);
  rec_free(rec::D);
  rec_free(rec::test::V);
  return J;
}

TEST_F(DirectCoulomb, MatrixEqualsTheStoredIntegralBuild) {
  for (const std::vector<double>& xyz :
       {std::vector<double>{0.0, 0.1, -0.2, 1.3, -0.4, 0.7, -0.9, 1.1, 0.5},
        std::vector<double>{0.2, -0.3, 0.1}}) {
    test::TestBasis tb(xyz);
    const int N = tb.basis->nf;
    const std::size_t U = static_cast<std::size_t>(N) * (N + 1) / 2;
    std::vector<double> D = test::random_symmetric(N, 3);
    const auto D2 = test::random_symmetric(N, 4);
    D.insert(D.end(), D2.begin(), D2.end());
    std::vector<double> J(2 * U, 0.0);
    gint_coulomb_4c_matrix(J.data(), D.data(), tb.basis, 2, kThr);
    for (int s = 0; s < 2; ++s) {
      const auto ref = stored_j(tb.basis, {D.begin() + s * U, D.begin() + (s + 1) * U});
      double scale = 0.0;
      for (double v : ref) scale = std::max(scale, std::fabs(v));
      for (std::size_t e = 0; e < U; ++e)
        EXPECT_NEAR(J[s * U + e], ref[e], 1e-11 * scale) << "atoms " << xyz.size() / 3;
    }
    mem(tb.mark, 0, -1);
  }
}

// The lane kernel (every pair list of this basis has Hermite order <= 4)
// forms every element of the Coulomb matrices of two densities as the
// scalar kernel does, bit for bit, and the screen skips the same couples:
// a loose threshold drops most of them, the same ones on both paths.
TEST_F(DirectCoulomb, LaneKernelGivesTheScalarKernelsBits) {
  test::TestBasis tb({0.0, 0.1, -0.2, 1.3, -0.4, 0.7, -0.9, 1.1, 0.5, 2.4, 0.3, -0.8});
  const int N = tb.basis->nf;
  const std::size_t U = static_cast<std::size_t>(N) * (N + 1) / 2;
  std::vector<double> D = test::random_symmetric(N, 8);
  const auto D2 = test::random_symmetric(N, 9);
  D.insert(D.end(), D2.begin(), D2.end());
  for (double thr : {kThr, 1e-3}) {
    std::vector<double> J[2];
    for (int lanes = 0; lanes < 2; ++lanes) {
      int2e_direct_coulomb_lanes(lanes == 1);
      J[lanes].assign(2 * U, 0.0);
      gint_coulomb_4c_matrix(J[lanes].data(), D.data(), tb.basis, 2, thr);
    }
    int2e_direct_coulomb_lanes(true);
    for (std::size_t e = 0; e < 2 * U; ++e) ASSERT_EQ(J[1][e], J[0][e]) << thr << " element " << e;
  }
  mem(tb.mark, 0, -1);
}

// The gradient of E_J and the derivative Coulomb matrices against central
// differences of the Coulomb matrix, for a basis up to d and one up to f.
void check_gradient_and_derivative_matrices(const basis_rec* basis, std::vector<double>& coords) {
  const int N = basis->nf;
  const std::size_t U = static_cast<std::size_t>(N) * (N + 1) / 2;
  const auto D = test::random_symmetric(N, 5);
  const auto J_of = [&] {
    std::vector<double> J(U, 0.0);
    gint_coulomb_4c_matrix(J.data(), D.data(), basis, 1, kThr);
    return J;
  };
  std::vector<double> g(9, 0.0);
  gint_coulomb_4c_gradient(g.data(), D.data(), basis, kThr);
  std::vector<double> dJ(9 * U, 0.0);
  gint_coulomb_4c_matrix_deriv(dJ.data(), D.data(), basis, kThr);
  double gscale = 0.0, jscale = 0.0;
  for (double v : g) gscale = std::max(gscale, std::fabs(v));
  for (double v : dJ) jscale = std::max(jscale, std::fabs(v));
  ASSERT_GT(gscale, 1e-3);
  for (int X = 0; X < 9; ++X) {
    const double keep = coords[X], h = 1e-4;
    std::vector<double> Js[4];
    const double steps[4] = {h, -h, 2 * h, -2 * h};
    double E[4];
    for (int k = 0; k < 4; ++k) {
      coords[X] = keep + steps[k];
      Js[k] = J_of();
      E[k] = 0.0;
      for (int i = 0; i < N; ++i)
        for (int j = 0; j <= i; ++j)
          E[k] += (i == j ? 0.5 : 1.0) * D[test::pk(i, j)] * Js[k][test::pk(i, j)];
    }
    coords[X] = keep;
    EXPECT_NEAR(g[X], (8 * (E[0] - E[1]) - (E[2] - E[3])) / (12 * h), 1e-8 * gscale) << X;
    for (std::size_t e = 0; e < U; ++e) {
      const double fd = (8 * (Js[0][e] - Js[1][e]) - (Js[2][e] - Js[3][e])) / (12 * h);
      EXPECT_NEAR(dJ[X * U + e], fd, 1e-8 * jscale) << X;
    }
  }
  // Translational invariance of the gradient and of the derivative matrices.
  for (int c = 0; c < 3; ++c) {
    EXPECT_NEAR(g[c] + g[3 + c] + g[6 + c], 0.0, 1e-12 * gscale);
    for (std::size_t e = 0; e < U; ++e)
      EXPECT_NEAR(dJ[c * U + e] + dJ[(3 + c) * U + e] + dJ[(6 + c) * U + e], 0.0, 1e-12 * jscale);
  }
  // The gradient is added to: a second call doubles it.
  std::vector<double> g2(g);
  gint_coulomb_4c_gradient(g2.data(), D.data(), basis, kThr);
  for (int x = 0; x < 9; ++x) EXPECT_NEAR(g2[x], 2.0 * g[x], 1e-13 * gscale);
}

TEST_F(DirectCoulomb, GradientAndDerivativeMatricesMatchFiniteDifferences) {
  {
    test::TestBasis tb({0.0, 0.1, -0.2, 1.3, -0.4, 0.7, -0.9, 1.1, 0.5});
    check_gradient_and_derivative_matrices(tb.basis, tb.coords);
    mem(tb.mark, 0, -1);
  }
  test::FShellBasis fb;
  check_gradient_and_derivative_matrices(fb.basis, fb.coords);
}

// Swapping the two lists of the gradient kernel (flag set) swaps the
// halves of its result.
TEST_F(DirectCoulomb, GradientKernelIsSymmetricInItsLists) {
  test::TestBasis tb({0.0, 0.1, -0.2, 1.3, -0.4, 0.7, -0.9, 1.1, 0.5});
  const basis_rec* basis = tb.basis;
  const int* first = basis->atom_first;
  const int n = basis->nf;
  const auto D = test::random_symmetric(n, 6);
  const auto make = [&](int a, int b) {
    prim_pair_rec* list = nullptr;
    int np = 0;
    const double* A = basis->coords + 3 * a;
    const double* B = basis->coords + 3 * b;
    gint_pairs_by_exponent(&list, &np, B, A, basis->sets[b], basis->sets[a], 0.0, 1, 7, 1, a - b);
    const int nfa = first[a + 1] - first[a], nfb = first[b + 1] - first[b];
    std::vector<double> blk(static_cast<std::size_t>(nfa) * nfb);
    mat_block_copy(const_cast<double*>(D.data()), blk.data(), n, n, 0, first[b], first[a], nfb, nfa,
                   1);
    gint_prim_2c_grad(list, nullptr, B, A, basis->sets[b], basis->sets[a], blk.data(), np, 1, 1);
    return std::pair<prim_pair_rec*, int>(list, np);
  };
  const auto p = make(1, 0);
  const auto q = make(2, 2);
  double o1[12], o2[12];
  int2e_direct_coulomb_grad_kernel(o1, p.first, q.first, p.second, q.second, 1, 0.0);
  int2e_direct_coulomb_grad_kernel(o2, q.first, p.first, q.second, p.second, 1, 0.0);
  double scale = 0.0;
  for (double v : o1) scale = std::max(scale, std::fabs(v));
  ASSERT_GT(scale, 1e-4);
  for (int x = 0; x < 6; ++x) {
    EXPECT_NEAR(o1[x], o2[6 + x], 1e-12 * scale);
    EXPECT_NEAR(o1[6 + x], o2[x], 1e-12 * scale);
  }
  mem(p.first, 0, -1);
  mem(tb.mark, 0, -1);
}

// The second-derivative kernel against central differences of the gradient
// kernel, every centre of both lists moved on its own; the two pair lists
// in both roles (which moves the mixed terms to the other side).
TEST_F(DirectCoulomb, SecondDerivativeKernelMatchesDifferencesOfTheGradient) {
  test::TestBasis tb({0.0, 0.1, -0.2, 1.3, -0.4, 0.7, -0.9, 1.1, 0.5, 0.4, -1.2, -0.6});
  const basis_rec* basis = tb.basis;
  const int* first = basis->atom_first;
  const int n = basis->nf;
  const auto D = test::random_symmetric(n, 9);
  // Centres c1 c2 (list of atoms 0, 1: first centre atom 0) and c3 c4
  // (atoms 3, 2: first centre atom 2); the big list has a d shell.
  const int atoms[4] = {0, 1, 2, 3};
  const auto make = [&](const double* B, const double* A, int b, int a, int order) {
    prim_pair_rec* list = nullptr;
    int np = 0;
    const int blocks = order == 2 ? 28 : 7, acc = order == 2 ? 7 : 1;
    gint_pairs_by_exponent(&list, &np, B, A, basis->sets[b], basis->sets[a], 0.0, order, blocks,
                           acc, a - b);
    const int nfa = first[a + 1] - first[a], nfb = first[b + 1] - first[b];
    std::vector<double> blk(static_cast<std::size_t>(nfa) * nfb);
    mat_block_copy(const_cast<double*>(D.data()), blk.data(), n, n, 0, first[b], first[a], nfb, nfa,
                   1);
    if (order == 2)
      gint_prim_2c_hess(list, B, A, basis->sets[b], basis->sets[a], blk.data(), np, 1, 1);
    else
      gint_prim_2c_grad(list, nullptr, B, A, basis->sets[b], basis->sets[a], blk.data(), np, 1, 1);
    return std::pair<prim_pair_rec*, int>(list, np);
  };
  for (int swap = 0; swap < 2; ++swap) {
    SCOPED_TRACE(swap);
    // Centre positions of the call: list 1 is (c[0], c[1]), list 2 (c[2], c[3]).
    std::vector<double> c(12);
    const int order_atoms[4] = {swap ? atoms[2] : atoms[0], swap ? atoms[3] : atoms[1],
                                swap ? atoms[0] : atoms[2], swap ? atoms[1] : atoms[3]};
    for (int k = 0; k < 4; ++k)
      std::copy(basis->coords + 3 * order_atoms[k], basis->coords + 3 * order_atoms[k] + 3,
                c.begin() + 3 * k);
    const auto kernel = [&](const std::vector<double>& x, int order, double* out) {
      void* mark = mem(nullptr, 8, 1);
      const auto p = make(x.data(), x.data() + 3, order_atoms[0], order_atoms[1], order);
      const auto q = make(x.data() + 6, x.data() + 9, order_atoms[2], order_atoms[3], order);
      if (order == 2)
        int2e_direct_coulomb_hess_kernel(out, p.first, q.first, p.second, q.second, 0.0);
      else
        int2e_direct_coulomb_grad_kernel(out, p.first, q.first, p.second, q.second, 1, 0.0);
      mem(mark, 0, -1);
    };
    double H[78];
    kernel(c, 2, H);
    // Full 12 x 12 from the packed layout.
    std::vector<double> full(144, 0.0);
    const auto put = [&](int r, int s, double v) { full[12 * r + s] = full[12 * s + r] = v; };
    for (int k = 0; k < 4; ++k) {
      const int base[4] = {0, 6, 12, 18};
      int at = base[k];
      for (int u = 0; u < 3; ++u)
        for (int v = 0; v <= u; ++v) put(3 * k + u, 3 * k + v, H[at++]);
    }
    // Within a list: value 3 v + u for direction u of the first centre and
    // v of the second.
    for (int u = 0; u < 3; ++u)
      for (int v = 0; v < 3; ++v) {
        put(u, 3 + v, H[24 + 3 * v + u]);
        put(6 + u, 9 + v, H[69 + 3 * v + u]);
      }
    for (int c2 = 0; c2 < 2; ++c2)
      for (int c1 = 0; c1 < 2; ++c1)
        for (int dp = 0; dp < 3; ++dp)
          for (int d = 0; d < 3; ++d)
            put(3 * c1 + d, 6 + 3 * c2 + dp, H[33 + 18 * c2 + 9 * c1 + 3 * dp + d]);
    double scale = 0.0;
    for (double v : full) scale = std::max(scale, std::fabs(v));
    ASSERT_GT(scale, 1e-3);
    const double h = 1e-4;
    for (int col = 0; col < 12; ++col) {
      std::vector<double> xp = c, xm = c;
      xp[col] += h;
      xm[col] -= h;
      double gp[12], gm[12];
      kernel(xp, 1, gp);
      kernel(xm, 1, gm);
      for (int row = 0; row < 12; ++row)
        EXPECT_NEAR(full[12 * row + col], (gp[row] - gm[row]) / (2 * h), 1e-7 * scale)
            << row << " " << col;
    }
  }
  mem(tb.mark, 0, -1);
}

// The Hessian of E_J against central differences of the gradient driver at
// fixed density, every coordinate; rows sum to zero over the atoms in each
// direction; the result is added to. Three atoms (every couple of a pair
// list with itself halved, diagonal and off-diagonal atom pairs), a basis
// up to f, and a single atom, whose Hessian vanishes.
void check_hessian(const basis_rec* basis, std::vector<double>& coords) {
  const int n3 = 3 * basis->natom;
  const std::size_t nh = static_cast<std::size_t>(n3) * (n3 + 1) / 2;
  const auto D = test::random_symmetric(basis->nf, 13);
  std::vector<double> H(nh, 0.0);
  gint_coulomb_4c_hessian(H.data(), D.data(), basis, kThr);
  const auto at = [&](int r, int c) { return H[r >= c ? test::pk(r, c) : test::pk(c, r)]; };
  double hscale = 0.0;
  for (double v : H) hscale = std::max(hscale, std::fabs(v));
  if (basis->natom == 1) {
    // Moving the only atom changes nothing; its entries are sums of
    // centre terms that cancel.
    EXPECT_LT(hscale, 1e-10);
    return;
  }
  std::vector<double> g0(n3, 0.0);
  gint_coulomb_4c_gradient(g0.data(), D.data(), basis, kThr);
  double scale = 0.0;
  for (double v : g0) scale = std::max(scale, std::fabs(v));
  ASSERT_GT(scale, 1e-3);
  for (int X = 0; X < n3; ++X) {
    const double keep = coords[X], h = 1e-4;
    const double steps[4] = {h, -h, 2 * h, -2 * h};
    std::vector<double> g[4];
    for (int k = 0; k < 4; ++k) {
      coords[X] = keep + steps[k];
      g[k].assign(n3, 0.0);
      gint_coulomb_4c_gradient(g[k].data(), D.data(), basis, kThr);
    }
    coords[X] = keep;
    for (int Y = 0; Y < n3; ++Y) {
      const double fd = (8 * (g[0][Y] - g[1][Y]) - (g[2][Y] - g[3][Y])) / (12 * h);
      EXPECT_NEAR(at(Y, X), fd, 1e-9 * std::max(hscale, scale)) << Y << " " << X;
    }
    for (int c = 0; c < 3; ++c) {
      double s = 0.0;
      for (int a = 0; a < basis->natom; ++a) s += at(X, 3 * a + c);
      EXPECT_NEAR(s, 0.0, 1e-11 * std::max(hscale, scale)) << X << " " << c;
    }
  }
  std::vector<double> H2(H);
  gint_coulomb_4c_hessian(H2.data(), D.data(), basis, kThr);
  for (std::size_t e = 0; e < nh; ++e) EXPECT_NEAR(H2[e], 2.0 * H[e], 1e-13 * hscale + 1e-300);
}

TEST_F(DirectCoulomb, HessianMatchesDifferencesOfTheGradient) {
  for (const std::vector<double>& xyz : {std::vector<double>{0.0, 0.1, -0.2, 1.3, -0.4, 0.7, -0.9,
                                                             1.1, 0.5},
                                         std::vector<double>{0.2, -0.3, 0.1}}) {
    SCOPED_TRACE(xyz.size() / 3);
    test::TestBasis tb(xyz);
    check_hessian(tb.basis, tb.coords);
    mem(tb.mark, 0, -1);
  }
  test::FShellBasis fb;
  check_hessian(fb.basis, fb.coords);
}

} // namespace
}  // namespace direct_coulomb_test
} // namespace talvero
