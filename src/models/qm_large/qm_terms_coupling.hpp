// Three-centre coupling energy of an atom triple: the coupling of atoms A
// and B through the functions of a third atom M, from the two-centre element
// blocks A-B, M-A and M-B and per-function weights on M.
#pragma once

#include "models/qm_params/qm_record.hpp"

namespace talvero {

// energy = sum over a, b, c of S_AB(a, b) w_c S_MA(c, a) S_MB(c, b), with
// S_XY the plain two-centre element block of the pair (records
// params_xy, cut-off radius rc_xy) and w the shell weights of M
// (weights_m[l], l = 0..lm) on M's functions. Only order 0 gives a value;
// any other order leaves *energy unchanged. Shell maxima above 3 stop the
// run.
void qm_three_centre_coupling(double* energy, const double* pos_a, const double* pos_b, const double* pos_m,
                              const qm_radial_rec* params_ma, const qm_radial_rec* params_mb,
                              const qm_radial_rec* params_ab, double rc_ab, double rc_ma, double rc_mb,
                              const double* weights_m, int la, int lb, int lm, int order);

} // namespace talvero
