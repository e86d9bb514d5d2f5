#include "analysis/mbf_rotations/mbfx_pair_fit.hpp"

#include "analysis/mbf_rotations/mbfx_block_selection.hpp"
#include "numeric/linear_algebra/eigen_sort.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/plane_rotations.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <initializer_list>

namespace talvero {

namespace {

using i64 = std::int64_t;

constexpr double kEchelonZero = 9.094947017729282e-13; // 2^-40

int* pairfit_take_ints(i64 n) { return static_cast<int*>(mem(nullptr, (n > 0 ? n : 1) * 4, 1)); }

// Number of functions in the selected blocks.
int pairfit_size(const int* r, const int* sel, int nblk) {
  int s = 0;
  for (int b = 0; b < nblk; ++b)
    if (sel[b]) s += r[b + 1] - r[b];
  return s;
}

// Copies the selected block segments of x (length N) to consecutive
// positions of y (dir 1), or back from them (dir 0); returns the count.
int pairfit_segments(double* y, double* x, const int* r, const int* sel, int nblk, int dir) {
  int at = 0;
  for (int b = 0; b < nblk; ++b) {
    if (!sel[b]) continue;
    for (int q = r[b]; q < r[b + 1]; ++q, ++at) {
      if (dir)
        y[at] = x[q];
      else
        x[q] = y[at];
    }
  }
  return at;
}

// Vector v of out (m vectors of length len) = sum over s of coef(v, s)
// vector s of in, with coef(v, s) = Q[v*m + s] (transposed 0) or Q[s*m + v]
// (transposed 1).
void pairfit_combine(double* out, const double* in, const double* Q, int len, int m,
                     int transposed) {
  for (int v = 0; v < m; ++v) {
    double* o = out + i64{v} * len;
    for (int q = 0; q < len; ++q) o[q] = 0.0;
    for (int s = 0; s < m; ++s) {
      const double f = transposed ? Q[i64{s} * m + v] : Q[i64{v} * m + s];
      const double* x = in + i64{s} * len;
      for (int q = 0; q < len; ++q) o[q] += f * x[q];
    }
  }
}

void pairfit_print_mask(const int* mask, int nblk) { out_print_int_matrix(mask, 1, nblk, 0); }

void pairfit_print(const char* label, const double* A, int n, int m) {
  std::printf("%s\n", label);
  if (n > 0 && m > 0) out_print_matrix(A, n, m, 0);
}

// One class of the report: its mask, its vectors on the mask blocks and F
// over them.
void pairfit_class_report(const double* F, double* X, const int* r, const int* cls,
                          const int* mask, int label, int nblk, int N) {
  int m = 0;
  for (int v = 0; v < N; ++v)
    if (cls[v] == label) ++m;
  const int n = pairfit_size(r, mask, nblk);
  std::printf("i=%2d N=%2d M=%2d\n", label + 1, n, m);
  pairfit_print_mask(mask, nblk);
  double* h = mem_take_doubles(i64{n} * (n + 1) / 2 + i64{n} * m + 1);
  double* c = h + i64{n} * (n + 1) / 2;
  mbfx_packed_submatrix(F, h, r, mask, nblk);
  int at = 0;
  for (int v = 0; v < N; ++v)
    if (cls[v] == label) at += pairfit_segments(c + at, X + i64{v} * N, r, mask, nblk, 1);
  pairfit_print("c:", c, n, m);
  std::printf("h:\n");
  if (n > 0) out_print_matrix(h, n, 0, 0);
  mem(h, 0, -1);
}

// The masks and sizes of one class pair (k, j).
struct pairfit_pair {
  const int *mk = nullptr, *mj = nullptr;
  int *common = nullptr, *konly = nullptr, *jonly = nullptr;
  int nk = 0, nj = 0, lc = 0, lk = 0, lj = 0, Mk = 0, Mj = 0;
};

// The vectors of one side of a pair: the class's vectors on its own-only
// rows then the common rows, their echelon reduction and rotations.
struct pairfit_side {
  int label = 0, M = 0, len_own = 0, n = 0, rank = 0;
  const int* own = nullptr;
  double *A = nullptr, *Q = nullptr, *V = nullptr, *Vr = nullptr;
};

void pairfit_gather_side(pairfit_side& s, double* X, const int* r, const int* common,
                         const int* cls, int nblk, int N) {
  int v = 0;
  for (int q = 0; q < N; ++q) {
    if (cls[q] != s.label) continue;
    double* x = X + i64{q} * N;
    pairfit_segments(s.A + i64{v} * s.len_own, x, r, s.own, nblk, 1);
    double* col = s.V + i64{v} * s.n;
    const int at = pairfit_segments(col, x, r, s.own, nblk, 1);
    pairfit_segments(col + at, x, r, common, nblk, 1);
    ++v;
  }
}

void pairfit_scatter_side(const pairfit_side& s, double* X, const int* r, const int* common,
                          const int* cls, int nblk, int N) {
  int v = 0;
  for (int q = 0; q < N; ++q) {
    if (cls[q] != s.label) continue;
    double* x = X + i64{q} * N;
    double* col = s.V + i64{v} * s.n;
    const int at = pairfit_segments(col, x, r, s.own, nblk, 0);
    pairfit_segments(col + at, x, r, common, nblk, 0);
    ++v;
  }
}

// W (rank x L, column-major) = couplings through F of the range vectors of
// one side (over its own-only and common rows) with the new vectors Y.
void pairfit_couplings(double* W, const pairfit_side& s, const double* Fo,
                       const double* T, const double* Y, double* Rc, double* Ro, double* U, int lc,
                       int L) {
  if (s.rank < 1) return;
  for (int v = 0; v < s.rank; ++v) {
    const double* col = s.Vr + i64{v} * s.n;
    for (int q = 0; q < s.len_own; ++q) Ro[i64{v} * s.len_own + q] = col[q];
    for (int q = 0; q < lc; ++q) Rc[i64{v} * lc + q] = col[s.len_own + q];
  }
  mat_mult_blocked(Rc, T, W, s.rank, lc, L, 1.0, 0.0, -1, 1, 1);
  if (s.len_own < 1) return;
  mat_mult_blocked(Fo, Y, U, s.len_own, lc, L, 1.0, 0.0, 1, 1, 1);
  mat_mult_blocked(Ro, U, W, s.rank, s.len_own, L, 1.0, 1.0, -1, 1, 1);
}

// Steps b to h of one pair with a common block.
void pairfit_overlap(const double* F, double* X, const int* r, const int* cls,
                     const pairfit_pair& p, int k, int j, int nblk, int N) {
  pairfit_print_mask(p.common, nblk);
  pairfit_print_mask(p.konly, nblk);
  pairfit_print_mask(p.jonly, nblk);
  const int lc = p.lc, L = p.Mk + p.Mj; // L is at most the sum of the class sizes
  const int lo = p.lk > p.lj ? p.lk : p.lj;
  const int Mx = p.Mk > p.Mj ? p.Mk : p.Mj;
  const i64 need = i64{p.lk} * p.Mk + i64{p.lj} * p.Mj + i64{p.Mk} * p.Mk + i64{p.Mj} * p.Mj +
                   2 * (i64{p.nk} * p.Mk + i64{p.nj} * p.Mj) + i64{lc} * (lc + 1) / 2 +
                   i64{lc} * L * 2 + i64{L} * (L + 1) / 2 + i64{L} * L + 2 * i64{L} +
                   i64{p.lk} * lc + i64{p.lj} * lc + i64{lo} * L + i64{lc} * Mx + i64{lo} * Mx +
                   2 * i64{Mx} * L + 1;
  double* area = mem_take_doubles(need);
  double* at = area;
  const auto take = [&at](i64 n) {
    double* q = at;
    at += n;
    return q;
  };
  pairfit_side sk{k, p.Mk, p.lk, p.nk, 0, p.konly};
  pairfit_side sj{j, p.Mj, p.lj, p.nj, 0, p.jonly};
  for (pairfit_side* s : {&sk, &sj}) {
    s->A = take(i64{s->len_own} * s->M);
    s->Q = take(i64{s->M} * s->M);
    s->V = take(i64{s->n} * s->M);
    s->Vr = take(i64{s->n} * s->M);
    pairfit_gather_side(*s, X, r, p.common, cls, nblk, N);
  }
  pairfit_print("ci:", sk.A, p.lk, p.Mk);
  pairfit_print("cj:", sj.A, p.lj, p.Mj);
  sk.rank = mbfx_givens_echelon(sk.A, sk.Q, p.lk, p.Mk);
  sj.rank = mbfx_givens_echelon(sj.A, sj.Q, p.lj, p.Mj);
  std::printf("mi = %2d\n", sk.rank);
  if (p.lk > 0 && p.Mk > 0) out_print_matrix(sk.A, p.lk, p.Mk, 0);
  std::printf("mj = %2d\n", sj.rank);
  if (p.lj > 0 && p.Mj > 0) out_print_matrix(sj.A, p.lj, p.Mj, 0);
  pairfit_print("Xi:", sk.Q, p.Mk, p.Mk);
  pairfit_print("Xj:", sj.Q, p.Mj, p.Mj);
  const int dk = p.Mk - sk.rank, dj = p.Mj - sj.rank, nl = dk + dj;
  if (nl < 1) {
    mem(area, 0, -1);
    return;
  }
  // d: rotate both sides into their echelon frames.
  for (pairfit_side* s : {&sk, &sj}) pairfit_combine(s->Vr, s->V, s->Q, s->n, s->M, 0);
  // e: the common rows of the null vectors, F over them, rediagonalised.
  double* Y = take(i64{lc} * nl);
  double* Fc = take(i64{lc} * (lc + 1) / 2);
  double* T = take(i64{lc} * nl);
  double* H = take(i64{nl} * (nl + 1) / 2);
  double* U = take(i64{nl} * nl);
  double* eps = take(nl);
  double* ff = take(nl);
  int col = 0;
  for (const pairfit_side* s : {&sk, &sj})
    for (int v = s->rank; v < s->M; ++v, ++col)
      for (int q = 0; q < lc; ++q) Y[i64{col} * lc + q] = s->Vr[i64{v} * s->n + s->len_own + q];
  mbfx_packed_submatrix(F, Fc, r, p.common, nblk);
  mat_mult_blocked(Fc, Y, T, lc, lc, nl, 1.0, 0.0, 0, 1, 1);
  mat_mult_blocked(Y, T, H, nl, lc, nl, 1.0, 0.0, -1, 1, 0);
  eig_sym(H, U, eps, nl);
  for (i64 q = 0; q < i64{lc} * nl; ++q) T[q] = Y[q];
  pairfit_combine(Y, T, U, lc, nl, 0);
  pairfit_print("e:", eps, 1, nl);
  pairfit_print("C:", Y, lc, nl);
  // f: couplings with the range vectors of both classes.
  double* Fk = take(i64{p.lk} * lc);
  double* Fj = take(i64{p.lj} * lc);
  double* Uo = take(i64{lo} * nl);
  double* Rc = take(i64{lc} * Mx);
  double* Ro = take(i64{lo} * Mx);
  double* Wk = take(i64{Mx} * nl);
  double* Wj = take(i64{Mx} * nl);
  if (p.lk > 0) mbfx_rect_submatrix(F, Fk, r, p.konly, p.common, nblk);
  if (p.lj > 0) mbfx_rect_submatrix(F, Fj, r, p.jonly, p.common, nblk);
  mat_mult_blocked(Fc, Y, T, lc, lc, nl, 1.0, 0.0, 0, 1, 1);
  pairfit_couplings(Wk, sk, Fk, T, Y, Rc, Ro, Uo, lc, nl);
  pairfit_couplings(Wj, sj, Fj, T, Y, Rc, Ro, Uo, lc, nl);
  for (int l = 0; l < nl; ++l) {
    double s = 0.0;
    for (int q = 0; q < sj.rank; ++q) s += Wj[i64{l} * sj.rank + q] * Wj[i64{l} * sj.rank + q];
    for (int q = 0; q < sk.rank; ++q) s -= Wk[i64{l} * sk.rank + q] * Wk[i64{l} * sk.rank + q];
    ff[l] = s;
  }
  pairfit_print("Fi:", Wk, sk.rank, nl);
  pairfit_print("Fj:", Wj, sj.rank, nl);
  pairfit_print("ff:", ff, 1, nl);
  // g: the vectors least coupled to class j go to class k, the rest to j.
  eig_sort_vectors(Y, ff, lc, nl, 1);
  col = 0;
  for (pairfit_side* s : {&sk, &sj})
    for (int v = s->rank; v < s->M; ++v, ++col)
      for (int q = 0; q < lc; ++q) s->Vr[i64{v} * s->n + s->len_own + q] = Y[i64{col} * lc + q];
  // h: back to the class frames and into X.
  for (pairfit_side* s : {&sk, &sj}) pairfit_combine(s->V, s->Vr, s->Q, s->n, s->M, 1);
  pairfit_print("Ci:", sk.V, p.nk, p.Mk);
  pairfit_print("Cj:", sj.V, p.nj, p.Mj);
  for (const pairfit_side* s : {&sk, &sj}) pairfit_scatter_side(*s, X, r, p.common, cls, nblk, N);
  mem(area, 0, -1);
}

} // namespace

int mbfx_givens_echelon(double* A, double* Q, int m, int n) {
  if (n <= 0) return 0;
  for (int i = 0; i < n; ++i)
    for (int q = 0; q < n; ++q) Q[i64{i} * n + q] = i == q ? 1.0 : 0.0;
  if (m <= 0) return 0;
  int rank = 0;
  for (int c = 0; c < m && rank < n; ++c) {
    double* top = A + i64{rank} * m;
    for (int k = rank + 1; k < n; ++k) {
      double* row = A + i64{k} * m;
      const double t = row[c];
      if (!(std::fabs(t) > kEchelonZero)) continue;
      const double d = top[c], h = std::sqrt(d * d + t * t);
      const double cs = d / h, sn = t / h;
      vec_plane_rotate(top, row, m, sn, cs);
      vec_plane_rotate(Q + i64{rank} * n, Q + i64{k} * n, n, sn, cs);
    }
    if (std::fabs(top[c]) > kEchelonZero) ++rank;
  }
  return rank;
}

void mbfx_pair_fit(const double* F, double* X, const int* r, const int* table, int nblk, int N) {
  if (N < 1 || nblk < 1) return;
  int* cls = pairfit_take_ints(N + i64{3} * nblk);
  const int nc = mbfx_classify_rows(cls, table, nblk, N);
  std::printf("Nc = %d:\n", nc);
  out_print_int_matrix(cls, N, 1, 0);
  // The first vector of each class carries the class's mask.
  const auto first_of = [&](int label) {
    for (int v = 0; v < N; ++v)
      if (cls[v] == label) return v;
    return 0;
  };
  const auto count_of = [&](int label) {
    int m = 0;
    for (int v = 0; v < N; ++v)
      if (cls[v] == label) ++m;
    return m;
  };
  for (int i = 0; i < nc; ++i)
    pairfit_class_report(F, X, r, cls, table + i64{first_of(i)} * nblk, i, nblk, N);
  pairfit_pair p;
  p.common = cls + N;
  p.konly = p.common + nblk;
  p.jonly = p.konly + nblk;
  for (int j = 1; j < nc; ++j)
    for (int k = 0; k < j; ++k) {
      p.mk = table + i64{first_of(k)} * nblk;
      p.mj = table + i64{first_of(j)} * nblk;
      for (int b = 0; b < nblk; ++b) {
        p.common[b] = p.mk[b] & p.mj[b];
        p.konly[b] = p.mk[b] & ~p.mj[b];
        p.jonly[b] = p.mj[b] & ~p.mk[b];
      }
      p.nk = pairfit_size(r, p.mk, nblk);
      p.nj = pairfit_size(r, p.mj, nblk);
      p.lc = pairfit_size(r, p.common, nblk);
      p.lk = pairfit_size(r, p.konly, nblk);
      p.lj = pairfit_size(r, p.jonly, nblk);
      p.Mk = count_of(k);
      p.Mj = count_of(j);
      std::printf("ij=%2d,%2d N=%2d,%2d;%2d;%2d,%2d M=%2d,%2d\n", k + 1, j + 1, p.nk, p.nj, p.lc,
                  p.lk, p.lj, p.Mk, p.Mj);
      pairfit_print_mask(p.mk, nblk);
      pairfit_print_mask(p.mj, nblk);
      if (p.lc > 0) pairfit_overlap(F, X, r, cls, p, k, j, nblk, N);
    }
  mem(cls, 0, -1);
  std::fflush(stdout);
}

} // namespace talvero
