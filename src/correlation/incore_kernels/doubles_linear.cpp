#include "correlation/incore_kernels/doubles_linear.hpp"

#include "correlation/incore_kernels/ick_loops.hpp"
#include "runtime/memory_stack.hpp"

#include <algorithm>
#include <cstring>

namespace talvero {

using ick::i64;

// s times the Fock terms; a null block skips its terms. Four products:
// T2 Fvv^T over its last index, Fvv T2[i][j] per pair, Foo T2[i] per first
// index and Foo T2 over the first index.
void ick::doubles_fock_terms(double* R2, const double* T2, const double* Foo, const double* Fvv, i64 o,
                        i64 v, double s) {
  const i64 vv = v * v, ovv = o * vv;
  if (Fvv) {
    ick::gemm_rm(R2, T2, Fvv, o * o * v, v, v, s, 1.0, false, true);
    for (i64 ij = 0; ij < o * o; ++ij) ick::gemm_rm(R2 + ij * vv, Fvv, T2 + ij * vv, v, v, v, s, 1.0, false, false);
  }
  if (Foo) {
    for (i64 i = 0; i < o; ++i) ick::gemm_rm(R2 + i * ovv, Foo, T2 + i * ovv, o, o, vv, -s, 1.0, false, false);
    ick::gemm_rm(R2, Foo, T2, o, o, ovv, -s, 1.0, false, false);
  }
}

// R2[i][j][a][b] += sum_cd Rvvvv[a][b][c][d] T2[i][j][c][d]: one product of
// T2 and Rvvvv viewed as o^2 x v^2 and v^2 x v^2 matrices, every element of
// both read (no symmetry used), accumulated into R2.
void ick::particle_ladder(double* R2, const double* T2, const double* Rvvvv, i64 o, i64 v) {
  ick::gemm_rm(R2, T2, Rvvvv, o * o, v * v, v * v, 1.0, 1.0, false, true);
}

// R2[i][j][a][b] += sum_mn Roooo[i][j][m][n] T2[m][n][a][b], likewise.
void ick::hole_ladder(double* R2, const double* T2, const double* Roooo, i64 o, i64 v) {
  ick::gemm_rm(R2, Roooo, T2, o * o, o * o, v * v, 1.0, 1.0, false, false);
}

namespace {

// The six ring products as four products of (o v) x (o v) pair matrices over
// the compound (m, e), gathered element by element as the formulas name them
// (work space 3 o^2 v^2 doubles: G, H and the product W = G^T H).
void ring_terms(double* R2, const double* T2, const double* Rvovo, const double* Rvvoo, i64 o,
                i64 v) {
  const ick::Shape s{o, v};
  const i64 ov = o * v, n = ov * ov;
  MemDoubles work(3 * n);
  double* G = work.data();
  double* H = G + n;
  double* W = H + n;
  auto product = [&]() { ick::gemm_rm(W, G, H, ov, ov, ov, 1.0, 0.0, true, false); };
  auto w = [&](i64 x, i64 y, i64 z, i64 u) { return W[(x * v + y) * ov + z * v + u]; };
  auto tt = [&](i64 i, i64 j, i64 a, i64 b) { return 2.0 * T2[s.oovv(i, j, a, b)] - T2[s.oovv(i, j, b, a)]; };
  // (ia|me) T~[m][j][e][b] at W[(i,a)][(j,b)], then (jb|me) T~[i][m][a][e] at W[(j,b)][(i,a)].
  ick::gather_pairs(G, o, v, [&](i64 m, i64 e, i64 i, i64 a) { return Rvvoo[s.oovv(i, m, a, e)]; });
  ick::gather_pairs(H, o, v, [&](i64 m, i64 e, i64 j, i64 b) { return tt(m, j, e, b); });
  product();
  ick::add_pair_matrix(R2, W, 1.0, o, v, false);
  ick::gather_pairs(H, o, v, [&](i64 m, i64 e, i64 i, i64 a) { return tt(i, m, a, e); });
  product();
  for (i64 i = 0; i < o; ++i)
    for (i64 j = 0; j < o; ++j)
      for (i64 a = 0; a < v; ++a)
        for (i64 b = 0; b < v; ++b) R2[s.oovv(i, j, a, b)] += w(j, b, i, a);
  // - (mj|be) T2[i][m][a][e] - (mi|ae) T2[j][m][b][e] from G[(m,e)][(j,b)] = Rvovo[m][b][j][e]
  // and H[(m,e)][(i,a)] = T2[i][m][a][e]; then - (mi|be) T2[m][j][a][e] - (mj|ae) T2[m][i][b][e]
  // with H[(m,e)][(j,a)] = T2[m][j][a][e].
  ick::gather_pairs(G, o, v, [&](i64 m, i64 e, i64 j, i64 b) { return Rvovo[s.ovov(m, b, j, e)]; });
  ick::gather_pairs(H, o, v, [&](i64 m, i64 e, i64 i, i64 a) { return T2[s.oovv(i, m, a, e)]; });
  product();
  for (i64 i = 0; i < o; ++i)
    for (i64 j = 0; j < o; ++j)
      for (i64 a = 0; a < v; ++a)
        for (i64 b = 0; b < v; ++b) R2[s.oovv(i, j, a, b)] -= w(j, b, i, a) + w(i, a, j, b);
  ick::gather_pairs(H, o, v, [&](i64 m, i64 e, i64 j, i64 a) { return T2[s.oovv(m, j, a, e)]; });
  product();
  for (i64 i = 0; i < o; ++i)
    for (i64 j = 0; j < o; ++j)
      for (i64 a = 0; a < v; ++a)
        for (i64 b = 0; b < v; ++b) R2[s.oovv(i, j, a, b)] -= w(i, b, j, a) + w(j, a, i, b);
}

} // namespace

void ick_t2_residual_t2_linear(double* R2, const double* T2, const double* Foo, const double* Fvv,
                               const double* Roooo, const double* Rvovo, const double* Rvvoo,
                               const double* Rvvvv, int o, int v) {
  if (o <= 0 || v <= 0) return;
  ick::doubles_fock_terms(R2, T2, Foo, Fvv, o, v, 1.0);
  if (Rvvvv != nullptr) ick::particle_ladder(R2, T2, Rvvvv, o, v);
  ring_terms(R2, T2, Rvovo, Rvvoo, o, v);
  ick::hole_ladder(R2, T2, Roooo, o, v);
}

void ick_t2_fock_action(double* R2, const double* T2, const double* Foo, const double* Fvv, int o,
                        int v, double s) {
  if (o <= 0 || v <= 0 || s == 0.0) return;
  ick::doubles_fock_terms(R2, T2, Foo, Fvv, o, v, s);
}

void ick_t2_residual_rings_gemm(double* R2, const double* T2, const double* Foo, const double* Fvv,
                                const double* Roooo, const double* Rvovo, const double* Rvvoo,
                                const double* Rvvvv, int o_, int v_) {
  if (o_ <= 0 || v_ <= 0) return;
  const i64 o = o_, v = v_, ov = o * v, vv = v * v, oo = o * o, n = o * o * v * v;
  const ick::Shape s{o, v};
  MemDoubles work(3 * n);
  double* W1 = work.data();
  double* W2 = W1 + n;
  double* W3 = W2 + n;

  // Fock parts: W1 = T2 Fvv - Foo T2, then R2 += W1 + its pair mirror.
  ick::gemm_rm(W1, T2, Fvv, oo * v, v, v, 1.0, 0.0, false, false);
  ick::gemm_rm(W1, Foo, T2, o, o, o * vv, -1.0, 1.0, false, false);
  for (i64 i = 0; i < o; ++i)
    for (i64 j = 0; j < o; ++j)
      for (i64 a = 0; a < v; ++a)
        for (i64 b = 0; b < v; ++b) R2[s.oovv(i, j, a, b)] += W1[s.oovv(i, j, a, b)] + W1[s.oovv(j, i, b, a)];

  // Rings over the compound index (m, e): W1[(i,a)][(j,b)] = sum_me W3[(m,e)][(i,a)] W2[(m,e)][(j,b)].
  auto ring_product = [&]() { ick::gemm_rm(W1, W3, W2, ov, ov, ov, 1.0, 0.0, true, false); };
  auto w1 = [&](i64 i, i64 a, i64 j, i64 b) { return W1[(i * v + a) * ov + j * v + b]; };
  for (i64 m = 0; m < o; ++m)
    for (i64 e = 0; e < v; ++e) {
      double* g3 = W3 + (m * v + e) * ov;
      double* g2 = W2 + (m * v + e) * ov;
      for (i64 i = 0; i < o; ++i)
        for (i64 a = 0; a < v; ++a) {
          g3[i * v + a] = Rvvoo[s.oovv(i, m, a, e)];
          g2[i * v + a] = 2.0 * T2[s.oovv(i, m, a, e)] - T2[s.oovv(i, m, e, a)];
        }
    }
  ring_product();
  for (i64 i = 0; i < o; ++i)
    for (i64 j = 0; j < o; ++j)
      for (i64 a = 0; a < v; ++a)
        for (i64 b = 0; b < v; ++b) R2[s.oovv(i, j, a, b)] += w1(i, a, j, b) + w1(j, b, i, a);

  for (i64 m = 0; m < o; ++m)
    for (i64 e = 0; e < v; ++e) {
      double* g3 = W3 + (m * v + e) * ov;
      double* g2 = W2 + (m * v + e) * ov;
      for (i64 i = 0; i < o; ++i)
        for (i64 a = 0; a < v; ++a) {
          g3[i * v + a] = Rvovo[s.ovov(m, a, i, e)];
          g2[i * v + a] = T2[s.oovv(i, m, a, e)];
        }
    }
  ring_product();
  for (i64 i = 0; i < o; ++i)
    for (i64 j = 0; j < o; ++j)
      for (i64 a = 0; a < v; ++a)
        for (i64 b = 0; b < v; ++b) R2[s.oovv(i, j, a, b)] -= w1(i, a, j, b) + w1(j, b, i, a);

  for (i64 m = 0; m < o; ++m)
    for (i64 e = 0; e < v; ++e) {
      double* g2 = W2 + (m * v + e) * ov;
      for (i64 j = 0; j < o; ++j)
        for (i64 b = 0; b < v; ++b) g2[j * v + b] = T2[s.oovv(j, m, e, b)];
    }
  ring_product();
  for (i64 i = 0; i < o; ++i)
    for (i64 j = 0; j < o; ++j)
      for (i64 a = 0; a < v; ++a)
        for (i64 b = 0; b < v; ++b) R2[s.oovv(i, j, a, b)] -= w1(i, b, j, a) + w1(j, a, i, b);

  // Particle ladder over the pairs i >= j: W2[p(i,j)][(c,d)] = T2[i][j][c][d],
  // W1[p][(a,b)] = sum_cd Rvvvv[(a,b)][(c,d)] W2[p][(c,d)].
  const i64 np = o * (o + 1) / 2;
  for (i64 i = 0; i < o; ++i)
    for (i64 j = 0; j <= i; ++j)
      std::memcpy(W2 + (i * (i + 1) / 2 + j) * vv, T2 + s.oovv(i, j, 0, 0), sizeof(double) * vv);
  ick::gemm_rm(W1, W2, Rvvvv, np, vv, vv, 1.0, 0.0, false, true);
  for (i64 i = 0; i < o; ++i)
    for (i64 j = 0; j < o; ++j) {
      double* r = R2 + s.oovv(i, j, 0, 0);
      if (i >= j) {
        ick::axpy(r, 1.0, W1 + (i * (i + 1) / 2 + j) * vv, vv);
      } else {
        const double* w = W1 + (j * (j + 1) / 2 + i) * vv;
        for (i64 a = 0; a < v; ++a)
          for (i64 b = 0; b < v; ++b) r[a * v + b] += w[b * v + a];
      }
    }

  // Hole ladder over the pairs a >= b: W2[(m,n)][q(a,b)] = T2[m][n][a][b],
  // W1[(i,j)][q] = sum_mn Roooo[(i,j)][(m,n)] W2[(m,n)][q].
  const i64 nq = v * (v + 1) / 2;
  for (i64 mn = 0; mn < oo; ++mn)
    for (i64 a = 0; a < v; ++a)
      for (i64 b = 0; b <= a; ++b) W2[mn * nq + a * (a + 1) / 2 + b] = T2[mn * vv + a * v + b];
  ick::gemm_rm(W1, Roooo, W2, oo, oo, nq, 1.0, 0.0, false, false);
  for (i64 i = 0; i < o; ++i)
    for (i64 j = 0; j < o; ++j)
      for (i64 a = 0; a < v; ++a)
        for (i64 b = 0; b < v; ++b) {
          const double w = a > b ? W1[(i * o + j) * nq + a * (a + 1) / 2 + b]
                                 : W1[(j * o + i) * nq + b * (b + 1) / 2 + a];
          R2[s.oovv(i, j, a, b)] += w;
        }
}

} // namespace talvero
