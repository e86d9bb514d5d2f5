// Two-spinor MP2 energy: first-index transformation of the integral stream
// to the active occupied spinors and the antisymmetrised pair energies.
#include "correlation/spinor/spinor_mp2.hpp"

#include "correlation/record_names.hpp"
#include "correlation/spinor/complex_hf.hpp"
#include "correlation/spinor/spinor_fock.hpp"
#include "correlation/spinor/spinor_stream.hpp"
#include "numeric/kernels/cpu_features.hpp"
#include "numeric/records/record_vector_ops.hpp"
#include "numeric/linear_algebra/complex_matrix.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <immintrin.h>
#include <vector>

namespace talvero {

namespace {
using i64 = std::int64_t;

// a[0..2B) += v * c[m] over the B batch orbitals (complex).
inline void add_scaled(double* a, double vr, double vi, const double* c, int B) {
  for (int m = 0; m < B; ++m) {
    const double cr = c[2 * m], ci = c[2 * m + 1];
    a[2 * m] += vr * cr - vi * ci;
    a[2 * m + 1] += vr * ci + vi * cr;
  }
}

// Adds one stream block to the batch array A: element (x, y, z) of batch
// orbital m at ((x + N y + N^2 z) B + m), Cb(r, m) at r B + m.
void half_transform_block(double* A, const double* v, const double* Cb, const int* first,
                          const int s[4], int N, int B) {
  // The index arithmetic runs in 64 bits because (x + N y + N^2 z) B overflows int early: N = 1300
  // alone gives N^3 above 2^31.
  const i64 n = N;
  const auto at = [&](int x, int y, int z) { return A + 2 * ((x + n * (y + n * z)) * B); };
  const auto c = [&](int r) { return Cb + 2 * static_cast<i64>(r) * B; };
  // The element order of a block is fixed here: i runs fastest, l slowest, and each element takes
  // four doubles, v0 = (ij|kl) and v1 = (ji|kl). The other images follow from (ij|kl) = conj
  // (ji|lk) and from exchange of the two pairs. Coinciding indices are not tested: for i = j the
  // first two calls add to the same target, so the result relies on the weights the stream values
  // carry.
  for (int l = first[s[3]]; l < first[s[3] + 1]; ++l)
    for (int k = first[s[2]]; k < first[s[2] + 1]; ++k)
      for (int j = first[s[1]]; j < first[s[1] + 1]; ++j)
        for (int i = first[s[0]]; i < first[s[0] + 1]; ++i, v += 4) {
          const double v0r = v[0], v0i = v[1], v1r = v[2], v1i = v[3];
          // (ij|kl), (ji|kl), (ij|lk), (ji|lk), (kl|ij), (lk|ij), (kl|ji), (lk|ji)
          add_scaled(at(i, k, l), v0r, v0i, c(j), B);
          add_scaled(at(j, k, l), v1r, v1i, c(i), B);
          add_scaled(at(i, l, k), v1r, -v1i, c(j), B);
          add_scaled(at(j, l, k), v0r, -v0i, c(i), B);
          add_scaled(at(k, i, j), v0r, v0i, c(l), B);
          add_scaled(at(l, i, j), v1r, -v1i, c(k), B);
          add_scaled(at(k, j, i), v1r, v1i, c(l), B);
          add_scaled(at(l, j, i), v0r, -v0i, c(k), B);
        }
}

#pragma GCC push_options
#pragma GCC target("avx2")

// add_scaled for two batch orbitals per 256-bit register: with cs(m) =
// (-Im c(m), Re c(m)), a(m) += v_re c(m) + v_im cs(m) forms both parts by
// the same products and sums as the scalar form (x + (-y) = x - y), so the
// results have the same bits.
[[gnu::always_inline]] inline void add_scaled_wide(double* a, double vr, double vi,
                                                   const double* c, const double* cs, int B) {
  const __m256d r = _mm256_set1_pd(vr), s = _mm256_set1_pd(vi);
  int m = 0;
  for (; m + 2 <= B; m += 2) {
    // The products and the sum must stay separate operations. A fused multiply-add rounds once
    // instead of twice and would end the bitwise agreement with add_scaled.
    const __m256d t = _mm256_add_pd(_mm256_mul_pd(r, _mm256_loadu_pd(c + 2 * m)),
                                    _mm256_mul_pd(s, _mm256_loadu_pd(cs + 2 * m)));
    _mm256_storeu_pd(a + 2 * m, _mm256_add_pd(_mm256_loadu_pd(a + 2 * m), t));
  }
  // An odd B leaves one orbital for the scalar form: B = 5 takes m = 0 and m = 2 in registers and
  // m = 4 here.
  if (m < B) add_scaled(a + 2 * m, vr, vi, c + 2 * m, B - m);
}

// half_transform_block with add_scaled_wide; Cs(r, m) = (-Im, Re) of Cb(r, m).
void half_transform_block_wide(double* A, const double* v, const double* Cb, const double* Cs,
                               const int* first, const int s[4], int N, int B) {
  const i64 n = N;
  const auto at = [&](int x, int y, int z) { return A + 2 * ((x + n * (y + n * z)) * B); };
  const auto c = [&](int r) { return Cb + 2 * static_cast<i64>(r) * B; };
  const auto cs = [&](int r) { return Cs + 2 * static_cast<i64>(r) * B; };
  // Loop order, stride of v and the eight targets repeat half_transform_block, and a change to one
  // must be made in the other, since the CPU alone decides which of them runs.
  for (int l = first[s[3]]; l < first[s[3] + 1]; ++l)
    for (int k = first[s[2]]; k < first[s[2] + 1]; ++k)
      for (int j = first[s[1]]; j < first[s[1] + 1]; ++j)
        for (int i = first[s[0]]; i < first[s[0] + 1]; ++i, v += 4) {
          const double v0r = v[0], v0i = v[1], v1r = v[2], v1i = v[3];
          add_scaled_wide(at(i, k, l), v0r, v0i, c(j), cs(j), B);
          add_scaled_wide(at(j, k, l), v1r, v1i, c(i), cs(i), B);
          add_scaled_wide(at(i, l, k), v1r, -v1i, c(j), cs(j), B);
          add_scaled_wide(at(j, l, k), v0r, -v0i, c(i), cs(i), B);
          add_scaled_wide(at(k, i, j), v0r, v0i, c(l), cs(l), B);
          add_scaled_wide(at(l, i, j), v1r, -v1i, c(k), cs(k), B);
          add_scaled_wide(at(k, j, i), v1r, v1i, c(l), cs(l), B);
          add_scaled_wide(at(l, j, i), v0r, -v0i, c(k), cs(k), B);
        }
}

#pragma GCC pop_options

// Set once during static initialisation. It guards the call of half_transform_block_wide, whose
// AVX2 instructions would be illegal on a CPU without them.
const bool half_transform_wide = cpu_has_avx2();

// Orbitals per pass: the given batch, or what the smallest free memory of
// all processes holds after `reserve` doubles beside the pass arrays, in
// signed 64-bit arithmetic; at least 1, at most max(No, 1).
i64 pass_orbitals(int batch, int No, i64 n, i64 reserve) {
  const i64 n2 = n * n, n3 = n2 * n;
  std::int64_t left = 0;
  mem(&left, 0, 'm');
  // Example: left = 1.6e9, n = 100 and reserve = 5096 give (1e8 - 40000 - 200 - 5096) / 1e6 = 99
  // orbitals, which the clamp then cuts to No. Too little memory makes the numerator zero or
  // negative, and the clamp lifts the result to 1. The maximum in the divisor covers n = 0.
  i64 B = batch > 0 ? batch : (left / 16 - 4 * n2 - 2 * n - reserve) / std::max<i64>(n3, 1);
  // The minimum is formed on process 0 and broadcast, so all processes make the same passes. The
  // callers exchange messages for each orbital of a pass, and differing batch sizes would put
  // those calls out of step.
  message_long(&B, 1, MSG_LONG, 0, '<');
  message_long(&B, 1, MSG_LONG, 0, 'b');
  return std::clamp<i64>(B, 1, std::max(No, 1));
}

// Occupied spinors Nc + j0 .. Nc + j0 + Bp of the orbital record, read on
// the master and broadcast, into Cb(r, m) at r Bp + m (complex); cols holds
// 2 N Bp doubles.
void load_pass_columns(const char* orbitals, int Nc, int j0, int Bp, int N, double* cols,
                       double* Cb) {
  const i64 n = N;
  // One spinor is a column of N complex values of 16 bytes, so the pass is one contiguous piece of
  // the record and needs a single read.
  if (run_state.master) rec_read(orbitals, 16 * n * (Nc + j0), cols, 16 * n * Bp);
  message_long(cols, 2 * n * Bp, MSG_DOUBLE, 0, 'b');
  for (int m = 0; m < Bp; ++m)
    for (int r = 0; r < N; ++r) {
      // Transposes from spinor-major to basis-major order: the Bp coefficients of one basis index
      // r become adjacent, which is the run that the inner loops over m read.
      Cb[2 * (static_cast<i64>(r) * Bp + m)] = cols[2 * (r + n * m)];
      Cb[2 * (static_cast<i64>(r) * Bp + m) + 1] = cols[2 * (r + n * m) + 1];
    }
}

// Number of orbitals j < No with j mod P equal to this rank. For No = 7 and P = 3 the ranks 0, 1,
// 2 get 9/3 = 3, 8/3 = 2 and 7/3 = 2 slots.
int own_slots(int No) {
  const int P = run_state.nproc, p = run_state.rank;
  return (No + P - 1 - p) / P;
}

} // namespace

// Each pass reads the whole local stream once for B orbitals, accumulates a partial array A on
// every process, then sums it matrix by matrix onto the process that owns the orbital. Nothing is
// complete before that sum, because each process sees only the blocks of its own stream.
void mcm_mp2_half_transform(const char* out, const char* stream, const char* orbitals, int Nc,
                            int No, int batch) {
  spinor_stream_reader reader(stream);
  const int N = reader.header().nspinor();
  const i64 n = N, n2 = n * n, n3 = n2 * n;
  // Beside the pass arrays: the swapped coefficients, n per pass orbital.
  const i64 B = pass_orbitals(batch, No, n, 4096 + n * std::max(No, 1));
  // The extra two doubles keep each buffer non-empty when a dimension is zero.
  MemDoubles Abuf(2 * B * n3 + 2), Cbuf(2 * B * n + 2), Csbuf(2 * B * n + 2), Mbuf(2 * n2 + 2);
  double* A = Abuf.data();
  double* Cb = Cbuf.data();
  double* Cs = Csbuf.data();
  double* M = Mbuf.data();
  // A process that owns no orbital still allocates one slot, so the record exists on every process
  // and can be freed on every process.
  rec_alloc(out, 16 * n3 * std::max(own_slots(No), 1));
  std::vector<double> cols(static_cast<std::size_t>(2 * n * B));
  for (int j0 = 0; j0 < No; j0 += static_cast<int>(B)) {
    // The last pass may be shorter: No = 7 with B = 3 runs Bp = 3, 3, 1. The buffers are sized for
    // B, but their layout uses Bp as the stride, so every index below must use Bp.
    const int Bp = static_cast<int>(std::min<i64>(B, No - j0));
    load_pass_columns(orbitals, Nc, j0, Bp, N, cols.data(), Cb);
    // Cs holds i times Cb, so v_im times Cs supplies the imaginary part of v in add_scaled_wide.
    // It must be rebuilt after each load of Cb.
    for (i64 e = 0; e < Bp * n; ++e) {
      Cs[2 * e] = -Cb[2 * e + 1];
      Cs[2 * e + 1] = Cb[2 * e];
    }
    std::fill(A, A + 2 * Bp * n3, 0.0);
    // Every pass needs all blocks again for its own orbitals, so both A and the reader start
    // afresh.
    reader.rewind();
    int s[4];
    const double* v = nullptr;
    const int* first = reader.header().first.data();
    while (reader.next(s, &v)) {
      if (half_transform_wide)
        half_transform_block_wide(A, v, Cb, Cs, first, s, N, Bp);
      else
        half_transform_block(A, v, Cb, first, s, N, Bp);
    }
    // All processes walk m and x in the same order, since each step contains a reduction. Sending
    // one N x N matrix at a time keeps the message buffer at N^2 values instead of N^3.
    for (int m = 0; m < Bp; ++m) {
      const int j = j0 + m, owner = j % run_state.nproc;
      for (int x = 0; x < N; ++x) {
        for (i64 yz = 0; yz < n2; ++yz) {
          const double* a = A + 2 * ((x + n * yz) * Bp + m);
          M[2 * yz] = a[0];
          M[2 * yz + 1] = a[1];
        }
        message_long(M, 2 * n2, MSG_DOUBLE, owner, '+');
        // Orbital j = 5 on three processes belongs to rank 2 and goes to its slot 1. The pair
        // energies and the two-particle density find the slots by the same two divisions.
        if (run_state.rank == owner)
          rec_write(out, 16 * (n3 * (j / run_state.nproc) + n2 * x), M, 16 * n2);
      }
    }
  }
}

// Works on one slot, that is one orbital i, at a time: the second occupied index is transformed
// first for all j, then both virtual indices for each j. Unless energy_only is set, the amplitudes
// are carried back through the same buffers and replace the integrals in the slot. The processes
// share no work inside the loop and meet only in the reductions at the end.
void mcm_mp2_pair_energies(const char* half, const char* orbitals, const char* energies,
                           const char* lagrangian, const char* diagonal, double* e2, int N, int Nc,
                           int No, bool energy_only) {
  const i64 n = N, n2 = n * n, n3 = n2 * n;
  const int Nv = N - Nc - No;
  // These lower bounds keep the buffers non-empty. nv is also the column stride of H, T and Tt,
  // where it equals Nv because the loops over pairs run only for Nv > 0.
  const i64 nv = std::max(Nv, 1), no = std::max(No, 1);
  MemDoubles Cbuf(2 * n2 + 2), ebuf(n + 1), slot(2 * n3 + 2), Qbuf(2 * n2 * no + 2),
      Pbuf(2 * n * no + 2), Ebuf(2 * n * no + 2), Fbuf(2 * n * nv + 2), Hbuf(2 * nv * nv + 2),
      Tbuf(2 * nv * nv + 2), Ttbuf(2 * nv * nv + 2), Cvc(2 * n * nv + 2), Coc(2 * n * no + 2),
      Ybuf(2 * n2 + 2), pobuf(n + 1);
  double* C = Cbuf.data();
  double* e = ebuf.data();
  double* Y = Ybuf.data();
  double* po = pobuf.data();
  if (run_state.master) {
    rec_read(orbitals, 0, C, 16 * n2);
    rec_read(energies, 0, e, 8 * n);
  }
  message_long(C, 2 * n2, MSG_DOUBLE, 0, 'b');
  message_long(e, n, MSG_DOUBLE, 0, 'b');
  // Y and po are accumulated over all i and j, so they start from zero. No step writes the first
  // Nc columns of Y, which is why the core columns stay zero.
  std::fill(Y, Y + 2 * n2, 0.0);
  std::fill(po, po + n, 0.0);
  const double* Co = C + 2 * n * Nc;
  const double* Cv = C + 2 * n * (Nc + No);
  // The multiplication flag -1 means conjugate transpose, and there is no flag for conjugation
  // alone. The conjugated copies Cvc and Coc supply it, and flag -1 on such a copy gives the plain
  // transpose.
  for (i64 k = 0; k < 2 * n * Nv; ++k) Cvc[k] = (k % 2 == 0 ? 1.0 : -1.0) * Cv[k];
  for (i64 k = 0; k < 2 * n * No; ++k) Coc[k] = (k % 2 == 0 ? 1.0 : -1.0) * Co[k];
  double* Yo = Y + 2 * n * Nc;         // occupied columns
  double* Yv = Y + 2 * n * (Nc + No);  // virtual columns
  double sum = 0.0;
  // i steps through the orbitals this process owns, while j runs over all of them. Both (i, j) and
  // (j, i) are therefore visited, possibly on different processes, and the prefactors below count
  // on it.
  for (int i = run_state.rank; i < No && Nv > 0; i += run_state.nproc) {
    double* S = slot.data();
    rec_read(half, 16 * n3 * (i / run_state.nproc), S, 16 * n3);
    // 1. Q_j(y, x) = sum_z M_x(y, z) C(z, Nc + j).
    double* Q = Qbuf.data();
    for (int x = 0; x < N; ++x) {
      // One product per x gives all j at once in Pbuf. The copy that follows regroups the result
      // by j, so that each Q_j is a contiguous N x N matrix for the products of step 2.
      mat_cmult_blocked(S + 2 * n2 * x, Co, Pbuf.data(), N, N, No, 1.0, 0.0, 0.0, 0.0, 1, 1, 1);
      for (int j = 0; j < No; ++j)
        for (int y = 0; y < N; ++y) {
          const double* p = Pbuf.data() + 2 * (y + n * j);
          double* q = Q + 2 * (n2 * j + y + n * x);
          q[0] = p[0];
          q[1] = p[1];
        }
    }
    const double ei = e[Nc + i];
    double* T = Tbuf.data();
    double* Tt = Ttbuf.data();
    for (int j = 0; j < No; ++j) {
      // 2. F = Q_j conj(C_v); H = C_v^H F, H(a, b) = (aj|bi).
      double* F = Fbuf.data();
      // The second index of Q_j is x, so F(y, b) = sum_x Q_j(y, x) conj(C_v(x, b)), and the next
      // product contracts y with conj(C_v(y, a)). F is kept, because the Lagrangian needs this
      // half-finished form again.
      mat_cmult_blocked(Q + 2 * n2 * j, Cvc.data(), F, N, N, Nv, 1.0, 0.0, 0.0, 0.0, 1, 1, 1);
      mat_cmult_blocked(Cv, F, Hbuf.data(), Nv, N, Nv, 1.0, 0.0, 0.0, 0.0, -1, 1, 1);
      const double* H = Hbuf.data();
      const double ej = e[Nc + j];
      // The difference H(a, b) - H(b, a) changes sign under exchange of a and b, so a <= b
      // suffices. The two equal terms turn the 1/4 of the full sum into the 1/(2 D) used here.
      for (int b = 0; b < Nv; ++b)
        for (int a = 0; a <= b; ++a) {
          const double* hab = H + 2 * (a + nv * b);
          const double* hba = H + 2 * (b + nv * a);
          const double dr = hab[0] - hba[0], di = hab[1] - hba[1];
          // D is negative when the occupied levels lie below the virtual ones, so each pair then
          // lowers the energy.
          const double D = ei + ej - e[Nc + No + a] - e[Nc + No + b];
          double tr = 0.0, ti = 0.0;
          if (a != b) {
            // Written as a negated comparison so that a NaN denominator also ends the run, which a
            // test for D == 0 would let through.
            if (!(std::fabs(D) > 0.0)) {
              std::printf(" MP2: zero orbital-energy denominator for the pair (%d, %d)\n", i, j);
              run_abort();
            }
            // The amplitude is the complex conjugate of the integral difference over D, hence the
            // minus sign on the imaginary part.
            tr = dr / D;
            ti = -di / D;
            sum += (dr * dr + di * di) / (2.0 * D);
            // The correction moves weight from i and j to a and b and leaves the trace at zero.
            // For |T| = 0.1, w is 0.005. The orders (i, j) and (j, i) both contribute, so orbital
            // i loses 0.01 = |T|^2 for this pair of virtuals.
            const double w = 0.5 * (tr * tr + ti * ti);
            po[Nc + j] -= w;
            po[Nc + i] -= w;
            po[Nc + No + a] += w;
            po[Nc + No + b] += w;
          }
          if (energy_only) continue;
          double* tab = T + 2 * (a + nv * b);
          double* tba = T + 2 * (b + nv * a);
          // For a = b this still writes zeros. It has to, because T and Tt are reused for every j
          // and would keep the diagonal of whatever was there before.
          tab[0] = tr, tab[1] = ti, tba[0] = -tr, tba[1] = -ti;
          double* sab = Tt + 2 * (b + nv * a); // Tt(b, a) = T(a, b)
          double* sba = Tt + 2 * (a + nv * b);
          sab[0] = tr, sab[1] = ti, sba[0] = -tr, sba[1] = -ti;
        }
      // The order of the next three products matters: the virtual columns of Y need F as the
      // half-transformed integrals, and only then may F serve as scratch for the
      // back-transformation.
      if (energy_only) continue;
      // 2.4 Y(y, a') += 2 sum_b F(y, b) T(a, b).
      mat_cmult_blocked(F, Tt, Yv, N, Nv, Nv, 2.0, 0.0, 1.0, 0.0, 1, 1, 1);
      // 2.5 Q_j = conj(C_v) T C_v^H.
      mat_cmult_blocked(Cvc.data(), T, F, N, Nv, Nv, 1.0, 0.0, 0.0, 0.0, 1, 1, 1);
      // Q_j changes meaning here, from integrals to amplitudes in the basis: Q_j(y, x) = sum_ab
      // conj(C_v(y, a)) T(a, b) conj(C_v(x, b)). The untransformed integrals M_x are still intact
      // in S for step 3.
      mat_cmult_blocked(F, Cv, Q + 2 * n2 * j, N, Nv, N, 1.0, 0.0, 0.0, 0.0, 1, -1, 1);
    }
    if (energy_only) continue;
    // 3. Occupied columns of Y and the back-transformed slot.
    double* E = Ebuf.data();
    // Pbuf is free again once Q has been built, so it takes the conjugate of E.
    double* Ec = Pbuf.data();
    for (int x = 0; x < N; ++x) {
      for (int j = 0; j < No; ++j)
        for (int y = 0; y < N; ++y) {
          const double* q = Q + 2 * (n2 * j + y + n * x);
          double* ej2 = E + 2 * (y + n * j);
          double* ec = Ec + 2 * (y + n * j);
          ej2[0] = q[0], ej2[1] = q[1], ec[0] = q[0], ec[1] = -q[1];
        }
      double* Mx = S + 2 * n2 * x;
      // Uses the integrals in M_x, so it must precede the next product, which overwrites M_x with
      // the sum over j of E(y, j) C(z, Nc + j).
      mat_cmult_blocked(Mx, Ec, Yo, N, N, No, 2.0, 0.0, 1.0, 0.0, -1, 1, 1);
      mat_cmult_blocked(E, Coc.data(), Mx, N, No, N, 1.0, 0.0, 0.0, 0.0, 1, -1, 1);
    }
    rec_write(half, 16 * n3 * (i / run_state.nproc), S, 16 * n3);
  }
  // Each process has summed only its own i. The totals exist on the master alone, which is why e2
  // is set there and nowhere else.
  message(&sum, 1, MSG_DOUBLE, 0, '+');
  if (!energy_only) {
    message_long(Y, 2 * n2, MSG_DOUBLE, 0, '+');
    message_long(po, n, MSG_DOUBLE, 0, '+');
  }
  if (run_state.master) {
    *e2 = sum;
    if (lagrangian != nullptr) rec_write(lagrangian, 0, Y, 16 * n2);
    if (diagonal != nullptr) rec_write(diagonal, 0, po, 8 * n);
  }
}

// Runs the half transformation backwards: the owners broadcast their slots into the batch array,
// and each process contracts the occupied index with the coefficients for the elements of its own
// stream. The slots must already hold amplitudes, so mcm_mp2_pair_energies has to run first
// without energy_only.
void mcm_nonseparable_2pdm(const char* half, const char* stream, const char* orbitals, int Nc,
                           int No, int batch) {
  const spinor_eri_stream_header h = mcm_read_stream_header(stream);
  const int N = h.nspinor();
  const i64 n = N, n2 = n * n, n3 = n2 * n;
  const i64 B = pass_orbitals(batch, No, n, 300000);
  MemDoubles Abuf(2 * B * n3 + 2), Cbuf(2 * B * n + 2), Mbuf(2 * n2 + 2);
  double* A = Abuf.data();
  double* Cb = Cbuf.data();
  double* M = Mbuf.data();
  std::vector<double> cols(static_cast<std::size_t>(2 * n * B));
  const int* first = h.first.data();
  for (int j0 = 0; j0 < No; j0 += static_cast<int>(B)) {
    const int Bp = static_cast<int>(std::min<i64>(B, No - j0));
    load_pass_columns(orbitals, Nc, j0, Bp, N, cols.data(), Cb);
    // The mirror image of the distribution loop in mcm_mp2_half_transform, with a broadcast in
    // place of the reduction. Every process needs every orbital, since its blocks may address any
    // x, y, z.
    for (int m = 0; m < Bp; ++m) {
      const int j = j0 + m, owner = j % run_state.nproc;
      for (int x = 0; x < N; ++x) {
        if (run_state.rank == owner)
          rec_read(half, 16 * (n3 * (j / run_state.nproc) + n2 * x), M, 16 * n2);
        message_long(M, 2 * n2, MSG_DOUBLE, owner, 'b');
        for (i64 yz = 0; yz < n2; ++yz) {
          double* a = A + 2 * ((x + n * yz) * Bp + m);
          a[0] = M[2 * yz];
          a[1] = M[2 * yz + 1];
        }
      }
    }
    const auto at = [&](int x, int y, int z) { return A + 2 * ((x + n * (y + n * z)) * Bp); };
    const auto c = [&](int r) { return Cb + 2 * static_cast<i64>(r) * Bp; };
    // sum_m G(x,y,z; m) C(w, m), and its conjugate.
    const auto dot = [&](const double* g, const double* cw, double* out, bool conjugate) {
      double re = 0.0, im = 0.0;
      for (int m = 0; m < Bp; ++m) {
        const double gr = g[2 * m], gi = g[2 * m + 1], cr = cw[2 * m], ci = cw[2 * m + 1];
        re += gr * cr - gi * ci;
        im += gr * ci + gi * cr;
      }
      out[0] += re;
      // The conjugate of the whole product is taken, so the real part is added as it is and only
      // the imaginary part changes sign.
      out[1] += conjugate ? -im : im;
    };
    // Each pass rewrites the complete stream, and the next pass reads what this one wrote. The
    // contributions of the batches add up this way, and an interrupted sequence leaves a partial
    // sum in the stream.
    mcm_rewrite_stream(stream, [&](const int* s, const double* v, double* g) {
      for (int l = first[s[3]]; l < first[s[3] + 1]; ++l)
        for (int k = first[s[2]]; k < first[s[2] + 1]; ++k)
          for (int q = first[s[1]]; q < first[s[1] + 1]; ++q)
            for (int p = first[s[0]]; p < first[s[0] + 1]; ++p, v += 4, g += 4) {
              // The new value starts from the stored one, so whatever the stream held before stays
              // as a summand. The eight contractions below pair the same targets, coefficients and
              // conjugations with v0 and v1 as half_transform_block does, and the two must change
              // together.
              g[0] = v[0], g[1] = v[1], g[2] = v[2], g[3] = v[3];
              dot(at(p, k, l), c(q), g, false);
              dot(at(k, p, q), c(l), g, false);
              dot(at(q, l, k), c(p), g, true);
              dot(at(l, q, p), c(k), g, true);
              dot(at(q, k, l), c(p), g + 2, false);
              dot(at(k, q, p), c(l), g + 2, false);
              dot(at(p, l, k), c(q), g + 2, true);
              dot(at(l, p, q), c(k), g + 2, true);
            }
    });
  }
}

namespace {

using cplx = std::complex<double>;

// Master-side matrices of the response and the densities.
struct mp2_response {
  // Nocc counts core and active occupied spinors together, nn = N (N + 1) / 2 is the length of a
  // packed matrix. The dimensions are set on all processes, C and e are filled on the master only,
  // so the methods may be called only there.
  int N, Nocc, Nv;
  i64 n, nn;
  std::vector<double> C, e;

