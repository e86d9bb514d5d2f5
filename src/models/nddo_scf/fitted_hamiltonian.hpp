// The fitted NDDO one-electron model: the constant energy of the atoms with
// the fitted core-core term of every pair, the three-centre blocks of a
// third atom's field on the functions of a pair, and the one-electron
// matrix H over the o and v functions (order of models/nddo/nddo_functions.hpp)
// with its nuclear gradient. H holds on every atom the constant one-centre
// values plus the fitted field of every other atom, between two atoms the
// fitted two-centre block plus the three-centre blocks of every third atom.
#pragma once

namespace talvero {

struct nddo_data_rec;
struct nddo_triple_term_rec;

// E = sum of the atoms' E0 + sum over pairs of the core term eij(R).
double nddo_core_energy_fitted(const double* coords, const int* Z, const nddo_data_rec* data,
                               int natom);
// gradient (3 per atom) = the gradient of the pair terms (written, not added).
void nddo_core_gradient_fitted(double* gradient, const double* coords, const int* Z,
                               const nddo_data_rec* data, int natom);

// The field of the atom at Pk on the block between the functions l <= la of
// the atom at Pi and l <= lb of the atom at Pj ((la+1)^2 x (lb+1)^2,
// column-major) from the key's records in the variables t = (R_jk -
// R_ik)/R, s = (R_ik + R_jk - R)/2 and R. deriv 0 writes the block, deriv 1
// its six derivatives with respect to Pi x, y, z and Pj x, y, z (those with
// respect to Pk are minus their sum). Returns the number of records used.
int nddo_three_centre_block_grad(double* block, const double* Pi, const double* Pj,
                                 const double* Pk, const nddo_triple_term_rec* terms, int la,
                                 int lb, int deriv);
int nddo_three_centre_block(double* block, const double* Pi, const double* Pj, const double* Pk,
                            const nddo_triple_term_rec* terms, int la, int lb);
// Prints the six derivative blocks ("Fxi:" .. "Fzj:") and their deviations
// ("d:") from central differences of the value block (step 1e-4 bohr);
// returns the largest deviation.
double nddo_three_centre_block_test(const double* Pi, const double* Pj, const double* Pk,
                                    const nddo_triple_term_rec* terms, int la, int lb);
// Records a three-centre block consumes.
int nddo_three_centre_block_count(int la, int lb);

// The dense (row l+1)^2 x (column l+1)^2 block with value[l] on the 2l+1
// diagonal elements of degree l, l <= min(row l, column l).
void nddo_onecentre_diag_block(double* block, const double* value, int row_l, int column_l);

// H packed over all functions, written in full.
void nddo_one_electron_matrix(double* H, const double* coords, const int* Z,
                              const nddo_data_rec* data, int natom);
// gradient += d/dx of sum over all elements of D H (D packed, plain).
void nddo_one_electron_gradient(const double* D, double* gradient, const double* coords,
                                const int* Z, const nddo_data_rec* data, int natom);

// Collective: kind 0 H_oo (packed n_o), 1 H_vo (dense n_v x n_o, element (o
// a, v b) at a n_v + b, as the distributed overlap), 2 H_vv (packed n_v).
// Each process builds the rows of the atoms it owns; the master receives
// the sum.
void nddo_one_electron_matrix_parallel(double* result, const double* coords, const int* Z,
                                       const nddo_data_rec* data, const int* owner, int natom,
                                       int kind);
// Collective: the three blocks above from one build and one reduction (the
// master receives them; the others' pointers are not used).
void nddo_one_electron_blocks_parallel(double* H_oo, double* H_vo, double* H_vv,
                                       const double* coords, const int* Z,
                                       const nddo_data_rec* data, const int* owner, int natom);

} // namespace talvero
