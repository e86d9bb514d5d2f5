// One small text file per element with its contracted functions (the MOLDF
// fit's alternative to an "$at_d" group). Master only.
#pragma once

#include "analysis/mbf/element_blocks.hpp"

#include <string>

namespace talvero {

// The file name of element z: the pattern with every "%d" replaced by z and
// "%%" by "%". Returns false (name untouched) when the pattern holds any
// other conversion or the name would take 256 bytes or more.
bool mbf_element_file_name(std::string* name, const char* pattern, int z);

// For every element z < count with lmax[z] >= 0 writes the file
// "L=%d q=%d", per l "n=%d,%d" (n(z,l), k1 + k2, plus 1 for l = 0 with q > 0)
// and n(z,l) lines: u[z][p] first for l = 0 and q > 0, then column j of
// X(z,l) (function j's n(z,l) coefficients contiguous) for j < k1 + k2,
// each " %18.15lf". An empty pattern or count <= 0 writes nothing. A bad
// pattern or a file that cannot be opened prints a message and stops.
void mbf_write_element_files(const char* pattern, const double* const* u, const mbf_block_table& X,
                             const int* const* n, const int* const* k1, const int* const* k2,
                             const int* lmax, const int* q, int count);

} // namespace talvero
