// Nonlocal C6 form 1: one weighted quantity per point, Q = w sqrt(3/4) n
// w0^(-3/2), and the separable damped pair e = Q_i Q_j phi, phi = -1/(r^2 +
// a^2)^3.
#include "dft/dispersion/c6_forms.hpp"

#include "numeric/kernels/vector_kernels.hpp"

#include <algorithm>

namespace talvero {

namespace {

// x = 1/(|R1 - R2|^2 + a2) and d = R1 - R2.
inline double inverse_distance2(double* d, const double* R1, const double* R2, double a2) {
  d[0] = R1[0] - R2[0];
  d[1] = R1[1] - R2[1];
  d[2] = R1[2] - R2[2];
  // A positive a2 keeps this finite at zero distance, which the pair of a point with itself needs:
  // there x = 1/a2.
  return 1.0 / ((d[0] * d[0] + d[1] * d[1]) + d[2] * d[2] + a2);
}

// D rows of the pair (i, j), np = 1: point p's derivative with respect to the
// atom of point j is + v g, with respect to the atom of point i - v g.
inline void scatter_potential_derivative(double* D, int natoms, int p, int tj, int ti, double v,
                                         const double* g) {
  double* row = D + static_cast<std::int64_t>(3) * natoms * p;
  for (int c = 0; c < 3; ++c) {
    // If both points sit on the same atom, the two updates cancel and leave no net derivative, as
    // the pair then moves rigidly. Callers therefore need no test for equal atoms before this
    // call.
    row[3 * tj + c] += v * g[c];
    row[3 * ti + c] -= v * g[c];
  }
}

// Off-diagonal block pair with a full J block (64 points), staged as
// contiguous columns so that the pair loops have a fixed trip count. The
// potential skips points with Q <= 0 (mask m); the gradient takes all.
template <bool kGradient>
[[gnu::target_clones("avx2", "default")]]
void block_full(double* A, double* G, const double* Q, const double* R, const std::int32_t* atom,
                int J, int I, int nI, double a2) {
  // The J block is copied from interleaved triples into separate columns, and everything added to
  // its points is collected in local columns too. Inside the pair loop nothing is written through
  // A or G, whose targets could overlap for points of one atom.
  alignas(64) double x[kC6Block], y[kC6Block], z[kC6Block], q[kC6Block], m[kC6Block];
  alignas(64) double aj[kC6Block], t[kC6Block], mq[kC6Block];
  alignas(64) double gs[kC6Block], gx[kC6Block], gy[kC6Block], gz[kC6Block];
  alignas(64) double dxs[kC6Block], dys[kC6Block], dzs[kC6Block];
  for (int j = 0; j < kC6Block; ++j) {
    const int p = J + j;
    x[j] = R[3 * p];
    y[j] = R[3 * p + 1];
    z[j] = R[3 * p + 2];
    // The condition groups as (kGradient || Q[p] > 0.0), so in the gradient version every mask is
    // 1. In the potential version the mask drops point j both as a source, through mq, and as a
    // target, through aj.
    m[j] = kGradient || Q[p] > 0.0 ? 1.0 : 0.0;
    q[j] = Q[p];
    mq[j] = m[j] * Q[p];
    aj[j] = 0.0;
    gx[j] = gy[j] = gz[j] = 0.0;
  }
  for (int i = I; i < I + nI; ++i) {
    const double Qi = Q[i];
    if (!kGradient && Qi <= 0.0) continue;
    const double xi = R[3 * i], yi = R[3 * i + 1], zi = R[3 * i + 2];
    for (int j = 0; j < kC6Block; ++j) {
      const double dx = x[j] - xi, dy = y[j] - yi, dz = z[j] - zi;
      const double r = 1.0 / ((dx * dx + dy * dy) + dz * dz + a2);
      const double r3 = r * r * r;
      // With squared distance 1 and a2 = 1, r = 0.5 and the pair value is -0.125. The gradient
      // factor below, before the charges Qi and q[j], is then 6 * 0.125 * 0.5 = 0.375.
      t[j] = -r3;
      if constexpr (kGradient) {
        const double g = 6.0 * r3 * r * Qi * q[j];
        gs[j] = g;
        dxs[j] = dx;
        dys[j] = dy;
        dzs[j] = dz;
        gx[j] += g * dx;
        gy[j] += g * dy;
        gz[j] += g * dz;
      }
    }
    for (int j = 0; j < kC6Block; ++j) aj[j] += Qi * m[j] * t[j];
    if constexpr (kGradient) {
      // Atom i takes minus the sum of what the J points take in gx, gy and gz, so a pair's
      // contributions to G add up to zero. The sign follows from d pointing from i to j.
      double* Gi = G + 3 * atom[i];
      Gi[0] -= c6_dot_block(gs, dxs);
      Gi[1] -= c6_dot_block(gs, dys);
      Gi[2] -= c6_dot_block(gs, dzs);
    }
    A[i] += c6_dot_block(mq, t);
  }
  for (int j = 0; j < kC6Block; ++j) {
    A[J + j] += aj[j];
    if constexpr (kGradient) {
      double* Gj = G + 3 * atom[J + j];
      Gj[0] += gx[j];
      Gj[1] += gy[j];
      Gj[2] += gz[j];
    }
  }
}

// Nuclear derivatives of the potential (and with H the nuclear Hessian) of an
// off-diagonal block pair with a full J block staged as contiguous columns
// (no point is skipped).
template <bool kHessian>
[[gnu::target_clones("avx2", "default")]]
void block_position_full(double* D, double* H, const double* Q, const double* R,
                         const std::int32_t* atom, int natoms, int J, int I, int nI, double a2) {
  alignas(64) double x[kC6Block], y[kC6Block], z[kC6Block], q[kC6Block];
  alignas(64) double acc[3][kC6Block];
  C6PositionTerms<1> p;
  for (int j = 0; j < kC6Block; ++j) {
    const int r = J + j;
    x[j] = R[3 * r];
    y[j] = R[3 * r + 1];
    z[j] = R[3 * r + 2];
    q[j] = Q[r];
    acc[0][j] = acc[1][j] = acc[2][j] = 0.0;
  }
  for (int i = I; i < I + nI; ++i) {
    const double Qi = Q[i];
    const double xi = R[3 * i], yi = R[3 * i + 1], zi = R[3 * i + 2];
    for (int j = 0; j < kC6Block; ++j) {
      const double dx = x[j] - xi, dy = y[j] - yi, dz = z[j] - zi;
      const double r = 1.0 / ((dx * dx + dy * dy) + dz * dz + a2);
      const double r4 = r * r * r * r;
      p.dx[j] = dx;
      p.dy[j] = dy;
      p.dz[j] = dz;
      // g = 6 x^4 d = 2 d (3 x^4).
      p.cj[0][j] = 3.0 * r4 * Qi;
      // The coefficients are derivatives with respect to the squared distance, without the factor
      // 2 d. The potential at j is sourced by Qi and the one at i by q[j], so cj carries the other
      // point's quantity and ci likewise.
      p.ci[0][j] = 3.0 * r4 * q[j];
      if constexpr (kHessian) {
        const double qq = Qi * q[j];
        // Hessian block of the pair energy as t2 d_a d_b + t1 delta_ab, the same factors as in
        // xc_c6_form1_pair_hessian times Qi Qj: 6 x^4 and -48 x^5.
        p.t1[j] = 6.0 * r4 * qq;
        p.t2[j] = -48.0 * r4 * r * qq;
      }
    }
    c6_scatter_position_terms<1, kHessian>(D, H, atom, natoms, J, i, p, acc);
  }
  c6_flush_position_terms<1>(D, atom, natoms, J, acc);
}

// Cross response of an off-diagonal block pair with a full J block: phi over
// the staged J block, applied to the response vectors eight at a time.
[[gnu::target_clones("avx2", "default")]]
void block_cross_full(double* Y, const double* X, const double* R, int E, int J, int I, int nI,
                      double a2) {
  constexpr int kChunk = 8;
  alignas(64) double x[kC6Block], y[kC6Block], z[kC6Block], phi[kC6Block];
  alignas(64) double xs[kChunk][kC6Block], ys[kChunk][kC6Block];
  for (int j = 0; j < kC6Block; ++j) {
    x[j] = R[3 * (J + j)];
    y[j] = R[3 * (J + j) + 1];
    z[j] = R[3 * (J + j) + 2];
  }
  // The vectors are taken in chunks; E = 20 gives chunks of 8, 8 and 4. phi holds one point i at a
  // time, so it is computed again for each chunk.
  for (int e0 = 0; e0 < E; e0 += kChunk) {
    const int ne = std::min(kChunk, E - e0);
    for (int c = 0; c < ne; ++c)
      for (int j = 0; j < kC6Block; ++j) {
        xs[c][j] = X[(static_cast<std::int64_t>(J) + j) * E + e0 + c];
        ys[c][j] = 0.0;
      }
    for (int i = I; i < I + nI; ++i) {
      const double xi = R[3 * i], yi = R[3 * i + 1], zi = R[3 * i + 2];
      for (int j = 0; j < kC6Block; ++j) {
        const double dx = x[j] - xi, dy = y[j] - yi, dz = z[j] - zi;
        const double r = 1.0 / ((dx * dx + dy * dy) + dz * dz + a2);
        phi[j] = -(r * r * r);
      }
      const double* xv = X + static_cast<std::int64_t>(i) * E + e0;
      double* yv = Y + static_cast<std::int64_t>(i) * E + e0;
      for (int c = 0; c < ne; ++c) {
        // The kernel is symmetric, so one phi serves both directions: point i's input goes to the
        // J block here and the J block's input to point i in the next line. Q does not enter, and
        // no point is skipped.
        for (int j = 0; j < kC6Block; ++j) ys[c][j] += phi[j] * xv[c];
        yv[c] += c6_dot_block(phi, xs[c]);
      }
    }
    for (int c = 0; c < ne; ++c)
      for (int j = 0; j < kC6Block; ++j)
        Y[(static_cast<std::int64_t>(J) + j) * E + e0 + c] += ys[c][j];
  }
}

} // namespace

// ---------------------------------------------------------------- local

void xc_c6_form1_local(double* out, const c6_point_rec& point, const c6_params& params) {
  // A point at or below the cut gets quantity 0, which the potential kernels then skip through
  // their Q <= 0 tests.
  if (point.n <= kC6DensityCut) {
    out[0] = 0.0;
    return;
  }
  double q[6];
  disp_vv10_c6_weight(q, 0, point.n, c6_sigma(point), params.C);
  out[0] = q[0];
}

void xc_c6_form1_local_d1(double* out, const c6_point_rec& point, const double* pot,
                          const c6_params& params) {
  if (point.n <= kC6DensityCut) {
    std::fill(out, out + 4, 0.0);
    return;
  }
  double q[6];
  disp_vv10_c6_weight(q, 1, point.n, c6_sigma(point), params.C);
  // With a null pot the bare derivatives come out, as if the potential were 1. The
  // second-derivative routine has no such case and needs a valid pointer.
  const double v = pot ? *pot : 1.0;
  out[0] = v * q[1];
  // Chain rule from sigma = |grad n|^2 to the gradient components, d sigma / d g_c = 2 g_c. q[1]
  // and q[2] are the derivatives with respect to n and sigma.
  const double s = 2.0 * v * q[2];
  out[1] = s * point.gx;
  out[2] = s * point.gy;
  out[3] = s * point.gz;
}

void xc_c6_form1_local_d2(double* o1, double* o2, const c6_point_rec& point, const double* pot,
                          const c6_params& params) {
  if (point.n <= kC6DensityCut) {
    std::fill(o1, o1 + 4, 0.0);
    std::fill(o2, o2 + 10, 0.0);
    return;
  }
  double q[6];
  disp_vv10_c6_weight(q, 2, point.n, c6_sigma(point), params.C);
  const double v = *pot;
  const double gx = point.gx, gy = point.gy, gz = point.gz;
  const double s1 = 2.0 * v * q[2];
  o1[0] = v * q[1];
  o1[1] = s1 * gx;
  o1[2] = s1 * gy;
  o1[3] = s1 * gz;
  // o2 is a packed symmetric matrix over (n, gx, gy, gz): first nn and the three n-gradient
  // entries, then xx, xy, yy, xz, yz, zz. q[3], q[4] and q[5] are the nn, n-sigma and sigma-sigma
  // derivatives.
  o2[0] = v * q[3];
  const double s2 = 2.0 * v * q[4];
  o2[1] = s2 * gx;
  o2[2] = s2 * gy;
  o2[3] = s2 * gz;
  const double t = 4.0 * v * q[5];
  // Differentiating 2 q_sigma g_a once more gives 4 q_sigmasigma g_a g_b plus 2 q_sigma for a = b.
  // The second part, s1, therefore appears in the xx, yy and zz entries and not in the mixed ones.
  o2[4] = t * gx * gx + s1;
  o2[5] = t * gx * gy;
  o2[6] = t * gy * gy + s1;
  o2[7] = t * gx * gz;
  o2[8] = t * gy * gz;
  o2[9] = t * gz * gz + s1;
}

// ---------------------------------------------------------------- pair kernels

void xc_c6_form1_pair(double* out, const double* R1, const double* R2, double a2) {
  double d[3];
  const double x = inverse_distance2(d, R1, R2, a2);
  *out = -(x * x * x);
}

void xc_c6_form1_pair_gradient(double* out, double* g, const double* R1, const double* R2,
                               double a2) {
  double d[3];
  const double x = inverse_distance2(d, R1, R2, a2);
  const double x3 = x * x * x;
  *out = -x3;
  const double x4 = 6.0 * x3 * x;
  // Derivative with respect to R1; the one with respect to R2 is its negative, which the block
  // kernels apply by subtracting.
  for (int c = 0; c < 3; ++c) g[c] = x4 * d[c];
}

void xc_c6_form1_pair_hessian(double* out, double* g, double* h, const double* R1,
                              const double* R2, double a2) {
  double d[3];
  const double x = inverse_distance2(d, R1, R2, a2);
  const double x3 = x * x * x;
  *out = -x3;
  const double x4 = 6.0 * x3 * x;
  for (int c = 0; c < 3; ++c) g[c] = x4 * d[c];
  // Comes from differentiating 6 x^4 d, where dx/dR = -2 x^2 d. For d = (1, 0, 0) and a2 = 1, x =
  // 0.5, so x4 = 0.375 and x5 = -1.5, giving h[0] = -1.125 and h[2] = 0.375. The order is xx, xy,
  // yy, xz, yz, zz.
  const double x5 = -48.0 * x3 * x * x;
  h[0] = x5 * d[0] * d[0] + x4;
  h[1] = x5 * d[0] * d[1];
  h[2] = x5 * d[1] * d[1] + x4;
  h[3] = x5 * d[0] * d[2];
  h[4] = x5 * d[1] * d[2];
  h[5] = x5 * d[2] * d[2] + x4;
}

// ---------------------------------------------------------------- block kernels

void xc_c6_form1_block_potential(double* A, const double* Q, const double* R, int, int J, int I,
                                 int nJ, int nI, double a) {
  const double a2 = a * a;
  if (I >= J + nJ && nJ == kC6Block) {
    block_full<false>(A, nullptr, Q, R, nullptr, J, I, nI, a2);
    return;
  }
  c6_visit_block_pair(J, I, nJ, nI, [&](int j, int i) {
    if (Q[i] <= 0.0 || Q[j] <= 0.0) return;
    double phi;
    xc_c6_form1_pair(&phi, R + 3 * j, R + 3 * i, a2);
    A[j] += Q[i] * phi;
    // A point paired with itself contributes once, Q times phi at zero distance, -Q/a^6; without
    // the test it would count twice.
    if (i != j) A[i] += Q[j] * phi;
  });
}

void xc_c6_form1_block_cross_response(double* Y, const double* X, const double* R, int, int E,
                                      int J, int I, int nJ, int nI, double a) {
  const double a2 = a * a;
  if (I >= J + nJ && nJ == kC6Block) {
    if (E > 0) block_cross_full(Y, X, R, E, J, I, nI, a2);
    return;
  }
  c6_visit_block_pair(J, I, nJ, nI, [&](int j, int i) {
    double phi;
    xc_c6_form1_pair(&phi, R + 3 * j, R + 3 * i, a2);
    const std::int64_t oj = static_cast<std::int64_t>(j) * E, oi = static_cast<std::int64_t>(i) * E;
    vec_axpy(Y + oj, X + oi, E, phi);
    if (i != j) vec_axpy(Y + oi, X + oj, E, phi);
  });
}

void xc_c6_form1_block_gradient(double* A, double* G, const double* Q, const double* R,
                                const std::int32_t* atom, int, int J, int I, int nJ, int nI,
                                double a) {
  const double a2 = a * a;
  if (I >= J + nJ && nJ == kC6Block) {
    block_full<true>(A, G, Q, R, atom, J, I, nI, a2);
    return;
  }
  c6_visit_block_pair(J, I, nJ, nI, [&](int j, int i) {
    double phi, g[3];
    xc_c6_form1_pair_gradient(&phi, g, R + 3 * j, R + 3 * i, a2);
    A[j] += Q[i] * phi;
    // At i == j the distance vector is zero and so is the force; only the potential term above
    // remains. Points with Q <= 0 are not skipped, in agreement with the staged gradient kernel.
    if (i == j) return;
    A[i] += Q[j] * phi;
    const double qq = Q[i] * Q[j];
    for (int c = 0; c < 3; ++c) {
      G[3 * atom[j] + c] += qq * g[c];
      G[3 * atom[i] + c] -= qq * g[c];
    }
  });
}

void xc_c6_form1_block_potential_nuc_d1(double* D, const double* Q, const double* R,
                                        const std::int32_t* atom, int, int natoms, int J, int I,
                                        int nJ, int nI, double a) {
  const double a2 = a * a;
  if (I >= J + nJ && nJ == kC6Block) {
    block_position_full<false>(D, nullptr, Q, R, atom, natoms, J, I, nI, a2);
    return;
  }
  c6_visit_block_pair(J, I, nJ, nI, [&](int j, int i) {
    if (i == j) return;
    double phi, g[3];
    xc_c6_form1_pair_gradient(&phi, g, R + 3 * j, R + 3 * i, a2);
    scatter_potential_derivative(D, natoms, j, atom[j], atom[i], Q[i], g);
    // The potential at i takes Q[j], but the atoms keep their order: g is the derivative with
    // respect to the position of j whichever point's potential is differentiated.
    scatter_potential_derivative(D, natoms, i, atom[j], atom[i], Q[j], g);
  });
}

void xc_c6_form1_block_hessian(double* D, double* H, const double* Q, const double* R,
                               const std::int32_t* atom, int, int natoms, int J, int I, int nJ,
                               int nI, double a) {
  const double a2 = a * a;
  if (I >= J + nJ && nJ == kC6Block) {
    block_position_full<true>(D, H, Q, R, atom, natoms, J, I, nI, a2);
    return;
  }
  c6_visit_block_pair(J, I, nJ, nI, [&](int j, int i) {
    if (i == j) return;
    double phi, g[3], h[6];
    xc_c6_form1_pair_hessian(&phi, g, h, R + 3 * j, R + 3 * i, a2);
    scatter_potential_derivative(D, natoms, j, atom[j], atom[i], Q[i], g);
    scatter_potential_derivative(D, natoms, i, atom[j], atom[i], Q[j], g);
    // Two points on one atom keep their distance, so the pair adds nothing to the Hessian. The D
    // updates above need no such test because they cancel by themselves.
    if (atom[i] == atom[j]) return;
    vec_scale(h, 6, Q[i] * Q[j]);
    c6_hessian_scatter(H, atom[j], atom[i], h);
  });
}

} // namespace talvero
