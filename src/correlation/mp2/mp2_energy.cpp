// MP2 energies from first-index-transformed integrals.
//
// Per occupied orbital i: the half-transformed matrices
// H_j(mu, lambda) = (i lambda|mu j) for every partner j (one product of each
// packed slab row with the occupied columns), then per pair the virtual
// block K(a, b) = C_v^T H_j C_v = (aj|bi) by two blocked products.
#include "correlation/mp2/mp2_energy.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "correlation/mp2/first_index_transform.hpp"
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

// H (o matrices N x N, H_j(mu, lambda) at j N^2 + mu + N lambda) from the
// slab rows (i lambda|mu nu) and the o columns Co; R: N o doubles.
void half_transform(const double* slab, const double* Co, int o, int N, double* H, double* R) {
  // A slab is N consecutive rows, one per lambda, each the packed lower triangle over mu and nu:
  // for N = 3 a row has np = 6 entries and an H_j has n2 = 9.
  const i64 np = i64(N) * (N + 1) / 2, n2 = i64(N) * N;
  for (int la = 0; la < N; ++la) {
    // The first flag 0 marks the row as packed symmetric, 1 a plain factor and -1 a transposed
    // one. R(mu, j) then holds the row contracted with occupied column j, and it is scattered so
    // that it becomes column lambda of H_j.
    mat_mult_blocked(slab + la * np, Co, R, N, N, o, 1.0, 0.0, 0, 1, 1);
    for (int j = 0; j < o; ++j)
      vec_copy(H + j * n2 + i64(la) * N, R + i64(j) * N, N);
  }
}

// K (vl x vr, column-major) = Cl^T H Cr with Cl (N x vl) and Cr (N x vr);
// T: N vr doubles.
void pair_block_mp2_energy(const double* H, const double* Cl, int vl, const double* Cr, int vr, int N,
                double* T, double* K) {
  // Contracting lambda first leaves the N x vr matrix T, so the second product no longer runs over
  // a full N x N matrix. H is only read, which lets callers use it again afterwards.
  mat_mult_blocked(H, Cr, T, N, N, vr, 1.0, 0.0, 1, 1, 1);
  mat_mult_blocked(Cl, T, K, vl, N, vr, 1.0, 0.0, -1, 1, 1);
}

// Same-spin sum 1/2 sum_{a<b} Kt^2 / d, Kt(a, b) = K(a, b) - K(b, a).
double same_spin_sum(const double* K, const double* ev, int v, double eij) {
  // Kt is antisymmetric, so its diagonal is zero and a < b covers it; fewer than two virtuals give
  // 0. The factor 1/2 is there because callers visit (i, j) and (j, i). Example: K(0,1) = 0.3,
  // K(1,0) = 0.1 and d = -2 give 0.2 * 0.2 / -2 = -0.02, returned as -0.01.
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
  // The sum takes the full rectangle, as a and b belong to different spins and cannot be
  // exchanged. The halves are made whole by the callers: the closed shell doubles the sum, the
  // unrestricted form meets the same pair again from the other spin's slab.
  double s = 0.0;
  for (int b = 0; b < vb; ++b) {
    const double* k = K + i64(va) * b;
    const double eb = eij - evb[b];
    for (int a = 0; a < va; ++a) s += k[a] * k[a] / (eb - eva[a]);
  }
  return 0.5 * s;
}

// The master reads n doubles of a record; every process receives them.
void read_broadcast_mp2_energy(const char* name, double* x, i64 n) {
  if (run_state.master) rec_read(name, 0, x, 8 * n);
  // The count is passed as an int, so n must stay below 2^31; for an N x N matrix that means N up
  // to 46340.
  message(x, static_cast<int>(n), MSG_DOUBLE, 0, 'b');
}

} // namespace

