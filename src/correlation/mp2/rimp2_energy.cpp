// RI-MP2 energies from the fitted three-index tensor.
#include "correlation/mp2/rimp2_energy.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "correlation/mp2/mp2_df.hpp"
#include "correlation/record_names.hpp"
#include "integrals/coulomb_fit/ri_fit_integrals.hpp"
#include "molecule/record_names.hpp"
#include "numeric/records/record_operators.hpp"
#include "scf/record_names.hpp"
#include "scf/ks/xc_for_densities.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"

namespace talvero {

namespace {

using i64 = std::int64_t;

// Orbitals are dealt out round robin: orbital j belongs to process j % P and sits there at local
// position j / P. The expression counts the j below count with j % P == r. With count = 10 and P =
// 4, process 1 gets (10 - 1 + 3) / 4 = 3 (orbitals 1, 5, 9) and process 3 gets (10 - 3 + 3) / 4 =
// 2 (orbitals 3, 7). A process whose rank is not below count owns nothing.
int owned_rimp2_energy(int count) {
  const int P = run_state.nproc, r = run_state.rank;
  return count > r ? (count - r + P - 1) / P : 0;
}

// Slice j on every process: copied from the owner's slices and broadcast.
void share_slice_rimp2_energy(const ri_ov_slices& s, int j, double* out) {
  const int P = run_state.nproc;
  const i64 size = i64(s.naux) * s.v;
  // The owner has to fill out before the broadcast, because the broadcast sends from that same
  // buffer. This is a collective step: the processes must come here with the same j in the same
  // order, even those that own no orbital.
  if (run_state.rank == j % P) vec_copy(out, s.X + (j / P) * size, size);
  message(out, static_cast<int>(size), MSG_DOUBLE, j % P, 'b');
}

// Pair block K (va x vb) = X^T Y of two slices.
void pair_block_rimp2_energy(const double* X, int va, const double* Y, int vb, int naux, double* K) {
  // The -1 transposes X, so the sum runs over the naux fitting functions, the fast index of both
  // slices. K is stored with the index of X running fastest: element (a, b) is K[a + va * b]. The
  // energy loops rely on this layout.
  mat_mult_blocked(X, Y, K, va, naux, vb, 1.0, 0.0, -1, 1, 1);
}

// The master reads n doubles of a record; every process receives them.
void read_broadcast_rimp2_energy(const char* name, double* x, i64 n) {
  // The record call counts bytes (8 * n) while the broadcast counts doubles (n). Process 0 is the
  // sender, so the master must be process 0. Like any broadcast, it has to be reached by every
  // process.
  if (run_state.master) rec_read(name, 0, x, 8 * n);
  message(x, static_cast<int>(n), MSG_DOUBLE, 0, 'b');
}

} // namespace

// Turns the tensor, distributed over fitting functions q, into slices distributed over occupied
// orbitals i. Each process transforms its own range q0 .. q1-1 for all i, then one summation per i
// collects the full naux range on the owner of i. s must arrive with its sizes set and with X
// pointing at room for nown slices of naux * v doubles.
void ri_ov_slices_build(ri_ov_slices& s, const ri_fit_tensor& t, const double* C, int nc) {
  const int P = run_state.nproc, N = t.nbf, o = s.o, v = s.v, naux = s.naux;
  const int nq = t.q1 - t.q0;
  const i64 size = i64(naux) * v;
  MemDoubles T(i64(N) * o), Z(i64(o) * v), Y(i64(nq) * o * v), buf(size);
  // Columns of C are ordered frozen core, active occupied, virtual. Skipping nc columns keeps the
  // core out of the correlation treatment, and the virtuals begin at nc + o.
  const double* Co = C + i64(nc) * N;
  const double* Cv = C + i64(nc + o) * N;
  for (int q = 0; q < nq; ++q) {
    mat_mult_blocked(t.B.data() + i64(q) * t.npair, Co, T.data(), N, N, o, 1.0, 0.0, 0, 1, 1);
    mat_mult_blocked(T.data(), Cv, Z.data(), o, N, v, 1.0, 0.0, -1, 1, 1);
    // Z has i running fastest, but the next step needs the data of one i in one piece. Y is
    // therefore ordered q, then a, then i. With v = 3 and nq = 4, the element i = 1, a = 2, q = 1
    // lands at (1 * 3 + 2) * 4 + 1 = 21.
    for (int a = 0; a < v; ++a)
      for (int i = 0; i < o; ++i) Y[(i64(i) * v + a) * nq + q] = Z[i + i64(o) * a];
  }
  for (int i = 0; i < o; ++i) {
    // The buffer must be cleared for each i, since a process fills just the rows q0 .. q1-1 of
    // each column and the summation adds whole buffers. Rows left over from the previous orbital
    // would be added into the result. With disjoint q ranges the sum simply puts the pieces
    // together.
    vec_fill(buf.data(), size, 0.0);
    for (int a = 0; a < v; ++a)
      vec_copy(buf.data() + t.q0 + i64(naux) * a, Y.data() + (i64(i) * v + a) * nq, nq);
    message(buf.data(), static_cast<int>(size), MSG_DOUBLE, i % P, '+');
    if (run_state.rank == i % P) vec_copy(s.X + (i / P) * size, buf.data(), size);
  }
}

// Closed-shell energy. Slice j is shared in turn and each process pairs it with the orbitals i it
// owns, so no process needs more than its own slices plus one. Energies in e are indexed over the
// full orbital range, hence the offsets nc for occupied and nc + o for virtual orbitals.
rimp2_energy_parts ri_mp2_amplitudes(const ri_ov_slices& s, const double* e, int nc) {
  const int P = run_state.nproc, o = s.o, v = s.v;
  MemDoubles Xj(i64(s.naux) * v), K(i64(v) * v);
  const double* ev = e + nc + o;
  double sums[2] = {0.0, 0.0}; // same spin, opposite spin
  // The pair (j, i) gives the transposed block of (i, j): pairs i > j count
  // twice.
  for (int j = 0; j < o; ++j) {
    // This stands outside the test on i because the broadcast is collective: a process with no i
    // >= j must still take part, or the others would wait for it.
    share_slice_rimp2_energy(s, j, Xj.data());
    for (int k = 0; k < s.nown; ++k) {
      const int i = run_state.rank + k * P;
      if (i < j) continue;
      pair_block_rimp2_energy(s.X + k * i64(s.naux) * v, v, Xj.data(), v, s.naux, K.data());
      const double eij = e[nc + i] + e[nc + j];
      double os = 0.0, ss = 0.0;
      for (int b = 0; b < v; ++b)
        for (int a = 0; a < v; ++a) {
          // Exchanging a and b gives the exchange integral of the same pair, so one block serves
          // both the direct and the exchange term. The denominator d does not change under that
          // exchange, which is why the transposed block of the pair (j, i) gives the same sums.
          const double kab = K[a + i64(v) * b], kba = K[b + i64(v) * a];
          const double d = eij - ev[a] - ev[b];
          os += kab * kab / d;
          ss += kab * (kab - kba) / d;
        }
      // For o = 2 the pairs visited are (0,0) and (1,1) with weight 1 and (1,0) with weight 2,
      // which makes up the four ordered pairs.
      const double w = i > j ? 2.0 : 1.0;
      sums[0] += w * ss;
      sums[1] += w * os;
    }
  }
  message(sums, 2, MSG_DOUBLE, 0, '+');
  rimp2_energy_parts r;
  // The same-spin sum covers alpha-alpha and beta-beta together, and in a closed shell they are
  // equal, so each gets half. The total therefore uses sums[0] whole: e2 = aa + bb + ab.
  r.aa = r.bb = 0.5 * sums[0];
  r.ab = sums[1];
  r.e2 = sums[0] + sums[1];
  return r;
}

rimp2_energy_parts ri_mp2_amplitudes_uhf(const ri_ov_slices& a, const ri_ov_slices& b,
                                         const double* ea, const double* eb, int nc) {
  const int P = run_state.nproc;
  const int vmax = a.v > b.v ? a.v : b.v;
  // Both buffers serve the two spins in turn, so they are sized for the larger virtual space. The
  // fitting basis is common to both spins, hence the single naux.
  MemDoubles Xj(i64(a.naux) * vmax), K(i64(vmax) * vmax);
  // Same-spin sum of one spin.
  auto same_spin = [&](const ri_ov_slices& s, const double* e) {
    const int o = s.o, v = s.v;
    const double* ev = e + nc + o;
    double sum = 0.0;
    for (int j = 0; j < o; ++j) {
      share_slice_rimp2_energy(s, j, Xj.data());
      for (int k = 0; k < s.nown; ++k) {
        const int i = run_state.rank + k * P;
        if (i <= j) continue; // i = j gives zero; (j, i) mirrors (i, j)
        pair_block_rimp2_energy(s.X + k * i64(s.naux) * v, v, Xj.data(), v, s.naux, K.data());
        const double eij = e[nc + i] + e[nc + j];
        double pair = 0.0;
        for (int bb = 0; bb < v; ++bb)
          for (int aa = 0; aa < v; ++aa) {
            const double kab = K[aa + i64(v) * bb], kba = K[bb + i64(v) * aa];
            pair += kab * (kab - kba) / (eij - ev[aa] - ev[bb]);
          }
        // The factor 2 stands for the mirrored pair (j, i), and the final 0.5 corrects for
        // counting ordered pairs of identical spin. The net weight of a pair i > j is 1, with a
        // and b both running over the full virtual range.
        sum += 2.0 * pair;
      }
    }
    return 0.5 * sum;
  };
  // Both calls broadcast slices, so their order must be the same on every process. A braced
  // initialiser list is evaluated left to right, which guarantees that; plain function arguments
  // would not.
  double sums[3] = {same_spin(a, ea), same_spin(b, eb), 0.0};
  // Opposite spin: alpha i owned here, beta j shared.
  const double* eva = ea + nc + a.o;
  const double* evb = eb + nc + b.o;
  for (int j = 0; j < b.o; ++j) {
    share_slice_rimp2_energy(b, j, Xj.data());
    for (int k = 0; k < a.nown; ++k) {
      const int i = run_state.rank + k * P;
      // Alpha and beta orbitals are distinct, so there is no mirrored pair to save: every (i, j)
      // is computed, i = j included, with weight 1. K is a.v x b.v here, and a.v is the stride
      // between columns.
      pair_block_rimp2_energy(a.X + k * i64(a.naux) * a.v, a.v, Xj.data(), b.v, a.naux, K.data());
      const double eij = ea[nc + i] + eb[nc + j];
      for (int bb = 0; bb < b.v; ++bb)
        for (int aa = 0; aa < a.v; ++aa) {
          const double kab = K[aa + i64(a.v) * bb];
          sums[2] += kab * kab / (eij - eva[aa] - evb[bb]);
        }
    }
  }
  message(sums, 3, MSG_DOUBLE, 0, '+');
  rimp2_energy_parts r;
  r.aa = sums[0];
  r.bb = sums[1];
  r.ab = sums[2];
  r.e2 = sums[0] + sums[1] + sums[2];
  return r;
}

// Builds the occupied-occupied block of the unrelaxed MP2 density over the active orbitals, with
// results summed on process 0. Its diagonal is never positive, as each term is minus the squared
// norm of an amplitude block. With closed set, b supplies no slices and Pb is not touched.
void ri_mp2_occupied_density(const ri_ov_slices& a, const ri_ov_slices& b, const double* ea,
                             const double* eb, int nc, int closed, double* Pa, double* Pb) {
  const int P = run_state.nproc;
  const i64 sa = i64(a.naux) * a.v, sb = i64(b.naux) * b.v;
  // Every slice on every process.
  MemDoubles Xa(a.o * sa), Xb(closed ? 1 : b.o * sb);
  // The contraction needs the amplitudes of one i with all partners j at once, so all slices are
  // copied to each process. Here they are addressed by the global index j, not by the local
  // position j / P. The memory needed is o * naux * v doubles per spin and process.
  for (int j = 0; j < a.o; ++j) share_slice_rimp2_energy(a, j, Xa.data() + j * sa);
  if (!closed)
    for (int j = 0; j < b.o; ++j) share_slice_rimp2_energy(b, j, Xb.data() + j * sb);
  vec_fill(Pa, i64(a.o) * a.o, 0.0);
  if (!closed) vec_fill(Pb, i64(b.o) * b.o, 0.0);
  const int vmax = std::max(a.v, closed ? 0 : b.v);
  const int omax = std::max(a.o, closed ? 0 : b.o);
  // These hold the amplitudes of a single orbital i with all its partners and are overwritten for
  // the next i. That is why the contraction over j and l has to finish inside the loop over i.
  MemDoubles Tt(i64(omax) * vmax * vmax), T(i64(omax) * vmax * vmax), K(i64(vmax) * vmax);
  // Slices of orbital i of spin s (own), partners of the same spin.
  auto same_spin = [&](const ri_ov_slices& s, const double* X, const double* e, double* Ps) {
    const int o = s.o, v = s.v;
    const i64 vv = i64(v) * v, size = i64(s.naux) * v;
    const double* ev = e + nc + o;
    for (int k = 0; k < s.nown; ++k) {
      const int i = run_state.rank + k * P;
      for (int j = 0; j < o; ++j) {
        pair_block_rimp2_energy(X + i * size, v, X + j * size, v, s.naux, K.data());
        const double eij = e[nc + i] + e[nc + j];
        double* t = T.data() + j * vv;
        double* tt = Tt.data() + j * vv;
        for (int bb = 0; bb < v; ++bb)
          for (int aa = 0; aa < v; ++aa) {
            const double d = eij - ev[aa] - ev[bb];
            t[aa + i64(v) * bb] = K[aa + i64(v) * bb] / d;
            tt[aa + i64(v) * bb] = (K[aa + i64(v) * bb] - K[bb + i64(v) * aa]) / d;
          }
      }
      for (int j = 0; j < o; ++j)
        for (int l = 0; l < o; ++l) {
          // The amplitudes tt are antisymmetric in a and b, so the dot product over the full a, b
          // range counts each virtual pair twice, and 0.5 removes that. In the closed case the
          // opposite-spin part has the same orbitals and is added right here from the plain
          // amplitudes t, without the half.
          double x = -0.5 * vec_dot(Tt.data() + j * vv, Tt.data() + l * vv, vv);
          if (closed) x -= vec_dot(T.data() + j * vv, T.data() + l * vv, vv);
          Ps[j + i64(o) * l] += x;
        }
    }
  };
  // Own orbital i of spin s, partners j' of the other spin: their density.
  auto other_spin = [&](const ri_ov_slices& s, const double* X, const double* e,
                        const ri_ov_slices& s2, const double* X2, const double* e2, double* P2) {
    const i64 size = i64(s.naux) * s.v, size2 = i64(s2.naux) * s2.v, vv = i64(s.v) * s2.v;
    for (int k = 0; k < s.nown; ++k) {
      const int i = run_state.rank + k * P;
      for (int j = 0; j < s2.o; ++j) {
        // The fixed orbital i belongs to s and the free indices j and l to s2, so the result goes
        // to the density of s2. Each spin density needs the call in which the other spin supplies
        // i, hence the two calls with swapped arguments.
        pair_block_rimp2_energy(X + i * size, s.v, X2 + j * size2, s2.v, s.naux, K.data());
        const double eij = e[nc + i] + e2[nc + j];
        double* t = T.data() + j * vv;
        for (int bb = 0; bb < s2.v; ++bb)
          for (int aa = 0; aa < s.v; ++aa)
            t[aa + i64(s.v) * bb] =
                K[aa + i64(s.v) * bb] / (eij - e[nc + s.o + aa] - e2[nc + s2.o + bb]);
      }
      for (int j = 0; j < s2.o; ++j)
        for (int l = 0; l < s2.o; ++l)
          P2[j + i64(s2.o) * l] -= vec_dot(T.data() + j * vv, T.data() + l * vv, vv);
    }
  };
  same_spin(a, Xa.data(), ea, Pa);
  if (!closed) {
    same_spin(b, Xb.data(), eb, Pb);
    other_spin(a, Xa.data(), ea, b, Xb.data(), eb, Pb);
    other_spin(b, Xb.data(), eb, a, Xa.data(), ea, Pa);
  }
  message(Pa, a.o * a.o, MSG_DOUBLE, 0, '+');
  if (!closed) message(Pb, b.o * b.o, MSG_DOUBLE, 0, '+');
}

void ri_mp2_report(const rimp2_energy_parts& e, double* energy, bool closed) {
  // The master alone holds the energy to be updated. The correlation energy is added to what is
  // already there, so a second call with the same arguments would add it again.
  if (!run_state.master) return;
  *energy += e.e2;
  if (closed)
    std::printf(" E2aa = %15.8lf\n E2ab = %15.8lf\n E2   = %15.8lf\n E    = %15.8lf\n", e.aa,
                e.ab, e.e2, *energy);
  else
    std::printf(" E2aa = %15.8lf\n E2bb = %15.8lf\n E2ab = %15.8lf\n E2   = %15.8lf\n"
                " E    = %15.8lf\n",
                e.aa, e.bb, e.ab, e.e2, *energy);
  std::fflush(stdout);
}

double lri_rimp2_stored(const lri_rimp2_args& a) {
  const ri_fit_tensor& t = *a.tensor;
  const int N = a.nbf, nc = a.ncore;
  const bool closed = a.restrict_ != 0;
  timer_op("RI-MP2 Calculation", '0');
  timer_op("RI-MP2 Calculation", '-');
  const i64 n2 = i64(N) * N;
  MemDoubles Ca(n2), Cb(closed ? 1 : n2), ea(N), eb(closed ? 1 : N);
  read_broadcast_rimp2_energy(a.Ca, Ca.data(), n2);
  read_broadcast_rimp2_energy(a.ea, ea.data(), N);
  if (!closed) {
    read_broadcast_rimp2_energy(a.Cb, Cb.data(), n2);
    read_broadcast_rimp2_energy(a.eb, eb.data(), N);
  }
  // With oa active occupied orbitals after nc core orbitals, N - nc - oa virtuals remain. For N =
  // 20, nc = 2, oa = 5 that is 13. In the closed case the beta side owns zero slices, so its
  // storage is empty.
  ri_ov_slices sa{nullptr, t.naux, a.oa, N - nc - a.oa, owned_rimp2_energy(a.oa)};
  ri_ov_slices sb{nullptr, t.naux, a.ob, N - nc - a.ob, owned_rimp2_energy(closed ? 0 : a.ob)};
  MemDoubles Xa(i64(sa.nown) * t.naux * sa.v), Xb(i64(sb.nown) * t.naux * sb.v);
  sa.X = Xa.data();
  sb.X = Xb.data();

  timer_op("Transformation (m|nn) -> (m|vo)", '0');
  timer_op("Transformation (m|nn) -> (m|vo)", '-');
  ri_ov_slices_build(sa, t, Ca.data(), nc);
  if (!closed) ri_ov_slices_build(sb, t, Cb.data(), nc);
  timer_op("Transformation (m|nn) -> (m|vo)", '+');
  timer_op("Transformation (m|nn) -> (m|vo)", 'r');

  timer_op("RI-MP2 Energy", '0');
  timer_op("RI-MP2 Energy", '-');
  const rimp2_energy_parts e = closed ? ri_mp2_amplitudes(sa, ea.data(), nc)
                                      : ri_mp2_amplitudes_uhf(sa, sb, ea.data(), eb.data(), nc);
  timer_op("RI-MP2 Energy", '+');
  timer_op("RI-MP2 Energy", 'r');

  ri_mp2_report(e, a.energy, closed);
  timer_op("RI-MP2 Calculation", '+');
  timer_op("RI-MP2 Calculation", 'r');
  return e.e2;
}

namespace {

// Master: packed C_k X C_k^T for the o x o matrix X over columns first ..
// first+o-1 (X null: the unit matrix over the first o columns).
std::vector<double> packed_product(const double* C, int N, int first, int o, const double* X) {
  // T is C_k X with N rows, and P is the packed lower triangle with element (p, q), q <= p, at p *
  // (p + 1) / 2 + q. Element (2, 1) is at 3 + 1 = 4, and N = 3 needs 6 values.
  std::vector<double> T(i64(N) * o, 0.0), P(i64(N) * (N + 1) / 2);
  for (int l = 0; l < o; ++l)
    for (int j = 0; j < o; ++j) {
      const double x = X ? X[j + i64(o) * l] : (j == l ? 1.0 : 0.0);
      // For the unit matrix the zero test leaves one addition per column, so T becomes a copy of
      // the chosen columns. No occupation factor enters: the result is the density of one spin.
      if (x != 0.0) vec_axpy(T.data() + i64(l) * N, C + i64(first + j) * N, N, x);
    }
  for (int p = 0; p < N; ++p)
    for (int q = 0; q <= p; ++q) {
      double sum = 0.0;
      for (int l = 0; l < o; ++l) sum += T[p + i64(l) * N] * C[q + i64(first + l) * N];
      P[i64(p) * (p + 1) / 2 + q] = 0.5 * sum;
    }
  // Symmetrise: the product is symmetric for a symmetric X; both halves.
  for (int p = 0; p < N; ++p)
    for (int q = 0; q <= p; ++q) {
      double sum = 0.0;
      for (int l = 0; l < o; ++l) sum += T[q + i64(l) * N] * C[p + i64(first + l) * N];
      P[i64(p) * (p + 1) / 2 + q] += 0.5 * sum;
    }
  return P;
}

} // namespace

namespace {

double rimp2_df_run(const lri_rimp2_args& a, record_name<double> gradient, int grid) {
  const ri_fit_tensor& t = *a.tensor;
  const int N = a.nbf, nc = a.ncore;
  // Unlike the stored run, a restricted reference counts as closed here only if both spins have
  // the same number of electrons. Otherwise the two-spin path is taken.
  const bool closed = a.restrict_ != 0 && a.oa == a.ob;
  const bool master = run_state.master != 0;
  const i64 np = i64(N) * (N + 1) / 2, n2 = i64(N) * N;
  const int na = nc + a.oa, nb = nc + a.ob;
  if (master) {
    rec_alloc(rec::Da0, 8 * np);
    if (!closed) rec_alloc(rec::Db0, 8 * np);
    rec_alloc(rec::Fa0, 8 * np);
    if (!closed) rec_alloc(rec::Fb0, 8 * np);
    rec_alloc(rec::Da1, 8 * np);
    if (!closed) rec_alloc(rec::Db1, 8 * np);
    std::vector<double> C(n2);
    rec_read(a.Ca, 0, C.data(), 8 * n2);
    // The reference density starts at column 0 and spans na = nc + oa columns, so it includes the
    // frozen core. The correlation density further down starts at nc instead.
    std::vector<double> Da0 = packed_product(C.data(), N, 0, na, nullptr);
    if (!closed) {
      // Unrestricted orbitals, or the one set of a restricted open shell.
      rec_read(a.restrict_ != 0 ? a.Ca : a.Cb, 0, C.data(), 8 * n2);
      std::vector<double> Db0 = packed_product(C.data(), N, 0, nb, nullptr);
      // Both spins receive the average of the alpha and beta densities, so the grid potential is
      // evaluated for a spin-balanced density. If one packed element is 1.0 for alpha and 0.6 for
      // beta, both records get 0.8.
      for (i64 k = 0; k < np; ++k) Da0[k] = Db0[k] = 0.5 * (Da0[k] + Db0[k]);
      rec_write_as(rec::Db0, Db0.data(), np);
    }
    rec_write_as(rec::Da0, Da0.data(), np);
  }
  scf_xc_expansion_potential_on_grid(rec::Molecule, rec::Basis, rec::Basis2, rec::Grid,
                                     rec::grid_W, rec::Da0, closed ? no_record : rec::Db0,
                                     rec::Fa0, closed ? no_record : rec::Fb0, closed ? 1 : 0,
                                     grid);
  if (master)
    for (int s = 0; s < (closed ? 1 : 2); ++s) {
      std::vector<double> F0(np), F(np);
      rec_read(s == 0 ? rec::Fa0 : rec::Fb0, 0, F0.data(), 8 * np);
      rec_read(s == 0 ? rec::Fa : rec::Fb, 0, F.data(), 8 * np);
      // Fa0 and Fb0 come back holding the grid potential alone. Adding the stored Fa and Fb gives
      // the operators used for the occupied orbitals below.
      vec_axpy(F0.data(), F.data(), np, 1.0);
      rec_write(s == 0 ? rec::Fa0 : rec::Fb0, 0, F0.data(), 8 * np);
    }
  // The active occupied columns nc .. na-1 are treated with Fa0, while the virtual columns na ..
  // N-1 are treated with Fa further down. Core columns lie in neither range. The energy
  // denominators need orbitals and energies that belong together within each block.
  eig_rec_subspace_diag(rec::Fa0, a.Ca, nullptr, a.ea, N, nc, a.oa);
  if (!closed) eig_rec_subspace_diag(rec::Fb0, a.Cb, nullptr, a.eb, N, nc, a.ob);
  eig_rec_subspace_diag(rec::Fa, a.Ca, nullptr, a.ea, N, na, N - na);
  if (!closed) eig_rec_subspace_diag(rec::Fb, a.Cb, nullptr, a.eb, N, nb, N - nb);

  // Orbitals and energies are read only now because the diagonalisations above work on these very
  // records. Slices built from earlier copies would not match the energies in the denominators.
  MemDoubles Ca(n2), Cb(closed ? 1 : n2), ea(N), eb(closed ? 1 : N);
  read_broadcast_rimp2_energy(a.Ca, Ca.data(), n2);
  read_broadcast_rimp2_energy(a.ea, ea.data(), N);
  if (!closed) {
    read_broadcast_rimp2_energy(a.Cb, Cb.data(), n2);
    read_broadcast_rimp2_energy(a.eb, eb.data(), N);
  }
  ri_ov_slices sa{nullptr, t.naux, a.oa, N - na, owned_rimp2_energy(a.oa)};
  ri_ov_slices sb{nullptr, t.naux, a.ob, N - nb, owned_rimp2_energy(closed ? 0 : a.ob)};
  MemDoubles Xa(i64(sa.nown) * t.naux * sa.v), Xb(i64(sb.nown) * t.naux * sb.v);
  sa.X = Xa.data();
  sb.X = Xb.data();
  timer_op("Transformation (m|nn) -> (m|vo)", '0');
  timer_op("Transformation (m|nn) -> (m|vo)", '-');
  ri_ov_slices_build(sa, t, Ca.data(), nc);
  if (!closed) ri_ov_slices_build(sb, t, Cb.data(), nc);
  timer_op("Transformation (m|nn) -> (m|vo)", '+');
  timer_op("Transformation (m|nn) -> (m|vo)", 'r');
  timer_op("RI-MP2 Energy", '0');
  timer_op("RI-MP2 Energy", '-');
  const rimp2_energy_parts e = closed ? ri_mp2_amplitudes(sa, ea.data(), nc)
                                      : ri_mp2_amplitudes_uhf(sa, sb, ea.data(), eb.data(), nc);
  timer_op("RI-MP2 Energy", '+');
  timer_op("RI-MP2 Energy", 'r');
  if (master) {
    // The energy on entry is the reference energy and is kept for printing, since the total then
    // replaces it in place. The caller must therefore supply a fresh reference value for every
    // run.
    const double e0 = *a.energy;
    *a.energy = e0 + e.e2;
    if (closed)
      std::printf(" E0   = %15.8lf\n E2aa = %15.8lf\n E2ab = %15.8lf\n E2   = %15.8lf\n"
                  " E    = %15.8lf\n",
                  e0, e.aa, e.ab, e.e2, *a.energy);
    else
      std::printf(" E0   = %15.8lf\n E2aa = %15.8lf\n E2bb = %15.8lf\n E2ab = %15.8lf\n"
                  " E2   = %15.8lf\n E    = %15.8lf\n",
                  e0, e.aa, e.bb, e.ab, e.e2, *a.energy);
    std::fflush(stdout);
  }
  if (gradient) {
    // The extra element keeps the size above zero when a spin has no active occupied orbitals.
    MemDoubles Pa(i64(a.oa) * a.oa + 1), Pb(closed ? 1 : i64(a.ob) * a.ob + 1);
    ri_mp2_occupied_density(sa, sb, ea.data(), eb.data(), nc, closed ? 1 : 0, Pa.data(),
                            Pb.data());
    if (master) {
      // Pa refers to the active orbitals as re-read above, so it must be transformed with that
      // same Ca and from column nc on. The result is a packed matrix over basis functions, like
      // Da0.
      const std::vector<double> Da1 = packed_product(Ca.data(), N, nc, a.oa, Pa.data());
      rec_write_as(rec::Da1, Da1.data(), np);
      if (!closed) {
        const std::vector<double> Db1 = packed_product(Cb.data(), N, nc, a.ob, Pb.data());
        rec_write_as(rec::Db1, Db1.data(), np);
      }
    }
    // This is called by all processes although the master alone wrote the densities. In the closed
    // case the beta records do not exist, so the alpha names are passed twice.
    scf_xc_expansion_terms_on_grid(rec::Molecule, rec::Basis, rec::Basis2, rec::Grid,
                                   rec::grid_W, gradient, rec::Da0,
                                   closed ? rec::Da0 : rec::Db0, rec::Da1,
                                   closed ? rec::Da1 : rec::Db1, closed ? 1 : 0);
  }
  // Records are released in the reverse order of their allocation and under the same closed test.
  // A record added above needs its counterpart here, and the release must stay after the gradient
  // step that reads them.
  if (master) {
    if (!closed) rec_free(rec::Db1);
    rec_free(rec::Da1);
    if (!closed) rec_free(rec::Fb0);
    rec_free(rec::Fa0);
    if (!closed) rec_free(rec::Db0);
    rec_free(rec::Da0);
  }
  return e.e2;
}

} // namespace

double lri_rimp2_df(const lri_rimp2_args& a, record_name<double> gradient, int grid) {
  lri_rimp2_args b = a;
  // The form is settled on a copy, so the caller's arguments keep their own restrict_ value.
  b.restrict_ = lri_df_open_shell_form(a.restrict_, a.oa, a.ob, a.nbf);
  return rimp2_df_run(b, gradient, grid);
}

void lri_rimp2_df_param(const lri_rimp2_args& a) {
  // Every run starts from the orbitals the one before re-canonicalised: the
  // open-shell form is taken once.
  const int restrict_ = lri_df_open_shell_form(a.restrict_, a.oa, a.ob, a.nbf);
  // The check supplies its own energy location, gradient record and grid for each run, and these
  // replace the caller's values. The orbital records stay shared between runs, so one run's
  // rotations are the starting point of the next.
  lri_df_param_check(a.energy, [&](double* energy, record_name<double> gradient, int grid) {
    lri_rimp2_args b = a;
    b.energy = energy;
    b.restrict_ = restrict_;
    rimp2_df_run(b, gradient, grid);
  });
}

} // namespace talvero
