// Rotationally invariant four-index blocks about one centre and the mixed
// forms: the one-centre (Slater-Condon) form with one number u_J per
// coupled order J of both pairs, its whole-tensor walk, the (a|bcd) form
// with function 1 on the first centre and 2, 3, 4 on the second, and the
// six-index invariant of three function pairs. Dense blocks and tensors as
// in four_index_blocks.hpp. Every routine returns the number of values it
// reads or writes.
#pragma once

namespace talvero {

// (l1 l2 | l3 l4) = sum over J = max(|l1-l2|, |l3-l4|), +2, ..,
// min(l1+l2, l3+l4) of u_J G(J; l1, l2)^T G(J; l3, l4); none for an odd sum.
int nddo_one_centre_4index_count(int l1, int l2, int l3, int l4);
int nddo_one_centre_4index_expand(double* block, const double* u, int l1, int l2, int l3, int l4);
// Projects a block onto the one-centre form and prints
// "u(%d|%d,%d|%d,%d)=%15.12lf" per J.
int nddo_one_centre_4index_pack(double* u, const double* block, int l1, int l2, int l3, int l4);
int nddo_tensor_one_centre_count(int L1, int L2, int L3, int L4, int flag12, int flag34,
                                 int flagP);
int nddo_tensor_pack_one_centre(double* list, const double* tensor, int L1, int L2, int L3, int L4,
                                int flag12, int flag34, int flagP);
int nddo_tensor_expand_one_centre(double* tensor, const double* list, int L1, int L2, int L3,
                                  int L4, int flag12, int flag34, int flagP);

// (l1 | l2 l3 l4): for L = |l3-l4|..l3+l4 (outer), J = |L-l2|..l2+L (inner),
// steps of 2, the min(l1, J)+1 axial elements of an (l1, J) block.
int nddo_one_three_4index_block(double* block, const double* numbers, int l1, int l2, int l3,
                                int l4);
int nddo_one_three_4index_pack(double* numbers, const double* block, int l1, int l2, int l3,
                               int l4);
// Blocks l4 = 0..L4 (outer), l3 = 0..(flag ? L3 : l4), l2 = 0..L2, l1 = 0..L1;
// flag = 0 also writes the image with indices 3 and 4 exchanged.
int nddo_tensor_pack_one_three(double* list, const double* tensor, int L1, int L2, int L3, int L4,
                               int flag);
int nddo_tensor_expand_one_three(double* tensor, const double* list, int L1, int L2, int L3,
                                 int L4, int flag);

// Six-index invariant of the pairs (l1 l2)(l3 l4)(l5 l6): element at
// k1 + D1 (k2 + D2 k3) (k1 = p1 + (2l1+1) p2 and so on), the sum over the
// coupled orders L3 (outer), L2, L1 (inner) of the triangles of
// v G(L1; l1, l2) G(L1; L2, L3) G(L2; l3, l4) G(L3; l5, l6) over all orders
// M; zero coefficients are skipped but counted.
int nddo_three_pair_invariant_block(double* block, const double* coefficients, int l1, int l2,
                                    int l3, int l4, int l5, int l6);

// Developer checks (pack, re-expand, "L=%d,%d,%d,%d nu=%d rmax=%17.15lf");
// each returns rmax.
double nddo_check_one_centre_tensor(const double* tensor, int L1, int L2, int L3, int L4,
                                    int flag12, int flag34, int flagP);
double nddo_check_one_three_block(const double* block, int l1, int l2, int l3, int l4);
double nddo_check_one_three_tensor(const double* tensor, int L1, int L2, int L3, int L4, int flag);

// Prints "Sii:" Q Q^T and "Sjj:" R R^T (packed) and "A:" Q P R^T (n x n),
// Q n x nq, R n x nr, P nq x nr, column-major.
void nddo_print_pair_products(const double* P, const double* Q, const double* R, int n, int nq,
                              int nr);

} // namespace talvero
