// Coulomb and exchange matrices from the stored integral records and from an
// in-core array of the unique integrals.
//
// The stored builds keep densities and accumulators in the block-pair layout
// over the record's shells with interleaved components; block (x, y) (the
// function of x fastest) starts at boff[x + S y]. A stored block (ab|cd)
// with d fastest is the kernels' (i, j, k, l) block with the shells taken in
// the order d, c, b, a. The weighted values and the kernels' single
// orientation per pairing give, after folding both triangles into a packed
// matrix with the diagonal counted twice, exactly J[D]/2 per unit Coulomb
// factor and K[D] per unit exchange factor.
#include "integrals/eri/stored_jk.hpp"

#include <cstdint>

#include "integrals/eri/eri_record.hpp"
#include "integrals/jk_contraction_kernels.hpp"
#include "numeric/matrix_vector.hpp"
#include "numeric/segment_layouts.hpp"
#include "numeric/vector_kernels.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

namespace talvero {

namespace {

// Block-pair layout over the record's shells.
struct Layout {
  int S = 0;
  int N = 0;
  const int* seg = nullptr;
  std::int64_t* boff = nullptr; // S^2 + 1
  int* len = nullptr;           // S
};

// Opens the record and builds the layout tables on the memory stack (after
// the reader's buffers, so closing the reader releases them too).
Layout open_layout(eri_record_reader* r, const char* integral_name) {
  eri_record_open(r, integral_name);
  Layout L;
  L.S = r->nshell;
  L.seg = r->shell_first;
  L.N = r->shell_first[L.S];
  L.boff = static_cast<std::int64_t*>(mem(nullptr, 8 * (std::int64_t(L.S) * L.S + 1), 1));
  L.len = static_cast<int*>(mem(nullptr, 4 * std::int64_t(L.S > 0 ? L.S : 1), 1));
  mat_block_pair_offsets(L.boff, L.len, L.seg, L.S);
  return L;
}

// Runs f(values, a, b, c, d) over every stored block in record order.
template <class F>
void for_each_block(eri_record_reader* r, F&& f) {
  while (eri_record_next(r))
    f(r->values, r->a, r->b, r->c, r->d);
}

// The master reads a packed matrix at the given byte offset and broadcasts
// it; every process gathers it into component comp of k interleaved ones.
void load_density(const Layout& L, double* X, int k, int comp, const char* name,
                  std::int64_t offset, double* packed) {
  const std::int64_t np = std::int64_t(L.N) * (L.N + 1) / 2;
  if (run_state.master)
    rec_read(name, offset, packed, 8 * np);
  message(packed, static_cast<int>(np), MSG_DOUBLE, 0, 'b');
  mat_block_layout_copy(packed, X, L.seg, L.boff, comp, k, 0, 1, L.S, 0, 1);
}

// Folds component comp of the k-component accumulator into a packed matrix;
// both triangles are added and the diagonal counted twice.
void fold(const Layout& L, double* X, int k, int comp, double* packed) {
  mat_block_layout_copy(packed, X, L.seg, L.boff, comp, k, 0, 1, L.S, 0, 0);
  mat_packed_scale_diag(packed, L.N, 2.0);
}

std::int64_t packed_size(int N) {
  return std::int64_t(N) * (N + 1) / 2;
}

struct Ptr6 {
  // ab, cd, ac, bc, ad, bd of the kernels = (d,c), (b,a), (d,b), (c,b), (d,a), (c,a).
  double* p[6];
};

inline Ptr6 blocks_of(const Layout& L, double* X, int m, int a, int b, int c, int d) {
  auto at = [&](int x, int y) { return X + m * L.boff[x + std::int64_t(L.S) * y]; };
  return {{at(d, c), at(b, a), at(d, b), at(c, b), at(d, a), at(c, a)}};
}

} // namespace

void int2e_stored_jk(const char* j_name, const char* k_name, const char* density_name,
                     const char* integral_name, int N) {
  eri_record_reader r;
  const Layout L = open_layout(&r, integral_name);
  const std::int64_t n2 = std::int64_t(L.N) * L.N, np = packed_size(L.N);
  double* acc = mem_take_doubles(2 * n2);
  double* dens = mem_take_doubles(n2);
  double* packed = mem_take_doubles(2 * np);
  load_density(L, dens, 1, 0, density_name, 0, packed);
  vec_fill(acc, 2 * n2, 0.0);
  for_each_block(&r, [&](const double* v, int a, int b, int c, int d) {
    const Ptr6 in = blocks_of(L, dens, 1, a, b, c, d), out = blocks_of(L, acc, 2, a, b, c, d);
    int2e_stored_jk_kernel(v, in.p[0], in.p[1], in.p[2], in.p[3], in.p[4], in.p[5], out.p[0],
                           out.p[1], out.p[2], out.p[3], out.p[4], out.p[5], L.len[d], L.len[c],
                           L.len[b], L.len[a]);
  });
  double* J = packed;
  double* K = packed + np;
  fold(L, acc, 2, 0, J);
  vec_scale(J, np, 4.0);
  fold(L, acc, 2, 1, K);
  message(packed, static_cast<int>(2 * np), MSG_DOUBLE, 0, '+');
  if (run_state.master) {
    if (j_name) {
      rec_write(j_name, 0, J, 8 * np);
      rec_write(k_name, 0, K, 8 * np);
    } else {
      vec_axpy(J, K, np, 1.0);
      rec_write(k_name, 0, J, 8 * np);
    }
  }
  eri_record_close(&r);
}

void int2e_stored_jk_multi(const char* result_name, const char* density_name,
                           const char* integral_name, int N, int n) {
  if (n <= 0)
    return;
  eri_record_reader r;
  const Layout L = open_layout(&r, integral_name);
  const std::int64_t n2 = std::int64_t(L.N) * L.N, np = packed_size(L.N);
  double* acc = mem_take_doubles(n * n2);
  double* dens = mem_take_doubles(n * n2);
  double* packed = mem_take_doubles(n * np);
  for (int i = 0; i < n; ++i)
    load_density(L, dens, n, i, density_name, 8 * i * np, packed);
  vec_fill(acc, n * n2, 0.0);
  for_each_block(&r, [&](const double* v, int a, int b, int c, int d) {
    const Ptr6 in = blocks_of(L, dens, n, a, b, c, d), out = blocks_of(L, acc, n, a, b, c, d);
    irec_jk_block_multi(v, in.p[0], in.p[1], in.p[2], in.p[3], in.p[4], in.p[5], out.p[0], out.p[1],
                        out.p[2], out.p[3], out.p[4], out.p[5], L.len[d], L.len[c], L.len[b],
                        L.len[a], n);
  });
  for (int i = 0; i < n; ++i)
    fold(L, acc, n, i, packed + i * np);
  message(packed, static_cast<int>(n * np), MSG_DOUBLE, 0, '+');
  if (run_state.master)
    rec_write(result_name, 0, packed, 8 * n * np);
  eri_record_close(&r);
}

void int2e_stored_jk_pair(const char* result1, const char* result2, const char* density1,
                          const char* density2, const char* integral_name, int N, int n) {
  if (n <= 0)
    return;
  eri_record_reader r;
  const Layout L = open_layout(&r, integral_name);
  const std::int64_t n2 = std::int64_t(L.N) * L.N, np = packed_size(L.N);
  const int m = 2 * n;
  double* acc = mem_take_doubles(m * n2);
  double* dens = mem_take_doubles(m * n2);
  double* packed = mem_take_doubles(m * np);
  for (int i = 0; i < n; ++i) {
    load_density(L, dens, m, 2 * i, density1, 8 * i * np, packed);
    load_density(L, dens, m, 2 * i + 1, density2, 8 * i * np, packed);
  }
  vec_fill(acc, m * n2, 0.0);
  for_each_block(&r, [&](const double* v, int a, int b, int c, int d) {
    const Ptr6 in = blocks_of(L, dens, m, a, b, c, d), out = blocks_of(L, acc, m, a, b, c, d);
    irec_jk_block_multi_uhf(v, in.p[0], in.p[1], in.p[2], in.p[3], in.p[4], in.p[5], out.p[0],
                            out.p[1], out.p[2], out.p[3], out.p[4], out.p[5], L.len[d], L.len[c],
                            L.len[b], L.len[a], n);
  });
  // First results, then second results, each n matrices in pair order.
  for (int i = 0; i < n; ++i) {
    fold(L, acc, m, 2 * i, packed + i * np);
    fold(L, acc, m, 2 * i + 1, packed + (n + i) * np);
  }
  message(packed, static_cast<int>(m * np), MSG_DOUBLE, 0, '+');
  if (run_state.master) {
    rec_write(result1, 0, packed, 8 * n * np);
    rec_write(result2, 0, packed + n * np, 8 * n * np);
  }
  eri_record_close(&r);
}

void int2e_stored_jk_uhf(const char* j_name, const char* ka_name, const char* kb_name,
                         const char* alpha_name, const char* beta_name, const char* integral_name,
                         int N) {
  eri_record_reader r;
  const Layout L = open_layout(&r, integral_name);
  const std::int64_t n2 = std::int64_t(L.N) * L.N, np = packed_size(L.N);
  double* acc = mem_take_doubles(3 * n2);
  double* dens = mem_take_doubles(2 * n2);
  double* packed = mem_take_doubles(3 * np);
  load_density(L, dens, 2, 0, alpha_name, 0, packed);
  load_density(L, dens, 2, 1, beta_name, 0, packed);
  vec_fill(acc, 3 * n2, 0.0);
  for_each_block(&r, [&](const double* v, int a, int b, int c, int d) {
    const Ptr6 in = blocks_of(L, dens, 2, a, b, c, d), out = blocks_of(L, acc, 3, a, b, c, d);
    int2e_stored_jk_uhf_kernel(v, in.p[0], in.p[1], in.p[2], in.p[3], in.p[4], in.p[5], out.p[0],
                               out.p[1], out.p[2], out.p[3], out.p[4], out.p[5], L.len[d], L.len[c],
                               L.len[b], L.len[a]);
  });
  double* J = packed;
  double* Ka = packed + np;
  double* Kb = packed + 2 * np;
  fold(L, acc, 3, 0, J);
  vec_scale(J, np, 2.0);
  fold(L, acc, 3, 1, Ka);
  fold(L, acc, 3, 2, Kb);
  message(packed, static_cast<int>(3 * np), MSG_DOUBLE, 0, '+');
  if (run_state.master) {
    if (j_name) {
      rec_write(j_name, 0, J, 8 * np);
    } else {
      vec_axpy(Ka, J, np, 1.0);
      vec_axpy(Kb, J, np, 1.0);
    }
    rec_write(ka_name, 0, Ka, 8 * np);
    rec_write(kb_name, 0, Kb, 8 * np);
  }
  eri_record_close(&r);
}

namespace {

inline std::int64_t tri(std::int64_t p, std::int64_t q) {
  return p >= q ? p * (p + 1) / 2 + q : q * (q + 1) / 2 + p;
}

// Runs f(v, a, b, c, d) over the unique integrals of the in-core array in its
// order, with the weights of the stored record applied.
template <class F>
void for_each_incore(const double* ints, int N, F&& f) {
  std::int64_t e = 0;
  for (int a = 0; a < N; ++a)
    for (int b = 0; b <= a; ++b)
      for (int c = 0; c <= a; ++c) {
        const int dmax = c < a ? c : b;
        for (int d = 0; d <= dmax; ++d) {
          double v = ints[e++];
          if (v == 0.0)
            continue;
          if (c == d)
            v *= 0.5;
          if (a == b)
            v *= 0.5;
          if (a == c && b == d)
            v *= 0.5;
          f(v, a, b, c, d);
        }
      }
}

} // namespace

void int2e_incore_jk(double* J, double* K, const double* D, const double* ints, int N) {
  const std::int64_t np = packed_size(N);
  vec_fill(J, np, 0.0);
  vec_fill(K, np, 0.0);
  for_each_incore(ints, N, [&](double v, int a, int b, int c, int d) {
    J[tri(c, d)] += 2.0 * v * D[tri(a, b)];
    J[tri(a, b)] += 2.0 * v * D[tri(c, d)];
    K[tri(b, d)] -= v * D[tri(a, c)];
    K[tri(b, c)] -= v * D[tri(a, d)];
    K[tri(a, d)] -= v * D[tri(b, c)];
    K[tri(a, c)] -= v * D[tri(b, d)];
  });
  mat_packed_scale_diag(K, N, 2.0);
  mat_packed_scale_diag(J, N, 2.0);
  vec_scale(J, np, 2.0);
}

void int2e_incore_jk_uhf(double* J, double* Ka, double* Kb, const double* A, const double* B,
                         const double* ints, int N) {
  const std::int64_t np = packed_size(N);
  vec_fill(J, np, 0.0);
  vec_fill(Ka, np, 0.0);
  vec_fill(Kb, np, 0.0);
  for_each_incore(ints, N, [&](double v, int a, int b, int c, int d) {
    J[tri(c, d)] += v * (A[tri(a, b)] + B[tri(a, b)]);
    J[tri(a, b)] += v * (A[tri(c, d)] + B[tri(c, d)]);
    Ka[tri(b, d)] -= v * A[tri(a, c)];
    Ka[tri(b, c)] -= v * A[tri(a, d)];
    Ka[tri(a, d)] -= v * A[tri(b, c)];
    Ka[tri(a, c)] -= v * A[tri(b, d)];
    Kb[tri(b, d)] -= v * B[tri(a, c)];
    Kb[tri(b, c)] -= v * B[tri(a, d)];
    Kb[tri(a, d)] -= v * B[tri(b, c)];
    Kb[tri(a, c)] -= v * B[tri(b, d)];
  });
  mat_packed_scale_diag(Ka, N, 2.0);
  mat_packed_scale_diag(Kb, N, 2.0);
  mat_packed_scale_diag(J, N, 2.0);
  vec_scale(J, np, 2.0);
}

} // namespace talvero
