#include "correlation/incore_kernels/quadratic_general.hpp"

#include "correlation/incore_kernels/ick_loops.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "runtime/memory_stack.hpp"

namespace talvero {

using ick::i64;

namespace {

struct Regions {
  double *W, *Z, *A, *B, *Goo, *z, *Gvv;
};

// The terms bilinear in the doubles arrays T and U, into R1.
void singles_group(double* R1, const double* T, const double* U, const double* F, const double* O,
                   const double* V, const ick::Shape& sh, double s, const Regions& g) {
  const i64 o = sh.o, v = sh.v, oo = o * o, vv = v * v;
  for (i64 ij = 0; ij < oo; ++ij)
    for (i64 kl = 0; kl < oo; ++kl) g.W[ij * oo + kl] = 2.0 * ick::dot(T + ij * vv, U + kl * vv, vv);
  // A[i][a][k][b] = sum_md ((2 T[m][i][d][a] - T[m][i][a][d]) U[m][k][d][b] - T[m][i][d][a] U[m][k][b][d])
  // and B[i][a][k][b] = sum_me T[m][i][a][e] U[m][k][b][e] as products of
  // ov x ov pair matrices over the compound index (m, d):
  //   A = C U1 - D U2, B = P U2 with C[(i,a)][(m,d)] = 2 T[m][i][d][a] -
  //   T[m][i][a][d], D[(i,a)][(m,d)] = T[m][i][d][a], P[(i,a)][(m,d)] =
  //   T[m][i][a][d], U1[(m,d)][(k,b)] = U[m][k][d][b], U2[(m,d)][(k,b)] = U[m][k][b][d].
  {
    const i64 ov = o * v, n = oo * vv;
    MemDoubles packed(5 * n);
    double *C = packed.data(), *D = C + n, *P = D + n, *U1 = P + n, *U2 = U1 + n;
    for (i64 m = 0; m < o; ++m)
      for (i64 x = 0; x < o; ++x)
        for (i64 y = 0; y < v; ++y)
          for (i64 d = 0; d < v; ++d) {
            // (x, y) = (i, a) for the T blocks, (k, b) for the U blocks.
            const i64 row = (x * v + y) * ov + m * v + d, col = (m * v + d) * ov + x * v + y;
            const double tdy = T[sh.oovv(m, x, d, y)], tyd = T[sh.oovv(m, x, y, d)];
            C[row] = 2.0 * tdy - tyd;
            D[row] = tdy;
            P[row] = tyd;
            U1[col] = U[sh.oovv(m, x, d, y)];
            U2[col] = U[sh.oovv(m, x, y, d)];
          }
    ick::gemm_rm(g.A, C, U1, ov, ov, ov, 1.0, 0.0, false, false);
    ick::gemm_rm(g.A, D, U2, ov, ov, ov, -1.0, 1.0, false, false);
    ick::gemm_rm(g.B, P, U2, ov, ov, ov, 1.0, 0.0, false, false);
  }
  for (i64 i = 0; i < o; ++i)
    for (i64 j = 0; j < o; ++j) {
      double t = 0.0;
      for (i64 c = 0; c < v; ++c) t += g.A[sh.ovov(i, c, j, c)] + 2.0 * g.B[sh.ovov(i, c, j, c)];
      g.Goo[i * o + j] = t;
    }
  for (i64 a = 0; a < v; ++a)
    for (i64 b = 0; b < v; ++b) {
      double t = 0.0;
      for (i64 k = 0; k < o; ++k) t += g.A[sh.ovov(k, a, k, b)] + 2.0 * g.B[sh.ovov(k, a, k, b)];
      g.Gvv[a * v + b] = t;
    }
  double gg = 0.0;
  for (i64 i = 0; i < o; ++i) gg += g.Goo[i * o + i];
  gg *= 2.0;
  // Z[(i,j)][(k,a)] = 2 sum_cd T[i][j][c][d] V[k][a][c][d].
  ick::gemm_rm(g.Z, T, V, oo, vv, o * v, 2.0, 0.0, false, true);

  // The ring term sum_mdc A[m][d][i][c] (2 V[m][c][d][a] - V[m][c][a][d])
  // - B[m][d][i][c] (2 V[m][c][a][d] - V[m][c][d][a]), for all a at once:
  // with P = 2A + B and Q = A + 2B over d, rows of V[m][c] times P and
  // V[m][c] times Q, both along contiguous memory.
  MemDoubles ring_block(o * v + 2 * v);
  double *ring = ring_block.data(), *P = ring + o * v, *Qd = P + v;
  for (i64 x = 0; x < o * v; ++x) ring[x] = 0.0;
  for (i64 i = 0; i < o; ++i) {
    double* out = ring + i * v;
    for (i64 m = 0; m < o; ++m)
      for (i64 c = 0; c < v; ++c) {
        for (i64 d = 0; d < v; ++d) {
          const double A = g.A[sh.ovov(m, d, i, c)], B = g.B[sh.ovov(m, d, i, c)];
          P[d] = 2.0 * A + B;
          Qd[d] = A + 2.0 * B;
        }
        const double* Vmc = V + sh.ovvv(m, c, 0, 0);
        for (i64 d = 0; d < v; ++d) ick::axpy(out, P[d], Vmc + d * v, v);
        for (i64 a = 0; a < v; ++a) out[a] -= ick::dot(Vmc + a * v, Qd, v);
      }
  }
  // Terms 1 to 11.
  for (i64 i = 0; i < o; ++i)
    for (i64 a = 0; a < v; ++a) {
      double t = 0.25 * gg * F[i * v + a];
      for (i64 l = 0; l < o; ++l) t -= 0.5 * g.Goo[l * o + i] * F[l * v + a];
      for (i64 c = 0; c < v; ++c) t -= 0.5 * g.Gvv[c * v + a] * F[i * v + c];
      for (i64 k = 0; k < o; ++k)
        for (i64 c = 0; c < v; ++c)
          t += F[k * v + c] * (2.0 * g.A[sh.ovov(k, c, i, a)] + g.B[sh.ovov(k, c, i, a)]);
      for (i64 c = 0; c < v; ++c)
        for (i64 d = 0; d < v; ++d)
          t += 0.5 * g.Gvv[d * v + c] * (2.0 * V[sh.ovvv(i, c, a, d)] - V[sh.ovvv(i, c, d, a)]);
      for (i64 m = 0; m < o; ++m)
        for (i64 l = 0; l < o; ++l)
          t -= 0.5 * g.Goo[m * o + l] * (2.0 * O[sh.ooov(m, i, l, a)] - O[sh.ooov(i, m, l, a)]);
      t += ring[i * v + a];
      for (i64 m = 0; m < o; ++m)
        for (i64 l = 0; l < o; ++l)
          for (i64 c = 0; c < v; ++c) {
            const double omi = O[sh.ooov(m, i, l, c)], oim = O[sh.ooov(i, m, l, c)];
            t += g.B[sh.ovov(m, c, l, a)] * (2.0 * omi - oim) - g.A[sh.ovov(m, c, l, a)] * (2.0 * oim - omi);
          }
      for (i64 m = 0; m < o; ++m)
        for (i64 n = 0; n < o; ++n)
          for (i64 l = 0; l < o; ++l)
            t += 0.5 * (2.0 * g.W[sh.oooo(m, n, l, i)] - g.W[sh.oooo(m, n, i, l)]) * O[sh.ooov(m, n, l, a)];
      R1[i * v + a] += s * t;
    }
  // Terms 12 and 13.
  for (i64 i = 0; i < o; ++i)
    for (i64 a = 0; a < v; ++a) {
      double t = 0.0;
      for (i64 l = 0; l < o; ++l) t += 2.0 * g.Z[sh.ooov(l, i, l, a)] - g.Z[sh.ooov(i, l, l, a)];
      g.z[i * v + a] = t;
    }
  for (i64 i = 0; i < o; ++i)
    for (i64 a = 0; a < v; ++a) {
      double t = 0.5 * ick::ring_back(g.z, U, o, v, i, a);
      for (i64 m = 0; m < o; ++m)
        for (i64 n = 0; n < o; ++n) {
          const double* zr = g.Z + sh.ooov(m, n, i, 0);
          t -= 0.5 * (2.0 * ick::dot(zr, U + sh.oovv(m, n, a, 0), v) -
                      ick::dot_strided(zr, U + sh.oovv(m, n, 0, a), v, v));
        }
      R1[i * v + a] += s * t;
    }
  // Term 14: z'[i][a] = 2 sum_lmc T~[l][m][a][c] Rvooo[l][m][i][c].
  for (i64 i = 0; i < o; ++i)
    for (i64 a = 0; a < v; ++a) {
      double t = 0.0;
      for (i64 lm = 0; lm < oo; ++lm) {
        const double* w = O + (lm * o + i) * v;
        t += 2.0 * ick::dot(T + lm * vv + a * v, w, v) - ick::dot_strided(w, T + lm * vv + a, v, v);
      }
      g.z[i * v + a] = 2.0 * t;
    }
  for (i64 i = 0; i < o; ++i)
    for (i64 a = 0; a < v; ++a) R1[i * v + a] -= 0.5 * s * ick::ring_back(g.z, U, o, v, i, a);
}

// The terms bilinear in the singles Y and the doubles U, into R2.
void doubles_group(double* R2, const double* Y, const double* U, const double* F, const double* O,
                   const double* V, const ick::Shape& sh, double s, const Regions& g) {
  const i64 o = sh.o, v = sh.v, oo = o * o, vv = v * v;
  double* Q = g.Z;    // Q[l][i][m][a]
  double* y = g.z;
  double* Pt = g.Goo;  // Pt[j][k] = P[k][j], later Vo
  double* Pvt = g.Gvv; // Pvt[b][c] = Pv[c][b], later Svt
  for (i64 l = 0; l < o; ++l)
    for (i64 i = 0; i < o; ++i)
      for (i64 m = 0; m < o; ++m) {
        double* q = Q + sh.ooov(l, i, m, 0);
        for (i64 a = 0; a < v; ++a) q[a] = 0.0;
        for (i64 c = 0; c < v; ++c) ick::axpy(q, Y[m * v + c], U + sh.oovv(l, i, c, 0), v);
      }
  for (i64 i = 0; i < o; ++i)
    for (i64 a = 0; a < v; ++a) {
      double t = 0.0;
      for (i64 l = 0; l < o; ++l) t += 2.0 * Q[sh.ooov(l, i, l, a)] - Q[sh.ooov(i, l, l, a)];
      y[i * v + a] = t;
    }
  for (i64 j = 0; j < o; ++j)
    for (i64 k = 0; k < o; ++k) Pt[j * o + k] = ick::dot(Y + k * v, F + j * v, v);
  for (i64 b = 0; b < v; ++b)
    for (i64 c = 0; c < v; ++c) {
      double t = 0.0;
      for (i64 l = 0; l < o; ++l) t += Y[l * v + c] * F[l * v + b];
      Pvt[b * v + c] = t;
    }
  const double phi = 2.0 * ick::dot(Y, F, o * v);

  // Terms 1 to 11.
  ick::add_outer(R2, F, y, s, o, v);
  ick::axpy(R2, s * phi, U, oo * vv);
  ick::one_index_actions(R2, U, Pt, Pvt, s, o, v);
  ick::doubles_from_singles(R2, y, nullptr, O, V, o, v, s);
  {
    // The eight Q.Rvooo terms summed over (l, n) as products of pair
    // matrices with rows p = (l, n) and columns (x, a):
    //   Qp[p][(x,a)] = Q[x][l][n][a],  Op[p][(x,a)] = Rvooo[x][n][l][a],
    //   Up[p][(x,a)] = Rvooo[n][x][l][a], Sp[p][(x,a)] = Q[l][x][n][a];
    // with M = Qp^T Op and N = Up^T Qp + Op^T Sp - 2 Sp^T Up (ov x ov):
    //   R2[i][j][a][b] += s (M[(j,a)][(i,b)] + M[(i,b)][(j,a)]
    //                        + N[(i,a)][(j,b)] + N[(j,b)][(i,a)]).
    const i64 ov = o * v, pn = oo * ov;
    MemDoubles pairs(4 * pn + 2 * ov * ov);
    double *Qp = pairs.data(), *Op = Qp + pn, *Up = Op + pn, *Sq = Up + pn;
    double *M = Sq + pn, *N = M + ov * ov;
    for (i64 l = 0; l < o; ++l)
      for (i64 n = 0; n < o; ++n) {
        const i64 p = (l * o + n) * ov;
        for (i64 x = 0; x < o; ++x)
          for (i64 a = 0; a < v; ++a) {
            Qp[p + x * v + a] = Q[sh.ooov(x, l, n, a)];
            Op[p + x * v + a] = O[sh.ooov(x, n, l, a)];
            Up[p + x * v + a] = O[sh.ooov(n, x, l, a)];
            Sq[p + x * v + a] = Q[sh.ooov(l, x, n, a)];
          }
      }
    ick::gemm_rm(M, Qp, Op, ov, oo, ov, 1.0, 0.0, true, false);
    ick::gemm_rm(N, Up, Qp, ov, oo, ov, 1.0, 0.0, true, false);
    ick::gemm_rm(N, Op, Sq, ov, oo, ov, 1.0, 1.0, true, false);
    ick::gemm_rm(N, Sq, Up, ov, oo, ov, -2.0, 1.0, true, false);
    for (i64 i = 0; i < o; ++i)
      for (i64 j = 0; j < o; ++j)
        for (i64 a = 0; a < v; ++a) {
          double* r = R2 + sh.oovv(i, j, a, 0);
          const double* m_ja = M + (j * v + a) * ov + i * v;
          const double* n_ia = N + (i * v + a) * ov + j * v;
          for (i64 b = 0; b < v; ++b) {
            const double t = m_ja[b] + M[(i * v + b) * ov + j * v + a] + n_ia[b] +
                             N[(j * v + b) * ov + i * v + a];
            r[b] += s * t;
          }
        }
  }
  {
    // X[(i,j)][(a,b)] = sum_mc Q[i][j][m][c] V[m][c][a][b] (one product);
    // R2[i][j][a][b] -= s (X[i][j][a][b] + X[j][i][b][a]).
    MemDoubles product(oo * vv);
    double* X = product.data();
    ick::gemm_rm(X, Q, V, oo, o * v, vv, 1.0, 0.0, false, false);
    for (i64 i = 0; i < o; ++i)
      for (i64 j = 0; j < o; ++j) {
        double* r = R2 + sh.oovv(i, j, 0, 0);
        const double* x = X + sh.oovv(i, j, 0, 0);
        const double* y = X + sh.oovv(j, i, 0, 0);
        for (i64 a = 0; a < v; ++a)
          for (i64 b = 0; b < v; ++b) r[a * v + b] -= s * (x[a * v + b] + y[b * v + a]);
      }
  }

  // Terms 12 and 13: V4[i][j][k][l] = sum_c Rvooo[i][j][k][c] Y[l][c].
  double* V4 = g.W;
  double* Vo = g.Goo;
  for (i64 ijk = 0; ijk < oo * o; ++ijk)
    for (i64 l = 0; l < o; ++l) V4[ijk * o + l] = ick::dot(O + ijk * v, Y + l * v, v);
  for (i64 i = 0; i < o; ++i)
    for (i64 k = 0; k < o; ++k) {
      double t = 0.0;
      for (i64 l = 0; l < o; ++l) t += 2.0 * V4[sh.oooo(i, l, k, l)] - V4[sh.oooo(l, i, k, l)];
      Vo[i * o + k] = t;
    }
  for (i64 i = 0; i < o; ++i)
    for (i64 j = 0; j < o; ++j)
      for (i64 m = 0; m < o; ++m)
        for (i64 n = 0; n < o; ++n)
          ick::axpy(R2 + sh.oovv(i, j, 0, 0), s * (V4[sh.oooo(j, i, n, m)] + V4[sh.oooo(i, j, m, n)]),
                    U + sh.oovv(m, n, 0, 0), vv);
  ick::one_index_actions(R2, U, Vo, nullptr, s, o, v);

  // Terms 14 to 17: S[i][b][k][a] = sum_c Y[k][c] Rvvvo[i][b][c][a],
  // S'[i][a][k][b] = -sum_c Rvvvo[i][b][a][c] Y[k][c].
  double* S = g.A;
  double* Sp = g.B;
  double* Svt = g.Gvv;
  for (i64 i = 0; i < o; ++i)
    for (i64 b = 0; b < v; ++b)
      for (i64 k = 0; k < o; ++k) {
        double* srow = S + sh.ovov(i, b, k, 0);
        for (i64 a = 0; a < v; ++a) srow[a] = 0.0;
        for (i64 c = 0; c < v; ++c) ick::axpy(srow, Y[k * v + c], V + sh.ovvv(i, b, c, 0), v);
      }
  for (i64 i = 0; i < o; ++i)
    for (i64 a = 0; a < v; ++a)
      for (i64 k = 0; k < o; ++k)
        for (i64 b = 0; b < v; ++b) Sp[sh.ovov(i, a, k, b)] = -ick::dot(V + sh.ovvv(i, b, a, 0), Y + k * v, v);
  // Svt[x][y] = Sv[y][x], Sv[b][a] = sum_l (2 S[l][b][l][a] + S'[l][a][l][b])
  for (i64 x = 0; x < v; ++x)
    for (i64 w = 0; w < v; ++w) {
      double t = 0.0;
      for (i64 l = 0; l < o; ++l) t += 2.0 * S[sh.ovov(l, w, l, x)] + Sp[sh.ovov(l, x, l, w)];
      Svt[x * v + w] = t;
    }
  ick::one_index_actions(R2, U, nullptr, Svt, -s, o, v);
  // The ring terms, as v x v pair-block products (row-major blocks [x][y]):
  // r_ij -= s sum_m [M_im Sp_jm^T + Sp_im M_jm^T + U_im S_jm + S_im^T U_jm^T
  //                  + S_jm^T U_im + U_jm^T S_im]
  // with M_im = 2 U_im - U_im^T, S_jm[c][b] = S[j][c][m][b] and
  // Sp_jm[b][c] = Sp[j][b][m][c].
  MemDoubles blocks(3 * oo * vv);
  double *Mb = blocks.data(), *Sb = Mb + oo * vv, *Spb = Sb + oo * vv;
  for (i64 j = 0; j < o; ++j)
    for (i64 m = 0; m < o; ++m) {
      const double* u = U + sh.oovv(j, m, 0, 0);
      double* mb = Mb + (j * o + m) * vv;
      double* sb = Sb + (j * o + m) * vv;
      double* spb = Spb + (j * o + m) * vv;
      for (i64 x = 0; x < v; ++x)
        for (i64 y = 0; y < v; ++y) {
          mb[x * v + y] = 2.0 * u[x * v + y] - u[y * v + x];
          sb[x * v + y] = S[sh.ovov(j, x, m, y)];
          spb[x * v + y] = Sp[sh.ovov(j, x, m, y)];
        }
    }
  // Row-major C += a op(A) op(B) of v x v blocks through the column-major
  // product: C^T = op(B)^T op(A)^T.
  const int vi = static_cast<int>(v);
  auto rm = [vi](double* C, const double* A, bool tA, const double* B, bool tB, double a) {
    mat_mult_blocked(B, A, C, vi, vi, vi, a, 1.0, tB ? -1 : 1, tA ? -1 : 1, 1);
  };
  for (i64 i = 0; i < o; ++i)
    for (i64 j = 0; j < o; ++j) {
      double* r = R2 + sh.oovv(i, j, 0, 0);
      for (i64 m = 0; m < o; ++m) {
        const i64 im = (i * o + m) * vv, jm = (j * o + m) * vv;
        const double *uim = U + sh.oovv(i, m, 0, 0), *ujm = U + sh.oovv(j, m, 0, 0);
        rm(r, Mb + im, false, Spb + jm, true, -s);
        rm(r, Spb + im, false, Mb + jm, true, -s);
        rm(r, uim, false, Sb + jm, false, -s);
        rm(r, Sb + im, true, ujm, true, -s);
        rm(r, Sb + jm, true, uim, false, -s);
        rm(r, ujm, true, Sb + im, false, -s);
      }
    }
}

} // namespace

void ick_t2_residual_quadratic_general(double* R1, double* R2, const double* Y, const double* T,
                                       const double* U, const double* F, const double* Rvooo,
                                       const double* Rvvvo, int o_, int v_, double s) {
  if (o_ <= 0 || v_ <= 0 || s == 0.0) return;
  const i64 o = o_, v = v_, oo = o * o, n = oo * v * v;
  const ick::Shape sh{o, v};
  MemDoubles work(oo * oo + oo * o * v + 2 * n + oo + o * v + v * v);
  Regions g;
  g.W = work.data();
  g.Z = g.W + oo * oo;
  g.A = g.Z + oo * o * v;
  g.B = g.A + n;
  g.Goo = g.B + n;
  g.z = g.Goo + oo;
  g.Gvv = g.z + o * v;
  singles_group(R1, T, U, F, Rvooo, Rvvvo, sh, s, g);
  doubles_group(R2, Y, U, F, Rvooo, Rvvvo, sh, s, g);
}

} // namespace talvero
