// Atom typing by bonded neighbourhood: the "rb" section of bond radii, the
// bond matrix of a molecule, the atoms within K bonds of an atom, their
// breadth-first level records in canonical order, type names built from the
// level counts, a table of distinct type names, and printers.
//
// Radii are indexed by atomic number 0 .. count-1; pair radii are packed,
// pair(a, b) = min + max (max + 1) / 2; -1 means not given.
//
// A level record is five ints per atom of a neighbourhood: [0] bond distance
// from the first atom, [1] label (atomic number), [2] bonds to atoms of the
// previous level, [3] bonds within the level, [4] bonds to the next level. A
// list of records ends with a record of five -1.
#pragma once

#include <cstdio>
#include <vector>

namespace talvero {

constexpr int BM_RADII_COUNT = 103; // atomic numbers 0 .. 102
constexpr int BM_TYPE_NAME_BYTES = 32;

// A distinct atom type: zero-terminated name (at most 31 characters) and label.
struct bm_type_entry {
  char name[BM_TYPE_NAME_BYTES];
  int label;
};
static_assert(sizeof(bm_type_entry) == 36);

// Index of the pair (a, b) in the packed pair radii.
inline int bm_pair_index(int a, int b) {
  return a < b ? a + b * (b + 1) / 2 : b + a * (a + 1) / 2;
}

// Reads the "rb" group of the file (rewound first): "m%d" sets *K (left as
// preset without such a line), "a%d%lf" an atom radius, "b%d%d%lf" a pair
// radius, up to "$end"; any other line ends the section. Pair radii not
// given become the mean of the two atom radii when both are given, else 0.
// Returns the largest atomic number of an "a" or "b" line (-1 when none), or
// -2 when the group is absent. An atomic number outside 0 .. count-1 stops
// the run.
int bm_read_rb(std::FILE* file, double* atom_radii, double* pair_radii, int* K, int count);

// The radii as parameter-file lines on the stream: "ra" per given atom
// radius, "rb" per pair radius that the atom radii do not already imply.
void bm_print_rb(std::FILE* stream, const double* atom_radii, const double* pair_radii,
                 int count);

// n x n bond matrix (1 bonded, 0 not): bonded when the pair radius is
// positive and larger than the distance. Atomic numbers outside the radius
// table are never bonded.
void bm_bond_matrix(int* bonds, const int* z, const double* xyz, const double* pair_radii, int n,
                    int count);

// Number of atoms within K bonds of start, start included. With sub_out
// (and labels_out) given: the atoms in the order start, then ascending
// index, their labels and their bond sub-matrix (row-major).
int bm_reach_count(int* labels_out, const int* labels, int* sub_out, const int* bonds, int start,
                   int n, int K);

// Level records (5 (n + 1) ints, closing record included) of a neighbourhood
// whose first atom is the centre.
void bm_bfs_levels(int* records, const int* labels, const int* bonds, int n);

// Stable sort of the n records (all five fields, ascending); labels and the
// rows and columns of the bond matrix follow.
void bm_sort_levels(int* records, int* labels, int* bonds, int n);

// -1, 0, 1: field-by-field comparison of two record lists; a list that ends
// first is the smaller.
int bm_cmp_level_lists(const int* a, const int* b);

// Type names of n atoms from their sorted record lists: the element symbol,
// the atom counts of the levels 1 .. K (":%d" each, up to the last nonzero
// level, at least level 1; level 1 alone when K = 1), and "|%d" telling apart
// atoms of equal label and counts. Returns the longest name length. A record
// at level 0 (after the centre) or beyond K stops the run ("m=%d!").
int bm_type_names(bm_type_entry* entries, const int* const* lists, int n, int K);

// Looks up each of the count names (stride w, first min(w, 32) characters)
// with its label in the table, appending those missing; indices (or null)
// receives each one's table index. Returns the table size.
int bm_collect_type_names(int* indices, std::vector<bm_type_entry>& table, const char* names,
                          const int* labels, int w, int count);

// -1, 0, 1: by label ascending, then by name (byte order of the 32 bytes).
int bm_cmp_type_name(const bm_type_entry& a, const bm_type_entry& b);

// ' %3d "%s"%*s %3d' per entry, names padded to the longest.
void bm_print_type_names(const bm_type_entry* table, int n);

// One neighbourhood on the current line: the first label, then each further
// label with its bonds to earlier atoms (":j,k", 1-based); then a newline.
void bm_print_graph_row(const int* labels, const int* bonds, int n);

// Element-count formula of n atomic numbers in ascending atomic number
// ("%s%d", or the symbol alone for a count of 1); numbers below 0 count as
// 0, above 105 as 105. The text lives in one buffer that the next call
// overwrites.
const char* bm_formula_text(const int* z, int n);

// A chirality or cis/trans requirement on four atoms a, b, c, d (indices
// before mapping): |s| = 1 asks for the signed volume, any other s for the
// product of the plane normals; the sign of s is the reference sign.
struct bm_chirality_rec {
  int a, b, c, d, s;
};

// ((C - A) x (D - A)) . (B - A).
double bm_signed_volume(const double* A, const double* B, const double* C, const double* D);
// ((A - B) x (B - C)) . ((B - C) x (C - D)): positive for cis, negative for
// trans.
double bm_signed_volume_b(const double* A, const double* B, const double* C, const double* D);
// Number of records whose value at the mapped atoms has the opposite sign of s.
int bm_count_chirality_flips(const double* positions, const int* map,
                             const bm_chirality_rec* records, int nrec);
// Keeps, in order and compacted to the front, the maps (stride ints each)
// with no flip; returns how many were kept.
int bm_filter_chiral_perms(int* maps, const bm_chirality_rec* records, const double* positions,
                           int stride, int nrec, int count);

} // namespace talvero
