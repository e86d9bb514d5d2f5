// Real <-> two-spinor transforms of shell-pair and shell-quartet blocks. The
// coupling tables are sparse (at most two nonzero entries per spinor column
// and spin), so every product skips the zero entries of the table factor.
#include "integrals/coulomb_fit/spinor_transforms.hpp"

#include "integrals/eri/eri_kernels.hpp"
#include "numeric/kernels/spinor_tables.hpp"
#include "numeric/linear_algebra/complex_small_blocks.hpp"
#include "numeric/linear_algebra/two_lane.hpp"
#include "runtime/memory_stack.hpp"

#include <algorithm>
#include <cstdint>
#include <immintrin.h>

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
// takes exactly two terms from each product, padded with zero weights (an
// exact zero added leaves the sum unchanged); tables with more fall back to
// the two products. A term is h x = h_re x + (-h_im, h_im) swap(x) in
// two-lane form.
struct conj_term {
  int l[4]; // offsets into the column: side 0 terms first, then side 1
  v2d hr[4], hi[4];
};

// The columns a product forms: in each of count blocks of n columns, the
// columns c0, c0 + step, ... below c1.
struct column_blocks {
  i64 n, count;
  int c0, c1, step;
};

#pragma GCC push_options
#pragma GCC target("avx2")
// The column loop of conj_pair_product with rows i and i + 1 (m even) in
// one 256-bit register: each lane forms its row's terms and sums in the
// same order, so C gets the same values.
[[gnu::always_inline]] inline __m128d two_lane_of(const v2d& x) {
  return _mm_loadu_pd(reinterpret_cast<const double*>(&x));
}
// The terms of rows i (low half) and i + 1 (high half) with their factors
// in 256-bit form, set up once for all columns; n0 and n1: the terms of
// side 0 and side 1 that some row of the pair uses (the others have zero
// weights in both rows).
struct conj_term_pair {
  int l0[4], l1[4];
  __m256d hr[4], hi[4];
  int n0, n1;
};
// Term q of a row pair on column b.
[[gnu::always_inline]] inline __m256d pair_term(const conj_term_pair& p, int q, const double* b) {
  const __m256d v = _mm256_loadu2_m128d(b + p.l1[q], b + p.l0[q]);
  return _mm256_add_pd(_mm256_mul_pd(p.hr[q], v),
                       _mm256_mul_pd(p.hi[q], _mm256_permute_pd(v, 0x5)));
}
// The columns of one row pair with the N0 and N1 terms it uses, summed in
// the order of the four-term sum; the terms left out are zero products.
template <int N0, int N1>
void conj_pair_rows(double* c, const conj_term_pair& p, const double* B1, const double* B2,
                    i64 ldb, i64 ldc, const column_blocks& cols) {
  static_assert(N0 + N1 > 0);
  for (i64 blk = 0; blk < cols.count; ++blk)
    for (i64 j = blk * cols.n + cols.c0; j < blk * cols.n + cols.c1; j += cols.step) {
      const double* b1 = B1 + j * ldb;
      const double* b2 = B2 + j * ldb;
      __m256d acc = N0 > 0 ? pair_term(p, 0, b1) : pair_term(p, 2, b2);
      if constexpr (N0 > 1) acc = _mm256_add_pd(acc, pair_term(p, 1, b1));
      if constexpr (N0 > 0 && N1 > 0) acc = _mm256_add_pd(acc, pair_term(p, 2, b2));
      if constexpr (N1 > 1) acc = _mm256_add_pd(acc, pair_term(p, 3, b2));
      _mm256_storeu_pd(c + j * ldc, acc);
    }
}
void conj_pair_columns_wide(double* C, const conj_term* rows, const double* B1, const double* B2,
                            int m, int k, const column_blocks& cols, int r0, int r1) {
  const auto used = [](const v2d& hr, const v2d& hi) {
    return hr[0] != 0.0 || hr[1] != 0.0 || hi[0] != 0.0 || hi[1] != 0.0;
  };
  for (int i = r0; i < r1; i += 2) {
    const conj_term& t0 = rows[i];
    const conj_term& t1 = rows[i + 1];
    conj_term_pair p;
    int nq[2] = {0, 0};
    for (int q = 0; q < 4; ++q) {
      p.l0[q] = t0.l[q];
      p.l1[q] = t1.l[q];
      p.hr[q] = _mm256_set_m128d(two_lane_of(t1.hr[q]), two_lane_of(t0.hr[q]));
      p.hi[q] = _mm256_set_m128d(two_lane_of(t1.hi[q]), two_lane_of(t0.hi[q]));
      // Terms fill each side from its first slot, so the used ones lead.
      if (used(t0.hr[q], t0.hi[q]) || used(t1.hr[q], t1.hi[q])) nq[q / 2] = q % 2 + 1;
    }
    double* c = C + 2 * i;
    const i64 ldb = 2 * i64{k}, ldc = 2 * i64{m};
    switch (3 * nq[0] + nq[1]) {
    case 1: conj_pair_rows<0, 1>(c, p, B1, B2, ldb, ldc, cols); break;
    case 2: conj_pair_rows<0, 2>(c, p, B1, B2, ldb, ldc, cols); break;
    case 3: conj_pair_rows<1, 0>(c, p, B1, B2, ldb, ldc, cols); break;
    case 4: conj_pair_rows<1, 1>(c, p, B1, B2, ldb, ldc, cols); break;
    case 5: conj_pair_rows<1, 2>(c, p, B1, B2, ldb, ldc, cols); break;
    case 6: conj_pair_rows<2, 0>(c, p, B1, B2, ldb, ldc, cols); break;
    case 7: conj_pair_rows<2, 1>(c, p, B1, B2, ldb, ldc, cols); break;
    default: conj_pair_rows<2, 2>(c, p, B1, B2, ldb, ldc, cols); break;
    }
  }
}
#pragma GCC pop_options

