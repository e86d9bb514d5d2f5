// MP2 energies from first-index-transformed integrals.
//
// Per occupied orbital i: the half-transformed matrices
// H_j(mu, lambda) = (i lambda|mu j) for every partner j (one product of each
// packed slab row with the occupied columns), then per pair the virtual
// block K(a, b) = C_v^T H_j C_v = (aj|bi) by two blocked products.
#include "correlation/mp2_energy.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "correlation/first_index_transform.hpp"
#include "numeric/matrix_multiply.hpp"
#include "numeric/vector_kernels.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

namespace talvero {

namespace {

using i64 = std::int64_t;

// H (o matrices N x N, H_j(mu, lambda) at j N^2 + mu + N lambda) from the
// slab rows (i lambda|mu nu) and the o columns Co; R: N o doubles.
void half_transform(const double* slab, const double* Co, int o, int N, double* H, double* R) {
  const i64 np = i64(N) * (N + 1) / 2, n2 = i64(N) * N;
  for (int la = 0; la < N; ++la) {
    mat_mult_blocked(slab + la * np, Co, R, N, N, o, 1.0, 0.0, 0, 1, 1);
    for (int j = 0; j < o; ++j)
      vec_copy(H + j * n2 + i64(la) * N, R + i64(j) * N, N);
  }
}

// K (vl x vr, column-major) = Cl^T H Cr with Cl (N x vl) and Cr (N x vr);
// T: N vr doubles.
void pair_block(const double* H, const double* Cl, int vl, const double* Cr, int vr, int N,
                double* T, double* K) {
  mat_mult_blocked(H, Cr, T, N, N, vr, 1.0, 0.0, 1, 1, 1);
  mat_mult_blocked(Cl, T, K, vl, N, vr, 1.0, 0.0, -1, 1, 1);
}

// Same-spin sum 1/2 sum_{a<b} Kt^2 / d, Kt(a, b) = K(a, b) - K(b, a).
double same_spin_sum(const double* K, const double* ev, int v, double eij) {
  double s = 0.0;
  for (int b = 0; b < v; ++b)
    for (int a = 0; a < b; ++a) {
      const double kt = K[a + i64(v) * b] - K[b + i64(v) * a];
      s += kt * kt / (eij - ev[a] - ev[b]);
    }
  return 0.5 * s;
}

// Opposite-spin sum 1/2 sum_{a b} K^2 / d over K (va x vb).
double opposite_spin_sum(const double* K, const double* eva, int va, const double* evb, int vb,
                         double eij) {
  double s = 0.0;
  for (int b = 0; b < vb; ++b) {
    const double* k = K + i64(va) * b;
    const double eb = eij - evb[b];
    for (int a = 0; a < va; ++a) s += k[a] * k[a] / (eb - eva[a]);
  }
  return 0.5 * s;
}

// The master reads n doubles of a record; every process receives them.
void read_broadcast(const char* name, double* x, i64 n) {
  if (run_state.master) rec_read(name, 0, x, 8 * n);
  message(x, static_cast<int>(n), MSG_DOUBLE, 0, 'b');
}

} // namespace

void mcscf_mp2_occupied_block(double* e_ss, double* e_os, const double* slab, const double* C,
                              const double* e, int i, int nc, int o, int N, double* work) {
  const int v = N - nc - o;
  const i64 n2 = i64(N) * N;
  double* H = work;
  double* R = H + o * n2;
  double* T = R + i64(N) * o;
  double* K = T + i64(N) * v;
  half_transform(slab, C + i64(nc) * N, o, N, H, R);
  const double* Cv = C + i64(nc + o) * N;
  const double* ev = e + nc + o;
  const double ei = e[nc + i];
  for (int j = 0; j < o; ++j) {
    pair_block(H + j * n2, Cv, v, Cv, v, N, T, K);
    const double eij = ei + e[nc + j];
    *e_os += opposite_spin_sum(K, ev, v, ev, v, eij);
    *e_ss += same_spin_sum(K, ev, v, eij);
  }
}

void mcscf_ump2_occupied_block(double* e_ss, double* e_os_half, const double* slab,
                               const ump2_spin_sets& s, int i, int nc, int N, double* work) {
  const int v = N - nc - s.o, v2 = N - nc - s.o2;
  const int vmax = std::max(v, v2);
  const i64 n2 = i64(N) * N;
  double* H = work;
  double* H2 = H + s.o * n2;
  double* R = H2 + s.o2 * n2;
  double* T = R + i64(N) * std::max(s.o, s.o2);
  double* K = T + i64(N) * vmax;
  half_transform(slab, s.C + i64(nc) * N, s.o, N, H, R);
  half_transform(slab, s.C2 + i64(nc) * N, s.o2, N, H2, R);
  const double* Cv = s.C + i64(nc + s.o) * N;
  const double* Cv2 = s.C2 + i64(nc + s.o2) * N;
  const double* ev = s.e + nc + s.o;
  const double* ev2 = s.e2 + nc + s.o2;
  const double ei = s.e[nc + i];
  for (int j = 0; j < s.o; ++j) {
    pair_block(H + j * n2, Cv, v, Cv, v, N, T, K);
    *e_ss += same_spin_sum(K, ev, v, ei + s.e[nc + j]);
  }
  for (int j = 0; j < s.o2; ++j) {
    pair_block(H2 + j * n2, Cv2, v2, Cv, v, N, T, K);
    *e_os_half += opposite_spin_sum(K, ev2, v2, ev, v, ei + s.e2[nc + j]);
  }
}

mp2_energy_parts mcscf_mp2_energy_density(const char* integrals, const char* coef,
                                          const char* energies, int nc, int o, int N) {
  const int P = run_state.nproc, rank = run_state.rank;
  const i64 n2 = i64(N) * N, slot = dcc_first_index_slot_size(N);
  const int v = N - nc - o;
  MemDoubles C(n2), e(N), slab(slot);
  MemDoubles work(o * n2 + i64(N) * o + i64(N) * v + i64(v) * v);
  read_broadcast(coef, C.data(), n2);
  read_broadcast(energies, e.data(), N);
  double sums[2] = {0.0, 0.0};
  for (int i = rank; i < o; i += P) {
    rec_read(integrals, 8 * (i / P) * slot, slab.data(), 8 * slot);
    mcscf_mp2_occupied_block(&sums[0], &sums[1], slab.data(), C.data(), e.data(), i, nc, o, N,
                             work.data());
  }
  message(sums, 2, MSG_DOUBLE, 0, '+');
  mp2_energy_parts r;
  r.aa = sums[0];
  r.bb = sums[0];
  r.ab = 2.0 * sums[1];
  r.e2 = 2.0 * sums[0] + 2.0 * sums[1];
  return r;
}

mp2_energy_parts mcscf_ump2_energy_density(const char* integrals_a, const char* integrals_b,
                                           const char* coef_a, const char* coef_b,
                                           const char* energies_a, const char* energies_b,
                                           int nc, int o_a, int o_b, int N) {
  const int P = run_state.nproc, rank = run_state.rank;
  const i64 n2 = i64(N) * N, slot = dcc_first_index_slot_size(N);
  const int omax = std::max(o_a, o_b), vmax = N - nc - std::min(o_a, o_b);
  MemDoubles Ca(n2), Cb(n2), ea(N), eb(N), slab(slot);
  MemDoubles work((o_a + o_b) * n2 + i64(N) * omax + i64(N) * vmax + i64(vmax) * vmax);
  read_broadcast(coef_a, Ca.data(), n2);
  read_broadcast(coef_b, Cb.data(), n2);
  read_broadcast(energies_a, ea.data(), N);
  read_broadcast(energies_b, eb.data(), N);
  // Same-spin alpha, same-spin beta, opposite-spin halves.
  double sums[3] = {0.0, 0.0, 0.0};
  const ump2_spin_sets alpha{Ca.data(), ea.data(), o_a, Cb.data(), eb.data(), o_b};
  const ump2_spin_sets beta{Cb.data(), eb.data(), o_b, Ca.data(), ea.data(), o_a};
  for (int i = rank; i < o_a; i += P) {
    rec_read(integrals_a, 8 * (i / P) * slot, slab.data(), 8 * slot);
    mcscf_ump2_occupied_block(&sums[0], &sums[2], slab.data(), alpha, i, nc, N, work.data());
  }
  for (int i = rank; i < o_b; i += P) {
    rec_read(integrals_b, 8 * (i / P) * slot, slab.data(), 8 * slot);
    mcscf_ump2_occupied_block(&sums[1], &sums[2], slab.data(), beta, i, nc, N, work.data());
  }
  message(sums, 3, MSG_DOUBLE, 0, '+');
  mp2_energy_parts r;
  r.aa = sums[0];
  r.bb = sums[1];
  r.ab = sums[2];
  r.e2 = sums[0] + sums[1] + sums[2];
  return r;
}

} // namespace talvero
