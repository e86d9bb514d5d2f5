/*
 * Builds the table of Hermite Coulomb terms R_tuv in place from a sequence of starting values and
 * a vector, and provides the weighted gathers and dot products that contract such tables and
 * coefficient blocks. Levels 1 to 8 are generated as straight-line code from operation lists made
 * at compile time, in a plain and an AVX2 build chosen by one shared flag; higher levels continue
 * in an ordinary loop on the same table. The contraction kernels fix their order of summation, so
 * that a row gives the same rounding alone or in a group of four.
 */
#include "integrals/hermite/hermite_coulomb.hpp"

#include "numeric/kernels/cpu_features.hpp"
#include "runtime/run.hpp"

#include <array>
#include <cstdint>
#include <cstdio>
#include <utility>

namespace talvero {

namespace {

// Each index runs from 0 to 40, so the triple (t, u, v) sits at t + 41 u + 1681 v whatever the
// order; a low-order table simply leaves gaps.
constexpr int kStrideUCoulomb = 41;
constexpr int kStrideVCoulomb = 41 * 41;

// ---------------------------------------------------------------------------
// Auxiliary table. Level k replaces R^(n-k+1)_tuv (t+u+v <= k-1) by
// R^(n-k)_tuv (t+u+v <= k) in place: entries from the highest v down, within
// v from the highest u down, within (u, v) from the highest t down, (0,0,0)
// last. Each entry is built along its first non-zero index:
//   R_tuv = X R'_(t-1)uv + (t-1) R'_(t-2)uv   (t > 0; Y, u for t = 0 < u; ...)
// the second term absent at first order.

struct LevelOp {
  // Positions are offsets into the whole table, with the strides already applied.
  int dst;
  int src1;
  int src2;    // -1: no second term
  int axis;    // 0 x, 1 y, 2 z
  double coef;
};

// Number of triples with t + u + v <= k, less (0,0,0), which is copied from the sequence instead:
// 3 for k = 1 and 9 for k = 2.
constexpr int level_entries(int k) { return (k + 1) * (k + 2) * (k + 3) / 6 - 1; }

// Lists the updates of one level in the order they must run. An entry reads only positions one or
// two steps lower along one index, and the downward loops reach those later, so they still hold
// the previous level's values. Running upwards would mix two levels.
template <int K>
constexpr std::array<LevelOp, level_entries(K)> make_level_ops() {
  std::array<LevelOp, level_entries(K)> ops{};
  int q = 0;
  for (int v = K; v >= 0; --v)
    for (int u = K - v; u >= 0; --u)
      for (int t = K - u - v; t >= 0; --t) {
        if (t == 0 && u == 0 && v == 0) continue;
        // For (2, 1, 0) in level 3 this is 43; the step goes along x, reading 42 and 41 with
        // factor 1.
        const int dst = t + kStrideUCoulomb * u + kStrideVCoulomb * v;
        LevelOp op{dst, 0, -1, 0, 0.0};
        int order, stride;
        if (t > 0) {
          order = t, stride = 1, op.axis = 0;
        } else if (u > 0) {
          order = u, stride = kStrideUCoulomb, op.axis = 1;
        } else {
          order = v, stride = kStrideVCoulomb, op.axis = 2;
        }
        op.src1 = dst - stride;
        // At order 1 the second term would have the factor 0 and a source outside the index range,
        // so src2 stays -1 and hermite_entry omits it.
        if (order >= 2) {
          op.src2 = dst - 2 * stride;
          op.coef = order - 1;
        }
        ops[q++] = op;
      }
  return ops;
}

template <int K>
inline constexpr auto kLevelOps = make_level_ops<K>();

// One entry of level K, with its indices and factor built in.
template <int K, std::size_t I>
[[gnu::always_inline]] inline void hermite_entry(double* R, double X, double Y, double Z) {
  constexpr LevelOp op = kLevelOps<K>[I];
  const double c = op.axis == 0 ? X : op.axis == 1 ? Y : Z;
  if constexpr (op.src2 < 0)
    R[op.dst] = c * R[op.src1];
  else
    R[op.dst] = c * R[op.src1] + op.coef * R[op.src2];
}

// One level written out as straight-line code.
template <int K, std::size_t... I>
[[gnu::always_inline]] inline void hermite_level(double* R, double X, double Y, double Z,
                                                 std::index_sequence<I...>) {
  (hermite_entry<K, I>(R, X, Y, Z), ...);
}

// Levels K ... min(n, 8), each closed by (0,0,0) = sequence[n-K].
template <int K>
[[gnu::always_inline]] inline bool hermite_levels(double* R, const double* seq, double X, double Y,
                                                  double Z, int n) {
  // Entry (1,0,0) and its like read R[0] of the previous level, so R[0] is replaced only after the
  // level is done. For n = 2, level 1 gives R_100 = X seq[2] and R[0] = seq[1]; level 2 gives
  // R_200 = X (X seq[2]) + seq[1], R_100 = X seq[1] and R[0] = seq[0].
  hermite_level<K>(R, X, Y, Z, std::make_index_sequence<level_entries(K)>{});
  R[0] = seq[n - K];
  // True means the table is finished. False comes back only for n > 8, with level 8 in the table
  // and R[0] = seq[n - 8], ready for irec_hermite_r_tail.
  if (n == K) return true;
  if constexpr (K < 8)
    return hermite_levels<K + 1>(R, seq, X, Y, Z, n);
  else
    return false;
}

// Levels K ... N for an order N <= 8 known at compile time, each closed by
// (0,0,0) = sequence[N-K]: the operations of hermite_levels.
template <int K, int N>
[[gnu::always_inline]] inline void hermite_levels_to(double* R, const double* seq, double X,
                                                     double Y, double Z) {
  hermite_level<K>(R, X, Y, Z, std::make_index_sequence<level_entries(K)>{});
  R[0] = seq[N - K];
  if constexpr (K < N) hermite_levels_to<K + 1, N>(R, seq, X, Y, Z);
}

// Kept out of line and marked cold so that the order checks cost their callers little more than
// one comparison.
[[noreturn, gnu::cold, gnu::noinline]] void hermite_order_stop(int n) {
  std::printf("\n the integrals need Hermite Coulomb terms of order %d, and their table holds"
              " orders 0 to %d: the angular momenta of the basis functions (with the derivatives asked for) are too high for these integrals; use a basis without its highest shells\n",
              n, HERMITE_MAX_ORDER);
  run_abort();
}

// ---------------------------------------------------------------------------
// Gather-contract: one or two outputs against nterms weighted table entries.

template <int NT>
[[gnu::always_inline]] inline void gather_fixed(double* out, const double* table, const double* w,
                                                const int* idx, int count) {
  // Adds the sum over k of w[k] * table[idx[i] + idx[k]] to out[i]. The same idx list gives the
  // output offsets and the term offsets, so it must hold at least max(count, NT) entries.
  int i = 0;
  // An odd count handles output 0 alone so that the rest pair up: count = 5 gives 0, then (1, 2)
  // and (3, 4).
  if (count & 1) {
    const double* t0 = table + idx[0];
    double s0 = w[0] * t0[idx[0]];
    for (int k = 1; k < NT; ++k) s0 += w[k] * t0[idx[k]];
    out[0] += s0;
    i = 1;
  }
  for (; i < count; i += 2) {
    const double* t0 = table + idx[i];
    const double* t1 = table + idx[i + 1];
    double s0 = w[0] * t0[idx[0]];
    double s1 = w[0] * t1[idx[0]];
    for (int k = 1; k < NT; ++k) {
      s0 += w[k] * t0[idx[k]];
      s1 += w[k] * t1[idx[k]];
    }
    out[i] += s0;
    out[i + 1] += s1;
  }
}

// General term count: a head of 1 ... 4 terms, then groups of four.
void gather_general(double* out, const double* table, const double* w, const int* idx, int count,
                    int nterms) {
  // The head is at least 1 because term 0 starts the sums, and it leaves a multiple of four:
  // nterms = 6 gives 2 + 4, nterms = 8 gives 4 + 4. nterms must be at least 1.
  const int head = nterms % 4 == 0 ? 4 : nterms % 4;
  int i = 0;
  if (count & 1) {
    const double* t0 = table + idx[0];
    double s0 = w[0] * t0[idx[0]];
    for (int k = 1; k < head; ++k) s0 += w[k] * t0[idx[k]];
    for (int k = head; k < nterms; k += 4) {
      s0 += w[k] * t0[idx[k]];
      s0 += w[k + 1] * t0[idx[k + 1]];
      s0 += w[k + 2] * t0[idx[k + 2]];
      s0 += w[k + 3] * t0[idx[k + 3]];
    }
    out[0] += s0;
    i = 1;
  }
  for (; i < count; i += 2) {
    const double* t0 = table + idx[i];
    const double* t1 = table + idx[i + 1];
    double s0 = w[0] * t0[idx[0]];
    double s1 = w[0] * t1[idx[0]];
    for (int k = 1; k < head; ++k) {
      s0 += w[k] * t0[idx[k]];
      s1 += w[k] * t1[idx[k]];
    }
    // The grouping only unrolls the loop; terms are still added one by one in index order, as in
    // gather_fixed.
    for (int k = head; k < nterms; k += 4) {
      const int j0 = idx[k], j1 = idx[k + 1], j2 = idx[k + 2], j3 = idx[k + 3];
      const double w0 = w[k], w1 = w[k + 1], w2 = w[k + 2], w3 = w[k + 3];
      s0 += w0 * t0[j0];
      s1 += w0 * t1[j0];
      s0 += w1 * t0[j1];
      s1 += w1 * t1[j1];
      s0 += w2 * t0[j2];
      s1 += w2 * t1[j2];
      s0 += w3 * t0[j3];
      s1 += w3 * t1[j3];
    }
    out[i] += s0;
    out[i + 1] += s1;
  }
}

// ---------------------------------------------------------------------------
// Fixed-length dot products.

template <std::size_t First, std::size_t... I>
[[gnu::always_inline]] inline double dot_sequential(const double* a, const double* b,
                                                    std::index_sequence<I...>) {
  // Starting from the first product, not from zero, is why callers pass a sequence one shorter
  // than the number of products; a single product gives an empty one.
  double s = a[First] * b[First];
  ((s += a[First + 1 + I] * b[First + 1 + I]), ...);
  return s;
}

template <std::size_t First, std::size_t... I>
[[gnu::always_inline]] inline double dot_add_sequential(double s, const double* a, const double* b,
                                                        std::index_sequence<I...>) {
  ((s += a[First + I] * b[First + I]), ...);
  return s;
}

template <int N>
[[gnu::always_inline]] inline double dot_fixed(const double* a, const double* b) {
  // Up to 56 products (L = 5) form one chain of additions; longer sums use two lanes, which lets
  // additions overlap but changes the order of rounding.
  if constexpr (N <= 56) {
    return dot_sequential<0>(a, b, std::make_index_sequence<N - 1>{});
  } else {
    // Head of 8 ... 15 products, passes of 16 in two lanes, tail of 8.
    constexpr int head = 8 + N % 8;
    // N - head is a multiple of 8, so the tail is either 0 or 8. N = 84 gives a head of 12, 4
    // passes and a tail of 8; N = 120 gives 8, 7 and 0.
    constexpr int passes = (N - head) / 16;
    constexpr int tail = (N - head) % 16;
    double s = dot_sequential<0>(a, b, std::make_index_sequence<head - 1>{});
    const double* x = a + head;
    const double* y = b + head;
    for (int p = 0; p < passes; ++p, x += 16, y += 16) {
      // Even offsets go to l0 and odd ones to l1, and the lanes join the running sum once per
      // pass. dot_fixed_rows4 repeats exactly this pattern, so the two must be changed together.
      double l0 = x[0] * y[0];
      double l1 = x[1] * y[1];
      l0 += x[2] * y[2];
      l1 += x[3] * y[3];
      l0 += x[4] * y[4];
      l1 += x[5] * y[5];
      l0 += x[6] * y[6];
      l1 += x[7] * y[7];
      l0 += x[8] * y[8];
      l1 += x[9] * y[9];
      l0 += x[10] * y[10];
      l1 += x[11] * y[11];
      l0 += x[12] * y[12];
      l1 += x[13] * y[13];
      l0 += x[14] * y[14];
      l1 += x[15] * y[15];
      s += l0 + l1;
    }
    if constexpr (tail > 0)
      s = dot_add_sequential<N - tail>(s, a, b, std::make_index_sequence<tail>{});
    return s;
  }
}

// Number of triples with t + u + v <= L: 1, 4, 10, 20 for L = 0 to 3, and 2300 for L = 22.
constexpr int dot_length(int L) { return (L + 1) * (L + 2) * (L + 3) / 6; }

// Four rows of dot_fixed<N> against one vector, each row's sum formed in the
// same order as dot_fixed<N> forms it (same rounding); the four independent
// chains overlap instead of waiting on one another.
template <int N>
[[gnu::always_inline]] inline void dot_fixed_rows4(double* out, const double* a, std::int64_t stride,
                                                   const double* b) {
  const double* a0 = a;
  const double* a1 = a + stride;
  const double* a2 = a + 2 * stride;
  const double* a3 = a + 3 * stride;
  // Length of the single-chain part: the whole row up to 56 products, otherwise the same head as
  // in dot_fixed.
  constexpr int seq_end = N <= 56 ? N : 8 + N % 8;
  double s0 = a0[0] * b[0], s1 = a1[0] * b[0], s2 = a2[0] * b[0], s3 = a3[0] * b[0];
  for (int k = 1; k < seq_end; ++k) {
    const double bk = b[k];
    s0 += a0[k] * bk;
    s1 += a1[k] * bk;
    s2 += a2[k] * bk;
    s3 += a3[k] * bk;
  }
  if constexpr (N > 56) {
    constexpr int head = 8 + N % 8;
    constexpr int passes = (N - head) / 16;
    constexpr int tail = (N - head) % 16;
    const double* r[4] = {a0, a1, a2, a3};
    double s[4] = {s0, s1, s2, s3};
    for (int p = 0; p < passes; ++p) {
      const int o = head + 16 * p;
      double l0[4], l1[4];
      for (int q = 0; q < 4; ++q) {
        l0[q] = r[q][o] * b[o];
        l1[q] = r[q][o + 1] * b[o + 1];
      }
      // k is even, so offsets k and k + 1 keep the two lanes apart for each of the four rows.
      for (int k = 2; k < 16; k += 2)
        for (int q = 0; q < 4; ++q) {
          l0[q] += r[q][o + k] * b[o + k];
          l1[q] += r[q][o + k + 1] * b[o + k + 1];
        }
      for (int q = 0; q < 4; ++q) s[q] += l0[q] + l1[q];
    }
    // The tail goes onto the joined sum product by product, as dot_add_sequential does.
    for (int k = N - tail; k < N; ++k)
      for (int q = 0; q < 4; ++q) s[q] += r[q][k] * b[k];
    s0 = s[0], s1 = s[1], s2 = s[2], s3 = s[3];
  }
  out[0] = s0;
  out[1] = s1;
  out[2] = s2;
  out[3] = s3;
}

// Gives each L a plain function whose address can stand in irec_dot4_kernels.
template <int L>
void dot_rows4_l(double* out, const double* a, std::int64_t stride, const double* b) {
  dot_fixed_rows4<dot_length(L)>(out, a, stride, b);
}

} // namespace

namespace {

// Levels 1 ... min(n, 8), built plain and in the AVX2 encoding (three-operand
// scalar arithmetic, fewer register copies): the same operations, the same
// values.
[[gnu::noinline]] bool hermite_levels_narrow(double* table, const double* sequence,
                                             const double* vector, int n) {
  return hermite_levels<1>(table, sequence, vector[0], vector[1], vector[2], n);
}
// The templates are inlined here and so take this function's instruction set. The avx2 target does
// not switch on fused multiply-add, so products and sums are still rounded separately. It may run
// only on a processor with AVX2, hence the flag below.
__attribute__((target("avx2"), noinline)) bool hermite_levels_wide(double* table,
                                                                    const double* sequence,
                                                                    const double* vector, int n) {
  return hermite_levels<1>(table, sequence, vector[0], vector[1], vector[2], n);
}

// The first value records what the processor can do and stays fixed; the second is the current
// choice, shared by every caller and changed only through irec_hermite_wide.
const bool hermite_wide_available = cpu_has_avx2();
bool hermite_wide = hermite_wide_available;

// The kernels of irec_hermite_kernel: orders 0 ... 8 straight-line, plain and
// AVX2; orders 9 ... 40 through irec_hermite_r.
template <int N>
void hermite_fixed_narrow(double* table, const double* sequence, const double* vector) {
  table[0] = sequence[N];
  if constexpr (N > 0) hermite_levels_to<1, N>(table, sequence, vector[0], vector[1], vector[2]);
}
template <int N>
__attribute__((target("avx2"))) void hermite_fixed_wide(double* table, const double* sequence,
                                                        const double* vector) {
  table[0] = sequence[N];
  if constexpr (N > 0) hermite_levels_to<1, N>(table, sequence, vector[0], vector[1], vector[2]);
}
// Goes through irec_hermite_r, which reads the flag at each call. A pointer for order 9 or more
// therefore follows later changes of the flag, while one for orders 0 to 8 keeps the build it was
// fetched with.
template <int N>
void hermite_fixed_general(double* table, const double* sequence, const double* vector) {
  irec_hermite_r(table, sequence, vector, N);
}

constexpr int kHermiteFixedOrders = 9;

template <std::size_t... I>
constexpr std::array<irec_hermite_fn, HERMITE_MAX_ORDER + 1>
hermite_kernels(bool wide, std::index_sequence<I...>) {
  // Both sides of the choice are instantiated for each I, so the index is clamped to 0 from order
  // 9 on. Otherwise straight-line code would be generated for all orders up to 40.
  return {(I < kHermiteFixedOrders
               ? (wide ? hermite_fixed_wide<(I < kHermiteFixedOrders ? I : 0)>
                       : hermite_fixed_narrow<(I < kHermiteFixedOrders ? I : 0)>)
               : hermite_fixed_general<I>)...};
}

constexpr auto kHermiteNarrow =
    hermite_kernels(false, std::make_index_sequence<HERMITE_MAX_ORDER + 1>{});
constexpr auto kHermiteWide =
    hermite_kernels(true, std::make_index_sequence<HERMITE_MAX_ORDER + 1>{});

} // namespace

// Looks up the kernel for order n once, so that a caller with many tables of one order can skip
// the check and the choice of build on later calls for orders up to 8.
irec_hermite_fn irec_hermite_kernel(int n) {
  // The unsigned comparison catches negative orders as well, since they wrap to large values.
  if (static_cast<unsigned>(n) > static_cast<unsigned>(HERMITE_MAX_ORDER)) [[unlikely]]
    hermite_order_stop(n);
  return hermite_wide ? kHermiteWide[n] : kHermiteNarrow[n];
}

// Asking for the wide build has no effect without AVX2; the return value tells which build is now
// in use.
bool irec_hermite_wide(bool on) {
  hermite_wide = on && hermite_wide_available;
  return hermite_wide;
}

// Fills the entries with t + u + v <= n and leaves the rest of the table as it was. sequence must
// hold n + 1 values, because the first step reads sequence[n] and the last sequence[0].
void irec_hermite_r(double* table, const double* sequence, const double* vector, int n) {
  if (static_cast<unsigned>(n) > static_cast<unsigned>(HERMITE_MAX_ORDER)) [[unlikely]]
    hermite_order_stop(n);
  table[0] = sequence[n];
  // The level code starts at level 1 and would read sequence[-1] for n = 0.
  if (n == 0) return;
  if (hermite_wide ? hermite_levels_wide(table, sequence, vector, n)
                   : hermite_levels_narrow(table, sequence, vector, n))
    return;
  irec_hermite_r_tail(table, sequence, vector, n);
}

// Continues from the state that hermite_levels leaves when it returns false, so the table must
// hold level 8 built for the same n and sequence. For n <= 8 it does nothing.
void irec_hermite_r_tail(double* table, const double* sequence, const double* vector, int n) {
  const double X = vector[0], Y = vector[1], Z = vector[2];
  double* R = table;
  for (int k = 9; k <= n; ++k) {
    for (int v = k; v >= 0; --v) {
      for (int u = k - v; u >= 0; --u) {
        double* row = R + kStrideUCoulomb * u + kStrideVCoulomb * v;
        const int tmax = k - u - v;
        // t >= 2, then t = 1, both along x.
        for (int t = tmax; t >= 2; --t) row[t] = X * row[t - 1] + (t - 1) * row[t - 2];
        // Must come before row[0] is replaced, as it needs the previous level's value there. Rows
        // with lower u or v are still untouched at this point, so the t = 0 step below reads old
        // values too.
        if (tmax >= 1) row[1] = X * row[0];
        // t = 0: along y, else along z; (0,0,0) is set after the level.
        if (u >= 2)
          row[0] = Y * row[-kStrideUCoulomb] + (u - 1) * row[-2 * kStrideUCoulomb];
        else if (u == 1)
          row[0] = Y * row[-kStrideUCoulomb];
        else if (v >= 2)
          row[0] = Z * row[-kStrideVCoulomb] + (v - 1) * row[-2 * kStrideVCoulomb];
        else if (v == 1)
          row[0] = Z * row[-kStrideVCoulomb];
      }
    }
    // For u = v = 0 the branches above leave row[0] alone; it is set here, reaching sequence[0] at
    // k = n.
    R[0] = sequence[n - k];
  }
}

// Adds to out without clearing it, so several tables can be summed into one result; with count <=
// 0 out is left unchanged.
void irec_gather_dot(double* out, const double* table, const double* w, const int* idx,
                     int count, int nterms) {
  if (count <= 0) return;
  // 1, 4 and 10 are the triple counts for L = 0, 1 and 2 and get loops of fixed length; other
  // counts take the general routine.
  switch (nterms) {
  case 1: gather_fixed<1>(out, table, w, idx, count); return;
  case 4: gather_fixed<4>(out, table, w, idx, count); return;
  case 10: gather_fixed<10>(out, table, w, idx, count); return;
  default: gather_general(out, table, w, idx, count, nterms); return;
  }
}

// Dots four rows, stride doubles apart, with b in one chain each. Beyond 56 products this order
// differs from the fixed-length kernels, so the last digits may differ. n must be at least 1, as
// the first product is always read.
void irec_dot4_sequential(double* out, const double* a, std::int64_t stride, const double* b,
                          int n) {
  const double* a0 = a;
  const double* a1 = a + stride;
  const double* a2 = a + 2 * stride;
  const double* a3 = a + 3 * stride;
  double s0 = a0[0] * b[0], s1 = a1[0] * b[0], s2 = a2[0] * b[0], s3 = a3[0] * b[0];
  for (int k = 1; k < n; ++k) {
    const double bk = b[k];
    s0 += a0[k] * bk;
    s1 += a1[k] * bk;
    s2 += a2[k] * bk;
    s3 += a3[k] * bk;
  }
  out[0] = s0;
  out[1] = s1;
  out[2] = s2;
  out[3] = s3;
}

// Adds in the same order as one row of irec_dot4_sequential, so a row left over from groups of
// four is rounded alike.
void irec_dot4_sequential_one(double* out, const double* a, const double* b, int n) {
  double s = a[0] * b[0];
  for (int k = 1; k < n; ++k) s += a[k] * b[k];
  out[0] = s;
}

// Flips the sign of the odd degrees in a block stored degree by degree. Degree l starts after the
// l (l + 1) (l + 2) / 6 entries of the lower ones: l = 1 covers 1 to 3 and l = 3 covers 10 to 19.
// Degrees above 21 are not touched, and L < 1 changes nothing.
void irec_negate_odd(double* block, int L) {
  const int top = L < 21 ? L : 21;
  for (int l = 1; l <= top; l += 2) {
    const int first = l * (l + 1) * (l + 2) / 6;
    const int end = (l + 1) * (l + 2) * (l + 3) / 6;
    for (int i = first; i < end; ++i) block[i] = -block[i];
  }
}

// One function per L, each with its product count fixed at compile time; both arguments must hold
// dot_length(L) doubles.
double irec_dot_l0(const double* a, const double* b) { return dot_fixed<dot_length(0)>(a, b); }
double irec_dot_l1(const double* a, const double* b) { return dot_fixed<dot_length(1)>(a, b); }
double irec_dot_l2(const double* a, const double* b) { return dot_fixed<dot_length(2)>(a, b); }
double irec_dot_l3(const double* a, const double* b) { return dot_fixed<dot_length(3)>(a, b); }
double irec_dot_l4(const double* a, const double* b) { return dot_fixed<dot_length(4)>(a, b); }
double irec_dot_l5(const double* a, const double* b) { return dot_fixed<dot_length(5)>(a, b); }
double irec_dot_l6(const double* a, const double* b) { return dot_fixed<dot_length(6)>(a, b); }
double irec_dot_l7(const double* a, const double* b) { return dot_fixed<dot_length(7)>(a, b); }
double irec_dot_l8(const double* a, const double* b) { return dot_fixed<dot_length(8)>(a, b); }
double irec_dot_l9(const double* a, const double* b) { return dot_fixed<dot_length(9)>(a, b); }
double irec_dot_l10(const double* a, const double* b) { return dot_fixed<dot_length(10)>(a, b); }
double irec_dot_l11(const double* a, const double* b) { return dot_fixed<dot_length(11)>(a, b); }
double irec_dot_l12(const double* a, const double* b) { return dot_fixed<dot_length(12)>(a, b); }
double irec_dot_l13(const double* a, const double* b) { return dot_fixed<dot_length(13)>(a, b); }
double irec_dot_l14(const double* a, const double* b) { return dot_fixed<dot_length(14)>(a, b); }
double irec_dot_l15(const double* a, const double* b) { return dot_fixed<dot_length(15)>(a, b); }
double irec_dot_l16(const double* a, const double* b) { return dot_fixed<dot_length(16)>(a, b); }
double irec_dot_l17(const double* a, const double* b) { return dot_fixed<dot_length(17)>(a, b); }
double irec_dot_l18(const double* a, const double* b) { return dot_fixed<dot_length(18)>(a, b); }
double irec_dot_l19(const double* a, const double* b) { return dot_fixed<dot_length(19)>(a, b); }
double irec_dot_l20(const double* a, const double* b) { return dot_fixed<dot_length(20)>(a, b); }
double irec_dot_l21(const double* a, const double* b) { return dot_fixed<dot_length(21)>(a, b); }
double irec_dot_l22(const double* a, const double* b) { return dot_fixed<dot_length(22)>(a, b); }

// Indexed by L from 0 to 22 without a range check. Entry L gives for each of its four rows the sum
// that irec_dot_kernels[L] gives for that row alone.
const irec_dot4_fn irec_dot4_kernels[23] = {
    dot_rows4_l<0>,  dot_rows4_l<1>,  dot_rows4_l<2>,  dot_rows4_l<3>,  dot_rows4_l<4>,
    dot_rows4_l<5>,  dot_rows4_l<6>,  dot_rows4_l<7>,  dot_rows4_l<8>,  dot_rows4_l<9>,
    dot_rows4_l<10>, dot_rows4_l<11>, dot_rows4_l<12>, dot_rows4_l<13>, dot_rows4_l<14>,
    dot_rows4_l<15>, dot_rows4_l<16>, dot_rows4_l<17>, dot_rows4_l<18>, dot_rows4_l<19>,
    dot_rows4_l<20>, dot_rows4_l<21>, dot_rows4_l<22>};

const irec_dot_fn irec_dot_kernels[23] = {
    irec_dot_l0,  irec_dot_l1,  irec_dot_l2,  irec_dot_l3,  irec_dot_l4,  irec_dot_l5,
    irec_dot_l6,  irec_dot_l7,  irec_dot_l8,  irec_dot_l9,  irec_dot_l10, irec_dot_l11,
    irec_dot_l12, irec_dot_l13, irec_dot_l14, irec_dot_l15, irec_dot_l16, irec_dot_l17,
    irec_dot_l18, irec_dot_l19, irec_dot_l20, irec_dot_l21, irec_dot_l22};

} // namespace talvero
