// Record expressions of the density-fitted drivers: operands read on the
// master, products by the matrix kernels, results written by the master.
#include "integrals/coulomb_fit/ri_record_algebra.hpp"

#include "integrals/coulomb_fit/ri_sparse3.hpp"

#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/record_name.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Number of packed elements in n rows, and so also the start of row n: row 3 starts at 6 and
// element (3, 1) lies at 7. The 64-bit argument keeps the product in 64 bits when a caller passes
// an int.
inline i64 tri_ri_record_algebra(i64 n) { return n * (n + 1) / 2; }

// Offset and count are in doubles; the factor 8 turns them into bytes here. Off the master the
// vector comes back empty, so element loops over it need a master guard, while the collective
// products are still entered there with the pointer of an empty vector.
std::vector<double> read_master(const char* name, i64 offset, i64 count) {
  std::vector<double> v(run_state.master ? static_cast<std::size_t>(count) : 0);
  if (run_state.master && count > 0) rec_read(name, 8 * offset, v.data(), 8 * count);
  return v;
}

} // namespace

// Calls mat_mult_blocked and not the collective mat_mult, because the other processes have already
// returned and would not join.
void ri_rec_packed_times_rect(const char* A, const char* B, const char* Z, int n, int count) {
  if (!run_state.master) return;
  const std::vector<double> a = read_master(A, 0, tri_ri_record_algebra(n));
  const std::vector<double> b = read_master(B, 0, i64{n} * count);
  std::vector<double> z(static_cast<std::size_t>(i64{n} * count));
  if (n > 0 && count > 0) mat_mult_blocked(a.data(), b.data(), z.data(), n, n, count, 1.0, 0.0, 0, 1, 1);
  rec_write(Z, 0, z.data(), 8 * static_cast<i64>(z.size()));
}

void ri_rec_vector_overlaps(const char* P, const char* X, const char* Y, int L, int n) {
  if (!run_state.master) return;
  const std::vector<double> x = read_master(X, 0, i64{L} * n);
  const std::vector<double> y = read_master(Y, 0, i64{L} * n);
  std::vector<double> p(static_cast<std::size_t>(tri_ri_record_algebra(n)));
  // Vector 2 of X and vector 1 of Y meet in p[4]. The mirrored product, vector 1 of X with vector
  // 2 of Y, is never formed, so the packed result stands for the full matrix only if X^T Y is
  // symmetric.
  for (int r = 0; r < n; ++r)
    for (int c = 0; c <= r; ++c)
      p[tri_ri_record_algebra(r) + c] = vec_dot(x.data() + i64{r} * L, y.data() + i64{c} * L, L);
  rec_write(P, 0, p.data(), 8 * static_cast<i64>(p.size()));
}

// The last three arguments of mat_mult give the storage of the two factors and the result: 0
// packed, 1 full, -1 full and transposed. The two doubles before them scale the product and the
// old result.
void ri_rec_packed_from_rect_pair(const char* out, const char* X, const char* A, const char* Y,
                                  int n, int b, double a) {
  // Not const, since A Y is accumulated into this copy; the record X keeps its stored values.
  std::vector<double> x = read_master(X, 0, i64{n} * b);
  const std::vector<double> am = read_master(A, 0, tri_ri_record_algebra(n));
  const std::vector<double> y = read_master(Y, 0, i64{n} * b);
  // X' = X + A Y, then Y^T X' (b x b, full) on the master.
  mat_mult(am.data(), y.data(), x.data(), n, n, b, 1.0, 1.0, 0, 1, 1);
  std::vector<double> g(run_state.master ? static_cast<std::size_t>(i64{b} * b) : 0);
  mat_mult(y.data(), x.data(), g.data(), b, n, b, 1.0, 0.0, -1, 1, 1);
  // This return has to stay below both products, which all processes must enter.
  if (!run_state.master) return;
  std::vector<double> o = read_master(out, 0, tri_ri_record_algebra(b));
  // g is column-major while o is packed by rows: with b = 3, element (2, 1) goes from g[5] into
  // o[4].
  for (int r = 0; r < b; ++r)
    for (int c = 0; c <= r; ++c) o[tri_ri_record_algebra(r) + c] += a * g[r + i64{c} * b];
  rec_write(out, 0, o.data(), 8 * static_cast<i64>(o.size()));
}

