// The density-fitted closed-shell transformation: Fock blocks on the master,
// the two index transformations of the three-index integrals, the metric
// factor, and the assembly of the integral records from the K-row slices.
#include "correlation/coupled_cluster/ri_transformation.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "correlation/cc_kernels/integral_transformation.hpp"
#include "correlation/cc_kernels/kernel_support.hpp"
#include "correlation/record_names.hpp"
#include "integrals/coulomb_fit/ri_fit_integrals.hpp"
#include "integrals/coulomb_fit/ri_half3.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"

namespace talvero {

namespace {

using i64 = std::int64_t;

// One stage under its timer: reset, start, stop and report.
template <class Stage>
void stage(const char* timer, Stage run) {
  timer_op(timer, '0');
  timer_op(timer, '-');
  run();
  timer_op(timer, '+');
  timer_op(timer, 'r');
}

} // namespace

dcc_ri_transformation_records dcc_ri_standard_records(const char* layout, const char* values,
                                                      const char* metric, const char* fock,
                                                      const char* coef) {
  dcc_ri_transformation_records r;
  r.layout = layout;
  r.values = values;
  r.metric = metric;
  r.fock = fock;
  r.coef = coef;
  r.Fno = rec::dcc_Fno;
  r.Fnv = rec::dcc_Fnv;
  r.Foo = rec::dcc_Foo;
  r.Fvo = rec::dcc_Fvo;
  r.Fvv = rec::dcc_Fvv;
  r.eo = rec::dcc_eo;
  r.ev = rec::dcc_ev;
  r.Rmno = rec::dcc_Rmno;
  r.Rmnv = rec::dcc_Rmnv;
  r.Rmoo = rec::dcc_Rmoo;
  r.Rmvo = rec::dcc_Rmvo;
  r.Rmvv = rec::dcc_Rmvv;
  r.Roooo = rec::dcc_Roooo;
  r.Rvooo = rec::dcc_Rvooo;
  r.Rvvoo = rec::dcc_Rvvoo;
  r.Rvovo = rec::dcc_Rvovo;
  r.Rvvvo = rec::dcc_Rvvvo;
  r.Rvvvv = rec::dcc_Rvvvv;
  return r;
}

void dcc_ri_metric_record(const char* out, const char* inverse_metric, int K) {
  if (!run_state.master) return;
  const i64 np = i64{K} * (K + 1) / 2;
  std::vector<double> both(static_cast<std::size_t>(2 * np));
  if (np > 0) rec_read(inverse_metric, 0, both.data(), 8 * np);
  // M = X X^T with X = U w^(1/4) over the eigenpairs (U, w) of V^-1
  // (eigenvector k is column k of U).
  std::vector<double> A(both.begin(), both.begin() + np);
  std::vector<double> U(static_cast<std::size_t>(i64{K} * K)), w(static_cast<std::size_t>(K));
  eig_sym(A.data(), U.data(), w.data(), K);
  for (int k = 0; k < K; ++k) {
    const double s = w[std::size_t(k)] > 0.0 ? std::sqrt(std::sqrt(w[std::size_t(k)])) : 0.0;
    for (int p = 0; p < K; ++p) U[i64{k} * K + p] *= s;
  }
  if (K > 0) mat_mult_blocked(U.data(), U.data(), A.data(), K, K, K, 1.0, 0.0, 1, -1, 0);
  std::copy(A.begin(), A.end(), both.begin() + np);
  rec_alloc(out, 8 * std::max<i64>(1, 2 * np));
  if (np > 0) rec_write(out, 0, both.data(), 8 * 2 * np);
}

namespace {

// Fock blocks and orbital energies.
void fock_blocks(const dcc_ri_transformation_records& r, int N, int Nc, int No, int Nv,
                 int singles) {
  const int o0 = Nc, v0 = Nc + No;
  dcc_packed_times_mo_columns(r.Fno, r.fock, r.coef, N, o0, No);
  dcc_packed_times_mo_columns(r.Fnv, r.fock, r.coef, N, v0, Nv);
  dcc_mo_columns_transpose_times(r.Foo, r.Fno, r.coef, N, o0, No, No);
  dcc_matrix_diagonal(r.eo, r.Foo, No);
  if (singles != 0) dcc_mo_columns_transpose_times(r.Fvo, r.Fno, r.coef, N, v0, Nv, No);
  dcc_mo_columns_transpose_times(r.Fvv, r.Fnv, r.coef, N, v0, Nv, Nv);
  dcc_matrix_diagonal(r.ev, r.Fvv, Nv);
}

// The integral records from the factors held whole on every process: oo
// (B(P|j i) at P + K (j + No i)), vo (B(P|a i) at P + K (a + Nv i)) and vv
// (B(P|b a) at P + K (b + Nv a)).
void assemble(const dcc_ri_transformation_records& r, const double* oo, const double* vo,
              const double* vv, int K, int No, int Nv, int singles) {
  // Roooo slice i, block j: (l j|k i) at l + No k.
  ri_pair_blocks_self(r.Roooo, oo, K, No, No);
  // Rvvoo slice i, block j: (b j|a i) at b + Nv a.
  ri_pair_blocks_self(r.Rvvoo, vo, K, No, Nv);
  // Rvovo slice i: (b a|j i) at b + Nv a + Nv^2 j.
  ri_pair_blocks_stacked(r.Rvovo, vv, oo, K, No, Nv);
  if (singles != 0) {
    // Rvooo slice i, block j: (a j|k i) at a + Nv k.
    ri_pair_blocks_mixed(r.Rvooo, vo, oo, K, No, Nv);
    // Rvvvo slice i, block b: (c b|a i) at c + Nv a, from the pairs c >= b
    // of the symmetric (m|v v).
    ri_pair_blocks_cross_symmetric(r.Rvvvo, vv, vo, K, No, Nv);
  }
  // Rvvvv slice a, block c: (d c|b a) at d + Nv b, from the pairs d >= c
  // of the symmetric (m|v v).
  ri_pair_blocks_symmetric(r.Rvvvv, vv, K, Nv);
}

} // namespace

void dcc_ri_transformation(const dcc_ri_transformation_records& r, int K, int N, int Nc, int No,
                           int Nv, int singles) {
  const int o0 = Nc, v0 = Nc + No;
  fock_blocks(r, N, Nc, No, Nv, singles);
  stage("transform. (m|nn) ->  (m|no)", [&] {
    ri_transform_first_index(r.Rmno, r.layout, r.values, r.coef, o0, No);
    ri_transform_first_index(r.Rmnv, r.layout, r.values, r.coef, v0, Nv);
  });
  stage("transform. (m|no) ->  (m|oo)", [&] {
    ri_transform_second_index(r.Rmoo, r.Rmno, r.coef, o0, No, No);
    ri_transform_second_index(r.Rmvo, r.Rmno, r.coef, v0, No, Nv);
    ri_transform_second_index(r.Rmvv, r.Rmnv, r.coef, v0, Nv, Nv);
  });
  stage("transform. (m|oo) ->  (k|oo)", [&] {
    ri_dist_metric_multiply(r.Rmoo, r.Rmoo, r.metric, K, No, No);
    ri_dist_metric_multiply(r.Rmvo, r.Rmvo, r.metric, K, Nv, No);
    ri_dist_metric_multiply(r.Rmvv, r.Rmvv, r.metric, K, Nv, Nv);
  });
  stage("transform. (m|oo) -> (oo|oo)", [&] {
    // Every factor on every process, gathered once for all the records it
    // enters, in one exchange.
    std::vector<double> oo(static_cast<std::size_t>(i64{K} * No * No)),
        vo(static_cast<std::size_t>(i64{K} * Nv * No)),
        vv(static_cast<std::size_t>(i64{K} * Nv * Nv));
    cck::gather_slices(cck::slices{r.Rmoo, i64{K} * No}, No, oo.data());
    cck::gather_slices(cck::slices{r.Rmvo, i64{K} * Nv}, No, vo.data());
    cck::gather_slices(cck::slices{r.Rmvv, i64{K} * Nv}, Nv, vv.data());
    assemble(r, oo.data(), vo.data(), vv.data(), K, No, Nv, singles);
  });
}

void dcc_ri_tensor_transformation(const dcc_ri_transformation_records& r, const ri_fit_tensor& t,
                                  int N, int Nc, int No, int Nv, int singles) {
  const int K = t.naux, n = No + Nv;
  fock_blocks(r, N, Nc, No, Nv, singles);
  const i64 soo = i64{K} * No * No, svo = i64{K} * Nv * No, svv = i64{K} * Nv * Nv;
  std::vector<double> all(static_cast<std::size_t>(soo + svo + svv), 0.0);
  double* oo = all.data();
  double* vo = oo + soo;
  double* vv = vo + svo;
  stage("transform. (m|nn) ->  (m|no)", [&] {
    // Each own row: Y = C^T B_Q C over the correlated columns (n x n,
    // occupied first), its entries placed at row Q of the factors. The other
    // rows stay zero, so the sum over the processes only adds zeros to each
    // entry and is exact.
    std::vector<double> C(static_cast<std::size_t>(i64{N} * N)),
        X(static_cast<std::size_t>(i64{N} * n)), Y(static_cast<std::size_t>(i64{n} * n));
    if (run_state.master) rec_read(r.coef, 0, C.data(), 8 * i64{N} * N);
    message_long(C.data(), i64{N} * N, MSG_DOUBLE, 0, 'b');
    const double* Cc = C.data() + i64{N} * Nc;
    for (int q = t.q0; q < t.q1; ++q) {
      const double* B = t.B.data() + i64{q - t.q0} * t.npair;
      mat_mult_blocked(B, Cc, X.data(), N, N, n, 1.0, 0.0, 0, 1, 1);
      mat_mult_blocked(Cc, X.data(), Y.data(), n, N, n, 1.0, 0.0, -1, 1, 1);
      for (int i = 0; i < No; ++i) {
        const double* y = Y.data() + i64{n} * i;
        for (int j = 0; j < No; ++j) oo[q + K * (j + i64{No} * i)] = y[j];
        for (int a = 0; a < Nv; ++a) vo[q + K * (a + i64{Nv} * i)] = y[No + a];
      }
      for (int a = 0; a < Nv; ++a) {
        const double* y = Y.data() + i64{n} * (No + a) + No;
        for (int b = 0; b < Nv; ++b) vv[q + K * (b + i64{Nv} * a)] = y[b];
      }
    }
    const i64 total = soo + svo + svv, chunk = i64{1} << 26;
    for (i64 s = 0; s < total; s += chunk)
      msg_sum_all(all.data() + s, static_cast<int>(std::min(chunk, total - s)), MSG_DOUBLE);
  });
  stage("transform. (m|oo) -> (oo|oo)", [&] { assemble(r, oo, vo, vv, K, No, Nv, singles); });
}

} // namespace talvero
