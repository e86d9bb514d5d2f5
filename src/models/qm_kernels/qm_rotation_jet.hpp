// Nuclear derivatives of a rotated four-index block of the QM model's
// two-centre tensors: Y(v) = (D_l0 x D_l1 x D_l2 x D_l3) X(r(v)), with the
// rotation matrices of the pair frame of v and the pair-frame block X a
// function of r = |v| only.
#pragma once

namespace talvero {

// out: order 1 the three blocks dY/dv_j, order 2 the six d2Y/dv_j dv_k
// (xx, yx, yy, zx, zy, zz), each of the block's size, index 0 fastest.
// X0, X1, X2: the pair-frame block and its first and second derivatives
// by r (X2 is read for order 2 only); tables[l]: D_l, then its three
// first and six second derivatives by v, each (2l+1)^2 row-major; u =
// dr/dv, h the packed d2r/dv2; ls the four l values. The value and its
// derivatives travel together as a jet that takes the rotation of one
// index at a time by the product rule, so each index is turned once per
// jet component. jet: room for two jets of 4 (order 1) or 10 (order 2)
// blocks of cap doubles, cap at least the block's size.
void qm_rotate_block_jet(double* out, const double* X0, const double* X1, const double* X2,
                         const double* const* tables, const double* u, const double* h, const int* ls, int order,
                         double* jet, int cap);

} // namespace talvero
