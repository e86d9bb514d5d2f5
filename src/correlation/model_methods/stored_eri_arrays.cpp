// Expansion of the stored integral record and the write-back of density
// values into its layout, both streamed through one window of words.
#include "correlation/model_methods/stored_eri_arrays.hpp"

#include "integrals/eri/eri_record.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Each coincidence doubles the weight: (aa|cc) with a != c gives 4, (ab|ab) with a != b gives 2
// and (aa|aa) gives 8. The bra-ket test compares a with c and b with d in that order, so (ab|ba)
// does not count as equal pairs.
double block_weight(int a, int b, int c, int d) {
  return (a == b ? 2.0 : 1.0) * (c == d ? 2.0 : 1.0) * (a == c && b == d ? 2.0 : 1.0);
}

} // namespace

void mcm_scatter_eri_block(double* array, const double* values, const int* shell_first, int a,
                           int b, int c, int d, double factor) {
  // k is never reset inside the block: it follows the values one by one, so the loop nesting must
  // match the record order with s innermost.
  i64 k = 0;
  for (int p = shell_first[a]; p < shell_first[a + 1]; ++p)
    for (int q = shell_first[b]; q < shell_first[b + 1]; ++q) {
      const i64 P = mcm_pair(p, q);
      for (int r = shell_first[c]; r < shell_first[c + 1]; ++r)
        for (int s = shell_first[d]; s < shell_first[d + 1]; ++s, ++k) {
          double v;
          std::memcpy(&v, values + k, 8);
          // For p=1, q=0 and r=s=1 the pairs are 1 and 2, so the value lands at 2*3/2 + 1 = 4;
          // (11|10) reaches the same element.
          array[mcm_pair(P, mcm_pair(r, s))] = factor * v;
        }
    }
}

void mcm_load_packed_eri(record_name<double> out, record_name<mixed_layout> in, int weighted) {
  eri_record_reader r;
  eri_record_open(&r, in, true);
  const i64 n = r.shell_first[r.nshell];
  const i64 npair = n * (n + 1) / 2, size = npair * (npair + 1) / 2;
  double* array = mem_take_doubles(size);
  // The sum over processes reads the whole array, while the scatter touches only quartets in this
  // process's record.
  std::fill(array, array + size, 0.0);
  while (eri_record_next(&r)) {
    const double w = weighted != 0 ? block_weight(r.a, r.b, r.c, r.d) : 1.0;
    mcm_scatter_eri_block(array, r.values, r.shell_first, r.a, r.b, r.c, r.d, w);
  }
  message_long(array, size, MSG_DOUBLE, 0, '+');
  if (run_state.master) rec_write(out, 0, array, 8 * size);
  mem(array, 0, -1);
  eri_record_close(&r);
}

void mcm_scatter_bra_antisym_block(double* array, const double* values, const int* shell_first,
                                   int a, int b, int c, int d, double factor, i64 npair) {
  i64 k = 0;
  for (int p = shell_first[a]; p < shell_first[a + 1]; ++p)
    for (int q = shell_first[b]; q < shell_first[b + 1]; ++q) {
      const i64 A = mcm_pair(p, q);
      // A is the same for (p, q) and (q, p), so the sign alone carries the order: (1, 2) and (2,
      // 1) both give A = 4, with +factor and -factor.
      const double x = p <= q ? factor : -factor;
      for (int r = shell_first[c]; r < shell_first[c + 1]; ++r)
        for (int s = shell_first[d]; s < shell_first[d + 1]; ++s, ++k) {
          double v;
          std::memcpy(&v, values + k, 8);
          // The symmetric ket pair picks the row and the antisymmetric bra pair the column. The
          // two kinds of pair cannot be swapped, hence a full square instead of a packed triangle.
          array[mcm_pair(r, s) * npair + A] = x * v;
        }
    }
}

void mcm_scatter_ket_antisym_block(double* array, const double* values, const int* shell_first,
                                   int a, int b, int c, int d, double factor, i64 npair) {
  i64 k = 0;
  for (int p = shell_first[a]; p < shell_first[a + 1]; ++p)
    for (int q = shell_first[b]; q < shell_first[b + 1]; ++q) {
      const i64 S = mcm_pair(p, q) * npair;
      for (int r = shell_first[c]; r < shell_first[c + 1]; ++r)
        for (int s = shell_first[d]; s < shell_first[d + 1]; ++s, ++k) {
          double v;
          std::memcpy(&v, values + k, 8);
          // Here the bra pair is the symmetric one and fixes the row S; the sign follows the order
          // of r and s.
          array[S + mcm_pair(r, s)] = (r <= s ? factor : -factor) * v;
        }
    }
}

