// Real <-> two-spinor transforms of shell-pair and shell-quartet blocks. The
// coupling tables are sparse (at most two nonzero entries per spinor column
// and spin), so every product skips the zero entries of the table factor.
#include "integrals/coulomb_fit/spinor_transforms.hpp"

#include "numeric/kernels/spinor_tables.hpp"
#include "numeric/linear_algebra/complex_small_blocks.hpp"
#include "runtime/memory_stack.hpp"

#include <algorithm>
#include <cstdint>

namespace talvero {

namespace {

using i64 = std::int64_t;

struct coupling {
  const double* a; // U_a(l): (2l+1) x 2(2l+1) complex
  const double* b; // U_b(l)
};

coupling coupling_of(int l) {
  coupling u{};
  spf_spin_orbit_tables(&u.a, &u.b, l);
  return u;
}

double* take_complex(i64 n) { return static_cast<double*>(mem(nullptr, 16 * n, 1)); }

// C (m x n complex) = A1^H B1 + A2^H B2, A1, A2 stored k x m (the
// coupling tables), B1, B2 k x n: the same values as
// mat_cmult_conj_small(A1, B1, C, ..., 0) then (A2, B2, C, ..., 1), in one
// pass over C. Each row of a table has at most two nonzero entries, so a row
// takes up to two terms from each product (zero entries skipped as there);
// tables with more fall back to the two products.
void conj_pair_product(double* C, const double* A1, const double* B1, const double* A2,
                       const double* B2, int m, int k, int n) {
  constexpr int kRows = 64;
  struct Term {
    int nt;         // terms: 0 ... 4
    int l[4];
    int side[4];
    double h[8];
  };
  Term rows[kRows];
  bool fits = m <= kRows;
  for (int i = 0; i < m && fits; ++i) {
    Term& t = rows[i];
    t.nt = 0;
    for (int side = 0; side < 2 && fits; ++side) {
      const double* A = side == 0 ? A1 : A2;
      int here = 0;
      for (int l = 0; l < k; ++l) {
        const double* a = A + 2 * (l + i64{i} * k);
        if (a[0] == 0.0 && a[1] == 0.0) continue;
        if (here == 2) {
          fits = false;
          break;
        }
        ++here;
        const int q = t.nt++;
        t.l[q] = 2 * l;
        t.side[q] = side;
        // conj(a), as mat_cmult_conj_small forms it for alpha = 1.
        t.h[2 * q] = 1.0 * a[0] + 0.0 * a[1];
        t.h[2 * q + 1] = 0.0 * a[0] - 1.0 * a[1];
      }
    }
  }
  if (!fits) {
    mat_cmult_conj_small(A1, B1, C, m, k, n, 1.0, 0.0, 0.0);
    mat_cmult_conj_small(A2, B2, C, m, k, n, 1.0, 0.0, 1.0);
    return;
  }
  for (i64 j = 0; j < n; ++j) {
    const double* b[2] = {B1 + 2 * j * k, B2 + 2 * j * k};
    double* c = C + 2 * j * m;
    for (int i = 0; i < m; ++i) {
      const Term& t = rows[i];
      double cr = 0.0, ci = 0.0;
      for (int q = 0; q < t.nt; ++q) {
        const double* x = b[t.side[q]] + t.l[q];
        cr += t.h[2 * q] * x[0] - t.h[2 * q + 1] * x[1];
        ci += t.h[2 * q] * x[1] + t.h[2 * q + 1] * x[0];
      }
      c[2 * i] = cr;
      c[2 * i + 1] = ci;
    }
  }
}

// Copies the dense nr x nc complex block src into rows r0.., columns c0.. of
// the column-major complex matrix dst (leading dimension ld), or back.
void put_block(double* dst, int ld, int r0, int c0, const double* src, int nr, int nc) {
  for (int c = 0; c < nc; ++c)
    for (int r = 0; r < 2 * nr; ++r)
      dst[2 * (r0 + i64{ld} * (c0 + c)) + r] = src[2 * i64{nr} * c + r];
}
void get_block(const double* src, int ld, int r0, int c0, double* dst, int nr, int nc) {
  for (int c = 0; c < nc; ++c)
    for (int r = 0; r < 2 * nr; ++r)
      dst[2 * i64{nr} * c + r] = src[2 * (r0 + i64{ld} * (c0 + c)) + r];
}

// Joins the four j blocks into the 2 w1 x 2 w2 spinor block P, or splits it.
void join_j_blocks(double* P, const double* Pmm, const double* Ppm, const double* Pmp,
                   const double* Ppp, int l1, int l2) {
  const int ld = 4 * l1 + 2;
  put_block(P, ld, 0, 0, Pmm, 2 * l1, 2 * l2);
  put_block(P, ld, 2 * l1, 0, Ppm, 2 * l1 + 2, 2 * l2);
  put_block(P, ld, 0, 2 * l2, Pmp, 2 * l1, 2 * l2 + 2);
  put_block(P, ld, 2 * l1, 2 * l2, Ppp, 2 * l1 + 2, 2 * l2 + 2);
}
void split_j_blocks(const double* P, double* Pmm, double* Ppm, double* Pmp, double* Ppp, int l1,
                    int l2) {
  const int ld = 4 * l1 + 2;
  get_block(P, ld, 0, 0, Pmm, 2 * l1, 2 * l2);
  get_block(P, ld, 2 * l1, 0, Ppm, 2 * l1 + 2, 2 * l2);
  get_block(P, ld, 0, 2 * l2, Pmp, 2 * l1, 2 * l2 + 2);
  get_block(P, ld, 2 * l1, 2 * l2, Ppp, 2 * l1 + 2, 2 * l2 + 2);
}

// P = beta P + U_a1^H G_a + U_b1^H G_b with
//   G_a = (S0 + iZ) U_a2 + (-Y - iX) U_b2,  G_b = (Y - iX) U_a2 + (S0 - iZ) U_b2,
// real S0, Z, X, Y (w1 x w2); S0 or Z (with X, Y) may be null, not both.
// G: work of 2 (w1 x 2 w2) complex.
void real_to_spinor(double* P, const double* S0, const double* Z, const double* X,
                    const double* Y, const coupling& u1, const coupling& u2, int w1, int w2,
                    double* G, double beta) {
  const int n2 = 2 * w2;
  double* Ga = G;
  double* Gb = G + 2 * i64{w1} * n2;
  double b = 0.0;
  if (S0) {
    mat_cmult_real_right(S0, u2.a, Ga, w1, w2, n2, 1.0, 0.0, b);
    mat_cmult_real_right(S0, u2.b, Gb, w1, w2, n2, 1.0, 0.0, b);
    b = 1.0;
  }
  if (Z) {
    mat_cmult_real_right(Z, u2.a, Ga, w1, w2, n2, 0.0, 1.0, b);
    mat_cmult_real_right(Z, u2.b, Gb, w1, w2, n2, 0.0, -1.0, b);
    mat_cmult_real_right(X, u2.b, Ga, w1, w2, n2, 0.0, -1.0, 1.0);
    mat_cmult_real_right(X, u2.a, Gb, w1, w2, n2, 0.0, -1.0, 1.0);
    mat_cmult_real_right(Y, u2.b, Ga, w1, w2, n2, -1.0, 0.0, 1.0);
    mat_cmult_real_right(Y, u2.a, Gb, w1, w2, n2, 1.0, 0.0, 1.0);
    b = 1.0;
  }
  mat_cmult_conj_small(u1.a, Ga, P, 2 * w1, w1, n2, 1.0, 0.0, beta);
  mat_cmult_conj_small(u1.b, Gb, P, 2 * w1, w1, n2, 1.0, 0.0, 1.0);
}

// The row loops of the batched products below with the row count fixed at
// compile time (M > 0) or given at run time (M = 0, m rows).
template <int M>
[[gnu::always_inline]] inline void real_rows(double* c, const double* a, i64 m, double hr,
                                             double hi) {
  const i64 n = M > 0 ? M : m;
  for (i64 r = 0; r < n; ++r) {
    c[2 * r] += a[r] * hr;
    c[2 * r + 1] += a[r] * hi;
  }
}
template <int M>
[[gnu::always_inline]] inline void complex_rows(double* o, const double* h, i64 m, double fr,
                                                double fi) {
  const i64 n = M > 0 ? M : m;
  for (i64 i = 0; i < n; ++i) {
    o[2 * i] += h[2 * i] * fr - h[2 * i + 1] * fi;
    o[2 * i + 1] += h[2 * i] * fi + h[2 * i + 1] * fr;
  }
}

template <int M>
void real_right_pass(const double* A, const double* B, double* C, int m, int k, int n, double ar,
                     double ai, i64 count) {
  const i64 sa = i64{m} * k, sc = 2 * i64{m} * n;
  for (i64 j = 0; j < n; ++j)
    for (i64 l = 0; l < k; ++l) {
      const double* u = B + 2 * (l + j * k);
      if (u[0] == 0.0 && u[1] == 0.0) continue;
      const double hr = ar * u[0] - ai * u[1];
      const double hi = ar * u[1] + ai * u[0];
      for (i64 i = 0; i < count; ++i)
        real_rows<M>(C + i * sc + 2 * j * m, A + i * sa + l * m, m, hr, hi);
    }
}

template <int M>
void complex_right_pass(const double* H, const double* U, double* Out, int m, int k, int n,
                        i64 count) {
  const i64 sh = 2 * i64{m} * k, so = 2 * i64{m} * n;
  for (i64 j = 0; j < n; ++j)
    for (i64 l = 0; l < k; ++l) {
      const double* u = U + 2 * (l + j * k);
      if (u[0] == 0.0 && u[1] == 0.0) continue;
      const double fr = 1.0 * u[0] - 0.0 * u[1];
      const double fi = 1.0 * u[1] + 0.0 * u[0];
      for (i64 b = 0; b < count; ++b)
        complex_rows<M>(Out + b * so + 2 * j * m, H + b * sh + 2 * l * m, m, fr, fi);
    }
}

// mat_cmult_real_right over count consecutive real m x k blocks of A into
// count consecutive complex m x n blocks of C, with one pass over the
// nonzero entries of the table B for all blocks.
void real_right_batch(const double* A, const double* B, double* C, int m, int k, int n,
                      double ar, double ai, double beta, i64 count) {
  const i64 size = 2 * i64{m} * n * count;
  if (beta == 0.0)
    for (i64 q = 0; q < size; ++q) C[q] = 0.0;
  else if (beta != 1.0)
    for (i64 q = 0; q < size; ++q) C[q] *= beta;
  switch (m) {
  case 1: real_right_pass<1>(A, B, C, m, k, n, ar, ai, count); return;
  case 3: real_right_pass<3>(A, B, C, m, k, n, ar, ai, count); return;
  case 5: real_right_pass<5>(A, B, C, m, k, n, ar, ai, count); return;
  case 7: real_right_pass<7>(A, B, C, m, k, n, ar, ai, count); return;
  default: real_right_pass<0>(A, B, C, m, k, n, ar, ai, count); return;
  }
}

// Out (m x n complex) = beta Out + H U over count consecutive complex m x k
// blocks of H into count consecutive m x n blocks of Out, with one pass over
// the nonzero entries of the coupling table U (k x n complex) for all blocks.
void complex_right_batch(const double* H, const double* U, double* Out, int m, int k, int n,
                         double beta, i64 count) {
  const i64 size = 2 * i64{m} * n * count;
  if (beta == 0.0)
    for (i64 q = 0; q < size; ++q) Out[q] = 0.0;
  else if (beta != 1.0)
    for (i64 q = 0; q < size; ++q) Out[q] *= beta;
  switch (m) {
  case 1: complex_right_pass<1>(H, U, Out, m, k, n, count); return;
  case 3: complex_right_pass<3>(H, U, Out, m, k, n, count); return;
  case 5: complex_right_pass<5>(H, U, Out, m, k, n, count); return;
  case 7: complex_right_pass<7>(H, U, Out, m, k, n, count); return;
  default: complex_right_pass<0>(H, U, Out, m, k, n, count); return;
  }
}

} // namespace

void int2e_spinor_block_transform(double* Pmm, double* Ppm, double* Pmp, double* Ppp, double* Z,
                                  double* X, double* Y, int l1, int l2, int direction) {
  const int w1 = 2 * l1 + 1, w2 = 2 * l2 + 1;
  const coupling u1 = coupling_of(l1), u2 = coupling_of(l2);
  const i64 np = 4 * i64{w1} * w2;
  double* P = take_complex(np + 2 * i64{w1} * w2 * 2);
  double* T = P + 2 * np;
  join_j_blocks(P, Pmm, Ppm, Pmp, Ppp, l1, l2);
  if (direction <= 0) {
    // T = U_s(l1) P, then Re(alpha T U_t(l2)^H) into Z, X, Y.
    mat_cmult_small(u1.a, P, T, w1, 2 * w1, 2 * w2, 1.0, 0.0, 0.0);
    mat_cmult_real_part(T, u2.a, Z, w1, 2 * w2, w2, 0.0, -1.0, 0.0);
    mat_cmult_real_part(T, u2.b, Y, w1, 2 * w2, w2, -1.0, 0.0, 0.0);
    mat_cmult_real_part(T, u2.b, X, w1, 2 * w2, w2, 0.0, 1.0, 0.0);
    mat_cmult_small(u1.b, P, T, w1, 2 * w1, 2 * w2, 1.0, 0.0, 0.0);
    mat_cmult_real_part(T, u2.b, Z, w1, 2 * w2, w2, 0.0, 1.0, 1.0);
    mat_cmult_real_part(T, u2.a, Y, w1, 2 * w2, w2, 1.0, 0.0, 1.0);
    mat_cmult_real_part(T, u2.a, X, w1, 2 * w2, w2, 0.0, 1.0, 1.0);
  } else {
    // T holds G_a and G_b (w1 x 2 w2 each).
    real_to_spinor(P, nullptr, Z, X, Y, u1, u2, w1, w2, T, 1.0);
    split_j_blocks(P, Pmm, Ppm, Pmp, Ppp, l1, l2);
  }
  mem(P, 0, -1);
}

void int2e_spinor_blocks_from_real(double* out, const double* S0, const double* Z,
                                   const double* X, const double* Y, int l1, int l2, int count) {
  if (count < 1) return;
  const int w1 = 2 * l1 + 1, w2 = 2 * l2 + 1;
  const i64 nb = i64{w1} * w2, np = 4 * nb;
  const coupling u1 = coupling_of(l1), u2 = coupling_of(l2);
  const int ncomp = Z ? 4 : 1;
  // Real component blocks (4 nb), spinor block (np complex), G (2 x 2 nb complex).
  double* R = static_cast<double*>(mem(nullptr, 8 * (4 * nb + 2 * np + 8 * nb), 1));
  double* P = R + 4 * nb;
  double* G = P + 2 * np;
  const double* in[4] = {S0, Z, X, Y};
  for (int i = 0; i < count; ++i) {
    for (int k = 0; k < ncomp; ++k)
      for (i64 e = 0; e < nb; ++e) R[k * nb + e] = in[k][i + e * count];
    real_to_spinor(P, R, Z ? R + nb : nullptr, R + 2 * nb, R + 3 * nb, u1, u2, w1, w2, G, 0.0);
    for (i64 e = 0; e < np; ++e) {
      out[2 * (i + e * count)] = P[2 * e];
      out[2 * (i + e * count) + 1] = P[2 * e + 1];
    }
  }
  mem(R, 0, -1);
}

void int2e_spinor_bra_transform(double* out, const double* S0, const double* Z, const double* X,
                                const double* Y, int l1, int l2, int count) {
  if (out == nullptr || count < 1) return;
  const int w1 = 2 * l1 + 1, w2 = 2 * l2 + 1, n2 = 2 * w2;
  const coupling u1 = coupling_of(l1), u2 = coupling_of(l2);
  // All count blocks at once: G_a, G_b hold w1 x 2 w2 complex per block, so
  // each is one w1 x (2 w2 count) matrix and the left products run once.
  const i64 ng = i64{w1} * n2 * count;
  double* G = take_complex(2 * ng);
  double* Ga = G;
  double* Gb = G + 2 * ng;
  double b = 0.0;
  if (S0) {
    real_right_batch(S0, u2.a, Ga, w1, w2, n2, 1.0, 0.0, b, count);
    real_right_batch(S0, u2.b, Gb, w1, w2, n2, 1.0, 0.0, b, count);
    b = 1.0;
  }
  if (Z) {
    real_right_batch(Z, u2.a, Ga, w1, w2, n2, 0.0, 1.0, b, count);
    real_right_batch(Z, u2.b, Gb, w1, w2, n2, 0.0, -1.0, b, count);
    real_right_batch(X, u2.b, Ga, w1, w2, n2, 0.0, -1.0, 1.0, count);
    real_right_batch(X, u2.a, Gb, w1, w2, n2, 0.0, -1.0, 1.0, count);
    real_right_batch(Y, u2.b, Ga, w1, w2, n2, -1.0, 0.0, 1.0, count);
    real_right_batch(Y, u2.a, Gb, w1, w2, n2, 1.0, 0.0, 1.0, count);
  }
  const int cols = static_cast<int>(i64{n2} * count);
  conj_pair_product(out, u1.a, Ga, u1.b, Gb, 2 * w1, w1, cols);
  mem(G, 0, -1);
}

void int2e_spinor_ket_transform(double* out, const double* A0, const double* AZ, const double* AX,
                                const double* AY, int l1, int l2, int count) {
  if (count < 1) return;
  const int w1 = 2 * l1 + 1, w2 = 2 * l2 + 1, n2 = 2 * w2;
  const i64 nb = i64{w1} * w2, np = 4 * nb, all = nb * count;
  const coupling u1 = coupling_of(l1), u2 = coupling_of(l2);
  const int ncomp = AZ ? 4 : 1;
  // All count blocks at once, each contiguous: the complex components C
  // (4 nb per block), the spin blocks M (M_aa, M_ab, M_ba, M_bb), G_a, G_b
  // (w1 x 2 w2 each) and the spinor blocks P (np).
  double* C = take_complex(4 * all + 4 * all + 4 * all + np * count);
  double* M = C + 8 * all;
  double* Ga = M + 8 * all;
  double* Gb = Ga + 4 * all;
  double* P = Gb + 4 * all;
  const double* in[4] = {A0, AZ, AX, AY};
  for (int k = 0; k < ncomp; ++k)
    for (i64 i = 0; i < count; ++i)
      for (i64 e = 0; e < nb; ++e) {
        C[2 * (k * all + i * nb + e)] = in[k][2 * (i + e * count)];
        C[2 * (k * all + i * nb + e) + 1] = in[k][2 * (i + e * count) + 1];
      }
  const i64 rows = 2 * i64{count};
  for (int conj = 0; conj < 2; ++conj) {
    if (conj)
      for (i64 e = 0; e < ncomp * all; ++e) C[2 * e + 1] = -C[2 * e + 1];
    if (!AZ) {
      complex_right_batch(C, u2.a, Ga, w1, w2, n2, 0.0, count);
      complex_right_batch(C, u2.b, Gb, w1, w2, n2, 0.0, count);
    } else {
      double* Maa = M;
      double* Mab = M + 2 * all;
      double* Mba = M + 4 * all;
      double* Mbb = M + 6 * all;
      const double* S0 = C;
      const double* Z = C + 2 * all;
      const double* X = C + 4 * all;
      const double* Y = C + 6 * all;
      for (i64 q = 0; q < all; ++q) {
        const double sr = S0[2 * q], si = S0[2 * q + 1];
        const double zr = Z[2 * q], zi = Z[2 * q + 1];
        const double xr = X[2 * q], xi = X[2 * q + 1];
        const double yr = Y[2 * q], yi = Y[2 * q + 1];
        // i z = (-zi, zr), i x = (-xi, xr)
        Maa[2 * q] = sr - zi;
        Maa[2 * q + 1] = si + zr;
        Mbb[2 * q] = sr + zi;
        Mbb[2 * q + 1] = si - zr;
        Mab[2 * q] = -yr + xi;
        Mab[2 * q + 1] = -yi - xr;
        Mba[2 * q] = yr + xi;
        Mba[2 * q + 1] = yi - xr;
      }
      complex_right_batch(Maa, u2.a, Ga, w1, w2, n2, 0.0, count);
      complex_right_batch(Mab, u2.b, Ga, w1, w2, n2, 1.0, count);
      complex_right_batch(Mba, u2.a, Gb, w1, w2, n2, 0.0, count);
      complex_right_batch(Mbb, u2.b, Gb, w1, w2, n2, 1.0, count);
    }
    const int cols = static_cast<int>(i64{n2} * count);
    conj_pair_product(P, u1.a, Ga, u1.b, Gb, 2 * w1, w1, cols);
    for (i64 i = 0; i < count; ++i) {
      const i64 r = 2 * i + conj;
      const double* p = P + 2 * i * np;
      for (i64 e = 0; e < np; ++e) {
        out[2 * (r + e * rows)] = p[2 * e];
        out[2 * (r + e * rows) + 1] = p[2 * e + 1];
      }
    }
  }
  mem(C, 0, -1);
}

void int2e_spinor_eri_transform(double* out, const double* const* blocks, int l1, int l2, int l3,
                                int l4) {
  const i64 A = 4 * i64{2 * l1 + 1} * (2 * l2 + 1);
  const int k34 = (2 * l3 + 1) * (2 * l4 + 1);
  const int ngroup = blocks[4] ? 4 : 1;
  double* B = take_complex(4 * A * k34);
  double* Bg[4] = {B, nullptr, nullptr, nullptr};
  for (int g = 0; g < ngroup; ++g) {
    Bg[g] = B + 2 * g * A * k34;
    const double* const* grp = blocks + 4 * g;
    int2e_spinor_bra_transform(Bg[g], grp[0], grp[1], grp[2], grp[3], l1, l2, k34);
  }
  int2e_spinor_ket_transform(out, Bg[0], Bg[1], Bg[2], Bg[3], l3, l4, static_cast<int>(A));
  mem(B, 0, -1);
}

namespace {

// M_st = U_s(l1) P U_t(l2)^H for the complex 2 w1 x 2 w2 block P: Maa, Mab,
// Mba, Mbb one after another (w1 x w2 complex each). T: w1 x 2 w2 complex.
void spinor_to_spin_blocks(double* M, const double* P, const coupling& u1, const coupling& u2,
                           int w1, int w2, double* T) {
  const i64 nb = i64{w1} * w2;
  mat_cmult_small(u1.a, P, T, w1, 2 * w1, 2 * w2, 1.0, 0.0, 0.0);
  mat_cmult_conj_right(T, u2.a, M, w1, 2 * w2, w2, 1.0, 0.0, 0.0);
  mat_cmult_conj_right(T, u2.b, M + 2 * nb, w1, 2 * w2, w2, 1.0, 0.0, 0.0);
  mat_cmult_small(u1.b, P, T, w1, 2 * w1, 2 * w2, 1.0, 0.0, 0.0);
  mat_cmult_conj_right(T, u2.a, M + 4 * nb, w1, 2 * w2, w2, 1.0, 0.0, 0.0);
  mat_cmult_conj_right(T, u2.b, M + 6 * nb, w1, 2 * w2, w2, 1.0, 0.0, 0.0);
}

} // namespace

void int2e_spinor_ket_adjoint(double* out, const double* in, int l3, int l4, int count,
                              int ngroup) {
  const int w3 = 2 * l3 + 1, w4 = 2 * l4 + 1;
  const i64 n34 = i64{w3} * w4, E = 4 * n34, A = count;
  const coupling u3 = coupling_of(l3), u4 = coupling_of(l4);
  // Complex: one spinor block, the spin blocks, the product work.
  double* P = take_complex(E + 4 * n34 + 2 * n34);
  double* M = P + 2 * E;
  double* T = M + 8 * n34;
  const i64 rows = 2 * A;
  for (i64 i = 0; i < A; ++i)
    for (int q = 0; q < 2; ++q) {
      for (i64 e = 0; e < E; ++e) {
        P[2 * e] = in[2 * (2 * i + q + e * rows)];
        P[2 * e + 1] = in[2 * (2 * i + q + e * rows) + 1];
      }
      spinor_to_spin_blocks(M, P, u3, u4, w3, w4, T);
      const double sign = q == 0 ? 1.0 : -1.0; // the q = 1 half enters conjugated
      const double* Maa = M;
      const double* Mab = M + 2 * n34;
      const double* Mba = M + 4 * n34;
      const double* Mbb = M + 6 * n34;
      for (i64 x = 0; x < n34; ++x) {
        const double ar = Maa[2 * x], ai = Maa[2 * x + 1], br = Mbb[2 * x], bi = Mbb[2 * x + 1];
        const double pr = Mab[2 * x], pi = Mab[2 * x + 1], qr = Mba[2 * x], qi = Mba[2 * x + 1];
        // scalar M_aa + M_bb, z -i (M_aa - M_bb), x i (M_ab + M_ba), y M_ba - M_ab
        const double c[8] = {ar + br, ai + bi, ai - bi, br - ar,
                             -(pi + qi), pr + qr, qr - pr, qi - pi};
        for (int g = 0; g < ngroup; ++g) {
          double* d = out + 2 * ((g * n34 + x) * A + i);
          if (q == 0) {
            d[0] = c[2 * g];
            d[1] = c[2 * g + 1];
          } else {
            d[0] += c[2 * g];
            d[1] += sign * c[2 * g + 1];
          }
        }
      }
    }
  mem(P, 0, -1);
}

void int2e_spinor_bra_adjoint(double* S0, double* Z, double* X, double* Y, const double* in,
                              int l1, int l2, int count) {
  const int w1 = 2 * l1 + 1, w2 = 2 * l2 + 1;
  const i64 n12 = i64{w1} * w2, A = 4 * n12;
  const coupling u1 = coupling_of(l1), u2 = coupling_of(l2);
  double* M = take_complex(4 * n12 + 2 * n12);
  double* T = M + 8 * n12;
  for (i64 x = 0; x < count; ++x) {
    spinor_to_spin_blocks(M, in + 2 * x * A, u1, u2, w1, w2, T);
    const double* Maa = M;
    const double* Mab = M + 2 * n12;
    const double* Mba = M + 4 * n12;
    const double* Mbb = M + 6 * n12;
    for (i64 y = 0; y < n12; ++y) {
      const i64 at = x * n12 + y;
      S0[at] = Maa[2 * y] + Mbb[2 * y];
      if (Z == nullptr) continue;
      Z[at] = Maa[2 * y + 1] - Mbb[2 * y + 1];
      X[at] = -Mab[2 * y + 1] - Mba[2 * y + 1];
      Y[at] = Mba[2 * y] - Mab[2 * y];
    }
  }
  mem(M, 0, -1);
}

void mat_spinor_block_adjoint(const double* in, double* const* out, int l1, int l2, int l3,
                              int l4) {
  const i64 n12 = i64{2 * l1 + 1} * (2 * l2 + 1), n34 = i64{2 * l3 + 1} * (2 * l4 + 1);
  const i64 A = 4 * n12;
  const int ngroup = out[4] ? 4 : 1;
  double* B = take_complex(ngroup * n34 * A);
  int2e_spinor_ket_adjoint(B, in, l3, l4, static_cast<int>(A), ngroup);
  for (int g = 0; g < ngroup; ++g) {
    double* const* o = out + 4 * g;
    int2e_spinor_bra_adjoint(o[0], o[1], o[2], o[3], B + 2 * g * n34 * A, l1, l2,
                             static_cast<int>(n34));
  }
  mem(B, 0, -1);
}

} // namespace talvero
