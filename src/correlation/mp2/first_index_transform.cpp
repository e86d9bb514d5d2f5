// First-index transformation of the stored AO integrals.
//
// Every process accumulates, for a batch of orbitals, the half-transformed
// array H over (mu; nu >= lambda; orbital) from its own stored blocks, the
// orbital index fastest so that the block kernel's inner loop is a
// contiguous multiply-add over the batch. A stored block (a b|c d) with
// a >= b, c >= d carries the weight of its shell degeneracies; adding each
// value into the four places below and counting the diagonal of every packed
// triangle twice at the end gives exactly the full contraction.
#include "correlation/mp2/first_index_transform.hpp"

#include <algorithm>
#include <cstring>

#include "integrals/eri/eri_record.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

namespace talvero {

namespace {

using i64 = std::int64_t;

inline i64 pair_index_first_index_transform(i64 x, i64 y) {
  return x >= y ? x * (x + 1) / 2 + y : y * (y + 1) / 2 + x;
}

// Adds one stored block into H (layout (mu * np + pair) * nb + m) with the
// function-major coefficients c (nb per function).
void dcc_quartet_first_index_kernel(const double* V, const int* first, int a, int b, int c,
                                    int d, const double* cf, double* H, i64 np, int nb) {
  const int la = first[a + 1] - first[a], lb = first[b + 1] - first[b];
  const int lc = first[c + 1] - first[c], ld = first[d + 1] - first[d];
  i64 e = 0;
  for (int ia = 0; ia < la; ++ia) {
    const i64 mu = first[a] + ia;
    for (int ib = 0; ib < lb; ++ib) {
      const i64 nu = first[b] + ib;
      const i64 pmn = pair_index_first_index_transform(mu, nu);
      const double* cmu = cf + mu * nb;
      const double* cnu = cf + nu * nb;
      for (int ic = 0; ic < lc; ++ic) {
        const i64 la_ = first[c] + ic;
        const double* cla = cf + la_ * nb;
        double* h_la = H + (la_ * np + pmn) * nb;
        for (int id = 0; id < ld; ++id, ++e) {
          const double v = V[e];
          if (v == 0.0) continue;
          const i64 si = first[d] + id;
          const i64 pls = pair_index_first_index_transform(la_, si);
          const double* csi = cf + si * nb;
          double* h_mu = H + (mu * np + pls) * nb;
          double* h_nu = H + (nu * np + pls) * nb;
          double* h_si = H + (si * np + pmn) * nb;
          for (int m = 0; m < nb; ++m) {
            h_mu[m] += v * cnu[m];
            h_nu[m] += v * cmu[m];
            h_la[m] += v * csi[m];
            h_si[m] += v * cla[m];
          }
        }
      }
    }
  }
}

// The coefficient derivative of one stored block: G is 2 D in the layout of
// H above (the weight of every triangle element folded in), Wl the N x nb
// accumulator (function-major).
void mcscf_half_transform_block(const double* V, const int* first, int a, int b, int c, int d,
                                const double* G, double* Wl, i64 np, int nb) {
  const int la = first[a + 1] - first[a], lb = first[b + 1] - first[b];
  const int lc = first[c + 1] - first[c], ld = first[d + 1] - first[d];
  i64 e = 0;
  for (int ia = 0; ia < la; ++ia) {
    const i64 mu = first[a] + ia;
    for (int ib = 0; ib < lb; ++ib) {
      const i64 nu = first[b] + ib;
      const i64 pmn = pair_index_first_index_transform(mu, nu);
      double* wmu = Wl + mu * nb;
      double* wnu = Wl + nu * nb;
      for (int ic = 0; ic < lc; ++ic) {
        const i64 la_ = first[c] + ic;
        double* wla = Wl + la_ * nb;
        const double* g_la = G + (la_ * np + pmn) * nb;
        for (int id = 0; id < ld; ++id, ++e) {
          const double v = V[e];
          if (v == 0.0) continue;
          const i64 si = first[d] + id;
          const i64 pls = pair_index_first_index_transform(la_, si);
          double* wsi = Wl + si * nb;
          const double* g_mu = G + (mu * np + pls) * nb;
          const double* g_nu = G + (nu * np + pls) * nb;
          const double* g_si = G + (si * np + pmn) * nb;
          for (int m = 0; m < nb; ++m) {
            wnu[m] += v * g_mu[m];
            wmu[m] += v * g_nu[m];
            wsi[m] += v * g_la[m];
            wla[m] += v * g_si[m];
          }
        }
      }
    }
  }
}

// The batch of orbitals whose slabs (and the fixed buffers) fit the smallest
// free memory of all processes: at least 1, at most count.
int orbital_batch(i64 fixed, i64 per_orbital, int count) {
  i64 free_bytes = 0;
  mem(&free_bytes, 0, 'm');
  message(&free_bytes, 1, MSG_LONG, 0, '<');
  int nb = 1;
  if (run_state.master) {
    const i64 fit = (free_bytes / 8 - fixed) / per_orbital;
    nb = static_cast<int>(std::clamp<i64>(fit, 1, count));
  }
  message(&nb, 1, MSG_INT, 0, 'b');
  return nb;
}

} // namespace

void mcscf_half_transform_stored_integrals(const char* density, const char* quartets,
                                           const char* W, int N, int first, int count) {
  if (count <= 0) return;
  const int P = run_state.nproc, rank = run_state.rank;
  const i64 np = i64(N) * (N + 1) / 2;
  const i64 slot = dcc_first_index_slot_size(N);
  eri_record_reader r;
  eri_record_open(&r, quartets);
  const int nb = orbital_batch(slot + r.maxblock + 2 * i64(N) * count, slot + 2 * i64(N), count);
  double* vbuf = mem_take_doubles(std::max(r.maxblock, 1));
  double* G = mem_take_doubles(slot * nb);
  double* Wl = mem_take_doubles(i64(N) * nb);
  double* cols = mem_take_doubles(i64(N) * nb);
  double* work = mem_take_doubles(slot);
  for (int s = 0; s < count; s += nb) {
    const int nbt = std::min(nb, count - s);
    // The slabs of the batch on every process, doubled.
    for (int m = 0; m < nbt; ++m) {
      const int t = s + m;
      if (rank == t % P) rec_read(density, 8 * (t / P) * slot, work, 8 * slot);
      message_long(work, slot, MSG_DOUBLE, t % P, 'b');
      for (i64 k = 0; k < slot; ++k) G[k * nbt + m] = 2.0 * work[k];
    }
    vec_fill(Wl, i64(N) * nbt, 0.0);
    eri_record_rewind(&r);
    while (eri_record_next(&r)) {
      std::memcpy(vbuf, r.values, 8 * r.n);
      mcscf_half_transform_block(vbuf, r.shell_first, r.a, r.b, r.c, r.d, G, Wl, np, nbt);
    }
    message_long(Wl, i64(N) * nbt, MSG_DOUBLE, 0, '+');
    if (run_state.master) {
      rec_read(W, 8 * i64(N) * (first + s), cols, 8 * i64(N) * nbt);
      for (int m = 0; m < nbt; ++m)
        for (int f = 0; f < N; ++f) cols[i64(m) * N + f] += Wl[i64(f) * nbt + m];
      rec_write(W, 8 * i64(N) * (first + s), cols, 8 * i64(N) * nbt);
    }
  }
  // Closing the reader releases its block and every newer one (ours).
  eri_record_close(&r);
}

void dcc_transform_ao_eri_first_index(const char* out, const char* quartets, const char* coef,
                                      int N, int first, int count) {
  const int P = run_state.nproc, rank = run_state.rank;
  const i64 np = i64(N) * (N + 1) / 2;
  const i64 slot = dcc_first_index_slot_size(N);
  const i64 own = count > rank ? (count - rank + P - 1) / P : 0;
  rec_alloc(out, 8 * own * slot);
  if (count <= 0) return;

  eri_record_reader r;
  eri_record_open(&r, quartets);
  const i64 X = std::max(i64(N) * count, slot);
  // The batch fits the process with the least free memory.
  i64 free_bytes = 0;
  mem(&free_bytes, 0, 'm');
  message(&free_bytes, 1, MSG_LONG, 0, '<');
  int nb = 1;
  if (run_state.master) {
    const i64 fit = (free_bytes / 8 - X - r.maxblock - i64(N) * count) / (slot + N);
    nb = static_cast<int>(std::clamp<i64>(fit, 1, count));
  }
  message(&nb, 1, MSG_INT, 0, 'b');
  double* vbuf = mem_take_doubles(std::max(r.maxblock, 1));
  double* cblock = mem_take_doubles(i64(N) * nb);
  double* cf = mem_take_doubles(i64(N) * nb);
  double* H = mem_take_doubles(slot * nb);
  double* work = mem_take_doubles(slot);

  for (int s = 0; s < count; s += nb) {
    const int nbt = std::min(nb, count - s);
    if (run_state.master) rec_read(coef, 8 * i64(N) * (first + s), cblock, 8 * i64(N) * nbt);
    message_long(cblock, i64(N) * nbt, MSG_DOUBLE, 0, 'b');
    for (int m = 0; m < nbt; ++m)
      for (int f = 0; f < N; ++f) cf[i64(f) * nbt + m] = cblock[i64(m) * N + f];
    vec_fill(H, slot * nbt, 0.0);
    eri_record_rewind(&r);
    while (eri_record_next(&r)) {
      std::memcpy(vbuf, r.values, 8 * r.n);
      dcc_quartet_first_index_kernel(vbuf, r.shell_first, r.a, r.b, r.c, r.d, cf, H, np, nbt);
    }
    for (int m = 0; m < nbt; ++m) {
      const int t = s + m;
      for (i64 k = 0; k < slot; ++k) work[k] = H[k * nbt + m];
      // The diagonal of every triangle received half its value.
      for (i64 mu = 0; mu < N; ++mu)
        for (i64 x = 0; x < N; ++x) work[mu * np + x * (x + 1) / 2 + x] *= 2.0;
      message_long(work, slot, MSG_DOUBLE, t % P, '+');
      if (rank == t % P) rec_write(out, 8 * (t / P) * slot, work, 8 * slot);
    }
  }
  eri_record_close(&r);
}

} // namespace talvero
