#include "correlation/incore_kernels/doubles_nonlinear.hpp"

#include "correlation/incore_kernels/ick_loops.hpp"
#include "runtime/memory_stack.hpp"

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

  // Group 2: the Rvvvo terms.
  for (i64 i = 0; i < o; ++i)
    for (i64 a = 0; a < v; ++a)
      for (i64 k = 0; k < o; ++k)
        for (i64 b = 0; b < v; ++b) {
          p[sh.ovov(i, a, k, b)] = ick::dot(X + i * v, Rvvvo + sh.ovvv(k, a, b, 0), v);
          q[sh.ovov(i, a, k, b)] = -ick::dot_strided(X + i * v, Rvvvo + sh.ovvv(k, a, 0, b), v, v);
        }
  for (i64 a = 0; a < v; ++a)
    for (i64 b = 0; b < v; ++b) {
      double t = 0.0;
      for (i64 k = 0; k < o; ++k) t += p[sh.ovov(k, a, k, b)] + 2.0 * q[sh.ovov(k, a, k, b)];
      Gv[a * v + b] = -t;
    }
  for (i64 i = 0; i < o; ++i)
    for (i64 j = 0; j < o; ++j)
      for (i64 k = 0; k < o; ++k)
        for (i64 a = 0; a < v; ++a)
          Z[sh.ooov(i, j, k, a)] = 2.0 * ick::dot(T + sh.oovv(i, j, 0, 0), Rvvvo + sh.ovvv(k, a, 0, 0), vv);
  for (i64 i = 0; i < o; ++i)
    for (i64 a = 0; a < v; ++a) {
      double t = 0.0;
      for (i64 k = 0; k < o; ++k) t += 2.0 * Z[sh.ooov(k, i, k, a)] - Z[sh.ooov(i, k, k, a)];
      f[i * v + a] = t;
    }
  ick::add_outer(R2, f, X, 0.5 * s, o, v);
  // + s sum_c (T[i][j][c][b] Gv[a][c] + Gv[b][c] T[i][j][a][c]) = minus the one-index action of -Gv
  ick::one_index_actions(R2, T, nullptr, Gv, -s, o, v);
  for (i64 i = 0; i < o; ++i)
    for (i64 j = 0; j < o; ++j)
      for (i64 a = 0; a < v; ++a) {
        double* r = R2 + sh.oovv(i, j, a, 0);
        for (i64 b = 0; b < v; ++b) {
          double t = 0.0;
          for (i64 m = 0; m < o; ++m) {
            const double* tim = T + sh.oovv(i, m, 0, 0);
            const double* tmj = T + sh.oovv(m, j, 0, 0);
            const double* pj = p + sh.ovov(j, b, m, 0);
            const double* pi = p + sh.ovov(i, a, m, 0);
            t += 2.0 * ick::dot(pj, tim + a * v, v) - ick::dot_strided(pj, tim + a, v, v);
            t += 2.0 * ick::dot_strided(pi, tmj + b, v, v) - ick::dot(pi, tmj + b * v, v);
            t += ick::dot(tmj + a * v, q + sh.ovov(i, b, m, 0), v);
            t += ick::dot(tim + a * v, q + sh.ovov(j, b, m, 0), v);
            t += ick::dot_strided(q + sh.ovov(i, a, m, 0), tmj + b, v, v);
            t += ick::dot_strided(q + sh.ovov(j, a, m, 0), tim + b, v, v);
            t -= 0.5 * (Z[sh.ooov(j, i, m, a)] * X[m * v + b] + X[m * v + a] * Z[sh.ooov(i, j, m, b)]);
          }
          r[b] += s * t;
        }
      }

  // Group 3: the Rvooo terms.
  double* r3 = Z;
  for (i64 i = 0; i < o; ++i)
    for (i64 j = 0; j < o; ++j)
      for (i64 k = 0; k < o; ++k)
        for (i64 a = 0; a < v; ++a) {
          double t = 0.0;
          for (i64 m = 0; m < o; ++m) {
            t += ick::dot(T + sh.oovv(j, m, a, 0), Rvooo + sh.ooov(m, k, i, 0), v);
            t += ick::dot(Rvooo + sh.ooov(m, k, j, 0), T + sh.oovv(m, i, a, 0), v);
            const double* w = Rvooo + sh.ooov(k, m, i, 0);
            t += ick::dot(T + sh.oovv(m, j, a, 0), w, v) - 2.0 * ick::dot(T + sh.oovv(j, m, a, 0), w, v);
          }
          r3[sh.ooov(i, j, k, a)] = t;
        }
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
  for (i64 i = 0; i < o; ++i)
    for (i64 j = 0; j < o; ++j)
      for (i64 m = 0; m < o; ++m)
        for (i64 nn = 0; nn < o; ++nn) {
          const double c = S4[sh.oooo(nn, m, j, i)] + S4[sh.oooo(m, nn, i, j)];
          ick::axpy(R2 + sh.oovv(i, j, 0, 0), -s * c, T + sh.oovv(m, nn, 0, 0), vv);
        }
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
