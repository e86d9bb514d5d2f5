// Two-spinor MP2 energy: first-index transformation of the integral stream
// to the active occupied spinors and the antisymmetrised pair energies.
#include "correlation/spinor/spinor_mp2.hpp"

#include "correlation/record_names.hpp"
#include "correlation/spinor/spinor_stream.hpp"
#include "numeric/linear_algebra/complex_matrix.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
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
  const i64 n = N;
  const auto at = [&](int x, int y, int z) { return A + 2 * ((x + n * (y + n * z)) * B); };
  const auto c = [&](int r) { return Cb + 2 * static_cast<i64>(r) * B; };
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

int own_slots(int No) {
  const int P = run_state.nproc, p = run_state.rank;
  return (No + P - 1 - p) / P;
}

} // namespace

void mcm_mp2_half_transform(const char* out, const char* stream, const char* orbitals, int Nc,
                            int No, int batch) {
  spinor_stream_reader reader(stream);
  const int N = reader.header().nspinor();
  const i64 n = N, n2 = n * n, n3 = n2 * n;
  // Orbitals per pass: what the smallest free memory of all processes
  // holds, in signed 64-bit arithmetic.
  std::int64_t left = 0;
  mem(&left, 0, 'm');
  i64 B = batch > 0 ? batch : (left / 16 - 4 * n2 - 2 * n - 4096) / std::max<i64>(n3, 1);
  message_long(&B, 1, MSG_LONG, 0, '<');
  message_long(&B, 1, MSG_LONG, 0, 'b');
  B = std::clamp<i64>(B, 1, std::max(No, 1));
  MemDoubles Abuf(2 * B * n3 + 2), Cbuf(2 * B * n + 2), Mbuf(2 * n2 + 2);
  double* A = Abuf.data();
  double* Cb = Cbuf.data();
  double* M = Mbuf.data();
  rec_alloc(out, 16 * n3 * std::max(own_slots(No), 1));
  std::vector<double> cols(static_cast<std::size_t>(2 * n * B));
  for (int j0 = 0; j0 < No; j0 += static_cast<int>(B)) {
    const int Bp = static_cast<int>(std::min<i64>(B, No - j0));
    if (run_state.master) rec_read(orbitals, 16 * n * (Nc + j0), cols.data(), 16 * n * Bp);
    message_long(cols.data(), 2 * n * Bp, MSG_DOUBLE, 0, 'b');
    for (int m = 0; m < Bp; ++m)
      for (int r = 0; r < N; ++r) {
        Cb[2 * (static_cast<i64>(r) * Bp + m)] = cols[2 * (r + n * m)];
        Cb[2 * (static_cast<i64>(r) * Bp + m) + 1] = cols[2 * (r + n * m) + 1];
      }
    std::fill(A, A + 2 * Bp * n3, 0.0);
    reader.rewind();
    int s[4];
    const double* v = nullptr;
    while (reader.next(s, &v)) half_transform_block(A, v, Cb, reader.header().first.data(), s, N, Bp);
    for (int m = 0; m < Bp; ++m) {
      const int j = j0 + m, owner = j % run_state.nproc;
      for (int x = 0; x < N; ++x) {
        for (i64 yz = 0; yz < n2; ++yz) {
          const double* a = A + 2 * ((x + n * yz) * Bp + m);
          M[2 * yz] = a[0];
          M[2 * yz + 1] = a[1];
        }
        message_long(M, 2 * n2, MSG_DOUBLE, owner, '+');
        if (run_state.rank == owner)
          rec_write(out, 16 * (n3 * (j / run_state.nproc) + n2 * x), M, 16 * n2);
      }
    }
  }
}