void mcscf_mp2_occupied_block(double* e_ss, double* e_os, const double* slab, const double* C,
                              const double* e, int i, int nc, int o, int N, double* work) {
  const int v = N - nc - o;
  const i64 n2 = i64(N) * N;
  // The work area is cut in the order H, R, T, K, and its documented size is the sum of these four
  // pieces; a change to one piece has to be made in the callers' allocation too.
  double* H = work;
  double* R = H + o * n2;
  double* T = R + i64(N) * o;
  double* K = T + i64(N) * v;
  half_transform(slab, C + i64(nc) * N, o, N, H, R);
  const double* Cv = C + i64(nc + o) * N;
  const double* ev = e + nc + o;
  const double ei = e[nc + i];
  // The loop takes all partners, j = i included, and does not stop at j <= i; the 1/2 in both sum
  // functions relies on this. For j = i, K is symmetric and the same-spin part vanishes.
  for (int j = 0; j < o; ++j) {
    pair_block_mp2_energy(H + j * n2, Cv, v, Cv, v, N, T, K);
    const double eij = ei + e[nc + j];
    *e_os += opposite_spin_sum(K, ev, v, ev, v, eij);
    *e_ss += same_spin_sum(K, ev, v, eij);
  }
}

void mcscf_ump2_occupied_block(double* e_ss, double* e_os_half, const double* slab,
                               const ump2_spin_sets& s, int i, int nc, int N, double* work) {
  const int v = N - nc - s.o, v2 = N - nc - s.o2;
  // T and K serve both spins in turn, so they are sized for the larger virtual space.
  const int vmax = std::max(v, v2);
  const i64 n2 = i64(N) * N;
  double* H = work;
  double* H2 = H + s.o * n2;
  double* R = H2 + s.o2 * n2;
  double* T = R + i64(N) * std::max(s.o, s.o2);
  double* K = T + i64(N) * vmax;
  // One slab gives the half-transformed matrices of both spins, because mu and nu are still AO
  // indices. R is scratch and is reused by the second call.
  half_transform(slab, s.C + i64(nc) * N, s.o, N, H, R);
  half_transform(slab, s.C2 + i64(nc) * N, s.o2, N, H2, R);
  const double* Cv = s.C + i64(nc + s.o) * N;
  const double* Cv2 = s.C2 + i64(nc + s.o2) * N;
  const double* ev = s.e + nc + s.o;
  const double* ev2 = s.e2 + nc + s.o2;
  const double ei = s.e[nc + i];
  for (int j = 0; j < s.o; ++j) {
    pair_block_mp2_energy(H + j * n2, Cv, v, Cv, v, N, T, K);
    *e_ss += same_spin_sum(K, ev, v, ei + s.e[nc + j]);
  }
  for (int j = 0; j < s.o2; ++j) {
    // The left virtuals are those of the other spin, since mu belongs to the partner j', and the
    // right ones those of the slab's spin. K is therefore v2 x v, and the energies are passed in
    // the same order.
    pair_block_mp2_energy(H2 + j * n2, Cv2, v2, Cv, v, N, T, K);
    *e_os_half += opposite_spin_sum(K, ev2, v2, ev, v, ei + s.e2[nc + j]);
  }
}

long long mcscf_mp2_density_work(int nc, int o, int N) {
  const i64 v = N - nc - o;
  // Must cover the pointer layout of the kernel below, so extend both together. For N = 10, nc =
  // 1, o = 3 (v = 6) it gives 1078 doubles, of which the layout uses 928.
  return i64(o) * N * N + 2 * i64(o) * v * v + 5 * i64(N) * v + 2 * v * v + 3 * i64(N) * o +
         i64(N) * N;
}

