// Nonlocal C6 form 3: the VV10 kernel itself. Every point carries (N = w n,
// w0, kappa); a pair interacts through Phi = c/(g_i g_j (g_i + g_j)), g = w0
// R^2 + kappa, c = -1.5 (-0.75 for the self pair), e = N_i N_j Phi.
#include "dft/dispersion/c6_forms.hpp"

#include <algorithm>

namespace talvero {

namespace {

// Geometry and the g of one pair: d = r_j - r_i.
struct Pair3 {
  double d[3];
  double R2, gj, gi, S;
};

inline Pair3 pair_geometry(const double* Qj, const double* Qi, const double* rj,
                           const double* ri) {
  Pair3 p;
  p.d[0] = rj[0] - ri[0];
  p.d[1] = rj[1] - ri[1];
  p.d[2] = rj[2] - ri[2];
  p.R2 = (p.d[0] * p.d[0] + p.d[1] * p.d[1]) + p.d[2] * p.d[2];
  p.gj = Qj[1] * p.R2 + Qj[2];
  p.gi = Qi[1] * p.R2 + Qi[2];
  p.S = p.gj + p.gi;
  return p;
}

// Phi and its first and second derivatives with respect to g_j, g_i.
struct Phi3 {
  double Phi, Pj, Pi, Pjj, Pii, Pij;
};

inline Phi3 phi_second(const Pair3& p, double c) {
  const double ij = 1.0 / p.gj, ii = 1.0 / p.gi, is = 1.0 / p.S;
  Phi3 f;
  f.Phi = c * ij * ii * is;
  f.Pj = -f.Phi * (ij + is);
  f.Pi = -f.Phi * (ii + is);
  const double is2 = is * is;
  f.Pjj = 2.0 * f.Phi * (ij * ij + ij * is + is2);
  f.Pii = 2.0 * f.Phi * (ii * ii + ii * is + is2);
  f.Pij = f.Phi * (ij * ii + (ii + ij) * is + 2.0 * is2);
  return f;
}

// Adds the potential terms of the pair from Phi, Phi_j, Phi_i.
inline void add_potential(double* Aj, double* Ai, const double* Qj, const double* Qi, double R2,
                          double Phi, double Pj, double Pi) {
  const double NN = Qi[0] * Qj[0];
  Aj[0] += Qi[0] * Phi;
  Aj[1] += NN * R2 * Pj;
  Aj[2] += NN * Pj;
  Ai[0] += Qj[0] * Phi;
  Ai[1] += NN * R2 * Pi;
  Ai[2] += NN * Pi;
}

// Phi, Phi_j, Phi_i from the one reciprocal 1/(g_i g_j S).
inline void phi_first(const Pair3& p, double c, double* Phi, double* Pj, double* Pi) {
  const double r = 1.0 / (p.gi * p.gj * p.S);
  *Phi = c * r;
  *Pj = -(2.0 * p.gj + p.gi) * p.gi * *Phi * r;
  *Pi = -(2.0 * p.gi + p.gj) * p.gj * *Phi * r;
}

// Four doubles as one value (one AVX2 register); the unaligned, aliasing
// form reads and writes the staged columns in place.
using v4 = double __attribute__((vector_size(32), aligned(8), may_alias));

// Sum of eight lanes held as two halves, added pairwise.
inline double lane_sum(const v4& lo, const v4& hi) {
  return ((lo[0] + lo[1]) + (lo[2] + lo[3])) + ((hi[0] + hi[1]) + (hi[2] + hi[3]));
}

// Staged columns of the J block of block_full, and point i's pair
// geometry with every point of the block (R^2, g_j, g_i, r).
struct StagedBlock3 {
  alignas(64) double x[kC6Block], y[kC6Block], z[kC6Block];
  alignas(64) double nj[kC6Block], wj[kC6Block], kj[kC6Block], cj[kC6Block];
  alignas(64) double a0[kC6Block], a1[kC6Block], a2[kC6Block];
  alignas(64) double gx[kC6Block], gy[kC6Block], gz[kC6Block];
  alignas(64) double R2[kC6Block], gj[kC6Block], gi[kC6Block], r[kC6Block];
};

// Point i's sums over the J block, in eight lanes (j mod 8) held as two
// four-wide halves.
struct LaneSums3 {
  v4 s0[2], s1[2], s2[2];
  v4 sx[2], sy[2], sz[2];
};

inline v4& at(double* a, int k) { return *reinterpret_cast<v4*>(a + k); }

// First pass of point i over the block: the pair geometry and the one
// reciprocal r = 1/(g_i g_j S) of every pair, independent of each other.
[[gnu::always_inline]] inline void block_full_geometry(StagedBlock3& b, double xi, double yi,
                                                       double zi, double wi, double ki) {
#pragma GCC unroll 2
  for (int j = 0; j < kC6Block; j += 4) {
    const v4 dx = at(b.x, j) - xi, dy = at(b.y, j) - yi, dz = at(b.z, j) - zi;
    const v4 R2 = (dx * dx + dy * dy) + dz * dz;
    const v4 gj = at(b.wj, j) * R2 + at(b.kj, j);
    const v4 gi = wi * R2 + ki;
    const v4 S = gj + gi;
    at(b.R2, j) = R2;
    at(b.gj, j) = gj;
    at(b.gi, j) = gi;
    at(b.r, j) = 1.0 / (gi * gj * S);
  }
}

// Second pass: point i's terms with the four points j .. j + 3 of the
// block, added to the block's columns and to lane half h of the sums of
// point i.
template <bool kGradient>
[[gnu::always_inline]] inline void block_full_quad(StagedBlock3& b, LaneSums3& s, int h, int j,
                                                   double xi, double yi, double zi, double Ni,
                                                   double Nwi) {
  const v4 R2 = at(b.R2, j), gj = at(b.gj, j), gi = at(b.gi, j), r = at(b.r, j);
  const v4 S = gj + gi;
  const v4 P = r * at(b.cj, j);
  const v4 V = P * r;
  const v4 n = at(b.nj, j);
  const v4 Tj = (Ni * n) * ((gj + S) * gi * V);
  const v4 Ti = n * ((gi + S) * gj * V);
  at(b.a0, j) -= Ni * P;
  at(b.a1, j) += Tj * R2;
  at(b.a2, j) += Tj;
  s.s0[h] -= n * P;
  s.s1[h] += Ti * R2;
  s.s2[h] += Ti;
  if constexpr (kGradient) {
    const v4 dx = at(b.x, j) - xi, dy = at(b.y, j) - yi, dz = at(b.z, j) - zi;
    const v4 g = 2.0 * (at(b.wj, j) * Tj + Nwi * Ti);
    at(b.gx, j) += g * dx;
    at(b.gy, j) += g * dy;
    at(b.gz, j) += g * dz;
    s.sx[h] += g * dx;
    s.sy[h] += g * dy;
    s.sz[h] += g * dz;
  }
}

// Off-diagonal block pair with a full J block; adds the potential and, with
// G, the nuclear gradient. Per point i, a first pass forms the pair
// geometry and reciprocals over the block, a second the pair terms: the J
// columns gather in place and the sums over j for point i run in eight
// lanes. With r = 1/(g_i g_j S), P = -Phi = 1.5 r and V = P r:
// Phi_j = (g_j + S) g_i V, Phi_i = (g_i + S) g_j V. The lanes are written as
// four-wide halves (an eight-wide value takes two registers on AVX2, and
// the partial sums then went to the stack in every step); the two passes
// keep the chain through the division short.
template <bool kGradient>
[[gnu::target_clones("avx512f", "avx2", "default")]]
void block_full(double* A, double* G, const double* Q, const double* R, const std::int32_t* atom,
                int J, int I, int nI) {
  StagedBlock3 b;
  for (int j = 0; j < kC6Block; ++j) {
    const int p = J + j;
    b.x[j] = R[3 * p];
    b.y[j] = R[3 * p + 1];
    b.z[j] = R[3 * p + 2];
    const bool on = Q[3 * p] > 0.0;
    b.cj[j] = on ? 1.5 : 0.0;
    b.nj[j] = on ? Q[3 * p] : 0.0;
    // A point that takes no part gets harmless positive g.
    b.wj[j] = on ? Q[3 * p + 1] : 0.0;
    b.kj[j] = on ? Q[3 * p + 2] : 1.0;
    b.a0[j] = b.a1[j] = b.a2[j] = 0.0;
    b.gx[j] = b.gy[j] = b.gz[j] = 0.0;
  }
  for (int i = I; i < I + nI; ++i) {
    const double Ni = Q[3 * i];
    if (Ni <= 0.0) continue;
    const double wi = Q[3 * i + 1], ki = Q[3 * i + 2];
    const double xi = R[3 * i], yi = R[3 * i + 1], zi = R[3 * i + 2];
    const double Nwi = Ni * wi;
    block_full_geometry(b, xi, yi, zi, wi, ki);
    LaneSums3 s;
    for (int h = 0; h < 2; ++h)
      s.s0[h] = s.s1[h] = s.s2[h] = s.sx[h] = s.sy[h] = s.sz[h] = v4{0.0, 0.0, 0.0, 0.0};
    for (int j = 0; j < kC6Block; j += 8) {
      block_full_quad<kGradient>(b, s, 0, j, xi, yi, zi, Ni, Nwi);
      block_full_quad<kGradient>(b, s, 1, j + 4, xi, yi, zi, Ni, Nwi);
    }
    if constexpr (kGradient) {
      double* Gi = G + 3 * atom[i];
      Gi[0] -= lane_sum(s.sx[0], s.sx[1]);
      Gi[1] -= lane_sum(s.sy[0], s.sy[1]);
      Gi[2] -= lane_sum(s.sz[0], s.sz[1]);
    }
    A[3 * i] += lane_sum(s.s0[0], s.s0[1]);
    A[3 * i + 1] += Ni * lane_sum(s.s1[0], s.s1[1]);
    A[3 * i + 2] += Ni * lane_sum(s.s2[0], s.s2[1]);
  }
  for (int j = 0; j < kC6Block; ++j) {
    A[3 * (J + j)] += b.a0[j];
    A[3 * (J + j) + 1] += b.a1[j];
    A[3 * (J + j) + 2] += b.a2[j];
    if constexpr (kGradient) {
      double* Gj = G + 3 * atom[J + j];
      Gj[0] += b.gx[j];
      Gj[1] += b.gy[j];
      Gj[2] += b.gz[j];
    }
  }
}

// Potential and same-point second derivatives of an off-diagonal block pair
// with a full J block staged as contiguous columns.
[[gnu::target_clones("avx2", "default")]]
void block_diagonal_full(double* A, double* B, const double* Q, const double* R, int J, int I,
                         int nI) {
  alignas(64) double x[kC6Block], y[kC6Block], z[kC6Block];
  alignas(64) double nj[kC6Block], wj[kC6Block], kj[kC6Block], m[kC6Block];
  alignas(64) double acc[8][kC6Block], t[6][kC6Block];
  for (int j = 0; j < kC6Block; ++j) {
    const int p = J + j;
    x[j] = R[3 * p];
    y[j] = R[3 * p + 1];
    z[j] = R[3 * p + 2];
    const bool on = Q[3 * p] > 0.0;
    m[j] = on ? 1.0 : 0.0;
    nj[j] = on ? Q[3 * p] : 0.0;
    wj[j] = on ? Q[3 * p + 1] : 0.0;
    kj[j] = on ? Q[3 * p + 2] : 1.0;
    for (int k = 0; k < 8; ++k) acc[k][j] = 0.0;
  }
  for (int i = I; i < I + nI; ++i) {
    const double Ni = Q[3 * i];
    if (Ni <= 0.0) continue;
    const double wi = Q[3 * i + 1], ki = Q[3 * i + 2];
    const double xi = R[3 * i], yi = R[3 * i + 1], zi = R[3 * i + 2];
    for (int j = 0; j < kC6Block; ++j) {
      const double dx = x[j] - xi, dy = y[j] - yi, dz = z[j] - zi;
      const double R2 = (dx * dx + dy * dy) + dz * dz;
      const double gj = wj[j] * R2 + kj[j], gi = wi * R2 + ki;
      const double ij = 1.0 / gj, ii = 1.0 / gi, is = 1.0 / (gj + gi);
      const double Phi = -1.5 * ij * ii * is * m[j];
      const double Pj = -Phi * (ij + is), Pi = -Phi * (ii + is);
      const double is2 = is * is;
      const double Pjj = 2.0 * Phi * (ij * ij + ij * is + is2);
      const double Pii = 2.0 * Phi * (ii * ii + ii * is + is2);
      const double n = nj[j];
      // Point j's potential and B terms, accumulated over the I block.
      acc[0][j] += Ni * Phi;
      acc[1][j] += Ni * n * R2 * Pj;
      acc[2][j] += Ni * n * Pj;
      acc[3][j] += Ni * R2 * Pj;
      acc[4][j] += Ni * n * R2 * R2 * Pjj;
      acc[5][j] += Ni * Pj;
      acc[6][j] += Ni * n * R2 * Pjj;
      acc[7][j] += Ni * n * Pjj;
      // Point i's terms without the factor N_i, summed over the J block.
      t[0][j] = n * Phi;
      t[1][j] = n * R2 * Pi;
      t[2][j] = n * Pi;
      t[3][j] = n * R2 * R2 * Pii;
      t[4][j] = n * R2 * Pii;
      t[5][j] = n * Pii;
    }
    double* Ai = A + 3 * i;
    double* Bi = B + 6 * i;
    const double s1 = c6_sum_block(t[1]), s2 = c6_sum_block(t[2]);
    Ai[0] += c6_sum_block(t[0]);
    Ai[1] += Ni * s1;
    Ai[2] += Ni * s2;
    Bi[1] += s1;
    Bi[2] += Ni * c6_sum_block(t[3]);
    Bi[3] += s2;
    Bi[4] += Ni * c6_sum_block(t[4]);
    Bi[5] += Ni * c6_sum_block(t[5]);
  }
  for (int j = 0; j < kC6Block; ++j) {
    double* Aj = A + 3 * (J + j);
    double* Bj = B + 6 * (J + j);
    Aj[0] += acc[0][j];
    Aj[1] += acc[1][j];
    Aj[2] += acc[2][j];
    Bj[1] += acc[3][j];
    Bj[2] += acc[4][j];
    Bj[3] += acc[5][j];
    Bj[4] += acc[6][j];
    Bj[5] += acc[7][j];
  }
}

// Nuclear derivatives of the potential (and with H the nuclear Hessian) of an
// off-diagonal block pair with a full J block staged as contiguous columns.
template <bool kHessian>
[[gnu::target_clones("avx2", "default")]]
void block_position_full(double* dA, double* H, const double* Q, const double* R,
                         const std::int32_t* atom, int natoms, int J, int I, int nI) {
  alignas(64) double x[kC6Block], y[kC6Block], z[kC6Block];
  alignas(64) double nj[kC6Block], wj[kC6Block], kj[kC6Block], m[kC6Block];
  alignas(64) double acc[9][kC6Block];
  C6PositionTerms<3> p;
  for (int j = 0; j < kC6Block; ++j) {
    const int q = J + j;
    x[j] = R[3 * q];
    y[j] = R[3 * q + 1];
    z[j] = R[3 * q + 2];
    const bool on = Q[3 * q] > 0.0;
    m[j] = on ? 1.0 : 0.0;
    nj[j] = on ? Q[3 * q] : 0.0;
    wj[j] = on ? Q[3 * q + 1] : 0.0;
    kj[j] = on ? Q[3 * q + 2] : 1.0;
    for (int r = 0; r < 9; ++r) acc[r][j] = 0.0;
  }
  for (int i = I; i < I + nI; ++i) {
    const double Ni = Q[3 * i];
    if (Ni <= 0.0) continue;
    const double wi = Q[3 * i + 1], ki = Q[3 * i + 2];
    const double xi = R[3 * i], yi = R[3 * i + 1], zi = R[3 * i + 2];
    for (int j = 0; j < kC6Block; ++j) {
      const double dx = x[j] - xi, dy = y[j] - yi, dz = z[j] - zi;
      const double R2 = (dx * dx + dy * dy) + dz * dz;
      const double gj = wj[j] * R2 + kj[j], gi = wi * R2 + ki;
      const double ij = 1.0 / gj, ii = 1.0 / gi, is = 1.0 / (gj + gi);
      const double Phi = -1.5 * ij * ii * is * m[j];
      const double Pj = -Phi * (ij + is), Pi = -Phi * (ii + is);
      const double is2 = is * is;
      const double Pjj = 2.0 * Phi * (ij * ij + ij * is + is2);
      const double Pii = 2.0 * Phi * (ii * ii + ii * is + is2);
      const double Pij = Phi * (ij * ii + (ii + ij) * is + 2.0 * is2);
      const double w = wj[j], NN = Ni * nj[j];
      const double P1 = wi * Pi + w * Pj;
      const double Pj1 = wi * Pij + w * Pjj, Pi1 = wi * Pii + w * Pij;
      p.dx[j] = dx;
      p.dy[j] = dy;
      p.dz[j] = dz;
      p.cj[0][j] = Ni * P1;
      p.cj[1][j] = NN * (Pj + R2 * Pj1);
      p.cj[2][j] = NN * Pj1;
      p.ci[0][j] = nj[j] * P1;
      p.ci[1][j] = NN * (Pi + R2 * Pi1);
      p.ci[2][j] = NN * Pi1;
      if constexpr (kHessian) {
        p.t1[j] = 2.0 * NN * P1;
        p.t2[j] = 4.0 * NN * (wi * wi * Pii + 2.0 * wi * w * Pij + w * w * Pjj);
      }
    }
    c6_scatter_position_terms<3, kHessian>(dA, H, atom, natoms, J, i, p, acc);
  }
  c6_flush_position_terms<3>(dA, atom, natoms, J, acc);
}

// Response vectors handled together by the staged cross response.
constexpr int kC6Form3VectorChunk = 4;

// Cross response of an off-diagonal block pair with a full J block: the J
// block's positions, quantities and a chunk of its response vectors are
// staged as contiguous columns, the nine elements of M of every pair (j, i)
// are formed over the whole J block at once and applied to the chunk.
[[gnu::target_clones("avx2", "default")]]
void block_cross_full(double* Y, const double* X, const double* Q, const double* R, int E, int J,
                      int I, int nI) {
  alignas(64) double x[kC6Block], y[kC6Block], z[kC6Block];
  alignas(64) double nj[kC6Block], wj[kC6Block], kj[kC6Block], m[kC6Block];
  alignas(64) double M[9][kC6Block];
  alignas(64) double xs[kC6Form3VectorChunk][3][kC6Block], ys[kC6Form3VectorChunk][3][kC6Block];
  for (int j = 0; j < kC6Block; ++j) {
    const int p = J + j;
    x[j] = R[3 * p];
    y[j] = R[3 * p + 1];
    z[j] = R[3 * p + 2];
    const bool on = Q[3 * p] > 0.0;
    m[j] = on ? 1.0 : 0.0;
    nj[j] = on ? Q[3 * p] : 0.0;
    wj[j] = on ? Q[3 * p + 1] : 0.0;
    kj[j] = on ? Q[3 * p + 2] : 1.0;
  }
  for (int e0 = 0; e0 < E; e0 += kC6Form3VectorChunk) {
    const int ne = std::min(kC6Form3VectorChunk, E - e0);
    for (int c = 0; c < ne; ++c)
      for (int r = 0; r < 3; ++r)
        for (int j = 0; j < kC6Block; ++j) {
          xs[c][r][j] = X[((static_cast<std::int64_t>(J) + j) * E + e0 + c) * 3 + r];
          ys[c][r][j] = 0.0;
        }
    for (int i = I; i < I + nI; ++i) {
      const double Ni = Q[3 * i];
      if (Ni <= 0.0) continue;
      const double wi = Q[3 * i + 1], ki = Q[3 * i + 2];
      const double xi = R[3 * i], yi = R[3 * i + 1], zi = R[3 * i + 2];
      for (int j = 0; j < kC6Block; ++j) {
        const double dx = x[j] - xi, dy = y[j] - yi, dz = z[j] - zi;
        const double R2 = (dx * dx + dy * dy) + dz * dz;
        const double gj = wj[j] * R2 + kj[j], gi = wi * R2 + ki;
        const double ij = 1.0 / gj, ii = 1.0 / gi, is = 1.0 / (gj + gi);
        const double Phi = -1.5 * ij * ii * is * m[j];
        const double Pj = -Phi * (ij + is), Pi = -Phi * (ii + is);
        const double Pij = Phi * (ij * ii + (ii + ij) * is + 2.0 * is * is);
        const double NN = Ni * nj[j];
        M[0][j] = Phi;
        M[1][j] = nj[j] * R2 * Pj;
        M[2][j] = nj[j] * Pj;
        M[3][j] = Ni * R2 * Pi;
        M[4][j] = NN * R2 * R2 * Pij;
        M[5][j] = NN * R2 * Pij;
        M[6][j] = Ni * Pi;
        M[7][j] = M[5][j];
        M[8][j] = NN * Pij;
      }
      for (int c = 0; c < ne; ++c) {
        const double* xv = X + (static_cast<std::int64_t>(i) * E + e0 + c) * 3;
        double* yv = Y + (static_cast<std::int64_t>(i) * E + e0 + c) * 3;
        for (int r = 0; r < 3; ++r)
          for (int j = 0; j < kC6Block; ++j)
            ys[c][r][j] += (M[r][j] * xv[0] + M[r + 3][j] * xv[1]) + M[r + 6][j] * xv[2];
        for (int q = 0; q < 3; ++q) {
          // The sum over the block in four chains (j mod 4), as c6_sum_block
          // adds, without storing the terms.
          v4 sum = {0.0, 0.0, 0.0, 0.0};
          for (int j = 0; j < kC6Block; j += 4)
            sum += (at(M[3 * q], j) * at(xs[c][0], j) + at(M[3 * q + 1], j) * at(xs[c][1], j)) +
                   at(M[3 * q + 2], j) * at(xs[c][2], j);
          yv[q] += (sum[0] + sum[1]) + (sum[2] + sum[3]);
        }
      }
    }
    for (int c = 0; c < ne; ++c)
      for (int r = 0; r < 3; ++r)
        for (int j = 0; j < kC6Block; ++j)
          Y[((static_cast<std::int64_t>(J) + j) * E + e0 + c) * 3 + r] += ys[c][r][j];
  }
}

// Visits the pairs with both N > 0 and the pair coefficient c.
template <class Pair>
inline void c6_form3_visit_active(const double* Q, int J, int I, int nJ, int nI, Pair&& pair) {
  c6_visit_block_pair(J, I, nJ, nI, [&](int j, int i) {
    if (Q[3 * i] <= 0.0 || Q[3 * j] <= 0.0) return;
    pair(j, i, j == i ? -0.75 : -1.5);
  });
}

// dA(p, atom t) += sign * block (nine values).
inline void c6_form3_add_derivative_block(double* dA, int natoms, int p, int t, const double* block,
                                 double sign) {
  double* out = dA + (static_cast<std::int64_t>(p) * natoms + t) * 9;
  for (int k = 0; k < 9; ++k) out[k] += sign * block[k];
}

} // namespace

// ---------------------------------------------------------------- local

void xc_c6_form3_local(double* out, const c6_point_rec& point, const c6_params& params,
                       double w) {
  if (point.n * w <= kC6DensityCut) {
    std::fill(out, out + 3, 0.0);
    return;
  }
  double w0[6], k[3];
  disp_vv10_omega0(w0, 0, point.n, c6_sigma(point), params.C);
  disp_vv10_kappa(k, 0, point.n, params.b);
  out[0] = w * point.n;
  out[1] = w0[0];
  out[2] = k[0];
}

void xc_c6_form3_local_d1(double* out, const c6_point_rec& point, const double* pot,
                          const c6_params& params, double w) {
  if (point.n * w <= kC6DensityCut) {
    std::fill(out, out + (pot ? 4 : 12), 0.0);
    return;
  }
  double w0[6], k[3];
  disp_vv10_omega0(w0, 1, point.n, c6_sigma(point), params.C);
  disp_vv10_kappa(k, 1, point.n, params.b);
  const double iw = 1.0 / w;
  if (pot) {
    out[0] = pot[0] + (pot[1] * w0[1] + pot[2] * k[1]) * iw;
    const double F = 2.0 * pot[1] * w0[2] * iw;
    out[1] = F * point.gx;
    out[2] = F * point.gy;
    out[3] = F * point.gz;
    return;
  }
  const double F = 2.0 * w0[2] * iw;
  const double rows[12] = {1.0, 0.0, 0.0, 0.0,
                           w0[1] * iw, F * point.gx, F * point.gy, F * point.gz,
                           k[1] * iw, 0.0, 0.0, 0.0};
  std::copy(rows, rows + 12, out);
}

void xc_c6_form3_local_d2(double* o1, double* o2, double* o3, const c6_point_rec& point,
                          const double* pot, const c6_params& params, double w) {
  if (point.n * w <= kC6DensityCut) {
    std::fill(o1, o1 + 4, 0.0);
    std::fill(o2, o2 + 10, 0.0);
    std::fill(o3, o3 + 4, 0.0);
    return;
  }
  double w0[6], k[3];
  disp_vv10_omega0(w0, 2, point.n, c6_sigma(point), params.C);
  disp_vv10_kappa(k, 2, point.n, params.b);
  const double iw = 1.0 / w;
  const double gx = point.gx, gy = point.gy, gz = point.gz;
  const double T = (pot[1] * w0[1] + pot[2] * k[1]) * iw;
  const double F = 2.0 * pot[1] * w0[2] * iw;
  const double V = 2.0 * pot[1] * w0[4] * iw;
  const double X = 4.0 * pot[1] * w0[5] * iw;
  o1[0] = pot[0] + T;
  o1[1] = F * gx;
  o1[2] = F * gy;
  o1[3] = F * gz;
  o2[0] = (pot[1] * w0[3] + pot[2] * k[2]) * iw;
  o2[1] = V * gx;
  o2[2] = V * gy;
  o2[3] = V * gz;
  o2[4] = X * gx * gx + F;
  o2[5] = X * gx * gy;
  o2[6] = X * gy * gy + F;
  o2[7] = X * gx * gz;
  o2[8] = X * gy * gz;
  o2[9] = X * gz * gz + F;
  const double Fw = F * iw;
  o3[0] = -T * iw;
  o3[1] = -Fw * gx;
  o3[2] = -Fw * gy;
  o3[3] = -Fw * gz;
}

// ---------------------------------------------------------------- pair primitives

void xc_c6_form3_pair_potential(double* Aj, double* Ai, const double* Qj, const double* Qi,
                                const double* rj, const double* ri, double c) {
  const Pair3 p = pair_geometry(Qj, Qi, rj, ri);
  double Phi, Pj, Pi;
  phi_first(p, c, &Phi, &Pj, &Pi);
  add_potential(Aj, Ai, Qj, Qi, p.R2, Phi, Pj, Pi);
}

void xc_c6_form3_pair_diagonal(double* Aj, double* Ai, double* Bj, double* Bi, const double* Qj,
                               const double* Qi, double c, const double* rj, const double* ri) {
  const Pair3 p = pair_geometry(Qj, Qi, rj, ri);
  const Phi3 f = phi_second(p, c);
  add_potential(Aj, Ai, Qj, Qi, p.R2, f.Phi, f.Pj, f.Pi);
  const double NN = Qi[0] * Qj[0], R2 = p.R2;
  Bj[1] += Qi[0] * R2 * f.Pj;
  Bj[2] += NN * R2 * R2 * f.Pjj;
  Bj[3] += Qi[0] * f.Pj;
  Bj[4] += NN * R2 * f.Pjj;
  Bj[5] += NN * f.Pjj;
  Bi[1] += Qj[0] * R2 * f.Pi;
  Bi[2] += NN * R2 * R2 * f.Pii;
  Bi[3] += Qj[0] * f.Pi;
  Bi[4] += NN * R2 * f.Pii;
  Bi[5] += NN * f.Pii;
}

void xc_c6_form3_pair_matrix(double* M, const double* Qj, const double* Qi, const double* rj,
                             const double* ri, double c) {
  const Pair3 p = pair_geometry(Qj, Qi, rj, ri);
  const Phi3 f = phi_second(p, c);
  const double NN = Qi[0] * Qj[0], R2 = p.R2;
  M[0] = f.Phi;
  M[1] = Qj[0] * R2 * f.Pj;
  M[2] = Qj[0] * f.Pj;
  M[3] = Qi[0] * R2 * f.Pi;
  M[4] = NN * R2 * R2 * f.Pij;
  M[5] = NN * R2 * f.Pij;
  M[6] = Qi[0] * f.Pi;
  M[7] = NN * R2 * f.Pij;
  M[8] = NN * f.Pij;
}

void xc_c6_form3_pair_gradient(double* Aj, double* Ai, double* grad, const double* Qj,
                               const double* Qi, const double* rj, double c, const double* ri) {
  const Pair3 p = pair_geometry(Qj, Qi, rj, ri);
  double Phi, Pj, Pi;
  phi_first(p, c, &Phi, &Pj, &Pi);
  add_potential(Aj, Ai, Qj, Qi, p.R2, Phi, Pj, Pi);
  const double s = 2.0 * Qi[0] * Qj[0] * (Qj[1] * Pj + Qi[1] * Pi);
  for (int k = 0; k < 3; ++k) grad[k] = s * p.d[k];
}

void xc_c6_form3_pair_hessian(double* Dj, double* Di, double* h, const double* Qj,
                              const double* Qi, const double* rj, double c, const double* ri) {
  const Pair3 p = pair_geometry(Qj, Qi, rj, ri);
  const Phi3 f = phi_second(p, c);
  const double wi = Qi[1], wj = Qj[1], NN = Qi[0] * Qj[0], R2 = p.R2;
  const double P1 = wi * f.Pi + wj * f.Pj;
  const double Pj1 = wi * f.Pij + wj * f.Pjj;
  const double Pi1 = wi * f.Pii + wj * f.Pij;
  const double P2 = wi * wi * f.Pii + 2.0 * wi * wj * f.Pij + wj * wj * f.Pjj;
  for (int k = 0; k < 3; ++k) {
    const double dk = 2.0 * p.d[k];
    Dj[3 * k] = Qi[0] * P1 * dk;
    Dj[3 * k + 1] = NN * (f.Pj + R2 * Pj1) * dk;
    Dj[3 * k + 2] = NN * Pj1 * dk;
    Di[3 * k] = Qj[0] * P1 * dk;
    Di[3 * k + 1] = NN * (f.Pi + R2 * Pi1) * dk;
    Di[3 * k + 2] = NN * Pi1 * dk;
  }
  const double T2 = 4.0 * NN * P2, T1 = 2.0 * NN * P1;
  const double* d = p.d;
  h[0] = T2 * d[0] * d[0] + T1;
  h[1] = T2 * d[0] * d[1];
  h[2] = T2 * d[1] * d[1] + T1;
  h[3] = T2 * d[0] * d[2];
  h[4] = T2 * d[1] * d[2];
  h[5] = T2 * d[2] * d[2] + T1;
}

// ---------------------------------------------------------------- block kernels

void xc_c6_form3_block_potential(double* A, const double* Q, const double* R, int J, int I,
                                 int nJ, int nI) {
  if (I >= J + nJ && nJ == kC6Block) {
    block_full<false>(A, nullptr, Q, R, nullptr, J, I, nI);
    return;
  }
  c6_form3_visit_active(Q, J, I, nJ, nI, [&](int j, int i, double c) {
    xc_c6_form3_pair_potential(A + 3 * j, A + 3 * i, Q + 3 * j, Q + 3 * i, R + 3 * j, R + 3 * i,
                               c);
  });
}

void xc_c6_form3_block_diagonal(double* A, double* B, const double* Q, const double* R, int J,
                                int I, int nJ, int nI) {
  if (I >= J + nJ && nJ == kC6Block) {
    block_diagonal_full(A, B, Q, R, J, I, nI);
    return;
  }
  c6_form3_visit_active(Q, J, I, nJ, nI, [&](int j, int i, double c) {
    xc_c6_form3_pair_diagonal(A + 3 * j, A + 3 * i, B + 6 * j, B + 6 * i, Q + 3 * j, Q + 3 * i, c,
                              R + 3 * j, R + 3 * i);
  });
}

void xc_c6_form3_block_cross_response(double* Y, const double* X, const double* Q,
                                      const double* R, int E, int J, int I, int nJ, int nI) {
  if (I >= J + nJ && nJ == kC6Block) {
    if (E > 0) block_cross_full(Y, X, Q, R, E, J, I, nI);
    return;
  }
  c6_form3_visit_active(Q, J, I, nJ, nI, [&](int j, int i, double c) {
    double M[9];
    xc_c6_form3_pair_matrix(M, Q + 3 * j, Q + 3 * i, R + 3 * j, R + 3 * i, c);
    for (int e = 0; e < E; ++e) {
      const double* xi = X + (static_cast<std::int64_t>(i) * E + e) * 3;
      const double* xj = X + (static_cast<std::int64_t>(j) * E + e) * 3;
      double* yj = Y + (static_cast<std::int64_t>(j) * E + e) * 3;
      double* yi = Y + (static_cast<std::int64_t>(i) * E + e) * 3;
      for (int r = 0; r < 3; ++r) yj[r] += (M[r] * xi[0] + M[r + 3] * xi[1]) + M[r + 6] * xi[2];
      for (int s = 0; s < 3; ++s)
        yi[s] += (M[3 * s] * xj[0] + M[3 * s + 1] * xj[1]) + M[3 * s + 2] * xj[2];
    }
  });
}

void xc_c6_form3_block_gradient(double* A, double* G, const double* Q, const double* R,
                                const std::int32_t* atom, int J, int I, int nJ, int nI) {
  if (I >= J + nJ && nJ == kC6Block) {
    block_full<true>(A, G, Q, R, atom, J, I, nI);
    return;
  }
  c6_form3_visit_active(Q, J, I, nJ, nI, [&](int j, int i, double c) {
    double g[3];
    xc_c6_form3_pair_gradient(A + 3 * j, A + 3 * i, g, Q + 3 * j, Q + 3 * i, R + 3 * j, c,
                              R + 3 * i);
    for (int k = 0; k < 3; ++k) {
      G[3 * atom[j] + k] += g[k];
      G[3 * atom[i] + k] -= g[k];
    }
  });
}

void xc_c6_form3_block_potential_nuc_d1(double* dA, const double* Q, const double* R,
                                        const std::int32_t* atom, int natoms, int J, int I,
                                        int nJ, int nI) {
  if (I >= J + nJ && nJ == kC6Block) {
    block_position_full<false>(dA, nullptr, Q, R, atom, natoms, J, I, nI);
    return;
  }
  c6_form3_visit_active(Q, J, I, nJ, nI, [&](int j, int i, double c) {
    double Dj[9], Di[9], h[6];
    xc_c6_form3_pair_hessian(Dj, Di, h, Q + 3 * j, Q + 3 * i, R + 3 * j, c, R + 3 * i);
    c6_form3_add_derivative_block(dA, natoms, j, atom[j], Dj, 1.0);
    c6_form3_add_derivative_block(dA, natoms, j, atom[i], Dj, -1.0);
    c6_form3_add_derivative_block(dA, natoms, i, atom[j], Di, 1.0);
    c6_form3_add_derivative_block(dA, natoms, i, atom[i], Di, -1.0);
  });
}

void xc_c6_form3_block_hessian(double* dA, double* H, const double* Q, const double* R,
                               const std::int32_t* atom, int natoms, int J, int I, int nJ,
                               int nI) {
  if (I >= J + nJ && nJ == kC6Block) {
    block_position_full<true>(dA, H, Q, R, atom, natoms, J, I, nI);
    return;
  }
  c6_form3_visit_active(Q, J, I, nJ, nI, [&](int j, int i, double c) {
    double Dj[9], Di[9], h[6];
    xc_c6_form3_pair_hessian(Dj, Di, h, Q + 3 * j, Q + 3 * i, R + 3 * j, c, R + 3 * i);
    c6_form3_add_derivative_block(dA, natoms, j, atom[j], Dj, 1.0);
    c6_form3_add_derivative_block(dA, natoms, j, atom[i], Dj, -1.0);
    c6_form3_add_derivative_block(dA, natoms, i, atom[j], Di, 1.0);
    c6_form3_add_derivative_block(dA, natoms, i, atom[i], Di, -1.0);
    if (atom[i] != atom[j]) c6_hessian_scatter(H, atom[j], atom[i], h);
  });
}

} // namespace talvero
