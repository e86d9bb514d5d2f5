// Orbital-value model kernels: closed forms of one block, the residual and
// density against a dense reference built from the definitions, every
// derivative kernel against central differences of its base kernel, every
// transposed partner by its dot-product identity, switched-off pairs, the
// accumulation of the matrix gradients, and the printed transpose check.
#include "analysis/mbf_fock/oos_gauss_newton.hpp"
#include "analysis/mbf_fock/oos_orbital_value.hpp"

#include "finite_difference.hpp"
#include "random_data.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace talvero {
namespace oos_orbital_value_test {

using dvec = std::vector<double>;
using ivec = std::vector<int>;
using test::central_difference_vector;
using test::max_abs_difference;
using test::pk;

// The loop runs over the length of x, so y must hold at least as many entries. Extra entries of y
// would be ignored without notice.
double dot(const dvec& x, const dvec& y) {
  double s = 0.0;
  for (std::size_t k = 0; k < x.size(); ++k) s += x[k] * y[k];
  return s;
}

// Full-matrix inner product of two packed symmetric matrices of order n.
double packed_dot(const dvec& A, const dvec& B, int n) {
  // Only the triangle j <= i is stored, so each off-diagonal product is doubled to stand for its
  // mirrored element. Gradients paired through this product are therefore full-matrix gradients,
  // not derivatives by the packed elements.
  double s = 0.0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) s += (i == j ? 1.0 : 2.0) * A[pk(i, j)] * B[pk(i, j)];
  return s;
}

// Returns a displaced copy and leaves x alone, so the displacements +t and -t of a central
// difference both start from the same point.
dvec axpy(const dvec& x, const dvec& d, double t) {
  dvec y = x;
  for (std::size_t k = 0; k < y.size(); ++k) y[k] += t * d[k];
  return y;
}

// Three atom blocks of 1, 4 and 1 functions with positive orbital values,
// switch factors z (y = 1 - z^2) and trace targets.
struct Model {
  // Block b owns functions offs[b] to offs[b + 1] - 1, here 0, then 1 to 4, then 5. The last
  // offset must equal n.
  ivec offs{0, 1, 5, 6};
  int G = 3, n = 6;
  // N is the trace for the total-trace form. The per-block targets q add up to 2.9 instead, so the
  // two forms have different solutions and a kernel that mixed them up would not pass.
  double N = 2.7;
  dvec a, F, z, y, q{0.4, 1.9, 0.6};
  Model() {
    a = test::random_values(n, 3, 0.7, 1.5);
    F = test::random_symmetric(n, 4);
    // Six values are the packed triangle of the 3 x 3 block pairs. The entries for a block with
    // itself exist only to keep the packed indexing; dense_X never reads them.
    z = test::random_values(6, 5, 0.4, 0.95);
    // y is derived from z once, here. Code that later changes an element of z has to set the
    // matching y itself.
    for (double zv : z) y.push_back(1.0 - zv * zv);
  }
  // Scans for the block with offs[b] <= k < offs[b + 1]. For k = 4 it passes offs[1] = 1, stops at
  // offs[2] = 5 and returns 1. k must be below n, or the scan runs off the end of offs.
  int block(int k) const {
    int b = 0;
    while (offs[b + 1] <= k) ++b;
    return b;
  }
};

