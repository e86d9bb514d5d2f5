// Copies between vectors over listed segments of two partitions of one
// index range against an index-by-index reference: overlapping segments of
// different partitions, empty lists, a segment missing from one list and
// list slots padded with junk past their counts.
#include "molecule/basis_segments.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace talvero::test {
namespace basis_segments_test {
namespace {

// The global indices held by a vector over the listed segments.
std::vector<int> indices(const std::vector<int>& off, const std::vector<int>& list, int n) {
  std::vector<int> x;
  for (int k = 0; k < n; ++k)
    for (int i = off[list[k]]; i < off[list[k] + 1]; ++i) x.push_back(i);
  return x;
}

TEST(BasisSegments, CopySegmentOverlapMatchesIndexReference) {
  // Two partitions of 0 .. 9 (an empty segment in the second).
  const std::vector<int> doff = {0, 3, 5, 9, 10}, soff = {0, 2, 6, 6, 7, 10};
  struct Case {
    std::vector<int> dlist, slist; // slots; entries past the counts are junk
    int nd, ns;
  };
  const std::vector<Case> cases = {
      {{0, 1, 2, 3}, {0, 1, 2, 3, 4}, 4, 5}, // both cover everything
      {{1, 3, 0, 0}, {0, 1, 4, 1, 0}, 2, 3}, // partial overlaps, junk after the counts
      {{0, 2, 1, 1}, {3, 4, 0, 0, 0}, 2, 2}, // source segment 3 is empty
      {{2, 0, 0, 0}, {0, 0, 0, 0, 0}, 1, 0}, // empty source list
      {{3, 1, 1, 1}, {1, 2, 3, 4, 4}, 0, 4}, // empty destination list
      {{0, 1, 3, 3}, {2, 4, 0, 0, 0}, 3, 2}, // destination segment 2 missing from the source
  };
  for (std::size_t c = 0; c < cases.size(); ++c) {
    const Case& k = cases[c];
    const std::vector<int> di = indices(doff, k.dlist, k.nd), si = indices(soff, k.slist, k.ns);
    std::vector<double> src(si.size()), dst(di.size(), -1.0), ref(di.size(), -1.0);
    for (std::size_t p = 0; p < si.size(); ++p) src[p] = 100.0 + si[p];
    for (std::size_t p = 0; p < di.size(); ++p)
      for (std::size_t q = 0; q < si.size(); ++q)
        if (si[q] == di[p]) ref[p] = src[q];
    bas_copy_segment_overlap(dst.data(), src.data(), doff.data(), soff.data(), k.dlist.data(),
                             k.slist.data(), k.nd, k.ns);
    EXPECT_EQ(dst, ref) << "case " << c;
  }
}

} // namespace
}  // namespace basis_segments_test
} // namespace talvero::test