  cplx c(int p, int k) const { return {C[2 * (p + n * k)], C[2 * (p + n * k) + 1]}; }
  // Packed upper triangle by columns, valid for r <= c: (0,0), (0,1), (1,1), (0,2) map to 0, 1, 2,
  // 3, and (1,2) to 3 + 1 = 4. A lower element has to be fetched as the conjugate of its mirror.
  static i64 slot(int r, int c) { return static_cast<i64>(c) * (c + 1) / 2 + r; }
  // A = C M C^H, M packed Hermitian.
  std::vector<double> mo_to_ao(const std::vector<double>& M) const {
    std::vector<double> T(static_cast<std::size_t>(2 * n * n)), A(static_cast<std::size_t>(2 * nn));
    // In the three flags at the end, 0 marks a packed Hermitian operand or result, so the
    // intermediate T is full and A comes out packed.
    mat_cmult_blocked(C.data(), M.data(), T.data(), N, N, N, 1.0, 0.0, 0.0, 0.0, 1, 0, 1);
    mat_cmult_blocked(T.data(), C.data(), A.data(), N, N, N, 1.0, 0.0, 0.0, 0.0, 1, -1, 0);
    return A;
  }
  // C_v X C_o^H + C_o X^H C_v^H of an Nv x Nocc array X.
  std::vector<double> vo_to_ao(const std::vector<double>& X) const {
    std::vector<double> T(static_cast<std::size_t>(2 * n * std::max(Nocc, 1))),
        P(static_cast<std::size_t>(2 * n * n)), A(static_cast<std::size_t>(2 * nn));
    mat_cmult_blocked(C.data() + 2 * n * Nocc, X.data(), T.data(), N, Nv, Nocc, 1.0, 0.0, 0.0, 0.0,
                      1, 1, 1);
    mat_cmult_blocked(T.data(), C.data(), P.data(), N, Nocc, N, 1.0, 0.0, 0.0, 0.0, 1, -1, 1);
    // Adds the Hermitian conjugate of P while packing. On the diagonal the imaginary parts cancel
    // exactly, as a Hermitian matrix requires.
    for (int col = 0; col < N; ++col)
      for (int r = 0; r <= col; ++r) {
        const double* prc = P.data() + 2 * (r + n * col);
        const double* pcr = P.data() + 2 * (col + n * r);
        A[2 * slot(r, col)] = prc[0] + pcr[0];
        A[2 * slot(r, col) + 1] = prc[1] - pcr[1];
      }
    return A;
  }
  // C_v^H A C_o of a packed A.
  std::vector<double> ao_to_vo(const std::vector<double>& A) const {
    std::vector<double> T(static_cast<std::size_t>(2 * n * std::max(Nocc, 1))),
        X(static_cast<std::size_t>(2 * static_cast<i64>(std::max(Nv, 1)) * std::max(Nocc, 1)));
    mat_cmult_blocked(A.data(), C.data(), T.data(), N, N, Nocc, 1.0, 0.0, 0.0, 0.0, 0, 1, 1);
    mat_cmult_blocked(C.data() + 2 * n * Nocc, T.data(), X.data(), Nv, N, Nocc, 1.0, 0.0, 0.0, 0.0,
                      -1, 1, 1);
    return X;
  }
  // (e_a - e_i) of the vo element k = a + Nv i.
  double gap(i64 k) const { return e[Nocc + k % Nv] - e[k / Nv]; }
};

// The first argument is conjugated, so vo_dot(Z, Z) is real and equals the squared norm. Arrays of
// length max(L, 1) make an empty problem a sum over one zero.
cplx vo_dot(const std::vector<double>& u, const std::vector<double>& v) {
  cplx s = 0.0;
  for (std::size_t k = 0; k + 1 < u.size(); k += 2)
    s += cplx(u[k], -u[k + 1]) * cplx(v[k], v[k + 1]);
  return s;
}

// G[X] of the master's packed AO matrix X through the records "Xnn" and
// "Ynn" (collective; the result on the master).
std::vector<double> two_electron(const std::vector<double>& X, const char* stream, i64 nn) {
  // Processes other than the master ignore X and return zeros, but they must still make the call,
  // as the Fock build between the two record accesses is collective.
  std::vector<double> G(static_cast<std::size_t>(2 * nn));
  if (run_state.master) rec_write(rec::Xnn, 0, X.data(), 16 * nn);
  mcm_spinor_fock_build(rec::Ynn, rec::Xnn, stream);
  if (run_state.master) rec_read(rec::Ynn, 0, G.data(), 16 * nn);
  return G;
}

} // namespace

// The steps depend on each other through records: half transformation, pair energies, response,
// densities, and last the rewriting of the stream. The Fock builds of the response read the
// integrals from the stream, so the two-particle density may replace them only when the response
// is finished.
void mcm_spinor_mp2(const char* stream, const char* density, const char* weighted,
                    const char* orbitals, const char* energies, double* energy, double threshold,
                    int N, int Nc, int No, int maxit) {
  const bool master = run_state.master != 0;
  const i64 n = N, n2 = n * n, nn = n * (n + 1) / 2;
  const int Nocc = Nc + No, Nv = N - Nocc;
  // Without density records only the energy is wanted: no response, no
  // densities, the stream left as it is.
  const bool relaxed = density != nullptr && weighted != nullptr;
  timer_op("MP2", '0');
  timer_op("MP2", '-');
  if (master) {
    std::printf("\n MP2: Nc=%d No=%d Nv=%d N=%d\n", Nc, No, Nv, N);
    std::fflush(stdout);
  }
  if (master && relaxed) {
    rec_alloc(rec::Yno, 16 * n2);
    rec_alloc(rec::po, 8 * n);
    rec_alloc(rec::Xnn, 16 * nn);
    rec_alloc(rec::Ynn, 16 * nn);
  }
  timer_op("Rnnno", '0');
  timer_op("Rnnno", '-');
  mcm_mp2_half_transform(rec::Rnnno, stream, orbitals, Nc, No);
  timer_op("Rnnno", '+');
  timer_op("Rnnno", 'r');
  timer_op("E2", '0');
  timer_op("E2", '-');
  double e2 = 0.0;
  if (relaxed)
    mcm_mp2_pair_energies(rec::Rnnno, orbitals, energies, rec::Yno, rec::po, &e2, N, Nc, No);
  else
    mcm_mp2_pair_energies(rec::Rnnno, orbitals, energies, nullptr, nullptr, &e2, N, Nc, No, true);
  timer_op("E2", '+');
  timer_op("E2", 'r');
  if (master) {
    const double e0 = *energy;
    *energy = e0 + e2;
    std::printf(" E0 = %15.8lf\n E2 = %15.8lf\n E  = %15.8lf\n", e0, e2, *energy);
    std::fflush(stdout);
  }
  if (!relaxed) {
    rec_free(rec::Rnnno);
    timer_op("MP2", '+');
    timer_op("MP2", 'r');
    return;
  }

  timer_op("HF response", '0');
  timer_op("HF response", '-');
  mp2_response r{N, Nocc, Nv, n, nn, {}, {}};
  const i64 L = static_cast<i64>(Nv) * Nocc;
  // Z starts as the right-hand side and later serves as the residual. Its minimum of one element
  // keeps it valid for L = 0.
  std::vector<double> Doo, Woo, Z(static_cast<std::size_t>(2 * std::max<i64>(L, 1))), Dvo(Z.size());
  if (master) {
    r.C.resize(static_cast<std::size_t>(2 * n2));
    r.e.resize(static_cast<std::size_t>(n));
    rec_read(orbitals, 0, r.C.data(), 16 * n2);
    rec_read(energies, 0, r.e.data(), 8 * n);
    std::vector<double> Y(static_cast<std::size_t>(2 * n2)), po(static_cast<std::size_t>(n)),
        Lm(static_cast<std::size_t>(2 * n2));
    rec_read(rec::Yno, 0, Y.data(), 16 * n2);
    rec_read(rec::po, 0, po.data(), 8 * n);
    // L = C^H Y, then the unrelaxed density, the first part of W and the
    // right-hand side of the response.
    mat_cmult_blocked(r.C.data(), Y.data(), Lm.data(), N, N, N, 1.0, 0.0, 0.0, 0.0, -1, 1, 1);
    const auto l = [&](int a, int b) { return cplx(Lm[2 * (a + n * b)], Lm[2 * (a + n * b) + 1]); };
    // Despite their names, Doo and Woo are packed over all N spinors: they also carry the virtual
    // block and, once the response is solved, the mixed one.
    Doo.assign(static_cast<std::size_t>(2 * nn), 0.0);
    Woo.assign(Doo.size(), 0.0);
    for (int i = 0; i < N; ++i)
      for (int j = 0; j <= i; ++j) {
        const i64 k = 2 * mp2_response::slot(j, i);
        const bool vo = j < Nocc && i >= Nocc;
        cplx d = 0.0;
        // The diagonal comes from the pair energies, since the quotient below is undefined for j =
        // i. Pairs closer than 1e-10 in energy keep d = 0 to avoid that division, and the mixed
        // elements stay zero until Dvo is known.
        if (j == i)
          d = po[i];
        else if (!vo && std::fabs(r.e[j] - r.e[i]) > 1e-10)
          d = (l(j, i) - std::conj(l(i, j))) / (2.0 * (r.e[i] - r.e[j]));
        Doo[k] = d.real();
        Doo[k + 1] = d.imag();
        const cplx w = vo ? -0.5 * l(j, i) : -0.25 * (l(j, i) + std::conj(l(i, j)));
        Woo[k] = w.real();
        Woo[k + 1] = w.imag();
      }
    for (int i = 0; i < Nocc; ++i)
      for (int a = 0; a < Nv; ++a) {
        const cplx z = 0.5 * (std::conj(l(i, Nocc + a)) - l(Nocc + a, i));
        Z[2 * (a + static_cast<i64>(Nv) * i)] = z.real();
        Z[2 * (a + static_cast<i64>(Nv) * i) + 1] = z.imag();
      }
  }
  // b = Z - C_v^H G(C D C^H) C_o.
  {
    // Every process enters two_electron. Z is only a placeholder argument off the master, where
    // r.C is empty and mo_to_ao could not run.
    const std::vector<double> G = two_electron(master ? r.mo_to_ao(Doo) : Z, stream, nn);
    if (master && L > 0) {
      const std::vector<double> t = r.ao_to_vo(G);
      for (i64 k = 0; k < 2 * L; ++k) Z[k] -= t[k];
    }
  }
  // Preconditioned conjugate gradients for A(Dvo) = b from Dvo = 0.
  {
    // Z is the residual b - A(Dvo) throughout, X0 the search direction, Y0 = A(X0), and X1, Y1
    // those of the preceding step. One element with b = 2 and A = 4 from the gap alone: X0 = 0.5,
    // Y0 = 2, alpha = -1, so Z becomes 0 and Dvo 0.5 = 2 / 4.
    std::vector<double> X0(Z.size()), X1(Z.size()), Y0(Z.size()), Y1(Z.size());
    cplx s_prev = 0.0;
    int stop = L > 0 ? 0 : 1;
    for (int it = 0; it < maxit && stop == 0; ++it) {
      if (master) {
        for (i64 k = 0; k < L; ++k) {
          const double d = r.gap(k);
          // The orbital-energy gap dominates the diagonal of A, so its inverse is the
          // preconditioner. Gaps below 1e-10 are left unscaled.
          const double f = std::fabs(d) > 1e-10 ? 1.0 / d : 1.0;
          X0[2 * k] = f * Z[2 * k];
          X0[2 * k + 1] = f * Z[2 * k + 1];
        }
        if (it > 0 && std::abs(s_prev) > 0.0) {
          // Chosen so that the new direction is conjugate to the last one: s_prev is the product
          // of X1 with Y1 = A(X1).
          const double beta = (-vo_dot(X0, Y1) / s_prev).real();
          for (i64 k = 0; k < 2 * L; ++k) X0[k] += beta * X1[k];
        }
      }
      const std::vector<double> G = two_electron(master ? r.vo_to_ao(X0) : Z, stream, nn);
      if (master) {
        Y0 = r.ao_to_vo(G);
        for (i64 k = 0; k < L; ++k) {
          // Completes the operator: A(X) is the gap times X plus the virtual-occupied block of the
          // two-electron response to X.
          Y0[2 * k] += r.gap(k) * X0[2 * k];
          Y0[2 * k + 1] += r.gap(k) * X0[2 * k + 1];
        }
        const cplx sxy = vo_dot(X0, Y0), sxz = vo_dot(X0, Z);
        // A zero right-hand side (or direction) leaves nothing to solve.
        const double alpha = std::abs(sxy) > 0.0 ? (-sxz / sxy).real() : 0.0;
        for (i64 k = 0; k < 2 * L; ++k) {
          Z[k] += alpha * Y0[k];
          Dvo[k] -= alpha * X0[k];
        }
        const double g = std::sqrt(vo_dot(Z, Z).real());
        stop = g <= threshold || std::abs(sxy) == 0.0 ? 1 : 0;
        std::printf(" it=%2d: g=%12.10lf\n", it, g);
        std::fflush(stdout);
        X1 = X0;
        Y1 = Y0;
        s_prev = sxy;
      }
      // The test is made on the master, and the broadcast lets all processes leave in the same
      // iteration. Otherwise some would wait in the collective Fock build.
      message(&stop, 1, MSG_INT, 0, 'b');
    }
  }
  // Relaxed density and energy-weighted density.
  if (master) {
    for (int i = 0; i < Nocc; ++i)
      for (int a = 0; a < Nv; ++a) {
        // The packed triangle stores the occupied row and virtual column, while Dvo(a, i) is the
        // opposite element, hence the conjugation.
        const i64 k = 2 * mp2_response::slot(i, Nocc + a), v = 2 * (a + static_cast<i64>(Nv) * i);
        Doo[k] = Dvo[v];
        Doo[k + 1] = -Dvo[v + 1];
      }
    const std::vector<double> Dao = r.mo_to_ao(Doo);
    rec_write(density, 0, Dao.data(), 16 * nn);
  }
  {
    std::vector<double> G(static_cast<std::size_t>(2 * nn));
    mcm_spinor_fock_build(rec::Ynn, density, stream);
    if (master) {
      rec_read(rec::Ynn, 0, G.data(), 16 * nn);
      std::vector<double> T(static_cast<std::size_t>(2 * n * std::max(Nocc, 1))),
          B(static_cast<std::size_t>(2 * mp2_response::slot(0, std::max(Nocc, 1))));
      mat_cmult_blocked(G.data(), r.C.data(), T.data(), N, N, Nocc, 1.0, 0.0, 0.0, 0.0, 0, 1, 1);
      mat_cmult_blocked(r.C.data(), T.data(), B.data(), Nocc, N, Nocc, 1.0, 0.0, 0.0, 0.0, -1, 1, 0);
      // In column packing the occupied block is the leading part of Woo, so B and Woo share the
      // index k. For Nocc = 2 these are the first three elements.
      for (i64 k = 0; k < 2 * static_cast<i64>(Nocc) * (Nocc + 1) / 2; ++k) Woo[k] -= B[k];
      std::vector<double> D = Doo;
      // D is a copy that adds the HF occupation of 1 per occupied spinor. Doo itself stays the
      // pure correction.
      for (int i = 0; i < Nocc; ++i) D[2 * mp2_response::slot(i, i)] += 1.0;
      for (int i = 0; i < N; ++i)
        for (int j = 0; j <= i; ++j) {
          const i64 k = 2 * mp2_response::slot(j, i);
          // Within a block the two energies are averaged. In the mixed block j <= i makes j the
          // occupied index, and its energy alone enters.
          const double f = (j < Nocc) == (i < Nocc) ? -0.5 * (r.e[i] + r.e[j]) : -r.e[j];
          Woo[k] += f * D[k];
          Woo[k + 1] += f * D[k + 1];
        }
      const std::vector<double> Wao = r.mo_to_ao(Woo);
      rec_write(weighted, 0, Wao.data(), 16 * nn);
    }
  }
  mcm_density_from_orbitals(rec::Xnn, orbitals, N, Nocc);
  timer_op("HF response", '+');
  timer_op("HF response", 'r');

  // The two-particle density over the integral stream.
  timer_op("Pnnno", '0');
  timer_op("Pnnno", '-');
  // With P the correction and D the HF density in Xnn, the record holds 2 P + D for the separable
  // part. The second call, with 0.5 and 0.5, gives (2 P + D) / 2 + D / 2 = P + D, the full relaxed
  // density.
  if (master) vec_rec_caxpby(density, density, rec::Xnn, 0, 0, 0, 2.0, 1.0, static_cast<int>(nn));
  mcm_separable_2pdm(rec::Xnn, density, stream);
  if (master) vec_rec_caxpby(density, density, rec::Xnn, 0, 0, 0, 0.5, 0.5, static_cast<int>(nn));
  // Comes after the separable part because it adds to the values already in the stream, and before
  // Rnnno is freed because it reads the amplitudes there.
  mcm_nonseparable_2pdm(rec::Rnnno, stream, orbitals, Nc, No);
  timer_op("Pnnno", '+');
  timer_op("Pnnno", 'r');

  rec_free(rec::Rnnno);
  if (master) {
    rec_free(rec::Ynn);
    rec_free(rec::Xnn);
    rec_free(rec::po);
    rec_free(rec::Yno);
  }
  timer_op("MP2", '+');
  timer_op("MP2", 'r');
}

} // namespace talvero