// Works in three passes: a loop over partners j that sums the energy, builds the amplitudes and
// adds to the virtual columns of Y; the density blocks from the stored amplitudes; and a loop over
// lambda that finishes Y and overwrites the slab. H changes its meaning on the way, from
// half-transformed integrals to the back-transformed amplitudes X_j.
void mcscf_mp2_occupied_block_density(double* e_ss, double* e_os, double* P, double* Y,
                                      double* slab, const double* C, const double* e, int i,
                                      int nc, int o, int N, double* work) {
  const int v = N - nc - o;
  const i64 n2 = i64(N) * N, v2 = i64(v) * v, np = i64(N) * (N + 1) / 2;
  double* H = work;
  double* T = H + o * n2;       // T_j, o blocks v x v
  double* Tt = T + o * v2;      // Tt_j
  double* A = Tt + o * v2;      // (mu j|b i), N x v
  double* B = A + i64(N) * v;   // (b j|mu i), N x v
  double* U = B + i64(N) * v;   // v x v scratch
  double* K = U + v2;
  double* W = K + v2;           // N x v
  double* R = W + i64(N) * v;   // N x o
  double* Xl = R + i64(N) * o;  // N x o
  double* F = Xl + i64(N) * o;  // N x N
  const double* Co = C + i64(nc) * N;
  const double* Cv = C + i64(nc + o) * N;
  const double* ev = e + nc + o;
  const double ei = e[nc + i];
  // Y is addressed by MO column, so the nc frozen core columns are never touched and keep the
  // caller's values.
  double* Yo = Y + i64(nc) * N;
  double* Yv = Y + i64(nc + o) * N;
  half_transform(slab, Co, o, N, H, R);
  for (int j = 0; j < o; ++j) {
    double* Hj = H + j * n2;
    double* Tj = T + j * v2;
    double* Ttj = Tt + j * v2;
    mat_mult_blocked(Hj, Cv, A, N, N, v, 1.0, 0.0, 1, 1, 1);
    mat_mult_blocked(Cv, A, K, v, N, v, 1.0, 0.0, -1, 1, 1);
    const double eij = ei + e[nc + j];
    *e_os += opposite_spin_sum(K, ev, v, ev, v, eij);
    *e_ss += same_spin_sum(K, ev, v, eij);
    // Amplitudes are kept for all j because the density blocks couple different partners. With
    // K(0,1) = 0.3, K(1,0) = 0.1 and d = -2, Tj(0,1) is -0.15, Ttj(0,1) is -0.1 and Ttj(1,0) is
    // +0.1.
    for (int b = 0; b < v; ++b)
      for (int a = 0; a < v; ++a) {
        const double d = eij - ev[a] - ev[b];
        const double k = K[a + i64(v) * b];
        Tj[a + i64(v) * b] = k / d;
        Ttj[a + i64(v) * b] = (k - K[b + i64(v) * a]) / d;
      }
    // The transposed H_j puts the free AO index on the side of i, which gives the exchange partner
    // of A. It has to be formed before H_j is overwritten at the end of this loop body.
    mat_mult_blocked(Hj, Cv, B, N, N, v, 1.0, 0.0, -1, 1, 1);
    // The opposite-spin amplitude enters Y with weight 2, as in the unrestricted kernel; here both
    // spins share one Y, so it is folded into the same product as Ttj.
    for (i64 x = 0; x < v2; ++x) U[x] = Ttj[x] + 2.0 * Tj[x];
    mat_mult_blocked(A, U, Yv, N, v, v, 1.0, 1.0, 1, -1, 1);
    mat_mult_blocked(B, Ttj, Yv, N, v, v, -1.0, 1.0, 1, -1, 1);
    // A different combination from the one above: X_j takes Tj with weight 1, and the factor 2 for
    // Y comes later, in the product with the slab row.
    for (i64 x = 0; x < v2; ++x) U[x] = Ttj[x] + Tj[x];
    mat_mult_blocked(Cv, U, W, N, v, v, 1.0, 0.0, 1, 1, 1);
    // H_j now holds X_j. The integrals it held are no longer needed, since A, B and K have been
    // formed from them.
    mat_mult_blocked(W, Cv, Hj, N, v, N, 1.0, 0.0, 1, -1, 1);
  }
  // Density blocks.
  for (int j = 0; j < o; ++j)
    for (int k = 0; k <= j; ++k) {
      // Occupied block for this i, with the sum over i left to accumulation in P. The lower
      // triangle is packed at p (p + 1) / 2 + q with p >= q: nc = 1, j = 2, k = 0 gives p = 3, q =
      // 1 and element 7.
      const double x = -0.5 * vec_dot(Tt + j * v2, Tt + k * v2, v2) -
                       vec_dot(T + j * v2, T + k * v2, v2);
      const i64 p = nc + j, q = nc + k;
      P[p * (p + 1) / 2 + q] += x;
    }
  // K is reused as an accumulator and must start at zero because the products below add to it. Its
  // trace equals minus the trace of the occupied block just added, so the correction P stays
  // traceless; changing one weight without the other would break this.
  vec_fill(K, v2, 0.0);
  for (int j = 0; j < o; ++j) {
    mat_mult_blocked(Tt + j * v2, Tt + j * v2, K, v, v, v, 0.5, 1.0, 1, -1, 1);
    mat_mult_blocked(T + j * v2, T + j * v2, K, v, v, v, 1.0, 1.0, 1, -1, 1);
  }
  for (int a = 0; a < v; ++a)
    for (int c = 0; c <= a; ++c) {
      const i64 p = nc + o + a, q = nc + o + c;
      P[p * (p + 1) / 2 + q] += K[a + i64(v) * c];
    }
  // Occupied columns of Y and the two-particle density block.
  for (int la = 0; la < N; ++la) {
    // Collects column lambda of every X_j into one N x o matrix, so that the contraction with the
    // integrals is a single product per row.
    for (int j = 0; j < o; ++j) vec_copy(Xl + i64(j) * N, H + j * n2 + i64(la) * N, N);
    double* row = slab + la * np;
    // Must come before the row is overwritten below: this is the last use of the integrals (i
    // lambda|mu nu).
    mat_mult_blocked(row, Xl, Yo, N, N, o, 2.0, 1.0, 0, 1, 1);
    mat_mult_blocked(Xl, Co, F, N, o, N, 1.0, 0.0, 1, -1, 1);
    // F is not symmetric but the packed row can hold only a symmetric matrix, so the average is
    // stored. F(2,0) = 0.4 and F(0,2) = 0.2 put 0.3 into element 3.
    for (int mu = 0; mu < N; ++mu)
      for (int nu = 0; nu <= mu; ++nu)
        row[i64(mu) * (mu + 1) / 2 + nu] = 0.5 * (F[mu + i64(N) * nu] + F[nu + i64(N) * mu]);
  }
}

