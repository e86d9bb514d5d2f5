// Terms quadratic in the doubles amplitudes of the spin-orbital coupled
// cluster, on pair-packed arrays (element (i>j, a>b) at pair(i,j) V +
// pair(a,b), antisymmetric extension): together the doubles projection of
// <kl||cd> acting on the quadruples of T^2 / 2, disconnected part included.
#pragma once

namespace talvero {

// R(ij,ab) += 1/4 sum <kl||cd> t(ij,cd) t(kl,ab). X: U x U work array
// (U = no(no-1)/2), overwritten with X(P,Q) = sum_A T(P;A) W(Q;A).
void corr_ccd_quadratic_ladder(double* R, const double* W, const double* T, double* X, int no,
                               int nv);

// The ring, occupied, virtual and energy terms:
//   + sum <kl||cd> [t(ik,ac) t(jl,bd) - t(jk,ac) t(il,bd)]
//   - 1/2 sum <kl||cd> [t(ik,dc) t(lj,ab) - t(jk,dc) t(li,ab)]
//   - 1/2 sum <kl||cd> [t(lk,ac) t(ij,db) - t(lk,bc) t(ij,da)]
//   + E t(ij,ab),   E = 1/4 sum <kl||cd> t(kl,cd) (written to *E).
// Work arrays: Y4 (no no nv nv), Yoo (no no), Yvv (nv nv), overwritten.
void corr_ccd_quadratic_ring(double* R, const double* W, const double* T, double* Y4, double* Yoo,
                             double* Yvv, double* E, int no, int nv);

// The same sum formed through the quadruples: R += <D| W |T^2/2> with the
// level-4 block of T^2 from the doubles product (memory binom(no,4)
// binom(nv,4)); a slow check of the two kernels above.
void xci_doubles_quadratic_oovv(double* R, const double* W, const double* T, int no, int nv);

} // namespace talvero
