// Cartesian power matrices of a 3 x 3 map r' = M r: for each degree l the
// matrix T^(l) with
//   prod_r (M[r][0] x + M[r][1] y + M[r][2] z)^(a_r) = sum_b T[a][b] x^bx y^by z^bz
// over the monomials a, b of degree l in the order of gint_cart_tables, and
// its first and second derivatives by three parameters on which M depends.
#pragma once

namespace talvero {

// m: n blocks of 9 (M[r][v] at 3r + v): the value, for order >= 1 the
// derivatives by q1..q3, for order >= 2 the second derivatives (1,1),
// (2,1), (2,2), (3,1), (3,2), (3,3); n = 1, 4 or 10 for order <= 0, 1, >= 2.
// out[l], l = 0 ... L (L <= 6), receives n blocks of ncart(l)^2 doubles in
// the same block order, T[a][b] at a ncart(l) + b. L < 0 does nothing.
void irec_cart_power_build(double* const* out, const double* m, int L, int order);

} // namespace talvero
