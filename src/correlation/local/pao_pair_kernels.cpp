// Pair layout of the projected-orbital local MP2 and its block kernels.
#include "correlation/local/pao_pair_kernels.hpp"

#include <algorithm>

#include "runtime/scratch_store.hpp"
#include "scf/local/local_block_kernels.hpp"
#include "scf/local/local_three_index.hpp"

namespace talvero {

namespace {

using i64 = std::int64_t;
using i32 = std::int32_t;

// f(start in a, start in b, length) for every segment in both ascending
// lists, the starts counted in functions over each list.
template <class F>
void each_common_segment(const int* off, const int* a, int na, const int* b, int nb, F&& f) {
  // The starts advance past unmatched segments too, because a function's position counts
  // everything listed before it. Both lists must ascend without repeats, or the merge would step
  // over common entries.
  i64 at_a = 0, at_b = 0;
  for (int i = 0, j = 0; i < na && j < nb;) {
    if (a[i] < b[j]) {
      at_a += off[a[i] + 1] - off[a[i]];
      ++i;
    } else if (b[j] < a[i]) {
      at_b += off[b[j] + 1] - off[b[j]];
      ++j;
    } else {
      const i64 len = off[a[i] + 1] - off[a[i]];
      f(at_a, at_b, len);
      at_a += len;
      at_b += len;
      ++i;
      ++j;
    }
  }
}

} // namespace

// Merges rows i and j of dlist, each W slots apart with only the first dsize entries in use. The
// result has at most W atoms, which is the room the caller needs in atoms.
int lri_pao_pair_layout::pair_atoms(int i, int j, int* atoms) const {
  return lri_sorted_list_union(dlist.data() + i64(i) * W, dsize[i], dlist.data() + i64(j) * W,
                               dsize[j], atoms);
}

// Expands the atom domains to function domains. Pairs and block offsets are copied unchanged,
// while the row stride grows from atoms to nbf() and unused slots hold -1.
lri_pair_layout lri_pao_pair_layout::functions() const {
  lri_pair_layout F;
  F.No = No;
  F.Nl = Nl;
  F.W = nbf();
  F.items = items;
  F.off = off;
  F.dsize.assign(No, 0);
  F.dlist.assign(static_cast<std::size_t>(i64(No) * F.W), -1);
  for (int i = 0; i < No; ++i) {
    int* d = F.dlist.data() + i64(i) * F.W;
    for (int a = 0; a < dsize[i]; ++a) {
      const int A = dlist[i64(i) * W + a];
      for (int mu = aoff[A]; mu < aoff[A + 1]; ++mu) d[F.dsize[i]++] = mu;
    }
  }
  return F;
}

lri_pao_pair_layout lri_read_pao_pair_layout(const char* name) {
  lri_pao_pair_layout L;
  i32 h[3];
  rec_read(name, 0, h, 12);
  L.No = h[0];
  L.Nl = h[1];
  L.W = h[2];
  const i64 pairs = i64(L.No) * L.Nl;
  // Integers after the 12-byte header. With No = 2, Nl = 1, W = 3 this is 4 + 1 + 2 + 6 + 3 + 2 =
  // 18.
  const i64 n = L.W + 1 + i64(L.Nl) + L.No + i64(L.No) * L.W + pairs + 1 + pairs;
  std::vector<i32> v(static_cast<std::size_t>(n));
  rec_read(name, 12, v.data(), 4 * n);
  auto at = v.begin();
  auto take = [&at](std::vector<int>& dst, i64 count) {
    dst.assign(at, at + count);
    at += count;
  };
  take(L.aoff, L.W + 1);
  take(L.items, L.Nl);
  take(L.dsize, L.No);
  take(L.dlist, i64(L.No) * L.W);
  // Offsets are 32-bit in the record and 64-bit in memory, so take, which fills int vectors,
  // cannot read them.
  L.off.assign(at, at + pairs + 1);
  at += pairs + 1;
  take(L.counts, pairs);
  return L;
}

void lri_write_pao_pair_layout(const char* name, const lri_pao_pair_layout& L) {
  std::vector<i32> v = {L.No, L.Nl, L.W};
  for (const std::vector<int>* part : {&L.aoff, &L.items, &L.dsize, &L.dlist})
    v.insert(v.end(), part->begin(), part->end());
  for (i64 x : L.off) v.push_back(static_cast<i32>(x));
  // Reserves zeroed counts at the tail, so that lri_write_pao_pair_counts can later fill them in
  // place without reallocating the record.
  v.resize(v.size() + static_cast<std::size_t>(i64(L.No) * L.Nl), 0);
  rec_alloc(name, 4 * static_cast<i64>(v.size()));
  rec_write(name, 0, v.data(), 4 * static_cast<i64>(v.size()));
}

void lri_write_pao_pair_counts(const char* name, const lri_pao_pair_layout& L,
                               const std::vector<int>& counts) {
  // Position of the counts in integers, header included; it must follow the field order of the
  // writer above. For No = 2, Nl = 1, W = 3 it is 19, byte 76.
  const i64 at = 3 + L.W + 1 + i64(L.Nl) + L.No + i64(L.No) * L.W + i64(L.No) * L.Nl + 1;
  if (!counts.empty()) rec_write(name, 4 * at, counts.data(), 4 * i64(counts.size()));
}

void lri_packed_submatrix_by_shell_pairs(const double* packed, double* out, const int* off,
                                         const int* col_blocks, const int* row_blocks, int ncol,
                                         int nrow) {
  double* o = out;
  for (int a = 0; a < nrow; ++a)
    for (int f = off[row_blocks[a]]; f < off[row_blocks[a] + 1]; ++f) {
      const double* row = packed + i64(f) * (f + 1) / 2; // (f, g) for g <= f
      for (int b = 0; b < ncol; ++b) {
        const int g0 = off[col_blocks[b]], g1 = off[col_blocks[b] + 1];
        // Columns up to f in row f, the rest from their own rows.
        const int split = std::clamp(f + 1, g0, g1);
        // For f = 4 and columns 3 to 6, split is 5: columns 3 and 4 are copied from row 4, and 5
        // and 6 come from packed[19] and packed[25] by symmetry. A block wholly above f makes this
        // copy empty.
        o = std::copy(row + g0, row + split, o);
        for (int g = split; g < g1; ++g) *o++ = packed[i64(g) * (g + 1) / 2 + f];
      }
    }
}

// Adds c X to Y on the functions common to both lists; the rest of Y stays as it is and the rest
// of X is ignored. With off = {0, 2, 3, 6}, sy = {0, 2} and sx = {1, 2}, the 3 x 3 block of X at
// (1, 1) lands at (2, 2) of Y.
void ri_block_matrix_add_segments(double* Y, const double* X, const int* off, const int* sy,
                                  const int* sx, int ny, double c, int nx) {
  const i64 ey = lri_listed_functions(off, sy, ny), ex = lri_listed_functions(off, sx, nx);
  each_common_segment(off, sy, ny, sx, nx, [&](i64 cy, i64 cx, i64 width) {
    for (i64 col = 0; col < width; ++col) {
      double* y = Y + (cy + col) * ey;
      const double* x = X + (cx + col) * ex;
      each_common_segment(off, sy, ny, sx, nx, [&](i64 ry, i64 rx, i64 len) {
        for (i64 r = 0; r < len; ++r) y[ry + r] += c * x[rx + r];
      });
    }
  });
}

// T must not point into Tt, since each element also reads its transpose. T(0,1) = 3 and T(1,0) = 1
// give 5 and -1; the diagonal is unchanged.
void lri_pao_amplitude_combination(const double* T, int n, std::vector<double>& Tt) {
  Tt.resize(static_cast<std::size_t>(i64(n) * n));
  for (int b = 0; b < n; ++b)
    for (int a = 0; a < n; ++a) Tt[a + i64(n) * b] = 2.0 * T[a + i64(n) * b] - T[b + i64(n) * a];
}

} // namespace talvero
