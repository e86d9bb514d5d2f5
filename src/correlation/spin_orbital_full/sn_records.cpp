/*
 * Sizes, creates, fills and frees the dense spin-basis records. The set-up reads the spatial SCF
 * data, copies each spatial quantity into its spin blocks in memory and writes the result as a
 * whole; blocks that mix spins stay zero. Records behave as a stack, so creation and freeing must
 * run in opposite orders, and the densities go underneath the work records. The byte count, the
 * creation and the freeing describe the same list and have to be changed together.
 */
#include "correlation/spin_orbital_full/sn_records.hpp"

#include "correlation/model_methods/stored_eri_arrays.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

#include <cmath>
#include <cstdio>

namespace talvero {

namespace {

using i64 = std::int64_t;

// A packed lower triangle of order N into both diagonal blocks of the
// n x n array A (cleared first).
void expand_spin_blocked(double* A, const double* packed, int N) {
  // With N = 2 the packed element (1,0) has index 1 and lands at A[1] and A[4] for alpha, then at
  // A[11] and A[14] for beta.
  const i64 n = 2 * i64(N);
  vec_fill(A, n * n, 0.0);
  for (i64 i = 0; i < N; ++i)
    for (i64 j = 0; j <= i; ++j) {
      const double v = packed[i * (i + 1) / 2 + j];
      A[i + n * j] = A[j + n * i] = v;
      A[N + i + n * (N + j)] = A[N + j + n * (N + i)] = v;
    }
}

void expand_packed_record(record_name<double> out, record_name<double> in, int N) {
  const i64 n = 2 * i64(N), np = i64(N) * (N + 1) / 2;
  // One buffer holds the n x n result followed by the packed input, so the expansion never
  // overwrites elements it has yet to read.
  MemDoubles A(n * n + np);
  rec_read(in, 0, A.data() + n * n, 8 * np);
  expand_spin_blocked(A.data(), A.data() + n * n, N);
  rec_write(out, 0, A.data(), 8 * n * n);
}

} // namespace

so_nn_record_set so_nn_default_records() {
  // The names are assigned by position and must keep the field order of so_nn_record_set.
  return {rec::ci_Cno, rec::ci_Snn, rec::ci_Hnn, rec::ci_Vnnnn, rec::ci_Wnn, rec::ci_Dnn,
          rec::ci_Pnnnn, rec::ci_Snm, rec::ci_Smm, rec::ci_Wnm, rec::ci_Wmm};
}

double so_nn_record_bytes(const so_nn_counts& c, bool densities) {
  const double n = c.n(), m = c.m();
  // The four n x n records are Cno, Snn, Hnn and Wnn, and n^4 is Vnnnn. The sum is a double, so it
  // cannot wrap: n = 100 gives 800320000 bytes, about 763 MB.
  double b = 8.0 * (4 * n * n + n * n * n * n);
  if (densities) b += 8.0 * (n * n + n * n * n * n);
  if (c.M > 0) b += 8.0 * (2 * n * m + 2 * m * m);
  return b;
}

void so_nn_create_records(const so_nn_record_set& r, const so_nn_counts& c) {
  const i64 n = c.n(), m = c.m(), n2 = n * n;
  rec_alloc(r.Cno, 8 * n2);
  rec_alloc(r.Snn, 8 * n2);
  rec_alloc(r.Hnn, 8 * n2);
  rec_alloc(r.Vnnnn, 8 * n2 * n2);
  rec_alloc(r.Wnn, 8 * n2);
  if (c.M > 0) {
    rec_alloc(r.Snm, 8 * n * m);
    rec_alloc(r.Smm, 8 * m * m);
    rec_alloc(r.Wnm, 8 * n * m);
    rec_alloc(r.Wmm, 8 * m * m);
  }
}

bool so_nn_release_kept_densities(const so_nn_record_set& r) {
  // Pnnnn has to go first because it lies above Dnn. If Dnn turns out to be buried, the result is
  // false although Pnnnn may already be freed.
  if (rec_exists(r.Pnnnn) && rec_on_top(r.Pnnnn)) rec_free(r.Pnnnn);
  if (!rec_exists(r.Pnnnn) && rec_exists(r.Dnn) && rec_on_top(r.Dnn)) rec_free(r.Dnn);
  return !rec_exists(r.Dnn) && !rec_exists(r.Pnnnn);
}

void so_nn_create_density_records(const so_nn_record_set& r, const so_nn_counts& c) {
  const i64 n = c.n(), n2 = n * n;
  // Both sizes must match; a pair that fits only in part is released and made anew.
  const bool fit = rec_size(r.Dnn) == 8 * n2 && rec_size(r.Pnnnn) == 8 * n2 * n2;
  const bool kept = rec_exists(r.Dnn) || rec_exists(r.Pnnnn);
  if (kept && !fit && !so_nn_release_kept_densities(r)) {
    const i64 bytes = rec_size(r.Dnn);
    // The old basis size is recovered from the byte count: 3200 bytes are 400 doubles, hence 20
    // functions.
    std::printf("\n the densities ci_Dnn and ci_Pnnnn an earlier run kept (%.0lf spin basis"
                " functions) lie under newer records; this run over %lld cannot replace them\n",
                bytes > 0 ? std::sqrt(double(bytes) / 8.0) : 0.0, static_cast<long long>(n));
    run_abort();
  }
  rec_alloc(r.Dnn, 8 * n2);
  rec_alloc(r.Pnnnn, 8 * n2 * n2);
}

void so_nn_free_records(const so_nn_record_set& r, const so_nn_counts& c) {
  if (c.M > 0) {
    rec_free(r.Wmm);
    rec_free(r.Wnm);
    rec_free(r.Smm);
    rec_free(r.Snm);
  }
  rec_free(r.Wnn);
  rec_free(r.Vnnnn);
  rec_free(r.Hnn);
  rec_free(r.Snn);
  rec_free(r.Cno);
}

void so_nn_setup_records(const so_nn_record_set& r, const so_nn_sources& in,
                         const so_nn_counts& c) {
  const int N = c.N, M = c.M;
  const i64 n = c.n(), m = c.m();
  expand_packed_record(r.Snn, in.S, N);
  expand_packed_record(r.Hnn, in.H, N);
  if (M > 0) {
    {
      MemDoubles A(n * m + i64(N) * M);
      double* S = A.data() + n * m;
      rec_read(in.Sfp, 0, S, 8 * i64(N) * M);
      vec_fill(A.data(), n * m, 0.0);
      for (i64 k = 0; k < M; ++k)
        for (i64 mu = 0; mu < N; ++mu) {
          // Both indices shift for beta, the row by N and the column by M, so alpha-beta overlaps
          // keep the zero from the fill.
          A[mu + n * k] = S[mu + N * k];
          A[N + mu + n * (M + k)] = S[mu + N * k];
        }
      rec_write(r.Snm, 0, A.data(), 8 * n * m);
    }
    expand_packed_record(r.Smm, in.Spp, M);
  }

  // The plain integrals (pq|rs) as a packed-packed array, staged in the
  // integral record, then every permutational copy in each of the four
  // same-spin pair combinations.
  mcm_load_packed_eri(r.Vnnnn, in.eri, 1);
  {
    // K counts the pairs i >= j and KK the pairs of pairs. For N = 10 these are 55 and 1540, far
    // below the n^4 = 160000 doubles of the record used for staging.
    const i64 K = i64(N) * (N + 1) / 2, KK = K * (K + 1) / 2, n2 = n * n;
    MemDoubles A(n2 * n2 + KK);
    double* V = A.data();
    double* P = A.data() + n2 * n2;
    rec_read(r.Vnnnn, 0, P, 8 * KK);
    vec_fill(V, n2 * n2, 0.0);
    auto at = [n, n2](i64 a, i64 b, i64 cc, i64 d) { return a + n * b + n2 * cc + n2 * n * d; };
    for (i64 i = 0; i < N; ++i)
      for (i64 j = 0; j <= i; ++j) {
        const i64 ij = i * (i + 1) / 2 + j;
        for (i64 k = 0; k < N; ++k)
          for (i64 l = 0; l <= k; ++l) {
            const i64 kl = k * (k + 1) / 2 + l;
            // The packed array holds ij >= kl only; the skipped quadruples are written as bra-ket
            // swapped copies of the kept ones.
            if (kl > ij) continue;
            const double v = P[ij * (ij + 1) / 2 + kl];
            for (int s1 = 0; s1 < 2; ++s1)
              for (int s2 = 0; s2 < 2; ++s2) {
                // s1 shifts the first pair and s2 the second, so a pair never mixes spins. For N =
                // 2, (10|00) is P[1]; with s1 = 1, s2 = 0 it goes to V[3 + 4*2] = V[11] among
                // others.
                const i64 I = i + s1 * N, J = j + s1 * N, Kx = k + s2 * N, L = l + s2 * N;
                V[at(I, J, Kx, L)] = V[at(J, I, Kx, L)] = V[at(I, J, L, Kx)] =
                    V[at(J, I, L, Kx)] = v;
                V[at(Kx, L, I, J)] = V[at(L, Kx, I, J)] = V[at(Kx, L, J, I)] =
                    V[at(L, Kx, J, I)] = v;
              }
          }
      }
    rec_write(r.Vnnnn, 0, V, 8 * n2 * n2);
  }

  // Spin orbitals by the column table of the set.
  {
    const i64 N2 = i64(N) * N;
    MemDoubles A(n * n + 2 * N2);
    double* C = A.data();
    double* Ca = A.data() + n * n;
    double* Cb = Ca + N2;
    rec_read(in.Ca, 0, Ca, 8 * N2);
    rec_read(in.Cb, 0, Cb, 8 * N2);
    vec_fill(C, n * n, 0.0);
    const int Nc = c.Nc, Na = c.Na, Nb = c.Nb;
    auto put = [&](int column, const double* src, int k, bool beta) {
      for (i64 mu = 0; mu < N; ++mu) C[(beta ? N : 0) + mu + n * column] = src[mu + N * k];
    };
    // The running column ends at exactly 2N. With N = 5, Nc = 1, Na = 2, Nb = 1 the columns are 0
    // and 1 core, 2-3 alpha and 4 beta occupied, 5-6 alpha and 7-9 beta virtual.
    int col = 0;
    for (int k = 0; k < Nc; ++k) put(col++, Ca, k, false);
    for (int k = 0; k < Nc; ++k) put(col++, Cb, k, true);
    for (int k = Nc; k < Nc + Na; ++k) put(col++, Ca, k, false);
    for (int k = Nc; k < Nc + Nb; ++k) put(col++, Cb, k, true);
    for (int k = Nc + Na; k < N; ++k) put(col++, Ca, k, false);
    for (int k = Nc + Nb; k < N; ++k) put(col++, Cb, k, true);
    rec_write(r.Cno, 0, C, 8 * n * n);
  }
}

} // namespace talvero
