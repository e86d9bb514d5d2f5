// Long-range inverse-power coefficients of the Coulomb interaction of
// same-centre function products on two atoms of a pair: the first atom A on
// the +z side of the second atom B, R their distance. For functions f1, f2
// of A and f3, f4 of B, (f1 f2 | f3 f4) = sum over p of c_p / R^p up to
// terms that vanish exponentially with the overlap of the two atoms.
#pragma once

#include "models/nddo/nddo_data_record.hpp"

#include <cstdint>

namespace talvero {

// Per index the function set (0: o set up to L, 1: v set up to Lv).
struct nddo_pair_product_sets {
  int a1 = 0, a2 = 0, b1 = 0, b2 = 0;
};

// Number of inverse powers H = 1 + the sum of the four largest angular
// momenta (0 when a set is empty), and the size of the table in doubles.
int nddo_pair_product_powers(const nddo_atom_type_rec& A, const nddo_atom_type_rec& B,
                             const nddo_pair_product_sets& sets);
std::int64_t nddo_pair_product_size(const nddo_atom_type_rec& A, const nddo_atom_type_rec& B,
                                    const nddo_pair_product_sets& sets);

// out[(((f4 n3 + f3) n2 + f2) n1 + f1) H + p - 1] = coefficient of R^-p,
// p = 1..H, f1, f2 over A's chosen sets and f3, f4 over B's (function (l, m)
// at l^2 + m); entries with p above l1 + l2 + l3 + l4 + 1 are 0. The whole
// table is written. Returns H.
int nddo_pair_product_table(double* out, const nddo_atom_type_rec& A, const nddo_atom_type_rec& B,
                            const nddo_pair_product_sets& sets);

} // namespace talvero
