// The fitted NDDO overlap matrix: unit one-centre blocks (the o and v sets
// of an atom are orthonormal and mutually orthogonal) and two-centre blocks
// from the overlap keys of the pair records (sooij <o_first|o_second>,
// svoij <v_first|o_second>, sovij <o_first|v_second>, svvij
// <v_first|v_second>, axial records). Function order and the first atom of a
// pair as in models/nddo/nddo_functions.hpp.
//
// The o-v block of the distributed builder (and of every routine that takes
// the mixed block apart from the full matrix) is dense with the o index
// slow: element (o function a, v function b) at a n_v + b, that is the
// column-major n_v x n_o matrix S_vo.
#pragma once

namespace talvero {

struct nddo_data_rec;
struct nddo_pair_rec;

// S packed over all N = n_o + n_v functions, written in full.
void nddo_overlap_matrix(double* S, const double* coords, const int* Z, const nddo_data_rec* data,
                         int natom);
// gradient (3 per atom) += 2 sum over the two-centre blocks of P dS, P packed.
void nddo_overlap_gradient(const double* P, double* gradient, const double* coords, const int* Z,
                           const nddo_data_rec* data, int natom);

enum : int { NDDO_KIND_OO = 0, NDDO_KIND_VO = 1, NDDO_KIND_VV = 2 };
// Collective: kind 0 S_oo (packed n_o), 1 S_vo (dense, layout above), 2
// S_vv (packed n_v). Each process builds the rows of the atoms a with
// owner[a] equal to its rank into a zeroed copy; the copies are summed onto
// the master, whose result array receives the whole block.
void nddo_overlap_block_matrix_dist(double* result, const double* coords, const int* Z,
                                    const nddo_data_rec* data, const int* owner, int natom,
                                    int kind);

// One pair at distance R in the bond frame (z from the second atom to the
// first): packed over the sets o_first, o_second, v_first, v_second. deriv
// 0 gives S(R) (unit diagonal), 1 dS/dR (zero diagonal).
void nddo_pair_overlap_bond_frame(double* S, const nddo_pair_rec* pair, int L_first, int L_second,
                                  int L2_first, int L2_second, double R, int deriv);

} // namespace talvero
