/*
 * Adds products of singles and doubles amplitudes into arrays owned by the caller, first building
 * small intermediates and then looping over the output elements. Each of the four kernels takes
 * one block of stack memory and cuts it into consecutive buffers by pointer offsets, so the
 * requested size and the offsets must agree. Some buffers are refilled under a second name once
 * their first contents are used up, which makes the order of the stages binding. The two passes of
 * the kernel that is quadratic in Y share the helper oooo_stage, which borrows the buffers q and g
 * from its caller.
 */
#include "correlation/incore_kernels/density_products.hpp"

#include "correlation/incore_kernels/ick_loops.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "runtime/memory_stack.hpp"

namespace talvero {

using ick::i64;

void ick_t2_terms_t1_pair(const double* X, const double* Y, const double* W, double* Z, double x,
                          int No, int Nv) {
  // With an empty dimension or a zero factor there is nothing to add, so Z stays untouched and no
  // work space is taken.
  if (No <= 0 || Nv <= 0 || x == 0.0) return;
  const i64 o = No, v = Nv;
  const ick::Shape sh{o, v};
  MemDoubles work(o * o + o * v + v * v);
  double* p = work.data();
  double* q = p + o * o;
  double* r = q + o * v;
  for (i64 i = 0; i < o; ++i)
    for (i64 a = 0; a < v; ++a) q[i * v + a] = ick::ring_back(X, W, o, v, i, a);
  for (i64 a = 0; a < v; ++a)
    for (i64 b = 0; b < v; ++b) {
      double t = 0.0;
      for (i64 k = 0; k < o; ++k) t += Y[k * v + a] * X[k * v + b];
      r[a * v + b] = t;
    }
  // p and r are not symmetric when X and Y differ: the first index belongs to Y and the second to
  // X. The sums below keep the free index on the Y side, so exchanging the indices of p or r would
  // exchange the roles of X and Y.
  for (i64 i = 0; i < o; ++i)
    for (i64 j = 0; j < o; ++j) p[i * o + j] = ick::dot(Y + i * v, X + j * v, v);
  double s = 0.0;
  for (i64 i = 0; i < o; ++i) s += p[i * o + i];
  s *= 2.0;
  // Reads W at both (i,j,a,b) and (i,j,b,a), and the sums over m and c reach further elements of W
  // while Z is being written. Z must therefore not overlap W.
  auto sw = [&](i64 i, i64 j, i64 a, i64 b) { return 2.0 * W[sh.oovv(i, j, a, b)] - W[sh.oovv(i, j, b, a)]; };
  for (i64 i = 0; i < o; ++i)
    for (i64 j = 0; j < o; ++j)
      for (i64 a = 0; a < v; ++a)
        for (i64 b = 0; b < v; ++b) {
          double t = s * sw(i, j, a, b) + 2.0 * Y[j * v + b] * q[i * v + a] + 2.0 * Y[i * v + a] * q[j * v + b] -
                     Y[j * v + a] * q[i * v + b] - Y[i * v + b] * q[j * v + a];
          // The occupied contraction replaces j, then i, by m, while the virtual one below
          // replaces b, then a, by c. Together they cost o + v steps for each element of Z.
          for (i64 m = 0; m < o; ++m) t -= p[j * o + m] * sw(i, m, a, b) + p[i * o + m] * sw(m, j, a, b);
          for (i64 c = 0; c < v; ++c) t -= r[b * v + c] * sw(i, j, a, c) + r[a * v + c] * sw(i, j, c, b);
          Z[sh.oovv(i, j, a, b)] += x * t;
        }
}

void ick_density_t1_t2_terms(const double* T, const double* X, const double* U, double* D,
                             double* P3, double* V3, double h, int No, int Nv) {
  if (No <= 0 || Nv <= 0 || h == 0.0) return;
  const i64 o = No, v = Nv, oo = o * o, vv = v * v, n = oo * vv;
  const ick::Shape sh{o, v};
  // The terms of this sum follow the pointer offsets below, in the same order. For o = 2 and v =
  // 3, n is 36 and the total is 72 + 24 + 16 + 9 + 4 + 6 = 131 doubles, with Rr starting at 72, Sm
  // at 96, Gv at 112, Go at 121 and f at 125.
  MemDoubles work(2 * n + oo * o * v + oo * oo + vv + oo + o * v);
  double* Pm = work.data();
  double* Qm = Pm + n;
  double* Rr = Qm + n;
  double* Sm = Rr + oo * o * v;
  double* Gv = Sm + oo * oo;
  double* Go = Gv + vv;
  double* f = Go + oo;
  auto st = [&](const double* A, i64 i, i64 j, i64 a, i64 b) {
    return 2.0 * A[sh.oovv(i, j, a, b)] - A[sh.oovv(i, j, b, a)];
  };

  // First stage.
  for (i64 i = 0; i < o; ++i)
    for (i64 a = 0; a < v; ++a) f[i * v + a] = ick::ring_back(X, T, o, v, i, a);
  vec_fill(Gv, vv, 0.0);
  for (i64 kl = 0; kl < oo; ++kl)
    for (i64 c = 0; c < v; ++c)
      for (i64 a = 0; a < v; ++a) {
        // The factor 2 of the density is folded into u, so the two updates add 4 U[kl][c][a]
        // T[kl][c][b] - 2 U[kl][c][a] T[kl][b][c] to Gv[a][b]. The strided call walks down column
        // c of T to read the swapped element.
        const double u = 2.0 * U[kl * vv + c * v + a];
        ick::axpy(Gv + a * v, 2.0 * u, T + kl * vv + c * v, v);
        ick::axpy_strided(Gv + a * v, -u, T + kl * vv + c, v, v);
      }
  for (i64 i = 0; i < o; ++i)
    for (i64 j = 0; j < o; ++j) {
      double t = 0.0;
      for (i64 k = 0; k < o; ++k) t += ick::dot_tilde(U + sh.oovv(k, i, 0, 0), T + sh.oovv(k, j, 0, 0), v);
      Go[i * o + j] = 2.0 * t;
    }
  double s0 = 0.0;
  for (i64 i = 0; i < o; ++i) s0 += Go[i * o + i];
  s0 *= 2.0;
  for (i64 i = 0; i < o; ++i)
    for (i64 a = 0; a < v; ++a) {
      // s0 holds twice the trace of Go and the 0.5 cancels that factor: a trace of 3 gives s0 = 6
      // and a contribution of 3 h X[i][a].
      double t = 0.5 * h * X[i * v + a] * s0;
      t -= h * (ick::dot_strided(Go + i * o, X + a, o, v) + ick::dot(X + i * v, Gv + a * v, v));
      // f already holds X contracted with T, so this second contraction, now with U, gives the
      // term with both doubles arrays without a four-index intermediate.
      t += 2.0 * h * ick::ring_back(f, U, o, v, i, a);
      D[i * v + a] += t;
    }
  for (i64 i = 0; i < o; ++i)
    for (i64 j = 0; j < o; ++j)
      for (i64 k = 0; k < o; ++k) {
        // The direct part has weight -2 with i paired to k, and the exchange part has weight +1
        // with i and j interchanged.
        double* p = P3 + sh.ooov(i, j, k, 0);
        ick::axpy(p, -2.0 * h * Go[i * o + k], X + j * v, v);
        ick::axpy(p, h * Go[j * o + k], X + i * v, v);
      }

  // Second stage: Pm and Qm (ovov-shaped).
  for (i64 i = 0; i < o; ++i)
    for (i64 a = 0; a < v; ++a)
      for (i64 k = 0; k < o; ++k)
        for (i64 b = 0; b < v; ++b) {
          // pm and qm keep the first virtual index on U and the second on T. Later terms need them
          // in the combinations 2 Pm + Qm and Pm + 2 Qm, so they are stored separately.
          double pm = 0.0, qm = 0.0;
          for (i64 m = 0; m < o; ++m) {
            const double* umi = U + sh.oovv(m, i, 0, 0);
            const double* tmk = T + sh.oovv(m, k, 0, 0);
            // sum_e U[m][i][e][a] (2 T[m][k][e][b] - T[m][k][b][e]) - U[m][i][a][e] T[m][k][e][b]
            for (i64 e = 0; e < v; ++e)
              pm += umi[e * v + a] * (2.0 * tmk[e * v + b] - tmk[b * v + e]) - umi[a * v + e] * tmk[e * v + b];
            qm += ick::dot(umi + a * v, tmk + b * v, v);
          }
          Pm[sh.ovov(i, a, k, b)] = pm;
          Qm[sh.ovov(i, a, k, b)] = qm;
        }
  // Reuses the storage of Gv, whose first-stage values are no longer needed. The trace over k
  // taken below equals the old Gv when T and U are unchanged by swapping i with j and a with b
  // together, but it is computed here without assuming that.
  double* Gv2 = Gv;
  for (i64 a = 0; a < v; ++a)
    for (i64 b = 0; b < v; ++b) {
      double t = 0.0;
      for (i64 k = 0; k < o; ++k) t += Pm[sh.ovov(k, a, k, b)] + 2.0 * Qm[sh.ovov(k, a, k, b)];
      Gv2[a * v + b] = t;
    }
  for (i64 ij = 0; ij < oo; ++ij)
    for (i64 k = 0; k < o; ++k) {
      // Rr[i][j][k][a] = sum_c T[i][j][c][a] X[k][c]. The row is cleared first because the updates
      // accumulate.
      double* rr = Rr + (ij * o + k) * v;
      vec_fill(rr, v, 0.0);
      for (i64 c = 0; c < v; ++c) ick::axpy(rr, X[k * v + c], T + ij * vv + c * v, v);
    }
  // Overwrites f with the partial trace of Rr, that is sum_kc (2 T[k][i][c][a] - T[i][k][c][a])
  // X[k][c]. The last use of the old f was in the update of D.
  double* f2 = f;
  for (i64 i = 0; i < o; ++i)
    for (i64 a = 0; a < v; ++a) {
      double t = 0.0;
      for (i64 k = 0; k < o; ++k) t += 2.0 * Rr[sh.ooov(k, i, k, a)] - Rr[sh.ooov(i, k, k, a)];
      f2[i * v + a] = t;
    }
  for (i64 i = 0; i < o; ++i)
    for (i64 a = 0; a < v; ++a)
      for (i64 b = 0; b < v; ++b)
        for (i64 c = 0; c < v; ++c) {
          double t = h * (2.0 * X[i * v + b] * Gv2[c * v + a] - X[i * v + c] * Gv2[b * v + a]);
          for (i64 m = 0; m < o; ++m) {
            t += 2.0 * h * st(U, m, i, c, b) * f2[m * v + a];
            t += 2.0 * h *
                 (X[m * v + c] * (2.0 * Pm[sh.ovov(i, b, m, a)] + Qm[sh.ovov(i, b, m, a)]) -
                  X[m * v + b] * (Pm[sh.ovov(i, c, m, a)] + 2.0 * Qm[sh.ovov(i, c, m, a)]));
            // T is already contracted with X inside Rr, so this sum over pairs needs no array with
            // four virtual indices. It is the costliest step here, with o^3 v^3 operations.
            for (i64 nn = 0; nn < o; ++nn) t -= 2.0 * h * Rr[sh.ooov(m, nn, i, a)] * st(U, m, nn, b, c);
          }
          V3[sh.ovvv(i, a, b, c)] += t;
        }
  for (i64 ij = 0; ij < oo; ++ij)
    for (i64 kl = 0; kl < oo; ++kl) Sm[ij * oo + kl] = 2.0 * ick::dot(U + ij * vv, T + kl * vv, vv);
  for (i64 i = 0; i < o; ++i)
    for (i64 j = 0; j < o; ++j)
      for (i64 k = 0; k < o; ++k)
        for (i64 a = 0; a < v; ++a) {
          double t = 0.0;
          for (i64 c = 0; c < v; ++c) {
            // The exchange of i and j also exchanges the weights: the term with X[j] takes Pm + 2
            // Qm, and the one with X[i] takes 2 Pm + Qm with the opposite sign.
            t += 2.0 * h *
                 ((Pm[sh.ovov(i, a, k, c)] + 2.0 * Qm[sh.ovov(i, a, k, c)]) * X[j * v + c] -
                  (2.0 * Pm[sh.ovov(j, a, k, c)] + Qm[sh.ovov(j, a, k, c)]) * X[i * v + c]);
            t -= 2.0 * h * st(U, i, j, c, a) * f2[k * v + c];
          }
          for (i64 m = 0; m < o; ++m)
            t -= h * X[m * v + a] * (Sm[sh.oooo(i, j, m, k)] - 2.0 * Sm[sh.oooo(i, j, k, m)]);
          P3[sh.ooov(i, j, k, a)] += t;
        }
}

namespace {

// The stage of an oooo intermediate P with a singles array Z, into R1 (g is
// an No x Nv buffer).
void oooo_stage(double* R1, const double* P, const double* Z, const double* K, double* q, double* g,
                double x, i64 o, i64 v) {
  const ick::Shape sh{o, v};
  for (i64 i = 0; i < o; ++i)
    for (i64 j = 0; j < o; ++j) {
      double t = 0.0;
      for (i64 m = 0; m < o; ++m) t += 2.0 * P[sh.oooo(m, i, m, j)] - P[sh.oooo(i, m, m, j)];
      q[i * o + j] = t;
    }
  double tr = 0.0;
  for (i64 i = 0; i < o; ++i) tr += q[i * o + i];
  tr *= 2.0;
  for (i64 k = 0; k < o; ++k)
    for (i64 a = 0; a < v; ++a) {
      double t = 0.0;
      // Here m runs over the first index of q, whereas the last loop sums over its second index.
      // The two differ unless q is symmetric.
      for (i64 m = 0; m < o; ++m) t += q[m * o + k] * Z[m * v + a];
      g[k * v + a] = -2.0 * t + tr * Z[k * v + a];
    }
  for (i64 i = 0; i < o; ++i)
    for (i64 a = 0; a < v; ++a) R1[i * v + a] += x * ick::ring_back(g, K, o, v, i, a);
  // g is refilled here, so the contraction of its earlier contents with K has to be complete. The
  // factor -2 is stored in g and the last loop applies only x.
  for (i64 i = 0; i < o; ++i)
    for (i64 a = 0; a < v; ++a) g[i * v + a] = -2.0 * ick::ring_back(Z, K, o, v, i, a);
  for (i64 i = 0; i < o; ++i)
    for (i64 a = 0; a < v; ++a) R1[i * v + a] += x * ick::dot_strided(q + i * o, g + a, o, v);
}

} // namespace

void ick_t1_terms_t1_squared(double* R1, const double* Y, const double* X, const double* T,
                             const double* K, double x, int No, int Nv) {
  if (No <= 0 || Nv <= 0 || x == 0.0) return;
  const i64 o = No, v = Nv, oo = o * o, vv = v * v;
  const ick::Shape sh{o, v};
  MemDoubles work(oo * oo + oo + o * v);
  double* P = work.data();
  double* q = P + oo * oo;
  double* g = q + oo;
  // g[k][d] = sum_c T[i][j][c][d] A[k][c] for the pair ij; P[ij][k][l] += sum_d g[k][d] B[l][d].
  auto add_pair = [&](i64 ij, const double* A, const double* B) {
    for (i64 k = 0; k < o; ++k) {
      double* row = g + k * v;
      vec_fill(row, v, 0.0);
      for (i64 c = 0; c < v; ++c) ick::axpy(row, A[k * v + c], T + ij * vv + c * v, v);
    }
    for (i64 k = 0; k < o; ++k)
      for (i64 l = 0; l < o; ++l) P[ij * oo + k * o + l] += ick::dot(g + k * v, B + l * v, v);
  };
  auto sk = [&](i64 i, i64 j, i64 c, i64 a) { return 2.0 * K[sh.oovv(i, j, c, a)] - K[sh.oovv(i, j, a, c)]; };

  vec_fill(P, oo * oo, 0.0);
  for (i64 ij = 0; ij < oo; ++ij) add_pair(ij, Y, Y);
  // P holds two factors of Y here, so the remaining singles factor is X. In the second pass P
  // holds one Y and one X, and Y takes that place, which keeps every term quadratic in Y and
  // linear in X.
  oooo_stage(R1, P, X, K, q, g, x, o, v);
  for (i64 i = 0; i < o; ++i)
    for (i64 j = 0; j < o; ++j) {
      for (i64 k = 0; k < o; ++k)
        for (i64 a = 0; a < v; ++a) {
          double t = 0.0;
          for (i64 c = 0; c < v; ++c) t += X[k * v + c] * sk(i, j, c, a);
          g[k * v + a] = t;
        }
      for (i64 k = 0; k < o; ++k)
        for (i64 m = 0; m < o; ++m) ick::axpy(R1 + k * v, 2.0 * x * P[sh.oooo(m, k, i, j)], g + m * v, v);
    }

  // Clearing P removes the Y Y part before the mixed products are summed. Both orders are added
  // because the two singles sit on different virtual indices of T.
  vec_fill(P, oo * oo, 0.0);
  for (i64 ij = 0; ij < oo; ++ij) {
    add_pair(ij, Y, X);
    add_pair(ij, X, Y);
  }
  oooo_stage(R1, P, Y, K, q, g, x, o, v);
  for (i64 i = 0; i < o; ++i)
    for (i64 j = 0; j < o; ++j) {
      for (i64 k = 0; k < o; ++k)
        for (i64 a = 0; a < v; ++a) {
          double t = 0.0;
          // This pass splits the exchange into a product of two differences and a direct term with
          // weight 2. If T and K are unchanged by swapping both index pairs together, the sum over
          // i and j comes to P[m][k][i][j] (4 K[i][j][c][a] - 2 K[i][j][a][c]), the same weights
          // as in the first pass.
          for (i64 c = 0; c < v; ++c) t += Y[k * v + c] * (K[sh.oovv(i, j, c, a)] - K[sh.oovv(i, j, a, c)]);
          g[k * v + a] = t;
        }
      for (i64 k = 0; k < o; ++k)
        for (i64 m = 0; m < o; ++m)
          ick::axpy(R1 + k * v, x * (P[sh.oooo(m, k, i, j)] - P[sh.oooo(k, m, i, j)]), g + m * v, v);
      // g is refilled with the plain contraction sum_c Y[k][c] K[i][j][c][a], after the loop above
      // has used the difference.
      for (i64 k = 0; k < o; ++k)
        for (i64 a = 0; a < v; ++a) g[k * v + a] = ick::dot_strided(Y + k * v, K + sh.oovv(i, j, 0, a), v, v);
      for (i64 k = 0; k < o; ++k)
        for (i64 m = 0; m < o; ++m) ick::axpy(R1 + k * v, 2.0 * x * P[sh.oooo(m, k, i, j)], g + m * v, v);
    }
}

void ick_sd_oooo_product_terms(double* R1, double* R2, const double* X, const double* T,
                               const double* U, double, int No, int Nv) {
  if (No <= 0 || Nv <= 0) return;
  const i64 o = No, v = Nv, oo = o * o, vv = v * v;
  const ick::Shape sh{o, v};
  MemDoubles work(3 * oo * oo);
  double* B1 = work.data();
  double* B2 = B1 + oo * oo;
  double* B3 = B2 + oo * oo;
  // sum_cd A[i][j][c][d] X[k][c] X[l][d]
  auto dressed = [&](const double* A, i64 ij, i64 k, i64 l) {
    double t = 0.0;
    for (i64 c = 0; c < v; ++c) t += X[k * v + c] * ick::dot(A + ij * vv + c * v, X + l * v, v);
    return t;
  };
  for (i64 ij = 0; ij < oo; ++ij)
    for (i64 k = 0; k < o; ++k)
      for (i64 l = 0; l < o; ++l) {
        // This x is a flat index into the four-index blocks, not a scale factor. With o = 3 and i,
        // j, k, l = 1, 2, 0, 1, ij is 5 and x = 5 * 9 + 0 + 1 = 46.
        const i64 x = ij * oo + k * o + l;
        B1[x] = ick::dot(T + ij * vv, U + (k * o + l) * vv, vv);
        B2[x] = dressed(T, ij, k, l);
        B3[x] = dressed(U, ij, k, l);
      }
  for (i64 i = 0; i < o; ++i)
    for (i64 j = 0; j < o; ++j) {
      double* r = R2 + sh.oovv(i, j, 0, 0);
      for (i64 m = 0; m < o; ++m)
        for (i64 nn = 0; nn < o; ++nn) {
          ick::axpy(r, B2[sh.oooo(i, j, m, nn)], U + sh.oovv(m, nn, 0, 0), vv);
          // B3 is read with its pairs in both orders, so the blocks have to be complete before
          // this loop begins.
          ick::axpy(r, B3[sh.oooo(m, nn, i, j)] + B3[sh.oooo(i, j, m, nn)], T + sh.oovv(m, nn, 0, 0), vv);
          const double b1 = B1[sh.oooo(i, j, m, nn)];
          for (i64 a = 0; a < v; ++a) ick::axpy(r + a * v, b1 * X[m * v + a], X + nn * v, v);
        }
    }
  // S takes over the storage of B2, which is possible only after the R2 loop has read B2 for the
  // last time. B1 has to survive, since the R1 loop still uses it.
  double* S = B2;
  for (i64 ij = 0; ij < oo; ++ij)
    for (i64 kl = 0; kl < oo; ++kl) S[ij * oo + kl] = ick::dot(T + ij * vv, T + kl * vv, vv);
  for (i64 i = 0; i < o; ++i)
    for (i64 k = 0; k < o; ++k)
      for (i64 l = 0; l < o; ++l)
        for (i64 m = 0; m < o; ++m) {
          const double s = S[sh.oooo(k, l, m, i)], b1 = B1[sh.oooo(k, l, m, i)];
          const double* ukl = U + sh.oovv(k, l, 0, 0);
          const double* tkl = T + sh.oovv(k, l, 0, 0);
          double* r = R1 + i * v;
          // Each row and column pair adds the combination 2 A[c][a] - A[a][c], once for U weighted
          // by s and once for T weighted by b1.
          for (i64 c = 0; c < v; ++c) {
            const double xc = X[m * v + c];
            ick::axpy(r, 2.0 * xc * s, ukl + c * v, v);
            ick::axpy_strided(r, -xc * s, ukl + c, v, v);
            ick::axpy(r, 2.0 * xc * b1, tkl + c * v, v);
            ick::axpy_strided(r, -xc * b1, tkl + c, v, v);
          }
        }
}

} // namespace talvero
