#include "correlation/incore_kernels/triples_energy.hpp"

#include "correlation/incore_kernels/ick_loops.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "runtime/memory_stack.hpp"

#include <cstdio>
#include <type_traits>

namespace talvero {

using ick::i64;

namespace {

struct Blocks {
  const double *t1, *t2, *f, *K, *O, *V;
  ick::Shape sh;
};

// Lanes of the row kernels below: four- and two-wide vectors, read and
// written in place through their unaligned, aliasing forms, or one double.
typedef double triples_v4 __attribute__((vector_size(32)));
typedef double triples_v2 __attribute__((vector_size(16)));
typedef double triples_v4_mem __attribute__((vector_size(32), aligned(8), may_alias));
typedef double triples_v2_mem __attribute__((vector_size(16), aligned(8), may_alias));

// Entries c0 .. c0 + NL W - 1 of a row of Y held in registers (NL groups
// of W lanes) while terms f x[c] are added to them one after the other.
template <int W, int NL>
struct TriplesRow {
  static_assert(W == 4 || W == 2 || W == 1);
  using T = std::conditional_t<W == 4, triples_v4, std::conditional_t<W == 2, triples_v2, double>>;
  T y[NL];
  i64 c0;

  // Reads the lanes from x (kLoad), or adds f times them.
  template <bool kLoad>
  [[gnu::always_inline]] void lanes(double f, const double* x) {
#pragma GCC unroll 4
    for (int l = 0; l < NL; ++l) {
      const double* p = x + c0 + l * W;
      if constexpr (kLoad) {
        if constexpr (W == 4)
          y[l] = *reinterpret_cast<const triples_v4_mem*>(p);
        else if constexpr (W == 2)
          y[l] = *reinterpret_cast<const triples_v2_mem*>(p);
        else
          y[l] = *p;
      } else {
        if constexpr (W == 4)
          y[l] = y[l] + f * *reinterpret_cast<const triples_v4_mem*>(p);
        else if constexpr (W == 2)
          y[l] = y[l] + f * *reinterpret_cast<const triples_v2_mem*>(p);
        else
          y[l] = y[l] + f * *p;
      }
    }
  }
  [[gnu::always_inline]] void load(const double* row) { lanes<true>(0.0, row); }
  [[gnu::always_inline]] void add(double f, const double* x) { lanes<false>(f, x); }
  [[gnu::always_inline]] void store(double* row) const {
#pragma GCC unroll 4
    for (int l = 0; l < NL; ++l) {
      double* p = row + c0 + l * W;
      if constexpr (W == 4)
        *reinterpret_cast<triples_v4_mem*>(p) = y[l];
      else if constexpr (W == 2)
        *reinterpret_cast<triples_v2_mem*>(p) = y[l];
      else
        *p = y[l];
    }
  }
};

// Entries c0 .. of row (a, b) of Y, with the connected terms of the triple
// (i, j, k) added in the order of the contraction loops: the d terms of the
// two vv blocks, the d and m terms of the row, the m terms of the two vv
// blocks.
template <int W, int NL>
[[gnu::always_inline]] inline void triples_connected_row(double* yab, const Blocks& x, i64 i,
                                                         i64 j, i64 k, i64 a, i64 b, i64 c0) {
  const ick::Shape& s = x.sh;
  const i64 o = s.o, v = s.v;
  const double* t2 = x.t2;
  const double* V = x.V;
  const double* O = x.O;
  const double* tjk = t2 + s.oovv(j, k, 0, 0);
  const double* tik = t2 + s.oovv(i, k, 0, 0);
  const double* tij = t2 + s.oovv(i, j, 0, 0);
  TriplesRow<W, NL> y;
  y.c0 = c0;
  y.load(yab);
  for (i64 d = 0; d < v; ++d) {
    y.add(tik[a * v + d], V + s.ovvv(j, d, b, 0));
    y.add(-tij[a * v + d], V + s.ovvv(k, d, b, 0));
  }
  for (i64 d = 0; d < v; ++d) {
    y.add(tjk[b * v + d] - tjk[d * v + b], V + s.ovvv(i, d, a, 0));
    y.add(V[s.ovvv(j, d, b, a)], tik + d * v);
    y.add(-V[s.ovvv(k, d, b, a)], tij + d * v);
  }
  for (i64 m = 0; m < o; ++m) {
    y.add(O[s.ooov(j, k, m, b)] - O[s.ooov(k, j, m, b)], t2 + s.oovv(i, m, a, 0));
    y.add(O[s.ooov(i, k, m, b)], t2 + s.oovv(m, j, a, 0));
    y.add(-O[s.ooov(i, j, m, b)], t2 + s.oovv(m, k, a, 0));
  }
  for (i64 m = 0; m < o; ++m) {
    y.add(-O[s.ooov(k, i, m, a)], t2 + s.oovv(j, m, b, 0));
    y.add(O[s.ooov(j, i, m, a)], t2 + s.oovv(k, m, b, 0));
  }
  y.store(yab);
}

// Y += the half of the connected doubles part whose antisymmetrisation in
// (b, c), Y[a][b][c] - Y[a][c][b], is W of the triple (i, j, k). Row by row
// of Y, eight entries at a time; compiled for AVX2 as well (the same
// arithmetic in wider vectors), chosen at load time.
[[gnu::target_clones("avx2", "default")]]
void connected_half(double* Y, const Blocks& x, i64 i, i64 j, i64 k) {
  const i64 v = x.sh.v;
  for (i64 a = 0; a < v; ++a)
    for (i64 b = 0; b < v; ++b) {
      double* yab = Y + (a * v + b) * v;
      i64 c = 0;
      for (; c + 8 <= v; c += 8) triples_connected_row<4, 2>(yab, x, i, j, k, a, b, c);
      for (; c + 2 <= v; c += 2) triples_connected_row<2, 1>(yab, x, i, j, k, a, b, c);
      for (; c < v; ++c) triples_connected_row<1, 1>(yab, x, i, j, k, a, b, c);
    }
}

// Entries c0 .. of row (a, b) of Y, with the terms of disconnected_half
// added in the order of its contraction loops.
template <int W, int NL>
[[gnu::always_inline]] inline void triples_disconnected_row(double* yab, const double* s1,
                                                            const double* D, const ick::Shape& s,
                                                            i64 i, i64 j, i64 k, i64 a, i64 b,
                                                            i64 c0) {
  const i64 v = s.v;
  TriplesRow<W, NL> y;
  y.c0 = c0;
  y.load(yab);
  y.add(s1[i * v + a], D + s.oovv(j, k, b, 0));
  y.add(-s1[k * v + b], D + s.oovv(i, j, a, 0));
  y.add(s1[j * v + b], D + s.oovv(i, k, a, 0));
  y.store(yab);
}

// Y += the half of P t1 (x) K-type product: s1[i][a] D[j][k][b][c] - s1[k][b]
// D[i][j][a][c] + s1[j][b] D[i][k][a][c], with (s1, D) = (t1, K) for the
// singles part and (f, t2) for the Fock part. Row by row of Y, as
// connected_half.
[[gnu::target_clones("avx2", "default")]]
void disconnected_half(double* Y, const double* s1, const double* D, const ick::Shape& s, i64 i,
                       i64 j, i64 k) {
  const i64 v = s.v;
  for (i64 a = 0; a < v; ++a)
    for (i64 b = 0; b < v; ++b) {
      double* yab = Y + (a * v + b) * v;
      i64 c = 0;
      for (; c + 8 <= v; c += 8) triples_disconnected_row<4, 2>(yab, s1, D, s, i, j, k, a, b, c);
      for (; c + 2 <= v; c += 2) triples_disconnected_row<2, 1>(yab, s1, D, s, i, j, k, a, b, c);
      for (; c < v; ++c) triples_disconnected_row<1, 1>(yab, s1, D, s, i, j, k, a, b, c);
    }
}

// W[a][b][c] = Y[a][b][c] - Y[a][c][b], in place.
void antisymmetrize(double* Y, i64 v) {
  for (i64 a = 0; a < v; ++a) {
    double* y = Y + a * v * v;
    for (i64 b = 0; b < v; ++b) {
      for (i64 c = 0; c < b; ++c) {
        const double d = y[b * v + c] - y[c * v + b];
        y[b * v + c] = d;
        y[c * v + b] = -d;
      }
      y[b * v + b] = 0.0;
    }
  }
}

inline double anti(const double* X, i64 v, i64 a, i64 b, i64 c) {
  return X[(a * v + b) * v + c] - X[(c * v + b) * v + a] - X[(b * v + a) * v + c];
}

// sums[0] += sum w W Z / (4 D), sums[1] += sum w A(W) A(Z) / (36 D).
void accumulate(double sums[2], const double* W, const double* Z, const double* Foo,
                const double* Fvv, const ick::Shape& s, i64 i, i64 j, i64 k, const char* what) {
  const i64 o = s.o, v = s.v;
  const double w = j == k ? 1.0 : 2.0;
  const double eo = Foo[i * o + i] + Foo[j * o + j] + Foo[k * o + k];
  double eaab = 0.0, eaaa = 0.0;
  for (i64 a = 0; a < v; ++a)
    for (i64 b = 0; b < v; ++b)
      for (i64 c = 0; c < v; ++c) {
        const i64 x = (a * v + b) * v + c;
        const double aw = anti(W, v, a, b, c), az = anti(Z, v, a, b, c);
        const double n1 = W[x] * Z[x], n2 = aw * az;
        if (n1 == 0.0 && n2 == 0.0) continue;
        const double d = eo - Fvv[a * v + a] - Fvv[b * v + b] - Fvv[c * v + c];
        if (cc_denominator_vanishes(d)) ick::zero_denominator(what, int(i), int(j), int(k), int(a), int(b), int(c));
        eaab += n1 / (4.0 * d);
        eaaa += n2 / (36.0 * d);
      }
  sums[0] += w * eaab;
  sums[1] += w * eaaa;
}

} // namespace

void ick_energy_t3_mp4(const double* t1, const double* t2, const double* f, const double* Foo,
                       const double* Fvv, const double* K, const double* O, const double* V,
                       double* energy_out, int No, int Nv) {
  const ick::Shape s{No, Nv};
  const i64 v3 = i64{Nv} * Nv * Nv;
  MemDoubles W(v3);
  const Blocks x{t1, t2, f, K, O, V, s};
  double sums[2] = {0.0, 0.0};
  for (i64 i = 0; i < No; ++i)
    for (i64 j = 0; j < No; ++j)
      for (i64 k = 0; k <= j; ++k) {
        vec_fill(W.data(), v3, 0.0);
        connected_half(W.data(), x, i, j, k);
        disconnected_half(W.data(), t1, K, s, i, j, k);
        disconnected_half(W.data(), f, t2, s, i, j, k);
        antisymmetrize(W.data(), Nv);
        accumulate(sums, W.data(), W.data(), Foo, Fvv, s, i, j, k, "MP4 triples energy");
      }
  *energy_out = 2.0 * sums[0] + 2.0 * sums[1];
  std::printf("Eaaa=%12.8lf\nEaab=%12.8lf\n", sums[1], sums[0]);
  std::fflush(stdout);
}

void ick_energy_t3_doubles_singles(const double* t1, const double* t2, const double* Foo,
                                   const double* Fvv, const double* K, const double* O,
                                   const double* V, double* e32_out, double* e31_out, int No,
                                   int Nv) {
  const ick::Shape s{No, Nv};
  const i64 v3 = i64{Nv} * Nv * Nv;
  MemDoubles work(2 * v3);
  double* W = work.data();
  double* U = W + v3;
  const Blocks x{t1, t2, nullptr, K, O, V, s};
  double e32[2] = {0.0, 0.0}, e31[2] = {0.0, 0.0};
  for (i64 i = 0; i < No; ++i)
    for (i64 j = 0; j < No; ++j)
      for (i64 k = 0; k <= j; ++k) {
        vec_fill(W, v3, 0.0);
        connected_half(W, x, i, j, k);
        antisymmetrize(W, Nv);
        vec_fill(U, v3, 0.0);
        disconnected_half(U, t1, K, s, i, j, k);
        antisymmetrize(U, Nv);
        accumulate(e32, W, W, Foo, Fvv, s, i, j, k, "triples energy");
        accumulate(e31, W, U, Foo, Fvv, s, i, j, k, "triples energy");
      }
  *e32_out = 2.0 * e32[0] + 2.0 * e32[1];
  *e31_out = 2.0 * e31[0] + 2.0 * e31[1];
  std::printf("Eaaa32=%12.8lf\nEaab32=%12.8lf\n", e32[1], e32[0]);
  std::printf("Eaaa31=%12.8lf\nEaab31=%12.8lf\n", e31[1], e31[0]);
  std::fflush(stdout);
}

} // namespace talvero
