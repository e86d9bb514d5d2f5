/*
 * Residual updates are built in two steps: small occupied-occupied, virtual-virtual and
 * singles-shaped intermediates are contracted first, then folded back into the caller's arrays.
 * The two functions that take a scale s keep their intermediates in one scratch block, share
 * oo_product as a building step, and return early when there is nothing to add. The triples
 * function needs no scratch and sums directly. Outputs are accumulated into, so the caller must
 * zero or preload them.
 */
#include "correlation/incore_kernels/singles_nonlinear.hpp"

#include "correlation/incore_kernels/ick_loops.hpp"
#include "runtime/memory_stack.hpp"

namespace talvero {

using ick::i64;

namespace {

// M[i][j] = sum_k sum_cd T~[k][i][c][d] K[k][j][c][d]
void oo_product(double* M, const double* T, const double* K, const ick::Shape& sh) {
  // The first index of M follows T and the second follows K, so M is not symmetric in general and
  // reading it by row or by column gives different terms. M is overwritten.
  const i64 o = sh.o, v = sh.v;
  for (i64 i = 0; i < o; ++i)
    for (i64 j = 0; j < o; ++j) {
      double t = 0.0;
      for (i64 k = 0; k < o; ++k) t += ick::dot_tilde(K + sh.oovv(k, j, 0, 0), T + sh.oovv(k, i, 0, 0), v);
      M[i * o + j] = t;
    }
}

} // namespace

void ick_t1_residual_nonlinear(double* R1, double* R2, const double* Y, const double* T,
                               const double* X, const double* K, int o_, int v_, double s) {
  if (o_ <= 0 || v_ <= 0 || s == 0.0) return;
  const i64 o = o_, v = v_, vv = v * v;
  const ick::Shape sh{o, v};
  MemDoubles work(o * o + vv + o * v);
  // Three arrays lie back to back in one block: with o = 2 and v = 3 it holds 4 + 9 + 6 = 19
  // doubles, Q starting at 4 and r at 13.
  double* P = work.data();
  double* Q = P + o * o;
  double* r = Q + vv;

  for (i64 i = 0; i < o; ++i)
    for (i64 a = 0; a < v; ++a) r[i * v + a] = ick::ring_front(X, T, o, v, i, a);
  oo_product(P, T, K, sh);
  for (i64 x = 0; x < o * o; ++x) P[x] *= 2.0;
  // Q[a][b] = 2 sum_kl sum_c (2 T[k][l][a][c] - T[k][l][c][a]) K[k][l][b][c]
  for (i64 a = 0; a < v; ++a)
    for (i64 b = 0; b < v; ++b) {
      double t = 0.0;
      for (i64 kl = 0; kl < o * o; ++kl) {
        const double* tk = T + kl * vv;
        const double* kb = K + kl * vv + b * v;
        t += 2.0 * ick::dot(tk + a * v, kb, v) - ick::dot_strided(kb, tk + a, v, v);
      }
      Q[a * v + b] = 2.0 * t;
    }
  // P is already doubled, so S is four times the trace of the bare product and 0.25 S is that
  // trace again: a bare trace of 0.3 gives tr P = 0.6, S = 1.2 and 0.25 S = 0.3.
  double S = 0.0;
  for (i64 i = 0; i < o; ++i) S += P[i * o + i];
  S *= 2.0;
  for (i64 i = 0; i < o; ++i)
    for (i64 a = 0; a < v; ++a) {
      double t = 0.25 * S * X[i * v + a];
      double pk = 0.0, qc = 0.0;
      for (i64 k = 0; k < o; ++k) pk += P[k * o + i] * X[k * v + a];
      for (i64 c = 0; c < v; ++c) qc += Q[c * v + a] * X[i * v + c];
      t -= 0.5 * (pk + qc);
      t += ick::ring_back(r, K, o, v, i, a);
      R1[i * v + a] += s * t;
    }

  // Second stage: doubles terms quadratic in the singles.
  for (i64 i = 0; i < o; ++i)
    for (i64 a = 0; a < v; ++a) r[i * v + a] = ick::ring_front(Y, K, o, v, i, a);
  // r, P and Q are refilled for this stage, so the R1 update above has to be finished first. P
  // carries no factor of two here.
  for (i64 m = 0; m < o; ++m)
    for (i64 i = 0; i < o; ++i) P[m * o + i] = ick::dot(Y + m * v, X + i * v, v);
  for (i64 c = 0; c < v; ++c)
    for (i64 a = 0; a < v; ++a) {
      double t = 0.0;
      for (i64 k = 0; k < o; ++k) t += Y[k * v + c] * X[k * v + a];
      Q[c * v + a] = t;
    }
  const double S2 = 2.0 * ick::dot(Y, X, o * v);
  for (i64 i = 0; i < o; ++i)
    for (i64 j = 0; j < o; ++j)
      for (i64 a = 0; a < v; ++a) {
        double* r2 = R2 + sh.oovv(i, j, a, 0);
        const double* k = K + sh.oovv(i, j, a, 0);
        for (i64 b = 0; b < v; ++b) {
          double t = S2 * k[b] + X[i * v + a] * r[j * v + b] + X[j * v + b] * r[i * v + a];
          double qc = 0.0;
          for (i64 c = 0; c < v; ++c) qc += Q[c * v + b] * k[c];
          r2[b] += s * (t - qc);
        }
        // These updates act on a whole row of b. K is still read for later rows after R2 has been
        // written, so the two arrays must not overlap.
        for (i64 m = 0; m < o; ++m) {
          ick::axpy(r2, -s * P[m * o + j], K + sh.oovv(i, m, a, 0), v);
          ick::axpy(r2, -s * P[m * o + i], K + sh.oovv(m, j, a, 0), v);
        }
        for (i64 c = 0; c < v; ++c) ick::axpy(r2, -s * Q[c * v + a], K + sh.oovv(i, j, c, 0), v);
      }
}

void ick_t2_oo_vv_intermediates(double* R1, const double* X, const double* T, const double* K,
                                int o_, int v_, double s) {
  if (o_ <= 0 || v_ <= 0 || s == 0.0) return;
  const i64 o = o_, v = v_, vv = v * v;
  const ick::Shape sh{o, v};
  MemDoubles work(o * o + o * v + vv);
  double* q = work.data();
  double* U = q + o * o;
  double* V = U + o * v;
  oo_product(q, T, K, sh);
  // V[a][b] = sum_kl sum_c (2 T[k][l][c][a] - T[k][l][a][c]) K[k][l][c][b]
  for (i64 x = 0; x < vv; ++x) V[x] = 0.0;
  for (i64 kl = 0; kl < o * o; ++kl) {
    const double* tk = T + kl * vv;
    const double* kk = K + kl * vv;
    for (i64 c = 0; c < v; ++c)
      for (i64 a = 0; a < v; ++a)
        ick::axpy(V + a * v, 2.0 * tk[c * v + a] - tk[a * v + c], kk + c * v, v);
  }
  for (i64 i = 0; i < o; ++i)
    for (i64 a = 0; a < v; ++a) U[i * v + a] = ick::ring_back(X, K, o, v, i, a);
  double t = 0.0;
  for (i64 i = 0; i < o; ++i) t += q[i * o + i];
  for (i64 i = 0; i < o; ++i)
    for (i64 a = 0; a < v; ++a) {
      double x = t * X[i * v + a];
      // q is read along row i here, whereas ick_t1_residual_nonlinear reads P down column i. q is
      // also not doubled, so its trace t enters without a prefactor.
      x -= ick::dot_strided(q + i * o, X + a, o, v);
      x -= ick::dot(V + a * v, X + i * v, v);
      x += ick::ring_back(U, T, o, v, i, a);
      R1[i * v + a] += s * x;
    }
}

void ick_t1_residual_from_t3(double* R1, const double* T3, const double* K, int o_, int v_) {
  const i64 o = o_, v = v_;
  const ick::Shape sh{o, v};
  // Row-major offset: with o = 2 and v = 3, element (1, 0, 1, 2, 0, 1) is at 154 of 216.
  auto t3 = [&](i64 i, i64 j, i64 k, i64 a, i64 b, i64 c) {
    return T3[((((i * o + j) * o + k) * v + a) * v + b) * v + c];
  };
  for (i64 i = 0; i < o; ++i)
    for (i64 a = 0; a < v; ++a) {
      double s12 = 0.0, s3 = 0.0;
      for (i64 k = 0; k < o; ++k)
        for (i64 l = 0; l < o; ++l)
          for (i64 d = 0; d < v; ++d)
            for (i64 e = 0; e < v; ++e) {
              const double kde = K[sh.oovv(k, l, d, e)];
              // km vanishes for d == e, so those pairs contribute through s3 alone.
              const double km = kde - K[sh.oovv(k, l, e, d)];
              const double x = t3(k, l, i, d, e, a);
              s12 += (x - t3(k, l, i, a, e, d) - t3(k, l, i, e, d, a) + t3(i, k, l, a, d, e)) * km;
              s3 += x * kde;
            }
      R1[i * v + a] += 0.25 * s12;
      R1[i * v + a] += s3;
    }
}

} // namespace talvero
