// A pair of packed matrices given in an input group (alpha and beta
// matrices, such as a starting Fock matrix).
#pragma once

namespace talvero {

struct InpGroupTable;
// The keys of the groups `matrix` and `matrix1` of COMPARE.
extern const InpGroupTable inp_table_matrix;
extern const InpGroupTable inp_table_matrix1;

// Master only: reads two packed matrices of order n from the input group
// `group` (keys key_a, key_b, key_n) on standard input and writes them to
// record_a and record_b. Returns 1 when only the first was given (it is then
// copied into the second), 2 when both were given, 0 otherwise. A read error
// stops the run.
int inp_read_matrix_pair(const char* record_a, const char* record_b, const char* group,
                         const char* key_a, const char* key_b, const char* key_n);

} // namespace talvero
