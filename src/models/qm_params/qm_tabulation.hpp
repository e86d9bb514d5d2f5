// Tabulation files of the QM model's pair functions for inspection and
// plotting: for every element pair of a set of molecules, the fb, gb and g6
// radial functions on a fixed grid of 250 distances ("_n" files) and at the
// pair's distances in the molecules ("_m" files), one "distance value" line
// each, written to the working directory.
#pragma once

#include "models/qm_params/qm_record.hpp"

namespace talvero {

struct molecule_rec;

constexpr int QM_TABULATION_GRID = 250;

// Grid distance k = 0 .. 249: 2.5 (k + 1)/(250 - k), 0.01 to 625 bohr.
inline double qm_tabulation_grid_point(int k) { return 2.5 * (k + 1) / (QM_TABULATION_GRID - k); }

// The files of one family for the element pair A >= B: one "_n" file on the
// grid and one "_m" file at the n distances taken in the given ascending
// order (null: as given). The name format holds "%02d%02d" for B and A, the
// family's indices and "%c" for 'n' or 'm'. Nothing for a pair in which an
// element has no entry.
void qm_write_fb_table(const char* format, const qmdata_rec* q, const double* distances, const int* order,
                       int A, int B, int n);
void qm_write_gb_table(const char* format, const qmdata_rec* q, const double* distances, const int* order,
                       int A, int B, int n);
void qm_write_g6_table(const char* format, const qmdata_rec* q, const double* distances, const int* order,
                       int A, int B, int n);

// Prints the pair-distance count and, per element pair present in the
// molecules, its count, and writes the pair's fb, gb and g6 files.
void qm_write_tabulations(const qmdata_rec* q, const molecule_rec* const* molecules, int count);

} // namespace talvero
