// The NDDO two-electron terms of one atom pair in its bond frame (z from
// the second atom to the first): the two-centre terms of the 55 g keys of
// the pair record, the one-centre terms of an atom type, and the pair
// correction, the sum of both transformed to the orthogonalised pair basis
// minus the one-centre terms, with its derivative with respect to R.
//
// Pair functions in the order o_first, o_second, v_first, v_second (as the
// bond-frame overlap of overlap_matrix.hpp); supermatrices packed twice
// over them (pair index i(i+1)/2 + j, i >= j; element (P, Q) at
// P(P+1)/2 + Q, P >= Q).
#pragma once

namespace talvero {

struct nddo_fit_term_rec;
struct nddo_atom_type_rec;
struct nddo_onecentre_rec;
struct nddo_pair_rec;

// Radial forms of a g key: plain radial values expanded in the coupled
// multipole form (-1), plain values in the raw axial form (0), values with
// the damped inverse-power tail in the coupled form (1).
enum : int { NDDO_ERI_COUPLED = -1, NDDO_ERI_AXIAL = 0, NDDO_ERI_COUPLED_TAIL = 1 };

// The places of one key's block: offsets and l ranges of its four index
// sets, the symmetry flags (0: the two indices, or the two pairs, run over
// one set) and the radial form.
struct nddo_eri_key_place {
  int offset[4];
  int l[4];
  int flag12, flag34, flagP;
  int form;
};

// The place of g key k (index into the pair keys) in the pair supermatrix
// for the pair's l ranges; false when one of its sets is missing.
bool nddo_pair_eri_key_place(int k, int L_first, int L_second, int L2_first, int L2_second,
                             nddo_eri_key_place& place);
// Limit of a key's reduction: -1 for the raw axial form, else l1+l2+l3+l4.
int nddo_pair_eri_key_limit(const nddo_eri_key_place& place);

// Records g key k (index into the pair keys) holds for the pair's l
// ranges; 0 when one of its sets is missing.
int nddo_pair_eri_key_count(int k, int L_first, int L_second, int L2_first, int L2_second);
// Values a one-centre class (0..5: goooo, gvooo, gvvoo, gvovo, gvvvo,
// gvvvv) holds for an atom with sets L and L2; 0 when a set is missing.
int nddo_onecentre_eri_class_count(int c, int L, int L2);

// Writes the key's block (count records evaluated at R, or their
// R-derivatives with deriv) into the supermatrix V over n functions. A
// count below 1 writes nothing; a count that differs from the number of
// values the block takes stops the run naming the key.
void nddo_pair_eri_key_block(double* V, int n, const nddo_fit_term_rec* terms, int count,
                             const nddo_eri_key_place& place, double R, int deriv,
                             const char* key);
// Zeroes V and writes the blocks of the 55 g keys of the pair at R (their
// R-derivatives with deriv).
void nddo_pair_eri_bond_frame(double* V, const nddo_pair_rec* pair, int L_first, int L_second,
                              double R, int L2_first, int L2_second, int deriv);

// Adds x times one one-centre class (count parameters; the place's form is
// not read) into V; a count below 1 adds nothing, one that does not fit
// the class's functions stops the run naming it.
void nddo_onecentre_eri_class_add(double* V, const double* params, int count,
                                  const nddo_eri_key_place& place, double x, const char* name);
// Adds x times one atom's one-centre terms (classes goooo, gvooo, gvvoo,
// gvovo, gvvvo, gvvvv) at its o and v offsets into V over n functions.
void nddo_onecentre_eri_add(double* V, int n, const nddo_onecentre_rec* one, int o_offset,
                            int v_offset, int L, int L2, double x);

// The pair correction in the bond frame (result), and with dresult its
// R-derivative. A pair of single s functions takes it without the general
// path's work arrays (the same numbers).
void nddo_pair_eri_orthogonalised(double* result, double* dresult,
                                  const nddo_onecentre_rec* one_first,
                                  const nddo_onecentre_rec* one_second,
                                  const nddo_pair_rec* pair, int L_first, double R, int L_second,
                                  int L2_first, int L2_second);
// The same through the general path for every pair.
void nddo_pair_eri_orthogonalised_general(double* result, double* dresult,
                                          const nddo_onecentre_rec* one_first,
                                          const nddo_onecentre_rec* one_second,
                                          const nddo_pair_rec* pair, int L_first, double R,
                                          int L_second, int L2_first, int L2_second);

// Developer checks against central differences (step 1e-4): the
// R-derivatives of the bond-frame overlap and two-centre terms ("r=", "S:",
// "max=", "V:", "max="), and of the pair correction ("r=", "Vr:", "max=");
// each returns the largest difference.
double nddo_check_pair_radial_deriv(const nddo_pair_rec* pair, int L_first, int L_second,
                                    int L2_first, int L2_second, double R);
double nddo_check_pair_orthogonalised_radial_deriv(const nddo_onecentre_rec* one_first,
                                                   const nddo_onecentre_rec* one_second,
                                                   const nddo_pair_rec* pair, int L_first,
                                                   int L_second, int L2_first, double R,
                                                   int L2_second);

// The row i of the packed index k (k = i(i+1)/2 + j, j <= i).
int nddo_packed_row_of_index(long long k);

// The checks against reference integrals over the elements' Gaussian
// functions are in models/nddo_gaussian/reference_checks.hpp.

} // namespace talvero
