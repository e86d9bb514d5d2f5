/*
 * Corrects a packed Hessian so that it better reproduces observed gradient changes, either from
 * one Cartesian pair or from a series of geometries compared in internal coordinates. Both routes
 * first form the Hessian's image of the step, check the vectors, apply a damped BFGS or a full
 * symmetric correction through symmetric rank updates, and check the result. The damping is
 * decided from dot products alone, so both routes share it. In a series, each pair works on the
 * Hessian left by the pair before, so the order of the geometries affects the outcome.
 */
#include "geometry/optimize/hessian_update.hpp"

#include "geometry/coordinates/ic_hessian.hpp"
#include "geometry/coordinates/ic_transforms.hpp"
#include "geometry/coordinates/internal_coordinates.hpp"
#include "geometry/optimize/optimizer_output.hpp"
#include "molecule/geometry_helpers.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/matrix_vector.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

// Every Hessian update checks what it is made of and what it makes: a
// number that is not finite stops the run (opt_require_finite).
void require_finite_pair(const double* s, const double* y, const double* z, int n) {
  opt_require_finite(s, n, "the step of the Hessian update");
  opt_require_finite(y, n, "the gradient change of the Hessian update");
  opt_require_finite(z, n, "the Hessian's image of the step in the Hessian update");
}

void require_finite_result(const double* H, int n) {
  // The packed triangle has n(n+1)/2 elements, 45 for n = 9; the cast comes first so that the
  // product is formed in 64 bits.
  opt_require_finite(H, static_cast<std::int64_t>(n) * (n + 1) / 2, "the updated Hessian");
}

} // namespace

void path_hessian_update(double* H, const double* s, const double* y, int n, int flag) {
  if (n < 1) return;
  std::vector<double> z(static_cast<std::size_t>(n));
  // z is taken from the Hessian before any change; both correction terms below rely on that old
  // image.
  mat_vec_mult(H, s, z.data(), n, 0, 0, 1.0, 0.0);
  require_finite_pair(s, y, z.data(), n);
  if (flag == 0) {
    const path_update_dots d = path_update_dots_of(s, y, z.data(), n);
    // A positive share has s.y and s.z != 0 (or z = 0).
    const double share = path_update_share(d);
    if (share > 0.0) {
      mat_rank_update(H, y, y, n, n, 0, share / d.sy, 1.0);
      if (d.sz != 0.0) mat_rank_update(H, z.data(), z.data(), n, n, 0, -share / d.sz, 1.0);
      require_finite_result(H, n);
    }
    return;
  }
  const double ss = vec_dot(s, s, n);
  if (ss == 0.0) return;
  std::vector<double> r(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) r[i] = y[i] - z[i];
  const double sr = vec_dot(s, r.data(), n);
  // (alpha/2)(x y^T + y x^T) with alpha = 2/(s.s) gives (s r^T + r s^T)/(s.s).
  mat_rank_update(H, s, r.data(), n, n, 0, 2.0 / ss, 1.0);
  // Takes away the part along s that the symmetric term counts twice, so that the new H maps s
  // exactly onto y: z + r + s (s.r)/(s.s) - s (s.r)/(s.s) = y.
  mat_rank_update(H, s, s, n, n, 0, -sr / (ss * ss), 1.0);
  require_finite_result(H, n);
}

namespace {

double smooth_step_hessian_update(double c, path_update_ramp r) {
  if (c <= r.none) return 0.0;
  if (c >= r.full) return 1.0;
  const double t = (c - r.none) / (r.full - r.none);
  return t * t * (3.0 - 2.0 * t);
}

} // namespace

path_update_dots path_update_dots_of(const double* s, const double* y, const double* z, int n) {
  path_update_dots d;
  d.ss = vec_dot(s, s, n);
  d.sy = vec_dot(s, y, n);
  d.yy = vec_dot(y, y, n);
  d.sz = vec_dot(s, z, n);
  d.zz = vec_dot(z, z, n);
  return d;
}

// Example: s.y < 0 with |c_y| = 0.055 lies midway between 0.01 and 0.1, so t = 0.5 and the first
// factor is 0.5; with |c_z| = 0.5 the second is 1 and half the update is applied.
double path_update_share(const path_update_dots& d) {
  // Written as negated comparisons so that a NaN also gives 0; these tests keep the divisor of the
  // cosine above zero.
  if (!(d.ss > 0.0) || !(d.yy > 0.0)) return 0.0;
  const double cy = std::abs(d.sy) / std::sqrt(d.ss * d.yy);
  double share = smooth_step_hessian_update(
      cy, d.sy < 0.0 ? kPathUpdateNegativeCurvature : kPathUpdatePositiveCurvature);
  if (d.zz > 0.0) {
    const double cz = std::abs(d.sz) / std::sqrt(d.ss * d.zz);
    share *= smooth_step_hessian_update(
        cz, d.sz > 0.0 ? kPathUpdateRemovedCurvature : kPathUpdatePositiveCurvature);
  }
  return share;
}

