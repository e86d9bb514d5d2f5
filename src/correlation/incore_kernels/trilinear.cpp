/*
 * Adds to R1 and R2 the terms that are linear in X, in T1 and in T2 together, each with one
 * integral or Fock block. R1 receives the products of X2 with T1 and T2, and R2 those of X1 with
 * T1 and T2. The entry point at the end carves one workspace into the arrays of Work, then runs
 * three steps whose order is fixed: intermediates fills the arrays and the four sigma scalars,
 * singles_output contracts them into R1, and doubles_output contracts them into R2. Nothing is
 * kept between calls.
 */
#include "correlation/incore_kernels/trilinear.hpp"

#include "correlation/incore_kernels/ick_loops.hpp"
#include "correlation/incore_kernels/linear_coupling.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "runtime/memory_stack.hpp"

#include <initializer_list>

namespace talvero {

using ick::i64;

namespace {

// Views into one block owned by the entry point, valid only while that block lives. Each
// declaration line groups arrays of one size, and the carving loops below rely on that: ov, oo,
// vv, oovv, oooo, ooov and ovvv elements in turn.
struct Work {
  double *Q1, *Rx, *Rt, *Sx, *Y1;
  double *Goo, *Poo, *Uoo, *Woo;
  double *Gvv, *Pvv, *Uvv, *Wvv;
  double *D2, *E, *F, *G, *H, *I;
  double *W, *J;
  double *K, *L, *N;
  double* M;
};

// D2: the doubles terms linear in T2, read literally (no symmetry used).
void doubles_linear_literal(double* D2, const double* T2, const double* Foo, const double* Fvv,
                            const double* Roooo, const double* Rvovo, const double* Rvvoo,
                            const double* Rvvvv, const ick::Shape& sh) {
  // Despite the letters in their names, Rvvoo is addressed as (o,o,v,v) and Rvovo as (o,v,o,v),
  // occupied index first in both. Adds into D2, so the caller has to zero it.
  const i64 o = sh.o, v = sh.v;
  ick::doubles_fock_terms(D2, T2, Foo, Fvv, o, v, 1.0);
  ick::particle_ladder(D2, T2, Rvvvv, o, v);
  for (i64 i = 0; i < o; ++i)
    for (i64 j = 0; j < o; ++j)
      for (i64 a = 0; a < v; ++a)
        for (i64 b = 0; b < v; ++b) {
          // The partner terms under (i,a) <-> (j,b) are summed explicitly instead of adding a
          // transposed half afterwards. T2[i][j][a][b] and T2[j][i][b][a] are therefore read as
          // separate elements, at the price of a scalar loop of o^3 v^3 steps.
          double t = 0.0;
          for (i64 m = 0; m < o; ++m)
            for (i64 c = 0; c < v; ++c) {
              const double kia = Rvvoo[sh.oovv(m, i, c, a)], kjb = Rvvoo[sh.oovv(m, j, c, b)];
              t += 2.0 * T2[sh.oovv(m, j, c, b)] * kia + 2.0 * T2[sh.oovv(i, m, a, c)] * kjb -
                   kjb * T2[sh.oovv(i, m, c, a)] - kia * T2[sh.oovv(m, j, b, c)];
              t -= Rvovo[sh.ovov(m, b, i, c)] * T2[sh.oovv(m, j, a, c)] +
                   Rvovo[sh.ovov(m, b, j, c)] * T2[sh.oovv(i, m, a, c)] +
                   Rvovo[sh.ovov(m, a, i, c)] * T2[sh.oovv(m, j, c, b)] +
                   Rvovo[sh.ovov(m, a, j, c)] * T2[sh.oovv(i, m, c, b)];
            }
          D2[sh.oovv(i, j, a, b)] += t;
        }
  ick::hole_ladder(D2, T2, Roooo, o, v);
}

// Intermediates in the order of their definitions.
void intermediates(const Work& w, const double* X1, const double* X2, const double* T1,
                   const double* T2, const double* Foo, const double* Fvv, const double* Roooo,
                   const double* Rvovo, const double* Rvvoo, const double* Rvvvv,
                   const ick::Shape& sh, double sigma[4]) {
  // Later blocks consume earlier ones: Woo, Wvv and Sx need the finished D2; G, H, I, N and Y1
  // need M; J needs L. Moving a block up would read workspace that has not been filled yet.
  const i64 o = sh.o, v = sh.v, oo = o * o, vv = v * v, ov = o * v, n = oo * vv;
  vec_fill(w.Q1, ov, 0.0);
  ick_t1_residual_t1_linear(w.Q1, T1, Foo, Fvv, Rvovo, Rvvoo, int(o), int(v));
  vec_fill(w.D2, n, 0.0);
  doubles_linear_literal(w.D2, T2, Foo, Fvv, Roooo, Rvovo, Rvvoo, Rvvvv, sh);

  auto oo_of = [&](double* P, const double* A, const double* B) { // P[i][k] = sum_a A[i][a] B[k][a]
    for (i64 i = 0; i < o; ++i)
      for (i64 k = 0; k < o; ++k) P[i * o + k] = ick::dot(A + i * v, B + k * v, v);
  };
  auto vv_of = [&](double* P, const double* A, const double* B) { // P[a][b] = sum_k A[k][a] B[k][b]
    vec_fill(P, vv, 0.0);
    for (i64 k = 0; k < o; ++k)
      for (i64 a = 0; a < v; ++a) ick::axpy(P + a * v, A[k * v + a], B + k * v, v);
  };
  auto trace = [](const double* P, i64 m) {
    double t = 0.0;
    for (i64 i = 0; i < m; ++i) t += P[i * m + i];
    return t;
  };
  oo_of(w.Poo, T1, X1);
  // The sigma values are twice full contractions. Entries 0 and 1 pair X1 with T1 and with Q1 and
  // scale whole doubles arrays in doubles_output; entries 2 and 3 come from X2 with T2 and with D2
  // and scale singles arrays in singles_output.
  sigma[0] = 2.0 * trace(w.Poo, o);
  vv_of(w.Pvv, T1, X1);
  oo_of(w.Uoo, X1, w.Q1);
  // Taken while Uoo is still the bare product of X1 and Q1. The J terms are added to Uoo further
  // down and must not enter this trace.
  sigma[1] = 2.0 * trace(w.Uoo, o);
  vv_of(w.Uvv, X1, w.Q1);
  // Only the first part of Y1; the M and L parts are added once those arrays exist.
  for (i64 i = 0; i < o; ++i)
    for (i64 a = 0; a < v; ++a) w.Y1[i * v + a] = ick::ring_back(w.Q1, X2, o, v, i, a);

  // F and E (oovv-shaped).
  vec_fill(w.F, n, 0.0);
  vec_fill(w.E, n, 0.0);
  // F[i][j][a][b] = sum_mc (2 X2[m][i][c][a] - X2[m][i][a][c]) T2[m][j][c][b] - X2[m][i][c][a]
  // T2[m][j][b][c], and E[i][j][a][b] = sum_mc X2[m][i][a][c] T2[m][j][b][c]. The first index of
  // each pair comes from X2, the second from T2.
  for (i64 i = 0; i < o; ++i)
    for (i64 j = 0; j < o; ++j)
      for (i64 m = 0; m < o; ++m) {
        const double* xmi = X2 + sh.oovv(m, i, 0, 0);
        const double* tmj = T2 + sh.oovv(m, j, 0, 0);
        for (i64 a = 0; a < v; ++a) {
          double* f = w.F + sh.oovv(i, j, a, 0);
          double* e = w.E + sh.oovv(i, j, a, 0);
          for (i64 c = 0; c < v; ++c) ick::axpy(f, 2.0 * xmi[c * v + a] - xmi[a * v + c], tmj + c * v, v);
          for (i64 b = 0; b < v; ++b) {
            f[b] -= ick::dot_strided(tmj + b * v, xmi + a, v, v);
            e[b] += ick::dot(xmi + a * v, tmj + b * v, v);
          }
        }
      }
  for (i64 i = 0; i < o; ++i)
    for (i64 j = 0; j < o; ++j) {
      double t = 0.0;
      // Summed over c, F + 2E collapses to 2 sum_mcd X2[m][i][c][d] (2 T2[m][j][c][d] -
      // T2[m][j][d][c]). Goo thus already carries a factor 2, which singles_output compensates.
      for (i64 c = 0; c < v; ++c) t += w.F[sh.oovv(i, j, c, c)] + 2.0 * w.E[sh.oovv(i, j, c, c)];
      w.Goo[i * o + j] = t;
    }
  for (i64 a = 0; a < v; ++a)
    for (i64 b = 0; b < v; ++b) {
      double t = 0.0;
      // The same combination closed over the occupied pair. The result carries the factor 2 as
      // well, with a from X2 and b from T2.
      for (i64 k = 0; k < o; ++k) t += w.F[sh.oovv(k, k, a, b)] + 2.0 * w.E[sh.oovv(k, k, a, b)];
      w.Gvv[a * v + b] = t;
    }
  sigma[2] = 2.0 * trace(w.Goo, o);
  // W[i][j][k][l] also includes a factor 2; its first pair belongs to X2 and its second to T2.
  for (i64 ij = 0; ij < oo; ++ij)
    for (i64 kl = 0; kl < oo; ++kl) w.W[ij * oo + kl] = 2.0 * ick::dot(X2 + ij * vv, T2 + kl * vv, vv);
  for (i64 i = 0; i < o; ++i)
    for (i64 j = 0; j < o; ++j) {
      double t = 0.0;
      // Same form as Goo with D2 in place of T2: i is the X2 index, j the D2 index, and the factor
      // 2 is applied on the next line.
      for (i64 k = 0; k < o; ++k) t += ick::dot_tilde(w.D2 + sh.oovv(k, j, 0, 0), X2 + sh.oovv(k, i, 0, 0), v);
      w.Woo[i * o + j] = 2.0 * t;
    }
  sigma[3] = 2.0 * trace(w.Woo, o);
  // Wvv[a][b] = 2 sum_kl sum_c D2[k][l][c][b] (2 X2[k][l][c][a] - X2[k][l][a][c])
  vec_fill(w.Wvv, vv, 0.0);
  for (i64 kl = 0; kl < oo; ++kl)
    for (i64 c = 0; c < v; ++c)
      for (i64 a = 0; a < v; ++a) {
        const double* x = X2 + kl * vv;
        ick::axpy(w.Wvv + a * v, 2.0 * (2.0 * x[c * v + a] - x[a * v + c]), w.D2 + kl * vv + c * v, v);
      }
  for (i64 i = 0; i < o; ++i)
    for (i64 a = 0; a < v; ++a) {
      w.Rx[i * v + a] = ick::ring_back(X1, T2, o, v, i, a);
      w.Rt[i * v + a] = ick::ring_back(T1, X2, o, v, i, a);
      w.Sx[i * v + a] = ick::ring_back(X1, w.D2, o, v, i, a);
    }

  // M[i][a][b][c] = sum_d T1[i][d] Rvvvv[d][a][b][c] - sum_m (Rvovo[i][a][m][c] T1[m][b] + Rvvoo[i][m][b][a] T1[m][c])
  for (i64 i = 0; i < o; ++i)
    for (i64 a = 0; a < v; ++a) {
      double* mrow = w.M + sh.ovvv(i, a, 0, 0);
      vec_fill(mrow, vv, 0.0);
      // Contracting the slowest index of Rvvvv lets whole (b,c) planes be added contiguously. This
      // is the o v^4 step of the routine. M has no symmetry in its last two indices, so its users
      // choose their order deliberately.
      for (i64 d = 0; d < v; ++d) ick::axpy(mrow, T1[i * v + d], Rvvvv + sh.vvvv(d, a, 0, 0), vv);
      for (i64 b = 0; b < v; ++b)
        for (i64 m = 0; m < o; ++m) {
          ick::axpy(mrow + b * v, -T1[m * v + b], Rvovo + sh.ovov(i, a, m, 0), v);
          ick::axpy(mrow + b * v, -Rvvoo[sh.oovv(i, m, b, a)], T1 + m * v, v);
        }
    }
  // G[i][a][k][b] = sum_c X1[k][c] (M[i][a][c][b] - M[i][a][b][c]), H[i][a][k][b] = sum_c X1[k][c] M[i][a][c][b],
  // I[i][k][b][a] = sum_c X1[k][c] M[i][a][b][c]
  for (i64 i = 0; i < o; ++i)
    for (i64 a = 0; a < v; ++a) {
      const double* mrow = w.M + sh.ovvv(i, a, 0, 0);
      for (i64 k = 0; k < o; ++k) {
        const double* x = X1 + k * v;
        for (i64 b = 0; b < v; ++b) {
          const double h = ick::dot_strided(x, mrow + b, v, v);
          const double t = ick::dot(x, mrow + b * v, v);
          w.H[sh.ovov(i, a, k, b)] = h;
          w.G[sh.ovov(i, a, k, b)] = h - t;
          w.I[sh.oovv(i, k, b, a)] = t;
        }
      }
    }
  for (i64 a = 0; a < v; ++a)
    for (i64 b = 0; b < v; ++b) {
      double t = 0.0;
      // G + H equals 2h - t: with h = 3 and t = 1, G is 2 and the sum is 5. This is subtracted
      // from the X1, Q1 product already held in Uvv.
      for (i64 k = 0; k < o; ++k) t += w.G[sh.ovov(k, a, k, b)] + w.H[sh.ovov(k, a, k, b)];
      w.Uvv[a * v + b] -= t;
    }
  // N[i][j][k][a] = 1/2 sum_cd X2[i][j][c][d] M[k][a][c][d];
  // L[i][j][k][a] = sum_m Roooo[i][j][k][m] T1[m][a] - sum_c (Rvovo[i][c][k][a] T1[j][c] + Rvvoo[k][j][c][a] T1[i][c])
  for (i64 ij = 0; ij < oo; ++ij)
    for (i64 k = 0; k < o; ++k)
      for (i64 a = 0; a < v; ++a)
        w.N[(ij * o + k) * v + a] = 0.5 * ick::dot(X2 + ij * vv, w.M + sh.ovvv(k, a, 0, 0), vv);
  for (i64 i = 0; i < o; ++i)
    for (i64 j = 0; j < o; ++j)
      for (i64 k = 0; k < o; ++k) {
        double* l = w.L + sh.ooov(i, j, k, 0);
        vec_fill(l, v, 0.0);
        // The counterpart of M with three occupied indices. Exchanging i and j does not in general
        // leave L unchanged, because the Rvovo term puts T1 on j and the Rvvoo term puts it on i.
        for (i64 m = 0; m < o; ++m) ick::axpy(l, Roooo[sh.oooo(i, j, k, m)], T1 + m * v, v);
        for (i64 c = 0; c < v; ++c) {
          ick::axpy(l, -T1[j * v + c], Rvovo + sh.ovov(i, c, k, 0), v);
          ick::axpy(l, -T1[i * v + c], Rvvoo + sh.oovv(k, j, c, 0), v);
        }
      }
  // Y1 += sum_kcd X2[k][i][c][d] (2 M[k][a][c][d] - M[k][a][d][c]) + sum_klc L[k][l][i][c] (2 X2[l][k][c][a] - X2[k][l][c][a])
  for (i64 i = 0; i < o; ++i)
    for (i64 a = 0; a < v; ++a) {
      double t = 0.0;
      for (i64 k = 0; k < o; ++k) t += ick::dot_tilde(X2 + sh.oovv(k, i, 0, 0), w.M + sh.ovvv(k, a, 0, 0), v);
      for (i64 k = 0; k < o; ++k)
        for (i64 l = 0; l < o; ++l) {
          const double* lr = w.L + sh.ooov(k, l, i, 0);
          t += 2.0 * ick::dot_strided(lr, X2 + sh.oovv(l, k, 0, a), v, v) -
               ick::dot_strided(lr, X2 + sh.oovv(k, l, 0, a), v, v);
        }
      w.Y1[i * v + a] += t;
    }
  // J[i][j][k][l] = sum_c X1[l][c] L[i][j][k][c]; Uoo[i][j] += sum_k (J[k][j][i][k] - 2 J[j][k][i][k])
  for (i64 ijk = 0; ijk < oo * o; ++ijk)
    for (i64 l = 0; l < o; ++l) w.J[ijk * o + l] = ick::dot(X1 + l * v, w.L + ijk * v, v);
  for (i64 i = 0; i < o; ++i)
    for (i64 j = 0; j < o; ++j) {
      double t = 0.0;
      for (i64 k = 0; k < o; ++k) t += w.J[sh.oooo(k, j, i, k)] - 2.0 * w.J[sh.oooo(j, k, i, k)];
      w.Uoo[i * o + j] += t;
    }
  // K[i][j][k][a] = sum_c X1[k][c] T2[i][j][c][a]
  for (i64 ij = 0; ij < oo; ++ij)
    for (i64 k = 0; k < o; ++k) {
      double* kr = w.K + (ij * o + k) * v;
      vec_fill(kr, v, 0.0);
      for (i64 c = 0; c < v; ++c) ick::axpy(kr, X1[k * v + c], T2 + ij * vv + c * v, v);
    }
}

void singles_output(double* R1, const Work& w, const double* T1, const double* T2,
                    const ick::Shape& sh, const double sigma[4]) {
  const i64 o = sh.o, v = sh.v;
  for (i64 i = 0; i < o; ++i)
    for (i64 a = 0; a < v; ++a) {
      // The 0.25 outside undoes the factors built in earlier. If X2 contracted with 2 T2 minus its
      // exchange gives 3, the trace of Goo is 6, sigma[2] is 12, and Q1 enters with 12 * 0.25 = 3.
      double q = sigma[2] * w.Q1[i * v + a] + sigma[3] * T1[i * v + a];
      for (i64 k = 0; k < o; ++k)
        q -= 2.0 * (w.Q1[k * v + a] * w.Goo[k * o + i] + w.Woo[k * o + i] * T1[k * v + a]);
      for (i64 c = 0; c < v; ++c)
        q -= 2.0 * (w.Q1[i * v + c] * w.Gvv[c * v + a] + w.Wvv[c * v + a] * T1[i * v + c]);
      R1[i * v + a] += 0.25 * q;

      double t = ick::ring_back(w.Rt, w.D2, o, v, i, a) + ick::ring_back(w.Y1, T2, o, v, i, a);
      for (i64 k = 0; k < o; ++k)
        for (i64 l = 0; l < o; ++l)
          for (i64 c = 0; c < v; ++c)
            t += w.N[sh.ooov(k, l, i, c)] * (2.0 * T2[sh.oovv(k, l, c, a)] - 4.0 * T2[sh.oovv(k, l, a, c)]);
      for (i64 c = 0; c < v; ++c)
        for (i64 d = 0; d < v; ++d)
          t += w.Gvv[d * v + c] * (w.M[sh.ovvv(i, c, a, d)] - 0.5 * w.M[sh.ovvv(i, c, d, a)]);
      for (i64 k = 0; k < o; ++k)
        for (i64 l = 0; l < o; ++l)
          t += w.Goo[l * o + k] * (w.L[sh.ooov(l, i, k, a)] - 0.5 * w.L[sh.ooov(i, l, k, a)]);
      for (i64 k = 0; k < o; ++k)
        for (i64 c = 0; c < v; ++c)
          for (i64 d = 0; d < v; ++d) {
            const double f = w.F[sh.oovv(k, i, d, c)], e = w.E[sh.oovv(k, i, d, c)];
            // The two orders of the last pair of M take different mixtures of the same elements: f
            // = 1 and e = 2 give weights 4 and -5. The L loop that follows uses the same mixtures.
            t += (2.0 * f + e) * w.M[sh.ovvv(k, c, d, a)] - (2.0 * e + f) * w.M[sh.ovvv(k, c, a, d)];
          }
      for (i64 k = 0; k < o; ++k)
        for (i64 l = 0; l < o; ++l)
          for (i64 c = 0; c < v; ++c) {
            const double f = w.F[sh.oovv(k, l, c, a)], e = w.E[sh.oovv(k, l, c, a)];
            t += (2.0 * f + e) * w.L[sh.ooov(i, k, l, c)] - (2.0 * e + f) * w.L[sh.ooov(k, i, l, c)];
          }
      for (i64 k = 0; k < o; ++k)
        for (i64 l = 0; l < o; ++l)
          for (i64 m = 0; m < o; ++m)
            t += w.W[sh.oooo(l, m, k, i)] * (0.5 * w.L[sh.ooov(m, l, k, a)] - w.L[sh.ooov(l, m, k, a)]);
      R1[i * v + a] += t;
    }
}

void doubles_output(double* R2, const Work& w, const double* T1, const double* T2,
                    const ick::Shape& sh, const double sigma[4]) {
  const i64 o = sh.o, v = sh.v, n = o * o * v * v;
  ick::axpy(R2, sigma[1], T2, n);
  ick::axpy(R2, sigma[0], w.D2, n);
  ick::add_outer(R2, w.Rx, w.Q1, 1.0, o, v);
  ick::add_outer(R2, T1, w.Sx, 1.0, o, v);
  ick::one_index_actions(R2, w.D2, w.Poo, w.Pvv, 1.0, o, v);
  // Uoo and Uvv enter transposed; the spent Woo and Wvv hold the transposes.
  for (i64 i = 0; i < o; ++i)
    for (i64 j = 0; j < o; ++j) w.Woo[i * o + j] = w.Uoo[j * o + i];
  for (i64 a = 0; a < v; ++a)
    for (i64 b = 0; b < v; ++b) w.Wvv[a * v + b] = w.Uvv[b * v + a];
  ick::one_index_actions(R2, T2, w.Woo, w.Wvv, 1.0, o, v);
  const i64 sc = o * v; // stride of the second index of G and H
  auto t2 = [&](i64 p, i64 q, i64 r, i64 s) { return T2[sh.oovv(p, q, r, s)]; };
  for (i64 i = 0; i < o; ++i)
    for (i64 j = 0; j < o; ++j)
      for (i64 a = 0; a < v; ++a)
        for (i64 b = 0; b < v; ++b) {
          // Every term below has a partner under (i,a) <-> (j,b). Some partners read T2 with both
          // index pairs swapped, so this sum has the pair symmetry only when T2[i][j][a][b] equals
          // T2[j][i][b][a].
          double t = 0.0;
          for (i64 c = 0; c < v; ++c)
            t += w.Rx[i * v + c] * w.M[sh.ovvv(j, c, b, a)] + w.Rx[j * v + c] * w.M[sh.ovvv(i, c, a, b)];
          for (i64 m = 0; m < o; ++m)
            t += w.Rx[m * v + a] * w.L[sh.ooov(i, j, m, b)] + w.Rx[m * v + b] * w.L[sh.ooov(j, i, m, a)];
          for (i64 m = 0; m < o; ++m) {
            // Sums over c, the second index of G, which is why G is stepped by o*v while T2 is
            // read contiguously.
            t -= ick::dot_strided(T2 + sh.oovv(i, m, a, 0), w.G + sh.ovov(j, 0, m, b), v, sc);
            for (i64 c = 0; c < v; ++c) {
              t -= w.G[sh.ovov(i, c, m, a)] * t2(m, j, c, b);
              t -= w.H[sh.ovov(j, c, m, a)] * t2(i, m, c, b) + w.H[sh.ovov(i, c, m, b)] * t2(m, j, a, c);
              // Completes the G products: as G contains -I, for a pair-symmetric T2 the two
              // together weight T2[j][m][b][c] by 2I - H. With H = 3 and I = 2, G gives -1, this
              // line adds 2, and the sum is 1.
              t += t2(j, m, b, c) * w.I[sh.oovv(i, m, a, c)] + t2(m, i, c, a) * w.I[sh.oovv(j, m, b, c)];
              t -= w.I[sh.oovv(i, m, a, c)] * t2(j, m, c, b) + w.I[sh.oovv(j, m, b, c)] * t2(m, i, a, c);
              t -= w.M[sh.ovvv(m, c, a, b)] * w.K[sh.ooov(i, j, m, c)] +
                   w.M[sh.ovvv(m, c, b, a)] * w.K[sh.ooov(j, i, m, c)];
            }
          }
          for (i64 m = 0; m < o; ++m)
            for (i64 nn = 0; nn < o; ++nn) {
              const double kmi = w.K[sh.ooov(m, i, nn, a)], kmj = w.K[sh.ooov(m, j, nn, b)];
              t += 2.0 * kmi * w.L[sh.ooov(nn, j, m, b)] - w.L[sh.ooov(j, nn, m, b)] * kmi -
                   w.L[sh.ooov(nn, j, m, b)] * w.K[sh.ooov(i, m, nn, a)] -
                   w.L[sh.ooov(i, nn, m, b)] * w.K[sh.ooov(j, m, nn, a)];
              t += 2.0 * kmj * w.L[sh.ooov(nn, i, m, a)] - w.L[sh.ooov(i, nn, m, a)] * kmj -
                   w.L[sh.ooov(j, nn, m, a)] * w.K[sh.ooov(i, m, nn, b)] -
                   w.L[sh.ooov(nn, i, m, a)] * w.K[sh.ooov(j, m, nn, b)];
              // J appears with both pairs swapped as well, so one pass over all (m,nn) covers both
              // partners.
              t -= t2(m, nn, a, b) * (w.J[sh.oooo(i, j, m, nn)] + w.J[sh.oooo(j, i, nn, m)]);
            }
          R2[sh.oovv(i, j, a, b)] += t;
        }
}

} // namespace

void ick_sd_residual_t1_terms(double* R1, double* R2, const double* X1, const double* X2,
                              const double* T1, const double* T2, const double* Foo,
                              const double* Fvv, const double* Roooo, const double* Rvovo,
                              const double* Rvvoo, const double* Rvvvv, int o_, int v_) {
  // With either space empty there is nothing to add, and R1 and R2 are left as they were.
  if (o_ <= 0 || v_ <= 0) return;
  // The dimensions are widened before any product is formed, because offsets into Rvvvv grow as
  // v^4: v = 300 already gives 8.1e9.
  const i64 o = o_, v = v_, oo = o * o, vv = v * v, ov = o * v, n = oo * vv;
  const ick::Shape sh{o, v};
  // The total must match the carving below term by term; a new array in Work needs an entry in
  // both. For o = 2 and v = 3 it is 30 + 16 + 36 + 216 + 32 + 72 + 54 = 456 doubles.
  MemDoubles block(5 * ov + 4 * oo + 4 * vv + 6 * n + 2 * oo * oo + 3 * oo * ov + ov * vv);
  Work w;
  double* p = block.data();
  for (double** q : {&w.Q1, &w.Rx, &w.Rt, &w.Sx, &w.Y1}) *q = p, p += ov;
  for (double** q : {&w.Goo, &w.Poo, &w.Uoo, &w.Woo}) *q = p, p += oo;
  for (double** q : {&w.Gvv, &w.Pvv, &w.Uvv, &w.Wvv}) *q = p, p += vv;
  for (double** q : {&w.D2, &w.E, &w.F, &w.G, &w.H, &w.I}) *q = p, p += n;
  for (double** q : {&w.W, &w.J}) *q = p, p += oo * oo;
  for (double** q : {&w.K, &w.L, &w.N}) *q = p, p += oo * ov;
  // M takes the remaining o v^3 elements, so the pointer need not advance any further.
  w.M = p;
  double sigma[4];
  intermediates(w, X1, X2, T1, T2, Foo, Fvv, Roooo, Rvovo, Rvvoo, Rvvvv, sh, sigma);
  singles_output(R1, w, T1, T2, sh, sigma);
  doubles_output(R2, w, T1, T2, sh, sigma);
}

} // namespace talvero