void mcm_mp2_pair_energies(const char* half, const char* orbitals, const char* energies,
                           double* e2, int N, int Nc, int No) {
  const i64 n = N, n2 = n * n, n3 = n2 * n;
  const int Nv = N - Nc - No;
  MemDoubles Cbuf(2 * n2 + 2), ebuf(n + 1), slot(2 * n3 + 2), Qbuf(2 * n2 * std::max(No, 1) + 2),
      Pbuf(2 * n * std::max(No, 1) + 2), Fbuf(2 * n * std::max(Nv, 1) + 2),
      Hbuf(2 * static_cast<i64>(std::max(Nv, 1)) * std::max(Nv, 1) + 2), Cvc(2 * n * std::max(Nv, 1) + 2);
  double* C = Cbuf.data();
  double* e = ebuf.data();
  if (run_state.master) {
    rec_read(orbitals, 0, C, 16 * n2);
    rec_read(energies, 0, e, 8 * n);
  }
  message_long(C, 2 * n2, MSG_DOUBLE, 0, 'b');
  message_long(e, n, MSG_DOUBLE, 0, 'b');
  const double* Co = C + 2 * n * Nc;
  const double* Cv = C + 2 * n * (Nc + No);
  for (i64 k = 0; k < 2 * n * Nv; ++k) Cvc[k] = (k % 2 == 0 ? 1.0 : -1.0) * Cv[k];
  double sum = 0.0;
  for (int i = run_state.rank; i < No && Nv > 0; i += run_state.nproc) {
    double* S = slot.data();
    rec_read(half, 16 * n3 * (i / run_state.nproc), S, 16 * n3);
    // Q_j(y, x) = sum_z M_x(y, z) C(z, Nc + j).
    double* Q = Qbuf.data();
    for (int x = 0; x < N; ++x) {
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
    for (int j = 0; j < No; ++j) {
      // F = Q_j conj(C_v); H = C_v^H F, H(a, b) = (aj|bi).
      mat_cmult_blocked(Q + 2 * n2 * j, Cvc.data(), Fbuf.data(), N, N, Nv, 1.0, 0.0, 0.0, 0.0, 1,
                        1, 1);
      mat_cmult_blocked(Cv, Fbuf.data(), Hbuf.data(), Nv, N, Nv, 1.0, 0.0, 0.0, 0.0, -1, 1, 1);
      const double* H = Hbuf.data();
      const double ej = e[Nc + j];
      for (int b = 0; b < Nv; ++b)
        for (int a = 0; a < b; ++a) {
          const double* hab = H + 2 * (a + static_cast<i64>(Nv) * b);
          const double* hba = H + 2 * (b + static_cast<i64>(Nv) * a);
          const double dr = hab[0] - hba[0], di = hab[1] - hba[1];
          const double D = ei + ej - e[Nc + No + a] - e[Nc + No + b];
          if (!(std::fabs(D) > 0.0)) {
            std::printf(" MP2: zero orbital-energy denominator for the pair (%d, %d)\n", i, j);
            run_abort();
          }
          sum += (dr * dr + di * di) / (2.0 * D);
        }
    }
  }
  message(&sum, 1, MSG_DOUBLE, 0, '+');
  if (run_state.master) *e2 = sum;
}

void mcm_spinor_mp2(const char* stream, const char*, const char*, const char* orbitals,
                    const char* energies, double* energy, double, int N, int Nc, int No, int) {
  timer_op("MP2", '0');
  timer_op("MP2", '-');
  if (run_state.master) {
    std::printf("\n MP2: Nc=%d No=%d Nv=%d N=%d\n", Nc, No, N - Nc - No, N);
    std::fflush(stdout);
  }
  timer_op("Rnnno", '0');
  timer_op("Rnnno", '-');
  mcm_mp2_half_transform(rec::Rnnno, stream, orbitals, Nc, No);
  timer_op("Rnnno", '+');
  timer_op("Rnnno", 'r');
  timer_op("E2", '0');
  timer_op("E2", '-');
  double e2 = 0.0;
  mcm_mp2_pair_energies(rec::Rnnno, orbitals, energies, &e2, N, Nc, No);
  timer_op("E2", '+');
  timer_op("E2", 'r');
  if (run_state.master) {
    const double e0 = *energy;
    *energy = e0 + e2;
    std::printf(" E0 = %15.8lf\n E2 = %15.8lf\n E  = %15.8lf\n", e0, e2, *energy);
    std::fflush(stdout);
  }
  rec_free(rec::Rnnno);
  timer_op("MP2", '+');
  timer_op("MP2", 'r');
}

} // namespace talvero
