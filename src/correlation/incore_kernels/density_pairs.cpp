#include "correlation/incore_kernels/density_pairs.hpp"

#include "correlation/incore_kernels/ick_loops.hpp"

namespace talvero {

using ick::i64;

namespace {

void pair_doo(const double* X, const double* Y, double* Doo, i64 o, i64 v, double x) {
  const i64 vv = v * v;
  for (i64 i = 0; i < o; ++i)
    for (i64 j = 0; j < o; ++j) {
      double t = 0.0;
      for (i64 k = 0; k < o; ++k)
        t += ick::dot_tilde(X + (j * o + k) * vv, Y + (i * o + k) * vv, v) +
             ick::dot_tilde(X + (i * o + k) * vv, Y + (j * o + k) * vv, v);
      Doo[i * o + j] -= x * t;
    }
}

// Dvv[a][b] += x sum_kl sum_c (S(Y)[k][l][c][b] X[k][l][c][a] + X[k][l][c][b] S(Y)[k][l][c][a]).
void pair_dvv(const double* X, const double* Y, double* Dvv, i64 o, i64 v, double x) {
  const i64 vv = v * v;
  for (i64 kl = 0; kl < o * o; ++kl) {
    const double* xk = X + kl * vv;
    const double* yk = Y + kl * vv;
    for (i64 c = 0; c < v; ++c)
      for (i64 a = 0; a < v; ++a) {
        double* d = Dvv + a * v;
        // S(Y)[c][b] X[c][a] over b, and X[c][b] S(Y)[c][a] over b
        const double xa = x * xk[c * v + a];
        const double ya = x * (2.0 * yk[c * v + a] - yk[a * v + c]);
        ick::axpy(d, 2.0 * xa, yk + c * v, v);
        ick::axpy_strided(d, -xa, yk + c, v, v);
        ick::axpy(d, ya, xk + c * v, v);
      }
  }
}

} // namespace

void ick_densities_from_t2_pair(const double* X, const double* Y, double* Doo, double* Dvv,
                                double* Poooo, double* Pvovo, double* Pvvoo, double* Pvvvv, int No,
                                int Nv) {
  const i64 o = No, v = Nv, vv = v * v, oo = o * o;
  const ick::Shape sh{o, v};
  if (o <= 0 || v <= 0) return;
  if (Doo) pair_doo(X, Y, Doo, o, v, 1.0);
  if (Dvv) pair_dvv(X, Y, Dvv, o, v, 1.0);
  if (Poooo)
    for (i64 ij = 0; ij < oo; ++ij)
      for (i64 kl = 0; kl < oo; ++kl)
        Poooo[ij * oo + kl] += 0.5 * (ick::dot_tilde(X + ij * vv, Y + kl * vv, v) +
                                      ick::dot_tilde(X + kl * vv, Y + ij * vv, v));
  auto sy = [&](const double* A, i64 p, i64 q, i64 r, i64 t) {
    return 2.0 * A[sh.oovv(p, q, r, t)] - A[sh.oovv(p, q, t, r)];
  };
  if (Pvovo)
    for (i64 i = 0; i < o; ++i)
      for (i64 a = 0; a < v; ++a)
        for (i64 k = 0; k < o; ++k)
          for (i64 b = 0; b < v; ++b) {
            double t = 0.0;
            for (i64 m = 0; m < o; ++m)
              for (i64 d = 0; d < v; ++d)
                t += X[sh.oovv(m, k, a, d)] * sy(Y, m, i, b, d) + sy(Y, m, i, d, b) * X[sh.oovv(m, k, d, a)] +
                     sy(Y, m, k, a, d) * X[sh.oovv(m, i, b, d)] + sy(Y, m, k, d, a) * X[sh.oovv(m, i, d, b)];
            Pvovo[sh.ovov(i, a, k, b)] -= t;
          }
  if (Pvvoo)
    for (i64 i = 0; i < o; ++i)
      for (i64 k = 0; k < o; ++k)
        for (i64 a = 0; a < v; ++a)
          for (i64 b = 0; b < v; ++b) {
            double t = 0.0;
            for (i64 m = 0; m < o; ++m)
              for (i64 d = 0; d < v; ++d)
                t += sy(Y, m, k, d, b) * sy(X, m, i, d, a) + sy(X, m, k, d, b) * sy(Y, m, i, d, a);
            Pvvoo[sh.oovv(i, k, a, b)] += t;
          }
  if (Pvvvv)
    for (i64 mn = 0; mn < oo; ++mn) {
      const double* xm = X + mn * vv;
      const double* ym = Y + mn * vv;
      for (i64 ab = 0; ab < vv; ++ab) {
        double* p = Pvvvv + ab * vv;
        const i64 a = ab / v, b = ab % v;
        const double xab = 0.5 * xm[ab];
        const double yab = 0.5 * (2.0 * ym[ab] - ym[b * v + a]);
        // 1/2 X[ab] S(Y)[cd] + 1/2 S(Y)[ab] X[cd] over (c, d)
        ick::axpy(p, 2.0 * xab, ym, vv);
        for (i64 c = 0; c < v; ++c) ick::axpy_strided(p + c * v, -xab, ym + c, v, v);
        ick::axpy(p, yab, xm, vv);
      }
    }
}

void ick_densities_from_t2_pair_scaled(const double* X, const double* Y, double* Doo, double* Dvv,
                                       double x, int No, int Nv) {
  if (No <= 0 || Nv <= 0) return;
  if (Doo) pair_doo(X, Y, Doo, No, Nv, x);
  if (Dvv) pair_dvv(X, Y, Dvv, No, Nv, x);
}

void ick_densities_from_t1_pair(const double* X, const double* Y, double* Doo, double* Dvv,
                                double* Pvovo, double* Pvvoo, int No, int Nv) {
  const i64 o = No, v = Nv;
  const ick::Shape sh{o, v};
  for (i64 a = 0; a < v; ++a)
    for (i64 b = 0; b < v; ++b) {
      double t = 0.0;
      for (i64 k = 0; k < o; ++k) t += X[k * v + a] * Y[k * v + b] + X[k * v + b] * Y[k * v + a];
      Dvv[a * v + b] += t;
    }
  for (i64 i = 0; i < o; ++i)
    for (i64 j = 0; j < o; ++j)
      Doo[i * o + j] -= ick::dot(X + j * v, Y + i * v, v) + ick::dot(X + i * v, Y + j * v, v);
  if (!Pvvoo) return;
  for (i64 i = 0; i < o; ++i)
    for (i64 j = 0; j < o; ++j)
      for (i64 a = 0; a < v; ++a)
        for (i64 b = 0; b < v; ++b) {
          const double d = X[i * v + a] * Y[j * v + b] + X[j * v + b] * Y[i * v + a];
          Pvvoo[sh.oovv(i, j, a, b)] += 2.0 * d;
          Pvovo[sh.ovov(i, b, j, a)] -= d;
        }
}

} // namespace talvero
