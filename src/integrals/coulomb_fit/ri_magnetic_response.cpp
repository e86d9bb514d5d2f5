// Magnetic-response builds over the density-fitted three-index records.
#include "integrals/coulomb_fit/ri_magnetic_response.hpp"

#include "integrals/coulomb_fit/ri_half3.hpp"
#include "integrals/coulomb_fit/ri_sparse3.hpp"
#include "integrals/record_names.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/packed_matrix.hpp"
#include "report/matrix_printers.hpp"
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

constexpr i64 tri_ri_magnetic_response(i64 n) { return n * (n + 1) / 2; }

// Chunked collectives of long vectors.
void broadcast_ri_magnetic_response(std::vector<double>& v) {
  const i64 count = static_cast<i64>(v.size());
  for (i64 s = 0; s < count; s += i64{1} << 28)
    message(v.data() + s, static_cast<int>(std::min<i64>(i64{1} << 28, count - s)), MSG_DOUBLE,
            0, 'b');
}
void sum_onto_master_ri_magnetic_response(std::vector<double>& v) {
  const i64 count = static_cast<i64>(v.size());
  for (i64 s = 0; s < count; s += i64{1} << 28)
    message(v.data() + s, static_cast<int>(std::min<i64>(i64{1} << 28, count - s)), MSG_DOUBLE,
            0, '+');
}

using HalfRows = ri_half_rows;

} // namespace

void ri_magnetic_coulomb_response(record_name<double> out_rec, record_name<double> D1_rec, record_name<double> D2_rec,
                                  record_name<mixed_layout> layout_rec, record_name<double> value_rec,
                                  record_name<mixed_layout> magnetic_layout_rec,
                                  record_name<double> magnetic_value_rec, record_name<double> Vinv_rec) {
  ri_sparse3_layout head(layout_rec);
  const int N = head.N(), M = head.M();
  const i64 np = tri_ri_magnetic_response(N);
  // gamma = (P|mn) D_mn of the summed densities, c = V^-1 gamma.
  std::vector<double> D(run_state.master ? static_cast<std::size_t>(np) : 0);
  if (run_state.master) {
    std::vector<double> D2(static_cast<std::size_t>(np));
    rec_read(D1_rec, 0, D.data(), 8 * np);
    rec_read(D2_rec, 0, D2.data(), 8 * np);
    for (i64 k = 0; k < np; ++k) D[k] += D2[k];
  }
  const char* Dsum = rec::ri_Jdens;
  const char* gamma_rec = rec::ri_Jgamma;
  rec_alloc(Dsum, 8 * np);
  rec_alloc(gamma_rec, 8 * i64{M});
  if (run_state.master) rec_write(Dsum, 0, D.data(), 8 * np);
  ri_fit_density_projection(layout_rec, value_rec, Dsum, gamma_rec, 1);
  std::vector<double> c(static_cast<std::size_t>(M), 0.0);
  if (run_state.master) {
    std::vector<double> g(static_cast<std::size_t>(M)), Vinv(static_cast<std::size_t>(tri_ri_magnetic_response(M)));
    rec_read(gamma_rec, 0, g.data(), 8 * i64{M});
    rec_read(Vinv_rec, 0, Vinv.data(), 8 * tri_ri_magnetic_response(M));
    // Compensated: the large elements of the inverse cancel, and a plain
    // sum would turn the last bits of gamma (their sum over the processes)
    // into changes of 1e-9 in the Coulomb energy.
    mat_packed_symv_compensated(Vinv.data(), g.data(), c.data(), M);
  }
  rec_free(gamma_rec);
  rec_free(Dsum);
  broadcast_ri_magnetic_response(c);

  // The magnetic rows: three blocks per row function, each stored (not
  // added) into the lower triangle as the plain Coulomb build does.
  ri_sparse3_layout lay(magnetic_layout_rec);
  std::vector<double> F(static_cast<std::size_t>(3 * np), 0.0);
  i64 value_at = 0;
  for (int r = 0; r < lay.nRows; ++r) {
    lay.read_row(magnetic_layout_rec, r);
    std::vector<double> cr(static_cast<std::size_t>(lay.mB));
    int at = 0;
    for (int s = 0; s < lay.tB; ++s)
      for (int P = lay.offB[lay.listB[s]]; P < lay.offB[lay.listB[s] + 1]; ++P) cr[at++] = c[P];
    std::vector<double> block(static_cast<std::size_t>(i64{lay.mA} * lay.mB));
    for (int i = lay.offA[lay.g]; i < lay.offA[lay.g + 1]; ++i)
      for (int k = 0; k < 3; ++k) {
        if (!block.empty())
          rec_read(magnetic_value_rec, 8 * value_at, block.data(),
                   8 * static_cast<i64>(block.size()));
        value_at += static_cast<i64>(block.size());
        int j_at = 0;
        for (int s = 0; s < lay.tA; ++s) {
          const int j0 = lay.offA[lay.listA[s]], j1 = lay.offA[lay.listA[s] + 1];
          if (j0 > i) break; // written from the rows of the later shells
          for (int j = j0; j < j1; ++j, ++j_at) {
            const double* b = block.data() + i64{j_at} * lay.mB;
            double y = 0.0;
            for (int P = 0; P < lay.mB; ++P) y += b[P] * cr[P];
            F[np * k + (i >= j ? tri_ri_magnetic_response(i) + j : tri_ri_magnetic_response(j) + i)] = y;
          }
        }
      }
  }
  sum_onto_master_ri_magnetic_response(F);
  if (run_state.master) rec_write(out_rec, 0, F.data(), 8 * 3 * np);
}

