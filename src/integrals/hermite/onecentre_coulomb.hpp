// Closed-form Coulomb integrals between Gaussian functions on one centre.
#pragma once

namespace talvero {

// J_km(a, b): Coulomb repulsion of the radial densities r^(2k) exp(-a r^2)
// and r^(2m) exp(-b r^2) on one centre,
// (-d/da)^k (-d/db)^m [2 pi^(5/2) / (a b sqrt(a + b))], k, m = 0 ... 10.
// A negative k or m gives 0; a value above 10 stops the run with a message.
double irec_sphgauss_coulomb(int k, int m, double a, double b);

// Coulomb integral of S_Lm(r) exp(-a r^2) with S_Lm(r) exp(-b r^2) on one
// centre (S_Lm = sqrt(4 pi) r^L Y_Lm):
// 2 pi^(5/2) (2L-1)!! / (2^L a b (a + b)^(L + 1/2)), L = 0 ... 9. A degree
// outside 0 ... 9 stops the run with a message.
double irec_solid_coulomb_onecentre(int L, double a, double b);

} // namespace talvero
