// Record expressions of the density-fitted drivers: operands read on the
// master, products by the matrix kernels, results written by the master.
#include "integrals/coulomb_fit/ri_record_algebra.hpp"

#include "numeric/matrix_multiply.hpp"
#include "numeric/vector_kernels.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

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

} // namespace talvero
