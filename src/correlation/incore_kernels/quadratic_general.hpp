// Residual terms bilinear in two doubles arrays (into the singles output) and
// in a singles and a doubles array (into the doubles output), through an o x v
// array F (the Fvo block) and the integral blocks Rvooo and Rvvvo
// (conventions of linear_coupling.hpp).
#pragma once

namespace talvero {

// Singles group (reads T, U; not Y, R2): intermediates W = 2 T.U over the
// virtual pairs, A, B (ovov rings of T and U), Goo, Gvv, g = 2 tr Goo,
// Z = 2 T.Rvvvo, z, z' = 2 T~.Rvooo, and fourteen terms into R1.
// Doubles group (reads Y, U; not T, R1): intermediates Q = Y.U, y, P, Pv,
// phi = 2 sum Y F, V = Rvooo.Y, Vo, S, S', Sv, and seventeen terms into R2.
// Every term is multiplied by s. Work space o^4 + o^3 v + 2 o^2 v^2 + o^2
// + o v + v^2 doubles.
void ick_t2_residual_quadratic_general(double* R1, double* R2, const double* Y, const double* T,
                                       const double* U, const double* F, const double* Rvooo,
                                       const double* Rvvvo, int o, int v, double s);

} // namespace talvero