void path_hessian_update_internal(double* H, const double* X, const double* G, const double* W,
                                  const int* K, int n, int NK, int npts, int flag,
                                  const ic_geometry_derivs* last) {
  if (npts < 2 || NK < 1 || n < 1) return;
  using Vec = std::vector<double>;
  const std::size_t nk = static_cast<std::size_t>(NK);
  // Values and internal gradients of every point; derivatives of the last.
  std::vector<Vec> q(npts, Vec(nk)), g(npts, Vec(nk));
  Vec B(12 * nk), D2(78 * nk);
  // These point at the last geometry's derivatives: the caller's if passed, else the local
  // buffers, which each point overwrites and the last one, evaluated at the end of the loop,
  // leaves filled.
  const double* Bl = B.data();
  const double* D2l = D2.data();
  for (int i = 0; i < npts; ++i) {
    const double* x = X + static_cast<long long>(i) * n;
    const bool at_last = i + 1 == npts;
    if (at_last && last) {
      std::copy(last->q, last->q + nk, q[i].begin());
      Bl = last->B;
      D2l = last->D2;
    } else {
      // Second derivatives only where they are used: at the last point.
      ic_evaluate(q[i].data(), B.data(), at_last ? D2.data() : nullptr, x, K);
    }
    // Each gradient is converted with the B-matrix of its own geometry, whereas the steps and
    // changes below are all carried back with the last one.
    ic_internal_gradient(g[i].data(), G + static_cast<long long>(i) * n, x, at_last ? Bl : B.data(),
                         W, K, n, NK);
  }
  const double* x_last = X + static_cast<long long>(npts - 1) * n;
  const double* g_last = G + static_cast<long long>(npts - 1) * n;
  Vec dq(nk), dg(nk), hq(nk), s(n), y(n), z(n);
  for (int j = 1; j < npts; ++j) {
    for (std::size_t c = 0; c < nk; ++c) {
      dq[c] = q[j][c] - q[j - 1][c];
      dg[c] = g[j][c] - g[j - 1][c];
    }
    // Without this a torsion passing from 3.1 to -3.1 would count as a step of -6.2 instead of
    // about 0.08.
    mol_wrap_torsions(dq.data(), K);
    // Evaluated inside the loop because the previous pair has already changed H.
    ic_hessian_vector_product(hq.data(), dq.data(), H, g_last, nullptr, x_last, Bl, D2l, W, K, n,
                              NK);
    std::fill(s.begin(), s.end(), 0.0);
    std::fill(y.begin(), y.end(), 0.0);
    std::fill(z.begin(), z.end(), 0.0);
    ic_bmatrix_multiply(Bl, s.data(), dq.data(), K, 1);
    ic_bmatrix_multiply(Bl, y.data(), dg.data(), K, 1);
    ic_bmatrix_multiply(Bl, z.data(), hq.data(), K, 1);
    // The curvatures and the share come from the internal vectors; s, y and z only carry the
    // correction to Cartesian form.
    const double dd = vec_dot(dq.data(), dq.data(), NK);
    const double gd = vec_dot(dg.data(), dq.data(), NK);
    const double hd = vec_dot(hq.data(), dq.data(), NK);
    double residual = 0.0;
    for (std::size_t c = 0; c < nk; ++c) residual += (dg[c] - hq[c]) * (dg[c] - hq[c]);
    require_finite_pair(s.data(), y.data(), z.data(), n);
    if (flag == 0) {
      path_update_dots dots;
      dots.ss = dd;
      dots.sy = gd;
      dots.yy = vec_dot(dg.data(), dg.data(), NK);
      dots.sz = hd;
      dots.zz = vec_dot(hq.data(), hq.data(), NK);
      // A positive share has s.y and s.z != 0 (or z = 0).
      const double share = path_update_share(dots);
      if (share > 0.0) {
        mat_rank_update(H, y.data(), y.data(), n, n, 0, share / gd, 1.0);
        if (hd != 0.0) mat_rank_update(H, z.data(), z.data(), n, n, 0, -share / hd, 1.0);
      }
    } else if (dd != 0.0) {
      // Two calls, with y and with -z, together add (s r^T + r s^T)/(dq.dq) for r = y - z, without
      // forming r.
      mat_rank_update(H, s.data(), y.data(), n, n, 0, 2.0 / dd, 1.0);
      mat_rank_update(H, s.data(), z.data(), n, n, 0, -2.0 / dd, 1.0);
      mat_rank_update(H, s.data(), s.data(), n, n, 0, -(gd - hd) / (dd * dd), 1.0);
    }
    require_finite_result(H, n);
    // The residual was taken before the update, so it shows how well the Hessian predicted this
    // pair, not how well it fits now.
    std::printf(" Hessian update: |dG| = %8.6lf, |dG - HdX| = %10.8lf\n",
                std::sqrt(vec_dot(dg.data(), dg.data(), NK)), std::sqrt(residual));
  }
}

} // namespace talvero
