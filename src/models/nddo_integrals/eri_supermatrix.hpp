// The molecular NDDO two-electron supermatrix V over all N functions (order
// of models/nddo/nddo_functions.hpp; packed twice as in pair_eri.hpp): the
// one-centre terms of every atom plus the pair correction of every pair
// rotated from its bond frame into the molecular frame; its nuclear gradient
// contracted with a two-particle matrix; moves of a function subset between
// a local supermatrix and V, the full contraction of two supermatrices and
// the scatter of Coulomb-type element lists.
#pragma once

namespace talvero {

struct nddo_data_rec;
struct nddo_onecentre_rec;
struct nddo_pair_rec;
struct nddo_bond_rotations;

// For the dense array in of rows x n elements whose slowest index runs over
// the pair's four sets (n functions): out = alpha (that index multiplied
// block-diagonally by the rotation matrices, component 0, or by their
// derivatives with respect to bond-vector component c, component c + 1)
// + beta out.
void nddo_rotate_index_blockdiag(double* out, const double* in, const nddo_bond_rotations& rot,
                                 int rows, int L_first, int L_second, int L2_first, int L2_second,
                                 double alpha, double beta, int component);

// Pair blocks over o_first, o_second, v_first, v_second: every index moved
// into the molecular frame with the rotation matrices of the bond (as the
// two-centre blocks are); out may be in.
void nddo_rotate_supermatrix(double* out, const double* in, const nddo_bond_rotations& rot,
                             int L_first, int L_second, int L2_first, int L2_second);
// The derivatives of the rotated block with respect to the three components
// of the bond vector (rotations with derivatives): three blocks of M
// elements at out, out + M, out + 2M.
void nddo_rotate_supermatrix_deriv(double* out, const double* in, const nddo_bond_rotations& rot,
                                   int L_first, int L_second, int L2_first, int L2_second);

// The pair correction in the molecular frame (gradient 0), or its three
// derivatives with respect to the first atom's x, y, z (gradient 1; those
// with respect to the second atom are their negatives).
void nddo_pair_eri_molecular(double* out, const double* first, const double* second,
                             const nddo_onecentre_rec* one_first,
                             const nddo_onecentre_rec* one_second, const nddo_pair_rec* pair,
                             int L_first, int L_second, int L2_first, int L2_second, int gradient);
// The same with gradient 0, keeping the bond-frame pair correction and its
// R-derivative (nddo_pair_eri_orthogonalised) in X and dX, from which
// nddo_pair_eri_molecular_gradient forms the three derivatives without
// evaluating the terms again.
void nddo_pair_eri_molecular_keep(double* out, double* X, double* dX, const double* first,
                                  const double* second, const nddo_onecentre_rec* one_first,
                                  const nddo_onecentre_rec* one_second, const nddo_pair_rec* pair,
                                  int L_first, int L_second, int L2_first, int L2_second);
void nddo_pair_eri_molecular_gradient(double* out, const double* X, const double* dX,
                                      const double* first, const double* second, int L_first,
                                      int L_second, int L2_first, int L2_second);

// V of the molecule, written in full.
void nddo_eri_supermatrix(double* V, const double* coords, const int* Z, const nddo_data_rec* data,
                          int natom);
// gradient (3 per atom) += the sum over all index quadruples of
// Gamma dV/dx (Gamma packed twice over all N functions).
void nddo_eri_supermatrix_gradient(const double* Gamma, double* gradient, const double* coords,
                                   const int* Z, const nddo_data_rec* data, int natom);

// The subset: ranges (start[k], len[k]) concatenated in order into the local
// functions; local is packed twice over them. Scatter: V += x local at the
// global places; gather: local = V there.
void nddo_eri_scatter_add_subset(double* V, const double* local, const int* start, const int* len,
                                 int count, double x);
void nddo_eri_gather_subset(const double* V, double* local, const int* start, const int* len,
                            int count);

// Sum over all i, j, k, l < n of A_ijkl B_ijkl; 0 for n < 1.
double nddo_eri_packed_contract(const double* A, const double* B, int n);

// Assigns the (II|JJ) elements of the function ranges [b_I, b_I+1),
// I = 0..m-1, from the compact list, in the order: I, J <= I, function j of
// range I, jj = b_I..j, function l of range J, ll = b_J..l while
// pair(l, ll) <= pair(j, jj).
void nddo_eri_scatter_coulomb_pairs(double* V, const double* list, const int* bounds, int m);

// Developer check of the molecular pair correction's derivatives against
// central differences (step 1e-4): prints "V%c:", "max=%12.10lf" and the
// difference per direction; returns the largest difference.
double nddo_check_pair_molecular_gradient(const nddo_onecentre_rec* one_first,
                                          const nddo_onecentre_rec* one_second,
                                          const nddo_pair_rec* pair, const double* first,
                                          const double* second, int L_first, int L_second,
                                          int L2_first, int L2_second);

} // namespace talvero
