// The Davidson iteration of the closed-shell CI singles states and its
// sigma vectors over the dealt integral records.
#include "correlation/coupled_cluster/cis_solvers.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "correlation/cc_kernels/drec_records.hpp"
#include "correlation/cc_kernels/record_products.hpp"
#include "correlation/excited/davidson_step.hpp"
#include "correlation/record_names.hpp"
#include "numeric/linear_algebra/matrix_vector.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

namespace talvero {

using i64 = std::int64_t;

void dcc_cis_sigma(const char* Rvvoo, const char* Rvovo, const char* eo, const char* ev,
                   const char* trial, const char* sigma, int first, int count, int o, int v) {
  if (count <= 0) return;
  const i64 len = i64{o} * v, vv = i64{v} * v, block = vv * o;
  MemDoubles x(count * len), y(count * len), B(block);
  if (run_state.master) rec_read(trial, 8 * first * len, x.data(), 8 * count * len);
  message_long(x.data(), count * len, MSG_DOUBLE, 0, 'b');
  std::fill_n(y.data(), count * len, 0.0);
  for (int i = 0; i < o; ++i) {
    if (!drec_owns(i)) continue;
    const i64 at = 8 * drec_block_offset(i, block, o, 0);
    // (ai|bj) of the blocks j: y(:, j) += 2 B_j x(:, i).
    rec_read(Rvvoo, at, B.data(), 8 * block);
    for (int j = 0; j < o; ++j)
      for (int k = 0; k < count; ++k)
        mat_vec_mult(B.data() + j * vv, x.data() + k * len + i64{i} * v,
                     y.data() + k * len + i64{j} * v, v, v, 1, 2.0, 1.0);
    // (ab|ij) of the blocks j: y(:, j) -= B_j^T x(:, i).
    rec_read(Rvovo, at, B.data(), 8 * block);
    for (int j = 0; j < o; ++j)
      for (int k = 0; k < count; ++k)
        mat_vec_mult(B.data() + j * vv, x.data() + k * len + i64{i} * v,
                     y.data() + k * len + i64{j} * v, v, v, -1, -1.0, 1.0);
  }
  message_long(y.data(), count * len, MSG_DOUBLE, 0, '+');
  if (!run_state.master) return;
  std::vector<double> e_o(static_cast<std::size_t>(o)), e_v(static_cast<std::size_t>(v));
  rec_read(eo, 0, e_o.data(), 8 * i64{o});
  rec_read(ev, 0, e_v.data(), 8 * i64{v});
  for (int k = 0; k < count; ++k)
    for (int i = 0; i < o; ++i)
      for (int a = 0; a < v; ++a) {
        const i64 p = k * len + i64{i} * v + a;
        y[p] += (e_v[a] - e_o[i]) * x[p];
      }
  rec_write(sigma, 8 * first * len, y.data(), 8 * count * len);
}

void dcc_cis_solver(const char* eo, const char* ev, const char* Rvvoo, const char* Rvovo,
                    const char* U1, double* energies, double threshold, int o, int v,
                    int nstates) {
  const int len = o * v;
  if (nstates < 1 || nstates > len) {
    if (run_state.master)
      std::printf("\n CIS: %d states asked for; the %d occupied and %d virtual orbitals give"
                  " 1 to %d singly excited states\n",
                  nstates, o, v, len);
    run_stop_all();
  }
  const int Kmax = std::min(32 * nstates, len);
  const int K0 = std::min(4 * nstates, Kmax);
  if (run_state.master) {
    std::printf("\n CIS:\n");
    std::fflush(stdout);
  }
  drec_create(rec::cis_Evo, v, o, 0, 0, 1);
  drec_create(rec::cis_TK, v, o, 0, 0, nstates + Kmax);
  drec_create(rec::cis_GK, v, o, 0, 0, nstates + Kmax);
  drec_create(rec::cis_H, Kmax, -1, 0, 0, 1);
  drec_singles_hamiltonian_diagonal(Rvvoo, Rvovo, eo, ev, rec::cis_Evo, o, v);
  corr_initial_unit_vectors(rec::cis_TK, rec::cis_Evo, len, K0);
  std::vector<double> lambda(static_cast<std::size_t>(nstates), 0.0), g(lambda);
  int K = 0, added = K0;
  const corr_davidson_records dr{U1, rec::cis_TK, rec::cis_GK, rec::cis_Evo, rec::cis_H};
  const corr_davidson_sizes ds{len, nstates, nstates, 1};
  do {
    dcc_cis_sigma(Rvvoo, Rvovo, eo, ev, rec::cis_TK, rec::cis_GK, K, added, o, v);
    corr_davidson_subspace_step(dr, lambda.data(), g.data(), threshold, &K, &added, ds);
    if (run_state.master) {
      std::printf(" K=%3d: E=", K);
      for (int s = 0; s < nstates; ++s) std::printf("%10.8lf,", lambda[s]);
      std::printf(" g=");
      for (int s = 0; s < nstates; ++s) std::printf("%5.0e%c", g[s], s + 1 < nstates ? ',' : '\n');
      std::fflush(stdout);
    }
  } while (added > 0 && K + added <= Kmax);
  // The closed-shell metric of singles is 2 <x|y>.
  const double half = 0.7071067811865476;
  for (int s = 0; s < nstates; ++s) drec_combine_replicated(U1, U1, nullptr, s, 0, 0, half, v, o);
  if (run_state.master) std::copy(lambda.begin(), lambda.end(), energies);
  rec_free(rec::cis_H);
  rec_free(rec::cis_GK);
  rec_free(rec::cis_TK);
  rec_free(rec::cis_Evo);
}

} // namespace talvero
