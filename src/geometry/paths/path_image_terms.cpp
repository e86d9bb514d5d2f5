/*
 * Computes the projected gradient and segment lengths of a path image, and on request their
 * derivatives. Internal-coordinate differences to the neighbours are carried into Cartesian space
 * through the inverse metric at the image, and the resulting tangent is projected out of the
 * gradient. Derivatives with respect to the image come from repeating that whole evaluation at
 * displaced geometries. Those for a neighbour are assembled from its own B matrix, since moving it
 * leaves the image's metric unchanged. Both routes use the same internal-coordinate list, so the
 * differences stay comparable element by element.
 */
#include "geometry/paths/path_image_terms.hpp"

#include "geometry/coordinates/internal_coordinates.hpp"
#include "molecule/geometry_helpers.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace talvero {

namespace {

using Vec = std::vector<double>;

// Displacement of one image coordinate, in bohr, for the central differences of D0, dLm_x and
// dLp_x.
constexpr double kStepPathImageTerms = 1e-5;

// G^-1 (full v x v) of the metric B^T W B plus the outer products of the
// mass-weighted rigid-body vectors at x.
Vec inverse_metric(const double* B, const path_image_input& in, const double* x) {
  // Internal coordinates do not change under translation or rotation, so B^T W B alone is singular
  // along those motions. The six rigid-body outer products added below fill these directions and
  // let the sum be inverted.
  const int v = in.v, A = v / 3;
  Vec G(static_cast<std::size_t>(v) * v, 0.0);
  ic_cartesian_metric_btwb(G.data(), B, B, in.W, in.list, v, in.w, 1);
  double c[3] = {0, 0, 0}, M = 0;
  for (int a = 0; a < A; ++a) {
    // The mass of an atom is read from its first component only, so the three entries of m for one
    // atom have to agree.
    M += in.m[3 * a];
    for (int j = 0; j < 3; ++j) c[j] += in.m[3 * a] * x[3 * a + j];
  }
  // A total mass of zero divides by one instead, which keeps the centre finite.
  for (double& cj : c) cj /= M > 0 ? M : 1.0;
  Vec r(v);
  for (int k = 0; k < 6; ++k) {
    std::fill(r.begin(), r.end(), 0.0);
    for (int a = 0; a < A; ++a) {
      const double ma = in.m[3 * a];
      if (k < 3) {
        r[3 * a + k] = ma;
      } else {
        // Rotation about axis j leaves component j at zero. For k = 3 the axis is x, so j = 0, j1
        // = 1, j2 = 2, and the atom gets ma * (0, -(z - cz), y - cy).
        const int j = k - 3, j1 = (j + 1) % 3, j2 = (j + 2) % 3;
        // e_j x (x_a - c)
        r[3 * a + j2] = ma * (x[3 * a + j1] - c[j1]);
        r[3 * a + j1] = -ma * (x[3 * a + j2] - c[j2]);
      }
    }
    for (int i = 0; i < v; ++i)
      for (int l = 0; l < v; ++l) G[static_cast<std::size_t>(i) * v + l] += r[i] * r[l];
  }
  Vec P(static_cast<std::size_t>(v) * (v + 1) / 2);
  // The eigen-solver takes the lower triangle packed by rows, where element (i, l) with l <= i
  // sits at i(i+1)/2 + l; element (2, 1) is at 4.
  for (int i = 0; i < v; ++i)
    for (int l = 0; l <= i; ++l) P[static_cast<std::size_t>(i) * (i + 1) / 2 + l] = G[static_cast<std::size_t>(i) * v + l];
  Vec V(static_cast<std::size_t>(v) * v), lam(v), Gi(static_cast<std::size_t>(v) * v, 0.0);
  eig_sym(P.data(), V.data(), lam.data(), v);
  for (int k = 0; k < v; ++k) {
    // An eigenvalue of exactly zero has no inverse and its direction is dropped. Taking the
    // magnitude of the others keeps the inverse free of negative directions when rounding turns a
    // tiny eigenvalue negative.
    if (lam[k] == 0) continue;
    const double* e = V.data() + static_cast<std::size_t>(k) * v;
    const double f = 1 / std::abs(lam[k]);
    for (int i = 0; i < v; ++i)
      for (int l = 0; l < v; ++l) Gi[static_cast<std::size_t>(i) * v + l] += f * e[i] * e[l];
  }
  return Gi;
}

struct ImageValues {
  Vec gperp;
  double Lm = 0, Lp = 0;
};

// Cartesian image G^-1 B^T W d.
Vec image_of(const Vec& Gi, const double* B, const path_image_input& in, const Vec& d) {
  Vec wd(in.w), b(in.v, 0.0), t(in.v, 0.0);
  // The weights go on before the product with B^T; the last argument 1 selects that transposed
  // product, while 0 further down selects B times a Cartesian vector.
  for (int k = 0; k < in.w; ++k) wd[k] = in.W[k] * d[k];
  ic_bmatrix_multiply(B, b.data(), wd.data(), in.list, 1);
  for (int i = 0; i < in.v; ++i) {
    double s = 0;
    for (int l = 0; l < in.v; ++l) s += Gi[static_cast<std::size_t>(i) * in.v + l] * b[l];
    t[i] = s;
  }
  return t;
}

// The terms at x, xm, xp with gradient g. Gi and the values at x are
// reused when given (displacements of a neighbour only).
ImageValues values_path_image_terms(const path_image_input& in, const double* x, const double* g, const double* xm,
                   const double* xp, const Vec* Gi_in, const Vec* B_in, const Vec* q_in) {
  const int v = in.v, w = in.w;
  Vec q(w), B(12 * static_cast<std::size_t>(w));
  if (q_in != nullptr) {
    q = *q_in, B = *B_in;
  } else {
    ic_evaluate(q.data(), B.data(), nullptr, x, in.list);
  }
  const Vec Gi = Gi_in != nullptr ? *Gi_in : inverse_metric(B.data(), in, x);
  Vec dm(w, 0.0), dp(w, 0.0), qn(w), t(w);
  // Both differences point forward along the path, q - q(previous) and q(next) - q, so their sum
  // spans from one neighbour to the other. A missing neighbour contributes zeros, which leaves a
  // one-sided tangent. Torsions are periodic, so each difference is wrapped before the sum is
  // taken.
  if (in.has_prev) {
    ic_evaluate(qn.data(), nullptr, nullptr, xm, in.list);
    for (int k = 0; k < w; ++k) dm[k] = q[k] - qn[k];
    mol_wrap_torsions(dm.data(), in.list);
  }
  if (in.has_next) {
    ic_evaluate(qn.data(), nullptr, nullptr, xp, in.list);
    for (int k = 0; k < w; ++k) dp[k] = qn[k] - q[k];
    mol_wrap_torsions(dp.data(), in.list);
  }
  for (int k = 0; k < w; ++k) t[k] = dm[k] + dp[k];
  ImageValues r;
  const Vec tau = image_of(Gi, B.data(), in, t);
  // Length of an internal difference after its transfer to Cartesian space, with the weights m
  // inside the square root.
  auto length = [&](const Vec& d) {
    const Vec u = image_of(Gi, B.data(), in, d);
    double s = 0;
    for (int i = 0; i < v; ++i) s += in.m[i] * u[i] * u[i];
    return std::sqrt(s);
  };
  r.Lm = in.has_prev ? length(dm) : 0.0;
  r.Lp = in.has_next ? length(dp) : 0.0;
  r.gperp.assign(g, g + v);
  if (in.mode != 0) {
    double s = 0, gt = 0;
    // The part removed is c * m * tau with c = (g.tau) / (tau.m.tau), which makes gperp.tau
    // vanish. For m = (2, 1), g = (3, 4), tau = (1, 0): s = 2, gt = 3, c = 1.5, and gperp = (3 -
    // 1.5 * 2, 4) = (0, 4).
    for (int i = 0; i < v; ++i) s += in.m[i] * tau[i] * tau[i], gt += g[i] * tau[i];
    const double c = s > 0 ? gt / s : 0.0;  // no tangent without neighbours
    for (int i = 0; i < v; ++i) r.gperp[i] -= c * in.m[i] * tau[i];
  }
  return r;
}

inline double packed_at_path_image_terms(const double* H, int i, int j) {
  return i >= j ? H[static_cast<std::size_t>(i) * (i + 1) / 2 + j] : H[static_cast<std::size_t>(j) * (j + 1) / 2 + i];
}

} // namespace

