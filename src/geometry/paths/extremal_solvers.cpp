// Conjugate-residual solver and hypersphere corrector of the
// gradient-extremal path.
#include "geometry/paths/extremal_solvers.hpp"

#include "molecule/superposition.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/matrix_vector.hpp"
#include "numeric/linear_algebra/packed_matrix.hpp"

#include <cmath>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

using Vec = std::vector<double>;

// Both solvers keep a residual that is linear in the unknown and shorten it along directions built
// from that residual, touching matrices only through packed products. The corrector rebuilds its
// residual and Jacobian at each trial step, hands them to the inner least-squares loop through
// SpherePass, and adds the returned correction to S. The plain solver is independent of that
// chain. Scratch vectors are local, so calls share no state.
void packed_times_extremal_solvers(const double* H, const double* x, double* y, int n) {
  mat_vec_mult(H, x, y, n, 0, 0, 1.0, 0.0);
}

} // namespace

void opt_conjugate_residual_solve(double* x, const double* b, const double* H, int n, double tol) {
  if (n < 1) return;
  Vec R(b, b + n), Q(n), P(n), Z(n), W(n);
  // Starting from zero makes R = b the exact residual b + H x. With n = 1, H = 2, b = 4: Q = 8, a
  // = -32/64 = -0.5, x = -2 and R = 0.
  vec_fill(x, n, 0.0);
  double qq_prev = 0;
  for (int i = 0; i < n; ++i) {
    const double gg = vec_dot(R.data(), R.data(), n);
    if (gg <= 0) break;
    Z = R;
    packed_times_extremal_solvers(H, Z.data(), Q.data(), n);
    if (i > 0) {
      // Makes the new product orthogonal to the previous one. Z and Q get the same combination, so
      // Q stays equal to H Z without a second product.
      const double beta = -vec_dot(Q.data(), P.data(), n) / qq_prev;
      vec_axpy(Z.data(), W.data(), n, beta);
      vec_axpy(Q.data(), P.data(), n, beta);
    }
    const double qq = vec_dot(Q.data(), Q.data(), n);
    // A direction that H maps to zero cannot reduce the residual and would divide by zero below; x
    // keeps what it has so far.
    if (qq <= 0) break;
    const double zz = vec_dot(Z.data(), Z.data(), n);
    const double a = -vec_dot(Q.data(), R.data(), n) / qq;
    std::printf("it=%3d: g=%12.10lf d=%12.10lf c=%10.8lf\n", i, std::sqrt(gg), std::sqrt(zz), -a);
    vec_axpy(x, Z.data(), n, a);
    vec_axpy(R.data(), Q.data(), n, a);
    if (tol * tol >= a * a * zz) break;
    W = Z;
    P = Q;
    qq_prev = qq;
  }
  std::fflush(stdout);
}

namespace {

// Linearised state of one corrector pass at the trial point X + S.
struct SpherePass {
  // Refilled in every pass before inner_least_squares reads dfx, g, w and f; Hg, Jg and Hy serve
  // only to form w.
  Vec T, dfx, dfy, g, y, w, Hg, Jg, Hy;
  double f = 0, lambda = 0, gg = 0;
};

// Preconditioned conjugate-residual loop for min |U + Jac D| over D; Jac has
// the rows A + g w^T (A packed) and the sphere row df^T. Returns D.
Vec inner_least_squares(const Vec& U, const Vec& A, const SpherePass& p, int n, double tol) {
  const int m = n + 1;
  Vec D(n, 0.0), R = U, z(n), Zp(n, 0.0), q(m), Qp(m, 0.0);
  double b = mat_packed_gershgorin_max(A.data(), n);
  if (!(b > 0)) b = 1.0;  // no positive bound: unit scaling
  // For a squared distance |df|^2 = 4 f, so this is 1/|df|^2: f = 0.04 gives 6.25 = 1/0.4^2. It
  // scales the sphere residual into a step along df.
  const double sphere = p.f > 0 ? 0.25 / p.f : 0.0;
  double qq_prev = 0;
  for (int k = 0; k < n; ++k) {
    const double rr = vec_dot(R.data(), R.data(), m);
    if (rr <= 0) break;
    for (int i = 0; i < n; ++i) z[i] = R[i] / b + sphere * R[n] * p.dfx[i];
    packed_times_extremal_solvers(A.data(), z.data(), q.data(), n);
    // Applies the rank-one part g (w.z) directly, so the full unsymmetric matrix is never formed.
    vec_axpy(q.data(), p.g.data(), n, vec_dot(p.w.data(), z.data(), n));
    q[n] = vec_dot(p.dfx.data(), z.data(), n);
    if (k > 0) {
      const double beta = -vec_dot(q.data(), Qp.data(), m) / qq_prev;
      vec_axpy(z.data(), Zp.data(), n, beta);
      vec_axpy(q.data(), Qp.data(), m, beta);
    }
    const double qq = vec_dot(q.data(), q.data(), m);
    if (qq <= 0) break;
    const double zz = vec_dot(z.data(), z.data(), n);
    const double a = -vec_dot(q.data(), R.data(), m) / qq;
    std::printf("it=%3d: g=%12.10lf d=%12.10lf c=%10.8lf\n", k, std::sqrt(rr), std::sqrt(zz), -a);
    vec_axpy(D.data(), z.data(), n, a);
    vec_axpy(R.data(), q.data(), m, a);
    if (tol * tol >= a * a * zz) {
      std::printf("d+\n");
      break;
    }
    Zp = z;
    Qp = q;
    qq_prev = qq;
  }
  return D;
}

} // namespace

