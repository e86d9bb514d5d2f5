// Result-section writers and their read-back.
#pragma once

namespace talvero {

// Master only: reads two packed matrices of order n from an input group
// (keys key_a, key_b, key_n) into two records. 0, 1 (second copied from
// the first) or 2 (both given).
int inp_read_matrix_pair(const char* record_a, const char* record_b, const char* group,
                         const char* key_a, const char* key_b, const char* key_n);

} // namespace talvero
