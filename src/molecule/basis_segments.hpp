// Vectors over the functions of listed basis segments.
#pragma once

namespace talvero {

// dst and src hold the functions of their listed segments one after the
// other in list order; doff and soff are two partitions of one index range
// (segment s covers off[s] .. off[s+1]-1) and both lists are ascending.
// Every index covered by both lists is copied from src to dst; the other
// entries of dst keep their values.
void bas_copy_segment_overlap(double* dst, const double* src, const int* doff, const int* soff,
                              const int* dlist, const int* slist, int nd, int ns);

} // namespace talvero