void ri_rec_packed_similarity(const char* P, const char* out, const char* Q, int n,
                              int accumulate, double c) {
  const std::vector<double> p = read_master(P, 0, tri_ri_record_algebra(n));
  const std::vector<double> q = read_master(Q, 0, i64{n} * n);
  std::vector<double> w(run_state.master ? static_cast<std::size_t>(i64{n} * n) : 0);
  // The factor c enters here once, so the second product runs with 1.0. W is stored full because Q
  // P is not symmetric in general, whereas Q P Q^T is and fits the packed o.
  mat_mult(q.data(), p.data(), w.data(), n, n, n, c, 0.0, 1, 0, 1);
  // Without accumulate the stored out is not read, so its old contents do not matter; the zero
  // factor on o in the next product matches this.
  std::vector<double> o = accumulate != 0 ? read_master(out, 0, tri_ri_record_algebra(n))
                                          : std::vector<double>(run_state.master ? tri_ri_record_algebra(n) : 0, 0.0);
  mat_mult(w.data(), q.data(), o.data(), n, n, n, 1.0, accumulate != 0 ? 1.0 : 0.0, 1, -1, 0);
  if (run_state.master) rec_write(out, 0, o.data(), 8 * static_cast<i64>(o.size()));
}

void ri_rec_add_orbital_energy_term(const char* Y, const char* X, const char* e, int b, int n,
                                    long long offset) {
  if (!run_state.master) return;
  const i64 count = i64{b} * n;
  std::vector<double> y = read_master(Y, offset, count);
  const std::vector<double> x = read_master(X, offset, count);
  // The offset shifts Y and X but not e, whose b + n energies are read from the start of its
  // record.
  const std::vector<double> ev = read_master(e, 0, i64{b} + n);
  for (int i = 0; i < b; ++i)
    for (int a = 0; a < n; ++a) {
      // With b = 2 and n = 3 the pair i = 1, a = 2 is element 5 and gains (ev[4] - ev[1]) x[5].
      const i64 k = i64{i} * n + a;
      y[k] += (ev[b + a] - ev[i]) * x[k];
    }
  if (count > 0) rec_write(Y, 8 * offset, y.data(), 8 * count);
}

void ri_transform_packed_rows(double* out, const double* in, const double* R, const double* S,
                              int a, int b, int c, int count) {
  const i64 np = tri_ri_record_algebra(a);
  std::vector<double> Ak(static_cast<std::size_t>(np)), T(static_cast<std::size_t>(i64{a} * b)),
      U(static_cast<std::size_t>(i64{c} * b));
  for (int k = 0; k < count; ++k) {
    // The row index k runs fastest in the input, so one matrix lies scattered with stride count
    // and is gathered for the kernel: with count = 4, element 2 of row 1 is in[9]. The result is
    // scattered back the same way.
    for (i64 p = 0; p < np; ++p) Ak[p] = in[k + count * p];
    mat_mult_blocked(Ak.data(), R, T.data(), a, a, b, 1.0, 0.0, 0, 1, 1);
    mat_mult_blocked(S, T.data(), U.data(), c, a, b, 1.0, 0.0, -1, 1, 1);
    for (i64 z = 0; z < i64{c} * b; ++z) out[k + count * z] = U[z];
  }
}

