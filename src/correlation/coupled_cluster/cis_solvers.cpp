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
#include "integrals/eri/stored_jk.hpp"
#include "numeric/linear_algebra/matrix_vector.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

namespace talvero {

using i64 = std::int64_t;

// Runs in three stages: the master reads the trial slots and shares them, each process contracts
// the integral blocks it owns into its own partial y, and the partial sums are added before the
// master puts in the orbital energy term and writes the result.
void dcc_cis_sigma(const char* Rvvoo, const char* Rvovo, const char* eo, const char* ev,
                   const char* trial, const char* sigma, int first, int count, int o, int v) {
  // Every process returns here alike, before the first message, so an empty batch leaves no
  // process waiting.
  if (count <= 0) return;
  const i64 len = i64{o} * v, vv = i64{v} * v, block = vv * o;
  MemDoubles x(count * len), y(count * len), B(block);
  if (run_state.master) rec_read(trial, 8 * first * len, x.data(), 8 * count * len);
  message_long(x.data(), count * len, MSG_DOUBLE, 0, 'b');
  std::fill_n(y.data(), count * len, 0.0);
  for (int i = 0; i < o; ++i) {
    // Skipping a block is correct only because the summation over processes below collects the
    // contributions of the owners.
    if (!drec_owns(i)) continue;
    const i64 at = 8 * drec_block_offset(i, block, o, 0);
    // (ai|bj) of the blocks j: y(:, j) += 2 B_j x(:, i).
    rec_read(Rvvoo, at, B.data(), 8 * block);
    // B holds the o matrices of block i one after another, each v x v: with v = 3 the matrix of j
    // = 2 starts at element 18. One read serves all count vectors, and the last argument 1.0
    // accumulates into y across blocks.
    for (int j = 0; j < o; ++j)
      for (int k = 0; k < count; ++k)
        mat_vec_mult(B.data() + j * vv, x.data() + k * len + i64{i} * v,
                     y.data() + k * len + i64{j} * v, v, v, 1, 2.0, 1.0);
    // (ab|ij) of the blocks j: y(:, j) -= B_j^T x(:, i).
    rec_read(Rvovo, at, B.data(), 8 * block);
    // B has been overwritten by the second read, so the first contraction of this i must be
    // complete before it.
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
  // The diagonal term is added after the summation, on the master alone; added earlier by each
  // process it would be counted once per process.
  for (int k = 0; k < count; ++k)
    for (int i = 0; i < o; ++i)
      for (int a = 0; a < v; ++a) {
        // Vectors are consecutive, with a running fastest: for o = 2, v = 3 (len = 6), k = 1, i =
        // 1, a = 2 gives 6 + 3 + 2 = 11.
        const i64 p = k * len + i64{i} * v + a;
        y[p] += (e_v[a] - e_o[i]) * x[p];
      }
  rec_write(sigma, 8 * first * len, y.data(), 8 * count * len);
}

void dcc_cis_solver(const char* eo, const char* ev, const char* Rvvoo, const char* Rvovo,
                    const char* U1, double* energies, double threshold, int o, int v,
                    int nstates) {
  const int len = o * v;
  // Tested before any work record is created. The upper limit is the dimension of the singles
  // space, which has no more than o v independent vectors.
  if (nstates < 1 || nstates > len) {
    if (run_state.master)
      std::printf("\n CIS: %d states asked for; the %d occupied and %d virtual orbitals give"
                  " 1 to %d singly excited states\n",
                  nstates, o, v, len);
    run_stop_all();
  }
  if (run_state.master) {
    std::printf("\n CIS:\n");
    std::fflush(stdout);
  }
  drec_create(rec::cis_Evo, v, o, 0, 0, 1);
  // The diagonal has to be in place before the start plan and the unit vectors below, which both
  // take it as input.
  drec_singles_hamiltonian_diagonal(Rvvoo, Rvovo, eo, ev, rec::cis_Evo, o, v);
  // More roots are converged than asked and the start takes more unit
  // vectors than them, so that no state below the highest one asked is left
  // out; the lowest nstates of them are the result.
  const corr_davidson_start start = corr_davidson_start_plan(rec::cis_Evo, len, nstates);
  const int R = start.roots;
  // The subspace limit never exceeds the full space: R = 4 with 10 start vectors gives max(128,
  // 14) = 128 for len = 500, but 60 for len = 60.
  const int Kmax = std::min(std::max(32 * R, start.vectors + R), len);
  // The step places new trial vectors before the loop compares K + added with Kmax, so the trial
  // and sigma records have R slots beyond that limit.
  drec_create(rec::cis_TK, v, o, 0, 0, R + Kmax);
  drec_create(rec::cis_GK, v, o, 0, 0, R + Kmax);
  drec_create(rec::cis_H, Kmax, -1, 0, 0, 1);
  drec_create(rec::cis_X, v, o, 0, 0, R);
  corr_initial_unit_vectors(rec::cis_TK, rec::cis_Evo, len, start.vectors);
  std::vector<double> lambda(static_cast<std::size_t>(R), 0.0), g(lambda);
  // K counts the vectors whose sigma vectors are already formed, added the new ones in the slots
  // directly after them.
  int K = 0, added = start.vectors;
  const corr_davidson_records dr{rec::cis_X, rec::cis_TK, rec::cis_GK, rec::cis_Evo, rec::cis_H};
  const corr_davidson_sizes ds{len, R, R, 1};
  do {
    // Only slots K .. K + added - 1 are computed; the sigma vectors of earlier passes stay in
    // their slots and are reused.
    dcc_cis_sigma(Rvvoo, Rvovo, eo, ev, rec::cis_TK, rec::cis_GK, K, added, o, v);
    // K and added go in by pointer because the step updates both, and they steer the next sigma
    // call and the loop test. The loop ends when nothing is added or the next batch would pass
    // Kmax.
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
  // A unit vector x scaled by 1/sqrt(2) has 2 <x|x> = 2 * 1/2 = 1. Only the lowest nstates of the
  // R roots are copied to U1; the margin roots are dropped with the work record.
  for (int s = 0; s < nstates; ++s)
    drec_combine_replicated(U1, rec::cis_X, &half, s, s, 1, 0.0, v, o);
  if (run_state.master) std::copy_n(lambda.begin(), nstates, energies);
  rec_free(rec::cis_X);
  rec_free(rec::cis_H);
  rec_free(rec::cis_GK);
  rec_free(rec::cis_TK);
  rec_free(rec::cis_Evo);
}

namespace {

using Dense = std::vector<double>;

// Packed lower triangle of the symmetric part of a column-major n x n matrix.
Dense packed_sym(const Dense& M, int n, double s) {
  // Element (x, y) with y <= x lies at x(x + 1)/2 + y, so n = 3 needs 6 elements and (2, 1) is at
  // 4. Off-diagonal pairs are averaged, not summed: 1 and 3 give 2 for s = 1.
  Dense p(std::size_t(n) * (n + 1) / 2);
  std::size_t e = 0;
  for (int x = 0; x < n; ++x)
    for (int y = 0; y <= x; ++y, ++e)
      p[e] = s * 0.5 * (M[std::size_t(x) + std::size_t(n) * y] + M[std::size_t(y) + std::size_t(n) * x]);
  return p;
}

// Inverse of the packing for a symmetric matrix: {1, 2, 3} with n = 2 becomes the rows (1, 2) and
// (2, 3).
Dense unpacked(const Dense& p, int n) {
  Dense m(std::size_t(n) * n);
  std::size_t e = 0;
  for (int x = 0; x < n; ++x)
    for (int y = 0; y <= x; ++y, ++e)
      m[std::size_t(x) + std::size_t(n) * y] = m[std::size_t(y) + std::size_t(n) * x] = p[e];
  return m;
}

// C (m x k) = A (m x l) B (l x k), column-major, B transposed when bt.
void dense_product(const double* A, const double* B, double* C, int m, int l, int k, bool bt) {
  // C is cleared before A and B are read, so it must not overlap either of them.
  std::fill(C, C + std::size_t(m) * k, 0.0);
  for (int j = 0; j < k; ++j)
    for (int p = 0; p < l; ++p) {
      // With bt set, B is stored as k x l, so its leading dimension is k and not l.
      const double b = bt ? B[std::size_t(j) + std::size_t(k) * p] : B[std::size_t(p) + std::size_t(l) * j];
      if (b == 0.0) continue;
      const double* a = A + std::size_t(m) * p;
      double* c = C + std::size_t(m) * j;
      for (int i = 0; i < m; ++i) c[i] += a[i] * b;
    }
}

} // namespace

void dcc_cis0_ao_densities(const dcc_cis0_ao_density_records& r, int N, int nc, int o) {
  // The columns of K run core, occupied, virtual: N = 10, nc = 1, o = 4 gives nocc = 5 and v = 5,
  // with Co starting at column 1 and Cv at column 5.
  const int nocc = nc + o, v = N - nocc;
  const std::size_t n2 = std::size_t(N) * N, np = std::size_t(N) * (N + 1) / 2;
  // Declared outside the master's block because they are used again after the collective call; on
  // the other processes they stay empty.
  Dense K, Dvo, D1;
  if (run_state.master) {
    K.resize(n2);
    Dvo.resize(std::size_t(v) * o);
    rec_read(r.coef, 0, K.data(), 8 * std::int64_t(n2));
    rec_read(r.Dvo, 0, Dvo.data(), 8 * std::int64_t(Dvo.size()));
    const double* Co = K.data() + std::size_t(N) * nc;
    const double* Cv = K.data() + std::size_t(N) * nocc;
    Dense T(std::size_t(N) * o), M(n2);
    dense_product(Cv, Dvo.data(), T.data(), N, v, o, false);
    for (double& t : T) t *= 0.5;
    dense_product(Co, T.data(), M.data(), N, o, N, true);
    D1 = packed_sym(M, N, 1.0);
    rec_write(r.D1, 0, D1.data(), 8 * std::int64_t(np));
    // The factor 2 undoes the halving of T, so D2 is the symmetric part of Co (Cv Dvo)^T.
    const Dense D2 = packed_sym(M, N, 2.0);
    rec_write(r.D2, 0, D2.data(), 8 * std::int64_t(np));
    // M is reused here, which is possible only because D1 and D2 have already been packed from it.
    // The product covers the core columns as well as the occupied ones.
    dense_product(K.data(), K.data(), M.data(), N, nocc, N, true);
    const Dense D0 = packed_sym(M, N, 1.0);
    rec_write(r.D0, 0, D0.data(), 8 * std::int64_t(np));
  }
  // Every process must reach this call, and the D1 record must still hold the half transition
  // density alone, since F1 is built from it.
  int2e_stored_jk_multi(r.F1, r.D1, r.eri, N, 1);
  if (!run_state.master) return;
  const double* Co = K.data() + std::size_t(N) * nc;
  const double* Cv = K.data() + std::size_t(N) * nocc;
  Dense P(np), G(np);
  rec_read(r.fock, 0, P.data(), 8 * std::int64_t(np));
  rec_read(r.F1, 0, G.data(), 8 * std::int64_t(np));
  const Dense Pf = unpacked(P, N), Gf = unpacked(G, N);
  // Z: the occupied columns 1/2 P Cv Dvo, the virtual ones 1/2 P Co Dvo^T,
  // then 2 G(D1) Ko over the core and occupied columns.
  Dense Z(n2, 0.0), PC(std::size_t(N) * std::max(v, o));
  dense_product(Pf.data(), Cv, PC.data(), N, N, v, false);
  dense_product(PC.data(), Dvo.data(), Z.data() + std::size_t(N) * nc, N, v, o, false);
  dense_product(Pf.data(), Co, PC.data(), N, N, o, false);
  dense_product(PC.data(), Dvo.data(), Z.data() + std::size_t(N) * nocc, N, o, v, true);
  // The halving belongs to the Fock part alone, so it comes before the two-electron part is added.
  for (double& z : Z) z *= 0.5;
  Dense GK(std::size_t(N) * nocc);
  dense_product(Gf.data(), K.data(), GK.data(), N, N, nocc, false);
  // GK has only N * nocc elements, which in column-major order are exactly the leading core and
  // occupied columns of Z; the virtual columns keep their Fock part.
  for (std::size_t k = 0; k < GK.size(); ++k) Z[k] += 2.0 * GK[k];
  // Q = sym(K^T Z) in the orbital basis, W = -K Q K^T.
  Dense Kt(n2), KtZ(n2), Q(n2), KQ(n2), W(n2);
  // The transpose is formed explicitly because dense_product can transpose only its second factor.
  for (int p = 0; p < N; ++p)
    for (int q = 0; q < N; ++q) Kt[std::size_t(p) + std::size_t(N) * q] = K[std::size_t(q) + std::size_t(N) * p];
  dense_product(Kt.data(), Z.data(), KtZ.data(), N, N, N, false);
  // Packing and unpacking is used here to replace K^T Z by its symmetric part.
  Q = unpacked(packed_sym(KtZ, N, 1.0), N);
  dense_product(K.data(), Q.data(), KQ.data(), N, N, N, false);
  dense_product(KQ.data(), K.data(), W.data(), N, N, N, true);
  // The minus sign of W enters through the scale factor -1 of the packing.
  const Dense Wp = packed_sym(W, N, -1.0);
  rec_write(r.W, 0, Wp.data(), 8 * std::int64_t(np));
  Dense D0(np);
  rec_read(r.D0, 0, D0.data(), 8 * std::int64_t(np));
  // The reference half is added last, after F1 has been formed from the record; D1 in memory still
  // holds the transition part, so only D0 is read back.
  for (std::size_t k = 0; k < np; ++k) D1[k] += 0.5 * D0[k];
  rec_write(r.D1, 0, D1.data(), 8 * std::int64_t(np));
}

} // namespace talvero
