// Superposition of geometries by trust-radius Newton steps in rotation
// parameters.
#include "molecule/superposition.hpp"

#include "molecule/point_sets.hpp"
#include "numeric/kernels/trust_steps.hpp"
#include "numeric/linear_algebra/jacobi.hpp"
#include "numeric/linear_algebra/orbital_projections.hpp"

#include <cmath>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

// Bounds the stack array Dx in mol_superpose_objective; the parameter Hessian needs nine matrices,
// three first and six second derivatives.
constexpr int kMaxMatrices = 16;
constexpr int kMaxOuter = 12;
constexpr int kMaxTrials = 4;
// Serves both as the relative rise of f that a step may cause and as the absolute step length that
// ends the search.
constexpr double kTol = 1e-8;

inline double weight_superposition(const double* w, int i) { return w ? w[i] : 1.0; }

double centroid_superposition(double* c, const double* P, const double* w, int n) {
  double W = 0.0;
  c[0] = c[1] = c[2] = 0.0;
  for (int i = 0; i < n; ++i) {
    const double wi = weight_superposition(w, i);
    W += wi;
    for (int a = 0; a < 3; ++a) c[a] += wi * P[3 * i + a];
  }
  // The division is unguarded: the callers return first for n < 1, and the weights must not sum to
  // zero.
  for (int a = 0; a < 3; ++a) c[a] /= W;
  return W;
}

// y must not overlap x, because y[0] is written before x[0] is read for y[1].
inline void mat3_apply(double* y, const double* M, const double* x) {
  for (int a = 0; a < 3; ++a) y[a] = M[a] * x[0] + M[3 + a] * x[1] + M[6 + a] * x[2];
}

// Rotation matrix, first and second parameter derivatives at r = 0 about q.
void rotation_at_origin(double* mats, double* U, const double* q) {
  // The basis is rebuilt with q as column 0, so r = 0 stands for q itself. Expanding there keeps
  // sqrt(1 - |r|^2) away from its singular end at |r| = 1.
  orth_complement_basis(U, q, 4);
  const double r0[3] = {0.0, 0.0, 0.0};
  mol_rotation_from_params(mats, nullptr, U, r0, 2);
}

// f, gradient and full Hessian in the parameters at r = 0 about q.
void value_gradient_hessian(double* f, double* g, double* H, double* mats, double* U,
                            const double* q, const double* X, const double* Y, const double* w,
                            int n) {
  rotation_at_origin(mats, U, q);
  double g9[9], gn[6];
  // All nine derivative matrices are contracted with the residual, but only the first three enter
  // the Gauss-Newton products. g9[0..2] is thus the gradient and g9[3..8] the curvature part from
  // the second derivatives.
  mol_superpose_objective(f, g9, gn, X, Y, w, mats, mats + 9, n, 9, 3);
  for (int k = 0; k < 3; ++k) g[k] = g9[k];
  // Both parts share the packed order (0,0), (1,0), (1,1), (2,0), (2,1), (2,2), so they add
  // element by element; (2,1) is gn[4] + g9[7].
  for (int p = 0; p < 6; ++p) H[p] = gn[p] + g9[3 + p];
}

