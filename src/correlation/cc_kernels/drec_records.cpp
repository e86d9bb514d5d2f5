// Record layouts and the slot combinations of whole records: one dealt
// block of each operand in memory at a time, the weights and the scale
// broadcast from the master before any block is touched.
#include "correlation/cc_kernels/drec_records.hpp"

#include <algorithm>
#include <cstdio>

#include "correlation/cc_kernels/kernel_support.hpp"
#include "numeric/kernels/vector_kernels.hpp"

namespace talvero {

using cck::i64;

i64 drec_pair_size(int dim_a, int dim_b) {
  return dim_b == -1 ? i64(dim_a) * (dim_a + 1) / 2 : i64(dim_a) * dim_b;
}

int drec_local_count(int dealt) {
  const unsigned P = static_cast<unsigned>(run_state.nproc);
  const unsigned r = static_cast<unsigned>(run_state.rank);
  const unsigned d = static_cast<unsigned>(dealt > 0 ? dealt : 0);
  return d > r ? static_cast<int>((d + P - 1 - r) / P) : 0;
}

int drec_owner(int i) { return i % run_state.nproc; }

bool drec_owns(int i) { return i % run_state.nproc == run_state.rank; }

i64 drec_block_offset(int i, i64 block, int dealt, int slot) {
  const i64 local = i / run_state.nproc;
  return (local + (slot > 0 ? i64(slot) * drec_local_count(dealt) : 0)) * block;
}

i64 drec_local_bytes(const char* name, const drec_layout_rec& l) {
  const bool bad = l.dim_a < 0 || l.dim_b < -1 || l.dim_c < 0 || l.dealt < 0 || l.slots < 0;
  // Each factor is below 2^31 and the pair size below 2^62; the product is
  // formed in 128 bits and must stay below 2^63 bytes.
  const bool replicated = l.dim_c == 0 && l.dealt == 0;
  const i64 m = bad ? 0 : drec_pair_size(l.dim_a, l.dim_b);
  unsigned __int128 bytes = 8;
  if (!bad) {
    if (replicated) {
      bytes = run_state.master ? static_cast<unsigned __int128>(m) * l.slots * 8 : 8;
    } else {
      bytes = static_cast<unsigned __int128>(m) * static_cast<unsigned>(l.dim_c) *
              static_cast<unsigned>(drec_local_count(l.dealt)) * static_cast<unsigned>(l.slots) * 8;
    }
  }
  if (bad || bytes >= (static_cast<unsigned __int128>(1) << 63)) {
    std::printf("\n%d: record '%s' (%d, %d, %d, %d, %d) cannot be held%s\n", run_state.rank, name,
                l.dim_a, l.dim_b, l.dim_c, l.dealt, l.slots,
                bad ? ": negative extent" : ": too large");
    run_abort();
  }
  return static_cast<i64>(bytes);
}

i64 drec_create(const char* name, int dim_a, int dim_b, int dim_c, int dealt, int slots) {
  const i64 bytes = drec_local_bytes(name, {dim_a, dim_b, dim_c, dealt, slots});
  rec_alloc(name, bytes);
  return bytes;
}

void drec_combine_replicated(const char* dst, const char* src, const double* weights, int dst_slot,
                             int src_slot, int count, double scale, int rows, int cols) {
  if (!run_state.master) return;
  const i64 h = i64(rows) * cols;
  MemDoubles buf(2 * h);
  double* acc = buf.data();
  double* in = acc + h;
  if (scale != 0.0) {
    rec_read(dst, 8 * h * dst_slot, acc, 8 * h);
    vec_scale(acc, h, scale);
  } else {
    vec_fill(acc, h, 0.0);
  }
  for (int k = 0; k < count; ++k) {
    if (weights[k] == 0.0) continue;
    rec_read(src, 8 * h * (src_slot + k), in, 8 * h);
    vec_axpy(acc, in, h, weights[k]);
  }
  rec_write(dst, 8 * h * dst_slot, acc, 8 * h);
}

namespace {

// The combination over blocks of h doubles per dealt value; with side
// nonzero each source block enters spin-adapted (its dealt side x side
// sub-blocks A as 2A - A^T).
void combine_blocks(const char* dst, const char* src, const double* weights, int dst_slot,
                    int src_slot, int count, double scale, int dealt, i64 h, int side) {
  MemDoubles buf(2 * h + std::max(count, 0) + 1);
  double* acc = buf.data();
  double* in = acc + h;
  double* w = in + h;
  // The master's weights and factor, in one broadcast.
  const int nw = std::max(count, 0);
  if (run_state.master) {
    if (nw > 0) vec_copy(w, weights, nw);
    w[nw] = scale;
  }
  message(w, nw + 1, MSG_DOUBLE, 0, 'b');
  const double s = w[nw];
  for (int i = 0; i < dealt; ++i) {
    if (!drec_owns(i)) continue;
    const cck::slices d{dst, h, dealt, dst_slot};
    if (s != 0.0) {
      d.read(i, acc);
      vec_scale(acc, h, s);
    } else {
      vec_fill(acc, h, 0.0);
    }
    for (int k = 0; k < count; ++k) {
      if (w[k] == 0.0) continue;
      const cck::slices x{src, h, dealt, src_slot + k};
      // In place unless it is spin-adapted; the view is used before dst,
      // which may be the same record, is written.
      const double* add =
          x.view(i, in, side != 0, [&](double* b) { cck::spin_adapt(b, side, dealt); });
      vec_axpy(acc, add, h, w[k]);
    }
    d.write(i, acc);
  }
}

} // namespace

void drec_combine_distributed(const char* dst, const char* src, const double* weights,
                              int dst_slot, int src_slot, int count, double scale, int dealt,
                              int width) {
  combine_blocks(dst, src, weights, dst_slot, src_slot, count, scale, dealt, i64(dealt) * width,
                 0);
}

void drec_combine_square_blocks(const char* dst, const char* src, const double* weights,
                                int dst_slot, int src_slot, int count, double scale, int dealt,
                                int side, int transpose) {
  combine_blocks(dst, src, weights, dst_slot, src_slot, count, scale, dealt,
                 i64(dealt) * side * side, transpose != 0 ? side : 0);
}

} // namespace talvero
