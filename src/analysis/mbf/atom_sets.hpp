// Per-atom (or per-element) MBF coefficient groups "$at_c" and "$at_d": for
// every entry its top angular momentum and per l the n_l x m block of
// coefficients of its core, valence (and optional third-class) MBFs over its
// shells, with an optional weight column for the s shells. The writer prints
// the body of such a group; the reader checks it against the class tables.
#pragma once

#include "analysis/mbf/element_blocks.hpp"

#include <cstdio>

namespace talvero {

// Tables of the entries a group is read into or written from. Coefficient
// blocks have n_l rows (leading dimension n_l): the square blocks of the
// analysis serve as they are.
struct mbf_atom_sets {
  double* const* weights = nullptr;    // per entry: one weight per s shell, or null
  const mbf_block_table* blocks = nullptr;
  const int* const* n = nullptr;
  const int* const* c = nullptr;
  const int* const* o = nullptr;
  const int* const* x = nullptr;       // third class counts (writer only) or null
  const int* flags = nullptr;          // per entry: > 0 carries a weight vector; or null
  const int* lmax = nullptr;
  const int* keys = nullptr;           // group key per entry (reader), or null: the index
  int count = 0;
  int* filled = nullptr;               // reader: receives the entries filled, or null
};

// Writes the body for the entries 0..count-1 (key = index) to standard output.
void mbf_write_atom_sets(const mbf_atom_sets& t);
// Reads the group (name without '$') from the file: -1 after an error (its
// message printed), 0 when the entries filled (copies to later entries of
// the same key included) number count, else that number (an empty group
// also gives 0: t.filled tells it apart).
int mbf_read_atom_sets(std::FILE* file, const char* name, const mbf_atom_sets& t);

} // namespace talvero