// Dense X (n x n, column-major) from the definitions: total trace (flag 1:
// Tr(I/2 - X) = N; flag 0: Tr X = 0) with z^zpow on the off-diagonal blocks,
// or the per-block targets form when targets is set.
dvec dense_X(const Model& m, const dvec& a, const dvec& F, int zpow, int flag, bool targets,
             bool pairs = true) {
  const int n = m.n;
  // Only one of the two multipliers is used: mu has one shift per block for the targets form, x is
  // a single shift shared by all functions for the total-trace form.
  dvec mu(m.G, 0.0);
  double x = 0.0;
  if (targets) {
    for (int b = 0; b < m.G; ++b) {
      double S = 0.0, T = 0.0;
      for (int k = m.offs[b]; k < m.offs[b + 1]; ++k) {
        S += 0.5 / a[k];
        T += 0.5 * F[pk(k, k)] / a[k];
      }
      // The diagonal of X is (F_kk + mu) / (2 a_k), so the block trace is T + mu S. Setting half
      // the block size minus that trace equal to q[b] and solving for mu gives this line.
      mu[b] = (0.5 * (m.offs[b + 1] - m.offs[b]) - m.q[b] - T) / S;
    }
  } else {
    double S = 0.0, T = 0.0;
    for (int k = 0; k < n; ++k) {
      S += 0.5 / a[k];
      T += 0.5 * F[pk(k, k)] / a[k];
    }
    // Same solution with one shift for all functions. With n = 6 and N = 2.7, flag 1 makes Tr X =
    // 3 - 2.7 = 0.3, while flag 0 makes it 0.
    x = (flag ? 0.5 * n - m.N - T : -T) / S;
  }
  dvec X(static_cast<std::size_t>(n) * n);
  for (int l = 0; l < n; ++l)
    for (int k = 0; k < n; ++k) {
      const int bk = m.block(k), bl = m.block(l);
      double v;
      if (bk == bl) {
        // The multiplier enters on the diagonal alone. Other elements inside a block get neither a
        // shift nor a switch factor.
        const double shift = k == l ? (targets ? mu[bk] : x) : 0.0;
        v = (F[pk(k, l)] + shift) / (a[k] + a[l]);
      } else if (targets || !pairs) {
        v = F[pk(k, l)] / (a[k] + a[l]);
      } else {
        const double zv = m.z[pk(bk, bl)], yv = m.y[pk(bk, bl)];
        // With z = 1 and y = 0 this reduces to the plain F / (a_k + a_l) of the branch above. With
        // z = 0 and y = 1 the denominator is 1 and the element is 0 for a positive zpow. The tests
        // use zpow 2 for the residual and 1 for the density.
        v = std::pow(zv, zpow) * F[pk(k, l)] / ((a[k] + a[l]) * zv * zv + yv);
      }
      X[k + static_cast<std::size_t>(n) * l] = v;
    }
  return X;
}

// Returns half the diagonal of X X - I/4, X being symmetric. For D = I/2 - X this is half the
// diagonal of D D - D, so g vanishes where the diagonal of the idempotency error does.
dvec dense_g(const Model& m, const dvec& X) {
  dvec g(m.n, -0.25);
  for (int k = 0; k < m.n; ++k)
    for (int l = 0; l < m.n; ++l) g[k] += X[k + static_cast<std::size_t>(m.n) * l] * X[k + static_cast<std::size_t>(m.n) * l];
  for (double& v : g) v *= 0.5;
  return g;
}

// <W, D> with D = (I/2 when flag) - X, X with z on the off-diagonal blocks.
double dense_energy(const Model& m, const dvec& a, const dvec& W, int flag) {
  // The energy takes the factor z to the first power, unlike the residual, which is compared with
  // zpow 2. The double loop below covers both triangles, so off-diagonal weights count twice.
  const dvec X = dense_X(m, a, m.F, 1, flag, false);
  double E = 0.0;
  for (int k = 0; k < m.n; ++k)
    for (int l = 0; l < m.n; ++l)
      E += W[pk(k, l)] * ((k == l && flag ? 0.5 : 0.0) - X[k + static_cast<std::size_t>(m.n) * l]);
  return E;
}