// The terms of every row of A1^H B1 + A2^H B2 for the tables A1, A2 (k x m),
// built once per pair of tables; fits false when some row of a table has
// more than two nonzero entries (or m is above kRows).
struct conj_rows {
  static constexpr int kRows = 64;
  const double* A1 = nullptr;
  const double* A2 = nullptr;
  int m = 0, k = 0;
  bool fits = false;
  conj_term rows[kRows];
};
const conj_rows& conj_rows_of(const double* A1, const double* A2, int m, int k) {
  static conj_rows cache[20]; // the tables of l = 0 ... 9, with room
  static int used = 0;
  for (int c = 0; c < used; ++c)
    if (cache[c].A1 == A1 && cache[c].A2 == A2 && cache[c].m == m && cache[c].k == k)
      return cache[c];
  conj_rows& r = cache[used < 20 ? used++ : 19];
  r.A1 = A1;
  r.A2 = A2;
  r.m = m;
  r.k = k;
  using Term = conj_term;
  Term* rows = r.rows;
  bool fits = m <= conj_rows::kRows;
  for (int i = 0; i < m && fits; ++i) {
    Term& t = rows[i];
    for (int side = 0; side < 2 && fits; ++side) {
      const double* A = side == 0 ? A1 : A2;
      int here = 0;
      for (int q = 2 * side; q < 2 * side + 2; ++q) {
        t.l[q] = 0;
        t.hr[q] = v2d{0.0, 0.0};
        t.hi[q] = v2d{0.0, 0.0};
      }
      for (int l = 0; l < k; ++l) {
        const double* a = A + 2 * (l + i64{i} * k);
        if (a[0] == 0.0 && a[1] == 0.0) continue;
        if (here == 2) {
          fits = false;
          break;
        }
        const int q = 2 * side + here++;
        t.l[q] = 2 * l;
        // conj(a), as mat_cmult_conj_small forms it for alpha = 1.
        const double hr = 1.0 * a[0] + 0.0 * a[1];
        const double hi = 0.0 * a[0] - 1.0 * a[1];
        t.hr[q] = v2d{hr, hr};
        t.hi[q] = v2d{-hi, hi};
      }
    }
  }
  r.fits = fits;
  return r;
}