// The Newton search from the identity; q receives the final quaternion.
// Returns 0 when the last step was at most 1e-8 long, else -1.
int superpose_search(double* q, const double* X, const double* Y, const double* w, int n) {
  q[0] = q[1] = q[2] = 0.0;
  q[3] = 1.0;
  double mats[90], U[16], R[9];
  double sigma = 1.0;
  for (int outer = 0; outer < kMaxOuter; ++outer) {
    double f, g[3], H[6], V[9], lam[3];
    value_gradient_hessian(&f, g, H, mats, U, q, X, Y, w, n);
    eig_jacobi(H, V, lam, 3, 0);
    double gp[3];
    // The gradient is taken into the eigenvectors of H, where the three step components decouple;
    // the step is turned back with V below.
    for (int k = 0; k < 3; ++k) gp[k] = V[3 * k] * g[0] + V[3 * k + 1] * g[1] + V[3 * k + 2] * g[2];
    // The bound starts at 0.5 in each outer iteration. As |r| is the sine of half the turning
    // angle, a step of length 0.5 turns by 60 degrees.
    double rho = 0.5;
    bool converged = false;
    for (int trial = 0; trial < kMaxTrials; ++trial) {
      double s[3];
      vec_trust_step_diag(s, gp, lam, nullptr, nullptr, 3, rho);
      sigma = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
      double r[3];
      for (int a = 0; a < 3; ++a) r[a] = V[a] * s[0] + V[3 + a] * s[1] + V[6 + a] * s[2];
      // Each trial overwrites q, while U keeps the expansion point. A shorter trial therefore
      // starts again from the same place and not from the rejected one.
      mol_rotation_from_params(R, q, U, r, 0);
      double fnew;
      mol_superpose_objective(&fnew, nullptr, nullptr, X, Y, w, R, nullptr, n, 0, 0);
      // A rise within rounding counts as success: with f = 2 the new value may exceed it by 2e-8.
      if (fnew - f <= kTol * f) break;
      // A step this short that still raises f shows only rounding noise, so the search has
      // arrived.
      if (sigma <= kTol) {
        converged = true;
        break;
      }
      // After the fourth trial the step stays in q even though f rose, and the next outer
      // iteration expands there.
      if (trial == kMaxTrials - 1) break;
      // Halving the length actually taken, not the old bound, makes the bound bite even if the
      // step lay inside it: a rejected step of 0.2 under rho = 0.5 gives 0.1.
      rho = 0.5 * sigma;
    }
    if (converged || sigma <= kTol) break;
  }
  return sigma <= kTol ? 0 : -1;
}

} // namespace