// Loops over this process's slabs, replacing them in place, then reduces the sums and
// intermediates to the master. The integral record no longer holds integrals afterwards, so
// anything else that needs them has to run first or transform again.
mp2_energy_parts mcscf_mp2_energy_density(record_name<double> integrals, record_name<double> coef,
                                          record_name<double> energies, record_name<double> density_out,
                                          record_name<double> y_out, int nc, int o, int N) {
  const int P = run_state.nproc, rank = run_state.rank;
  const i64 n2 = i64(N) * N, slot = dcc_first_index_slot_size(N), np = i64(N) * (N + 1) / 2;
  // The two energy sums, the packed density and Y lie in one array, so a single reduction covers
  // them; its length must follow any change in the layout.
  MemDoubles C(n2), e(N), slab(slot), acc(2 + np + n2);
  MemDoubles work(mcscf_mp2_density_work(nc, o, N));
  read_broadcast_mp2_energy(coef, C.data(), n2);
  read_broadcast_mp2_energy(energies, e.data(), N);
  double* sums = acc.data();
  double* Pd = sums + 2;
  double* Y = Pd + np;
  vec_fill(acc.data(), 2 + np + n2, 0.0);
  // Orbitals are dealt round robin, and i / P is the local slot: with P = 4, rank 1 takes i = 1,
  // 5, 9 from its slots 0, 1, 2. Offsets are in bytes, hence the factor 8.
  for (int i = rank; i < o; i += P) {
    const i64 at = 8 * (i / P) * slot;
    rec_read(integrals, at, slab.data(), 8 * slot);
    mcscf_mp2_occupied_block_density(&sums[0], &sums[1], Pd, Y, slab.data(), C.data(), e.data(),
                                     i, nc, o, N, work.data());
    // One closed-shell slab stands for both spins: beta slabs would give the same block again. The
    // unrestricted driver has both sets and does not scale.
    vec_scale(slab.data(), slot, 2.0);
    rec_write(integrals, at, slab.data(), 8 * slot);
  }
  message(acc.data(), static_cast<int>(2 + np + n2), MSG_DOUBLE, 0, '+');
  if (run_state.master) {
    rec_write(density_out, 0, Pd, 8 * np);
    rec_write(y_out, 0, Y, 8 * n2);
  }
  mp2_energy_parts r;
  // Sums of -0.01 (same spin) and -0.05 (opposite spin) give aa = bb = -0.01, ab = -0.10 and e2 =
  // -0.12.
  r.aa = sums[0];
  r.bb = sums[0];
  r.ab = 2.0 * sums[1];
  r.e2 = 2.0 * sums[0] + 2.0 * sums[1];
  return r;
}

