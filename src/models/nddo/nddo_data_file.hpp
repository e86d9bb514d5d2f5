// The NDDO data file: text groups $nddo (switches and element entries),
// $basis, $ecp (when the ecp switch is positive), $nddo1 (one-centre
// values), $nddo2 (fitted pair terms) and $nddo3 (fitted three-centre
// terms), read for the elements a mask selects into the record "nddo_data"
// (nddo_data_record.hpp), and printed back in the same grammar.
//
// Everything the record cannot hold is refused with a message that names
// the group and the line: atomic numbers outside 1..54, L or Lv above 2
// (the pair keys hold no more), more than 32 primitives, 6 core shells, 4
// ECP channels or terms, 15 coefficients, 729 three-centre coefficients or
// a key's record capacity, more than five selected elements, and every
// format error. Entries of elements the mask does not select are read and
// dropped.
#pragma once

#include "runtime/record_name.hpp"

#include <array>
#include <cstdio>

namespace talvero {

struct nddo_data_rec;
struct nddo_fit_term_rec;

// Reads the file (an empty name: standard input) for the elements Z with
// mask[Z] != 0 (Z = 1..54) and writes the record; every error ends the run.
void nddo_read_data_file(const char* file_name, record_name<nddo_data_rec> record,
                         const int* mask);

// Group readers over an open file into a record whose element entries are
// read ($basis, $ecp, $nddo2 and $nddo3 find their group from the start of
// the file; $nddo1 and the $nddo3 terms read on from the group name): 0 on
// success, 1 on a format error (message printed); the readers of
// $basis, $nddo2 and $nddo3 return -1 when the group is absent. The $ecp
// reader stops the run itself on every error.
int nddo_read_basis_group(std::FILE* file, nddo_data_rec* data);
int nddo_read_ecp_group(std::FILE* file, nddo_data_rec* data);
int nddo_read_onecentre_group(std::FILE* file, nddo_data_rec* data);
int nddo_read_twocentre_group(std::FILE* file, nddo_data_rec* data);
// Whether the switches of the group $nddo select a model over the fitted
// two-centre terms of $nddo2 (the fitted one-shot, the comparison with the
// Gaussian matrices and the fitted SCF variants): bf = 0, and eq = 0 with
// s = 0 or 1, or s != 0 with nr = 2,.. and vo = 0, 1 or 4.
bool nddo_switches_take_fitted_pairs(int eq, int bf, int s, int vo, int nr0);
// The first element of the atoms (the data file holds it) whose entry of
// the group nddo1 gives no one-centre two-electron parameters 'goooo',
// when the file's switches select a model over the fitted terms, which
// takes them; 0 when there is none.
int nddo_first_element_without_goooo(const char* file_name, const int* z, int n);
// With switches that take the fitted two-centre terms, the first pair of
// the atomic numbers z[0..n) (each pair of atoms, both elements listed in
// $nddo) that the group $nddo2 of the file (an empty name: standard input)
// has no entry for, as {Zi, Zj, 1} with Zi <= Zj, or whose entry has no
// core term eij with an exponent above 0, as {Zi, Zj, 2} (without it the
// core term is the bare repulsion of the valence charges at any distance);
// else, or when it lists them all, {0, 0, 0}.
std::array<int, 3> nddo_first_unlisted_pair(const char* file_name, const int* z, int n);
int nddo_read_threecentre_group(std::FILE* file, nddo_data_rec* data);
// The entries of $nddo3 from the current position (the group name read).
int nddo_read_threecentre_terms(std::FILE* file, nddo_data_rec* data);
// Zeroes the one-centre counts of the selected types and reads $nddo1
// alone; -1 when it is absent.
int nddo_read_onecentre_only(std::FILE* file, nddo_data_rec* data);

// The groups back on standard output, for the selected elements.
void nddo_print_atom_group(const nddo_data_rec* data, const char* header);
void nddo_print_onecentre_group(const nddo_data_rec* data);
void nddo_print_twocentre_group(const nddo_data_rec* data);
void nddo_print_threecentre_group(const nddo_data_rec* data);
// count records of one key as the $nddo2 printer writes them, with " m= q="
// when with_mq is set.
void nddo_print_fit_term(const char* key, const nddo_fit_term_rec* terms, int count);
void nddo_print_fit_term_mq(const char* key, const nddo_fit_term_rec* terms, int with_mq,
                            int count);

} // namespace talvero
