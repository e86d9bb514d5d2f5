// Basis-set input: the basis library groups (in a library file or in the
// input itself) and the molecular basis records built from them.
#pragma once

namespace talvero {

struct shell_input_rec;
struct shell_set_rec;

// Library type codes stored in the basis record.
enum : int { BAS_TYPE_NONE = 0, BAS_TYPE_GENERAL = 1, BAS_TYPE_GC = 2, BAS_TYPE_CANONIC = 3 };

// Master: gives every atom of the molecule record `molecule` a basis from
// the group `group` of the library `file` ("" = the input), stores the
// basis record `record`, the function count in `count_record` and, when
// `atom_count_record` is not null, the first function of every atom and
// the total (N + 1 ints). c137: speed of light (0 for a fit basis); nuc:
// the finite-nucleus value, in/out, or null; four: Hamiltonian value; kind:
// the '&' alternative of the atoms' set names (0 orbital, 1 second or fit,
// 2 ESP); coulomb: Coulomb normalisation; print < 0 suppresses the summary.
void inp_read_basis(const char* file, const char* group, const char* record,
                    const char* molecule, const char* count_record,
                    const char* atom_count_record, double c137, int* nuc, int four, int kind,
                    int coulomb, int print);

// Reads the library group into n_entries element entries of
// BAS_MAX_SHELLS shells each (entries[e * BAS_MAX_SHELLS + k]); counts[e]
// receives the entry's shell count (0 when the library has none). z and
// names (width bytes each) identify the entries. *type receives the type
// code.
void inp_read_basis_library_set(shell_input_rec* entries, int* counts, const int* z,
                                const char* names, const char* file, const char* group,
                                double c137, int* type, int* nuc, int width, int kind,
                                int n_entries, int four);

// 2 when list is exactly "*"; otherwise 1 when alternative k of name (the
// text after its k-th '&' up to the next, at most width bytes) equals one of
// the '|'-separated names of list, else 0.
int inp_match_set_name(const char* list, const char* name, int width, int k);

// The nuclear models of `$control nucleus` ("nuc") and of a library's
// "nuc =" line: 0 point nuclei (any word but FINITE and NEW), 1 Gaussian
// nuclei of the first mass-number table, 2 and above of the second. The
// text names the model; the word is the `nucleus` value that gives it
// (null for none).
const char* inp_nuclear_model_text(int model);
const char* inp_nuclear_model_word(int model);

// One line of the basis summary for an element's shell set (index counts
// from 0 and prints from 1).
void out_print_shell_set_summary(const shell_set_rec* set, int z, int index);

} // namespace talvero