// Not symmetric in o and o2, because the opposite-spin amplitudes are v2 x v while the same-spin
// ones are v x v; callers must take the larger of both orders.
long long mcscf_ump2_density_work(int nc, int o, int o2, int N) {
  const i64 v = N - nc - o, v2 = N - nc - o2, vm = std::max(v, v2), om = std::max(o, o2);
  return i64(o + o2) * N * N + i64(o) * v * v + i64(o2) * v2 * v + 5 * i64(N) * vm +
         2 * vm * vm + 3 * i64(N) * om + i64(N) * N;
}

// Treats same-spin and opposite-spin partners in separate loops. Opposite-spin terms are credited
// to the other spin s' (P2, Y2) only; the matching terms of s arrive when the slabs of s' are
// processed with the roles swapped, so both slab sets must be run for complete results.
void mcscf_ump2_occupied_block_density(double* e_ss, double* e_os_half, const ump2_density_acc& acc,
                                       double* slab, const ump2_spin_sets& s, int i, int nc, int N,
                                       double* work) {
  const int o = s.o, o2 = s.o2, v = N - nc - o, v2 = N - nc - o2;
  const int vm = std::max(v, v2), om = std::max(o, o2);
  const i64 n2 = i64(N) * N, np = i64(N) * (N + 1) / 2;
  double* H = work;
  double* H2 = H + o * n2;
  double* Tt = H2 + o2 * n2;          // o blocks v x v
  double* T2 = Tt + i64(o) * v * v;   // o2 blocks v2 x v
  double* A = T2 + i64(o2) * v2 * v;  // N x vm
  double* B = A + i64(N) * vm;
  double* U = B + i64(N) * vm;        // vm x vm
  double* K = U + i64(vm) * vm;
  double* W = K + i64(vm) * vm;       // N x vm
  double* R = W + i64(N) * vm;        // N x om
  double* Xl = R + i64(N) * om;       // N x (o + o2) columns used o then o2
  double* F = Xl + 2 * i64(N) * om;   // N x N
  const double* Co = s.C + i64(nc) * N;
  const double* Co2 = s.C2 + i64(nc) * N;
  const double* Cv = s.C + i64(nc + o) * N;
  const double* Cv2 = s.C2 + i64(nc + o2) * N;
  const double* ev = s.e + nc + o;
  const double* ev2 = s.e2 + nc + o2;
  const double ei = s.e[nc + i];
  // Both transformations need the original integrals, so they come before the final loop that
  // rewrites the slab.
  half_transform(slab, Co, o, N, H, R);
  half_transform(slab, Co2, o2, N, H2, R);
  double* Yv = acc.Y + i64(nc + o) * N;
  double* Yv2 = acc.Y2 + i64(nc + o2) * N;
  const i64 vv = i64(v) * v, v2v = i64(v2) * v;
  for (int j = 0; j < o; ++j) {
    double* Hj = H + j * n2;
    double* Ttj = Tt + j * vv;
    mat_mult_blocked(Hj, Cv, A, N, N, v, 1.0, 0.0, 1, 1, 1);
    mat_mult_blocked(Cv, A, K, v, N, v, 1.0, 0.0, -1, 1, 1);
    const double eij = ei + s.e[nc + j];
    *e_ss += same_spin_sum(K, ev, v, eij);
    for (int b = 0; b < v; ++b)
      for (int a = 0; a < v; ++a)
        Ttj[a + i64(v) * b] = (K[a + i64(v) * b] - K[b + i64(v) * a]) / (eij - ev[a] - ev[b]);
    // Same order as in the closed-shell kernel: B needs the half-transformed H_j, which the last
    // product of this loop body replaces.
    mat_mult_blocked(Hj, Cv, B, N, N, v, 1.0, 0.0, -1, 1, 1);
    mat_mult_blocked(A, Ttj, Yv, N, v, v, 1.0, 1.0, 1, -1, 1);
    mat_mult_blocked(B, Ttj, Yv, N, v, v, -1.0, 1.0, 1, -1, 1);
    mat_mult_blocked(Cv, Ttj, W, N, v, v, 1.0, 0.0, 1, 1, 1);
    mat_mult_blocked(W, Cv, Hj, N, v, N, 1.0, 0.0, 1, -1, 1);
  }
  for (int j = 0; j < o2; ++j) {
    double* Hj = H2 + j * n2;
    double* Tj = T2 + j * v2v;
    mat_mult_blocked(Hj, Cv, A, N, N, v, 1.0, 0.0, 1, 1, 1);   // (mu j'|b i)
    mat_mult_blocked(Cv2, A, K, v2, N, v, 1.0, 0.0, -1, 1, 1); // K(a', b)
    const double eij = ei + s.e2[nc + j];
    *e_os_half += opposite_spin_sum(K, ev2, v2, ev, v, eij);
    for (int b = 0; b < v; ++b)
      for (int a = 0; a < v2; ++a)
        Tj[a + i64(v2) * b] = K[a + i64(v2) * b] / (eij - ev2[a] - ev[b]);
    // The column index a' is a virtual of s', so the result goes into the other spin's Y. There is
    // no B term here, since opposite spins have no exchange.
    mat_mult_blocked(A, Tj, Yv2, N, v, v2, 2.0, 1.0, 1, -1, 1);
    // The back-transformed amplitude has its mu side in the virtuals of s' and its lambda side in
    // those of s, so the two coefficient sets must not be swapped.
    mat_mult_blocked(Cv2, Tj, W, N, v2, v, 1.0, 0.0, 1, 1, 1);
    mat_mult_blocked(W, Cv, Hj, N, v, N, 1.0, 0.0, 1, -1, 1);
  }
  // Density blocks of both spins.
  for (int j = 0; j < o; ++j)
    for (int k = 0; k <= j; ++k) {
      const i64 p = nc + j, q = nc + k;
      acc.P[p * (p + 1) / 2 + q] += -0.5 * vec_dot(Tt + j * vv, Tt + k * vv, vv);
    }
  // The weight is 1 here and 1/2 for the same-spin block, because Tt counts a virtual pair twice,
  // as (a, b) and (b, a). The virtual blocks below use the same weights with opposite sign, which
  // keeps P and P2 traceless separately.
  for (int j = 0; j < o2; ++j)
    for (int k = 0; k <= j; ++k) {
      const i64 p = nc + j, q = nc + k;
      acc.P2[p * (p + 1) / 2 + q] -= vec_dot(T2 + j * v2v, T2 + k * v2v, v2v);
    }
  vec_fill(K, vv, 0.0);
  for (int j = 0; j < o; ++j)
    mat_mult_blocked(Tt + j * vv, Tt + j * vv, K, v, v, v, 0.5, 1.0, 1, -1, 1);
  for (int a = 0; a < v; ++a)
    for (int c = 0; c <= a; ++c) {
      const i64 p = nc + o + a, q = nc + o + c;
      acc.P[p * (p + 1) / 2 + q] += K[a + i64(v) * c];
    }
  // K is cleared again because its shape changes to v2 x v2 and the same-spin result must not leak
  // into P2.
  vec_fill(K, i64(v2) * v2, 0.0);
  for (int j = 0; j < o2; ++j)
    mat_mult_blocked(T2 + j * v2v, T2 + j * v2v, K, v2, v, v2, 1.0, 1.0, 1, -1, 1);
  for (int a = 0; a < v2; ++a)
    for (int c = 0; c <= a; ++c) {
      const i64 p = nc + o2 + a, q = nc + o2 + c;
      acc.P2[p * (p + 1) / 2 + q] += K[a + i64(v2) * c];
    }
  // Occupied columns of both Y and the two-particle density block.
  double* Yo = acc.Y + i64(nc) * N;
  double* Yo2 = acc.Y2 + i64(nc) * N;
  // The second spin's columns start after om columns, not after o, which is why F is placed behind
  // 2 N om doubles.
  double* Xl2 = Xl + i64(N) * om;
  for (int la = 0; la < N; ++la) {
    for (int j = 0; j < o; ++j) vec_copy(Xl + i64(j) * N, H + j * n2 + i64(la) * N, N);
    for (int j = 0; j < o2; ++j) vec_copy(Xl2 + i64(j) * N, H2 + j * n2 + i64(la) * N, N);
    double* row = slab + la * np;
    // Both Y updates read the integral row, so they precede its replacement. F is then started by
    // the first spin (beta 0) and added to by the second (beta 1).
    mat_mult_blocked(row, Xl, Yo, N, N, o, 2.0, 1.0, 0, 1, 1);
    mat_mult_blocked(row, Xl2, Yo2, N, N, o2, 2.0, 1.0, 0, 1, 1);
    mat_mult_blocked(Xl, Co, F, N, o, N, 1.0, 0.0, 1, -1, 1);
    mat_mult_blocked(Xl2, Co2, F, N, o2, N, 1.0, 1.0, 1, -1, 1);
    for (int mu = 0; mu < N; ++mu)
      for (int nu = 0; nu <= mu; ++nu)
        row[i64(mu) * (mu + 1) / 2 + nu] = 0.5 * (F[mu + i64(N) * nu] + F[nu + i64(N) * mu]);
  }
}

