// Class tables of a molecule for the MBF analyses: per atom its top angular
// momentum and per L the counts of basis shells n, core functions c, valence
// functions o (0 or 1) and virtual functions v = n - c - o; and the small
// counting helpers over such tables.
//
// A function count of a table row is the sum over L of (2L+1) times its
// entries.
#pragma once

#include "analysis/mbf/element_blocks.hpp"

#include <vector>

namespace talvero {

struct shell_set_rec;

struct mbf_class_tables {
  std::vector<int> lmax;
  // The per-L entries of all atoms, atom after atom, each atom's n, c, o and
  // v in four parallel runs.
  std::vector<int> store;
  std::vector<int*> n, c, o, v;
  int count() const { return static_cast<int>(lmax.size()); }
  // The tables as count tables over atoms, without the virtual class.
  mbf_count_tables kept() const;
  // The same with the virtual class kept.
  mbf_count_tables all() const;
};

// Builds the tables of K atoms from their shell sets, reading per L the shell
// count, the occupied count (core included) and the core count as the sets
// hold them: c = core, o = occupied - core; o >= 2 gives c += o - 1, o = 1;
// v = n - c - o.
void mbf_build_shell_classes(mbf_class_tables& t, const shell_set_rec* const* sets, int K);

// Sum of the function counts of the entries (atom index[i], or i); entry
// i's count at totals[i] when given. Null table or count < 1: 0.
int mbf_count_functions(int* totals, const int* const* table, const int* lmax, const int* index,
                        int count);
int mbf_atom_function_count(const int* table, int lmax);
// Rotation parameters over all atoms: (n - c - o)(c + o) per L, plus c o
// with flag set; owner (when given) receives the atom of each parameter.
int mbf_count_rotation_params(int* owner, const int* const* n, const int* const* c,
                              const int* const* o, const int* lmax, int K, int flag);
int mbf_atom_rotation_count(const int* n, const int* c, const int* o, int nl, int flag);
// Sum of n_0 - 1 over atoms with positive flag, lmax >= 0 and n_0 >= 2.
int mbf_count_extra_s(int* owner, const int* const* n, const int* lmax, const int* flags, int K);
int mbf_sum_int(const int* v, int n);
int mbf_sum_int_indexed(const int* v, const int* index, int n);
// Zeroes the elements (i, j), i > j, of a strictly packed matrix whose two
// indices lie in one block.
void mbf_zero_packed_diag_blocks(double* P, const int* sizes, int nblocks);
// Reorders the d = b + c columns (length a) of M, the companion and the keys
// so that the b columns of largest key come first, each group keeping its
// order (equal keys: the later column counts as larger).
void mbf_move_largest_first(double* M, double* companion, double* keys, int a, int b, int c);

} // namespace talvero