// Wraps the kernels so that a test varies only the inputs it displaces, while z, y, N and the
// offsets come from the model. GoogleTest builds a new fixture for each test, so every test starts
// from a freshly constructed Model.
class OosOrbitalValue : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(8, 1); }
  Model m;
  const double* z() const { return m.z.data(); }
  const double* y() const { return m.y.data(); }
  dvec residual(const dvec& a, const dvec& F) const {
    dvec g(m.n);
    oos_diag_residual(g.data(), a.data(), F.data(), z(), y(), m.offs.data(), m.N, m.G);
    return g;
  }
  // This form takes neither pair factors nor N: block pairs enter at full strength and the traces
  // come from q.
  dvec residual_targets(const dvec& a) const {
    dvec g(m.n);
    oos_diag_residual_targets(g.data(), a.data(), m.F.data(), m.q.data(), m.offs.data(), m.G);
    return g;
  }
  dvec jvp(const dvec& a, const dvec& da) const {
    dvec dg(m.n);
    // The kernels do not share one argument order. This one takes z, y, N, whereas the
    // second-derivative kernels further down take z, N, y.
    oos_diag_residual_jvp(dg.data(), a.data(), da.data(), m.F.data(), z(), y(), m.N,
                          m.offs.data(), m.G);
    return dg;
  }
  dvec matrix_jvp(const dvec& a, const dvec& dF) const {
    dvec dg(m.n);
    oos_diag_residual_matrix_jvp(dg.data(), a.data(), m.F.data(), dF.data(), z(), y(), m.N,
                                 m.offs.data(), m.G);
    return dg;
  }
  dvec energy_grad(const dvec& a, const dvec& W, int flag) const {
    dvec u(m.n);
    oos_diag_energy_grad(u.data(), a.data(), W.data(), m.F.data(), z(), y(), m.N, m.offs.data(),
                         m.G, flag);
    return u;
  }
  dvec response(const dvec& a, const dvec& V) const {
    // The nonzero fill exposes any element the kernel fails to write, or adds to instead of
    // overwriting.
    dvec P(V.size(), 9.0);
    oos_diag_density_response(P.data(), V.data(), a.data(), z(), y(), m.offs.data(), m.G);
    return P;
  }
  dvec matrix_vjp(const dvec& a, const dvec& v, int flag) const {
    // This kernel adds to its output, so the buffer must start at zero for the result to be the
    // gradient alone.
    dvec P(m.F.size(), 0.0);
    oos_diag_residual_matrix_vjp(P.data(), m.F.data(), v.data(), a.data(), z(), y(), m.N,
                                 m.offs.data(), m.G, flag);
    return P;
  }
  dvec dir(unsigned seed) const { return test::random_vec(m.n, seed); }
  dvec mat_dir(unsigned seed) const { return test::random_symmetric(m.n, seed); }
};

// Worked by hand: S = 4 * 0.5 / 0.8 = 2.5 and T = -0.35 * 2.5 = -0.875. The target 2 is half of
// the four functions, so the shift is 0.875 / 2.5 = 0.35 = -f. X is then zero and each residual is
// (0 - 0.25) / 2 = -0.125. A single block has no pairs, hence the null pair arrays.
TEST_F(OosOrbitalValue, OneBlockWithScalarMatrixGivesMinusOneEighth) {
  const ivec offs = {0, 4};
  const double alpha = 0.8, f = -0.35;
  const dvec a(4, alpha), q = {2.0};
  dvec F(10, 0.0);
  for (int k = 0; k < 4; ++k) F[pk(k, k)] = f;
  dvec g(4), gt(4);
  oos_diag_residual(g.data(), a.data(), F.data(), nullptr, nullptr, offs.data(), 2.0, 1);
  oos_diag_residual_targets(gt.data(), a.data(), F.data(), q.data(), offs.data(), 1);
  for (int k = 0; k < 4; ++k) {
    EXPECT_NEAR(g[k], -0.125, 1e-15);
    EXPECT_NEAR(gt[k], -0.125, 1e-15);
  }
  // X = (F + x I)/(2 alpha) with x = -f: the traceless density of F is the
  // same zero matrix, so the response of F vanishes too.
  dvec P(10);
  oos_diag_density_response(P.data(), F.data(), a.data(), nullptr, nullptr, offs.data(), 1);
  EXPECT_LT(test::max_abs_difference(P, dvec(10, 0.0)), 1e-15);
}

