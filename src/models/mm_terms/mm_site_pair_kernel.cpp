/*
 * Multiplies a bare multipole interaction tensor by a scalar function of the distance and carries
 * the product through to second Cartesian derivatives. A pair block starts as the bare tensor set,
 * stays as it is for kind 0, and otherwise has one radial record applied to it in place by the
 * product rule. The site-point stack repeats this for ranks 1 to L against a rank-0 partner and
 * files the results at their rank offsets. Results go to the caller's buffers, with no state kept
 * between calls.
 */
#include "models/mm_terms/mm_site_pair_kernel.hpp"

#include "models/mm_terms/mm_pair_functions.hpp"
#include "models/mm0/mm0_tensors.hpp"
#include "numeric/kernels/damping_functions.hpp"
#include "numeric/kernels/vector_kernels.hpp"

#include <cmath>

namespace talvero {

namespace {

int block_count(int nderiv) { return nderiv <= 0 ? 1 : nderiv == 1 ? 4 : 10; }

// Derivative block of the pair (a, b) in the order xx, xy, yy, xz, yz, zz.
constexpr int pair_block[3][3] = {{0, 1, 3}, {1, 2, 4}, {3, 4, 5}};
constexpr int pack_a_site_pair_kernel[6] = {0, 0, 1, 0, 1, 2};
constexpr int pack_b_site_pair_kernel[6] = {0, 1, 1, 2, 2, 2};

// f = P S for a power prefactor P ~ r^m and the cut-off S at y = p1 r + shift.
void power_times_cutoff(double* f, int nderiv, double r, double P, double m, double p1, double y,
                        double yc) {
  double S[3] = {0.0, 0.0, 0.0};
  spf_exp_cutoff_long(S, nderiv > 2 ? 2 : nderiv, y, yc);
  // Product rule with P' = m P / r and S' = p1 S[1], since y is linear in r with slope p1. At r =
  // 0 the quotients are not finite, and the caller then uses f[0] alone.
  f[0] = P * S[0];
  f[1] = m * f[0] / r + p1 * P * S[1];
  f[2] = p1 * p1 * P * S[2] + 2.0 * m * p1 * P * S[1] / r + m * (m - 1.0) * f[0] / (r * r);
}

} // namespace

void mm_pair_radial_factor(double* out, const double* R, int kind, int n, int nderiv, double p1,
                           double p2, double p3) {
  const double r = std::sqrt(R[0] * R[0] + R[1] * R[1] + R[2] * R[2]);
  double f[3] = {0.0, 0.0, 0.0};
  if (kind == 1 || kind == -1) {
    double D[3] = {0.0, 0.0, 0.0};
    spf_damped_series(D, 2 * n, nderiv > 2 ? 2 : nderiv, p1 * r, p1 * p3);
    f[0] = kind == 1 ? D[0] : D[0] - 1.0;
    f[1] = p1 * D[1];
    f[2] = p1 * p1 * D[2];
  } else if (kind == 2) {
    // The total power of r is (n + 1) + n, so n = 2 passes m = 5. The case n = 0 is split off
    // because p1 r / n would divide by zero.
    const double P = std::pow(r, n + 1) * (n == 0 ? 1.0 : std::pow(p1 * r / n, n));
    power_times_cutoff(f, nderiv, r, P, 2.0 * n + 1.0, p1, p1 * r - n, p1 * p3 - n);
  } else if (kind == 3) {
    const double P = std::pow(r, n + 1) * std::pow(r / p2, p1 * p2);
    power_times_cutoff(f, nderiv, r, P, n + 1.0 + p1 * p2, p1, p1 * (r - p2), p1 * (p3 - p2));
  } else {
    f[0] = std::pow(r, n + 1);
    f[1] = (n + 1) * std::pow(r, n);
    f[2] = n * (n + 1) * std::pow(r, n - 1);
  }
  // A coincident pair has no direction: the factor's value stands and its
  // Cartesian derivatives are taken as 0 (the callers never pass r = 0).
  if (r == 0.0) {
    out[0] = f[0];
    for (int k = 1; k < block_count(nderiv); ++k) out[k] = 0.0;
    return;
  }
  mm_radial_assemble(out, R, r, nderiv, f[0], f[1], f[2]);
}

void mm_site_pair_block(double* out, const double* A, const double* B, int kind, int l1, int l2,
                        double p1, double p2, double p3, int nderiv) {
  const double R[3] = {A[0] - B[0], A[1] - B[1], A[2] - B[2]};
  const int d = nderiv <= 0 ? 0 : nderiv == 1 ? 1 : 2;
  mm0_multipole_interaction_block(out, R, l1, l2, d);
  if (kind == 0) return;
  double f[10];
  mm_pair_radial_factor(f, R, kind, l1 + l2, d, p1, p2, p3);
  const int nb = (2 * l1 + 1) * (2 * l2 + 1);
  double* T = out;
  if (d >= 2) {
    // The sets are rewritten from the highest order down: second derivatives need the unscaled
    // gradient and value blocks, and gradients need the unscaled value. Scaling T earlier would
    // apply f twice.
    for (int q = 0; q < 6; ++q) {
      const int a = pack_a_site_pair_kernel[q], b = pack_b_site_pair_kernel[q];
      double* Tab = out + nb * (4 + q);
      vec_scale(Tab, nb, f[0]);
      vec_axpy(Tab, out + nb * (1 + b), nb, f[1 + a]);
      vec_axpy(Tab, out + nb * (1 + a), nb, f[1 + b]);
      vec_axpy(Tab, T, nb, f[4 + pair_block[a][b]]);
    }
  }
  if (d >= 1) {
    for (int a = 0; a < 3; ++a) {
      double* Ta = out + nb * (1 + a);
      vec_scale(Ta, nb, f[0]);
      vec_axpy(Ta, T, nb, f[1 + a]);
    }
  }
  vec_scale(T, nb, f[0]);
}

void mm_site_point_blocks(double* out, const double* A, const double* B, const double* scale,
                          int kind, int L, double p1, double p2, double p3, int nderiv) {
  if (L < 1) return;
  const int nc = block_count(nderiv), M = (L + 1) * (L + 1) - 1;
  double set[10 * 7];
  for (int l = 1; l <= L; ++l) {
    const int nb = 2 * l + 1;
    mm_site_pair_block(set, A, B, kind, l, 0, p1, p2, p3, nderiv);
    if (scale) vec_scale(set, nc * nb, scale[l - 1]);
    // For L = 3, M is 15 and ranks 1, 2, 3 start at 0, 3 and 8, so the x derivative of rank 2
    // starts at 15 + 3 = 18.
    for (int k = 0; k < nc; ++k)
      for (int m = 0; m < nb; ++m) out[k * M + l * l - 1 + m] = set[k * nb + m];
  }
}

} // namespace talvero
