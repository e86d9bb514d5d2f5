// Quadratic terms of the coupled-cluster doubles over spin orbitals held as
// pair-packed arrays: the element of the occupied pair i > j and the virtual
// pair a > b at pair(i, j) V + pair(a, b), pair(p, q) = p(p - 1)/2 + q,
// U = no(no - 1)/2 and V = nv(nv - 1)/2; t(i, j; a, b) for other orders is
// the antisymmetric extension (zero for a repeated index). W is the <kl||cd>
// block in the same layout. Serial.
#pragma once

namespace talvero {

// R(i, j; a, b) += 1/4 sum <kl||cd> t(i, j; c, d) t(k, l; a, b); X (U x U)
// is work space.
void corr_ccd_quadratic_ladder(double* R, const double* W, const double* T, double* X, int no,
                               int nv);

// The ring, occupied and virtual quadratic terms plus E t with
// E = 1/4 sum <kl||cd> t(k, l; c, d), written to *E; Y4 (no^2 nv^2), Yoo
// (no^2) and Yvv (nv^2) are work space.
void corr_ccd_quadratic_ring(double* R, const double* W, const double* T, double* Y4, double* Yoo,
                             double* Yvv, double* E, int no, int nv);

} // namespace talvero
