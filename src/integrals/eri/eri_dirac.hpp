// Four-centre Coulomb integrals over spinor functions with kinetic balance
// for one primitive quartet: the bra pair (b, a) and the ket pair (d, c)
// each carry, per pair component (first centre's harmonic fastest), five
// Hermite expansions (L, S, Z, X, Y: the product, grad . grad and the z, x,
// y components of grad x grad of the two functions; gint_pairexp_stl).
// The Hermite table is built on P_ket - P_bra; prefactor K_1 K_2 /
// (2 pi^(5/2)); a quartet is screened out when cut >= |sqrt(mu) K_1 K_2| /
// (2 pi^(5/2)), mu = p q / (p + q).
#pragma once

#include "integrals/shell_pairs.hpp"

namespace talvero {

// out: 25 real blocks one after another, block 5 i + j the bra density i
// against the ket density j (densities in the order L, S, Z, X, Y); each
// block nbra x nket values, element (bra component, ket component) at
// bra nket + ket. Returns 1 (out untouched) when screened out, else 0.
int int2e_eri_dirac_kernel(double* out, double cut, const prim_pair_rec* ket,
                           const prim_pair_rec* bra, int nket, int nbra);

// Complex spinor quartet blocks of one primitive quartet (d and c the ket
// pair's first and second centre, b and a the bra pair's): LL|LL, LL|SS,
// SS|LL and SS|SS (bra densities | ket densities), each 2 (4La+2) (4Lb+2)
// (4Lc+2) (4Ld+2) complex values indexed [spinor of a][b][c][d][q], last
// fastest; q = 0 the integral with the ket spin coupling, q = 1 with it
// complex-conjugated (the two ket spinors exchanged). Returns 1 (outputs
// untouched) when screened out, else 0.
int int2e_eri_dirac_prim(double* llll, double* llss, double* ssll, double* ssss,
                         const prim_pair_rec* ket, const prim_pair_rec* bra, double cut, int Ld,
                         int Lc, int Lb, int La);

} // namespace talvero
