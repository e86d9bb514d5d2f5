// Classes of geometries that are equal up to rotation, inversion and the
// exchange of like atoms; pair distances with packed atom-pair indices; and
// two copy kernels over block-by-block laid out arrays of 8-byte values.
#pragma once

namespace talvero {

// count geometries of n atoms (3n doubles each, one after another), one
// type per atom: writes the indices of the distinct geometries, ascending,
// to unique and returns their number. Two geometries are the same when the
// smaller of their geometry distances (plain and inverted) is at most
// 3 n tolerance.
int mol_unique_geometries(const double* geometries, const int* types, int* unique, int n, int count,
                          double tolerance);

// A molecule of n atoms with a probe (type 0) placed at count positions:
// cls[u] receives the class of position u; the first earlier position that
// gives the same structure lends its class, otherwise a new class number
// follows (0, 1, ... in order of first appearance).
void mol_classify_placements(int* cls, const int* types, const double* geometry,
                             const double* positions, int n, int count, double tolerance);

// For i = 1 ... count-1 and j = 0 ... i-1 in that order: the distance
// |p_i - p_j| and the packed index l + k(k+1)/2 of the atom numbers
// (k the larger, l the smaller of a_i and a_j). count(count-1)/2 pairs.
void mol_pair_distances(double* distances, int* pairs, const double* points, const int* atoms,
                        int count);

// Copies the entries that selection A (countA blocks of offsetsA, block b
// covering offsetsA[b] ... offsetsA[b+1]-1, increasing) and selection B have
// in common from source (the ranges of B one after another) into
// destination (the ranges of A one after another). Entries of A outside
// every B block are left unchanged.
void mol_copy_common_ranges(double* destination, const double* source, const int* offsetsA,
                            const int* offsetsB, const int* selectionA, const int* selectionB,
                            int countA, int countB);

// For plane i < planes and run j < count: the length values from source
// index (first_plane + i) stride rows_per_plane + start stride + j stride +
// offset go to destination (i count + j) length.
void mol_copy_strided_blocks(const double* source, double* destination, int stride,
                             int rows_per_plane, int start, int offset, int first_plane, int length,
                             int count, int planes);

} // namespace talvero
