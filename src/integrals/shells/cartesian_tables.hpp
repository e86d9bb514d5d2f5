// Process-wide numbering of the Cartesian exponent triples (nx, ny, nz) with
// nx + ny + nz <= 22: the same order numbers the Cartesian components of a
// shell and the Hermite terms (t, u, v) of a pair expansion. Triples of total
// order L occupy global positions L(L+1)(L+2)/6 ... (L+1)(L+2)(L+3)/6 - 1.
#pragma once

namespace talvero {

// Highest total order held by the tables and their sizes.
inline constexpr int kCartMaxOrder = 22;
inline constexpr int kCartTripleCount = 2300; // (22+1)(22+2)(22+3)/6
inline constexpr int kCartLookupSize = 23 * 23 * 23;

// Builds the tables on the first call. Every non-null argument then receives
// the address of its table:
//   triples_by_L: 23 addresses, entry L pointing at the (L+1)(L+2)/2 triples
//                 of order L, three ints (nx, ny, nz) each;
//   lookup:       12167 ints, lookup[nx + 23 ny + 529 nz] = global position of
//                 the triple, -1 where nx + ny + nz > 22;
//   codes:        2300 ints, code of position g = nx + 41 ny + 1681 nz.
// When the building call passes three null arguments the tables are printed
// instead, one line per triple; a later call with three nulls does nothing.
void gint_cart_tables(const int* const** triples_by_L, const int** lookup, const int** codes);

// Ten tables, L = 0 ... 9, of the Cartesian coefficients of the real solid
// harmonics of degree L: 2L+1 rows (spherical component m in the system
// order) of (L+1)(L+2)/2 values in the order of the triples of L. *out
// receives the address of the ten table addresses. Built on the first call.
void gint_sph_coef_tables(const double* const** out);

} // namespace talvero
