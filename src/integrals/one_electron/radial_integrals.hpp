// The radial Gaussian integral and the angular averages over the unit sphere
// shared by basis normalisation, the spherical-atom code and the grids.
#pragma once

namespace talvero {

struct shell_set_rec;
struct basis_rec;

// out[f], f = 0 ... nf-1: the integral over all space of function f of the
// set (functions shell by shell, 2L+1 per shell). An s function receives
// sum over exponents e of c[e][s] (pi/a_e)^(3/2); every other function 0.
void int1e_function_integrals(const shell_set_rec* set, double* out);

// On the master: int1e_function_integrals of every atom into out (n doubles)
// at the atom's first function. Other processes, and N < 1, leave out as it
// is.
void int1e_basis_function_integrals(const basis_rec* basis, double* out);

// 4 pi * integral over r in (0, inf) of r^k exp(-a r^2) dr
// = 2 pi Gamma((k+1)/2) / a^((k+1)/2) for 0 <= k <= 21; 0 for k < 0.
// k above 21 stops the run with a message.
double int1e_radial_gauss_integral(int k, double a);

// Mean over the unit sphere of x^nx y^ny z^nz for the product of one
// Cartesian component a of la, b of lb and c of lc, at
// out[a + ncart(la)(b + ncart(lb) c)]. ca, cb, cc list the components of each
// degree as (nx, ny, nz) triples. Takes a small table from the memory stack.
void int1e_sphere_monomial_averages(double* out, const int* ca, const int* cb, const int* cc,
                                    int la, int lb, int lc);

// The same means for the real solid harmonics: out[ma + (2la+1)(mb +
// (2lb+1) mc)]. C[L] is the Cartesian-to-spherical matrix of degree L,
// column-major with ncart(L) rows and 2L+1 columns (the layout of the tables
// of gint_sph_coef_tables); comp[L] the component triples of degree L. Work
// space from the memory stack.
void int1e_sphere_harmonic_triple_averages(double* out, const double* const* C,
                                           const int* const* comp, int la, int lb, int lc);

// Compresses a table of doubles (n1 x n2 x n3, first index fastest) into the
// list of its distinct magnitudes (within tol) and a list of its entries with
// magnitude above tol, four ints each: i1, i2, i3 and +(m+1) for a positive,
// -(m+1) for a negative entry of magnitude number m. The counts go to
// *nmagnitudes and *nentries.
void int1e_distinct_magnitudes(const double* table, double* magnitudes, int* entries,
                               int* nmagnitudes, int* nentries, int n1, double tol, int n2,
                               int n3);

} // namespace talvero
