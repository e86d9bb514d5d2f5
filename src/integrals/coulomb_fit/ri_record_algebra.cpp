// Record expressions of the density-fitted drivers: operands read on the
// master, products by the matrix kernels, results written by the master.
#include "integrals/coulomb_fit/ri_record_algebra.hpp"

#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/record_name.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

inline i64 tri(i64 n) { return n * (n + 1) / 2; }

std::vector<double> read_master(const char* name, i64 offset, i64 count) {
  std::vector<double> v(run_state.master ? static_cast<std::size_t>(count) : 0);
  if (run_state.master && count > 0) rec_read(name, 8 * offset, v.data(), 8 * count);
  return v;
}

} // namespace

void ri_rec_packed_times_rect(const char* A, const char* B, const char* Z, int n, int count) {
  if (!run_state.master) return;
  const std::vector<double> a = read_master(A, 0, tri(n));
  const std::vector<double> b = read_master(B, 0, i64{n} * count);
  std::vector<double> z(static_cast<std::size_t>(i64{n} * count));
  if (n > 0 && count > 0) mat_mult_blocked(a.data(), b.data(), z.data(), n, n, count, 1.0, 0.0, 0, 1, 1);
  rec_write(Z, 0, z.data(), 8 * static_cast<i64>(z.size()));
}

void ri_rec_vector_overlaps(const char* P, const char* X, const char* Y, int L, int n) {
  if (!run_state.master) return;
  const std::vector<double> x = read_master(X, 0, i64{L} * n);
  const std::vector<double> y = read_master(Y, 0, i64{L} * n);
  std::vector<double> p(static_cast<std::size_t>(tri(n)));
  for (int r = 0; r < n; ++r)
    for (int c = 0; c <= r; ++c)
      p[tri(r) + c] = vec_dot(x.data() + i64{r} * L, y.data() + i64{c} * L, L);
  rec_write(P, 0, p.data(), 8 * static_cast<i64>(p.size()));
}

void ri_rec_packed_from_rect_pair(const char* out, const char* X, const char* A, const char* Y,
                                  int n, int b, double a) {
  std::vector<double> x = read_master(X, 0, i64{n} * b);
  const std::vector<double> am = read_master(A, 0, tri(n));
  const std::vector<double> y = read_master(Y, 0, i64{n} * b);
  // X' = X + A Y, then Y^T X' (b x b, full) on the master.
  mat_mult(am.data(), y.data(), x.data(), n, n, b, 1.0, 1.0, 0, 1, 1);
  std::vector<double> g(run_state.master ? static_cast<std::size_t>(i64{b} * b) : 0);
  mat_mult(y.data(), x.data(), g.data(), b, n, b, 1.0, 0.0, -1, 1, 1);
  if (!run_state.master) return;
  std::vector<double> o = read_master(out, 0, tri(b));
  for (int r = 0; r < b; ++r)
    for (int c = 0; c <= r; ++c) o[tri(r) + c] += a * g[r + i64{c} * b];
  rec_write(out, 0, o.data(), 8 * static_cast<i64>(o.size()));
}

void ri_rec_packed_similarity(const char* P, const char* out, const char* Q, int n,
                              int accumulate, double c) {
  const std::vector<double> p = read_master(P, 0, tri(n));
  const std::vector<double> q = read_master(Q, 0, i64{n} * n);
  std::vector<double> w(run_state.master ? static_cast<std::size_t>(i64{n} * n) : 0);
  mat_mult(q.data(), p.data(), w.data(), n, n, n, c, 0.0, 1, 0, 1);
  std::vector<double> o = accumulate != 0 ? read_master(out, 0, tri(n))
                                          : std::vector<double>(run_state.master ? tri(n) : 0, 0.0);
  mat_mult(w.data(), q.data(), o.data(), n, n, n, 1.0, accumulate != 0 ? 1.0 : 0.0, 1, -1, 0);
  if (run_state.master) rec_write(out, 0, o.data(), 8 * static_cast<i64>(o.size()));
}

