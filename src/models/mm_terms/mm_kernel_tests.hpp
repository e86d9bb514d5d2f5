// Development checks and tables of the MM kernels, called from test drivers
// only: tables of the site-pair blocks, a three-body plane-normal function
// with its finite-difference check, the Cartesian power tables, and a
// polynomial switching form.
#pragma once

namespace talvero {

// Tables of the site-pair blocks of one parameter set: for l2 = 0..3 and
// l1 = 0..3 the file named by format(l1, l2, kind) with a header line and n
// lines of r and the diagonal value-block entries at B = (0, 0, r), r up to
// x_max. A file that cannot be written stops the run (OutputFile).
void mm_write_pair_block_table(const char* format, int kind, int n, double a, double o, double r0,
                               double x_max);
// The tables of the 17 standard parameter sets, in the working directory.
void mm_write_pair_block_tables(int n, double x_max);

// Five values R(|u|, |v|) Y_m(u x v) (u = A - M, v = B - M; Y_m the real
// rank-2 harmonics of the plane normal, R = (1 + b (f - d)) (1 + c (g - e))
// e^(-b (f - d) - c (g - e))) and, per value, its derivatives: dA, dB (3
// each), dAA, dBB (6 each, packed xx, xy, yy, xz, yz, zz), dAB (9, element
// i + 3j for A_i, B_j). Outputs are value-major and written when given.
void mm_plane_normal_harmonics(double* value, double* dA, double* dB, double* dAA, double* dAB,
                               double* dBB, double b, double c, double d, double e, const double* A,
                               const double* B, const double* M);

// Largest deviations of the analytic first (max1) and second (max2)
// derivatives from central differences; printed as "max1=" and "max2=".
struct mm_fd_deviation {
  double max1, max2;
};
mm_fd_deviation mm_check_plane_normal_harmonics(const double* A, const double* B, const double* M,
                                                double b, double c, double d, double e);

// Prints the Cartesian exponent triples of ranks 0..L+1 with their codes
// and, up to rank L, the triples one degree higher in x, y and z.
void mm_print_cart_power_tables(int L);

// Switching form and two derivatives in x: kind 0 the constant c, kind 1
// c (1 - x/d), otherwise c (1 - x/d)^e.
void mm_poly_switch(double* out, int kind, double x, double c, double d, double e);

} // namespace talvero
