// Nonlocal C6 form 4: four weighted quantities per point, q_k = w v h_k(F)
// with h = (1, F, sqrt F, F^(-3/4)), F = u/a^2, and a pair kernel bilinear in
// the quantities, Phi = q_i^T K(R^2) q_j: the VV10-type kernel expanded to
// second order in F - 1 about the common length a^2.
#include "dft/dispersion/c6_forms.hpp"

#include <algorithm>
#include <cmath>

namespace talvero {

namespace {

// The four nonzero kernel elements K00, K01, K22, K33 and their first and
// second derivatives with respect to R^2.
struct Kernel4 {
  // Separation rj - ri, not ri - rj. Its sign fixes the sign of the gradients and position
  // derivatives built from it: plus for point j, minus for point i.
  double d[3];
  // Element order is K00, K01, K22, K33. k1 and k2 stay uninitialised unless kernel() was called
  // with order 1 or 2, so a reader of them must ask for that order.
  double k[4], k1[4], k2[4];
};

// The b terms form a chain, b1 = (a2 m) b0 and b2 = (a2 m) b1, so f enters once and scales every
// element. With a2 = 1, f = 1 and R^2 = 0, m is 1, each b is -0.75 and k = (3, 0.375, -2.1, -2.4).
// For q = (1, 1, 1, 1) on both sides, which is F = 1, the b1 and b2 parts cancel in the bilinear
// form and b0 remains: 3 + 0.75 - 2.1 - 2.4 = -0.75.
inline void kernel_values(double* k, double m, double f, double a2, double* b) {
  b[0] = -0.75 * f * m * m * m;
  b[1] = a2 * m * b[0];
  b[2] = a2 * m * b[1];
  k[0] = b[0] + 3.0 * b[1] - 8.0 * b[2];
  k[1] = -1.5 * b[1] + b[2];
  k[2] = 2.8 * b[2];
  k[3] = 3.2 * b[2];
}

// order 0: k; 1: and k1; 2: and k2.
inline Kernel4 kernel(const double* rj, const double* ri, double f, double a2, int order) {
  Kernel4 K;
  for (int c = 0; c < 3; ++c) K.d[c] = rj[c] - ri[c];
  const double R2 = (K.d[0] * K.d[0] + K.d[1] * K.d[1]) + K.d[2] * K.d[2];
  // A positive a2 keeps this finite for coincident points: at R^2 = 0, as in a self pair, m is
  // 1/a2.
  const double m = 1.0 / (R2 + a2);
  double b[3];
  kernel_values(K.k, m, f, a2, b);
  if (order < 1) return K;
  // Since dm/dR^2 = -m^2, a term in m^n gains a factor -n m. b0, b1 and b2 go as m^3, m^4 and m^5,
  // so their factors are -3, -4 and -5: the coefficients 1, 3, -8 of k[0] become -3, -12, 40. Any
  // change to kernel_values has to be carried through here, into k2 and into the staged loops that
  // repeat these formulas.
  K.k1[0] = m * (-3.0 * b[0] - 12.0 * b[1] + 40.0 * b[2]);
  K.k1[1] = m * (6.0 * b[1] - 5.0 * b[2]);
  K.k1[2] = -14.0 * m * b[2];
  K.k1[3] = -16.0 * m * b[2];
  if (order < 2) return K;
  const double m2 = m * m;
  // A second differentiation gives the factors 3*4 = 12, 4*5 = 20 and 5*6 = 30 on b0, b1 and b2,
  // so 1, 3, -8 turn into 12, 60, -240.
  K.k2[0] = m2 * (12.0 * b[0] + 60.0 * b[1] - 240.0 * b[2]);
  K.k2[1] = m2 * (-30.0 * b[1] + 30.0 * b[2]);
  K.k2[2] = 84.0 * m2 * b[2];
  K.k2[3] = 96.0 * m2 * b[2];
  return K;
}

// out = K q for the symmetric K of the four elements k.
inline void apply(double* out, const double* k, const double* q) {
  // out must not overlap q, because out[0] is stored before q[0] is read again for out[1]. Callers
  // go through a local array and then add.
  out[0] = k[0] * q[0] + k[1] * q[1];
  out[1] = k[1] * q[0];
  out[2] = k[2] * q[2];
  out[3] = k[3] * q[3];
}

// Equals qi . (K qj). K01 multiplies both mixed products, so swapping the two points leaves the
// value unchanged.
inline double bilinear(const double* k, const double* qj, const double* qi) {
  return k[0] * qi[0] * qj[0] + k[1] * (qj[0] * qi[1] + qj[1] * qi[0]) + k[2] * qj[2] * qi[2] +
         k[3] * qj[3] * qi[3];
}

// Off-diagonal block pair with a full J block staged as contiguous columns
// (masked quantities are zero, so they add nothing). Adds the potential and,
// with G, the nuclear gradient.
template <bool kGradient>
[[gnu::target_clones("avx2", "default")]]
void c6_form4_block_full(double* A, double* G, const double* Q, const double* R, const std::int32_t* atom,
                int J, int I, int nI, double a2) {
  alignas(64) double x[kC6Block], y[kC6Block], z[kC6Block], on[kC6Block];
  alignas(64) double q0[kC6Block], q1[kC6Block], q2[kC6Block], q3[kC6Block];
  alignas(64) double s0[kC6Block], s1[kC6Block], s2[kC6Block], s3[kC6Block];
  alignas(64) double k0[kC6Block], k1[kC6Block], k2[kC6Block], k3[kC6Block];
  alignas(64) double gs[kC6Block], gx[kC6Block], gy[kC6Block], gz[kC6Block];
  alignas(64) double dxs[kC6Block], dys[kC6Block], dzs[kC6Block];
  for (int j = 0; j < kC6Block; ++j) {
    // The staging reads kC6Block consecutive points from J on, whatever the real block length, so
    // callers must check for a full block first.
    const int p = J + j;
    x[j] = R[3 * p];
    y[j] = R[3 * p + 1];
    z[j] = R[3 * p + 2];
    // A point counts as active when its first quantity is positive. The mask is kept as 0 or 1 so
    // that the inner loops need no branch on j.
    on[j] = Q[4 * p] > 0.0 ? 1.0 : 0.0;
    q0[j] = on[j] * Q[4 * p];
    q1[j] = on[j] * Q[4 * p + 1];
    q2[j] = on[j] * Q[4 * p + 2];
    q3[j] = on[j] * Q[4 * p + 3];
    // Contributions to the J points gather in these columns and reach A and G after the loop over
    // i, which keeps the inner loops on contiguous memory.
    s0[j] = s1[j] = s2[j] = s3[j] = 0.0;
    gx[j] = gy[j] = gz[j] = 0.0;
  }
  for (int i = I; i < I + nI; ++i) {
    const double* qi = Q + 4 * i;
    if (qi[0] <= 0.0) continue;
    const double xi = R[3 * i], yi = R[3 * i + 1], zi = R[3 * i + 2];
    for (int j = 0; j < kC6Block; ++j) {
      const double dx = x[j] - xi, dy = y[j] - yi, dz = z[j] - zi;
      const double m = 1.0 / ((dx * dx + dy * dy) + dz * dz + a2);
      // No pair factor appears here: it is 1 for distinct points. The blocks must therefore not
      // overlap, or a self pair would be counted with full weight twice and other pairs could be
      // visited twice.
      const double b0 = -0.75 * m * m * m;
      const double b1 = a2 * m * b0;
      const double b2 = a2 * m * b1;
      k0[j] = b0 + 3.0 * b1 - 8.0 * b2;
      k1[j] = -1.5 * b1 + b2;
      k2[j] = 2.8 * b2;
      k3[j] = 3.2 * b2;
      if constexpr (kGradient) {
        // 2 dPhi/dR^2 from the derivatives of the kernel elements.
        const double p0 = m * (-3.0 * b0 - 12.0 * b1 + 40.0 * b2);
        const double p1 = m * (6.0 * b1 - 5.0 * b2);
        const double p2 = -14.0 * m * b2, p3 = -16.0 * m * b2;
        // Inactive j give g = 0 because their staged quantities are zero, so the gradient sums
        // need no separate mask.
        const double g = 2.0 * (p0 * qi[0] * q0[j] + p1 * (q0[j] * qi[1] + q1[j] * qi[0]) +
                                p2 * q2[j] * qi[2] + p3 * q3[j] * qi[3]);
        gs[j] = g;
        dxs[j] = dx;
        dys[j] = dy;
        dzs[j] = dz;
        gx[j] += g * dx;
        gy[j] += g * dy;
        gz[j] += g * dz;
      }
    }
    for (int j = 0; j < kC6Block; ++j) {
      // The mask is needed here although q0 to q3 are already masked: this sum is K qi, which does
      // not contain the quantities of j and would otherwise give a potential to inactive points.
      s0[j] += on[j] * (k0[j] * qi[0] + k1[j] * qi[1]);
      s1[j] += on[j] * k1[j] * qi[0];
      s2[j] += on[j] * k2[j] * qi[2];
      s3[j] += on[j] * k3[j] * qi[3];
    }
    if constexpr (kGradient) {
      double* Gi = G + 3 * atom[i];
      // Point i receives the opposite of the force terms added to the J points, so the pair adds
      // nothing to the total over atoms, and nothing net when both points belong to one atom.
      Gi[0] -= c6_dot_block(gs, dxs);
      Gi[1] -= c6_dot_block(gs, dys);
      Gi[2] -= c6_dot_block(gs, dzs);
    }
    // The zeroed quantities of inactive j remove their kernel values from these dot products, so
    // k0 to k3 can stay unmasked.
    A[4 * i] += c6_dot_block(k0, q0) + c6_dot_block(k1, q1);
    A[4 * i + 1] += c6_dot_block(k1, q0);
    A[4 * i + 2] += c6_dot_block(k2, q2);
    A[4 * i + 3] += c6_dot_block(k3, q3);
  }
  for (int j = 0; j < kC6Block; ++j) {
    double* a = A + 4 * (J + j);
    a[0] += s0[j];
    a[1] += s1[j];
    a[2] += s2[j];
    a[3] += s3[j];
    if constexpr (kGradient) {
      double* Gj = G + 3 * atom[J + j];
      Gj[0] += gx[j];
      Gj[1] += gy[j];
      Gj[2] += gz[j];
    }
  }
}

// Nuclear derivatives of the potential (and with H the nuclear Hessian) of an
// off-diagonal block pair with a full J block staged as contiguous columns.
template <bool kHessian>
[[gnu::target_clones("avx2", "default")]]
void c6_form4_block_position_full(double* dA, double* H, const double* Q, const double* R,
                         const std::int32_t* atom, int natoms, int J, int I, int nI, double a2) {
  alignas(64) double x[kC6Block], y[kC6Block], z[kC6Block], on[kC6Block];
  alignas(64) double q0[kC6Block], q1[kC6Block], q2[kC6Block], q3[kC6Block];
  // Twelve columns, for three directions times four quantities. They are cleared once, handed to
  // the scatter call of each active i, and flushed after the last one.
  alignas(64) double acc[12][kC6Block];
  C6PositionTerms<4> p;
  for (int j = 0; j < kC6Block; ++j) {
    const int r = J + j;
    x[j] = R[3 * r];
    y[j] = R[3 * r + 1];
    z[j] = R[3 * r + 2];
    on[j] = Q[4 * r] > 0.0 ? 1.0 : 0.0;
    q0[j] = on[j] * Q[4 * r];
    q1[j] = on[j] * Q[4 * r + 1];
    q2[j] = on[j] * Q[4 * r + 2];
    q3[j] = on[j] * Q[4 * r + 3];
    for (int k = 0; k < 12; ++k) acc[k][j] = 0.0;
  }
  for (int i = I; i < I + nI; ++i) {
    const double* qi = Q + 4 * i;
    if (qi[0] <= 0.0) continue;
    const double xi = R[3 * i], yi = R[3 * i + 1], zi = R[3 * i + 2];
    for (int j = 0; j < kC6Block; ++j) {
      const double dx = x[j] - xi, dy = y[j] - yi, dz = z[j] - zi;
      const double m = 1.0 / ((dx * dx + dy * dy) + dz * dz + a2);
      const double b0 = -0.75 * m * m * m;
      const double b1 = a2 * m * b0;
      const double b2 = a2 * m * b1;
      const double p0 = m * (-3.0 * b0 - 12.0 * b1 + 40.0 * b2);
      const double p1 = m * (6.0 * b1 - 5.0 * b2);
      const double p2 = -14.0 * m * b2, p3 = -16.0 * m * b2;
      p.dx[j] = dx;
      p.dy[j] = dy;
      p.dz[j] = dz;
      // cj is K' qi and ci is K' qj, with K' the derivative in R^2. Neither includes the factor 2
      // d that xc_c6_form4_pair_hessian multiplies in, whereas t1 and t2 below do include their
      // factors 2 and 4. cj takes the mask explicitly, while ci gets it through the staged
      // quantities.
      p.cj[0][j] = on[j] * (p0 * qi[0] + p1 * qi[1]);
      p.cj[1][j] = on[j] * p1 * qi[0];
      p.cj[2][j] = on[j] * p2 * qi[2];
      p.cj[3][j] = on[j] * p3 * qi[3];
      p.ci[0][j] = p0 * q0[j] + p1 * q1[j];
      p.ci[1][j] = p1 * q0[j];
      p.ci[2][j] = p2 * q2[j];
      p.ci[3][j] = p3 * q3[j];
      if constexpr (kHessian) {
        const double m2 = m * m;
        const double s0 = m2 * (12.0 * b0 + 60.0 * b1 - 240.0 * b2);
        const double s1 = m2 * (-30.0 * b1 + 30.0 * b2);
        const double s2 = 84.0 * m2 * b2, s3 = 96.0 * m2 * b2;
        // t1 is the coefficient of the unit matrix and t2 that of d d^T in the second derivative
        // of Phi, matching T1 and T2 of the single-pair routine.
        p.t1[j] = 2.0 * (p0 * qi[0] * q0[j] + p1 * (q0[j] * qi[1] + q1[j] * qi[0]) +
                         p2 * q2[j] * qi[2] + p3 * q3[j] * qi[3]);
        p.t2[j] = 4.0 * (s0 * qi[0] * q0[j] + s1 * (q0[j] * qi[1] + q1[j] * qi[0]) +
                         s2 * q2[j] * qi[2] + s3 * q3[j] * qi[3]);
      }
    }
    c6_scatter_position_terms<4, kHessian>(dA, H, atom, natoms, J, i, p, acc);
  }
  // Must follow the loop over i, since until then the part for the J points exists in acc.
  c6_flush_position_terms<4>(dA, atom, natoms, J, acc);
}

// Response vectors handled together by the staged cross response.
constexpr int kC6Form4VectorChunk = 4;

// Cross response of an off-diagonal block pair with a full J block: the
// kernel elements of every pair (j, i) are formed over the staged J block and
// applied to a chunk of response vectors (K symmetric).
[[gnu::target_clones("avx2", "default")]]
void block_cross_full(double* Y, const double* X, const double* Q, const double* R, int E, int J,
                      int I, int nI, double a2) {
  alignas(64) double x[kC6Block], y[kC6Block], z[kC6Block], on[kC6Block];
  alignas(64) double k0[kC6Block], k1[kC6Block], k2[kC6Block], k3[kC6Block], t[kC6Block];
  alignas(64) double xs[kC6Form4VectorChunk][4][kC6Block], ys[kC6Form4VectorChunk][4][kC6Block];
  for (int j = 0; j < kC6Block; ++j) {
    const int p = J + j;
    x[j] = R[3 * p];
    y[j] = R[3 * p + 1];
    z[j] = R[3 * p + 2];
    on[j] = Q[4 * p] > 0.0 ? 1.0 : 0.0;
  }
  for (int e0 = 0; e0 < E; e0 += kC6Form4VectorChunk) {
    // The last chunk may be short: E = 10 gives chunks of 4, 4 and 2 vectors. The kernel elements
    // are recomputed for each chunk.
    const int ne = std::min(kC6Form4VectorChunk, E - e0);
    for (int c = 0; c < ne; ++c)
      for (int r = 0; r < 4; ++r)
        for (int j = 0; j < kC6Block; ++j) {
          // Response vectors are stored by point, then vector, then quantity. The cast makes the
          // index 64-bit before the multiplication by E, which could overflow an int for many
          // points and vectors.
          xs[c][r][j] = X[((static_cast<std::int64_t>(J) + j) * E + e0 + c) * 4 + r];
          ys[c][r][j] = 0.0;
        }
    for (int i = I; i < I + nI; ++i) {
      if (Q[4 * i] <= 0.0) continue;
      const double xi = R[3 * i], yi = R[3 * i + 1], zi = R[3 * i + 2];
      for (int j = 0; j < kC6Block; ++j) {
        const double dx = x[j] - xi, dy = y[j] - yi, dz = z[j] - zi;
        const double m = 1.0 / ((dx * dx + dy * dy) + dz * dz + a2);
        // Masking b0 zeroes every kernel element of an inactive j. That covers both directions at
        // once, so X need not be zero at inactive points, in contrast to the staged potential,
        // which masks the quantities.
        const double b0 = -0.75 * m * m * m * on[j];
        const double b1 = a2 * m * b0;
        const double b2 = a2 * m * b1;
        k0[j] = b0 + 3.0 * b1 - 8.0 * b2;
        k1[j] = -1.5 * b1 + b2;
        k2[j] = 2.8 * b2;
        k3[j] = 3.2 * b2;
      }
      for (int c = 0; c < ne; ++c) {
        const double* xv = X + (static_cast<std::int64_t>(i) * E + e0 + c) * 4;
        double* yv = Y + (static_cast<std::int64_t>(i) * E + e0 + c) * 4;
        for (int j = 0; j < kC6Block; ++j) {
          // K is symmetric, so the same four columns serve both K x_i, gathered here for the J
          // points, and K x_j, summed below for point i.
          ys[c][0][j] += k0[j] * xv[0] + k1[j] * xv[1];
          ys[c][1][j] += k1[j] * xv[0];
          ys[c][2][j] += k2[j] * xv[2];
          ys[c][3][j] += k3[j] * xv[3];
        }
        for (int j = 0; j < kC6Block; ++j) t[j] = k0[j] * xs[c][0][j] + k1[j] * xs[c][1][j];
        yv[0] += c6_sum_block(t);
        for (int j = 0; j < kC6Block; ++j) t[j] = k1[j] * xs[c][0][j];
        yv[1] += c6_sum_block(t);
        for (int j = 0; j < kC6Block; ++j) t[j] = k2[j] * xs[c][2][j];
        yv[2] += c6_sum_block(t);
        for (int j = 0; j < kC6Block; ++j) t[j] = k3[j] * xs[c][3][j];
        yv[3] += c6_sum_block(t);
      }
    }
    for (int c = 0; c < ne; ++c)
      for (int r = 0; r < 4; ++r)
        for (int j = 0; j < kC6Block; ++j)
          Y[((static_cast<std::int64_t>(J) + j) * E + e0 + c) * 4 + r] += ys[c][r][j];
  }
}

// Visits the pairs with both q0 > 0 and the pair factor f.
template <class Pair>
inline void c6_form4_visit_active(const double* Q, int J, int I, int nJ, int nI, Pair&& pair) {
  c6_visit_block_pair(J, I, nJ, nI, [&](int j, int i) {
    // Inactive points are dropped on either side, the same test the staged kernels apply through
    // their mask and their skip of i.
    if (Q[4 * i] <= 0.0 || Q[4 * j] <= 0.0) return;
    // A self pair gets 0.5 because the pair routines add to both ends. With j == i both additions
    // land on the same point, and 0.5 + 0.5 restores one full K q.
    pair(j, i, j == i ? 0.5 : 1.0);
  });
}

// dA is laid out by point, then atom, then 12 values with index 4 * direction + quantity. sign is
// +1 for the atom of point j and -1 for that of point i, because the blocks are derivatives with
// respect to rj.
inline void c6_form4_add_derivative_block(double* dA, int natoms, int p, int t, const double* block,
                                 double sign) {
  double* out = dA + (static_cast<std::int64_t>(p) * natoms + t) * 12;
  for (int k = 0; k < 12; ++k) out[k] += sign * block[k];
}

// F = u/a^2 with its derivatives (n, s, nn, ns, ss) and v with the same
// layout (mode 0: v has no sigma dependence).
struct Blend4 {
  // Slots are 0 value, 1 n, 2 s, 3 nn, 4 ns, 5 ss. Slots above the requested order stay zero.
  double v[6], F[6];
};

inline Blend4 blend(const c6_point_rec& point, const c6_params& params, int nd, int order) {
  Blend4 b;
  std::fill(b.v, b.v + 6, 0.0);
  std::fill(b.F, b.F + 6, 0.0);
  double u[6];
  if (nd == 0) {
    double v3[3];
    disp_c6_form_blend(v3, u, params, nd, order, point.n, c6_sigma(point));
    // In this mode v comes back compact as (value, n, nn), so the entries move to slots 0, 1 and 3
    // and the sigma slots keep their zeros. u already has the six-slot layout. The order tests
    // avoid reading entries that were not requested.
    b.v[0] = v3[0];
    b.v[1] = order >= 1 ? v3[1] : 0.0;
    b.v[3] = order >= 2 ? v3[2] : 0.0;
  } else {
    disp_c6_form_blend(b.v, u, params, nd, order, point.n, c6_sigma(point));
  }
  const double ia = 1.0 / params.a;
  const double ia2 = ia * ia;
  // 1, 3 or 6 slots are valid for orders 0, 1 and 2. The rest of u may be unset and must not be
  // copied.
  const int count = order <= 0 ? 1 : order == 1 ? 3 : 6;
  for (int k = 0; k < count; ++k) b.F[k] = ia2 * u[k];
  return b;
}

// h_k(F) and its first and second derivatives.
inline void moment_factors(double* h, double* h1, double* h2, double F) {
  const double s = std::sqrt(F);
  const double q = s * std::sqrt(s); // F^(3/4)
  h[0] = 1.0;
  h[1] = F;
  h[2] = s;
  h[3] = 1.0 / q;
  h1[0] = 0.0;
  h1[1] = 1.0;
  h1[2] = 0.5 / s;
  h1[3] = -0.75 / (q * F);
  h2[0] = 0.0;
  h2[1] = 0.0;
  h2[2] = -0.25 / (s * F);
  h2[3] = 1.3125 / (q * F * F);
}

} // namespace

// ---------------------------------------------------------------- local

void xc_c6_form4_local(double* out, const c6_point_rec& point, const c6_params& params, int nd,
                       double w) {
  // Points below the cut get q0 = 0, which the block kernels read as inactive. The derivative
  // routines use the same test, so a point dropped here also gives zero derivatives there.
  if (point.n * w <= kC6DensityCut) {
    std::fill(out, out + 4, 0.0);
    return;
  }
  const Blend4 b = blend(point, params, nd, 0);
  const double F = b.F[0];
  const double q0 = w * b.v[0];
  const double s1 = std::sqrt(F);
  out[0] = q0;
  out[1] = q0 * F;
  out[2] = q0 * s1;
  // s1 * sqrt(s1) is F^(3/4), the same form as in moment_factors. The two must agree, or the
  // derivatives no longer belong to these quantities.
  out[3] = q0 / (s1 * std::sqrt(s1));
}

// With pot the result is contracted to four values, the derivatives in n, gx, gy and gz. With a
// null pot it is a 4 by 4 table, one row per quantity. w decides the cut but does not scale the
// output, unlike in xc_c6_form4_local.
void xc_c6_form4_local_d1(double* out, const c6_point_rec& point, const double* pot,
                          const c6_params& params, int nd, double w) {
  if (point.n * w <= kC6DensityCut) {
    std::fill(out, out + (pot ? 4 : 16), 0.0);
    return;
  }
  const Blend4 b = blend(point, params, nd, 1);
  double h[4], h1[4], h2[4];
  moment_factors(h, h1, h2, b.F[0]);
  double pn[4], ps[4];
  for (int k = 0; k < 4; ++k) {
    // Product and chain rule for v h(F): the density reaches h through F, hence the factor b.F[1],
    // and b.F[2] for sigma.
    pn[k] = b.v[1] * h[k] + b.v[0] * h1[k] * b.F[1];
    ps[k] = b.v[2] * h[k] + b.v[0] * h1[k] * b.F[2];
  }
  if (pot) {
    double En = 0.0, Es = 0.0;
    for (int k = 0; k < 4; ++k) {
      En += pot[k] * pn[k];
      Es += pot[k] * ps[k];
    }
    out[0] = En;
    // Sigma is the squared gradient, so d sigma / d gx = 2 gx turns a sigma derivative into a
    // gradient component.
    out[1] = 2.0 * Es * point.gx;
    out[2] = 2.0 * Es * point.gy;
    out[3] = 2.0 * Es * point.gz;
    return;
  }
  for (int k = 0; k < 4; ++k) {
    out[4 * k] = pn[k];
    out[4 * k + 1] = 2.0 * ps[k] * point.gx;
    out[4 * k + 2] = 2.0 * ps[k] * point.gy;
    out[4 * k + 3] = 2.0 * ps[k] * point.gz;
  }
}

// Differentiates sum_k pot[k] p_k twice with pot held fixed, so the change of pot itself is not
// included. pot must be given, as there is no uncontracted branch here. o3 is cleared before the
// cut test and therefore is zero on both paths.
void xc_c6_form4_local_d2(double* o1, double* o2, double* o3, const c6_point_rec& point,
                          const double* pot, const c6_params& params, double w, int nd) {
  std::fill(o3, o3 + 4, 0.0);
  if (point.n * w <= kC6DensityCut) {
    std::fill(o1, o1 + 4, 0.0);
    std::fill(o2, o2 + 10, 0.0);
    return;
  }
  const Blend4 b = blend(point, params, nd, 2);
  double h[4], h1[4], h2[4];
  moment_factors(h, h1, h2, b.F[0]);
  const double* v = b.v;
  const double* F = b.F;
  // Second derivative of p_k in the pair (x, y) of {n, s}: indices of the
  // first derivatives x, y and of the second derivative xy.
  auto second = [&](int k, int x, int y, int xy) {
    return v[xy] * h[k] + v[x] * h1[k] * F[y] + v[y] * h1[k] * F[x] +
           v[0] * (h1[k] * F[xy] + h2[k] * F[x] * F[y]);
  };
  double En = 0.0, Es = 0.0, Enn = 0.0, Ens = 0.0, Ess = 0.0;
  for (int k = 0; k < 4; ++k) {
    En += pot[k] * (v[1] * h[k] + v[0] * h1[k] * F[1]);
    Es += pot[k] * (v[2] * h[k] + v[0] * h1[k] * F[2]);
    // The index triples must match the slot layout: (1, 1) pairs with nn in slot 3, (1, 2) with ns
    // in slot 4, (2, 2) with ss in slot 5.
    Enn += pot[k] * second(k, 1, 1, 3);
    Ens += pot[k] * second(k, 1, 2, 4);
    Ess += pot[k] * second(k, 2, 2, 5);
  }
  const double gx = point.gx, gy = point.gy, gz = point.gz;
  const double s1 = 2.0 * Es, s2 = 2.0 * Ens, t = 4.0 * Ess;
  o1[0] = En;
  o1[1] = s1 * gx;
  o1[2] = s1 * gy;
  o1[3] = s1 * gz;
  o2[0] = Enn;
  o2[1] = s2 * gx;
  o2[2] = s2 * gy;
  o2[3] = s2 * gz;
  // Order of o2 is nn, then n with x, y, z, then xx, xy, yy, xz, yz, zz. Differentiating 2 Es gx
  // by gx also hits the explicit gx, which adds s1 to the diagonal elements. For g = (1, 0, 0)
  // this gives xx = t + s1 and yy = zz = s1.
  o2[4] = t * gx * gx + s1;
  o2[5] = t * gx * gy;
  o2[6] = t * gy * gy + s1;
  o2[7] = t * gx * gz;
  o2[8] = t * gy * gz;
  o2[9] = t * gz * gz + s1;
}

// ---------------------------------------------------------------- pair primitives

void xc_c6_form4_pair_potential(double* Aj, double* Ai, const double* qj, const double* qi,
                                const double* rj, const double* ri, double f, double a2) {
  // Adds to Aj and Ai rather than setting them. They may be the same point, since each product is
  // complete in t before it is added.
  const Kernel4 K = kernel(rj, ri, f, a2, 0);
  double t[4];
  apply(t, K.k, qi);
  for (int k = 0; k < 4; ++k) Aj[k] += t[k];
  apply(t, K.k, qj);
  for (int k = 0; k < 4; ++k) Ai[k] += t[k];
}

void xc_c6_form4_pair_matrix(double* K, const double* rj, const double* ri, double f,
                             double a2) {
  const Kernel4 k = kernel(rj, ri, f, a2, 0);
  // K01 fills both mixed places and the F-F element is zero. The matrix is symmetric, so row or
  // column storage makes no difference. K is overwritten, and f is already included.
  const double M[16] = {k.k[0], k.k[1], 0.0, 0.0, k.k[1], 0.0, 0.0, 0.0,
                        0.0,    0.0,    k.k[2], 0.0, 0.0, 0.0, 0.0, k.k[3]};
  std::copy(M, M + 16, K);
}

void xc_c6_form4_pair_gradient(double* Aj, double* Ai, double* g, const double* qj,
                               const double* qi, const double* rj, double f, double a2,
                               const double* ri) {
  // Argument order differs from the potential routine: ri comes last, after f and a2. Both are
  // plain double pointers, so a mix-up would compile.
  const Kernel4 K = kernel(rj, ri, f, a2, 1);
  double t[4];
  apply(t, K.k, qi);
  for (int k = 0; k < 4; ++k) Aj[k] += t[k];
  apply(t, K.k, qj);
  for (int k = 0; k < 4; ++k) Ai[k] += t[k];
  // d(R^2)/drj = 2 d, so g is the derivative with respect to rj and that for ri is -g. g is
  // overwritten while the potentials are accumulated. A self pair has d = 0 and gives g = 0.
  const double P1 = 2.0 * bilinear(K.k1, qj, qi);
  for (int c = 0; c < 3; ++c) g[c] = P1 * K.d[c];
}

void xc_c6_form4_pair_hessian(double* Dj, double* Di, double* h, const double* qj,
                              const double* qi, const double* rj, double f, double a2,
                              const double* ri) {
  const Kernel4 K = kernel(rj, ri, f, a2, 2);
  double tj[4], ti[4];
  apply(tj, K.k1, qi);
  apply(ti, K.k1, qj);
  for (int c = 0; c < 3; ++c) {
    const double dc = 2.0 * K.d[c];
    for (int k = 0; k < 4; ++k) {
      // Both blocks are derivatives with respect to rj: Dj of the potential at j, caused by qi,
      // and Di of the potential at i, caused by qj. Moving ri instead flips the sign.
      Dj[4 * c + k] = dc * tj[k];
      Di[4 * c + k] = dc * ti[k];
    }
  }
  const double T2 = 4.0 * bilinear(K.k2, qj, qi), T1 = 2.0 * bilinear(K.k1, qj, qi);
  const double* d = K.d;
  // Second derivative of Phi in rj at fixed quantities, 4 K'' d d^T + 2 K' on the diagonal, packed
  // as xx, xy, yy, xz, yz, zz. The ri-ri block is the same and the mixed block is its negative.
  h[0] = T2 * d[0] * d[0] + T1;
  h[1] = T2 * d[0] * d[1];
  h[2] = T2 * d[1] * d[1] + T1;
  h[3] = T2 * d[0] * d[2];
  h[4] = T2 * d[1] * d[2];
  h[5] = T2 * d[2] * d[2] + T1;
}

// ---------------------------------------------------------------- block kernels

void xc_c6_form4_block_potential(double* A, const double* Q, const double* R, int J, int I,
                                 int nJ, int nI, double a) {
  const double a2 = a * a;
  if (I >= J + nJ && nJ == kC6Block) {
    // The null G and atom are not touched, as the code that uses them is compiled in for kGradient
    // alone.
    c6_form4_block_full<false>(A, nullptr, Q, R, nullptr, J, I, nI, a2);
    return;
  }
  c6_form4_visit_active(Q, J, I, nJ, nI, [&](int j, int i, double f) {
    xc_c6_form4_pair_potential(A + 4 * j, A + 4 * i, Q + 4 * j, Q + 4 * i, R + 3 * j, R + 3 * i,
                               f, a2);
  });
}

void xc_c6_form4_block_diagonal(double* A, double*, const double* Q, const double* R, int J,
                                int I, int nJ, int nI, double a) {
  // The unnamed pointer is ignored, and A receives the same sums as from the potential routine.
  xc_c6_form4_block_potential(A, Q, R, J, I, nJ, nI, a);
}

void xc_c6_form4_block_cross_response(double* Y, const double* X, const double* Q,
                                      const double* R, int nvec, int J, int I, int nJ, int nI,
                                      double a) {
  const double a2 = a * a;
  if (I >= J + nJ && nJ == kC6Block) {
    if (nvec > 0) block_cross_full(Y, X, Q, R, nvec, J, I, nI, a2);
    return;
  }
  c6_form4_visit_active(Q, J, I, nJ, nI, [&](int j, int i, double f) {
    // The kernel does not depend on the vector, so it is formed once per pair and reused for all
    // nvec of them. Activity is decided by Q, not by X.
    const Kernel4 K = kernel(R + 3 * j, R + 3 * i, f, a2, 0);
    for (int e = 0; e < nvec; ++e) {
      double t[4];
      double* yi = Y + (static_cast<std::int64_t>(i) * nvec + e) * 4;
      double* yj = Y + (static_cast<std::int64_t>(j) * nvec + e) * 4;
      apply(t, K.k, X + (static_cast<std::int64_t>(j) * nvec + e) * 4);
      for (int k = 0; k < 4; ++k) yi[k] += t[k];
      apply(t, K.k, X + (static_cast<std::int64_t>(i) * nvec + e) * 4);
      for (int k = 0; k < 4; ++k) yj[k] += t[k];
    }
  });
}

void xc_c6_form4_block_gradient(double* A, double* G, const double* Q, const double* R,
                                const std::int32_t* atom, int J, int I, int nJ, int nI,
                                double a) {
  const double a2 = a * a;
  if (I >= J + nJ && nJ == kC6Block) {
    c6_form4_block_full<true>(A, G, Q, R, atom, J, I, nI, a2);
    return;
  }
  c6_form4_visit_active(Q, J, I, nJ, nI, [&](int j, int i, double f) {
    double g[3];
    xc_c6_form4_pair_gradient(A + 4 * j, A + 4 * i, g, Q + 4 * j, Q + 4 * i, R + 3 * j, f, a2,
                              R + 3 * i);
    for (int c = 0; c < 3; ++c) {
      // Added with opposite signs, so two points on the same atom cancel and the sum over atoms is
      // unchanged.
      G[3 * atom[j] + c] += g[c];
      G[3 * atom[i] + c] -= g[c];
    }
  });
}

void xc_c6_form4_block_potential_nuc_d1(double* dA, const double* Q, const double* R,
                                        const std::int32_t* atom, int natoms, int J, int I,
                                        int nJ, int nI, double a) {
  const double a2 = a * a;
  if (I >= J + nJ && nJ == kC6Block) {
    c6_form4_block_position_full<false>(dA, nullptr, Q, R, atom, natoms, J, I, nI, a2);
    return;
  }
  c6_form4_visit_active(Q, J, I, nJ, nI, [&](int j, int i, double f) {
    double Dj[12], Di[12], h[6];
    xc_c6_form4_pair_hessian(Dj, Di, h, Q + 4 * j, Q + 4 * i, R + 3 * j, f, a2, R + 3 * i);
    // The four calls cover each end of the pair against each atom. If both points sit on one atom,
    // the +1 and -1 blocks fall in the same place and cancel. h is filled by the pair routine but
    // not used here.
    c6_form4_add_derivative_block(dA, natoms, j, atom[j], Dj, 1.0);
    c6_form4_add_derivative_block(dA, natoms, j, atom[i], Dj, -1.0);
    c6_form4_add_derivative_block(dA, natoms, i, atom[j], Di, 1.0);
    c6_form4_add_derivative_block(dA, natoms, i, atom[i], Di, -1.0);
  });
}

void xc_c6_form4_block_hessian(double* dA, double* H, const double* Q, const double* R,
                               const std::int32_t* atom, int natoms, int J, int I, int nJ, int nI,
                               double a) {
  const double a2 = a * a;
  if (I >= J + nJ && nJ == kC6Block) {
    c6_form4_block_position_full<true>(dA, H, Q, R, atom, natoms, J, I, nI, a2);
    return;
  }
  c6_form4_visit_active(Q, J, I, nJ, nI, [&](int j, int i, double f) {
    double Dj[12], Di[12], h[6];
    xc_c6_form4_pair_hessian(Dj, Di, h, Q + 4 * j, Q + 4 * i, R + 3 * j, f, a2, R + 3 * i);
    c6_form4_add_derivative_block(dA, natoms, j, atom[j], Dj, 1.0);
    c6_form4_add_derivative_block(dA, natoms, j, atom[i], Dj, -1.0);
    c6_form4_add_derivative_block(dA, natoms, i, atom[j], Di, 1.0);
    c6_form4_add_derivative_block(dA, natoms, i, atom[i], Di, -1.0);
    // Points on one atom move together, so their distance is fixed and they add nothing to the
    // Hessian. The test also drops self pairs, whose h is not zero: with d = 0 the T1 terms remain
    // on the diagonal.
    if (atom[i] != atom[j]) c6_hessian_scatter(H, atom[j], atom[i], h);
  });
}

} // namespace talvero
