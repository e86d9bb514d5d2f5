// The block kernels of the local sorts on small in-memory layouts against
// element-by-element references: a row-function block into the orbital
// blocks of a group of orbitals, and an orbital block into the blocks of a
// group of rows, where a row's segment or fit segment missing from the
// orbital's lists is skipped, an empty fit list takes nothing, entries the
// kernel does not reach keep their values, and list slots hold junk past
// their counts.
#include "scf/local/local_three_index.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace talvero::test {
namespace local_three_index_kernels_test {
namespace {

using i64 = std::int64_t;

// AO segments {0 1 | 2 | 3 4}, fit segments {0 1 | 2 | 3 4}, two orbitals.
const std::vector<int> kOff = {0, 2, 3, 5};
constexpr int kJunk = 1;

int seg_of(int f) { return f < 2 ? 0 : f < 3 ? 1 : 2; }
bool holds(const std::vector<int>& list, int count, int w, int row, int x) {
  return std::count(list.begin() + i64(row) * w, list.begin() + i64(row) * w + count, x) > 0;
}

// Orbital 0: AO segments 0, 2 and fit segments 0, 2; orbital 1: AO segment
// 1 and every fit segment.
lri_orbital_layout orbitals() {
  lri_orbital_layout O;
  O.nocc = 2;
  O.nA = O.nB = 3;
  O.offA = O.offB = kOff;
  O.tA = {2, 1};
  O.tB = {2, 3};
  O.listA = {0, 2, kJunk, 1, kJunk, kJunk};
  O.listB = {0, 2, kJunk, 0, 1, 2};
  O.blockOff = {0, 4 * 4, 4 * 4 + 5 * 1};
  return O;
}

// Rows of segments 0, 2, 1 with orbital lists {0, 1}, {0}, {1} and fit
// lists {0, 1}, {2}, {}.
lri_row_layout rows() {
  lri_row_layout R;
  R.nocc = 2;
  R.nA = R.nB = 3;
  R.nRows = 3;
  R.offA = R.offB = kOff;
  R.rowSeg = {0, 2, 1};
  R.tO = {2, 1, 1};
  R.tB = {2, 1, 0};
  R.listO = {0, 1, 0, kJunk, 1, 0};
  R.listB = {0, 1, kJunk, 2, kJunk, kJunk, kJunk, kJunk, kJunk};
  return R;
}

// Functions of the listed segments of slot row.
std::vector<int> functions(const std::vector<int>& list, int count, int w, int row) {
  std::vector<int> f;
  for (int k = 0; k < count; ++k)
    for (int i = kOff[list[i64(row) * w + k]]; i < kOff[list[i64(row) * w + k] + 1]; ++i)
      f.push_back(i);
  return f;
}

double value(int m, int n, int o) { return 1.0 + m + 8.0 * n + 64.0 * o; }

TEST(LocalThreeIndexKernels, OrbitalBlockIntoRowBlocks) {
  const lri_orbital_layout O = orbitals();
  const lri_row_layout R = rows();
  // Row blocks: per row, per function of its segment, (fit of listB) x tO.
  std::vector<i64> rowOff = {0};
  for (int r = 0; r < 3; ++r)
    rowOff.push_back(rowOff[r] + i64(functions(R.listB, R.tB[r], 3, r).size()) * R.tO[r] *
                                     (kOff[R.rowSeg[r] + 1] - kOff[R.rowSeg[r]]));
  for (const int r0 : {0, 1}) {
    SCOPED_TRACE(r0);
    std::vector<double> chunk(rowOff[3] - rowOff[r0], -1.0), ref(chunk);
    for (int o = 0; o < 2; ++o) {
      const std::vector<int> fit = functions(O.listB, O.tB[o], 3, o),
                             ao = functions(O.listA, O.tA[o], 3, o);
      std::vector<double> block(fit.size() * ao.size());
      for (std::size_t n = 0; n < ao.size(); ++n)
        for (std::size_t m = 0; m < fit.size(); ++m)
          block[m + fit.size() * n] = value(fit[m], ao[n], o);
      lri_scatter_orbital_block_to_rows(chunk.data(), block.data(), O, o, R, rowOff.data(), r0,
                                        3);
    }
    for (int r = r0; r < 3; ++r) {
      const std::vector<int> fit = functions(R.listB, R.tB[r], 3, r);
      i64 at = rowOff[r] - rowOff[r0];
      for (int n = kOff[R.rowSeg[r]]; n < kOff[R.rowSeg[r] + 1]; ++n)
        for (int k = 0; k < R.tO[r]; ++k) {
          const int o = R.listO[i64(r) * 2 + k];
          for (int m : fit) {
            if (holds(O.listA, O.tA[o], 3, o, R.rowSeg[r]) &&
                holds(O.listB, O.tB[o], 3, o, seg_of(m)))
              ref[at] = value(m, n, o);
            ++at;
          }
        }
    }
    EXPECT_EQ(chunk, ref);
    // Row 0 lists orbital 1, whose AO list lacks segment 0, and fit
    // segment 1, which orbital 0 lacks: those entries keep their values.
    if (r0 == 0) {
      EXPECT_EQ(std::count(chunk.begin(), chunk.end(), -1.0), 2 * 3 + 2 * 1);
    }
  }
}

TEST(LocalThreeIndexKernels, RowBlockIntoOrbitalBlocks) {
  // Orbital lists that cover every row: orbital 0 AO segments 0, 2 with fit
  // segments 0, 1, 2; orbital 1 AO segments 0, 1 with fit segments 0, 1.
  lri_orbital_layout O = orbitals();
  O.tA = {2, 2};
  O.tB = {3, 2};
  O.listA = {0, 2, kJunk, 0, 1, kJunk};
  O.listB = {0, 1, 2, 0, 1, kJunk};
  O.blockOff = {0, 5 * 4, 5 * 4 + 3 * 3};
  const lri_row_layout R = rows();
  for (const int o0 : {0, 1}) {
    SCOPED_TRACE(o0);
    std::vector<double> chunk(O.blockOff[2] - O.blockOff[o0], -1.0), ref(chunk);
    for (int r = 0; r < 3; ++r) {
      const std::vector<int> fit = functions(R.listB, R.tB[r], 3, r);
      for (int n = kOff[R.rowSeg[r]]; n < kOff[R.rowSeg[r] + 1]; ++n) {
        std::vector<double> block;
        for (int k = 0; k < R.tO[r]; ++k)
          for (int m : fit) block.push_back(value(m, n, R.listO[i64(r) * 2 + k]));
        lri_scatter_row_block_to_orbitals(chunk.data(), block.data(), R, r,
                                          n - kOff[R.rowSeg[r]], O, o0, 2);
      }
    }
    for (int o = o0; o < 2; ++o) {
      const std::vector<int> fit = functions(O.listB, O.tB[o], 3, o),
                             ao = functions(O.listA, O.tA[o], 3, o);
      for (std::size_t n = 0; n < ao.size(); ++n)
        for (int r = 0; r < 3; ++r)
          if (R.rowSeg[r] == seg_of(ao[n]) && holds(R.listO, R.tO[r], 2, r, o))
            for (std::size_t m = 0; m < fit.size(); ++m)
              if (holds(R.listB, R.tB[r], 3, r, seg_of(fit[m])))
                ref[O.blockOff[o] - O.blockOff[o0] + m + fit.size() * n] = value(fit[m], ao[n], o);
    }
    EXPECT_EQ(chunk, ref);
  }
}

} // namespace
}  // namespace local_three_index_kernels_test
} // namespace talvero::test
