// Algebra on the dealt doubles records: one block of each record in memory
// at a time, the factors broadcast from the master, dot products reduced
// onto it.
#include "correlation/dist_amplitudes.hpp"

#include <vector>

#include "numeric/vector_kernels.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

namespace talvero {

namespace {

using i64 = std::int64_t;

// Indices are dealt round-robin: with 3 processes, rank 1 holds j = 1, 4, 7 and so on. The loops
// over j filter with this test, and block_offset relies on the same dealing.
bool owns(int j) { return j % run_state.nproc == run_state.rank; }

// Byte offset within this rank's own part of a record: j / nproc counts the owned blocks before j,
// and set k starts after k full sets of dist_slots(nd) blocks. With 3 processes, rank 1, nd = 7
// and k = 1, a set has 2 slots, so j = 4 lands at 8 * (2 + 1) * L. It is meaningful only for a j
// this rank owns.
i64 block_offset(int j, i64 L, int nd, int k) {
  const i64 s = j / run_state.nproc;
  return 8 * ((k > 0 ? i64(k) * dist_slots(nd) : 0) * L + s * L);
}

// Y := 2Y - Y^T for each of the n m x m matrices of the block.
void twice_minus_transpose(double* Y, int n, int m, double* work) {
  const i64 m2 = i64(m) * m;
  for (int i = 0; i < n; ++i) {
    double* y = Y + i * m2;
    // Each element needs its transposed partner's old value, so the matrix is copied before it is
    // overwritten. A pair 3 and 1 becomes 5 and -1; diagonal elements keep their value.
    for (i64 e = 0; e < m2; ++e) work[e] = y[e];
    for (int b = 0; b < m; ++b)
      for (int a = 0; a < m; ++a) y[a + i64(m) * b] = 2.0 * work[a + i64(m) * b] - work[b + i64(m) * a];
  }
}

} // namespace

int dist_slots(int nd) {
  // Rounds (nd - r) / P up: 7 indices on 3 processes give 3, 2 and 2 slots. A rank beyond the last
  // index gets 0.
  const int P = run_state.nproc, r = run_state.rank;
  return nd > r ? (nd + P - r - 1) / P : 0;
}

void dist_block_read(const char* name, int j, i64 L, double* out, int nd, int k) {
  rec_read(name, block_offset(j, L, nd, k), out, 8 * L);
}

void dist_block_write(const char* name, int j, i64 L, const double* in, int nd, int k) {
  rec_write(name, block_offset(j, L, nd, k), in, 8 * L);
}

void mcscf_dist_amplitude_record_alloc(const char* name, int n, int m, int K) {
  rec_alloc(name, 8 * i64(K) * dist_slots(n) * n * i64(m) * m);
}

void mcscf_dist_amplitude_combine(const char* X, const char* Y, int kx, int ky, int n, int m,
                                  double c, double d, int flag) {
  double f[2] = {c, d};
  message(f, 2, MSG_DOUBLE, 0, 'b');
  const i64 L = i64(n) * m * m;
  MemDoubles x(L), y(L), w(i64(m) * m);
  for (int j = 0; j < n; ++j) {
    if (!owns(j)) continue;
    // A zero factor skips the read, so the old contents of X cannot influence the result.
    if (f[0] != 0.0) {
      dist_block_read(X, j, L, x.data(), n, kx);
      vec_scale(x.data(), L, f[0]);
    } else {
      vec_fill(x.data(), L, 0.0);
    }
    if (f[1] != 0.0) {
      dist_block_read(Y, j, L, y.data(), n, ky);
      if (flag != 0) twice_minus_transpose(y.data(), n, m, w.data());
      vec_axpy(x.data(), y.data(), L, f[1]);
    }
    dist_block_write(X, j, L, x.data(), n, kx);
  }
}

void mcscf_dist_amplitude_update(const char* T, const char* R, const char* e, int nc, int n, int m,
                                 double a, double b, int mode) {
  std::vector<double> eps(static_cast<std::size_t>(n + m + 2));
  if (run_state.master) rec_read(e, 8 * i64(nc), eps.data(), 8 * i64(n + m));
  eps[n + m] = a;
  eps[n + m + 1] = b;
  message(eps.data(), n + m + 2, MSG_DOUBLE, 0, 'b');
  // The factors travel behind the energies in one broadcast, so the master's values replace those
  // passed on the other ranks.
  a = eps[n + m];
  b = eps[n + m + 1];
  const double* eo = eps.data();
  const double* ev = eps.data() + n;
  const i64 m2 = i64(m) * m, L = n * m2;
  MemDoubles t(L), r(L);
  for (int j = 0; j < n; ++j) {
    if (!owns(j)) continue;
    if (a != 0.0) {
      dist_block_read(T, j, L, t.data(), n);
      vec_scale(t.data(), L, a);
    } else {
      vec_fill(t.data(), L, 0.0);
    }
    dist_block_read(R, j, L, r.data(), n);
    for (int i = 0; i < n; ++i)
      for (int y = 0; y < m; ++y)
        for (int x = 0; x < m; ++x) {
          const i64 at = i * m2 + x + i64(m) * y;
          const double delta = ev[x] + ev[y] - eo[i] - eo[j];
          const double v = b * r[at];
          // Mode -1 divides by the orbital-energy difference; any other mode multiplies by it.
          t[at] += mode == -1 ? v / delta : v * delta;
        }
    dist_block_write(T, j, L, t.data(), n);
  }
}

void mcscf_dist_amplitude_dot(const char* X, const char* Y, double* e1, double* e2, int kx, int ky,
                              int n, int m) {
  const i64 m2 = i64(m) * m, L = n * m2;
  double s[2] = {0.0, 0.0};
  {
    MemDoubles x(L), y(L);
    for (int j = 0; j < n; ++j) {
      if (!owns(j)) continue;
      dist_block_read(X, j, L, x.data(), n, kx);
      dist_block_read(Y, j, L, y.data(), n, ky);
      for (int i = 0; i < n; ++i) {
        const double* p = x.data() + i * m2;
        const double* q = y.data() + i * m2;
        double same = 0.0;
        for (int b = 0; b < m; ++b)
          for (int a = 0; a < m; ++a) {
            // Only the antisymmetric part of each matrix enters e1, so symmetric matrices add
            // nothing to it. Each pair a, b is met twice with the same product, while e2 is the
            // plain dot product of the full matrices.
            const double u = p[b + i64(m) * a] - p[a + i64(m) * b];
            const double v = q[b + i64(m) * a] - q[a + i64(m) * b];
            same += u * v;
          }
        s[0] += 0.25 * same;
        s[1] += vec_dot(p, q, m2);
      }
    }
  }
  message(s, 2, MSG_DOUBLE, 0, '+');
  if (run_state.master) {
    *e1 = s[0];
    *e2 = s[1];
  }
}

} // namespace talvero
