// Virtual Lagrangian columns from the doubles density blocks: each process
// contracts the blocks it owns, the partial columns are summed onto the
// master, which updates the Lagrangian record.
#include "correlation/doubles/doubles_lagrangian.hpp"

#include <cstdint>

#include "correlation/doubles/dist_amplitudes.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/record_name.hpp"

namespace talvero {

namespace {

using i64 = std::int64_t;

// C = beta C + alpha op(A) op(B), m x n, inner k.
void gemm_lagrangian(const double* A, const double* B, double* C, int m, int k, int n, double alpha,
          double beta, int codeA = 1, int codeB = 1) {
  mat_mult_blocked(A, B, C, m, k, n, alpha, beta, codeA, codeB, 1);
}

void broadcast_columns_lagrangian(const char* coef, double* out, int N, int c0, int count) {
  if (count <= 0) return;
  if (run_state.master) rec_read(coef, 8 * i64(N) * c0, out, 8 * i64(N) * count);
  message(out, N * count, MSG_DOUBLE, 0, 'b');
}

// The full symmetric N x N matrix of a packed triangle (x >= y).
void unpack_lagrangian(const double* tri, double* full, int N) {
  for (int x = 0; x < N; ++x)
    for (int y = 0; y <= x; ++y)
      full[x + i64(N) * y] = full[y + i64(N) * x] = tri[i64(x) * (x + 1) / 2 + y];
}

// Sums the partial columns onto the master and adds them to (or, with
// replace, writes them over) columns c0 .. c0 + count - 1 of Y.
void reduce_into(const char* Y, double* part, int N, int c0, int count, bool replace) {
  const i64 len = i64(N) * count;
  if (len <= 0) return;
  message(part, int(len), MSG_DOUBLE, 0, '+');
  if (!run_state.master) return;
  if (!replace) {
    MemDoubles cur(len);
    rec_read(Y, 8 * i64(N) * c0, cur.data(), 8 * len);
    vec_axpy(part, cur.data(), len, 1.0);
  }
  rec_write(Y, 8 * i64(N) * c0, part, 8 * len);
}

} // namespace

void mcscf_ocid_density_step(record_name<double> Pvovo, record_name<double> Pvvoo, record_name<double> nono,
                             record_name<double> nnoo, record_name<double> coef, record_name<double> Y, int n, int nc,
                             int no, int nv) {
  const i64 n2 = i64(n) * n, np = i64(n) * (n + 1) / 2, v2 = i64(nv) * nv, nvn = i64(n) * nv;
  MemDoubles Cv(nvn + 1), Yv(nvn + 1), P(no * v2 + 1), R(no * n2 + 1), full(n2), RC(nvn + 1);
  vec_fill(Yv.data(), nvn, 0.0);
  broadcast_columns_lagrangian(coef, Cv.data(), n, nc + no, nv);
  // Y += (R[i] Cv) P[i]^T for the no blocks i of one slot.
  auto contract = [&](const double* Ri, const double* Pi) {
    gemm_lagrangian(Ri, Cv.data(), RC.data(), n, n, nv, 1.0, 0.0);
    gemm_lagrangian(RC.data(), Pi, Yv.data(), n, nv, nv, 1.0, 1.0, 1, -1);
  };
  if (nv > 0)
    for (int j = 0; j < no; ++j) {
      if (j % run_state.nproc != run_state.rank) continue;
      const int s = j / run_state.nproc;
      dist_block_read(Pvovo, j, no * v2, P.data(), no);
      rec_read(nono, 8 * s * no * n2, R.data(), 8 * no * n2);
      for (int i = 0; i < no; ++i) contract(R.data() + i * n2, P.data() + i * v2);
      if (!Pvvoo) continue;
      dist_block_read(Pvvoo, j, no * v2, P.data(), no);
      rec_read(nnoo, 8 * s * no * np, R.data(), 8 * no * np);
      for (int i = 0; i < no; ++i) {
        unpack_lagrangian(R.data() + i * np, full.data(), n);
        contract(full.data(), P.data() + i * v2);
      }
    }
  reduce_into(Y, Yv.data(), n, nc + no, nv, true);
}

void mcscf_ocid_vvvv_gradient_step(record_name<double> Pvvvv, record_name<double> nvnv,
                                   record_name<double> nnvv, record_name<double> coef,
                                   record_name<double> Y, int n, int c0, int nv) {
  if (nv <= 0) return;
  const i64 n2 = i64(n) * n, np = i64(n) * (n + 1) / 2, v2 = i64(nv) * nv, nvn = i64(n) * nv;
  MemDoubles Cv(nvn), Yv(nvn), R(nv * n2), M(nvn * nv), P(nv * v2), full(n2), RC(nvn);
  vec_fill(Yv.data(), nvn, 0.0);
  broadcast_columns_lagrangian(coef, Cv.data(), n, c0, nv);
  for (int c = 0; c < nv; ++c) {
    if (c % run_state.nproc != run_state.rank) continue;
    const int s = c / run_state.nproc;
    // Column k of M, an n x nv matrix M_k(nu, b): 2 (c b~|nu k).
    rec_read(nvnv, 8 * s * nv * n2, R.data(), 8 * nv * n2);
    for (int k = 0; k < nv; ++k)
      gemm_lagrangian(R.data() + k * n2, Cv.data(), M.data() + k * nvn, n, n, nv, 2.0, 0.0);
    // Rows a n .. a n + n - 1 of M: += (c a|nu k~) for every column k.
    rec_read(nnvv, 8 * s * nv * np, R.data(), 8 * nv * np);
    for (int a = 0; a < nv; ++a) {
      unpack_lagrangian(R.data() + a * np, full.data(), n);
      gemm_lagrangian(full.data(), Cv.data(), RC.data(), n, n, nv, 1.0, 0.0);
      for (int k = 0; k < nv; ++k) vec_axpy(M.data() + k * nvn + a * i64(n), RC.data() + k * i64(n), n, 1.0);
    }
    // Y += 2 M_k P[k]^T.
    dist_block_read(Pvvvv, c, nv * v2, P.data(), nv);
    for (int k = 0; k < nv; ++k)
      gemm_lagrangian(M.data() + k * nvn, P.data() + k * v2, Yv.data(), n, nv, nv, 2.0, 1.0, 1, -1);
  }
  reduce_into(Y, Yv.data(), n, c0, nv, false);
}

} // namespace talvero