void mol_superpose_objective(double* f, double* grad, double* hess, const double* X,
                             const double* Y, const double* weights, const double* R,
                             const double* D, int n, int count, int h) {
  // The clamps must run in this order. The Hessian uses the products Dx of the first h matrices,
  // which are formed only for k < count, so h may not exceed the final count; without grad, hess
  // is not written either.
  if (!grad) count = 0;
  if (!hess) h = 0;
  if (count > kMaxMatrices) count = kMaxMatrices;
  if (h > count) h = count;
  *f = 0.0;
  for (int k = 0; k < count; ++k) grad[k] = 0.0;
  for (int p = 0; p < h * (h + 1) / 2; ++p) hess[p] = 0.0;
  if (n < 1) return;
  double cx[3], cy[3];
  centroid_superposition(cx, X, weights, n);
  centroid_superposition(cy, Y, weights, n);
  double sum = 0.0;
  double Dx[kMaxMatrices][3];
  for (int i = 0; i < n; ++i) {
    const double wi = weight_superposition(weights, i);
    const double x[3] = {X[3 * i] - cx[0], X[3 * i + 1] - cx[1], X[3 * i + 2] - cx[2]};
    double d[3];
    mat3_apply(d, R, x);
    for (int a = 0; a < 3; ++a) d[a] -= Y[3 * i + a] - cy[a];
    sum += wi * (d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    for (int k = 0; k < count; ++k) {
      mat3_apply(Dx[k], D + 9 * k, x);
      grad[k] += 2.0 * wi * (Dx[k][0] * d[0] + Dx[k][1] * d[1] + Dx[k][2] * d[2]);
    }
    // Runs after the loop over k has filled Dx for this point; p walks the lower triangle row by
    // row.
    for (int j = 0, p = 0; j < h; ++j)
      for (int k = 0; k <= j; ++k, ++p)
        hess[p] += 2.0 * wi * (Dx[j][0] * Dx[k][0] + Dx[j][1] * Dx[k][1] + Dx[j][2] * Dx[k][2]);
  }
  *f = sum;
}

void mol_superpose_objective_grad(double* f, double* grad, double* hess, double* grad_x,
                                  double* grad_y, const double* X, const double* Y,
                                  const double* weights, const double* R, const double* D, int n,
                                  int count, int h) {
  mol_superpose_objective(f, grad, hess, X, Y, weights, R, D, n, count, h);
  // With n < 1 the point gradients are left untouched. grad_y must be given whenever grad_x is.
  if (!grad_x || n < 1) return;
  double cx[3], cy[3];
  const double W = centroid_superposition(cx, X, weights, n);
  centroid_superposition(cy, Y, weights, n);
  double sx[3] = {0.0, 0.0, 0.0}, sy[3] = {0.0, 0.0, 0.0};
  for (int i = 0; i < n; ++i) {
    const double wi = weight_superposition(weights, i);
    const double x[3] = {X[3 * i] - cx[0], X[3 * i + 1] - cx[1], X[3 * i + 2] - cx[2]};
    double d[3];
    mat3_apply(d, R, x);
    for (int a = 0; a < 3; ++a) d[a] -= Y[3 * i + a] - cy[a];
    for (int a = 0; a < 3; ++a) {
      const double gy = -2.0 * wi * d[a];
      // The residual lies in the frame of Y, and R^T takes it back to that of X. R counts as
      // constant here, which is exact at the optimum, where f does not change to first order with
      // the rotation.
      const double gx = 2.0 * wi * (R[3 * a] * d[0] + R[3 * a + 1] * d[1] + R[3 * a + 2] * d[2]);
      grad_y[3 * i + a] = gy;
      grad_x[3 * i + a] = gx;
      sy[a] += gy;
      sx[a] += gx;
    }
  }
  // The centroids move with every point.
  for (int i = 0; i < n; ++i) {
    // In exact arithmetic sx and sy vanish; the subtraction clears their rounding remainder, so no
    // net force on the centroid is left.
    const double fi = weight_superposition(weights, i) / W;
    for (int a = 0; a < 3; ++a) {
      grad_x[3 * i + a] -= fi * sx[a];
      grad_y[3 * i + a] -= fi * sy[a];
    }
  }
}

void mol_rotate_about_centroid(double* X, const double* weights, const double* R, int n) {
  if (n < 1) return;
  double c[3];
  centroid_superposition(c, X, weights, n);
  for (int i = 0; i < n; ++i) {
    // The copy allows the result to be written straight over the input point.
    const double x[3] = {X[3 * i] - c[0], X[3 * i + 1] - c[1], X[3 * i + 2] - c[2]};
    mat3_apply(X + 3 * i, R, x);
  }
}

void mol_rotate_by_quaternion(double* X, const double* weights, const double* q, int n) {
  double R[9];
  mol_quaternion_to_matrix(R, q);
  mol_rotate_about_centroid(X, weights, R, n);
}

void mol_superpose_at_params(double* f, double* grad, double* hess, double* grad_x, double* grad_y,
                             const double* X, const double* Y, const double* weights,
                             double* quaternion, const double* basis, const double* r, int n) {
  double mats[90];
  // Only the derivatives that are needed get built: a Hessian takes order 2 and nine matrices, a
  // gradient alone order 1 and three, a bare value none.
  const int order = hess ? 2 : (grad ? 1 : 0);
  mol_rotation_from_params(mats, quaternion, basis, r, order);
  const int count = order == 2 ? 9 : (order == 1 ? 3 : 0);
  double g9[9], gn[6];
  // The local g9 is passed even if the caller wants only the Hessian, since the objective drops
  // hess when its gradient is null and g9[3..8] is needed below.
  mol_superpose_objective_grad(f, count ? g9 : nullptr, hess ? gn : nullptr, grad_x, grad_y, X, Y,
                               weights, mats, mats + 9, n, count, hess ? 3 : 0);
  if (grad)
    for (int k = 0; k < 3; ++k) grad[k] = g9[k];
  if (hess)
    for (int p = 0; p < 6; ++p) hess[p] = gn[p] + g9[3 + p];
}

int mol_superpose(double* f, double* grad_x, double* grad_y, double* X, const double* Y,
                  const double* weights, int n, int apply) {
  double q[4];
  // A status of -1 does not stop the work: X, f and the gradients are still produced from the last
  // quaternion reached.
  const int status = superpose_search(q, X, Y, weights, n);
  if (apply) {
    mol_rotate_by_quaternion(X, weights, q, n);
    // X now holds the rotated points, so q returns to the identity to avoid a second turn. grad_x
    // then belongs to the new X.
    q[0] = q[1] = q[2] = 0.0;
    q[3] = 1.0;
  }
  double mats[90], U[16];
  // Only the first matrix, the rotation of q, is used; with count 0 the derivatives behind it are
  // ignored.
  rotation_at_origin(mats, U, q);
  mol_superpose_objective_grad(f, nullptr, nullptr, grad_x, grad_y, X, Y, weights, mats, nullptr, n,
                               0, 0);
  return status;
}

void mol_superpose_value(double* f, const double* X, const double* Y, const double* weights,
                         int n) {
  double q[4], R[9];
  // The status is dropped, so f may come from a search that ended without converging.
  superpose_search(q, X, Y, weights, n);
  double mats[90], U[16];
  rotation_at_origin(mats, U, q);
  for (int k = 0; k < 9; ++k) R[k] = mats[k];
  mol_superpose_objective(f, nullptr, nullptr, X, Y, weights, R, nullptr, n, 0, 0);
}

void mol_superpose_check_params(const double* X, const double* Y, const double* weights,
                                const double* basis, const double* r, int n) {
  const char label[3] = {'x', 'y', 'z'};
  const double h = 1e-4;
  double f, g[3], H[6];
  mol_superpose_at_params(&f, g, H, nullptr, nullptr, X, Y, weights, nullptr, basis, r, n);
  std::printf("f=%15.8lf\n", f);
  for (int c = 0; c < 3; ++c) {
    double rp[3] = {r[0], r[1], r[2]}, rm[3] = {r[0], r[1], r[2]};
    rp[c] += h;
    rm[c] -= h;
    double fp, fm, gp[3], gm[3];
    mol_superpose_at_params(&fp, gp, nullptr, nullptr, nullptr, X, Y, weights, nullptr, basis, rp,
                            n);
    mol_superpose_at_params(&fm, gm, nullptr, nullptr, nullptr, X, Y, weights, nullptr, basis, rm,
                            n);
    // 5e3 is 1 / (2h) for h = 1e-4. The bracket shows the analytic value minus the numerical one.
    std::printf("f%c: %15.8lf (%15.8lf)\n", label[c], g[c], g[c] - (fp - fm) * 5e3);
    for (int b = 0; b < 3; ++b) {
      const int hi = b > c ? b : c, lo = b > c ? c : b;
      const double hcb = H[hi * (hi + 1) / 2 + lo];
      // Second derivatives are compared with differences of the analytic gradient, which loses
      // fewer digits than differencing f twice.
      std::printf("f%c%c: %15.8lf (%15.8lf)\n", label[c], label[b], hcb,
                  hcb - (gp[b] - gm[b]) * 5e3);
    }
  }
}

void mol_superpose_check_coords(const double* X, const double* Y, const double* weights, int n) {
  if (n < 1) return;
  // The shifts are made on copies, so the caller's geometries stay as they are.
  std::vector<double> x(X, X + 3 * n), y(Y, Y + 3 * n), gx(3 * n), gy(3 * n);
  double f;
  // apply is 0 because x must keep its orientation; the gradients have to belong to the same
  // points that are shifted below.
  mol_superpose(&f, gx.data(), gy.data(), x.data(), y.data(), weights, n, 0);
  std::printf("f=%15.8lf\n", f);
  const double h = 1e-4;
  double worst = 0.0;
  for (int set = 0; set < 2; ++set) {
    std::vector<double>& v = set == 0 ? x : y;
    const std::vector<double>& g = set == 0 ? gx : gy;
    for (int i = 0; i < 3 * n; ++i) {
      const double keep = v[i];
      double fp, fm;
      v[i] = keep + h;
      // Every shift repeats the whole search, 12 n times in all, so the difference includes the
      // response of the rotation. It can still match gradients taken at fixed R, because that
      // response has no first-order effect at the minimum.
      mol_superpose_value(&fp, x.data(), y.data(), weights, n);
      v[i] = keep - h;
      mol_superpose_value(&fm, x.data(), y.data(), weights, n);
      v[i] = keep;
      const double diff = g[i] - (fp - fm) * 5e3;
      if (std::fabs(diff) > worst) worst = std::fabs(diff);
      // In the label, a marks coordinates of X and b those of Y; i counts single coordinates, so
      // point i / 3 and axis i % 3.
      std::printf("fx%c:%3d: %12.8lf (%12.8lf)\n", set == 0 ? 'a' : 'b', i, g[i], diff);
    }
  }
  std::printf("fxmax=%5.0e\n", worst);
}

} // namespace talvero
