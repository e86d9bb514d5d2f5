// One-dimensional Hermite (McMurchie-Davidson) expansion of a product of two
// Cartesian Gaussian factors, and its tables for factors differentiated with
// respect to their centres.
//
// Table layout (one axis, one primitive pair): E^{ij}_t at 1058 i + 46 j + t,
// i the power on the first centre A (plane index), j the power on the second
// centre B (row index), t the Hermite order; 23 x 23 x 46 = 24334 doubles.
// Every written row (i, j) ends in exact zeros up to t = i + j + 4.
#pragma once

namespace talvero {

inline constexpr int kHermitePlane = 1058;  // stride of i
inline constexpr int kHermiteRow = 46;      // stride of j
inline constexpr int kHermiteTable = 24334; // doubles per table

// Fills rows (i, j), i <= imax, j <= jmax, with the coefficients of
//   (x-A)^i (x-B)^j exp(-a(x-A)^2 - b(x-B)^2)
//     = exp(-ab/p (A-B)^2) sum_t E^{ij}_t (d/dP)^t exp(-p(x-P)^2),
// p = a + b, P = (aA + bB)/p, with xb = B - P and xa = A - P. Rows are built
// along j from the same i; imax, jmax <= 22 and imax + jmax <= 41.
void irec_hermite_e1d(double* table, int jmax, int imax, double xb, double xa, double p);

// Derivative tables D^(p,q): the product with the factor of A differentiated
// p times by A and the factor of B q times by B (centre coordinate on this
// axis). out and in are separate whole tables; rows i <= imax, j <= jmax are
// written for t = 0 ... i+j+4 (meaningful up to i+j+p+q, then exact zeros).
// in must hold the plain table for planes up to imax + p and rows up to
// jmax + q. Single-index kernels take the exponent of the centre they
// differentiate; two-index kernels take b first, then a.
void irec_deriv_i(double* out, const double* in, int jmax, int imax, double a);
void irec_deriv_j(double* out, const double* in, int jmax, int imax, double b);
void irec_deriv_ii(double* out, const double* in, int jmax, int imax, double a);
void irec_deriv_jj(double* out, const double* in, int jmax, int imax, double b);
void irec_deriv_ij(double* out, const double* in, int jmax, int imax, double b, double a);
void irec_deriv_iij(double* out, const double* in, int jmax, int imax, double b, double a);
void irec_deriv_ijj(double* out, const double* in, int jmax, int imax, double b, double a);
void irec_deriv_iiij(double* out, const double* in, int jmax, int imax, double b, double a);
void irec_deriv_ijjj(double* out, const double* in, int jmax, int imax, double b, double a);
void irec_deriv_iijj(double* out, const double* in, int jmax, int imax, double b, double a);

// The x, y and z members of one table kind: three whole tables, or the rows
// of one component pair in them (each axis at its own row).
struct xyz_tables {
  const double* x = nullptr;
  const double* y = nullptr;
  const double* z = nullptr;
};

// The three tables of one kind kept as an array over the axes.
inline xyz_tables xyz_of(const double* const* t) { return {t[0], t[1], t[2]}; }

// Row (i[k], j[k]) of the table of axis k: i the plane powers, j the row
// powers of a component pair.
inline xyz_tables xyz_rows(const xyz_tables& t, const int* i, const int* j) {
  return {t.x + kHermitePlane * i[0] + kHermiteRow * j[0],
          t.y + kHermitePlane * i[1] + kHermiteRow * j[1],
          t.z + kHermitePlane * i[2] + kHermiteRow * j[2]};
}

// The same position moved by d doubles on every axis (kHermiteRow: row
// j + 1, kHermitePlane: plane i + 1).
inline xyz_tables xyz_shift(const xyz_tables& t, int d) { return {t.x + d, t.y + d, t.z + d}; }

} // namespace talvero
