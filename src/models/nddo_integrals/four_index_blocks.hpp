// Four-index two-centre blocks (l1 l2 | l3 l4), functions 1, 2 on the first
// centre and 3, 4 on the second, in the bond frame: dense blocks of
// (2l1+1)(2l2+1)(2l3+1)(2l4+1) doubles, element (p1 p2 | p3 p4) at
// p1 + (2l1+1)(p2 + (2l2+1)(p3 + (2l3+1) p4)); read as a matrix, rows are
// the pair (p1, p2) and columns the pair (p3, p4).
//
// Raw axial form: one number for every pair of equal-order azimuthal
// components of the two pairs' products (a product of orders p, q > 0
// splits into a sum component of order p+q and a difference component of
// order |p-q|; with p or q = 0 it is one component of order p+q); storage
// by the orders of functions 4 (outer), 3, 2, 1 (inner), then (sum, sum),
// (sum, dif), (dif, sum), (dif, dif).
// Coupled form with limit Lambda: for the coupled orders (L1, L2) of the two
// pairs with L1 + L2 <= Lambda, by L1 + L2 ascending and then L1, the axial
// elements of an (L1, L2) block (plain or scaled by the multipole factors).
//
// Four-index tensors over all shells have dimensions (L1+1)^2 .. (L4+1)^2,
// index 1 fastest, function (l, p) at l^2 + p. A zero flag declares a
// symmetry: flag12 = 0 the exchange of indices 1 and 2, flag34 = 0 that of
// 3 and 4, flagP = 0 the exchange of the pairs; the canonical blocks are
// l4 = 0..L4, l3 = 0..(flag34 ? L3 : l4), l2 = 0..(flagP ? L2 : l4),
// l1 = 0..(flag12 ? L1 : l2), with l1 <= l3 when flagP = 0 and l2 = l4.
//
// Every routine returns the number of values it reads or writes.
#pragma once

namespace talvero {

int nddo_axial_4index_expand(double* block, const double* raw, int l1, int l2, int l3, int l4);
int nddo_axial_4index_pack(double* raw, const double* block, int l1, int l2, int l3, int l4);
int nddo_two_centre_4index_block(double* block, const double* coupled, int l1, int l2, int l3,
                                 int l4, int limit, int scaled);
int nddo_two_centre_4index_pack(double* coupled, const double* block, int l1, int l2, int l3,
                                int l4, int limit, int scaled);
// Coefficients for L2 (outer), L1, K = |L1-L2|..min(limit, L1+L2) (inner):
// the multipoles of the two pairs coupled to a total order K along the axis.
int nddo_two_centre_4index_block_kcoupled(double* block, const double* coefficients, int l1,
                                          int l2, int l3, int l4, int limit);

// Values of one block in the raw (limit < 0) or plain coupled form.
int nddo_4index_block_count(int l1, int l2, int l3, int l4, int limit);
// List length of a whole tensor with those flags.
int nddo_tensor_4index_count(int L1, int L2, int L3, int L4, int limit, int flag12, int flag34,
                             int flagP);

// Every canonical block of the tensor, packed (raw for limit < 0, else
// plain coupled) one after another; the expansion writes each block's
// elements and their symmetry images into the tensor.
int nddo_tensor_pack_4index_blocks(double* list, const double* tensor, int L1, int L2, int L3,
                                   int L4, int limit, int flag12, int flag34, int flagP);
int nddo_tensor_expand_4index_blocks(double* tensor, const double* list, int L1, int L2, int L3,
                                     int L4, int limit, int flag12, int flag34, int flagP);

// The canonical-block walk of a tensor (shared with the one-centre forms):
// calls fn(l1, l2, l3, l4) for every canonical block in order.
template <class F>
void nddo_tensor_walk(int L1, int L2, int L3, int L4, int flag12, int flag34, int flagP,
                      const F& fn) {
  for (int l4 = 0; l4 <= L4; ++l4)
    for (int l3 = 0; l3 <= (flag34 ? L3 : l4); ++l3)
      for (int l2 = 0; l2 <= (flagP ? L2 : l4); ++l2)
        for (int l1 = 0; l1 <= (flag12 ? L1 : l2); ++l1) {
          if (!flagP && l2 == l4 && l1 > l3) break;
          fn(l1, l2, l3, l4);
        }
}

// Block (l1 l2 | l3 l4) of a tensor with the given dimensions: gather into
// a dense block, or write a dense block with the symmetry images the flags
// declare.
void nddo_tensor_block_gather(double* block, const double* tensor, const int* dims, int l1, int l2,
                              int l3, int l4);
void nddo_tensor_block_scatter(double* tensor, const double* block, const int* dims, int l1,
                               int l2, int l3, int l4, int flag12, int flag34, int flagP);

// Developer checks: pack, re-expand, print "L=%d,%d,%d,%d nu=%d
// rmax=%17.15lf"; return rmax.
double nddo_check_4index_block(const double* block, int l1, int l2, int l3, int l4, int limit,
                               int scaled);
double nddo_check_4index_tensor(const double* tensor, int L1, int L2, int L3, int L4, int limit,
                                int flag12, int flag34, int flagP);

} // namespace talvero