void ri_attenuated_metric_inverse(const char* H, const char* G, int M, double a, double b) {
  const i64 np = tri_ri_record_algebra(M);
  const std::vector<double> g = read_master(G, 0, np);
  const std::vector<double> h0 = read_master(H, 0, np);
  // H0 must reach block 1 before the final write replaces block 0, which is its only stored copy
  // read here.
  if (run_state.master) rec_write(H, 8 * np, h0.data(), 8 * np);
  std::vector<double> w(run_state.master ? static_cast<std::size_t>(i64{M} * M) : 0);
  std::vector<double> p(run_state.master ? static_cast<std::size_t>(np) : 0);
  // W = H0 G is kept full, as a product of two symmetric matrices need not be symmetric; G W = G
  // H0 G is symmetric again and goes into packed storage.
  mat_mult(h0.data(), g.data(), w.data(), M, M, M, 1.0, 0.0, 0, 0, 1);
  mat_mult(g.data(), w.data(), p.data(), M, M, M, a, 0.0, 0, 1, 0);
  if (!run_state.master) return;
  for (i64 k = 0; k < np; ++k) p[k] += b * g[k];
  rec_write(H, 0, p.data(), 8 * np);
}

void ri_attenuated_metric_gradient_terms(const char* J, const char* I, const char* H,
                                         const char* G, int M, double a, double b) {
  const i64 np = tri_ri_record_algebra(M);
  const bool master = run_state.master != 0;
  std::vector<double> j = read_master(J, 0, np);
  const std::vector<double> g = read_master(G, 0, np);
  std::vector<double> w(master ? static_cast<std::size_t>(i64{M} * M) : 0);
  // W = J G is formed from the J on entry and serves twice, for the new J and for both terms of I.
  // It stays in memory, so writing the new J does not disturb it.
  mat_mult(j.data(), g.data(), w.data(), M, M, M, 1.0, 0.0, 0, 0, 1);
  std::vector<double> jn(master ? static_cast<std::size_t>(np) : 0);
  mat_mult(g.data(), w.data(), jn.data(), M, M, M, a, 0.0, 0, 1, 0);
  if (master) rec_write(J, 0, jn.data(), 8 * np);
  std::vector<double> k = read_master(H, 0, np);
  // Half of b G is enough because K enters two products: K W and W^T K each contribute -(b/2) G J
  // G, together -b G J G. The record H itself is not changed.
  if (master)
    for (i64 x = 0; x < np; ++x) k[x] -= 0.5 * b * g[x];
  std::vector<double> i = read_master(I, 0, np);
  // K W + W^T K is symmetric: both products into the packed I.
  mat_mult(k.data(), w.data(), i.data(), M, M, M, -1.0, 1.0, 0, 1, 0);
  mat_mult(w.data(), k.data(), i.data(), M, M, M, -1.0, 1.0, -1, 0, 0);
  if (master) rec_write(I, 0, i.data(), 8 * np);
}

void ri_dist_vovo_combine(record_name<double> X1, record_name<double> X2, record_name<double> X3, record_name<double> Y1,
                          record_name<double> Y2, record_name<double> Y3, double alpha, double beta, int no1,
                          int no2, int nv1, int nv2) {
  double ab[2] = {alpha, beta};
  // Every process must take the same branch on alpha below, so the master's values replace the
  // local ones.
  message(ab, 2, MSG_DOUBLE, 0, 'b');
  const int P = run_state.nproc, me = run_state.rank;
  struct Pair {
    const char* X;
    const char* Y;
    int slices;
    i64 size;
  } pairs[3] = {{X1, Y1, no1, i64{nv1} * nv1 * no1},
                {X2, Y2, no2, i64{nv2} * nv2 * no2},
                {X3, Y3, no2, i64{nv1} * nv2 * no1}};
  std::vector<double> x, y;
  for (const Pair& q : pairs) {
    // Slices me, me + P, ... below q.slices. For 10 slices on 4 processes, rank 1 holds (4 + 10 -
    // 1 - 1) / 4 = 3 (slices 1, 5, 9) and rank 3 holds 2; a rank beyond the last slice gets 0.
    const i64 held = (P + q.slices - me - 1) / P;
    if (!rec_exists(q.X)) rec_alloc(q.X, 8 * held * q.size);
    x.resize(static_cast<std::size_t>(q.size));
    y.resize(static_cast<std::size_t>(q.size));
    for (int k = me; k < q.slices; k += P) {
      // k / P is the position among the slices held here: slice 9 of 4 processes is the third one
      // on rank 1, at 2 q.size doubles.
      const i64 at = 8 * (k / P) * q.size;
      if (q.size == 0) continue;
      if (ab[0] != 0.0) {
        rec_read(q.X, at, x.data(), 8 * q.size);
        vec_scale(x.data(), q.size, ab[0]);
      } else {
        // Clearing instead of scaling by zero means that old values of X, even non-finite ones,
        // cannot reach the sum.
        std::fill(x.begin(), x.end(), 0.0);
      }
      rec_read(q.Y, at, y.data(), 8 * q.size);
      vec_axpy(x.data(), y.data(), q.size, ab[1]);
      rec_write(q.X, at, x.data(), 8 * q.size);
    }
  }
}

