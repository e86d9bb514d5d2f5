// Leaf kernels over contiguous double and int arrays.
//
// The hot kernels handle the n mod 4 leading elements one by one and then
// groups of four. Within a group every operand is loaded before anything is
// stored, so the groups give the result of the plain forward loop whenever
// output and input start at least four elements apart (or at the same
// address); when they start one to three elements apart the kernel runs the
// plain forward loop instead. Either way the result is that of the plain
// forward loop.
#include "numeric/kernels/vector_kernels.hpp"

#include <cmath>
#include <cstring>

namespace talvero {

namespace {

using u64 = std::uint64_t;

// True when a and b start 1..31 bytes apart, i.e. the arrays overlap within
// one group of four 8-byte elements.
inline bool close_overlap(const void* a, const void* b) {
  const auto d = reinterpret_cast<std::uintptr_t>(a) - reinterpret_cast<std::uintptr_t>(b);
  const auto sd = static_cast<std::intptr_t>(d);
  return sd != 0 && sd > -32 && sd < 32;
}

// Raw 8-byte word at word position i (no aliasing assumptions about the type).
inline u64 load_word(const unsigned char* p, i64 i) {
  u64 w;
  std::memcpy(&w, p + 8 * i, 8);
  return w;
}

inline void store_word(unsigned char* p, i64 i, u64 w) { std::memcpy(p + 8 * i, &w, 8); }

// z[i] += x[i]*y[i] for i < n (n >= 1).
inline void mul_add_impl(double* z, const double* x, const double* y, i64 n) {
  if (close_overlap(z, x) || close_overlap(z, y)) {
    for (i64 i = 0; i < n; ++i) z[i] += x[i] * y[i];
    return;
  }
  const i64 r = n & 3;
  for (i64 i = 0; i < r; ++i) z[i] += x[i] * y[i];
  for (i64 i = r; i < n; i += 4) {
    const double x0 = x[i], x1 = x[i + 1], x2 = x[i + 2], x3 = x[i + 3];
    const double y0 = y[i], y1 = y[i + 1], y2 = y[i + 2], y3 = y[i + 3];
    const double z0 = z[i], z1 = z[i + 1], z2 = z[i + 2], z3 = z[i + 3];
    z[i] = z0 + x0 * y0;
    z[i + 1] = z1 + x1 * y1;
    z[i + 2] = z2 + x2 * y2;
    z[i + 3] = z3 + x3 * y3;
  }
}

// Dot product with four interleaved partial sums: the n mod 4 leading
// products go into s0 in order, then element i + k of each group of four
// into s_k; the result is (s0 + s1) + (s2 + s3). For n < 4 this is the
// sequential sum.
inline double dot_impl(const double* x, const double* y, i64 n) {
  double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
  const i64 r = n > 0 ? (n & 3) : 0;
  for (i64 i = 0; i < r; ++i) s0 += x[i] * y[i];
  for (i64 i = r; i < n; i += 4) {
    s0 += x[i] * y[i];
    s1 += x[i + 1] * y[i + 1];
    s2 += x[i + 2] * y[i + 2];
    s3 += x[i + 3] * y[i + 3];
  }
  return (s0 + s1) + (s2 + s3);
}

// Copies n words src -> dst in increasing order, one at a time.
inline void copy_words_forward(unsigned char* dst, const unsigned char* src, i64 n) {
  for (i64 i = 0; i < n; ++i) store_word(dst, i, load_word(src, i));
}

} // namespace

// ---------------------------------------------------------------- real kernels

void vec_fill(double* x, i64 n, double value) {
  if (n < 1) return;
  const i64 r = n & 3;
  for (i64 i = 0; i < r; ++i) x[i] = value;
  for (i64 i = r; i < n; i += 4) {
    x[i] = value;
    x[i + 1] = value;
    x[i + 2] = value;
    x[i + 3] = value;
  }
}

void vec_copy(void* dst, const void* src, i64 n) {
  if (n < 1 || dst == src) return;
  auto* d = static_cast<unsigned char*>(dst);
  const auto* s = static_cast<const unsigned char*>(src);
  const auto da = reinterpret_cast<std::uintptr_t>(d);
  const auto sa = reinterpret_cast<std::uintptr_t>(s);
  const auto bytes = static_cast<std::uintptr_t>(n) * 8u;
  if (da + bytes <= sa || sa + bytes <= da) { // disjoint
    std::memcpy(d, s, static_cast<std::size_t>(bytes));
    return;
  }
  if (close_overlap(d, s)) {
    copy_words_forward(d, s, n);
    return;
  }
  const i64 r = n & 3;
  copy_words_forward(d, s, r);
  for (i64 i = r; i < n; i += 4) {
    const u64 w0 = load_word(s, i), w1 = load_word(s, i + 1);
    const u64 w2 = load_word(s, i + 2), w3 = load_word(s, i + 3);
    store_word(d, i, w0);
    store_word(d, i + 1, w1);
    store_word(d, i + 2, w2);
    store_word(d, i + 3, w3);
  }
}

// Built also for AVX2 and chosen at run time: every element is y + a x in
// either build, so the results agree bit for bit.
[[gnu::target_clones("avx2", "default")]]
void vec_axpy(double* y, const double* x, i64 n, double a) {
  if (n < 1) return;
  if (close_overlap(y, x)) {
    for (i64 i = 0; i < n; ++i) y[i] += a * x[i];
    return;
  }
  const i64 r = n & 3;
  for (i64 i = 0; i < r; ++i) y[i] += a * x[i];
  for (i64 i = r; i < n; i += 4) {
    const double x0 = x[i], x1 = x[i + 1], x2 = x[i + 2], x3 = x[i + 3];
    const double y0 = y[i], y1 = y[i + 1], y2 = y[i + 2], y3 = y[i + 3];
    y[i] = y0 + a * x0;
    y[i + 1] = y1 + a * x1;
    y[i + 2] = y2 + a * x2;
    y[i + 3] = y3 + a * x3;
  }
}

void vec_add(double* y, const double* x, int n) {
  if (n < 1) return;
  if (close_overlap(y, x)) {
    for (int i = 0; i < n; ++i) y[i] += x[i];
    return;
  }
  const int r = n & 3;
  for (int i = 0; i < r; ++i) y[i] += x[i];
  for (i64 i = r; i < n; i += 4) {
    const double x0 = x[i], x1 = x[i + 1], x2 = x[i + 2], x3 = x[i + 3];
    const double y0 = y[i], y1 = y[i + 1], y2 = y[i + 2], y3 = y[i + 3];
    y[i] = y0 + x0;
    y[i + 1] = y1 + x1;
    y[i + 2] = y2 + x2;
    y[i + 3] = y3 + x3;
  }
}

void vec_add_scalar(double* x, int n, double a) {
  for (int i = 0; i < n; ++i) x[i] += a;
}

void vec_mul_add(double* z, const double* x, const double* y, i64 n) {
  if (n < 1) return;
  mul_add_impl(z, x, y, n);
}

void vec_axpy_strided(double* y, const double* x, int incy, int incx, int n, double a) {
  if (n < 1) return;
  if (incy == 1 && incx == 1) {
    vec_axpy(y, x, n, a);
    return;
  }
  i64 iy = 0, ix = 0;
  for (int i = 0; i < n; ++i, iy += incy, ix += incx) y[iy] += a * x[ix];
}

void vec_scatter_axpy(double* y, const double* x, const int* idx, int n, double a) {
  for (int i = 0; i < n; ++i) y[idx[i]] += a * x[i];
}

void vec_div_shifted(double* z, const double* x, const double* y, i64 n, double shift) {
  for (i64 i = 0; i < n; ++i) z[i] = x[i] / (y[i] + shift);
}

double vec_dot(const double* x, const double* y, i64 n) {
  if (n < 1) return 0.0;
  return dot_impl(x, y, n);
}

double vec_dot_compensated(const double* x, const double* y, i64 n) {
  // Dekker's splitting gives the error of each product and Knuth's two-sum
  // that of each addition, exactly (no fused operations: contraction is off).
  constexpr double kSplit = 134217729.0; // 2^27 + 1
  double sum = 0.0, error = 0.0;
  for (i64 i = 0; i < n; ++i) {
    const double a = x[i], b = y[i], p = a * b;
    const double ta = kSplit * a, ah = ta - (ta - a), al = a - ah;
    const double tb = kSplit * b, bh = tb - (tb - b), bl = b - bh;
    const double pe = ((ah * bh - p) + ah * bl + al * bh) + al * bl;
    const double t = sum + p, z = t - sum;
    error += ((sum - (t - z)) + (p - z)) + pe;
    sum = t;
  }
  return sum + error;
}

double vec_dot3(const double* x, const double* y, const double* z, int n) {
  double s = 0.0;
  for (int i = 0; i < n; ++i) s += x[i] * y[i] * z[i];
  return s;
}

double vec_dot_pad4(const double* x, const double* y, int n) {
  if (n < 1) return 0.0;
  const i64 m = (static_cast<i64>(n) + 3) & ~i64{3};
  // Two two-wide accumulators (a0, a1) and (b0, b1).
  double a0 = 0.0, a1 = 0.0, b0 = 0.0, b1 = 0.0;
  for (i64 i = 0; i < m; i += 4) {
    a0 += x[i] * y[i];
    a1 += x[i + 1] * y[i + 1];
    b0 += x[i + 2] * y[i + 2];
    b1 += x[i + 3] * y[i + 3];
  }
  return (a0 + b0) + (a1 + b1);
}

void vec_dots_accumulate(double* out, const double* A, const double* B, int len, int count) {
  for (int k = 0; k < count; ++k) {
    const i64 o = static_cast<i64>(k) * len;
    out[k] += len < 1 ? 0.0 : dot_impl(A + o, B + o, len);
  }
}

void vec_sum_block_products(double* z, const double* x, const double* y, int len, int n) {
  if (len < 1 || n < 1) return;
  for (int b = 0; b < n; ++b) {
    const i64 o = static_cast<i64>(b) * len;
    mul_add_impl(z, x + o, y + o, len);
  }
}

bool vec_all_finite(const double* x, i64 n) {
  for (i64 i = 0; i < n; ++i)
    if (!std::isfinite(x[i])) return false;
  return true;
}

double vec_max_abs(const double* x, i64 n) {
  if (n < 1) return 0.0;
  // Four running maxima; the maximum of the non-NaN magnitudes does not
  // depend on the order, and a NaN never passes the strict comparison.
  double m[4] = {0.0, 0.0, 0.0, 0.0};
  const i64 r = n & 3;
  for (i64 i = 0; i < r; ++i) {
    const double v = std::fabs(x[i]);
    m[0] = v > m[0] ? v : m[0];
  }
  for (i64 i = r; i < n; i += 4) {
    for (int k = 0; k < 4; ++k) {
      const double v = std::fabs(x[i + k]);
      m[k] = v > m[k] ? v : m[k];
    }
  }
  const double a = m[1] > m[0] ? m[1] : m[0];
  const double b = m[3] > m[2] ? m[3] : m[2];
  return b > a ? b : a;
}

void vec_gather(void* dst, const void* src, const int* idx, int n) {
  auto* d = static_cast<unsigned char*>(dst);
  const auto* s = static_cast<const unsigned char*>(src);
  for (int i = 0; i < n; ++i) store_word(d, i, load_word(s, idx[i]));
}

void vec_scatter(void* dst, const void* src, const int* idx, int n) {
  auto* d = static_cast<unsigned char*>(dst);
  const auto* s = static_cast<const unsigned char*>(src);
  for (int i = 0; i < n; ++i) store_word(d, idx[i], load_word(s, i));
}

void vec_gather_segments(void* dst, const void* src, const int* off, const int* list, int n) {
  auto* d = static_cast<unsigned char*>(dst);
  const auto* s = static_cast<const unsigned char*>(src);
  i64 p = 0;
  for (int i = 0; i < n; ++i) {
    const int seg = list[i];
    for (i64 k = off[seg]; k < off[seg + 1]; ++k) store_word(d, p++, load_word(s, k));
  }
}

void vec_scatter_segments(void* dst, const void* src, const int* off, const int* list, int n) {
  auto* d = static_cast<unsigned char*>(dst);
  const auto* s = static_cast<const unsigned char*>(src);
  i64 p = 0;
  for (int i = 0; i < n; ++i) {
    const int seg = list[i];
    for (i64 k = off[seg]; k < off[seg + 1]; ++k) store_word(d, k, load_word(s, p++));
  }
}

void vec_gather_segments_axpy(double* dst, const double* src, const int* off, const int* list, int n,
                              double a) {
  i64 p = 0;
  for (int i = 0; i < n; ++i) {
    const int seg = list[i];
    for (i64 k = off[seg]; k < off[seg + 1]; ++k) dst[p++] += a * src[k];
  }
}

void vec_scatter_segments_axpy(double* dst, const double* src, const int* off, const int* list,
                               int n, double a) {
  i64 p = 0;
  for (int i = 0; i < n; ++i) {
    const int seg = list[i];
    for (i64 k = off[seg]; k < off[seg + 1]; ++k) dst[k] += a * src[p++];
  }
}

int vec_segment_total(const int* off, const int* list, int n) {
  int total = 0;
  for (int i = 0; i < n; ++i) {
    const int seg = list[i];
    if (seg < 0) break;
    total += off[seg + 1] - off[seg];
  }
  return total;
}

int vec_segment_max(const int* off, const int* list, int n) {
  int m = 0;
  for (int i = 0; i < n; ++i) {
    int seg = i;
    if (list) {
      seg = list[i];
      if (seg < 0) break;
    }
    const int len = off[seg + 1] - off[seg];
    if (len > m) m = len;
  }
  return m;
}

// ----------------------------------------------------------------- int kernels
// Integer sums wrap on overflow: they are formed in unsigned arithmetic.

void vec_fill_int(int* p, int value, int n) {
  for (int i = 0; i < n; ++i) p[i] = value;
}

void vec_copy_int(int* dst, const int* src, int n) {
  for (int i = 0; i < n; ++i) dst[i] = src[i];
}

void vec_int_add(int* dst, const int* src, int n) {
  for (int i = 0; i < n; ++i)
    dst[i] = static_cast<int>(static_cast<unsigned>(dst[i]) + static_cast<unsigned>(src[i]));
}

int vec_sum_int(const int* p, int n) {
  unsigned s = 0;
  for (int i = 0; i < n; ++i) s += static_cast<unsigned>(p[i]);
  return static_cast<int>(s);
}

int vec_sum_int_indexed(const int* v, const int* idx, int n) {
  unsigned s = 0;
  for (int i = 0; i < n; ++i) s += static_cast<unsigned>(v[idx[i]]);
  return static_cast<int>(s);
}

void vec_iota_int(int* p, int start, int n) {
  for (int i = 0; i < n; ++i)
    p[i] = static_cast<int>(static_cast<unsigned>(start) + static_cast<unsigned>(i));
}

// ------------------------------------------------------------- small helpers

void vec_scale(double* x, i64 n, double a) {
  if (n < 1) return;
  if (a == 0.0) { // either sign: zeros, x is not read
    vec_fill(x, n, 0.0);
    return;
  }
  const i64 r = n & 3;
  for (i64 i = 0; i < r; ++i) x[i] *= a;
  for (i64 i = r; i < n; i += 4) {
    x[i] *= a;
    x[i + 1] *= a;
    x[i + 2] *= a;
    x[i + 3] *= a;
  }
}

double vec_sum(const double* x, i64 n) {
  if (n < 1) return 0.0;
  double s = x[0];
  for (i64 i = 1; i < n; ++i) s += x[i];
  return s;
}

double vec_max_block_norm(const double* x, i64 n, i64 b) {
  if (b < 2) return vec_max_abs(x, n);
  // Largest sum of squares over the complete blocks; a trailing partial block
  // is not counted. sqrt is monotone, so the root of the largest sum is the
  // largest norm. A NaN block never replaces the maximum.
  double m = 0.0;
  for (i64 i = 0; i + b <= n; i += b) {
    double s = 0.0;
    for (i64 k = 0; k < b; ++k) s += x[i + k] * x[i + k];
    m = s > m ? s : m;
  }
  return std::sqrt(m);
}

} // namespace talvero