void path_ic_image_terms(path_image_output& out, const path_image_input& in) {
  const int v = in.v;
  const ImageValues r0 = values_path_image_terms(in, in.x, in.g, in.xm, in.xp, nullptr, nullptr, nullptr);
  std::copy(r0.gperp.begin(), r0.gperp.end(), out.gperp);
  out.Lm = r0.Lm, out.Lp = r0.Lp;
  if (out.D0 == nullptr) return;
  const std::size_t vv = static_cast<std::size_t>(v) * v;
  // The blocks of a missing neighbour are skipped later and keep these zeros, so the caller can
  // add them without testing for the neighbour.
  std::fill(out.D0, out.D0 + vv, 0.0);
  std::fill(out.Dm, out.Dm + vv, 0.0);
  std::fill(out.Dp, out.Dp + vv, 0.0);
  std::fill(out.dLm_x, out.dLm_x + v, 0.0);
  std::fill(out.dLp_x, out.dLp_x + v, 0.0);
  std::fill(out.dLm_xm, out.dLm_xm + v, 0.0);
  std::fill(out.dLp_xp, out.dLp_xp + v, 0.0);
  // Displacements of the image: the gradient follows through H.
  Vec x(in.x, in.x + v), g(in.g, in.g + v);
  // Every coordinate costs two complete evaluations, each with its own metric and diagonalisation,
  // because moving the image changes q, B and the inverse metric together.
  for (int a = 0; a < v; ++a) {
    ImageValues rs[2];
    for (int side = 0; side < 2; ++side) {
      const double h = side == 0 ? kStepPathImageTerms : -kStepPathImageTerms;
      x[a] = in.x[a] + h;
      // The gradient is rebuilt from in.g for each side and needs no reset, whereas x[a] must be
      // restored before the next coordinate moves.
      for (int i = 0; i < v; ++i) g[i] = in.g[i] + h * packed_at_path_image_terms(in.H, i, a);
      rs[side] = values_path_image_terms(in, x.data(), g.data(), in.xm, in.xp, nullptr, nullptr, nullptr);
    }
    x[a] = in.x[a];
    double* row = out.D0 + static_cast<std::size_t>(a) * v;
    if (in.mode != 0) {
      for (int b = 0; b < v; ++b) row[b] = (rs[0].gperp[b] - rs[1].gperp[b]) / (2 * kStepPathImageTerms);
    } else {
      // Without projection gperp is g itself, so its derivative is the Hessian row and needs no
      // differencing. The displaced evaluations still serve the two length derivatives below.
      for (int b = 0; b < v; ++b) row[b] = packed_at_path_image_terms(in.H, a, b);
    }
    out.dLm_x[a] = (rs[0].Lm - rs[1].Lm) / (2 * kStepPathImageTerms);
    out.dLp_x[a] = (rs[0].Lp - rs[1].Lp) / (2 * kStepPathImageTerms);
  }
  // Displacements of a neighbour move only its internal difference, linearly
  // through its B matrix in the image's list: dt = -/+ B' e_a.
  Vec q(in.w), B(12 * static_cast<std::size_t>(in.w));
  // The evaluation helper returns only gperp and the lengths, so q, B, the inverse metric and the
  // tangent are formed again here at the undisplaced image.
  ic_evaluate(q.data(), B.data(), nullptr, in.x, in.list);
  const Vec Gi = inverse_metric(B.data(), in, in.x);
  Vec dm(in.w, 0.0), dp(in.w, 0.0), qn(in.w), Bn(12 * static_cast<std::size_t>(in.w));
  if (in.has_prev) {
    ic_evaluate(qn.data(), nullptr, nullptr, in.xm, in.list);
    for (int k = 0; k < in.w; ++k) dm[k] = q[k] - qn[k];
    mol_wrap_torsions(dm.data(), in.list);
  }
  if (in.has_next) {
    ic_evaluate(qn.data(), nullptr, nullptr, in.xp, in.list);
    for (int k = 0; k < in.w; ++k) dp[k] = qn[k] - q[k];
    mol_wrap_torsions(dp.data(), in.list);
  }
  Vec t(in.w);
  for (int k = 0; k < in.w; ++k) t[k] = dm[k] + dp[k];
  const Vec tau = image_of(Gi, B.data(), in, t);
  double s = 0, gt = 0;
  for (int i = 0; i < v; ++i) s += in.m[i] * tau[i] * tau[i], gt += in.g[i] * tau[i];
  const double c = s > 0 ? gt / s : 0.0;
  Vec e(v, 0.0), u(in.w);
  for (int which = 0; which < 2; ++which) {
    const bool present = which == 0 ? in.has_prev : in.has_next;
    if (!present) continue;
    // The previous neighbour enters its difference with a minus sign and the next one with a plus
    // sign, so the same product B' e_a serves both.
    const double sign = which == 0 ? -1.0 : 1.0;
    ic_evaluate(qn.data(), Bn.data(), nullptr, which == 0 ? in.xm : in.xp, in.list);
    const Vec tseg = image_of(Gi, B.data(), in, which == 0 ? dm : dp);
    const double L = which == 0 ? r0.Lm : r0.Lp;
    double* D = which == 0 ? out.Dm : out.Dp;
    double* dL = which == 0 ? out.dLm_xm : out.dLp_xp;
    for (int a = 0; a < v; ++a) {
      std::fill(u.begin(), u.end(), 0.0);
      e[a] = 1.0;
      ic_bmatrix_multiply(Bn.data(), e.data(), u.data(), in.list, 0);
      e[a] = 0.0;
      Vec dtau = image_of(Gi, B.data(), in, u);
      for (double& x : dtau) x *= sign;
      double mdl = 0;
      for (int i = 0; i < v; ++i) mdl += in.m[i] * tseg[i] * dtau[i];
      // Derivative of L = sqrt(sum m t^2), which is sum m t dt / L. Coincident structures give L =
      // 0, where this quotient is undefined, and zero is stored.
      dL[a] = L > 0 ? mdl / L : 0.0;
      // The length derivative is needed in both modes, so it is stored before this exit. Without
      // projection, or without a tangent, gperp does not depend on the neighbour and its row stays
      // zero.
      if (in.mode == 0 || !(s > 0)) continue;
      double gd = 0, tmd = 0;
      for (int i = 0; i < v; ++i) gd += in.g[i] * dtau[i], tmd += in.m[i] * tau[i] * dtau[i];
      // Quotient rule for c = gt / s with g held fixed, as the image does not move. For gt = 3, s
      // = 2, gd = 1, tmd = 0.5 it gives 0.5 - 3 * 2 * 0.5 / 4 = -0.25.
      const double dc = gd / s - gt * 2 * tmd / (s * s);
      for (int b = 0; b < v; ++b)
        D[static_cast<std::size_t>(a) * v + b] = -dc * in.m[b] * tau[b] - c * in.m[b] * dtau[b];
    }
  }
}

} // namespace talvero