void ri_rec_fill_diagonal_slices(const char* S, const char* V, int m, int k, int b, double c,
                                 double d) {
  const int P = run_state.nproc, rank = run_state.rank;
  const int nb = std::max(b, 0), ns = std::max(m, 0);
  std::vector<double> v(static_cast<std::size_t>(std::max(nb, 1)), 0.0);
  if (run_state.master && nb > 0) rec_read(V, 0, v.data(), 8 * i64{nb});
  message(v.data(), nb, MSG_DOUBLE, 0, 'b');
  // Rounded-up share of the slices; the rank < ns test gives surplus processes a record of zero
  // size.
  const i64 width = i64{ns} * nb, own = rank < ns ? (ns - rank + P - 1) / P : 0;
  rec_alloc(S, 8 * own * width);
  std::vector<double> slice(static_cast<std::size_t>(width));
  for (int i = rank; i < ns; i += P) {
    std::fill(slice.begin(), slice.end(), 0.0);
    const double f = i < k ? d : c;
    // Slice i is filled at its own run i: with nb = 3, slice 2 has values at 6 to 8 and zeros
    // elsewhere.
    for (int q = 0; q < nb; ++q) slice[static_cast<std::size_t>(i64{i} * nb + q)] = f * v[q];
    rec_write(S, 8 * (i / P) * width, slice.data(), 8 * width);
  }
}

void ri_sparse3_copy_mno(const char* out, const char* in, int L) {
  ri_sparse3_layout h(in);
  const i64 head = h.header_ints(), H = h.row_functions(), M = h.M();
  // Counts 8 bytes for integers that take 4, and a shell list for every row function although one
  // is stored per row shell, so the allocation exceeds what is copied.
  rec_alloc(out, 8 * (head + H * (h.nSf + 1) + H * M * L));
  std::vector<std::int32_t> ints(static_cast<std::size_t>(std::max<i64>(head, h.nSf + 1)));
  rec_read(in, 0, ints.data(), 4 * head);
  rec_write(out, 0, ints.data(), 4 * head);
  i64 at = 4 * head;
  std::vector<double> block;
  for (int r = 0; r < h.nRows; ++r) {
    const int row = h.rowShell[r];
    rec_read(in, at, ints.data(), 4 * (h.nSf + 1));
    rec_write(out, at, ints.data(), 4 * (h.nSf + 1));
    at += 4 * (h.nSf + 1);
    // The list read from the record is put into the layout by hand, since these rows carry a
    // single shell list: its length first, then nSf slots. All slots are copied whatever the
    // length, so the stride between lists and blocks stays fixed. count_functions must run before
    // the block is sized.
    h.tA = 0;
    h.tB = ints[0];
    std::copy(ints.begin() + 1, ints.begin() + 1 + h.nSf, h.listB.begin());
    h.count_functions();
    block.resize(static_cast<std::size_t>(i64{h.mB} * L));
    const i64 bytes = 8 * static_cast<i64>(block.size());
    for (int f = h.offA[row]; f < h.offA[row + 1]; ++f, at += bytes)
      if (bytes > 0) {
        rec_read(in, at, block.data(), bytes);
        rec_write(out, at, block.data(), bytes);
      }
  }
}

