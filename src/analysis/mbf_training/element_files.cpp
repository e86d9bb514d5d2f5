#include "analysis/mbf_training/element_files.hpp"

#include "runtime/run.hpp"

namespace talvero {

bool mbf_element_file_name(std::string*, const char*, int) { return false; }
void mbf_write_element_files(const char*, const double* const*, const mbf_block_table&,
                             const int* const*, const int* const*, const int* const*, const int*,
                             const int*, int) {
  run_not_available("per-element coefficient files (mbf_write_element_files)");
}

} // namespace talvero