TEST_F(OosOrbitalValue, ResidualsAndDensityMatchTheDenseDefinitions) {
  // Kernel and reference evaluate the same closed form with no difference step, so the tolerance
  // can sit at rounding level.
  EXPECT_LT(max_abs_difference(residual(m.a, m.F), dense_g(m, dense_X(m, m.a, m.F, 2, 1, false))),
            1e-14);
  EXPECT_LT(max_abs_difference(residual_targets(m.a), dense_g(m, dense_X(m, m.a, m.F, 2, 1, true))),
            1e-14);
  // Without pair arrays every pair has z = 1, y = 0.
  dvec g(m.n);
  oos_diag_residual(g.data(), m.a.data(), m.F.data(), nullptr, nullptr, m.offs.data(), m.N, m.G);
  EXPECT_LT(max_abs_difference(g, dense_g(m, dense_X(m, m.a, m.F, 2, 1, false, false))), 1e-14);
  // The response: minus the traceless X of V with the factor z.
  const dvec V = mat_dir(11), P = response(m.a, V), X = dense_X(m, m.a, V, 1, 0, false);
  // P should equal -X, so the error is taken from the sum P + X. The trace is checked separately
  // because flag 0 fixes it at zero.
  double err = 0.0, tr = 0.0;
  for (int k = 0; k < m.n; ++k) {
    tr += P[pk(k, k)];
    for (int l = 0; l <= k; ++l)
      err = std::fmax(err, std::fabs(P[pk(k, l)] + X[k + static_cast<std::size_t>(m.n) * l]));
  }
  EXPECT_LT(err, 1e-15);
  EXPECT_NEAR(tr, 0.0, 1e-14);
}

// For the identity T equals S, so the traceless shift is -1 and cancels the whole diagonal, while
// the off-diagonal elements are zero already. This holds at any a, so the derivative by a must
// vanish as well.
TEST_F(OosOrbitalValue, ResponseOfTheIdentityIsZero) {
  dvec I(m.F.size(), 0.0);
  for (int k = 0; k < m.n; ++k) I[pk(k, k)] = 1.0;
  EXPECT_LT(max_abs_difference(response(m.a, I), dvec(I.size(), 0.0)), 1e-15);
  dvec dP(I.size());
  const dvec da = dir(12);
  oos_diag_density_response_deriv(dP.data(), I.data(), m.a.data(), da.data(), z(), y(),
                                  m.offs.data(), m.G);
  EXPECT_LT(max_abs_difference(dP, dvec(I.size(), 0.0)), 1e-15);
}

