// Pair layout of the projected-orbital local MP2 and its block kernels.
#include "correlation/pao_pair_kernels.hpp"

#include <algorithm>

#include "runtime/scratch_store.hpp"
#include "scf/local_three_index.hpp"

namespace talvero {

namespace {

using i64 = std::int64_t;
using i32 = std::int32_t;

} // namespace

// Passes just the first dsize entries of each orbital's row of W slots in dlist; the merge relies
// on both lists being in ascending order.
int lri_pao_pair_layout::pair_atoms(int i, int j, int* atoms) const {
  return lri_sorted_list_union(dlist.data() + i64(i) * W, dsize[i], dlist.data() + i64(j) * W,
                               dsize[j], atoms);
}

// Expands each atom domain into its basis functions while items and off carry over, so pair
// numbering stays the same. With aoff = {0, 5, 7}, the domain {1} becomes {5, 6} with dsize 2;
// unused slots stay -1.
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
      // dsize[i] serves as the write cursor and ends as the list length.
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
  // Everything after the 12-byte header, in 32-bit integers: No = 2, Nl = 3, W = 4 gives 5 + 3 + 2
  // + 8 + 7 + 6 = 31. The takes below must follow the writer's order.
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
  // Reserves zeroed counts at the end, which lri_write_pao_pair_counts fills later in place;
  // L.counts itself is not written.
  v.resize(v.size() + static_cast<std::size_t>(i64(L.No) * L.Nl), 0);
  rec_alloc(name, 4 * static_cast<i64>(v.size()));
  rec_write(name, 0, v.data(), 4 * static_cast<i64>(v.size()));
}

void lri_write_pao_pair_counts(const char* name, const lri_pao_pair_layout& L,
                               const std::vector<int>& counts) {
  // Index of the first count, past the header and off: for the sizes 2, 3, 4 it is 28, hence byte
  // 112. It must change together with the record layout.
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
        // For f = 3 and columns 2 to 5, split is 4: (3,2) and (3,3) are copied, then (4,3) and
        // (5,3) come from packed[13] and packed[18].
        o = std::copy(row + g0, row + split, o);
        for (int g = split; g < g1; ++g) *o++ = packed[i64(g) * (g + 1) / 2 + f];
      }
    }
}

// Adds c * X to Y where both segment lists overlap, leaving the rest of Y alone. Both lists must
// ascend without repeats for the merge to find every match.
void ri_block_matrix_add_segments(double* Y, const double* X, const int* off, const int* sy,
                                  const int* sx, int ny, double c, int nx) {
  i64 ey = 0, ex = 0;
  // The compact dimensions are also the column strides of Y and X.
  for (int a = 0; a < ny; ++a) ey += off[sy[a] + 1] - off[sy[a]];
  for (int a = 0; a < nx; ++a) ex += off[sx[a] + 1] - off[sx[a]];
  // Common segments: their starts in both compact numberings and lengths.
  std::vector<i64> py, px, len;
  i64 at_y = 0, at_x = 0;
  for (int a = 0, b = 0; a < ny && b < nx;) {
    if (sy[a] < sx[b]) {
      at_y += off[sy[a] + 1] - off[sy[a]];
      ++a;
    } else if (sx[b] < sy[a]) {
      at_x += off[sx[b] + 1] - off[sx[b]];
      ++b;
    } else {
      const i64 l = off[sy[a] + 1] - off[sy[a]];
      // With segment lengths 2, 3, 1, sy = {0, 2} and sx = {1, 2}, the shared segment 2 starts at
      // 2 in Y and 3 in X, so Y[8] gains c * X[15].
      py.push_back(at_y);
      px.push_back(at_x);
      len.push_back(l);
      at_y += l;
      at_x += l;
      ++a;
      ++b;
    }
  }
  const std::size_t nc = len.size();
  for (std::size_t t = 0; t < nc; ++t)
    for (i64 col = 0; col < len[t]; ++col) {
      double* y = Y + (py[t] + col) * ey;
      const double* x = X + (px[t] + col) * ex;
      for (std::size_t s = 0; s < nc; ++s)
        for (i64 r = 0; r < len[s]; ++r) y[py[s] + r] += c * x[px[s] + r];
    }
}

} // namespace talvero
