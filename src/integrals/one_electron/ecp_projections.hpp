// Machinery of the semi-local ECP term: the radial grid, the radial
// potential of one channel, the atom screening table, and the angular
// projections of basis functions onto the real spherical harmonics about an
// ECP centre (primitive, shell set, atom), with their derivatives with
// respect to the function's centre.
//
// Projection of a function chi at radius r about C onto component (lambda,
// mu): P_lambda,mu(r) = mean over the unit sphere of S_lambda,mu(Omega)
// chi(C + r Omega), S the real harmonics of mean square 1 (order of
// spherical_transform.hpp). All components lambda = 0..Lp form a row of
// (Lp+1)^2 values, lambda's at offset lambda^2. Derivative components, with
// respect to the function's centre A: value; x, y, z; xx, xy, yy, xz, yz, zz
// (order o = 0, 1, 2 gives 1, 4, 10 of them).
#pragma once

namespace talvero {

struct basis_rec;
struct ecp_atom_rec;
struct shell_set_rec;

inline constexpr int ECP_RADIAL_POINTS = 48;

// Point i of the radial grid of count points: x = (i+1)/(count+1),
// r = -1.5 ln(1 - x^3), w = 4.5 x^2 / ((1 - x^3)(count + 1)).
void ecp_radial_point(double* r, double* w, int i, int count);

// sum over the n terms of c r^power exp(-a r^2), a term with a r^2 > 40
// left out.
double ecp_radial_potential(const double* c, const double* a, const int* power, int n, double r);

// Screening table, N x N ints (row: ECP atom, column: basis atom): 1 where
// the pair is negligible against the threshold, judged from the most
// diffuse exponents of the basis atom and of the ECP's semi-local terms.
void ecp_screen_atoms(int* table, const ecp_atom_rec* ecp, const basis_rec* basis,
                      double threshold);

// Projections of the 2l+1 spherical components of an unnormalised primitive
// shell of exponent alpha on A = C + D at radius r onto lambda = 0..Lp:
// per derivative component a (2l+1) x (Lp+1)^2 row-major array. A centre
// closer than 1e-3 bohr to C gives the value component only.
void ecp_project_primitive(double* out, const double* D, int Lp, int l, int o, double r,
                           double alpha);

// Contracted projections of all functions of a shell set on A: per
// derivative component an nf x (Lp+1)^2 array.
void ecp_project_shell_set(double* out, const shell_set_rec* set, const double* C,
                           const double* A, int Lp, int o, double r);

// ecp_project_shell_set at Q radii: per derivative component an
// nf x (Q (Lp+1)^2) array, column q (Lp+1)^2 + lambda^2 + mu.
void ecp_project_atom(double* out, const shell_set_rec* set, const double* C, const double* A,
                      int Lp, int Q, const double* radii, int o);

// out[j] = largest |M[i][j]| over the n rows of the row-major n x m matrix M.
void ecp_column_max_abs(const double* M, double* out, int m, int n);

} // namespace talvero
