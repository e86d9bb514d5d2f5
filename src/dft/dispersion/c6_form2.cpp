// Nonlocal C6 form 2: two quantities per point, a weighted amplitude q = w v
// and an unweighted frequency ratio u, and the pair e = q_i q_j K(s, u_i,
// u_j), s the squared distance, with the kernel K of the pair variant:
//   0: -1.5 f/(g_i g_j (g_i + g_j)), g = 1 + u s;
//   1: the same with g = u + s;
//   2: -0.75 f U^3, U = 1/(s + (u_i + u_j)/2);
//   others: the damped expansion of variant 2 about the common length c = a^2.
#include "dft/dispersion/c6_forms.hpp"

#include "report/matrix_printers.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace talvero {

namespace {

// Column of the kernel table: variants 0, 1, 2, every other value the damped
// expansion (3); negative values count as large unsigned ones.
inline int kernel_column(int ne) {
  // The conversion to unsigned sends negative variants to the last column with a single
  // comparison: -1 becomes a very large number and yields 3, just as 7 does.
  const unsigned v = static_cast<unsigned>(ne);
  return v <= 2u ? static_cast<int>(v) : 3;
}

// K and its derivatives with respect to s, u_i (first point i: the second
// argument of the roles) and u_j.
struct K2 {
  // Values for the pair factor f already multiplied in, but without the amplitudes q_i and q_j,
  // which the callers supply.
  double K, Ki, Kj, Ks;        // first order
  double Kii, Kjj, Kij, Ksi, Ksj, Kss; // second order
};

// Variants 0 and 1 share r_k, t_k and T.
inline void rational_terms(double gi, double gj, double* ri, double* rj, double* ti, double* tj,
                           double* T) {
  // Logarithmic derivatives of K = const / (gi gj (gi + gj)): dK/dgi = -K ri, d2K/dgi2 = 2 K ti
  // and d2K/dgi dgj = K T. For gi = gj = 1 this gives ri = 1.5, ti = 1.75 and T = 2.5.
  const double ii = 1.0 / gi, ij = 1.0 / gj, is = 1.0 / (gi + gj);
  const double is2 = is * is;
  *ri = ii + is;
  *rj = ij + is;
  *ti = ii * ii + ii * is + is2;
  *tj = ij * ij + ij * is + is2;
  *T = ii * ij + (ii + ij) * is + 2.0 * is2;
}

// order 1: first derivatives only; 2: also the second.
template <int kColumn, int kOrder>
[[gnu::always_inline]] inline K2 kernel_of(double s, double ui, double uj, double f, double c) {
  // Zero initialization matters: at order 1 each case leaves the switch early, and the
  // second-order fields then read as zero.
  K2 k{};
  switch (kColumn) {
  case 0: {
    const double gj = uj * s + 1.0, gi = ui * s + 1.0, S = gj + gi;
    k.K = f * -1.5 / (gj * gi * S);
    double ri, rj, ti, tj, T;
    rational_terms(gi, gj, &ri, &rj, &ti, &tj, &T);
    // Here g = 1 + u s, so a derivative with respect to u brings a factor s and one with respect
    // to s a factor u. The s derivative below therefore weights ri and rj with ui and uj.
    k.Ki = -k.K * s * ri;
    k.Kj = -k.K * s * rj;
    k.Ks = -k.K * (ui * ri + uj * rj);
    if constexpr (kOrder < 2) break;
    const double s2 = s * s;
    k.Kii = 2.0 * k.K * s2 * ti;
    k.Kjj = 2.0 * k.K * s2 * tj;
    k.Kij = k.K * s2 * T;
    // Differentiating -K s ri with respect to s hits the explicit factor s as well, which leaves
    // the extra -ri; the rest is the second derivative through gi and gj.
    k.Ksi = k.K * (s * (2.0 * ui * ti + uj * T) - ri);
    k.Ksj = k.K * (s * (2.0 * uj * tj + ui * T) - rj);
    k.Kss = 2.0 * k.K * (ui * ui * ti + uj * uj * tj + ui * uj * T);
    break;
  }
  case 1: {
    const double gj = uj + s, gi = ui + s, S = gj + gi;
    k.K = f * -1.5 / (gj * gi * S);
    double ri, rj, ti, tj, T;
    rational_terms(gi, gj, &ri, &rj, &ti, &tj, &T);
    k.Ki = -k.K * ri;
    k.Kj = -k.K * rj;
    // With g = u + s, shifting s is the same as shifting both u together. Every s derivative is
    // thus a sum of u derivatives, here and in the second-order terms below.
    k.Ks = k.Ki + k.Kj;
    if constexpr (kOrder < 2) break;
    k.Kii = 2.0 * k.K * ti;
    k.Kjj = 2.0 * k.K * tj;
    k.Kij = k.K * T;
    k.Ksi = k.Kii + k.Kij;
    k.Ksj = k.Kjj + k.Kij;
    k.Kss = k.Kii + 2.0 * k.Kij + k.Kjj;
    break;
  }
  case 2: {
    // K depends on s and the mean of the two u, so each u derivative is half the s derivative:
    // -1.5 against -3. For s = 1, ui = uj = 1 and f = 1, U = 0.5, K = -0.09375 and Ks = 0.140625.
    const double U = 1.0 / (s + 0.5 * (ui + uj));
    k.K = -0.75 * f * U * U * U;
    k.Ki = k.Kj = -1.5 * U * k.K;
    k.Ks = -3.0 * U * k.K;
    if constexpr (kOrder < 2) break;
    const double U2 = U * U;
    // The factor 12 of the second s derivative is halved once for each u that replaces an s: 6 for
    // the mixed s-u terms and 3 for the u-u terms.
    k.Kii = k.Kjj = k.Kij = 3.0 * U2 * k.K;
    k.Ksi = k.Ksj = 6.0 * U2 * k.K;
    k.Kss = 12.0 * U2 * k.K;
    break;
  }
  default: {
    const double y = 1.0 / (s + c);
    const double W = 0.5 * (ui + uj);
    const double p = ui * uj;
    // This column divides by the product and by each u and takes roots, so both frequency ratios
    // must be positive. The staged kernels put u = 1 at inactive points for that reason.
    const double r2 = std::sqrt(p);
    const double r4 = std::sqrt(r2);          // (u_i u_j)^(1/4)
    const double c72 = c * c * c * std::sqrt(c); // c^(7/2)
    const double L2 = 2.8 * c * r2;
    const double L3 = 3.2 * c72 * (r4 / p);
    // For ui = uj = c the terms are 2 c^2 + 2.8 c^2 + 3.2 c^2 - 8 c^2 = 0, and c - W vanishes too.
    // K then reduces to F y^3, which is exactly the value of variant 2 at the common length.
    const double N = (ui + uj) * c + L2 + L3 - 8.0 * c * c;
    const double F = -0.75 * f;
    // L2 goes with the product to the power 1/2 and L3 to the power -3/4, so V = -u d(L2 + L3)/du
    // for either u. The derivative of N with respect to ui is then c - V/ui, as used in Ki.
    const double V = 0.75 * L3 - 0.5 * L2;
    const double y2 = y * y, y3 = y2 * y, y4 = y3 * y, y5 = y4 * y, y6 = y5 * y;
    k.K = F * (y3 + 3.0 * (c - W) * y4 + N * y5);
    k.Ki = F * (-1.5 * y4 - (V / ui - c) * y5);
    k.Kj = F * (-1.5 * y4 - (V / uj - c) * y5);
    k.Ks = F * (-3.0 * y4 - 12.0 * (c - W) * y5 - 5.0 * N * y6);
    if constexpr (kOrder < 2) break;
    // Derivative of -V/ui with respect to ui: the L3 coefficient is 0.75 * 1.75 = 1.3125 and the
    // L2 coefficient -0.5 * 0.5 = -0.25. The linear term c of N drops out at this order.
    const double d2 = F * (1.3125 * L3 - 0.25 * L2) * y5;
    k.Kii = d2 / (ui * ui);
    k.Kjj = d2 / (uj * uj);
    k.Kij = F * (0.5625 * L3 + 0.25 * L2) * y5 / p;
    k.Ksi = F * (6.0 * y5 + 5.0 * (V / ui - c) * y6);
    k.Ksj = F * (6.0 * y5 + 5.0 * (V / uj - c) * y6);
    // Second s derivative of the three powers of y: 3 * 4 = 12, 3 * 4 * 5 = 60 and 5 * 6 = 30; the
    // last one needs y^7, formed as y6 * y.
    k.Kss = F * (12.0 * y5 + 60.0 * (c - W) * y6 + 30.0 * N * y6 * y);
    break;
  }
  }
  return k;
}

template <int kOrder>
K2 kernel_order(int column, double s, double ui, double uj, double f, double c) {
  // Turns the runtime column into a template argument, so the pair routines and the staged kernels
  // evaluate the same formulas.
  switch (column) {
  case 0: return kernel_of<0, kOrder>(s, ui, uj, f, c);
  case 1: return kernel_of<1, kOrder>(s, ui, uj, f, c);
  case 2: return kernel_of<2, kOrder>(s, ui, uj, f, c);
  default: return kernel_of<3, kOrder>(s, ui, uj, f, c);
  }
}

K2 kernel(int column, double s, double ui, double uj, double f, double c, int order) {
  return order < 2 ? kernel_order<1>(column, s, ui, uj, f, c)
                   : kernel_order<2>(column, s, ui, uj, f, c);
}

// Off-diagonal block pair with a full J block staged as contiguous columns;
// points with q <= 0 carry q = 0 (and a harmless u = 1), so they add
// nothing. Adds the potential and, with G, the nuclear gradient.
template <int kColumn, bool kGradient>
[[gnu::target_clones("avx2", "default")]]
void block_full(double* A, double* G, const double* Q, const double* R, const std::int32_t* atom,
                int J, int I, int nI, double c) {
  alignas(64) double x[kC6Block], y[kC6Block], z[kC6Block], q[kC6Block], u[kC6Block];
  alignas(64) double on[kC6Block];
  alignas(64) double a0[kC6Block], a1[kC6Block], tk[kC6Block], ti[kC6Block], tj[kC6Block];
  alignas(64) double gs[kC6Block], gx[kC6Block], gy[kC6Block], gz[kC6Block];
  alignas(64) double dxs[kC6Block], dys[kC6Block], dzs[kC6Block];
  for (int j = 0; j < kC6Block; ++j) {
    const int p = J + j;
    x[j] = R[3 * p];
    y[j] = R[3 * p + 1];
    z[j] = R[3 * p + 2];
    const bool active = Q[2 * p] > 0.0;
    // The flag is needed beside q because the amplitude potential at j is qi K, without a factor
    // q_j. Setting q to zero would not keep that term from an inactive point.
    on[j] = active ? 1.0 : 0.0;
    q[j] = active ? Q[2 * p] : 0.0;
    u[j] = active ? Q[2 * p + 1] : 1.0;
    a0[j] = a1[j] = 0.0;
    gx[j] = gy[j] = gz[j] = 0.0;
  }
  for (int i = I; i < I + nI; ++i) {
    const double qi = Q[2 * i], ui = Q[2 * i + 1];
    // Points with q <= 0 are skipped here for the gradient as well, unlike in form 1, where the
    // gradient takes every point.
    if (qi <= 0.0) continue;
    const double xi = R[3 * i], yi = R[3 * i + 1], zi = R[3 * i + 2];
    for (int j = 0; j < kC6Block; ++j) {
      const double dx = x[j] - xi, dy = y[j] - yi, dz = z[j] - zi;
      const K2 k = kernel_of<kColumn, 1>((dx * dx + dy * dy) + dz * dz, ui, u[j], 1.0, c);
      const double qq = qi * q[j];
      tk[j] = k.K;
      tj[j] = qq * k.Kj;
      ti[j] = qq * k.Ki;
      if constexpr (kGradient) {
        const double g = 2.0 * qq * k.Ks;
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
      // The two columns are the derivatives of e = q_i q_j K with respect to q_j and u_j. The
      // first lacks q_j and takes the flag; the second contains it and vanishes by itself.
      a0[j] += on[j] * qi * tk[j];
      a1[j] += tj[j];
    }
    if constexpr (kGradient) {
      double* Gi = G + 3 * atom[i];
      Gi[0] -= c6_dot_block(gs, dxs);
      Gi[1] -= c6_dot_block(gs, dys);
      Gi[2] -= c6_dot_block(gs, dzs);
    }
    A[2 * i] += c6_dot_block(q, tk);
    double s1 = 0.0;
    for (int j = 0; j < kC6Block; ++j) s1 += ti[j];
    A[2 * i + 1] += s1;
  }
  for (int j = 0; j < kC6Block; ++j) {
    A[2 * (J + j)] += a0[j];
    A[2 * (J + j) + 1] += a1[j];
    if constexpr (kGradient) {
      double* Gj = G + 3 * atom[J + j];
      Gj[0] += gx[j];
      Gj[1] += gy[j];
      Gj[2] += gz[j];
    }
  }
}

// Response vectors handled together by the staged cross response.
constexpr int kVectorChunk = 4;

// Cross response of an off-diagonal block pair with a full J block: the 2x2
// pair matrices over the staged J block, applied to a chunk of vectors.
template <int kColumn>
[[gnu::target_clones("avx2", "default")]]
void block_cross_full(double* Y, const double* X, const double* Q, const double* R, int E, int J,
                      int I, int nI, double c) {
  alignas(64) double x[kC6Block], y[kC6Block], z[kC6Block], q[kC6Block], u[kC6Block];
  alignas(64) double on[kC6Block];
  alignas(64) double M[4][kC6Block], t[kC6Block];
  alignas(64) double xs[kVectorChunk][2][kC6Block], ys[kVectorChunk][2][kC6Block];
  for (int j = 0; j < kC6Block; ++j) {
    const int p = J + j;
    x[j] = R[3 * p];
    y[j] = R[3 * p + 1];
    z[j] = R[3 * p + 2];
    const bool active = Q[2 * p] > 0.0;
    on[j] = active ? 1.0 : 0.0;
    q[j] = active ? Q[2 * p] : 0.0;
    u[j] = active ? Q[2 * p + 1] : 1.0;
  }
  for (int e0 = 0; e0 < E; e0 += kVectorChunk) {
    // The last chunk may be short: E = 10 is handled as 4, 4 and 2 vectors. X and Y run over
    // points first, then vectors, then the two components.
    const int ne = std::min(kVectorChunk, E - e0);
    for (int v = 0; v < ne; ++v)
      for (int r = 0; r < 2; ++r)
        for (int j = 0; j < kC6Block; ++j) {
          xs[v][r][j] = X[((static_cast<std::int64_t>(J) + j) * E + e0 + v) * 2 + r];
          ys[v][r][j] = 0.0;
        }
    for (int i = I; i < I + nI; ++i) {
      const double qi = Q[2 * i], ui = Q[2 * i + 1];
      if (qi <= 0.0) continue;
      const double xi = R[3 * i], yi = R[3 * i + 1], zi = R[3 * i + 2];
      for (int j = 0; j < kC6Block; ++j) {
        const double dx = x[j] - xi, dy = y[j] - yi, dz = z[j] - zi;
        const K2 k = kernel_of<kColumn, 2>((dx * dx + dy * dy) + dz * dz, ui, u[j], 1.0, c);
        // Mixed second derivatives of e between the two points: M[0] for q_j q_i, M[1] for u_j
        // q_i, M[2] for q_j u_i and M[3] for u_j u_i. Those without a factor q_j need the flag to
        // vanish at inactive points.
        M[0][j] = on[j] * k.K;
        M[1][j] = q[j] * k.Kj;
        M[2][j] = on[j] * qi * k.Ki;
        M[3][j] = qi * q[j] * k.Kij;
      }
      for (int v = 0; v < ne; ++v) {
        const double* xv = X + (static_cast<std::int64_t>(i) * E + e0 + v) * 2;
        double* yv = Y + (static_cast<std::int64_t>(i) * E + e0 + v) * 2;
        for (int j = 0; j < kC6Block; ++j) {
          // The J point receives the matrix times the input of i; the two sums below apply its
          // transpose to the J inputs for point i. In the transpose M[1] and M[2] change places.
          ys[v][0][j] += M[0][j] * xv[0] + M[2][j] * xv[1];
          ys[v][1][j] += M[1][j] * xv[0] + M[3][j] * xv[1];
        }
        for (int j = 0; j < kC6Block; ++j) t[j] = M[0][j] * xs[v][0][j] + M[1][j] * xs[v][1][j];
        yv[0] += c6_sum_block(t);
        for (int j = 0; j < kC6Block; ++j) t[j] = M[2][j] * xs[v][0][j] + M[3][j] * xs[v][1][j];
        yv[1] += c6_sum_block(t);
      }
    }
    for (int v = 0; v < ne; ++v)
      for (int r = 0; r < 2; ++r)
        for (int j = 0; j < kC6Block; ++j)
          Y[((static_cast<std::int64_t>(J) + j) * E + e0 + v) * 2 + r] += ys[v][r][j];
  }
}

// Potential and same-point second derivatives of an off-diagonal block pair
// with a full J block staged as contiguous columns.
template <int kColumn>
[[gnu::target_clones("avx2", "default")]]
void block_diagonal_full(double* A, double* B, const double* Q, const double* R, int J, int I,
                         int nI, double c) {
  alignas(64) double x[kC6Block], y[kC6Block], z[kC6Block], q[kC6Block], u[kC6Block];
  alignas(64) double on[kC6Block];
  alignas(64) double acc[4][kC6Block], t[4][kC6Block];
  for (int j = 0; j < kC6Block; ++j) {
    const int p = J + j;
    x[j] = R[3 * p];
    y[j] = R[3 * p + 1];
    z[j] = R[3 * p + 2];
    const bool active = Q[2 * p] > 0.0;
    on[j] = active ? 1.0 : 0.0;
    q[j] = active ? Q[2 * p] : 0.0;
    u[j] = active ? Q[2 * p + 1] : 1.0;
    for (int k = 0; k < 4; ++k) acc[k][j] = 0.0;
  }
  for (int i = I; i < I + nI; ++i) {
    const double qi = Q[2 * i], ui = Q[2 * i + 1];
    if (qi <= 0.0) continue;
    const double xi = R[3 * i], yi = R[3 * i + 1], zi = R[3 * i + 2];
    for (int j = 0; j < kC6Block; ++j) {
      const double dx = x[j] - xi, dy = y[j] - yi, dz = z[j] - zi;
      const K2 k = kernel_of<kColumn, 2>((dx * dx + dy * dy) + dz * dz, ui, u[j], 1.0, c);
      const double qq = qi * q[j];
      acc[0][j] += on[j] * qi * k.K;
      acc[1][j] += qq * k.Kj;
      acc[2][j] += on[j] * qi * k.Kj;
      acc[3][j] += qq * k.Kjj;
      t[0][j] = q[j] * k.K;
      t[1][j] = q[j] * k.Ki;
      t[2][j] = q[j] * k.Kii;
    }
    // Sum of q_j K_i, used twice: times qi it is the u potential of point i, and without qi it is
    // the second derivative with respect to q_i and u_i.
    const double s1 = c6_sum_block(t[1]);
    A[2 * i] += c6_sum_block(t[0]);
    A[2 * i + 1] += qi * s1;
    // B has three entries per point, for qq, qu and uu. The pair energy is linear in each
    // amplitude, so its same-point qq derivative is zero and entry 0 is left as it is.
    B[3 * i + 1] += s1;
    B[3 * i + 2] += qi * c6_sum_block(t[2]);
  }
  for (int j = 0; j < kC6Block; ++j) {
    A[2 * (J + j)] += acc[0][j];
    A[2 * (J + j) + 1] += acc[1][j];
    B[3 * (J + j) + 1] += acc[2][j];
    B[3 * (J + j) + 2] += acc[3][j];
  }
}

// Nuclear derivatives of the potential (and with H the nuclear Hessian) of an
// off-diagonal block pair with a full J block staged as contiguous columns.
template <int kColumn, bool kHessian>
[[gnu::target_clones("avx2", "default")]]
void block_position_full(double* D, double* H, const double* Q, const double* R,
                         const std::int32_t* atom, int natoms, int J, int I, int nI, double c) {
  alignas(64) double x[kC6Block], y[kC6Block], z[kC6Block], q[kC6Block], u[kC6Block];
  alignas(64) double on[kC6Block], acc[6][kC6Block];
  C6PositionTerms<2> p;
  for (int j = 0; j < kC6Block; ++j) {
    const int r = J + j;
    x[j] = R[3 * r];
    y[j] = R[3 * r + 1];
    z[j] = R[3 * r + 2];
    const bool active = Q[2 * r] > 0.0;
    on[j] = active ? 1.0 : 0.0;
    q[j] = active ? Q[2 * r] : 0.0;
    u[j] = active ? Q[2 * r + 1] : 1.0;
    for (int k = 0; k < 6; ++k) acc[k][j] = 0.0;
  }
  for (int i = I; i < I + nI; ++i) {
    const double qi = Q[2 * i], ui = Q[2 * i + 1];
    if (qi <= 0.0) continue;
    const double xi = R[3 * i], yi = R[3 * i + 1], zi = R[3 * i + 2];
    for (int j = 0; j < kC6Block; ++j) {
      const double dx = x[j] - xi, dy = y[j] - yi, dz = z[j] - zi;
      const K2 k = kernel_of<kColumn, 2>((dx * dx + dy * dy) + dz * dz, ui, u[j], 1.0, c);
      const double qq = qi * q[j];
      p.dx[j] = dx;
      p.dy[j] = dy;
      p.dz[j] = dz;
      // Derivatives of the potentials with respect to s: cj for the q and u components at j, ci
      // for those at i. The flag stands in where q_j is not a factor, as in the other staged
      // kernels.
      p.cj[0][j] = on[j] * qi * k.Ks;
      p.cj[1][j] = qq * k.Ksj;
      p.ci[0][j] = q[j] * k.Ks;
      p.ci[1][j] = qq * k.Ksi;
      if constexpr (kHessian) {
        // The Hessian block is t2 d_a d_b + t1 delta_ab, from differentiating 2 d qq K_s once
        // more; xc_c6_form2_pair_hessian forms the same two factors.
        p.t1[j] = 2.0 * qq * k.Ks;
        p.t2[j] = 4.0 * qq * k.Kss;
      }
    }
    c6_scatter_position_terms<2, kHessian>(D, H, atom, natoms, J, i, p, acc);
  }
  // Writes the derivatives collected for the J points. It has to come after the last i, as the
  // scatter inside the loop adds the J side to acc.
  c6_flush_position_terms<2>(D, atom, natoms, J, acc);
}

template <bool kHessian>
void block_position_full_of(int column, double* D, double* H, const double* Q, const double* R,
                            const std::int32_t* atom, int natoms, int J, int I, int nI,
                            double c) {
  switch (column) {
  case 0: block_position_full<0, kHessian>(D, H, Q, R, atom, natoms, J, I, nI, c); break;
  case 1: block_position_full<1, kHessian>(D, H, Q, R, atom, natoms, J, I, nI, c); break;
  case 2: block_position_full<2, kHessian>(D, H, Q, R, atom, natoms, J, I, nI, c); break;
  default: block_position_full<3, kHessian>(D, H, Q, R, atom, natoms, J, I, nI, c); break;
  }
}

template <bool kGradient>
void block_full_of(int column, double* A, double* G, const double* Q, const double* R,
                   const std::int32_t* atom, int J, int I, int nI, double c) {
  switch (column) {
  case 0: block_full<0, kGradient>(A, G, Q, R, atom, J, I, nI, c); break;
  case 1: block_full<1, kGradient>(A, G, Q, R, atom, J, I, nI, c); break;
  case 2: block_full<2, kGradient>(A, G, Q, R, atom, J, I, nI, c); break;
  default: block_full<3, kGradient>(A, G, Q, R, atom, J, I, nI, c); break;
  }
}

inline double separation(double* d, const double* Rj, const double* Ri) {
  d[0] = Rj[0] - Ri[0];
  d[1] = Rj[1] - Ri[1];
  d[2] = Rj[2] - Ri[2];
  // The plain squared distance: the damping length is not added here, because the kernel variants
  // use it differently and 0 to 2 ignore it.
  return (d[0] * d[0] + d[1] * d[1]) + d[2] * d[2];
}

inline void add_potential(double* Aj, double* Ai, const double* Qj, const double* Qi,
                          const K2& k) {
  const double qq = Qi[0] * Qj[0];
  // For a point paired with itself Aj and Ai are the same memory and both updates land there. With
  // f = 0.5 in K the two halves add up to q K once, so the updates must add and not assign.
  Aj[0] += Qi[0] * k.K;
  Ai[0] += Qj[0] * k.K;
  Aj[1] += qq * k.Kj;
  Ai[1] += qq * k.Ki;
}

// Visits the pairs with both q > 0 and the pair factor f.
template <class Pair>
inline void visit_active(const double* Q, int J, int I, int nJ, int nI, Pair&& pair) {
  c6_visit_block_pair(J, I, nJ, nI, [&](int j, int i) {
    if (Q[2 * i] <= 0.0 || Q[2 * j] <= 0.0) return;
    // The factor one half belongs to the self pair, whose energy is q^2 K / 2. It goes into the
    // kernel, and therefore into every derivative taken from it.
    pair(j, i, j == i ? 0.5 : 1.0);
  });
}

inline void add_derivative_block(double* D, int natoms, int p, int t, const double* block,
                                 double sign) {
  // Six doubles per point and atom, three coordinates with two quantities each. For natoms = 3, p
  // = 2 and t = 1 the block starts at 42. The product is formed in 64 bits because points times
  // atoms can exceed an int.
  double* out = D + (static_cast<std::int64_t>(p) * natoms + t) * 6;
  for (int k = 0; k < 6; ++k) out[k] += sign * block[k];
}

// Cut-off of the local routines.
inline bool below_cut(const c6_point_rec& point, double w) { return point.n * w <= kC6DensityCut; }

// v and u in the six layout (mode 0: v has no sigma derivatives).
inline void blend(double* v, double* u, const c6_point_rec& point, const c6_params& params, int nd,
                  int order) {
  // The common layout is value, n, sigma, nn, n-sigma, sigma-sigma. Clearing first means that
  // entries the blend does not set at a lower order read as zero.
  std::fill(v, v + 6, 0.0);
  std::fill(u, u + 6, 0.0);
  if (nd == 0) {
    double v3[3] = {0.0, 0.0, 0.0};
    disp_c6_form_blend(v3, u, params, nd, order, point.n, c6_sigma(point));
    v[0] = v3[0];
    v[1] = v3[1];
    // In mode 0 the amplitude comes back as value, first and second n derivative, so its third
    // entry moves to the nn slot. Leaving it at index 2 would make it a sigma derivative.
    v[3] = v3[2];
  } else {
    disp_c6_form_blend(v, u, params, nd, order, point.n, c6_sigma(point));
  }
}

} // namespace

// ---------------------------------------------------------------- local

void xc_c6_form2_local(double* out, const c6_point_rec& point, const c6_params& params, int nd,
                       double w) {
  // The cut tests n times w, so a small weight can drop a point of sizeable density; form 1 tests
  // n alone. The derivative routines use the same test, so they give zeros at exactly the points
  // dropped here.
  if (below_cut(point, w)) {
    out[0] = out[1] = 0.0;
    return;
  }
  double v[6], u[6];
  blend(v, u, point, params, nd, 0);
  out[0] = w * v[0];
  out[1] = u[0];
}

void xc_c6_form2_local_d1(double* out, const c6_point_rec& point, const double* pot,
                          const c6_params& params, int nd, double w) {
  if (below_cut(point, w)) {
    // The output length depends on pot: four contracted derivatives with it, two rows of four
    // without it.
    std::fill(out, out + (pot ? 4 : 8), 0.0);
    return;
  }
  double v[6], u[6];
  blend(v, u, point, params, nd, 1);
  // The weight is inside q = w v but not in u. Taking a common factor w out of pot[0] w dv +
  // pot[1] du leaves pot[0] dv + pot[1] du / w, so the results are per unit weight and the caller
  // still has to apply w.
  const double iw = 1.0 / w;
  const double g[3] = {point.gx, point.gy, point.gz};
  if (pot) {
    const double En = pot[0] * v[1] + pot[1] * iw * u[1];
    const double Es = pot[0] * v[2] + pot[1] * iw * u[2];
    out[0] = En;
    for (int c = 0; c < 3; ++c) out[1 + c] = 2.0 * Es * g[c];
    return;
  }
  // Without a potential the first four entries are the derivatives of v and the last four those of
  // u, the latter divided by w just as in the contracted case.
  out[0] = v[1];
  for (int c = 0; c < 3; ++c) out[1 + c] = 2.0 * v[2] * g[c];
  out[4] = iw * u[1];
  for (int c = 0; c < 3; ++c) out[5 + c] = 2.0 * iw * u[2] * g[c];
}

void xc_c6_form2_local_d2(double* o1, double* o2, double* o3, const c6_point_rec& point,
                          const double* pot, const c6_params& params, double w, int nd) {
  if (below_cut(point, w)) {
    std::fill(o1, o1 + 4, 0.0);
    std::fill(o2, o2 + 10, 0.0);
    std::fill(o3, o3 + 4, 0.0);
    return;
  }
  double v[6], u[6];
  blend(v, u, point, params, nd, 2);
  const double iw = 1.0 / w, P0 = pot[0], P1 = pot[1];
  double E[6];
  // Contracting v and u first lets the rest follow the single-quantity formulas of form 1. Index 0
  // is the value, which no derivative needs, so the loop starts at 1 and E[0] stays unset.
  for (int x = 1; x < 6; ++x) E[x] = P0 * v[x] + P1 * iw * u[x];
  const double gx = point.gx, gy = point.gy, gz = point.gz;
  const double s1 = 2.0 * E[2], s2 = 2.0 * E[4], t = 4.0 * E[5];
  o1[0] = E[1];
  o1[1] = s1 * gx;
  o1[2] = s1 * gy;
  o1[3] = s1 * gz;
  o2[0] = E[3];
  o2[1] = s2 * gx;
  o2[2] = s2 * gy;
  o2[3] = s2 * gz;
  // Packed as in form 1: xx, xy, yy, xz, yz, zz. The term s1 comes from differentiating the factor
  // 2 g and so appears for equal components alone.
  o2[4] = t * gx * gx + s1;
  o2[5] = t * gx * gy;
  o2[6] = t * gy * gy + s1;
  o2[7] = t * gx * gz;
  o2[8] = t * gy * gz;
  o2[9] = t * gz * gz + s1;
  const double iw2 = P1 * iw * iw;
  // Derivative of o1 with respect to the weight at fixed pot: w enters o1 through 1/w in the u
  // part, which gives -1/w^2, while the v part has no w.
  o3[0] = -iw2 * u[1];
  o3[1] = -2.0 * iw2 * u[2] * gx;
  o3[2] = -2.0 * iw2 * u[2] * gy;
  o3[3] = -2.0 * iw2 * u[2] * gz;
}

// ---------------------------------------------------------------- pair roles

void xc_c6_form2_pair_potential(double* Aj, double* Ai, const double* Qj, const double* Qi,
                                const double* Rj, const double* Ri, double f, double c, int ne) {
  double d[3];
  const double s = separation(d, Rj, Ri);
  // Order 1 is enough for potential and gradient. The u of point i goes first, matching Ki and Kj
  // in add_potential; swapping the two would exchange the u potentials of the points.
  const K2 k = kernel(kernel_column(ne), s, Qi[1], Qj[1], f, c, 1);
  add_potential(Aj, Ai, Qj, Qi, k);
}

void xc_c6_form2_pair_gradient(double* Aj, double* Ai, double* g, const double* Qj,
                               const double* Qi, const double* Rj, const double* Ri, double f,
                               double c, int ne) {
  double d[3];
  const double s = separation(d, Rj, Ri);
  const K2 k = kernel(kernel_column(ne), s, Qi[1], Qj[1], f, c, 1);
  add_potential(Aj, Ai, Qj, Qi, k);
  const double t = 2.0 * Qi[0] * Qj[0] * k.Ks;
  // Derivative with respect to the position of j; callers subtract the same vector for i. For a
  // self pair d is zero and so is g.
  for (int m = 0; m < 3; ++m) g[m] = t * d[m];
}

void xc_c6_form2_pair_diagonal(double* Aj, double* Ai, double* Bj, double* Bi, const double* Qj,
                               const double* Qi, const double* Rj, const double* Ri, double f,
                               double c, int ne) {
  double d[3];
  const double s = separation(d, Rj, Ri);
  const K2 k = kernel(kernel_column(ne), s, Qi[1], Qj[1], f, c, 2);
  add_potential(Aj, Ai, Qj, Qi, k);
  const double qq = Qi[0] * Qj[0];
  // For a self pair these terms cover half of the mixed q-u derivative, since K carries f = 0.5.
  // The other half, and the Kij part of the u-u derivative, come from the cross response with i ==
  // j.
  Bj[1] += Qi[0] * k.Kj;
  Bj[2] += qq * k.Kjj;
  Bi[1] += Qj[0] * k.Ki;
  Bi[2] += qq * k.Kii;
}

void xc_c6_form2_pair_matrix(double* M, const double* Qj, const double* Qi, const double* Rj,
                             const double* Ri, double f, double c, int ne) {
  double d[3];
  const double s = separation(d, Rj, Ri);
  const K2 k = kernel(kernel_column(ne), s, Qi[1], Qj[1], f, c, 2);
  // Same order as the staged matrices: M[1] couples u of j with q of i, M[2] couples q of j with u
  // of i. No masking is needed, as the caller visits active pairs.
  M[0] = k.K;
  M[1] = Qj[0] * k.Kj;
  M[2] = Qi[0] * k.Ki;
  M[3] = Qi[0] * Qj[0] * k.Kij;
}

void xc_c6_form2_pair_hessian(double* Dj, double* Di, double* h, const double* Qj,
                              const double* Qi, const double* Rj, const double* Ri, double f,
                              double c, int ne) {
  double d[3];
  const double s = separation(d, Rj, Ri);
  const K2 k = kernel(kernel_column(ne), s, Qi[1], Qj[1], f, c, 2);
  const double qq = Qi[0] * Qj[0];
  for (int m = 0; m < 3; ++m) {
    const double dm = 2.0 * d[m];
    // Dj and Di are the potentials' derivatives with respect to the position of j, coordinate by
    // coordinate, with the q and u entries side by side. Index 2 m + 1 is thus the u component
    // along coordinate m.
    Dj[2 * m] = dm * Qi[0] * k.Ks;
    Dj[2 * m + 1] = dm * qq * k.Ksj;
    Di[2 * m] = dm * Qj[0] * k.Ks;
    Di[2 * m + 1] = dm * qq * k.Ksi;
  }
  // With d along x and length 2, the xx entry is 4 T2 + T1, the yy and zz entries are T1 and the
  // mixed ones vanish.
  const double T2 = 4.0 * qq * k.Kss, T1 = 2.0 * qq * k.Ks;
  h[0] = T2 * d[0] * d[0] + T1;
  h[1] = T2 * d[0] * d[1];
  h[2] = T2 * d[1] * d[1] + T1;
  h[3] = T2 * d[0] * d[2];
  h[4] = T2 * d[1] * d[2];
  h[5] = T2 * d[2] * d[2] + T1;
}

// ---------------------------------------------------------------- block kernels

void xc_c6_form2_block_potential(double* A, const double* Q, const double* R, int ne, int J,
                                 int I, int nJ, int nI, double a) {
  const double c = a * a;
  if (I >= J + nJ && nJ == kC6Block) {
    block_full_of<false>(kernel_column(ne), A, nullptr, Q, R, nullptr, J, I, nI, c);
    return;
  }
  visit_active(Q, J, I, nJ, nI, [&](int j, int i, double f) {
    xc_c6_form2_pair_potential(A + 2 * j, A + 2 * i, Q + 2 * j, Q + 2 * i, R + 3 * j, R + 3 * i,
                               f, c, ne);
  });
}

void xc_c6_form2_block_diagonal(double* A, double* B, const double* Q, const double* R, int ne,
                                int J, int I, int nJ, int nI, double a) {
  const double c = a * a;
  if (I >= J + nJ && nJ == kC6Block) {
    switch (kernel_column(ne)) {
    case 0: block_diagonal_full<0>(A, B, Q, R, J, I, nI, c); break;
    case 1: block_diagonal_full<1>(A, B, Q, R, J, I, nI, c); break;
    case 2: block_diagonal_full<2>(A, B, Q, R, J, I, nI, c); break;
    default: block_diagonal_full<3>(A, B, Q, R, J, I, nI, c); break;
    }
    return;
  }
  visit_active(Q, J, I, nJ, nI, [&](int j, int i, double f) {
    xc_c6_form2_pair_diagonal(A + 2 * j, A + 2 * i, B + 3 * j, B + 3 * i, Q + 2 * j, Q + 2 * i,
                              R + 3 * j, R + 3 * i, f, c, ne);
  });
}

void xc_c6_form2_block_cross_response(double* Y, const double* X, const double* Q,
                                      const double* R, int ne, int E, int J, int I, int nJ,
                                      int nI, double a) {
  const double c = a * a;
  if (I >= J + nJ && nJ == kC6Block) {
    if (E <= 0) return;
    switch (kernel_column(ne)) {
    case 0: block_cross_full<0>(Y, X, Q, R, E, J, I, nI, c); break;
    case 1: block_cross_full<1>(Y, X, Q, R, E, J, I, nI, c); break;
    case 2: block_cross_full<2>(Y, X, Q, R, E, J, I, nI, c); break;
    default: block_cross_full<3>(Y, X, Q, R, E, J, I, nI, c); break;
    }
    return;
  }
  visit_active(Q, J, I, nJ, nI, [&](int j, int i, double f) {
    double M[4];
    xc_c6_form2_pair_matrix(M, Q + 2 * j, Q + 2 * i, R + 3 * j, R + 3 * i, f, c, ne);
    for (int p = 0; p < E; ++p) {
      const double* xi = X + (static_cast<std::int64_t>(i) * E + p) * 2;
      const double* xj = X + (static_cast<std::int64_t>(j) * E + p) * 2;
      double* yj = Y + (static_cast<std::int64_t>(j) * E + p) * 2;
      double* yi = Y + (static_cast<std::int64_t>(i) * E + p) * 2;
      // The matrix acts from i to j here and its transpose from j to i below. When i == j all four
      // lines add to the same two entries, and the factor 0.5 inside M makes up for that.
      yj[0] += M[0] * xi[0] + M[2] * xi[1];
      yj[1] += M[1] * xi[0] + M[3] * xi[1];
      yi[0] += M[0] * xj[0] + M[1] * xj[1];
      yi[1] += M[2] * xj[0] + M[3] * xj[1];
    }
  });
}

void xc_c6_form2_block_gradient(double* A, double* G, const double* Q, const double* R,
                                const std::int32_t* atom, int ne, int J, int I, int nJ, int nI,
                                double a) {
  const double c = a * a;
  if (I >= J + nJ && nJ == kC6Block) {
    block_full_of<true>(kernel_column(ne), A, G, Q, R, atom, J, I, nI, c);
    return;
  }
  visit_active(Q, J, I, nJ, nI, [&](int j, int i, double f) {
    double g[3];
    xc_c6_form2_pair_gradient(A + 2 * j, A + 2 * i, g, Q + 2 * j, Q + 2 * i, R + 3 * j,
                              R + 3 * i, f, c, ne);
    for (int m = 0; m < 3; ++m) {
      // Equal and opposite additions, so each pair leaves the sum of G over the atoms unchanged,
      // and two points on one atom cancel.
      G[3 * atom[j] + m] += g[m];
      G[3 * atom[i] + m] -= g[m];
    }
  });
}

void xc_c6_form2_block_potential_nuc_d1(double* D, const double* Q, const double* R,
                                        const std::int32_t* atom, int ne, int natoms, int J,
                                        int I, int nJ, int nI, double a) {
  const double c = a * a;
  if (I >= J + nJ && nJ == kC6Block) {
    block_position_full_of<false>(kernel_column(ne), D, nullptr, Q, R, atom, natoms, J, I, nI, c);
    return;
  }
  visit_active(Q, J, I, nJ, nI, [&](int j, int i, double f) {
    double Dj[6], Di[6], h[6];
    xc_c6_form2_pair_hessian(Dj, Di, h, Q + 2 * j, Q + 2 * i, R + 3 * j, R + 3 * i, f, c, ne);
    // Dj and Di are derivatives with respect to the position of j. The kernel depends on Rj - Ri,
    // so the atom of i takes the same blocks with the sign reversed; on a shared atom the
    // contributions cancel.
    add_derivative_block(D, natoms, j, atom[j], Dj, 1.0);
    add_derivative_block(D, natoms, j, atom[i], Dj, -1.0);
    add_derivative_block(D, natoms, i, atom[j], Di, 1.0);
    add_derivative_block(D, natoms, i, atom[i], Di, -1.0);
  });
}

void xc_c6_form2_block_hessian(double* D, double* H, const double* Q, const double* R,
                               const std::int32_t* atom, int ne, int natoms, int J, int I,
                               int nJ, int nI, double a) {
  const double c = a * a;
  if (I >= J + nJ && nJ == kC6Block) {
    block_position_full_of<true>(kernel_column(ne), D, H, Q, R, atom, natoms, J, I, nI, c);
    return;
  }
  visit_active(Q, J, I, nJ, nI, [&](int j, int i, double f) {
    double Dj[6], Di[6], h[6];
    xc_c6_form2_pair_hessian(Dj, Di, h, Q + 2 * j, Q + 2 * i, R + 3 * j, R + 3 * i, f, c, ne);
    add_derivative_block(D, natoms, j, atom[j], Dj, 1.0);
    add_derivative_block(D, natoms, j, atom[i], Dj, -1.0);
    add_derivative_block(D, natoms, i, atom[j], Di, 1.0);
    add_derivative_block(D, natoms, i, atom[i], Di, -1.0);
    // Points on one atom keep their separation when it moves, so their pair has no nuclear
    // Hessian. h already contains the amplitudes and needs no scaling here, unlike in form 1.
    if (atom[i] != atom[j]) c6_hessian_scatter(H, atom[j], atom[i], h);
  });
}

} // namespace talvero