// Rows r0 .. r1 - 1 of the columns cols (the other elements of C are not
// formed, or formed as by the whole product).
void conj_pair_product(double* C, const double* A1, const double* B1, const double* A2,
                       const double* B2, int m, int k, const column_blocks& cols, int r0,
                       int r1) {
  using Term = conj_term;
  const conj_rows& cr = conj_rows_of(A1, A2, m, k);
  const Term* rows = cr.rows;
  const bool fits = cr.fits;
  if (!fits) {
    const int n = static_cast<int>(cols.n * cols.count);
    mat_cmult_conj_small(A1, B1, C, m, k, n, 1.0, 0.0, 0.0);
    mat_cmult_conj_small(A2, B2, C, m, k, n, 1.0, 0.0, 1.0);
    return;
  }
  if (m % 2 == 0 && r0 % 2 == 0 && r1 % 2 == 0 && int2e_wide_kernels_in_use()) {
    conj_pair_columns_wide(C, rows, B1, B2, m, k, cols, r0, r1);
    return;
  }
  const auto term = [](const double* x, const v2d& hr, const v2d& hi) {
    const v2d v = load2(x);
    return hr * v + hi * __builtin_shufflevector(v, v, 1, 0);
  };
  for (i64 blk = 0; blk < cols.count; ++blk)
    for (i64 j = blk * cols.n + cols.c0; j < blk * cols.n + cols.c1; j += cols.step) {
      const double* b1 = B1 + 2 * j * k;
      const double* b2 = B2 + 2 * j * k;
      double* c = C + 2 * j * m;
      for (int i = r0; i < r1; ++i) {
        const Term& t = rows[i];
        v2d acc = term(b1 + t.l[0], t.hr[0], t.hi[0]);
        acc += term(b1 + t.l[1], t.hr[1], t.hi[1]);
        acc += term(b2 + t.l[2], t.hr[2], t.hi[2]);
        acc += term(b2 + t.l[3], t.hr[3], t.hi[3]);
        store2(c + 2 * i, acc);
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

// The row loop of the batched product below with the row count fixed at
// compile time (M > 0) or given at run time (M = 0, m rows).
template <int M>
[[gnu::always_inline]] inline void real_rows(double* c, const double* a, i64 m, double hr,
                                             double hi) {
  const i64 n = M > 0 ? M : m;
  const v2d h = {hr, hi};
  for (i64 r = 0; r < n; ++r) store2(c + 2 * r, load2(c + 2 * r) + v2d{a[r], a[r]} * h);
}
// The nonzero entries of a coupling table (k x n complex, column-major),
// column by column in rising row order; built once per table.
struct sparse_columns {
  static constexpr int kEntries = 38 * 19; // the largest table (l = 9)
  const double* table = nullptr;
  int start[39] = {};
  int row[kEntries] = {};
  double re[kEntries] = {}, im[kEntries] = {};
};

// The tables of l = 0 ... 9, two spins each.
const sparse_columns& sparse_of(const double* B, int k, int n) {
  static sparse_columns cache[20];
  static int used = 0;
  for (int c = 0; c < used; ++c)
    if (cache[c].table == B) return cache[c];
  sparse_columns& s = cache[used < 20 ? used++ : 19];
  s.table = B;
  int e = 0;
  for (int j = 0; j < n; ++j) {
    s.start[j] = e;
    for (int l = 0; l < k; ++l) {
      const double* u = B + 2 * (l + i64{j} * k);
      if (u[0] == 0.0 && u[1] == 0.0) continue;
      s.row[e] = l;
      s.re[e] = u[0];
      s.im[e] = u[1];
      ++e;
    }
  }
  s.start[n] = e;
  return s;
}

template <int M>
void real_right_pass(const double* A, const sparse_columns& B, double* C, int m, int k, int n,
                     double ar, double ai, i64 count, int step, int c0, int c1) {
  const i64 sa = i64{m} * k, sc = 2 * i64{m} * n;
  for (i64 j = c0; j < c1; j += step)
    for (int e = B.start[j]; e < B.start[j + 1]; ++e) {
      const i64 l = B.row[e];
      const double hr = ar * B.re[e] - ai * B.im[e];
      const double hi = ar * B.im[e] + ai * B.re[e];
      for (i64 i = 0; i < count; ++i)
        real_rows<M>(C + i * sc + 2 * j * m, A + i * sa + l * m, m, hr, hi);
    }
}

#pragma GCC push_options
#pragma GCC target("avx2")
// real_right_pass with two rows of C in one 256-bit register,
// [a_r a_r a_(r+1) a_(r+1)] [h_re h_im h_re h_im]: element-wise, the same
// values.
template <int M>
void real_right_pass_wide(const double* A, const sparse_columns& B, double* C, int m, int k,
                          int n, double ar, double ai, i64 count, int step, int c0, int c1) {
  const i64 sa = i64{m} * k, sc = 2 * i64{m} * n;
  const i64 rows = M > 0 ? M : m;
  for (i64 j = c0; j < c1; j += step)
    for (int e = B.start[j]; e < B.start[j + 1]; ++e) {
      const i64 l = B.row[e];
      const double hr = ar * B.re[e] - ai * B.im[e];
      const double hi = ar * B.im[e] + ai * B.re[e];
      const __m256d h4 = _mm256_setr_pd(hr, hi, hr, hi);
      const __m128d h2 = _mm_setr_pd(hr, hi);
      for (i64 i = 0; i < count; ++i) {
        double* c = C + i * sc + 2 * j * m;
        const double* a = A + i * sa + l * m;
        i64 r = 0;
        for (; r + 2 <= rows; r += 2) {
          const __m256d a4 =
              _mm256_permute4x64_pd(_mm256_castpd128_pd256(_mm_loadu_pd(a + r)), 0x50);
          _mm256_storeu_pd(c + 2 * r,
                           _mm256_add_pd(_mm256_loadu_pd(c + 2 * r), _mm256_mul_pd(a4, h4)));
        }
        if (r < rows)
          _mm_storeu_pd(c + 2 * r,
                        _mm_add_pd(_mm_loadu_pd(c + 2 * r), _mm_mul_pd(_mm_set1_pd(a[r]), h2)));
      }
    }
}

// One term of a fused right product: a real source block set and the
// table whose nonzero entries it takes, times alpha = ar + i ai.
struct right_source {
  const double* A;
  const sparse_columns* B;
  double ar, ai;
};

// C = sum over sources s of alpha_s A_s B_s, over count blocks (step 2: the
// even columns only), every element summed in a register in the order of
// the separate passes of real_right_pass_wide from a cleared C (sources in
// turn, each table column's entries in rising row order), so each element
// takes the same operations in the same order and C the same values, in
// one store per element instead of a load and store per term.
template <int M>
void real_right_fused_wide(double* C, const right_source* src, int nsrc, int m, int k, int n,
                           i64 count, int step, int c0, int c1) {
  constexpr int kTerms = 4 * 19; // four sources of the largest table column
  const i64 sa = i64{m} * k, sc = 2 * i64{m} * n;
  const i64 rows = M > 0 ? M : m;
  const double* at[kTerms];
  __m256d h4[kTerms];
  for (i64 j = c0; j < c1; j += step) {
    int nt = 0;
    for (int q = 0; q < nsrc; ++q) {
      const sparse_columns& B = *src[q].B;
      const double ar = src[q].ar, ai = src[q].ai;
      for (int e = B.start[j]; e < B.start[j + 1]; ++e) {
        const double hr = ar * B.re[e] - ai * B.im[e];
        const double hi = ar * B.im[e] + ai * B.re[e];
        at[nt] = src[q].A + i64{B.row[e]} * m;
        h4[nt] = _mm256_setr_pd(hr, hi, hr, hi);
        ++nt;
      }
    }
    for (i64 i = 0; i < count; ++i) {
      double* c = C + i * sc + 2 * j * m;
      const i64 off = i * sa;
      i64 r = 0;
      for (; r + 2 <= rows; r += 2) {
        __m256d acc = _mm256_setzero_pd();
        for (int t = 0; t < nt; ++t) {
          const __m256d a4 =
              _mm256_permute4x64_pd(_mm256_castpd128_pd256(_mm_loadu_pd(at[t] + off + r)), 0x50);
          acc = _mm256_add_pd(acc, _mm256_mul_pd(a4, h4[t]));
        }
        _mm256_storeu_pd(c + 2 * r, acc);
      }
      if (r < rows) {
        __m128d acc = _mm_setzero_pd();
        for (int t = 0; t < nt; ++t)
          acc = _mm_add_pd(acc, _mm_mul_pd(_mm_set1_pd(at[t][off + r]),
                                           _mm256_castpd256_pd128(h4[t])));
        _mm_storeu_pd(c + 2 * r, acc);
      }
    }
  }
}
#pragma GCC pop_options

// mat_cmult_real_right over count consecutive real m x k blocks of A into
// count consecutive complex m x n blocks of C, with one pass over the
// nonzero entries of the table B for all blocks; step 2: the even columns
// of C only (the odd ones are not touched).
void real_right_batch(const double* A, const double* B, double* C, int m, int k, int n,
                      double ar, double ai, double beta, i64 count, int step, int c0, int c1) {
  if (beta != 1.0) {
    const i64 col = 2 * i64{m}; // doubles of one column
    if (step == 1 && beta == 0.0) {
      std::fill(C, C + col * n * count, 0.0);
    } else {
      for (i64 c = 0; c < n * count; c += step) {
        double* x = C + c * col;
        if (beta == 0.0)
          std::fill(x, x + col, 0.0);
        else
          for (i64 q = 0; q < col; ++q) x[q] *= beta;
      }
    }
  }
  const sparse_columns& sp = sparse_of(B, k, n);
  if (m > 1 && int2e_wide_kernels_in_use()) {
    switch (m) {
    case 3: real_right_pass_wide<3>(A, sp, C, m, k, n, ar, ai, count, step, c0, c1); return;
    case 5: real_right_pass_wide<5>(A, sp, C, m, k, n, ar, ai, count, step, c0, c1); return;
    case 7: real_right_pass_wide<7>(A, sp, C, m, k, n, ar, ai, count, step, c0, c1); return;
    default: real_right_pass_wide<0>(A, sp, C, m, k, n, ar, ai, count, step, c0, c1); return;
    }
  }
  switch (m) {
  case 1: real_right_pass<1>(A, sp, C, m, k, n, ar, ai, count, step, c0, c1); return;
  case 3: real_right_pass<3>(A, sp, C, m, k, n, ar, ai, count, step, c0, c1); return;
  case 5: real_right_pass<5>(A, sp, C, m, k, n, ar, ai, count, step, c0, c1); return;
  case 7: real_right_pass<7>(A, sp, C, m, k, n, ar, ai, count, step, c0, c1); return;
  default: real_right_pass<0>(A, sp, C, m, k, n, ar, ai, count, step, c0, c1); return;
  }
}

// G_a and G_b of int2e_spinor_bra_transform: the right products of the
// real components by the coupling tables of l2, summed per spin. With the
// 256-bit kernels one fused pass each (the same values as the separate
// passes).
void right_products(double* Ga, double* Gb, const double* S0, const double* Z, const double* X,
                    const double* Y, const coupling& u2, int w1, int w2, i64 count, int step,
                    int c0, int c1) {
  const int n2 = 2 * w2;
  if (!int2e_wide_kernels_in_use()) {
    double b = 0.0;
    if (S0) {
      real_right_batch(S0, u2.a, Ga, w1, w2, n2, 1.0, 0.0, b, count, step, c0, c1);
      real_right_batch(S0, u2.b, Gb, w1, w2, n2, 1.0, 0.0, b, count, step, c0, c1);
      b = 1.0;
    }
    if (Z) {
      real_right_batch(Z, u2.a, Ga, w1, w2, n2, 0.0, 1.0, b, count, step, c0, c1);
      real_right_batch(Z, u2.b, Gb, w1, w2, n2, 0.0, -1.0, b, count, step, c0, c1);
      real_right_batch(X, u2.b, Ga, w1, w2, n2, 0.0, -1.0, 1.0, count, step, c0, c1);
      real_right_batch(X, u2.a, Gb, w1, w2, n2, 0.0, -1.0, 1.0, count, step, c0, c1);
      real_right_batch(Y, u2.b, Ga, w1, w2, n2, -1.0, 0.0, 1.0, count, step, c0, c1);
      real_right_batch(Y, u2.a, Gb, w1, w2, n2, 1.0, 0.0, 1.0, count, step, c0, c1);
    }
    return;
  }
  const sparse_columns& sa = sparse_of(u2.a, w2, n2);
  const sparse_columns& sb = sparse_of(u2.b, w2, n2);
  right_source ga[4], gb[4];
  int n = 0;
  if (S0) {
    ga[n] = {S0, &sa, 1.0, 0.0};
    gb[n++] = {S0, &sb, 1.0, 0.0};
  }
  if (Z) {
    ga[n] = {Z, &sa, 0.0, 1.0};
    gb[n++] = {Z, &sb, 0.0, -1.0};
    ga[n] = {X, &sb, 0.0, -1.0};
    gb[n++] = {X, &sa, 0.0, -1.0};
    ga[n] = {Y, &sb, -1.0, 0.0};
    gb[n++] = {Y, &sa, 1.0, 0.0};
  }
  for (int side = 0; side < 2; ++side) {
    double* C = side == 0 ? Ga : Gb;
    const right_source* src = side == 0 ? ga : gb;
    switch (w1) {
    case 1: real_right_fused_wide<1>(C, src, n, w1, w2, n2, count, step, c0, c1); break;
    case 3: real_right_fused_wide<3>(C, src, n, w1, w2, n2, count, step, c0, c1); break;
    case 5: real_right_fused_wide<5>(C, src, n, w1, w2, n2, count, step, c0, c1); break;
    case 7: real_right_fused_wide<7>(C, src, n, w1, w2, n2, count, step, c0, c1); break;
    default: real_right_fused_wide<0>(C, src, n, w1, w2, n2, count, step, c0, c1); break;
    }
  }
}

// Time reversal pairs the spinors of a shell: K psi_q = eta_q psi_(q xor 1)
// with eta_q = +-1, K u = (-conj(u_b), conj(u_a)) on the coupling columns.
// A block of the real form above is even under K, so its spinor block obeys
//   P(p, q xor 1) = eta_(p xor 1) eta_q conj(P(p xor 1, q)),
// and the odd columns follow from the even ones exactly (signs and
// conjugation only). Null when the tables of l do not pair this way.
const signed char* kramers_signs(int l) {
  static signed char eta[10][38];
  static signed char state[10]; // 0 not built, 1 paired, -1 not paired
  if (state[l] == 0) {
    const coupling u = coupling_of(l);
    const int rows = 2 * l + 1, n = 2 * rows;
    bool paired = true;
    for (int q = 0; q < n && paired; ++q) {
      const int r = q ^ 1;
      const double* a = u.a + 2 * i64{rows} * q;
      const double* b = u.b + 2 * i64{rows} * q;
      const double* ar = u.a + 2 * i64{rows} * r;
      const double* br = u.b + 2 * i64{rows} * r;
      bool plus = true, minus = true;
      for (int e = 0; e < rows; ++e) {
        // K u_q, alpha part -conj(b), beta part conj(a), against +-u_r.
        const double ka[2] = {-b[2 * e], b[2 * e + 1]}, kb[2] = {a[2 * e], -a[2 * e + 1]};
        for (int c = 0; c < 2; ++c) {
          plus = plus && ka[c] == ar[2 * e + c] && kb[c] == br[2 * e + c];
          minus = minus && ka[c] == -ar[2 * e + c] && kb[c] == -br[2 * e + c];
        }
      }
      paired = plus != minus;
      eta[l][q] = plus ? 1 : -1;
    }
    state[l] = paired ? 1 : -1;
  }
  return state[l] == 1 ? eta[l] : nullptr;
}

// The odd columns of count spinor blocks (2 w1 x 2 w2 each) from the even
// ones by the time-reversal relation.
void kramers_fill_plain(double* P, const signed char* e1, const signed char* e2, int w1, int w2,
                        i64 count, const spinor_window& w) {
  const int m = 2 * w1, n = 2 * w2;
  for (i64 i = 0; i < count; ++i) {
    double* blk = P + 2 * i * m * n;
    for (int q = w.c0; q < w.c1; q += 2) {
      const double* src = blk + 2 * i64{m} * q;
      double* dst = blk + 2 * i64{m} * (q + 1);
      for (int p = w.r0; p < w.r1; ++p) {
        const int pr = p ^ 1;
        const double sg = e1[pr] * e2[q];
        dst[2 * p] = sg * src[2 * pr];
        dst[2 * p + 1] = -sg * src[2 * pr + 1];
      }
    }
  }
}

#pragma GCC push_options
#pragma GCC target("avx2")
// kramers_fill_plain with the rows p, p xor 1 of a column in one 256-bit
// register (halves swapped, then times the signs (s, -s) of each row):
// products by +-1, so the same values.
void kramers_fill_wide(double* P, const signed char* e1, const signed char* e2, int w1, int w2,
                       i64 count, const spinor_window& w) {
  const int m = 2 * w1, n = 2 * w2;
  double plus[2 * 38], minus[2 * 38];
  for (int p = 0; p < m; ++p) {
    const double sg = e1[p ^ 1];
    plus[2 * p] = sg;
    plus[2 * p + 1] = -sg;
    minus[2 * p] = -sg;
    minus[2 * p + 1] = sg;
  }
  for (i64 i = 0; i < count; ++i) {
    double* blk = P + 2 * i * m * n;
    for (int q = w.c0; q < w.c1; q += 2) {
      const double* src = blk + 2 * i64{m} * q;
      double* dst = blk + 2 * i64{m} * (q + 1);
      const double* sg = e2[q] > 0 ? plus : minus;
      for (int p = w.r0; p < w.r1; p += 2) {
        const __m256d v = _mm256_permute4x64_pd(_mm256_loadu_pd(src + 2 * p), 0x4E);
        _mm256_storeu_pd(dst + 2 * p, _mm256_mul_pd(v, _mm256_loadu_pd(sg + 2 * p)));
      }
    }
  }
}
#pragma GCC pop_options

void kramers_fill(double* P, const signed char* e1, const signed char* e2, int w1, int w2,
                  i64 count, const spinor_window& w) {
  if (int2e_wide_kernels_in_use())
    kramers_fill_wide(P, e1, e2, w1, w2, count, w);
  else
    kramers_fill_plain(P, e1, e2, w1, w2, count, w);
}

// The whole block of spinors of l1 and l2.
spinor_window whole_block(int l1, int l2) { return {0, 4 * l1 + 2, 0, 4 * l2 + 2}; }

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
  int2e_spinor_bra_transform(out, S0, Z, X, Y, l1, l2, count, whole_block(l1, l2));
}

void int2e_spinor_bra_transform(double* out, const double* S0, const double* Z, const double* X,
                                const double* Y, int l1, int l2, int count,
                                const spinor_window& win) {
  if (out == nullptr || count < 1) return;
  const int w1 = 2 * l1 + 1, w2 = 2 * l2 + 1, n2 = 2 * w2;
  const coupling u1 = coupling_of(l1), u2 = coupling_of(l2);
  // All count blocks at once: G_a, G_b hold w1 x 2 w2 complex per block, so
  // each is one w1 x (2 w2 count) matrix and the left products run once.
  const i64 ng = i64{w1} * n2 * count;
  double* G = take_complex(2 * ng);
  double* Ga = G;
  double* Gb = G + 2 * ng;
  // Even columns only when time reversal gives the odd ones.
  const signed char* e1 = kramers_signs(l1);
  const signed char* e2 = kramers_signs(l2);
  const int step = e1 && e2 ? 2 : 1;
  right_products(Ga, Gb, S0, Z, X, Y, u2, w1, w2, count, step, win.c0, win.c1);
  conj_pair_product(out, u1.a, Ga, u1.b, Gb, 2 * w1, w1, {n2, count, win.c0, win.c1, step},
                    win.r0, win.r1);
  if (step == 2) kramers_fill(out, e1, e2, w1, w2, count, win);
  mem(G, 0, -1);
}

void int2e_spinor_ket_transform(double* out, const double* A0, const double* AZ, const double* AX,
                                const double* AY, int l1, int l2, int count) {
  int2e_spinor_ket_transform(out, A0, AZ, AX, AY, l1, l2, count, whole_block(l1, l2));
}

void int2e_spinor_ket_transform(double* out, const double* A0, const double* AZ, const double* AX,
                                const double* AY, int l1, int l2, int count,
                                const spinor_window& win) {
  if (count < 1) return;
  // The transform is complex-linear in the components, so with R and I the
  // transforms of their real and imaginary parts (real blocks, time-reversal
  // even), row 2i is R + iI and row 2i + 1, the transform of the conjugates,
  // R - iI.
  const i64 nb = i64{2 * l1 + 1} * (2 * l2 + 1), np = 4 * nb, all = nb * count;
  const int ncomp = AZ ? 4 : 1;
  double* re = static_cast<double*>(mem(nullptr, 8 * (2 * ncomp * all + 4 * np * count), 1));
  double* im = re + ncomp * all;
  double* R = im + ncomp * all;
  double* I = R + 2 * np * count;
  const double* in[4] = {A0, AZ, AX, AY};
  for (int k = 0; k < ncomp; ++k)
    for (i64 i = 0; i < count; ++i)
      for (i64 e = 0; e < nb; ++e) {
        const __m128d v = _mm_loadu_pd(in[k] + 2 * (i + e * count));
        _mm_storel_pd(re + k * all + i * nb + e, v);
        _mm_storeh_pd(im + k * all + i * nb + e, v);
      }
  const auto part = [&](const double* x, int k) { return k < ncomp ? x + k * all : nullptr; };
  int2e_spinor_bra_transform(R, re, part(re, 1), part(re, 2), part(re, 3), l1, l2, count, win);
  int2e_spinor_bra_transform(I, im, part(im, 1), part(im, 2), part(im, 3), l1, l2, count, win);
  // (r_re - m_im, r_im + m_re) and (r_re + m_im, r_im - m_re) as sums with
  // the swapped m, signs flipped where a difference stands (exact).
  const i64 rows = 2 * i64{count};
  const __m128d low = _mm_set_pd(0.0, -0.0), high = _mm_set_pd(-0.0, 0.0);
  const i64 m1 = 4 * i64{l1} + 2; // rows of a spinor block
  for (i64 i = 0; i < count; ++i) {
    const double* r = R + 2 * i * np;
    const double* m = I + 2 * i * np;
    for (i64 q = win.c0; q < win.c1; ++q)
      for (i64 e = q * m1 + win.r0; e < q * m1 + win.r1; ++e) {
        double* o = out + 2 * (2 * i + e * rows);
        const __m128d rv = _mm_loadu_pd(r + 2 * e);
        const __m128d mv = _mm_loadu_pd(m + 2 * e);
        const __m128d ms = _mm_shuffle_pd(mv, mv, 1);
        _mm_storeu_pd(o, _mm_add_pd(rv, _mm_xor_pd(ms, low)));
        _mm_storeu_pd(o + 2, _mm_add_pd(rv, _mm_xor_pd(ms, high)));
      }
  }
  mem(re, 0, -1);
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
