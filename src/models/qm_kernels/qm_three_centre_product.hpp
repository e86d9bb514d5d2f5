// Three-centre product elements of the QM model: the correction to the
// block between atoms A (rows) and B (columns) that passes through the
// functions of a third atom T, M = V_AT W V_BT^T, with V_XY the two-centre
// element block between X's and Y's functions and W the diagonal per-shell
// weights of T (or the identity).
#pragma once

#include "models/qm_params/qm_record.hpp"

namespace talvero {

struct qm_three_centre_product_args {
  double* out = nullptr;  // 1 block (order 0), 6 (order 1) or 21 (order 2)
  const double* pos_a = nullptr;
  const double* pos_b = nullptr;
  const double* pos_t = nullptr;
  const qm_radial_rec* p_at = nullptr;  // radial records of V_AT and V_BT
  const qm_radial_rec* p_bt = nullptr;
  double rc_at = 0, rc_bt = 0;          // cut-off radii (0: none)
  const double* w_t = nullptr;          // per-shell weights of T, or null (W = 1)
  const qm_value_pair* s_a = nullptr;   // per-shell pairs of A, B and T, or null
  const qm_value_pair* s_b = nullptr;
  const qm_value_pair* s_t = nullptr;
  int la = 0, lb = 0, lt = 0;
  int full_at = 1, full_bt = 1;         // mode of each element (>= 1 two-centre, < 0 on-site rectangular)
  int order = 0;
  // The scaled form only: cut-off of the pair factor and per-shell exponents of A and B.
  double rc_ab = 0;
  const double* e_a = nullptr;
  const double* e_b = nullptr;
};

// M is (la+1)^2 x (lb+1)^2, column-major. Order 1: dM/dA_x, y, z, dM/dB_x,
// y, z. Order 2: the A-A blocks packed (xx, xy, yy, xz, yz, zz), the A-B
// blocks with (A component a, B component b) at 6 + 3b + a, the B-B blocks
// packed. Derivatives by T are minus those by A and B together.
void qm_three_centre_product(const qm_three_centre_product_args& a);

// Pair factor of A and B: a (la+1)^2 x (lb+1)^2 block, constant over each
// shell pair (kA, kB), of e^(-t r), r = |A - B|, t = 2 eA eB/(eA + eB) (0 when
// eA + eB <= 0, which makes the factor 0), switched off between 0.75 rc and
// rc (rc > 0). Order 1 the three blocks by A - B, order 2 the six packed
// second derivatives. Nothing for la or lb negative.
void qm_pair_factor_block(double* out, const double* pos_a, const double* pos_b, const double* e_a,
                          const double* e_b, int la, double rc, int lb, int order);

// The product with both elements in two-centre mode, times the pair factor
// of A and B element by element (rc_ab, e_a, e_b of the arguments); the
// layout of the result as for the plain product.
void qm_three_centre_product_scaled(const qm_three_centre_product_args& a);

// Chain element of the on-site block of T through A and B: M = V_TA V_AB
// V_TB^T, (lt+1)^2 square, in general not symmetric; the elements in
// two-centre mode without per-shell pairs (cut-off radii 0: none). The
// layout of the result as for the product (derivatives by A and B).
struct qm_three_centre_chain_args {
  double* out = nullptr;
  const double* pos_a = nullptr;
  const double* pos_b = nullptr;
  const double* pos_t = nullptr;
  const qm_radial_rec* p_ta = nullptr;
  const qm_radial_rec* p_tb = nullptr;
  const qm_radial_rec* p_ab = nullptr;
  double rc_ab = 0, rc_ta = 0, rc_tb = 0;
  int la = 0, lb = 0, lt = 0;
  int order = 0;
};
void qm_three_centre_chain(const qm_three_centre_chain_args& a);

} // namespace talvero