// Every forward derivative kernel against central differences of its base.
TEST_F(OosOrbitalValue, ForwardDerivativesMatchCentralDifferences) {
  const dvec da = dir(21), db = dir(22), dF = mat_dir(23), V = mat_dir(24), v = dir(25);
  const dvec W = mat_dir(26);
  // Each case pairs an analytic derivative with the function it differentiates; t = 0 is the
  // undisplaced point. A new kernel is covered by adding one entry to the table.
  struct Case {
    const char* name;
    std::function<dvec()> analytic;
    std::function<dvec(double)> base; // the base kernel along the direction
  };
  const std::vector<Case> cases = {
      {"jvp", [&] { return jvp(m.a, da); }, [&](double t) { return residual(axpy(m.a, da, t), m.F); }},
      {"jvp_targets",
       [&] {
         dvec dg(m.n);
         oos_diag_residual_jvp_targets(dg.data(), m.a.data(), da.data(), m.F.data(), m.q.data(),
                                       m.offs.data(), m.G);
         return dg;
       },
       [&](double t) { return residual_targets(axpy(m.a, da, t)); }},
      {"matrix_jvp", [&] { return matrix_jvp(m.a, dF); },
       [&](double t) { return residual(m.a, axpy(m.F, dF, t)); }},
      {"matrix_jvp_deriv",
       [&] {
         dvec out(m.n);
         oos_diag_residual_matrix_jvp_deriv(out.data(), m.a.data(), da.data(), m.F.data(),
                                            dF.data(), z(), m.N, y(), m.offs.data(), m.G);
         return out;
       },
       [&](double t) { return matrix_jvp(axpy(m.a, da, t), dF); }},
      {"second_deriv",
       [&] {
         // The roles of the directions matter: da stays fixed as the direction of the inner jvp,
         // and db is the one along which a is displaced.
         dvec out(m.n);
         oos_diag_residual_second_deriv(out.data(), m.a.data(), da.data(), db.data(),
                                        m.F.data(), z(), m.N, y(), m.offs.data(), m.G);
         return out;
       },
       [&](double t) { return jvp(axpy(m.a, db, t), da); }},
      {"energy_hessvec",
       [&] {
         // The base is the flag 1 gradient. The constant I/2 does not depend on a, but the flag
         // also changes the trace condition and with it the multiplier.
         dvec out(m.n);
         oos_diag_energy_hessvec(out.data(), m.a.data(), da.data(), W.data(), m.F.data(), z(),
                                 m.N, y(), m.offs.data(), m.G);
         return out;
       },
       [&](double t) { return energy_grad(axpy(m.a, da, t), W, 1); }},
      {"density_response_deriv",
       [&] {
         dvec P(V.size());
         oos_diag_density_response_deriv(P.data(), V.data(), m.a.data(), da.data(), z(), y(),
                                         m.offs.data(), m.G);
         return P;
       },
       [&](double t) { return response(axpy(m.a, da, t), V); }},
      {"matrix_vjp_deriv",
       [&] {
         dvec P(m.F.size(), 0.0);
         oos_diag_residual_matrix_vjp_deriv(P.data(), m.F.data(), v.data(), m.a.data(),
                                            da.data(), z(), m.N, y(), m.offs.data(), m.G);
         return P;
       },
       [&](double t) { return matrix_vjp(axpy(m.a, da, t), v, 1); }},
  };
  for (const Case& c : cases) {
    const dvec an = c.analytic(), fd = central_difference_vector(c.base, 1e-3);
    // Starting at 1 makes the bound absolute for small derivatives and relative once an entry
    // exceeds 1.
    double scale = 1.0;
    for (double e : fd) scale = std::fmax(scale, std::fabs(e));
    EXPECT_LT(max_abs_difference(an, fd), 1e-8 * scale) << c.name;
  }
}

// The reverse kernels of scalar functions against central differences.
TEST_F(OosOrbitalValue, GradientsMatchCentralDifferences) {
  const dvec da = dir(31), v = dir(32), W = mat_dir(33), dF = mat_dir(34);
  for (const int flag : {1, 0}) {
    const double an = dot(energy_grad(m.a, W, flag), da);
    const double fd = test::central_difference(
        [&](double t) { return dense_energy(m, axpy(m.a, da, t), W, flag); }, 0.0, 1e-3);
    EXPECT_NEAR(an, fd, 1e-9) << "energy_grad flag " << flag;
    // J_F^T v against the dense residual of either form along dF.
    const double anF = packed_dot(matrix_vjp(m.a, v, flag), dF, m.n);
    const double fdF = test::central_difference(
        [&](double t) {
          // The dense residual serves as the base because the residual wrapper has no flag and
          // could not supply the traceless form.
          return dot(v, dense_g(m, dense_X(m, m.a, axpy(m.F, dF, t), 2, flag, false)));
        },
        0.0, 1e-3);
    EXPECT_NEAR(anF, fdF, 1e-9) << "matrix_vjp flag " << flag;
  }
}

