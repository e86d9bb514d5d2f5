#include "correlation/incore_kernels/doubles_quadratic.hpp"

#include "correlation/incore_kernels/ick_loops.hpp"
#include "runtime/memory_stack.hpp"

#include <utility>

namespace talvero {

using ick::i64;

namespace {

// Goo and Gvv from Q and S (ov x ov matrices); returns g = 2 tr Goo.
double traces(const double* Q, const double* S, double* Goo, double* Gvv, i64 o, i64 v) {
  const ick::Shape sh{o, v};
  for (i64 i = 0; i < o; ++i)
    for (i64 j = 0; j < o; ++j) {
      double t = 0.0;
      for (i64 a = 0; a < v; ++a) t += Q[sh.ovov(i, a, j, a)] + 2.0 * S[sh.ovov(i, a, j, a)];
      Goo[i * o + j] = t;
    }
  for (i64 a = 0; a < v; ++a)
    for (i64 b = 0; b < v; ++b) {
      double t = 0.0;
      for (i64 m = 0; m < o; ++m) t += Q[sh.ovov(m, a, m, b)] + 2.0 * S[sh.ovov(m, a, m, b)];
      Gvv[a * v + b] = t;
    }
  double g = 0.0;
  for (i64 i = 0; i < o; ++i) g += Goo[i * o + i];
  return 2.0 * g;
}

// s [(g/2) Y - Gvv and Goo actions on Y], added to R2.
void trace_terms(double* R2, const double* Y, const double* Goo, const double* Gvv, double g,
                 i64 o, i64 v, double s) {
  const ick::Shape sh{o, v};
  for (i64 i = 0; i < o; ++i)
    for (i64 j = 0; j < o; ++j)
      for (i64 a = 0; a < v; ++a) {
        double* r = R2 + sh.oovv(i, j, a, 0);
        const double* y = Y + sh.oovv(i, j, a, 0);
        for (i64 b = 0; b < v; ++b) r[b] += s * (0.5 * g * y[b] - ick::dot(Gvv + b * v, y, v));
        for (i64 e = 0; e < v; ++e) ick::axpy(r, -s * Gvv[a * v + e], Y + sh.oovv(i, j, e, 0), v);
        for (i64 m = 0; m < o; ++m) {
          ick::axpy(r, -s * Goo[j * o + m], Y + sh.oovv(i, m, a, 0), v);
          ick::axpy(r, -s * Goo[i * o + m], Y + sh.oovv(m, j, a, 0), v);
        }
      }
}

// The work block of both forms, carved in the order P, Q, S, Goo, Gvv.
struct Intermediates {
  MemDoubles block;
  double *P, *Q, *S, *Goo, *Gvv;
  Intermediates(i64 o, i64 v) : block(o * o * o * o + 2 * o * o * v * v + o * o + v * v) {
    P = block.data();
    Q = P + o * o * o * o;
    S = Q + o * o * v * v;
    Goo = S + o * o * v * v;
    Gvv = Goo + o * o;
  }
};

} // namespace

namespace {

// P, Q, S, Goo and Gvv of X and W (P o^4, Q and S o^2 v^2 each, Goo o^2,
// Gvv v^2); G1 and G2 o^2 v^2 each of gather space. Returns g.
double form_quadratic_terms(const double* X, const double* W, double* P, double* Q, double* S,
                            double* Goo, double* Gvv, double* G1, double* G2, i64 o, i64 v) {
  const i64 oo = o * o, vv = v * v, ov = o * v;
  const ick::Shape sh{o, v};
  auto x4 = [&](i64 i, i64 j, i64 a, i64 b) { return X[sh.oovv(i, j, a, b)]; };
  auto w4 = [&](i64 i, i64 j, i64 a, i64 b) { return W[sh.oovv(i, j, a, b)]; };
  // Every contraction over (m, e) is a product of (o v) x (o v) matrices of
  // pairs, gathered element by element as the formulas name them (no
  // symmetry of X, Y or W is used).
  // P = X W^T over the virtual pairs.
  ick::gemm_rm(P, X, W, oo, vv, oo, 1.0, 0.0, false, true);
  // Q = 1/2 (X~[i][m][a][e] W[m][k][e][b] - X[i][m][a][e] W[m][k][b][e]).
  ick::gather_pairs(G1, o, v, [&](i64 i, i64 a, i64 m, i64 e) { return 2.0 * x4(i, m, a, e) - x4(i, m, e, a); });
  ick::gather_pairs(G2, o, v, [&](i64 m, i64 e, i64 k, i64 b) { return w4(m, k, e, b); });
  ick::gemm_rm(Q, G1, G2, ov, ov, ov, 0.5, 0.0, false, false);
  ick::gather_pairs(G1, o, v, [&](i64 i, i64 a, i64 m, i64 e) { return x4(i, m, a, e); });
  ick::gather_pairs(G2, o, v, [&](i64 m, i64 e, i64 k, i64 b) { return w4(m, k, b, e); });
  ick::gemm_rm(Q, G1, G2, ov, ov, ov, -0.5, 1.0, false, false);
  // S = 1/2 X[m][i][a][e] W[m][k][b][e] (G2 as just gathered).
  ick::gather_pairs(G1, o, v, [&](i64 i, i64 a, i64 m, i64 e) { return x4(m, i, a, e); });
  ick::gemm_rm(S, G1, G2, ov, ov, ov, 0.5, 0.0, false, false);
  return traces(Q, S, Goo, Gvv, o, v);
}

// R2 += s times the terms of the intermediates acting on Y; G1, G2 and H
// o^2 v^2 each of work space.
void apply_quadratic_terms(double* R2, const double* Y, const double* P, const double* Q,
                           const double* S, const double* Goo, const double* Gvv, double g,
                           double* G1, double* G2, double* H, i64 o, i64 v, double s) {
  const i64 oo = o * o, vv = v * v, ov = o * v;
  const ick::Shape sh{o, v};
  auto y4 = [&](i64 i, i64 j, i64 a, i64 b) { return Y[sh.oovv(i, j, a, b)]; };
  trace_terms(R2, Y, Goo, Gvv, g, o, v, s);
  // Added at [(i,a)][(j,b)]: Q[j][b][m][e] Y~[i][m][a][e] + Q[i][a][m][e] Y~[m][j][e][b]
  //   + S[j][b][m][e] Y[i][m][a][e] + S[i][a][m][e] Y[m][j][e][b].
  ick::gather_pairs(G1, o, v, [&](i64 i, i64 a, i64 m, i64 e) { return 2.0 * y4(i, m, a, e) - y4(i, m, e, a); });
  ick::gemm_rm(H, G1, Q, ov, ov, ov, 1.0, 0.0, false, true);
  ick::gather_pairs(G1, o, v, [&](i64 i, i64 a, i64 m, i64 e) { return y4(i, m, a, e); });
  ick::gemm_rm(H, G1, S, ov, ov, ov, 1.0, 1.0, false, true);
  ick::gather_pairs(G2, o, v, [&](i64 m, i64 e, i64 j, i64 b) { return 2.0 * y4(m, j, e, b) - y4(m, j, b, e); });
  ick::gemm_rm(H, Q, G2, ov, ov, ov, 1.0, 1.0, false, false);
  ick::gather_pairs(G2, o, v, [&](i64 m, i64 e, i64 j, i64 b) { return y4(m, j, e, b); });
  ick::gemm_rm(H, S, G2, ov, ov, ov, 1.0, 1.0, false, false);
  ick::add_pair_matrix(R2, H, s, o, v, false);
  // Added at [(i,b)][(j,a)]: S[i][b][m][e] Y[m][j][a][e] + S[j][a][m][e] Y[i][m][e][b].
  ick::gather_pairs(G1, o, v, [&](i64 j, i64 a, i64 m, i64 e) { return y4(m, j, a, e); });
  ick::gemm_rm(H, S, G1, ov, ov, ov, 1.0, 0.0, false, true);
  ick::gather_pairs(G1, o, v, [&](i64 i, i64 b, i64 m, i64 e) { return y4(i, m, e, b); });
  ick::gemm_rm(H, G1, S, ov, ov, ov, 1.0, 1.0, false, true);
  ick::add_pair_matrix(R2, H, s, o, v, true);
  // s P Y over the occupied pairs.
  ick::gemm_rm(R2, P, Y, oo, oo, vv, s, 1.0, false, false);
}

} // namespace

void ick_t2_residual_quadratic_ccd(double* R2, const double* X, const double* Y, const double* W,
                                   int o_, int v_, double s) {
  if (o_ <= 0 || v_ <= 0 || s == 0.0) return;
  const i64 o = o_, v = v_, n = o * o * v * v;
  Intermediates in(o, v);
  MemDoubles pair_work(3 * n);
  double* G1 = pair_work.data();
  double* G2 = G1 + n;
  double* H = G2 + n;
  const double g = form_quadratic_terms(X, W, in.P, in.Q, in.S, in.Goo, in.Gvv, G1, G2, o, v);
  apply_quadratic_terms(R2, Y, in.P, in.Q, in.S, in.Goo, in.Gvv, g, G1, G2, H, o, v, s);
}

ick_quadratic_ccd_terms ick_quadratic_ccd_form(const double* X, const double* W, int o_, int v_) {
  const i64 o = o_, v = v_, n = o * o * v * v;
  ick_quadratic_ccd_terms t{o_, v_, std::vector<double>(o * o * o * o), std::vector<double>(n),
                            std::vector<double>(n), std::vector<double>(o * o),
                            std::vector<double>(v * v), 0.0};
  if (o <= 0 || v <= 0) return t;
  std::vector<double> gather(2 * n);
  t.g = form_quadratic_terms(X, W, t.P.data(), t.Q.data(), t.S.data(), t.Goo.data(), t.Gvv.data(),
                             gather.data(), gather.data() + n, o, v);
  return t;
}

void ick_quadratic_ccd_add(ick_quadratic_ccd_terms& t, const ick_quadratic_ccd_terms& u) {
  for (auto [a, b] : {std::pair{&t.P, &u.P}, std::pair{&t.Q, &u.Q}, std::pair{&t.S, &u.S},
                      std::pair{&t.Goo, &u.Goo}, std::pair{&t.Gvv, &u.Gvv}})
    for (std::size_t k = 0; k < a->size(); ++k) (*a)[k] += (*b)[k];
  t.g += u.g;
}

void ick_quadratic_ccd_apply(double* R2, const ick_quadratic_ccd_terms& t, const double* Y,
                             double s) {
  if (t.o <= 0 || t.v <= 0 || s == 0.0) return;
  const i64 n = i64(t.o) * t.o * t.v * t.v;
  std::vector<double> work(3 * n);
  apply_quadratic_terms(R2, Y, t.P.data(), t.Q.data(), t.S.data(), t.Goo.data(), t.Gvv.data(), t.g,
                        work.data(), work.data() + n, work.data() + 2 * n, t.o, t.v, s);
}

void ick_t2_residual_quadratic_ccd_gemm(double* R2, const double* X, const double* Y,
                                        const double* W, int o_, int v_, double s) {
  if (o_ <= 0 || v_ <= 0 || s == 0.0) return;
  const i64 o = o_, v = v_, oo = o * o, vv = v * v, ov = o * v, n = oo * vv;
  const ick::Shape sh{o, v};
  Intermediates in(o, v);
  double *P = in.P, *Q = in.Q, *S = in.S, *Goo = in.Goo, *Gvv = in.Gvv;
  MemDoubles gather(2 * n);
  double* B1 = gather.data();
  double* B2 = B1 + n;
  // Gathers over the compound row (m, e): B[(m,e)][(k,b)] = f(m, e, k, b).
  auto fill = [&](double* B, auto f) { ick::gather_pairs(B, o, v, f); };
  auto at = [&](const double* A, i64 p, i64 q, i64 r, i64 t) { return A[sh.oovv(p, q, r, t)]; };

  ick::gemm_rm(P, X, W, oo, vv, oo, 1.0, 0.0, false, true);
  fill(B1, [&](i64 m, i64 e, i64 k, i64 b) { return at(W, m, k, e, b) - at(W, m, k, b, e); });
  fill(B2, [&](i64 m, i64 e, i64 i, i64 a) { return at(X, m, i, e, a); });
  ick::gemm_rm(Q, B2, B1, ov, ov, ov, 0.5, 0.0, true, false);
  fill(B1, [&](i64 m, i64 e, i64 k, i64 b) { return at(W, m, k, e, b); });
  fill(B2, [&](i64 m, i64 e, i64 i, i64 a) { return at(X, m, i, e, a) - at(X, m, i, a, e); });
  ick::gemm_rm(Q, B2, B1, ov, ov, ov, 0.5, 1.0, true, false);
  fill(B1, [&](i64 m, i64 e, i64 k, i64 b) { return at(W, m, k, b, e); });
  fill(B2, [&](i64 m, i64 e, i64 i, i64 a) { return at(X, m, i, a, e); });
  ick::gemm_rm(S, B2, B1, ov, ov, ov, 0.5, 0.0, true, false);
  const double g = traces(Q, S, Goo, Gvv, o, v);

  trace_terms(R2, Y, Goo, Gvv, g, o, v, s);
  ick::gemm_rm(R2, P, Y, oo, oo, vv, s, 1.0, false, false);
  auto b1 = [&](i64 i, i64 a, i64 j, i64 b) { return B1[(i * v + a) * ov + j * v + b]; };
  fill(B2, [&](i64 m, i64 e, i64 j, i64 b) { return 2.0 * at(Y, j, m, b, e) - at(Y, j, m, e, b); });
  ick::gemm_rm(B1, Q, B2, ov, ov, ov, s, 0.0, false, false);
  for (i64 i = 0; i < o; ++i)
    for (i64 j = 0; j < o; ++j)
      for (i64 a = 0; a < v; ++a)
        for (i64 b = 0; b < v; ++b) R2[sh.oovv(i, j, a, b)] += b1(i, a, j, b) + b1(j, b, i, a);
  fill(B2, [&](i64 m, i64 e, i64 j, i64 b) { return at(Y, j, m, b, e); });
  ick::gemm_rm(B1, S, B2, ov, ov, ov, s, 0.0, false, false);
  for (i64 i = 0; i < o; ++i)
    for (i64 j = 0; j < o; ++j)
      for (i64 a = 0; a < v; ++a)
        for (i64 b = 0; b < v; ++b) R2[sh.oovv(i, j, a, b)] += b1(i, a, j, b) + b1(j, b, i, a);
  fill(B2, [&](i64 m, i64 e, i64 j, i64 b) { return at(Y, j, m, e, b); });
  ick::gemm_rm(B1, S, B2, ov, ov, ov, s, 0.0, false, false);
  for (i64 i = 0; i < o; ++i)
    for (i64 j = 0; j < o; ++j)
      for (i64 a = 0; a < v; ++a)
        for (i64 b = 0; b < v; ++b) R2[sh.oovv(i, j, a, b)] += b1(i, b, j, a) + b1(j, a, i, b);
}

} // namespace talvero
