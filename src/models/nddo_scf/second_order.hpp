// The second-order energy of the v functions after an SCF over the o
// functions, in an orthonormal basis (o functions first, then v):
// E2 = -sum w R(a,i)^2/(e_a - e_i) over the couplings R of the occupied
// orbitals i (w = 2 doubly, 1 singly occupied) to the v functions a
// through the Fock matrix of the density change P - P0, with levels
// semicanonical in H; and the orbital-response (z-vector) solver that turns
// its derivative with respect to the orbitals into relaxed densities, the
// two-electron part of the relaxed density change and the two-particle
// density of the gradient.
#pragma once

namespace talvero {

struct nddo_second_order_args {
  const double* V = nullptr;  // supermatrix over n = n_o + n_v functions
  const double* H = nullptr;  // packed one-electron matrix (orthonormal basis, n)
  const double* P0 = nullptr; // packed reference density per spin (n)
  const double* C = nullptr;  // SCF orbitals n_o x n_o (orbital k at C + k n_o)
  double* Da = nullptr;       // out: packed (n) response densities; dE2/dH = Da + Db + D2
  double* Db = nullptr;
  double* D2 = nullptr;       // out: the part through the levels
  double* Lc = nullptr;       // out: dE2/dC, n_o x n_o
  double* E = nullptr;        // E2 is added
  int* counter = nullptr;     // raised by 2 when a v level lies at or below an occupied one
  int na = 0, nb = 0, n_o = 0, n_v = 0;
  int coulomb_only = 0;
  int print = 0;
};

void nddo_pt2_extra_ortho(const nddo_second_order_args& a);

struct nddo_zvector_args {
  double* V = nullptr;        // supermatrix over n_o + n_v; out: the two-particle density
  const double* H = nullptr;  // packed one-electron matrix (orthonormal basis)
  const double* P0 = nullptr; // packed reference density per spin over n_o + n_v
  double* P_total = nullptr;  // out: packed relaxed total density (n_o + n_v)
  double* Da = nullptr;       // in/out: alpha accumulator (n_o + n_v), gains the relaxed density
  double* Db = nullptr;
  double* G_total = nullptr;  // out: packed G_a + G_b of the relaxed density change
  const double* A = nullptr;  // derivative of the target with respect to C (n_o x n_o)
  const double* C = nullptr;  // SCF orbitals
  const double* e = nullptr;  // their energies
  int na = 0, nb = 0, n = 0, ne = 0; // n orbital-basis functions, ne further ones
  int coulomb_only = 0;
  int print = 0;
};

void nddo_zvector_orthonormal(const nddo_zvector_args& a);

} // namespace talvero