mp2_energy_parts mcscf_ump2_energy_density(record_name<double> integrals_a, record_name<double> integrals_b,
                                           record_name<double> coef_a, record_name<double> coef_b,
                                           record_name<double> energies_a, record_name<double> energies_b,
                                           record_name<double> density_a, record_name<double> density_b,
                                           record_name<double> y_a, record_name<double> y_b, int nc, int o_a,
                                           int o_b, int N) {
  const int P = run_state.nproc, rank = run_state.rank;
  const i64 n2 = i64(N) * N, slot = dcc_first_index_slot_size(N), np = i64(N) * (N + 1) / 2;
  MemDoubles Ca(n2), Cb(n2), ea(N), eb(N), slab(slot), acc(3 + 2 * np + 2 * n2);
  // The same buffer serves both slab loops. For N = 10, nc = 0 and 5 and 3 occupied orbitals, the
  // amplitudes take 230 doubles in one order and 322 in the other.
  MemDoubles work(std::max(mcscf_ump2_density_work(nc, o_a, o_b, N),
                           mcscf_ump2_density_work(nc, o_b, o_a, N)));
  read_broadcast_mp2_energy(coef_a, Ca.data(), n2);
  read_broadcast_mp2_energy(coef_b, Cb.data(), n2);
  read_broadcast_mp2_energy(energies_a, ea.data(), N);
  read_broadcast_mp2_energy(energies_b, eb.data(), N);
  vec_fill(acc.data(), 3 + 2 * np + 2 * n2, 0.0);
  double* sums = acc.data();
  double* Pa = sums + 3;
  double* Pb = Pa + np;
  double* Ya = Pb + np;
  double* Yb = Ya + n2;
  const ump2_spin_sets alpha{Ca.data(), ea.data(), o_a, Cb.data(), eb.data(), o_b};
  const ump2_spin_sets beta{Cb.data(), eb.data(), o_b, Ca.data(), ea.data(), o_a};
  // The accumulators are swapped in step with the orbital sets: beta slabs see Pb and Yb as their
  // own spin and Pa and Ya as the other. A mismatch with the alpha and beta sets above would add
  // terms to the wrong spin.
  const ump2_density_acc acc_a{Pa, Pb, Ya, Yb}, acc_b{Pb, Pa, Yb, Ya};
  for (int i = rank; i < o_a; i += P) {
    const i64 at = 8 * (i / P) * slot;
    rec_read(integrals_a, at, slab.data(), 8 * slot);
    mcscf_ump2_occupied_block_density(&sums[0], &sums[2], acc_a, slab.data(), alpha, i, nc, N,
                                      work.data());
    rec_write(integrals_a, at, slab.data(), 8 * slot);
  }
  // The beta loop adds its half to the same sums[2] as the alpha loop, which makes the
  // opposite-spin energy whole. With o_b = 0 it reads nothing.
  for (int i = rank; i < o_b; i += P) {
    const i64 at = 8 * (i / P) * slot;
    rec_read(integrals_b, at, slab.data(), 8 * slot);
    mcscf_ump2_occupied_block_density(&sums[1], &sums[2], acc_b, slab.data(), beta, i, nc, N,
                                      work.data());
    rec_write(integrals_b, at, slab.data(), 8 * slot);
  }
  message(acc.data(), static_cast<int>(3 + 2 * np + 2 * n2), MSG_DOUBLE, 0, '+');
  if (run_state.master) {
    rec_write(density_a, 0, Pa, 8 * np);
    rec_write(density_b, 0, Pb, 8 * np);
    rec_write(y_a, 0, Ya, 8 * n2);
    rec_write(y_b, 0, Yb, 8 * n2);
  }
  mp2_energy_parts r;
  r.aa = sums[0];
  r.bb = sums[1];
  r.ab = sums[2];
  r.e2 = sums[0] + sums[1] + sums[2];
  return r;
}