// Transposed partners: v . (J d) = d . (J^T v).
TEST_F(OosOrbitalValue, TransposedPartnersSatisfyTheDotProductIdentity) {
  // These identities are exact in the directions, with no step size involved, so they are held to
  // 1e-13 instead of the looser difference tolerances.
  const dvec da = dir(41), db = dir(42), v = dir(43), dF = mat_dir(44);
  dvec u(m.n), w(m.n);
  oos_diag_residual_vjp(u.data(), m.a.data(), v.data(), m.F.data(), z(), y(), m.N,
                        m.offs.data(), m.G);
  EXPECT_NEAR(dot(u, da), dot(v, jvp(m.a, da)), 1e-13) << "vjp";

  dvec dg(m.n);
  oos_diag_residual_vjp_targets(u.data(), m.a.data(), v.data(), m.F.data(), m.q.data(),
                                m.offs.data(), m.G);
  oos_diag_residual_jvp_targets(dg.data(), m.a.data(), da.data(), m.F.data(), m.q.data(),
                                m.offs.data(), m.G);
  EXPECT_NEAR(dot(u, da), dot(v, dg), 1e-13) << "vjp_targets";

  // Here dF is held fixed and the map being transposed is da to the derivative of the matrix jvp,
  // which the next kernel computes as w.
  oos_diag_residual_matrix_jvp_vjp(u.data(), m.a.data(), v.data(), m.F.data(), dF.data(), z(),
                                   m.N, y(), m.offs.data(), m.G);
  oos_diag_residual_matrix_jvp_deriv(w.data(), m.a.data(), da.data(), m.F.data(), dF.data(), z(),
                                     m.N, y(), m.offs.data(), m.G);
  EXPECT_NEAR(dot(u, da), dot(v, w), 1e-13) << "matrix_jvp_vjp";

  // The transposed map runs over db, with da fixed, so u is paired with db and not with da.
  oos_diag_residual_jvp_vjp(u.data(), m.a.data(), da.data(), v.data(), m.F.data(), z(), m.N,
                            y(), m.offs.data(), m.G);
  oos_diag_residual_second_deriv(w.data(), m.a.data(), da.data(), db.data(), m.F.data(), z(),
                                 m.N, y(), m.offs.data(), m.G);
  EXPECT_NEAR(dot(u, db), dot(v, w), 1e-13) << "jvp_vjp";

  EXPECT_NEAR(packed_dot(matrix_vjp(m.a, v, 1), dF, m.n), dot(v, matrix_jvp(m.a, dF)), 1e-13)
      << "matrix_vjp";
}

TEST_F(OosOrbitalValue, MatrixGradientsAccumulate) {
  // A random starting matrix P0 tells adding apart from overwriting, which a zero start could not.
  const dvec v = dir(51), da = dir(52), P0 = mat_dir(53);
  dvec P = P0, Q = P0;
  oos_diag_residual_matrix_vjp(P.data(), m.F.data(), v.data(), m.a.data(), z(), y(), m.N,
                               m.offs.data(), m.G, 1);
  oos_diag_residual_matrix_vjp_deriv(Q.data(), m.F.data(), v.data(), m.a.data(), da.data(), z(),
                                     m.N, y(), m.offs.data(), m.G);
  const dvec G1 = matrix_vjp(m.a, v, 1);
  dvec G2(P0.size(), 0.0);
  oos_diag_residual_matrix_vjp_deriv(G2.data(), m.F.data(), v.data(), m.a.data(), da.data(), z(),
                                     m.N, y(), m.offs.data(), m.G);
  for (std::size_t k = 0; k < P0.size(); ++k) {
    EXPECT_NEAR(P[k], P0[k] + G1[k], 1e-15);
    EXPECT_NEAR(Q[k], P0[k] + G2[k], 1e-15);
  }
}

