// Restricted open-shell MP2 energy classes.
#include "correlation/mp2/rohf_mp2_energy.hpp"

#include <cstdint>

#include "correlation/mp2/first_index_transform.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

namespace talvero {

namespace {

using i64 = std::int64_t;

// Cx^T M Cy (nx x ny) with T: N ny doubles.
void block_rohf_mp2_energy(const double* M, const double* Cx, int nx, const double* Cy, int ny, int N, double* T,
           double* out) {
  mat_mult_blocked(M, Cy, T, N, N, ny, 1.0, 0.0, 1, 1, 1);
  mat_mult_blocked(Cx, T, out, nx, N, ny, 1.0, 0.0, -1, 1, 1);
}

} // namespace

// Adds the contributions of one slab, orbital i counted from the first orbital after the core, to
// the class sums in E, which the caller must have zeroed. A closed i (i < no) feeds classes 0 to
// 5, an open i class 6 only. work is carved into the matrices M_j, then R, T and K; M_j stays
// valid for the whole call, while T and K are overwritten by each block transform.
void mcscf_rohf_mp2_slab_energy(double* E, const double* slab, const double* Cmo, const double* e,
                                const double* delta, int i, int nc, int no, int ns, int N,
                                double* work) {
  const int nv = N - nc - no - ns, nj = no + ns;
  const i64 n2 = i64(N) * N, np = i64(N) * (N + 1) / 2;
  double* M = work;
  double* R = M + nj * n2;
  double* T = R + i64(N) * nj;
  double* K = T + n2;
  // M_j(lambda, mu) = (i mu|lambda j) for the closed and open j.
  for (int mu = 0; mu < N; ++mu) {
    // For a fixed mu the packed triangle is contracted with every j at once, then each column of R
    // is scattered to column mu of its own M_j.
    mat_mult_blocked(slab + mu * np, Cmo + i64(nc) * N, R, N, N, nj, 1.0, 0.0, 0, 1, 1);
    for (int j = 0; j < nj; ++j) vec_copy(M + j * n2 + i64(mu) * N, R + i64(j) * N, N);
  }
  const double* Co = Cmo + i64(nc + no) * N;
  const double* Cv = Co + i64(ns) * N;
  const double* ec = e + nc;
  const double* eo = e + nc + no;
  const double* ev = eo + ns;
  const double* dl = delta + nc + no;
  auto Mj = [&](int j) { return M + j * n2; };

  if (i < no) {
    const double ei = ec[i];
    // Class 0: u_a = sum_t (i t|a t).
    if (ns > 0) {
      // R is free once the M_j are built. The sum over t must be complete before squaring, because
      // terms of different t interfere: 0.1 and -0.1 give 0, not 0.02.
      double* u = R;
      vec_fill(u, nv, 0.0);
      for (int t = 0; t < ns; ++t) {
        block_rohf_mp2_energy(Mj(no + t), Cv, nv, Co + i64(t) * N, 1, N, T, K);
        for (int a = 0; a < nv; ++a) u[a] += K[a];
      }
      for (int a = 0; a < nv; ++a) E[0] += 0.5 * u[a] * u[a] / (ei - ev[a]);
    }
    // j runs over every closed orbital, not just j <= i, since the pair (j, i) is met again in
    // slab j; hence no factor 2 for mirrors.
    for (int j = 0; j < no; ++j) {
      const double eij = ei + ec[j];
      // Class 1: K(a, b) = (i b|j a).
      block_rohf_mp2_energy(Mj(j), Cv, nv, Cv, nv, N, T, K);
      for (int b = 0; b < nv; ++b)
        for (int a = 0; a < nv; ++a) {
          const double k = K[a + i64(nv) * b];
          E[1] += (2.0 * k - K[b + i64(nv) * a]) * k / (eij - ev[a] - ev[b]);
        }
      if (ns == 0) continue;
      // Class 4: L1(a, t) = (i t|j a), L2(t, a) = (i a|j t).
      double* L1 = K;
      double* L2 = K + i64(nv) * ns;
      block_rohf_mp2_energy(Mj(j), Cv, nv, Co, ns, N, T, L1);
      block_rohf_mp2_energy(Mj(j), Co, ns, Cv, nv, N, T, L2);
      for (int t = 0; t < ns; ++t)
        for (int a = 0; a < nv; ++a) {
          const double x = L1[a + i64(nv) * t];
          // An open orbital enters the denominators as eo - dl when it receives an electron and as
          // eo + dl when it gives one up. With eo = -0.2 and dl = -0.1 these are -0.1 and -0.3.
          E[4] += (2.0 * x - L2[t + i64(ns) * a]) * x / (eij - ev[a] - eo[t] + dl[t]);
        }
      // Class 5: O(t, u) = (i u|j t).
      double* O = K;
      block_rohf_mp2_energy(Mj(j), Co, ns, Co, ns, N, T, O);
      for (int u = 0; u < ns; ++u)
        for (int t = 0; t < ns; ++t) {
          const double z = O[t + i64(ns) * u] - O[u + i64(ns) * t];
          // Swapping t and u, or i and j through the other slab, only flips the sign of z, so each
          // distinct quadruple is met four times and 0.25 restores a single count. Equal t and u
          // give zero.
          E[5] += 0.25 * z * z / (eij - eo[t] - eo[u] + dl[t] + dl[u]);
        }
    }
    for (int t = 0; t < ns; ++t) {
      const double eit = ei + eo[t] + dl[t];
      // Class 2: (i u|t a) at (a, u).
      block_rohf_mp2_energy(Mj(no + t), Cv, nv, Co, ns, N, T, K);
      for (int u = 0; u < ns; ++u)
        for (int a = 0; a < nv; ++a) {
          const double x = K[a + i64(nv) * u];
          // u = t is kept: the open energies then cancel and the denominator becomes ei - ev[a] +
          // 2 dl[t].
          E[2] += x * x / (eit - eo[u] + dl[u] - ev[a]);
        }
      // Class 3: (i b|t a) at (a, b).
      block_rohf_mp2_energy(Mj(no + t), Cv, nv, Cv, nv, N, T, K);
      for (int b = 0; b < nv; ++b)
        for (int a = 0; a < nv; ++a) {
          const double k = K[a + i64(nv) * b];
          E[3] += (2.0 * k - K[b + i64(nv) * a]) * k / (eit - ev[a] - ev[b]);
        }
    }
    return;
  }
  // Open slab t: class 6 over every open u, (t a|u b) at (b, a).
  const int t = i - no;
  for (int u = 0; u < ns; ++u) {
    if (u == t) continue; // the antisymmetrised numerator vanishes
    block_rohf_mp2_energy(Mj(no + u), Cv, nv, Cv, nv, N, T, K);
    const double etu = eo[t] + dl[t] + eo[u] + dl[u];
    for (int b = 0; b < nv; ++b)
      for (int a = 0; a < nv; ++a) {
        // The ordered pairs (t, u) and (a, b) again meet each term four times, the swapped (u, t)
        // in the slab of u.
        const double z = K[b + i64(nv) * a] - K[a + i64(nv) * b];
        E[6] += 0.25 * z * z / (etu - ev[a] - ev[b]);
      }
  }
}

// Every process must call this, since the broadcasts and the final sum involve them all. Without
// open orbitals (na_act = no) only class 1 is nonzero.
double mcscf_rohf_mp2_energy(const char* slab_record, const char* coef_record,
                             const char* energy_record, const char* shift_record, double* E,
                             int nc, int na_act, int no, int N) {
  const int P = run_state.nproc, rank = run_state.rank;
  const int ns = na_act - no;
  const i64 n2 = i64(N) * N, slot = dcc_first_index_slot_size(N);
  const int nv = N - nc - na_act;
  const int wide = nv > ns ? nv : ns;
  MemDoubles C(n2), ed(2 * i64(N)), slab(slot);
  // The last two terms size K: class 4 holds two nv x ns blocks at once, and wide * wide is at
  // least nv * ns. For nv = 2, ns = 3 that is 9 + 6 = 15 doubles for the 12 needed.
  MemDoubles work(i64(na_act) * n2 + i64(N) * na_act + n2 + i64(wide) * wide + i64(nv) * ns);
  if (run_state.master) {
    rec_read(coef_record, 0, C.data(), 8 * n2);
    rec_read(energy_record, 0, ed.data(), 8 * i64(N));
    rec_read(shift_record, 0, ed.data() + N, 8 * i64(N));
  }
  message(C.data(), static_cast<int>(n2), MSG_DOUBLE, 0, 'b');
  message(ed.data(), 2 * N, MSG_DOUBLE, 0, 'b');
  vec_fill(E, kRohfMp2Classes, 0.0);
  for (int i = rank; i < na_act; i += P) {
    // Slabs are dealt round-robin and stored densely per process: with P = 4, rank 1 finds
    // orbitals 1, 5 and 9 in slots 0, 1 and 2.
    rec_read(slab_record, 8 * (i / P) * slot, slab.data(), 8 * slot);
    mcscf_rohf_mp2_slab_energy(E, slab.data(), C.data(), ed.data(), ed.data() + N, i, nc, no, ns,
                               N, work.data());
  }
  message(E, kRohfMp2Classes, MSG_DOUBLE, 0, '+');
  double sum = 0.0;
  for (int k = 0; k < kRohfMp2Classes; ++k) sum += E[k];
  return sum;
}

} // namespace talvero