// Energy-only path: slabs are read and never written back, so the integral record stays usable for
// further runs.
mp2_energy_parts mcscf_mp2_energy_density(const char* integrals, const char* coef,
                                          const char* energies, int nc, int o, int N) {
  const int P = run_state.nproc, rank = run_state.rank;
  const i64 n2 = i64(N) * N, slot = dcc_first_index_slot_size(N);
  const int v = N - nc - o;
  MemDoubles C(n2), e(N), slab(slot);
  MemDoubles work(o * n2 + i64(N) * o + i64(N) * v + i64(v) * v);
  read_broadcast_mp2_energy(coef, C.data(), n2);
  read_broadcast_mp2_energy(energies, e.data(), N);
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

mp2_energy_parts mcscf_ump2_energy_density(record_name<double> integrals_a, record_name<double> integrals_b,
                                           record_name<double> coef_a, record_name<double> coef_b,
                                           record_name<double> energies_a, record_name<double> energies_b,
                                           int nc, int o_a, int o_b, int N) {
  const int P = run_state.nproc, rank = run_state.rank;
  const i64 n2 = i64(N) * N, slot = dcc_first_index_slot_size(N);
  // The spin with fewer occupied orbitals has more virtuals: N = 10, nc = 1 with 4 and 3 occupied
  // gives 5 and 6 virtuals, and vmax = 10 - 1 - 3 = 6.
  const int omax = std::max(o_a, o_b), vmax = N - nc - std::min(o_a, o_b);
  MemDoubles Ca(n2), Cb(n2), ea(N), eb(N), slab(slot);
  MemDoubles work((o_a + o_b) * n2 + i64(N) * omax + i64(N) * vmax + i64(vmax) * vmax);
  read_broadcast_mp2_energy(coef_a, Ca.data(), n2);
  read_broadcast_mp2_energy(coef_b, Cb.data(), n2);
  read_broadcast_mp2_energy(energies_a, ea.data(), N);
  read_broadcast_mp2_energy(energies_b, eb.data(), N);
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
  // Taken without a factor 2, unlike the closed shell, because both halves have already been
  // added.
  r.ab = sums[2];
  r.e2 = sums[0] + sums[1] + sums[2];
  return r;
}

} // namespace talvero