// A pair with z = 0 and y = 1 is switched off: every member gives what it
// gives for the matrix with that block pair removed.
TEST_F(OosOrbitalValue, SwitchedOffPairContributesNothing) {
  Model off = m;
  // Both arrays must change together. With z = 0 alone, y would keep its old value below 1; with y
  // = 1 the pair denominator is exactly 1.
  off.z[pk(2, 0)] = 0.0;
  off.y[pk(2, 0)] = 1.0;
  dvec F0 = m.F; // block pair (2, 0): function 5 with function 0
  F0[pk(5, 0)] = 0.0;
  const dvec da = dir(61), v = dir(62), W = mat_dir(63);
  dvec W0 = W;
  W0[pk(5, 0)] = 0.0;
  // Joins the results of five kernels into one vector so that a single comparison covers them all.
  // The reference call keeps the original z and y, which have no effect on the pair once its
  // elements of F are zero.
  auto members = [&](const dvec& F, const dvec& Wt, const Model& md) {
    dvec out, t(md.n);
    const double *zz = md.z.data(), *yy = md.y.data();
    oos_diag_residual(t.data(), md.a.data(), F.data(), zz, yy, md.offs.data(), md.N, md.G);
    out.insert(out.end(), t.begin(), t.end());
    oos_diag_residual_vjp(t.data(), md.a.data(), v.data(), F.data(), zz, yy, md.N,
                          md.offs.data(), md.G);
    out.insert(out.end(), t.begin(), t.end());
    oos_diag_residual_second_deriv(t.data(), md.a.data(), da.data(), v.data(), F.data(), zz,
                                   md.N, yy, md.offs.data(), md.G);
    out.insert(out.end(), t.begin(), t.end());
    oos_diag_energy_hessvec(t.data(), md.a.data(), da.data(), Wt.data(), F.data(), zz, md.N, yy,
                            md.offs.data(), md.G);
    out.insert(out.end(), t.begin(), t.end());
    dvec P(F.size());
    oos_diag_density_response(P.data(), F.data(), md.a.data(), zz, yy, md.offs.data(), md.G);
    out.insert(out.end(), P.begin(), P.end());
    return out;
  };
  EXPECT_LT(max_abs_difference(members(m.F, W, off), members(F0, W0, m)), 1e-14);
}

// Values whose 1/(2 a_k) sum to zero leave the multiplier undefined.
TEST_F(OosOrbitalValue, VanishingMultiplierDenominatorStops) {
  // The kernel ends the process on this input, so it runs in a child whose exit status and output
  // can be examined. The runtime is initialised again inside the child.
  const test::ChildResult r = test::run_in_child([&] {
    test::init_runtime(8, 1);
    const ivec offs = {0, 1, 2};
    // The denominator is 0.5 / 0.5 + 0.5 / (-0.5) = 1 - 1 = 0 exactly, with no rounding left over
    // to hide it.
    const dvec a = {0.5, -0.5}, F = {0.1, 0.2, 0.3};
    dvec g(2);
    oos_diag_residual(g.data(), a.data(), F.data(), nullptr, nullptr, offs.data(), 1.0, 2);
  });
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("orbital-value model: the response of the identity has trace 0"),
            std::string::npos)
      << r.out;
}

TEST_F(OosOrbitalValue, JacobianTransposeCheckPrintsZeros) {
  // The check runs with null targets and then with q, so both trace conditions are covered.
  for (const bool targets : {false, true}) {
    const std::string out = test::capture_stdout([&] {
      oos_check_jacobian_transpose(m.a.data(), m.F.data(), z(), y(),
                                   targets ? m.q.data() : nullptr, m.offs.data(), m.N, m.G);
    });
    EXPECT_EQ(test::count_of(out, "G:\n"), 2) << out;
    const std::size_t p = out.find("max=");
    // This has to stop the test, because the next line uses p as an offset into the output.
    ASSERT_NE(p, std::string::npos) << out;
    EXPECT_LT(std::strtod(out.c_str() + p + 4, nullptr), 1e-13) << out;
  }
}

} // namespace oos_orbital_value_test
} // namespace talvero
