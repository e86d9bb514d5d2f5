// Three-centre one-electron element of the QM model: the block between the
// shells of two centres A (rows) and B (columns) that a third centre T
// induces, built in the pair frame of A and B from three-centre radial terms
// of (|A - T|, |B - T|, |A - B|) (the angular form: (A - T).(B - T) in place
// of the third) and the transverse position of T across the A-B axis, and
// rotated to the molecular frame.
#pragma once

#include "models/qm_params/qm_record.hpp"

namespace talvero {

struct qm_three_centre_element_args {
  double* out = nullptr;               // 1 block (order 0), 6 (order 1) or 21 (order 2)
  const double* pos_a = nullptr;
  const double* pos_b = nullptr;
  const double* pos_t = nullptr;
  const qm_triad_rec* params = nullptr;  // one record per radial term, in block order
  int la = 0, lb = 0;
  int flag = 1;   // not 0: pair block of A and B; 0: on-site block of T (la = lb, symmetric)
  // 0 value; 1 dM/dA_x, y, z, dM/dB_x, y, z; 2 the second derivatives only:
  // A-A packed (xx, xy, yy, xz, yz, zz), A-B with (A component a, B
  // component b) at 6 + 3b + a, B-B packed. d/dT = -(d/dA + d/dB).
  int order = 0;
};

// Blocks (l1 row shell, l2 column shell), l2 = 0..lb outer, l1 = 0..la inner
// (flag 0: l1 = 0..l2, mirrored into (l2, l1)); each takes the next
// ((2 l1 + 1)(2 l2 + 1) + 1)/2 records (flag 0: (l1 + 1)(l2 + 1)), whose
// values are the block's reduced azimuthal elements (flag 0: the multipole
// terms). The first record's form selects the radial function of all terms;
// a term whose first exponent is not positive is 0. Result blocks are
// (la+1)^2 x (lb+1)^2, column-major. Nothing for lb < 0, or la < 0 with
// flag not 0.
void qm_three_centre_element(const qm_three_centre_element_args& a);

// Number of records one call with (la, lb, flag) consumes.
int qm_three_centre_element_terms(int la, int lb, int flag);

// Description of a three-centre element for qm_three_centre_eval: the
// three-centre records, or (params null) the chain element's two-centre
// records of T-A, T-B and A-B; the first and second angular momenta (la,
// lb of the element; the chain's l of T is la); l of A and l of B (chain);
// the element's flag.
struct qm_three_centre_spec_rec {
  const qm_triad_rec* params = nullptr;
  const qm_radial_rec* set_ta = nullptr;
  const qm_radial_rec* set_tb = nullptr;
  const qm_radial_rec* set_ab = nullptr;
  int la = 0, lb = 0;
  int l_a = 0, l_b = 0;
  int flag = 1;
};

// out = the blocks of the given order (layout of qm_three_centre_element)
// of the element that spec describes: qm_three_centre_element with (params,
// la, lb, flag) when params is set, else qm_three_centre_chain with the
// three record sets, no cut-offs, (l_a, l_b) and l of T = la.
void qm_three_centre_eval(double* out, const double* pos_a, const double* pos_b, const double* pos_t,
                          const qm_three_centre_spec_rec& spec, int order);

// Developer check of the derivatives against central differences (step
// 1e-4) of the element with (params, la, lb, flag) or, when params is null,
// of the chain element with the records set_ta, set_tb, set_ab (no
// cut-offs, shells l_a, l_b, l of T = la): lines "H%ci: max=" and
// "H%cj: max=" for the first derivatives by A and B, "H%c%cii: max=",
// "H%c%cjj: max=" and "H%c%cij: max=" for the second, each followed by the
// analytic block, "diff:" and the difference. A and B are moved in place
// and restored.
void qm_check_three_centre_element(double* pos_a, double* pos_b, const double* pos_t, const qm_triad_rec* params,
                                   const qm_radial_rec* set_ta, const qm_radial_rec* set_tb,
                                   const qm_radial_rec* set_ab, int la, int lb, int l_a, int l_b, int flag);

} // namespace talvero
