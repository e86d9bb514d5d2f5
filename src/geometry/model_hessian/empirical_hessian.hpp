// Empirical force constants of bonds, angles and torsions from atomic
// numbers and distances, and the model Cartesian Hessian built from them
// (a small diagonal plus rank-one bond, angle and linear-bend terms).
#pragma once

namespace talvero {

// Model stiffness of a term: type 1 bond i-j (a = r_ij), 2 angle i-j-k at j
// (a = r_ij, b = r_jk), 3 torsion i-j-k-l (a = r_ij, b = r_jk, c = r_kl),
// -3 torsion whose third pair is j-l (c = r_jl). Unused atomic numbers and
// distances are passed as 0. Hartree/bohr^2 or hartree/rad^2, at least
// 0.001 (an unknown type gives 0.001). Atomic numbers 0 ... 105 (0: an atom
// without stiffness; a pair of two such atoms damps its term to nothing).
double ic_empirical_force_constant(int zi, int zj, int zk, int zl, int type, double a, double b,
                                   double c);

// H (packed 3N x 3N) = 0.001 I + the rank-one bond and angle terms (two
// linear-bend components in place of an angle whose sine is <= 0.1) of all
// pairs and angles with distances up to 10 bohr.
void opt_model_hessian(double* H, const double* coords, const int* z, int n);

// Adds x u v^T into the 3 x 3 block of atoms a and b of the packed H (for
// a == b the lower triangle of x u u^T; v is not read).
void opt_hessian_add_outer(double* H, const double* u, const double* v, int a, int b, double x);

} // namespace talvero
