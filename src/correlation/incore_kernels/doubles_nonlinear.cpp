#include "correlation/incore_kernels/doubles_nonlinear.hpp"

#include "correlation/incore_kernels/ick_loops.hpp"
#include "runtime/memory_stack.hpp"

#include <algorithm>

namespace talvero {

using ick::i64;


void ick_t2_residual_nonlinear(double* R2, const double* X, const double* T, const double* F,
                               const double* Rvooo, const double* Rvvvo, int o_, int v_, double s) {
  if (o_ <= 0 || v_ <= 0 || s == 0.0) return;
  const i64 o = o_, v = v_, oo = o * o, vv = v * v, n = oo * vv;
  const ick::Shape sh{o, v};
  MemDoubles work(2 * n + oo * o * v + oo * oo + vv + oo + o * v);
  double* p = work.data();
  double* q = p + n;
  double* Z = q + n;  // Z, then r
  double* S4 = Z + oo * o * v;
  double* Gv = S4 + oo * oo;  // Pv, then Gv
  double* Po = Gv + vv;       // Po, then Yo
  double* f = Po + oo;        // f, then z, then y

  // Group 1: the F terms.
  for (i64 i = 0; i < o; ++i)
    for (i64 a = 0; a < v; ++a) f[i * v + a] = ick::ring_front(F, T, o, v, i, a);
  for (i64 i = 0; i < o; ++i)
    for (i64 j = 0; j < o; ++j) Po[i * o + j] = ick::dot(X + i * v, F + j * v, v);
  for (i64 a = 0; a < v; ++a)
    for (i64 b = 0; b < v; ++b) {
      double t = 0.0;
      for (i64 k = 0; k < o; ++k) t += X[k * v + a] * F[k * v + b];
      Gv[a * v + b] = t;
    }
  const double phi = 2.0 * ick::dot(X, F, o * v);
  ick::axpy(R2, s * phi, T, n);
  ick::add_outer(R2, f, X, s, o, v);
  ick::one_index_actions(R2, T, Po, Gv, s, o, v);

  // Group 2: the Rvvvo terms. The contractions over one occupied-virtual
  // pair are matrix products over (m, c) = m v + c, through a gather buffer
  // G and a product buffer W (a second work block).
  const i64 ov = o * v;
  MemDoubles pair_work(2 * n);
  double* G = pair_work.data();
  double* W = G + n;
  // p[i][a][k][b] = sum_c X[i][c] Rvvvo[k][a][b][c]: G[(k,a,b)][i] first.
  ick::gemm_rm(G, Rvvvo, X, o * vv, v, o, 1.0, 0.0, false, true);
  for (i64 i = 0; i < o; ++i)
    for (i64 a = 0; a < v; ++a)
      for (i64 k = 0; k < o; ++k)
        for (i64 b = 0; b < v; ++b) p[sh.ovov(i, a, k, b)] = G[((k * v + a) * v + b) * o + i];
  // q[i][a][k][b] = -sum_c X[i][c] Rvvvo[k][a][c][b], rows of b.
  for (i64 i = 0; i < o; ++i)
    for (i64 a = 0; a < v; ++a)
      for (i64 k = 0; k < o; ++k) {
        double* row = q + sh.ovov(i, a, k, 0);
        for (i64 b = 0; b < v; ++b) row[b] = 0.0;
        for (i64 c = 0; c < v; ++c) ick::axpy(row, -X[i * v + c], Rvvvo + sh.ovvv(k, a, c, 0), v);
      }
  for (i64 a = 0; a < v; ++a)
    for (i64 b = 0; b < v; ++b) {
      double t = 0.0;
      for (i64 k = 0; k < o; ++k) t += p[sh.ovov(k, a, k, b)] + 2.0 * q[sh.ovov(k, a, k, b)];
      Gv[a * v + b] = -t;
    }
  // Z[i][j][k][a] = 2 sum_cd T[i][j][c][d] Rvvvo[k][a][c][d].
  ick::gemm_rm(Z, T, Rvvvo, oo, vv, ov, 2.0, 0.0, false, true);
  for (i64 i = 0; i < o; ++i)
    for (i64 a = 0; a < v; ++a) {
      double t = 0.0;
      for (i64 k = 0; k < o; ++k) t += 2.0 * Z[sh.ooov(k, i, k, a)] - Z[sh.ooov(i, k, k, a)];
      f[i * v + a] = t;
    }
  ick::add_outer(R2, f, X, 0.5 * s, o, v);
  // + s sum_c (T[i][j][c][b] Gv[a][c] + Gv[b][c] T[i][j][a][c]) = minus the one-index action of -Gv
  ick::one_index_actions(R2, T, nullptr, Gv, -s, o, v);
  auto gather = [&](auto&& value) { ick::gather_pairs(G, o, v, value); };
  auto t2 = [&](i64 i, i64 j, i64 a, i64 b) { return T[sh.oovv(i, j, a, b)]; };
  auto tt = [&](i64 i, i64 j, i64 a, i64 b) { return 2.0 * t2(i, j, a, b) - t2(i, j, b, a); };
  // The products added at [(i,a)][(j,b)]:
  //   sum_mc T~[i][m][a][c] p[j][b][m][c] + p[i][a][m][c] T~[m][j][c][b]
  //        + T[i][m][a][c] q[j][b][m][c] + q[i][a][m][c] T[m][j][c][b].
  gather([&](i64 i, i64 a, i64 m, i64 c) { return tt(i, m, a, c); });
  ick::gemm_rm(W, G, p, ov, ov, ov, 1.0, 0.0, false, true);
  gather([&](i64 i, i64 a, i64 m, i64 c) { return t2(i, m, a, c); });
  ick::gemm_rm(W, G, q, ov, ov, ov, 1.0, 1.0, false, true);
  gather([&](i64 m, i64 c, i64 j, i64 b) { return tt(m, j, c, b); });
  ick::gemm_rm(W, p, G, ov, ov, ov, 1.0, 1.0, false, false);
  gather([&](i64 m, i64 c, i64 j, i64 b) { return t2(m, j, c, b); });
  ick::gemm_rm(W, q, G, ov, ov, ov, 1.0, 1.0, false, false);
  ick::add_pair_matrix(R2, W, s, o, v, false);
  // The products added at [(i,b)][(j,a)]:
  //   sum_mc q[i][b][m][c] T[m][j][a][c] + T[i][m][c][b] q[j][a][m][c].
  gather([&](i64 j, i64 a, i64 m, i64 c) { return t2(m, j, a, c); });
  ick::gemm_rm(W, q, G, ov, ov, ov, 1.0, 0.0, false, true);
  gather([&](i64 i, i64 b, i64 m, i64 c) { return t2(i, m, c, b); });
  ick::gemm_rm(W, G, q, ov, ov, ov, 1.0, 1.0, false, true);
  ick::add_pair_matrix(R2, W, s, o, v, true);
  for (i64 i = 0; i < o; ++i)
    for (i64 j = 0; j < o; ++j)
      for (i64 a = 0; a < v; ++a) {
        double* r = R2 + sh.oovv(i, j, a, 0);
        for (i64 m = 0; m < o; ++m) {
          ick::axpy(r, -0.5 * s * Z[sh.ooov(j, i, m, a)], X + m * v, v);
          ick::axpy(r, -0.5 * s * X[m * v + a], Z + sh.ooov(i, j, m, 0), v);
        }
      }

  // Group 3: the Rvooo terms.
  // r[i][j][k][a] as products over (m, c) of a gathered amplitude matrix G
  // with B[(m,c)][(k,x)], an Rvooo element per pair: C[(y,a)][(k,x)].
  double* r3 = Z;
  MemDoubles r_work(oo * ov + std::max(oo * ov, oo * oo));  // B, then C (also the o^4 matrix below)
  double* B = r_work.data();
  double* C = B + oo * ov;
  auto fill_b = [&](auto&& value) {
    for (i64 m = 0; m < o; ++m)
      for (i64 c = 0; c < v; ++c) {
        double* row = B + (m * v + c) * oo;
        for (i64 k = 0; k < o; ++k)
          for (i64 x = 0; x < o; ++x) row[k * o + x] = value(m, k, x, c);
      }
  };
  auto w3 = [&](i64 i, i64 j, i64 k, i64 a) { return Rvooo[sh.ooov(i, j, k, a)]; };
  // sum_mc T[j][m][a][c] Rvooo[m][k][i][c] + (T[m][j][a][c] - 2 T[j][m][a][c]) Rvooo[k][m][i][c]
  gather([&](i64 j, i64 a, i64 m, i64 c) { return t2(j, m, a, c); });
  fill_b([&](i64 m, i64 k, i64 x, i64 c) { return w3(m, k, x, c); });
  ick::gemm_rm(C, G, B, ov, ov, oo, 1.0, 0.0, false, false);
  gather([&](i64 j, i64 a, i64 m, i64 c) { return t2(m, j, a, c) - 2.0 * t2(j, m, a, c); });
  fill_b([&](i64 m, i64 k, i64 x, i64 c) { return w3(k, m, x, c); });
  ick::gemm_rm(C, G, B, ov, ov, oo, 1.0, 1.0, false, false);
  for (i64 i = 0; i < o; ++i)
    for (i64 j = 0; j < o; ++j)
      for (i64 k = 0; k < o; ++k)
        for (i64 a = 0; a < v; ++a) r3[sh.ooov(i, j, k, a)] = C[(j * v + a) * oo + k * o + i];
  // + sum_mc Rvooo[m][k][j][c] T[m][i][a][c]
  gather([&](i64 i, i64 a, i64 m, i64 c) { return t2(m, i, a, c); });
  fill_b([&](i64 m, i64 k, i64 x, i64 c) { return w3(m, k, x, c); });
  ick::gemm_rm(C, G, B, ov, ov, oo, 1.0, 0.0, false, false);
  for (i64 i = 0; i < o; ++i)
    for (i64 j = 0; j < o; ++j)
      for (i64 k = 0; k < o; ++k)
        for (i64 a = 0; a < v; ++a) r3[sh.ooov(i, j, k, a)] += C[(i * v + a) * oo + k * o + j];
  for (i64 i = 0; i < o; ++i)
    for (i64 a = 0; a < v; ++a) {
      double t = 0.0;
      for (i64 kl = 0; kl < oo; ++kl) {
        const double* tk = T + kl * vv;
        const double* w = Rvooo + (kl * o + i) * v;
        t += 2.0 * ick::dot(tk + a * v, w, v) - ick::dot_strided(w, tk + a, v, v);
      }
      f[i * v + a] = t;
    }
  for (i64 ijk = 0; ijk < oo * o; ++ijk)
    for (i64 l = 0; l < o; ++l) S4[ijk * o + l] = -ick::dot(Rvooo + ijk * v, X + l * v, v);
  for (i64 i = 0; i < o; ++i)
    for (i64 j = 0; j < o; ++j) {
      double t = 0.0;
      for (i64 k = 0; k < o; ++k)
        t += 2.0 * ick::dot(X + k * v, Rvooo + sh.ooov(j, k, i, 0), v) -
             ick::dot(X + k * v, Rvooo + sh.ooov(k, j, i, 0), v);
      Po[i * o + j] = t;
    }
  ick::add_outer(R2, f, X, -s, o, v);
  // - s sum_m (T[m][j][a][b] Yo[i][m] + Yo[j][m] T[i][m][a][b])
  ick::one_index_actions(R2, T, Po, nullptr, s, o, v);
  for (i64 i = 0; i < o; ++i)
    for (i64 j = 0; j < o; ++j)
      for (i64 a = 0; a < v; ++a) {
        double* r = R2 + sh.oovv(i, j, a, 0);
        for (i64 m = 0; m < o; ++m) {
          ick::axpy(r, s * r3[sh.ooov(j, i, m, a)], X + m * v, v);
          ick::axpy(r, s * X[m * v + a], r3 + sh.ooov(i, j, m, 0), v);
        }
      }
  // - s sum_mn (S4[n][m][j][i] + S4[m][n][i][j]) T[m][n][a][b], one product
  // over the occupied pairs through the o^4 matrix in C.
  for (i64 i = 0; i < o; ++i)
    for (i64 j = 0; j < o; ++j)
      for (i64 m = 0; m < o; ++m)
        for (i64 nn = 0; nn < o; ++nn)
          C[sh.oooo(i, j, m, nn)] = S4[sh.oooo(nn, m, j, i)] + S4[sh.oooo(m, nn, i, j)];
  ick::gemm_rm(R2, C, T, oo, oo, vv, -s, 1.0, false, false);
}

void ick_t2_terms_from_two_singles(double* R2, const double* X, const double* Y, const double* K,
                                   int o_, int v_, double s) {
  if (o_ <= 0 || v_ <= 0 || s == 0.0) return;
  const i64 o = o_, v = v_, oo = o * o, ov = o * v;
  const ick::Shape sh{o, v};
  MemDoubles work(oo * oo + oo + 3 * ov);
  double* W = work.data();
  double* q = W + oo * oo;
  double* u = q + oo;
  double* x = u + ov;
  double* y = x + ov;

  // u[k][d] = sum_c K[i][j][c][d] A[k][c] for one pair (i, j).
  auto pair_rows = [&](double* U, const double* A, i64 ij) {
    const double* kij = K + ij * v * v;
    for (i64 k = 0; k < o; ++k) {
      double* row = U + k * v;
      for (i64 d = 0; d < v; ++d) row[d] = 0.0;
      for (i64 c = 0; c < v; ++c) ick::axpy(row, A[k * v + c], kij + c * v, v);
    }
  };
  // q(W), returns t(W).
  auto contract = [&]() {
    double t = 0.0;
    for (i64 i = 0; i < o; ++i)
      for (i64 j = 0; j < o; ++j) {
        double a = 0.0;
        for (i64 k = 0; k < o; ++k) a += 2.0 * W[sh.oooo(k, i, k, j)] - W[sh.oooo(k, i, j, k)];
        q[i * o + j] = a;
      }
    for (i64 i = 0; i < o; ++i) t += q[i * o + i];
    return 2.0 * t;
  };
  // Z[i][a] = -sum_k q[k][i] A[k][a]
  auto back = [&](double* Z, const double* A) {
    for (i64 i = 0; i < o; ++i)
      for (i64 a = 0; a < v; ++a) {
        double t = 0.0;
        for (i64 k = 0; k < o; ++k) t += q[k * o + i] * A[k * v + a];
        Z[i * v + a] = -t;
      }
  };
  // R2[i][j][a][b] += c sum_m (A[m][a] U[m][b] + B[m][a] V[m][b]) with
  // U[m][b] = sum_n W[m][n][i][j] C[n][b], V likewise with D, pair by pair.
  auto pair_pass = [&](double c, const double* A, const double* Cx, const double* B, const double* D) {
    for (i64 i = 0; i < o; ++i)
      for (i64 j = 0; j < o; ++j) {
        for (i64 m = 0; m < o; ++m) {
          double* ur = u + m * v;
          double* vr = x + m * v;
          for (i64 b = 0; b < v; ++b) ur[b] = vr[b] = 0.0;
          for (i64 nn = 0; nn < o; ++nn) {
            const double w = W[sh.oooo(m, nn, i, j)];
            ick::axpy(ur, w, Cx + nn * v, v);
            if (B) ick::axpy(vr, w, D + nn * v, v);
          }
        }
        for (i64 a = 0; a < v; ++a) {
          double* r = R2 + sh.oovv(i, j, a, 0);
          for (i64 m = 0; m < o; ++m) {
            ick::axpy(r, c * A[m * v + a], u + m * v, v);
            if (B) ick::axpy(r, c * B[m * v + a], x + m * v, v);
          }
        }
      }
  };

  // First half: W from two X.
  for (i64 ij = 0; ij < oo; ++ij) {
    pair_rows(u, X, ij);
    for (i64 k = 0; k < o; ++k)
      for (i64 l = 0; l < o; ++l) W[ij * oo + k * o + l] = ick::dot(u + k * v, X + l * v, v);
  }
  double t = contract();
  back(x, X);
  back(y, Y);
  ick::add_outer(R2, Y, X, 3.0 * s * t, o, v);
  ick::add_outer(R2, y, X, 6.0 * s, o, v);
  ick::add_outer(R2, Y, x, 6.0 * s, o, v);
  pair_pass(6.0 * s, Y, X, X, Y);

  // Second half: W' from X and Y.
  for (i64 ij = 0; ij < oo; ++ij) {
    pair_rows(u, X, ij);
    pair_rows(y, Y, ij);
    for (i64 k = 0; k < o; ++k)
      for (i64 l = 0; l < o; ++l)
        W[ij * oo + k * o + l] = ick::dot(u + k * v, Y + l * v, v) + ick::dot(y + k * v, X + l * v, v);
  }
  t = contract();
  back(y, X);
  for (i64 i = 0; i < o; ++i)
    for (i64 j = 0; j < o; ++j)
      for (i64 a = 0; a < v; ++a) {
        double* r = R2 + sh.oovv(i, j, a, 0);
        ick::axpy(r, 3.0 * s * t * X[i * v + a], X + j * v, v);
      }
  ick::add_outer(R2, X, y, 6.0 * s, o, v);
  pair_pass(6.0 * s, X, X, nullptr, nullptr);
}

} // namespace talvero
