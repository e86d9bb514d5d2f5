// Helpers of the parametrisation around the objective: packing reference
// values into the residual layout, the per-category split of a molecule's
// weighted square sum, the potential comparison files, which molecules a
// parameter concerns, the distribution of molecules over processes, the
// distance table and two small block kernels. Master only.
#pragma once

#include "models/model_fit/fit_input_groups.hpp"
#include "models/model_fit/fit_reference.hpp"

#include <string>

namespace talvero {

struct molecule_rec;

// Writes the molecule's reference values in the layout order of
// qm_fit_layout(ref, flag_c, level) into out and returns their count. The
// density blocks (level 2) are formed from the reference eigenvectors and
// ref.n_alpha / ref.n_beta, shaped by ref.d_order (0: diagonal atom blocks
// zeroed, 3: every atom-pair block X replaced by X X^T X).
int qm_fit_pack_reference(double* out, const fit_ref_rec& ref, int flag_c, int level);

// terms[k] (17 categories, fit_weight_rec order) = 1/2 sum r_i s_i over the
// molecule's blocks of category k (r residuals, s weighted residuals, both
// in the layout of ref); total = the sum of the terms. The two-index
// minimal-basis blocks count for f (Fock-like) and d (densities). Returns
// the molecule's residual count. N is the molecule's atom count (ref.N,
// from which the layout is formed).
int qm_fit_molecule_terms(double* total, double* terms, const double* r, const double* s,
                          const fit_ref_rec& ref, int N, int flag_c, int level);

// The file name of a user pattern: every "%s" becomes name, every "%d" the
// number; everything else is taken as it stands (the pattern is never a
// printf format).
std::string qm_fit_pattern_name(const char* pattern, const char* name, int number);

// For every molecule with potential points writes the reference values and
// the residuals of its potential block with its atoms into the file(s)
// named by the pattern: "%s" stands for the molecule name, "%d" for 0
// (reference) and 1 (residuals); without "%d" both go into one file. The
// pattern is never used as a printf format. residuals and reference hold
// the molecules' blocks one after another; names are fit_name_bytes apart.
// Nothing with an empty pattern or n < 1.
void qm_fit_write_esp_files(const char* pattern, const double* residuals, const double* reference,
                            const molecule_rec* const* molecules, const fit_ref_rec* refs,
                            const char* names, int n, int flag_c, int level);

// 1 when the parameter with the four atomic-number ranges q[8] (lo, hi
// pairs; -1:-1 satisfied) concerns the molecule of N atoms with atomic
// numbers z: every range is held by a distinct atom.
int qm_fit_param_touches(const int* z, const int* q, int N);

// Longest-first distribution of n molecules of the given costs over the
// processes: owner[i] receives the process, loads[p] the summed costs.
// Equal costs: the later molecule is placed first; ties of load go to the
// lowest process.
void qm_fit_balance(double* loads, const double* costs, int* owner, int n, int processes);

// Table of the interatomic distances (bohr) up to the cut-off over all n
// molecules, sorted by element pair, then distance. Names are
// fit_name_bytes apart.
void qm_fit_print_distances(const molecule_rec* const* molecules, const char* names, int n,
                            double cutoff);

// out[a] += sum of squares of atom a's segment ((l+1)^2 values, l =
// valence_l[z[a]]) over count vectors of concatenated atom segments.
void qm_fit_block_norms(double* out, const double* vectors, const int* z, const int* valence_l,
                        int count, int natom);

// Sets the diagonal blocks offsets[i] .. offsets[i+1]-1 of the packed
// matrix to zero, i < count.
void qm_zero_diag_blocks(double* packed, const int* offsets, int count);

} // namespace talvero
