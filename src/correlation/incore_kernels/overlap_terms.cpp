/*
 * Adds overlap-type contractions of two singles-and-doubles vectors to Z1, Z2 or both. Each part
 * first builds small intermediates P (o x o), Q (o x v) and R (v x v) and then combines them with
 * X1 and X2. The two parts use the same scratch for different quantities, so the doubles part
 * rebuilds all three. The outputs must not overlap the inputs, which are still read while results
 * are being added.
 */
#include "correlation/incore_kernels/overlap_terms.hpp"

#include "correlation/incore_kernels/ick_loops.hpp"
#include "runtime/memory_stack.hpp"

namespace talvero {

using ick::i64;

void ick_sd_overlap_terms(double* Z1, double* Z2, const double* Y1, const double* Y2,
                          const double* X1, const double* X2, int o_, int v_) {
  if (o_ <= 0 || v_ <= 0 || (!Z1 && !Z2)) return;
  const i64 o = o_, v = v_, vv = v * v;
  const ick::Shape sh{o, v};
  MemDoubles work(o * o + o * v + vv);
  double* P = work.data();
  double* Q = P + o * o;
  double* R = Q + o * v;
  auto ring = [&](const double* A, const double* B, i64 i, i64 a) {
    return ick::ring_back(A, B, o, v, i, a);
  };

  if (Z1) {
    for (i64 i = 0; i < o; ++i)
      for (i64 j = 0; j < o; ++j) {
        double t = 0.0;
        // Contracting whole v x v blocks here means the update below needs only o x o and v x v
        // matrices.
        for (i64 k = 0; k < o; ++k) t += ick::dot_tilde(X2 + sh.oovv(k, i, 0, 0), Y2 + sh.oovv(k, j, 0, 0), v);
        P[i * o + j] = 2.0 * t;
      }
    for (i64 x = 0; x < vv; ++x) R[x] = 0.0;
    for (i64 kl = 0; kl < o * o; ++kl) {
      const double* x2 = X2 + kl * vv;
      const double* y2 = Y2 + kl * vv;
      for (i64 c = 0; c < v; ++c)
        for (i64 a = 0; a < v; ++a) {
          // R[a][b] += 2 X2[c][a] (2 Y2[c][b] - Y2[b][c])
          ick::axpy(R + a * v, 4.0 * x2[c * v + a], y2 + c * v, v);
          ick::axpy_strided(R + a * v, -2.0 * x2[c * v + a], y2 + c, v, v);
        }
    }
    for (i64 i = 0; i < o; ++i)
      for (i64 a = 0; a < v; ++a) Q[i * v + a] = ring(X1, Y2, i, a);
    // With S = sum X2 . Y2~, the trace of R is 2 S and sigma is 4 S, so the factor 0.25 below adds
    // S X1 exactly once.
    double sigma = 0.0;
    for (i64 a = 0; a < v; ++a) sigma += R[a * v + a];
    sigma *= 2.0;
    for (i64 i = 0; i < o; ++i)
      for (i64 a = 0; a < v; ++a) {
        double t = 0.25 * sigma * X1[i * v + a];
        t -= 0.5 * ick::dot_strided(P + i * o, X1 + a, o, v);
        t -= 0.5 * ick::dot(X1 + i * v, R + a * v, v);
        // Reads Q at every (k, c), which is why Q is completed in its own loop beforehand.
        t += ring(Q, X2, i, a);
        Z1[i * v + a] += t;
      }
  }

  if (Z2) {
    for (i64 i = 0; i < o; ++i)
      for (i64 a = 0; a < v; ++a) Q[i * v + a] = ring(Y1, X2, i, a);
    // P is not symmetric in general: the row belongs to X1 and the column to Y1, and the updates
    // below depend on that order.
    for (i64 i = 0; i < o; ++i)
      for (i64 j = 0; j < o; ++j) P[i * o + j] = ick::dot(X1 + i * v, Y1 + j * v, v);
    for (i64 a = 0; a < v; ++a)
      for (i64 b = 0; b < v; ++b) {
        double t = 0.0;
        for (i64 k = 0; k < o; ++k) t += X1[k * v + a] * Y1[k * v + b];
        R[a * v + b] = t;
      }
    double sigma = 0.0;
    for (i64 i = 0; i < o; ++i) sigma += P[i * o + i];
    sigma *= 2.0;
    for (i64 i = 0; i < o; ++i)
      for (i64 j = 0; j < o; ++j)
        for (i64 a = 0; a < v; ++a) {
          double* z = Z2 + sh.oovv(i, j, a, 0);
          const double* x = X2 + sh.oovv(i, j, a, 0);
          for (i64 b = 0; b < v; ++b)
            z[b] += Q[j * v + b] * X1[i * v + a] + Q[i * v + a] * X1[j * v + b] + sigma * x[b] -
                    ick::dot(x, R + b * v, v);
          // These two updates replace j and then i by m; with the R terms on b and a, a
          // pair-symmetric X2 gives a pair-symmetric addition to Z2.
          for (i64 m = 0; m < o; ++m) {
            ick::axpy(z, -P[j * o + m], X2 + sh.oovv(i, m, a, 0), v);
            ick::axpy(z, -P[i * o + m], X2 + sh.oovv(m, j, a, 0), v);
          }
          for (i64 c = 0; c < v; ++c) ick::axpy(z, -R[a * v + c], X2 + sh.oovv(i, j, c, 0), v);
        }
  }
}

} // namespace talvero