void ri_sparse3_separable_values(const char* layout, const char* values, const char* D,
                                 const char* g, int k) {
  if (k != 1 && k != 2) {
    // Every process has the same k: all stop here together.
    if (run_state.master)
      std::printf("\n fitted three-index values: %d density sets (1 or 2 allowed)\n", k);
    run_stop_all();
  }
  ri_sparse3_layout lay(layout);
  const int N = lay.N(), M = lay.M();
  const i64 np = tri_ri_record_algebra(N);
  std::vector<double> Ds(static_cast<std::size_t>(std::max<i64>(k * np, 1)), 0.0),
      gs(static_cast<std::size_t>(std::max<i64>(i64{k} * M, 1)), 0.0);
  if (run_state.master) {
    if (np > 0) rec_read(D, 0, Ds.data(), 8 * k * np);
    if (M > 0) rec_read(g, 0, gs.data(), 8 * i64{k} * M);
  }
  // The message length is an int, so long density arrays go out in chunks of 2^28 doubles.
  for (i64 s = 0; s < k * np; s += i64{1} << 28)
    message(Ds.data() + s, static_cast<int>(std::min<i64>(i64{1} << 28, k * np - s)), MSG_DOUBLE,
            0, 'b');
  message(gs.data(), k * M, MSG_DOUBLE, 0, 'b');
  if (!rec_exists(values)) {
    // A separate layout object makes the sizing pass, so lay is still as constructed when the main
    // loop starts reading rows.
    ri_sparse3_layout count(layout);
    i64 total = 0;
    for (int r = 0; r < count.nRows; ++r) {
      count.read_row(layout, r);
      total += i64{count.offA[count.g + 1] - count.offA[count.g]} * count.mA * count.mB;
    }
    rec_alloc(values, 8 * total);
  }
  // Set 1 weights D_1 with g_1 (k = 1); for k = 2 the block is
  // (D_2 g_1 + D_1 g_2) / 2: the D factor of g_1 is D_2 / 2, of g_2 D_1 / 2.
  const double* D1 = Ds.data();
  // For k = 1 this is the first set again, so the common factor x = half D2 becomes plain D_1.
  const double* D2 = Ds.data() + (k == 2 ? np : 0);
  const double half = k == 2 ? 0.5 : 1.0;
  auto packed = [](int x, int y) { return x >= y ? tri_ri_record_algebra(x) + y : tri_ri_record_algebra(y) + x; };
  i64 at = 0;
  std::vector<double> g1, g2, block;
  for (int r = 0; r < lay.nRows; ++r) {
    lay.read_row(layout, r);
    g1.clear();
    g2.clear();
    // Picks the fit coefficients of the listed shells into contiguous arrays, in the order of the
    // stored values, so the inner loops need no index lookup.
    for (int t = 0; t < lay.tB; ++t)
      for (int P = lay.offB[lay.listB[t]]; P < lay.offB[lay.listB[t] + 1]; ++P) {
        g1.push_back(gs[P]);
        if (k == 2) g2.push_back(gs[M + P]);
      }
    const int t = lay.mB;
    block.resize(static_cast<std::size_t>(i64{lay.mA} * t));
    for (int n = lay.offA[lay.g]; n < lay.offA[lay.g + 1]; ++n) {
      double* b = block.data();
      for (int s = 0; s < lay.tA; ++s)
        for (int m = lay.offA[lay.listA[s]]; m < lay.offA[lay.listA[s] + 1]; ++m, b += t) {
          const i64 mn = packed(m, n);
          const double x = half * D2[mn];
          if (k == 1) {
            for (int q = 0; q < t; ++q) b[q] = x * g1[q];
          } else {
            // With D_1 = 4, D_2 = 2, g_1 = 3 and g_2 = 5, x = 1 and y = 2 give 3 + 10 = 13, which
            // is (2 * 3 + 4 * 5) / 2.
            const double y = half * D1[mn];
            for (int q = 0; q < t; ++q) b[q] = x * g1[q] + y * g2[q];
          }
        }
      if (!block.empty())
        rec_write(values, 8 * at, block.data(), 8 * static_cast<i64>(block.size()));
      at += static_cast<i64>(block.size());
    }
  }
}

} // namespace talvero
