// The "qmdata" parameter text: the record kinds, their places in the
// parameter set and their key lists, shared by the reader and the writer.
#pragma once

#include "models/qm_params/qm_record.hpp"

#include <cstdio>
#include <string_view>

namespace talvero {

// How a record kind's line is formed and where its values go.
enum class qm_form {
  scalar,        // Z v: one double per entry
  una,           // Z u v: {u, v} per entry
  scalar_pair,   // Z c a: {a, c} per entry
  per_l,         // Z L v: one double per L
  per_l_pair,    // Z L c a: {a, c} per L
  keyed_entry,   // Z tuple v: per-entry keyed double
  rb,            // Z1 Z2 v: unordered entry pair
  unb,           // Z1 Z2 radial: ordered entry pair
  type_radial,   // Z1 Z2 radial: unordered type pair (Z1 <= Z2)
  keyed_packed,  // Z1 Z2 tuple radial: unordered type pair (Z1 <= Z2)
  keyed_square,  // Z1 Z2 tuple radial: ordered type pair
  per_l_radial,  // Z1 Z2 L radial: ordered type pair, L = 0 .. LC of Z1
  ec,            // Z1 Z2 Z3 letter 3c
  fc,            // Z1 Z2 Z3 tuple letter 3c
  uc,            // Z Z1 Z2 tuple letter 3c
  p,             // n
  f0,            // v
  sd,            // v
  k,             // Z x n rows
};

// Which set's L bounds a per-L kind, or chooses a key list.
enum class qm_bound { la, lb, lc, lab_min };

struct qm_record_kind {
  const char* word;
  qm_form form;
  int slot;
  qm_bound bound;  // per-L kinds
  const char* echo; // echo name ("ea", "fb", ...)
};

// The record kind of a keyword, or null.
const qm_record_kind* qm_find_record_kind(std::string_view word);

// Key list number of a keyed kind for the entries' L codes (entry e1 of Z1,
// e2 of Z2; for per-entry kinds e1 alone; for uc e1 is the third centre);
// -1 when the list needs an absent set.
int qm_key_list(const qmdata_rec* q, int slot, int e1, int e2);
// Number of integers of a keyed kind's tuple on its line.
int qm_key_width(int slot);

// Reads the section into a new set on the memory stack; every error stops
// the run (the messages of the text format).
void read_qmdata(qmdata_rec** result, std::FILE* file, const char* section, int echo);

// Every still negative rb value (packed pairs j <= i < n) becomes the mean of
// the two per-entry values when both are above 0, else 0.
void qm_default_pair_radii(double* pair_values, const double* entry_values, int n);

// Reads an atomic number and a real from the file into the value of the
// element's entry (echo "ea %d: e=%10.6lf"); 0, or -1 when a number cannot
// be read or the element has no entry.
int qm_read_entry_scalar(std::FILE* file, double* values, const qmdata_rec* set, int echo);

// Prints the set as a parameter section under the header word.
void qm_write_params(const qmdata_rec* set, const char* header);

} // namespace talvero