void ri_rec_add_orbital_energy_term(const char* Y, const char* X, const char* e, int b, int n,
                                    long long offset) {
  if (!run_state.master) return;
  const i64 count = i64{b} * n;
  std::vector<double> y = read_master(Y, offset, count);
  const std::vector<double> x = read_master(X, offset, count);
  const std::vector<double> ev = read_master(e, 0, i64{b} + n);
  for (int i = 0; i < b; ++i)
    for (int a = 0; a < n; ++a) {
      const i64 k = i64{i} * n + a;
      y[k] += (ev[b + a] - ev[i]) * x[k];
    }
  if (count > 0) rec_write(Y, 8 * offset, y.data(), 8 * count);
}

void ri_transform_packed_rows(double* out, const double* in, const double* R, const double* S,
                              int a, int b, int c, int count) {
  const i64 np = tri(a);
  std::vector<double> Ak(static_cast<std::size_t>(np)), T(static_cast<std::size_t>(i64{a} * b)),
      U(static_cast<std::size_t>(i64{c} * b));
  for (int k = 0; k < count; ++k) {
    for (i64 p = 0; p < np; ++p) Ak[p] = in[k + count * p];
    mat_mult_blocked(Ak.data(), R, T.data(), a, a, b, 1.0, 0.0, 0, 1, 1);
    mat_mult_blocked(S, T.data(), U.data(), c, a, b, 1.0, 0.0, -1, 1, 1);
    for (i64 z = 0; z < i64{c} * b; ++z) out[k + count * z] = U[z];
  }
}

void ri_attenuated_metric_inverse(const char* H, const char* G, int M, double a, double b) {
  const i64 np = tri(M);
  const std::vector<double> g = read_master(G, 0, np);
  const std::vector<double> h0 = read_master(H, 0, np);
  if (run_state.master) rec_write(H, 8 * np, h0.data(), 8 * np);
  std::vector<double> w(run_state.master ? static_cast<std::size_t>(i64{M} * M) : 0);
  std::vector<double> p(run_state.master ? static_cast<std::size_t>(np) : 0);
  mat_mult(h0.data(), g.data(), w.data(), M, M, M, 1.0, 0.0, 0, 0, 1);
  mat_mult(g.data(), w.data(), p.data(), M, M, M, a, 0.0, 0, 1, 0);
  if (!run_state.master) return;
  for (i64 k = 0; k < np; ++k) p[k] += b * g[k];
  rec_write(H, 0, p.data(), 8 * np);
}

void ri_attenuated_metric_gradient_terms(const char* J, const char* I, const char* H,
                                         const char* G, int M, double a, double b) {
  const i64 np = tri(M);
  const bool master = run_state.master != 0;
  std::vector<double> j = read_master(J, 0, np);
  const std::vector<double> g = read_master(G, 0, np);
  std::vector<double> w(master ? static_cast<std::size_t>(i64{M} * M) : 0);
  mat_mult(j.data(), g.data(), w.data(), M, M, M, 1.0, 0.0, 0, 0, 1);
  std::vector<double> jn(master ? static_cast<std::size_t>(np) : 0);
  mat_mult(g.data(), w.data(), jn.data(), M, M, M, a, 0.0, 0, 1, 0);
  if (master) rec_write(J, 0, jn.data(), 8 * np);
  std::vector<double> k = read_master(H, 0, np);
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
    const i64 held = (P + q.slices - me - 1) / P;
    if (!rec_exists(q.X)) rec_alloc(q.X, 8 * held * q.size);
    x.resize(static_cast<std::size_t>(q.size));
    y.resize(static_cast<std::size_t>(q.size));
    for (int k = me; k < q.slices; k += P) {
      const i64 at = 8 * (k / P) * q.size;
      if (q.size == 0) continue;
      if (ab[0] != 0.0) {
        rec_read(q.X, at, x.data(), 8 * q.size);
        vec_scale(x.data(), q.size, ab[0]);
      } else {
        std::fill(x.begin(), x.end(), 0.0);
      }
      rec_read(q.Y, at, y.data(), 8 * q.size);
      vec_axpy(x.data(), y.data(), q.size, ab[1]);
      rec_write(q.X, at, x.data(), 8 * q.size);
    }
  }
}

} // namespace talvero