void mcm_load_magnetic_eri(record_name<double> out, record_name<mixed_layout> in, int weighted) {
  eri_record_reader r;
  eri_record_open(&r, in, true);
  // Set before the first block is fetched, because the loop below takes six groups from each
  // block.
  r.components = 6;
  const i64 n = r.shell_first[r.nshell];
  const i64 npair = n * (n + 1) / 2, size = 3 * npair * npair;
  double* array = mem_take_doubles(size);
  std::fill(array, array + size, 0.0);
  while (eri_record_next(&r)) {
    const int *f = r.shell_first;
    // Number of values in one group, so group k starts at k * t. The cast comes first to keep the
    // whole product in 64 bits.
    const i64 t = i64(f[r.a + 1] - f[r.a]) * (f[r.b + 1] - f[r.b]) * (f[r.c + 1] - f[r.c]) *
                  (f[r.d + 1] - f[r.d]);
    // The record holds (ab|Q(cd)) in groups 0-2 and (Q(ab)|cd) in groups
    // 3-5; the field derivative of the imaginary part is -1/2 of each.
    const double w = -0.5 * (weighted != 0 ? block_weight(r.a, r.b, r.c, r.d) : 1.0);
    for (int k = 0; k < 3; ++k) {
      double* arr = array + k * npair * npair;
      // One block fills two places: row (ab), column (cd) here and row (cd), column (ab) below.
      // When both shell pairs coincide the two calls write the same elements, and the later
      // assignment stands instead of adding up.
      mcm_scatter_ket_antisym_block(arr, r.values + k * t, f, r.a, r.b, r.c, r.d, w, npair);
      mcm_scatter_bra_antisym_block(arr, r.values + (k + 3) * t, f, r.a, r.b, r.c, r.d, w,
                                    npair);
    }
  }
  message_long(array, size, MSG_DOUBLE, 0, '+');
  if (run_state.master) rec_write(out, 0, array, 8 * size);
  mem(array, 0, -1);
  eri_record_close(&r);
}

void icc_eri_record_fill_density(record_name<double> source, record_name<mixed_layout> target,
                                 int weighted) {
  int2e_ao_eri_file_rec head{};
  rec_read(target, 0, &head, sizeof head);
  // One entry more than there are shells, so first[s + 1] - first[s] also works for the last shell
  // and the last entry is the number of functions.
  std::vector<int> first(static_cast<std::size_t>(head.nshell) + 1);
  rec_read(target, 24, first.data(), 4 * i64(first.size()));
  const i64 n = first.back();
  const i64 npair = n * (n + 1) / 2, size = npair * (npair + 1) / 2;
  const i64 W = eri_stream_words(head.maxblock);
  // Density and window share one allocation, so the single release at the end covers both.
  double* gamma = mem_take_doubles(size + W);
  double* window = gamma + size;
  if (run_state.master) rec_read(source, 0, gamma, 8 * size);
  message_long(gamma, size, MSG_DOUBLE, 0, 'b');

  // The walk: a header word starts a block; its values follow in the
  // record's order (the function of d fastest), each replaced by the
  // density element of its quartet.
  int a = 0, b = 0, c = 0, d = 0;
  int fa = 0, fb = 0, fc = 0, fd = 0; // offsets within the shells
  // This counter, the shell offsets and x live outside the window loop because a block may be
  // split between two windows and must resume where it stopped.
  i64 left = 0;                       // values of the current block still to place
  double x = 1.0;
  i64 offset = eri_header_bytes(head.nshell);
  // Header words count too: 2 blocks with 10 values in total make 12 words.
  i64 words_left = head.nblocks + head.nvalues;
  while (words_left > 0) {
    const i64 m = std::min(W, words_left);
    rec_read(target, offset, window, 8 * m);
    for (i64 k = 0; k < m; ++k) {
      if (left == 0) {
        // The header word is only decoded, not changed, so writing the window back preserves it.
        eri_block_unpack(window[k], &a, &b, &c, &d);
        left = i64(first[a + 1] - first[a]) * (first[b + 1] - first[b]) *
               (first[c + 1] - first[c]) * (first[d + 1] - first[d]);
        fa = fb = fc = fd = 0;
        // The inverse of the block weight, for example 1/4 for (aa|cc) with a != c.
        x = weighted != 0 ? 1.0 / block_weight(a, b, c, d) : 1.0;
        continue;
      }
      const i64 P = mcm_pair(first[a] + fa, first[b] + fb);
      const i64 Q = mcm_pair(first[c] + fc, first[d] + fd);
      window[k] = x * gamma[mcm_pair(P, Q)];
      --left;
      // Advances the offsets like an odometer. With shell sizes 1, 1, 3, 2 the (fc, fd) pairs run
      // (0,0), (0,1), (1,0) up to (2,1), and left reaches 0 after the sixth value. fa needs no
      // wrap, since the next header resets it.
      if (++fd == first[d + 1] - first[d]) {
        fd = 0;
        if (++fc == first[c + 1] - first[c]) {
          fc = 0;
          if (++fb == first[b + 1] - first[b]) {
            fb = 0;
            ++fa;
          }
        }
      }
    }
    // Goes back to the offset it was read from, so this must precede the advance of offset.
    rec_write(target, offset, window, 8 * m);
    offset += 8 * m;
    words_left -= m;
  }
  mem(gamma, 0, -1);
}

} // namespace talvero