void opt_extremal_sphere_corrector(double* S, const double* X, const double* Xp, const double* G,
                                   const double* Y, const double* H, const double* J, int n,
                                   double R, double tol, double eps) {
  const int m = n + 1;
  SpherePass p;
  p.T.resize(n), p.dfx.resize(n), p.dfy.resize(n), p.g.resize(n), p.y.resize(n), p.w.resize(n);
  p.Hg.resize(n), p.Jg.resize(n), p.Hy.resize(n);
  const std::size_t packed = static_cast<std::size_t>(n) * (n + 1) / 2;
  Vec U(m), A(packed), Hs(n), Js(n);
  double prev = 0, last = 0;
  bool converged = false;
  for (int r = 0; r < 8; ++r) {
    const double ss = vec_dot(S, S, n);
    for (int i = 0; i < n; ++i) p.T[i] = X[i] + S[i];
    Vec Tc = p.T;  // the search must not move the trial point
    mol_superpose(&p.f, p.dfx.data(), p.dfy.data(), Tc.data(), Xp, nullptr, n / 3, 0);
    packed_times_extremal_solvers(H, S, Hs.data(), n);
    packed_times_extremal_solvers(J, S, Js.data(), n);
    for (int i = 0; i < n; ++i) p.g[i] = G[i] + Hs[i], p.y[i] = Y[i] + Js[i];
    p.gg = vec_dot(p.g.data(), p.g.data(), n);
    // This quotient minimises |y - lambda g|, so the first n residuals vanish exactly when y is
    // parallel to g.
    p.lambda = p.gg > 0 ? vec_dot(p.g.data(), p.y.data(), n) / p.gg : 0.0;
    for (int i = 0; i < n; ++i) U[i] = p.y[i] - p.lambda * p.g[i];
    // f is compared with the square of R, so it is a squared distance.
    U[n] = p.f - R * R;
    const double uu = vec_dot(U.data(), U.data(), m);
    std::printf("It=%2d: x=%12.10lf y=%12.10lf d=%12.10lf\n", r, std::sqrt(ss), std::sqrt(uu), last);
    if (converged) {
      std::printf("conv.\n");
      break;
    }
    // uu is a squared norm: with eps = 0.01, a fall from 4 to 3.97 gains 0.03 <= 0.04 and stops. S
    // keeps the last correction.
    if (r > 0 && prev - uu <= eps * prev) {
      std::printf("u\n");
      break;
    }
    prev = uu;
    // Rows of the Jacobian: A + g w^T and df^T, w = -grad(lambda).
    for (std::size_t k = 0; k < packed; ++k) A[k] = J[k] - p.lambda * H[k];
    packed_times_extremal_solvers(J, p.g.data(), p.Jg.data(), n);
    packed_times_extremal_solvers(H, p.y.data(), p.Hy.data(), n);
    packed_times_extremal_solvers(H, p.g.data(), p.Hg.data(), n);
    for (int i = 0; i < n; ++i)
      p.w[i] = p.gg > 0 ? -(p.Jg[i] + p.Hy[i] - 2 * p.lambda * p.Hg[i]) / p.gg : 0.0;
    const Vec D = inner_least_squares(U, A, p, n, tol);
    vec_axpy(S, D.data(), n, 1.0);
    const double dd = vec_dot(D.data(), D.data(), n);
    last = std::sqrt(dd);
    // Acted on in the next pass, after the residual at the corrected S has been evaluated and
    // printed.
    converged = dd <= tol * tol;
  }
  std::fflush(stdout);
}

} // namespace talvero
