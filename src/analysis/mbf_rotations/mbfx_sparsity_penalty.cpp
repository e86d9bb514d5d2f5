// Block-sparsity penalty kernels.
#include "analysis/mbf_rotations/mbfx_sparsity_penalty.hpp"

#include "analysis/mbf_rotations/mbfx_saturation.hpp"
#include "numeric/kernels/vector_kernels.hpp"

#include <cmath>
#include <cstdint>

namespace talvero {

namespace {

} // namespace

void mbfx_group_penalty_value_grad(double* f, double* G, const double* x, const int* offs, int nb,
                                   double t) {
  for (int A = 0; A < nb; ++A) {
    const int o = offs[A], len = offs[A + 1] - offs[A];
    const double s = vec_dot(x + o, x + o, len);
    if (s > 0.0) {
      const double r = std::sqrt(s);
      *f += t * r;
      vec_axpy(G + o, x + o, len, t / r);
      continue;
    }
    // At a zero segment the length of the accumulated gradient decides, so the other gradient
    // terms must be in G already. A length of 5 with t = 2 is scaled by 0.6 to length 3.
    const double rho = std::sqrt(vec_dot(G + o, G + o, len));
    if (rho > t)
      for (int k = 0; k < len; ++k) G[o + k] *= 1.0 - t / rho;
  }
}

void mbfx_group_penalty_hessvec(double* G, double* H, const double* x, const double* v,
                                const int* offs, int nb, double t) {
  for (int A = 0; A < nb; ++A) {
    const int o = offs[A], len = offs[A + 1] - offs[A];
    const double s = vec_dot(x + o, x + o, len);
    if (s > 0.0) {
      const double r = std::sqrt(s), d = t / r, q = vec_dot(x + o, v + o, len);
      vec_axpy(H + o, v + o, len, d);
      // Together with the line above this applies (t/r)(v - x (x.v)/s), which removes the part of
      // v along x. For x = v = (3, 4) and t = 5 both terms are (3, 4) in size and cancel, since
      // |x| has no curvature along x itself.
      vec_axpy(H + o, x + o, len, -d * q / s);
      vec_axpy(G + o, x + o, len, d);
      continue;
    }
    const double rho = std::sqrt(vec_dot(G + o, G + o, len));
    if (!(rho > t)) continue;
    const double q = vec_dot(G + o, H + o, len), keep = 1.0 - t / rho;
    // This is the derivative of the factor 1 - t/rho when G changes by H. With G = (5, 0), H = (1,
    // 0) and t = 2, keep is 0.6 and cross is 0.08, so H becomes 0.6 + 0.4 = 1.
    const double cross = q * t / (rho * rho * rho);
    // H has to be updated before G is scaled, because the cross term needs the old G.
    for (int k = 0; k < len; ++k) H[o + k] = keep * H[o + k] + cross * G[o + k];
    for (int k = 0; k < len; ++k) G[o + k] *= keep;
  }
}

void mbfx_smooth_penalty_value_grad(double* f, double* G, const double* x, const int* offs, int nb,
                                    double a, double b, double c) {
  for (int A = 0; A < nb; ++A) {
    const int o = offs[A], len = offs[A + 1] - offs[A];
    const double s = vec_dot(x + o, x + o, len), w = 1.0 / (c + s), sw = std::sqrt(w);
    double phi, dphi;
    // The b = 0 case has its own branch because the other one divides by b. For s = 3, a = 2, c =
    // 1 it gives u = 1, phi = 3 and dphi = 0.625.
    if (b == 0.0) {
      const double u = a * sw;
      phi = s * u;
      dphi = u * (1.0 - 0.5 * s * w);
    } else {
      const double y = -b * s * sw;
      phi = -(a / b) * std::expm1(y);
      dphi = (a / b) * std::exp(y) * b * sw * (1.0 - 0.5 * s * w);
    }
    *f += phi;
    // The factor 2 comes from the derivative of s = x.x. A zero segment adds nothing, and c > 0
    // keeps the root finite there.
    vec_axpy(G + o, x + o, len, 2.0 * dphi);
  }
}

void mbfx_smooth_penalty_hessvec(double* G, double* H, const double* x, const double* v,
                                 const int* offs, int nb, double a, double b, double c) {
  for (int A = 0; A < nb; ++A) {
    const int o = offs[A], len = offs[A + 1] - offs[A];
    const double s = vec_dot(x + o, x + o, len), q = vec_dot(x + o, v + o, len);
    double p[3];
    // The arguments shift by one place: s is the variable, a the amplitude, b the rate and c the
    // offset under the root.
    mbfx_saturation_term(p, s, a, b, c);
    vec_axpy(G + o, x + o, len, 2.0 * p[1]);
    vec_axpy(H + o, v + o, len, 2.0 * p[1]);
    vec_axpy(H + o, x + o, len, 4.0 * p[2] * q);
  }
}

void mbfx_penalty_hessvec_columns(double* G, double* H, const double* X, const double* V,
                                  const int* offs, int nb, int m, double a, double b, double c) {
  if (m < 1 || nb < 1) return;
  // N is 64-bit so that the column offsets k * N are not computed in int.
  const std::int64_t N = offs[nb];
  for (int k = 0; k < m; ++k) {
    // The group form takes a as its weight t and does not use b.
    if (c > 0.0)
      mbfx_smooth_penalty_hessvec(G + k * N, H + k * N, X + k * N, V + k * N, offs, nb, a, b, c);
    else
      mbfx_group_penalty_hessvec(G + k * N, H + k * N, X + k * N, V + k * N, offs, nb, a);
  }
}

void mbfx_penalty_value_grad_columns(double* f, double* G, const double* X, const int* offs,
                                     int nb, int m, double a, double b, double c) {
  if (m < 1 || nb < 1) return;
  const std::int64_t N = offs[nb];
  // f is never reset here, so it gathers the penalty of all m columns on top of what the caller
  // had in it.
  for (int k = 0; k < m; ++k) {
    if (c > 0.0)
      mbfx_smooth_penalty_value_grad(f, G + k * N, X + k * N, offs, nb, a, b, c);
    else
      mbfx_group_penalty_value_grad(f, G + k * N, X + k * N, offs, nb, a);
  }
}

} // namespace talvero
