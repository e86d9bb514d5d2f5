// Per-atom facts of the DM model that every evaluator starts from: each
// atom's type, its block and moment sizes, the lengths of the parameter
// vectors and per-type values copied to per-atom arrays. Pure functions over
// the record; optional outputs may be null.
#pragma once

#include "models/dm/dm_params.hpp"

namespace talvero {

// tix[a] = type index of Z[a]; pairs[2a] = 2 aux, pairs[2a+1] = charge;
// *total = sum of charges. -1 at the first atom without a type (earlier
// atoms written, later ones untouched), else 0.
int dm_atom_types(int* tix, int* pairs, int* total, const int* Z, const dmdata_rec* dm, int n);
// s[a] = has_p; *nbf = sum (s[a] + 1)^2.
void dm_atom_set_counts(int* s, int* nbf, const int* tix, const dmdata_rec* dm, int n);
// k[a] = kmax; *msum = sum M_a with M_a = (k + 1)^2 - 1; *psum = sum M_a(M_a+1)/2.
void dm_atom_kmax(int* k, int* msum, int* psum, const int* tix, const dmdata_rec* dm, int n);
// l[a] = lmax; *qsum = sum (l + 1)^2; *lsum = sum (l + 1).
void dm_atom_lmax(int* l, int* qsum, int* lsum, const int* tix, const dmdata_rec* dm, int n);
// Number of nonzero entries of v.
int dm_count_nonzero(const int* v, int n);
// Pair parameters of n atoms of which m are p-atoms, in the mode-0 or the
// mode-nonzero layout.
int dm_pair_count(int n, int m, int mode);
// u[a], v[a] from the atom's "ua" entry.
void dm_atom_ua_uv(double* u, double* v, const int* tix, const dmdata_rec* dm, int n);
// eu[a], ev[a] from the atom's "ea" entry.
void dm_atom_ea_uv(double* eu, double* ev, const int* tix, const dmdata_rec* dm, int n);
// E = sum_a (e - u b - v b^2 / 2) with b = minus the "ea" integer.
void dm_reference_energy(double* E, const int* tix, const dmdata_rec* dm, int n);
// w[a] = wa for every atom, then wc for the p-atoms (n + m values).
void dm_atom_oa_weights(double* w, const int* s, const int* tix, const dmdata_rec* dm, int n);
// Per pair a > b: w0^2, and w1^2 and 2^-8 more when both are p-atoms.
void dm_pair_ob_weights(double* w, const int* s, const int* tix, const dmdata_rec* dm, int n);
// h of the "ea" entry, for the p-atoms in atom order.
void dm_atom_ea_h(double* h, const int* s, const int* tix, const dmdata_rec* dm, int n);
// pairs[2a] = w4, pairs[2a+1] = d2 of the atom's "ea" entry.
void dm_atom_ea_dw(double* pairs, const int* tix, const dmdata_rec* dm, int n);
// Negative entries of a packed symmetric table become the mean of their two
// diagonal values when both are positive, else 0.
void dm_pair_table_fill_mean(double* tab, const double* diag, int nt);

} // namespace talvero