void ri_magnetic_exchange_response(const char* out_rec, const char* half_rec,
                                   const char* magnetic_half_rec, const char* Vinv_rec, int n,
                                   int components, int sign) {
  const HalfRows h = ri_load_half_rows(half_rec, n, 1);
  const HalfRows hm = ri_load_half_rows(magnetic_half_rec, n, components);
  // The two records may deal their rows differently: the unperturbed rows
  // build Z, the magnetic rows (Lm local functions) the products.
  const int N = h.N, M = h.M, L = static_cast<int>(h.L), Lm = static_cast<int>(hm.L);
  std::vector<double> V(static_cast<std::size_t>(tri_ri_magnetic_response(M)));
  if (run_state.master && !V.empty()) rec_read(Vinv_rec, 0, V.data(), 8 * tri_ri_magnetic_response(M));
  broadcast_ri_magnetic_response(V);
  // Kp_k (N x L) = sum_i Z_i^T X_i^(k), Z_i = V^-1 (P|v i) over all v.
  std::vector<double> Kp(static_cast<std::size_t>(i64{components} * N * Lm), 0.0),
      Y(static_cast<std::size_t>(i64{M} * L)), Z(static_cast<std::size_t>(i64{M} * N));
  for (int i = 0; i < n; ++i) {
    if (L > 0) mat_mult_blocked(V.data(), h.column(i, 0), Y.data(), M, M, L, 1.0, 0.0, 0, 1, 1);
    std::fill(Z.begin(), Z.end(), 0.0);
    for (int l = 0; l < L; ++l)
      std::copy(Y.begin() + i64{l} * M, Y.begin() + i64{l + 1} * M,
                Z.begin() + i64{h.global[l]} * M);
    sum_onto_master_ri_magnetic_response(Z);
    broadcast_ri_magnetic_response(Z);
    if (Lm > 0)
      for (int k = 0; k < components; ++k)
        mat_mult_blocked(Z.data(), hm.column(i, k), Kp.data() + i64{k} * N * Lm, N, M, Lm, 1.0,
                         1.0, -1, 1, 1);
  }
  // A_k(v, r) as dense matrices summed onto the master, then the
  // antisymmetric (negative flag) or symmetric combination, negated.
  const i64 np = tri_ri_magnetic_response(N);
  std::vector<double> A(static_cast<std::size_t>(i64{N} * N)), packed(static_cast<std::size_t>(np));
  for (int k = 0; k < components; ++k) {
    std::fill(A.begin(), A.end(), 0.0);
    for (int l = 0; l < Lm; ++l)
      std::copy(Kp.begin() + (i64{k} * Lm + l) * N, Kp.begin() + (i64{k} * Lm + l + 1) * N,
                A.begin() + i64{hm.global[l]} * N);
    sum_onto_master_ri_magnetic_response(A);
    if (!run_state.master) continue;
    for (int r = 0; r < N; ++r)
      for (int s = 0; s <= r; ++s) {
        const double rs = A[r + i64{N} * s], sr = A[s + i64{N} * r];
        packed[tri_ri_magnetic_response(r) + s] = sign < 0 ? rs - sr : -(rs + sr);
      }
    std::printf("FK:\n");
    out_print_matrix(packed.data(), N, 0, 0);
    rec_write(out_rec, 8 * i64{k} * np, packed.data(), 8 * np);
  }
}

} // namespace talvero
