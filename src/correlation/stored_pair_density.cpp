// Two-particle densities written over the stored AO integral records.
//
// Each process walks its own record block by block (label word, then the
// values), replacing or adding to the values in place.
#include "correlation/stored_pair_density.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "correlation/first_index_transform.hpp"
#include "integrals/eri/eri_record.hpp"
#include "numeric/vector_kernels.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

namespace talvero {

namespace {

using i64 = std::int64_t;

// Symmetric in x and y and counted from 0: (2, 1) and (1, 2) both give 2 * 3 / 2 + 1 = 4.
inline i64 pair_index(i64 x, i64 y) {
  return x >= y ? x * (x + 1) / 2 + y : y * (y + 1) / 2 + x;
}

// Walks the blocks of this process's record: f(a, b, c, d, values, n, first)
// may change the values, which are written back.
template <class F>
void rewrite_blocks(const char* record, F&& f) {
  // Nothing here is collective, so processes may hold different numbers of blocks. f gets the
  // values as read and may replace or add to them; the whole block is written back either way.
  int2e_ao_eri_file_rec head;
  rec_read(record, 0, &head, sizeof head);
  std::vector<int> first(head.nshell + 1);
  rec_read(record, 24, first.data(), 4 * i64(first.size()));
  // One buffer serves all blocks, so it takes the largest block length; the floor of 1 keeps it
  // non-empty.
  std::vector<double> v(std::max(head.maxblock, 1));
  i64 pos = eri_header_bytes(head.nshell);
  for (i64 k = 0; k < head.nblocks; ++k) {
    double word;
    rec_read(record, pos, &word, 8);
    int a, b, c, d;
    eri_block_unpack(word, &a, &b, &c, &d);
    const i64 n = i64(first[a + 1] - first[a]) * (first[b + 1] - first[b]) *
                  (first[c + 1] - first[c]) * (first[d + 1] - first[d]);
    rec_read(record, pos + 8, v.data(), 8 * n);
    f(a, b, c, d, v.data(), first.data());
    rec_write(record, pos + 8, v.data(), 8 * n);
    // A block is one 8-byte label word and n values: with n = 6 the next label lies 56 bytes
    // further on. Labels are not rewritten, so the record can be walked again.
    pos += 8 * (n + 1);
  }
}

// Every process: the full n x n matrix of a packed record read on the master
// (scaled by s1, minus s2 times a second full matrix when given).
std::vector<double> full_matrix(const char* name, int n) {
  const i64 np = i64(n) * (n + 1) / 2;
  std::vector<double> P(np), F(i64(n) * n);
  if (run_state.master) rec_read(name, 0, P.data(), 8 * np);
  // Every process has to reach this broadcast, so callers must ask for their matrices in the same
  // order everywhere.
  message(P.data(), static_cast<int>(np), MSG_DOUBLE, 0, 'b');
  for (int p = 0; p < n; ++p)
    for (int q = 0; q <= p; ++q) F[p * i64(n) + q] = F[q * i64(n) + p] = P[i64(p) * (p + 1) / 2 + q];
  return F;
}

// X2' = 2 X2 - X1.
void doubled_minus(std::vector<double>& X2, const std::vector<double>& X1) {
  for (size_t k = 0; k < X2.size(); ++k) X2[k] = 2.0 * X2[k] - X1[k];
}

} // namespace

void mcscf_stored_pair_density(const char* record, const char* D1name, const char* D2name,
                               int n) {
  const std::vector<double> D1 = full_matrix(D1name, n);
  std::vector<double> D2 = full_matrix(D2name, n);
  doubled_minus(D2, D1);
  rewrite_blocks(record, [&](int a, int b, int c, int d, double* v, const int* f) {
    i64 e = 0;
    for (int m = f[a]; m < f[a + 1]; ++m)
      for (int nn = f[b]; nn < f[b + 1]; ++nn)
        for (int l = f[c]; l < f[c + 1]; ++l)
          for (int s = f[d]; s < f[d + 1]; ++s, ++e) {
            auto X = [&](const std::vector<double>& M, int p, int q) { return M[p * i64(n) + q]; };
            // Swapping m with nn, or l with s, leaves the element unchanged, so the order of
            // shells within a label pair does not matter. With one function and D1 = D2' = 1 it is
            // 8 * 2 - 2 * 4 = 8.
            v[e] = 8.0 * (X(D1, m, nn) * X(D2, l, s) + X(D2, m, nn) * X(D1, l, s)) -
                   2.0 * (X(D1, nn, s) * X(D2, m, l) + X(D1, nn, l) * X(D2, m, s) +
                          X(D1, m, s) * X(D2, nn, l) + X(D1, m, l) * X(D2, nn, s));
          }
  });
}

void mcscf_stored_pair_density_spin(const char* record, const char* A1name, const char* B1name,
                                    const char* A2name, const char* B2name, int n) {
  const std::vector<double> A1 = full_matrix(A1name, n);
  std::vector<double> A2 = full_matrix(A2name, n);
  doubled_minus(A2, A1);
  const std::vector<double> B1 = full_matrix(B1name, n);
  std::vector<double> B2 = full_matrix(B2name, n);
  doubled_minus(B2, B1);
  std::vector<double> S1(A1.size()), S2(A1.size());
  for (size_t k = 0; k < S1.size(); ++k) {
    S1[k] = A1[k] + B1[k];
    S2[k] = A2[k] + B2[k];
  }
  rewrite_blocks(record, [&](int a, int b, int c, int d, double* v, const int* f) {
    i64 e = 0;
    auto X = [&](const std::vector<double>& M, int p, int q) { return M[p * i64(n) + q]; };
    for (int m = f[a]; m < f[a + 1]; ++m)
      for (int nn = f[b]; nn < f[b + 1]; ++nn)
        for (int l = f[c]; l < f[c + 1]; ++l)
          for (int s = f[d]; s < f[d + 1]; ++s, ++e) {
            // The Coulomb-like products take the spin sums, the exchange-like ones below stay
            // within one spin. For A = B = D, S1 S2 is 4 D1 D2', so the factors become 8 and 2,
            // those of the closed-shell routine.
            double g = 2.0 * (X(S1, m, nn) * X(S2, l, s) + X(S1, l, s) * X(S2, m, nn));
            g -= X(A1, nn, s) * X(A2, m, l) + X(A1, nn, l) * X(A2, m, s) +
                 X(A1, m, s) * X(A2, nn, l) + X(A1, m, l) * X(A2, nn, s);
            g -= X(B1, nn, s) * X(B2, m, l) + X(B1, nn, l) * X(B2, m, s) +
                 X(B1, m, s) * X(B2, nn, l) + X(B1, m, l) * X(B2, nn, s);
            v[e] = g;
          }
  });
}

void icc_transform_ao_eri_batches(const char* dens, const char* quartets, const char* coef, int N,
                                  int first, int count) {
  if (count <= 0) return;
  const int P = run_state.nproc;
  const i64 np = i64(N) * (N + 1) / 2, slot = dcc_first_index_slot_size(N);
  int nb = 1;
  if (run_state.master) {
    i64 free_bytes = 0;
    mem(&free_bytes, 0, 'm');
    // Counted in doubles: H takes nb slots, work one, and the coefficient blocks at most 2 * N *
    // count; one more slot stays spare. With 8000 doubles free, slot 1000, N 10 and count 20, fit
    // = (8000 - 2000 - 400) / 1000 = 5. The clamp gives 1 even when less is free.
    const i64 fit = (free_bytes / 8 - 2 * slot - 2 * i64(N) * count) / slot;
    nb = static_cast<int>(std::clamp<i64>(fit, 1, count));
  }
  // The batch loop contains broadcasts, so all processes must use the same nb.
  message(&nb, 1, MSG_INT, 0, 'b');
  MemDoubles cblock(i64(N) * nb), cf(i64(N) * nb), H(slot * nb), work(slot);
  for (int s0 = 0; s0 < count; s0 += nb) {
    const int nbt = std::min(nb, count - s0);
    // The offset first applies to coef only; dens counts its orbitals from 0, starting at orbital
    // first.
    if (run_state.master) rec_read(coef, 8 * i64(N) * (first + s0), cblock.data(), 8 * i64(N) * nbt);
    message(cblock.data(), N * nbt, MSG_DOUBLE, 0, 'b');
    // Transposed so that orbital m runs fastest, as in H, and the innermost sum reads contiguous
    // memory. The stride is nbt, not nb, because the last batch can be shorter.
    for (int m = 0; m < nbt; ++m)
      for (int f = 0; f < N; ++f) cf[i64(f) * nbt + m] = cblock[i64(m) * N + f];
    for (int m = 0; m < nbt; ++m) {
      const int t = s0 + m;
      // Orbitals are dealt round-robin: with P = 3, t = 7 is slot 2 of process 1.
      if (run_state.rank == t % P) rec_read(dens, 8 * (t / P) * slot, work.data(), 8 * slot);
      message(work.data(), static_cast<int>(slot), MSG_DOUBLE, t % P, 'b');
      for (i64 k = 0; k < slot; ++k) H[k * nbt + m] = 2.0 * work[k];
    }
    const double* h = H.data();
    const double* c = cf.data();
    // Each batch walks the whole local record once and adds its share, so fewer, larger batches
    // mean less reading and writing.
    rewrite_blocks(quartets, [&](int a, int b, int cc, int d, double* v, const int* f) {
      i64 e = 0;
      for (i64 mu = f[a]; mu < f[a + 1]; ++mu)
        for (i64 nu = f[b]; nu < f[b + 1]; ++nu) {
          const i64 pmn = pair_index(mu, nu);
          for (i64 la = f[cc]; la < f[cc + 1]; ++la)
            for (i64 si = f[d]; si < f[d + 1]; ++si, ++e) {
              const i64 pls = pair_index(la, si);
              // Each of the four functions is in turn the open index of H, with its partner in c
              // and the other pair packed. For N = 3 (np = 6), mu = 1, la = 2, si = 0: pls = 3, so
              // h1 starts at element (6 + 3) * nbt.
              const double* h1 = h + (mu * np + pls) * nbt;
              const double* h2 = h + (nu * np + pls) * nbt;
              const double* h3 = h + (la * np + pmn) * nbt;
              const double* h4 = h + (si * np + pmn) * nbt;
              const double* cmu = c + mu * nbt;
              const double* cnu = c + nu * nbt;
              const double* cla = c + la * nbt;
              const double* csi = c + si * nbt;
              double sum = 0.0;
              for (int m = 0; m < nbt; ++m)
                sum += h1[m] * cnu[m] + h2[m] * cmu[m] + h3[m] * csi[m] + h4[m] * cla[m];
              v[e] += sum;
            }
        }
    });
  }
}

} // namespace talvero
