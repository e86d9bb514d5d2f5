// Fitted Coulomb and exchange matrices as blocked dense products over the
// in-memory tensor, each process over its own fitted rows, summed onto the
// master.
#include "scf/ri_hf.hpp"

#include "integrals/coulomb_fit/ri_fit_integrals.hpp"
#include "numeric/matrix_multiply.hpp"
#include "numeric/vector_kernels.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Doubles of the half-transformed block (B_Q C for a batch of rows).
constexpr i64 kBatchDoubles = i64{1} << 21;

// Sums n doubles onto the master (which keeps them in a).
void sum_onto_master(double* a, i64 n) {
  const i64 chunk = i64{1} << 28;
  for (i64 s = 0; s < n; s += chunk)
    message(a + s, static_cast<int>(std::min(chunk, n - s)), MSG_DOUBLE, 0, '+');
}

// Every process receives the master's n doubles.
void broadcast(double* a, i64 n) {
  const i64 chunk = i64{1} << 28;
  for (i64 s = 0; s < n; s += chunk)
    message(a + s, static_cast<int>(std::min(chunk, n - s)), MSG_DOUBLE, 0, 'b');
}

} // namespace

void ri_tensor_coulomb_matrix(ri_fit_tensor& t, const double* D, double* J) {
  timer_op("Coulomb Matrix", '-');
  const i64 np = t.npair;
  const int nq = t.q1 - t.q0;
  std::vector<double> j(static_cast<std::size_t>(np), 0.0);
  if (nq > 0 && np > 0) {
    // Off-diagonal density elements count twice in the packed trace.
    std::vector<double> Dw(D, D + np);
    for (int m = 0; m < t.nbf; ++m) {
      double* row = Dw.data() + static_cast<i64>(m) * (m + 1) / 2;
      vec_scale(row, m, 2.0);
    }
    std::vector<double> gamma(static_cast<std::size_t>(nq));
    const int npi = static_cast<int>(np);
    // B as column-major np x nq: gamma = B^T Dw, j = B gamma.
    mat_mult_blocked(t.B.data(), Dw.data(), gamma.data(), nq, npi, 1, 1.0, 0.0, -1, 1, 1);
    mat_mult_blocked(t.B.data(), gamma.data(), j.data(), npi, nq, 1, 1.0, 0.0, 1, 1, 1);
  }
  sum_onto_master(j.data(), np);
  if (run_state.master) std::copy(j.begin(), j.end(), J);
  timer_op("Coulomb Matrix", '+');
}

void ri_tensor_exchange_matrix(ri_fit_tensor& t, const double* C, int o, double* K) {
  timer_op("Exchange Matrix", '-');
  const int n = t.nbf;
  const i64 np = t.npair;
  const int nq = t.q1 - t.q0;
  std::vector<double> k(static_cast<std::size_t>(np), 0.0);
  if (nq > 0 && o > 0 && n > 0) {
    const i64 slice = static_cast<i64>(n) * o;
    const int batch = static_cast<int>(std::clamp<i64>(kBatchDoubles / slice, 1, nq));
    if (static_cast<i64>(t.work.size()) < batch * slice)
      t.work.resize(static_cast<std::size_t>(batch * slice));
    double* X = t.work.data();
    double beta = 0.0;
    for (int b0 = 0; b0 < nq; b0 += batch) {
      const int nb = std::min(batch, nq - b0);
      // X_Q = B_Q C (n x o), the batch side by side: column Q o + i.
      for (int q = 0; q < nb; ++q)
        mat_mult_blocked(t.B.data() + static_cast<i64>(b0 + q) * np, C, X + q * slice, n,
                         n, o, 1.0, 0.0, 0, 1, 1);
      // K += X X^T, the packed triangle only.
      const int kk = static_cast<int>(nb * static_cast<i64>(o));
      mat_mult_blocked(X, X, k.data(), n, kk, n, 1.0, beta, 1, -1, 0);
      beta = 1.0;
    }
  }
  sum_onto_master(k.data(), np);
  if (run_state.master) std::copy(k.begin(), k.end(), K);
  timer_op("Exchange Matrix", '+');
}

void ri_fock_jk(ri_fit_tensor& t, const char* FJ, const char* Fa, const char* Fb,
                const char* Da, const char* Db, const char* Ca, const char* Cb, int n, int Na,
                int Nb, int closed) {
  const i64 np = static_cast<i64>(n) * (n + 1) / 2;
  std::vector<double> D(static_cast<std::size_t>(np)), W(static_cast<std::size_t>(np));
  // Total density (Da + Db; a closed shell uses Da and doubles J).
  if (run_state.master) {
    rec_read(Da, 0, D.data(), 8 * np);
    if (!closed) {
      rec_read(Db, 0, W.data(), 8 * np);
      vec_axpy(D.data(), W.data(), np, 1.0);
    }
  }
  broadcast(D.data(), np);
  ri_tensor_coulomb_matrix(t, D.data(), W.data());
  if (run_state.master) {
    if (closed) vec_scale(W.data(), np, 2.0);
    rec_write(FJ, 0, W.data(), 8 * np);
  }

  // Exchange of each spin from its occupied columns.
  const int spins = closed ? 1 : 2;
  for (int s = 0; s < spins; ++s) {
    const int o = s == 0 ? Na : Nb;
    std::vector<double> C(static_cast<std::size_t>(n) * o);
    if (run_state.master && o > 0) rec_read(s == 0 ? Ca : Cb, 0, C.data(), 8 * C.size());
    broadcast(C.data(), static_cast<i64>(C.size()));
    ri_tensor_exchange_matrix(t, C.data(), o, W.data());
    if (run_state.master) {
      vec_scale(W.data(), np, -1.0);
      rec_write(s == 0 ? Fa : Fb, 0, W.data(), 8 * np);
    }
  }
}

} // namespace talvero
