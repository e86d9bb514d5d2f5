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

struct nddo_eri_blocks;

struct nddo_second_order_args {
  const double* V = nullptr;  // supermatrix over n = n_o + n_v functions
  const nddo_eri_blocks* blocks = nullptr; // V kept by atom pairs in this layout, or null
  const double* H = nullptr;  // packed one-electron matrix (orthonormal basis, n)
  const double* P0 = nullptr; // packed reference density per spin (n)
  const double* C = nullptr;  // SCF orbitals n_o x n_o (orbital k at C + k n_o)
  const double* X = nullptr;  // open shell: n x n orthonormalising transformation
                              // (column k: orthonormal function k in atom functions)
  double* Wx = nullptr;       // open shell, out: dE2/dX (n x n, column-major)
  const double* P = nullptr;  // nonorth: packed level operator over the atom functions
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

// The open-shell form over a non-orthogonal basis: H (packed n) in the atom
// functions, the SCF densities X_o C C^T X_o^T, levels semicanonical in the
// Fock matrices (spin-averaged for the doubly occupied and the empty
// levels, alpha and beta for the singly occupied ones as donors and as
// acceptors), pairs d->s, d->u and s->u with u the unoccupied o orbitals and
// the v functions. Outputs Da + Db = dE2/dH (atom functions), Wx = dE2/dX
// and Lc = dE2/dC; P0 and D2 are not used. The _check form leaves the
// counter alone.
void nddo_pt2_open(const nddo_second_order_args& a);
void nddo_pt2_open_check(const nddo_second_order_args& a);

// The v functions alone over a non-orthogonal basis (pairs d->v, s->v):
// levels semicanonical in P' = X^T P X with P (packed n, atom functions) a
// given operator (nonorth; D2 out = dE2/dP), or in the spin-averaged Fock
// matrix with the alpha one for the singly occupied orbitals (spin; D2 not
// used). Da + Db = dE2/dH, Wx = dE2/dX, Lc = dE2/dC as above.
void nddo_pt2_extra_nonorth(const nddo_second_order_args& a);
void nddo_pt2_extra_spin(const nddo_second_order_args& a);

// Central differences of the open-shell E2 against its analytic
// derivatives: every packed element of H (step 1e-5, restored bit for bit;
// an off-diagonal element counts half) against Da + Db, every element of X
// and of C (step 1e-4, on copies) against Wx and Lc. Prints "D(num):",
// "D(diff):", "Y(num):", "Y(diff):", "Z(num):", "Z(diff):" with the
// matrices; returns the largest difference.
double nddo_pt2_numeric_check(double* H, const double* V, const double* X, const double* C,
                              int na, int nb, int n_o, int n_v);

struct nddo_zvector_args {
  double* V = nullptr;        // supermatrix over n_o + n_v; out: the two-particle density
  const nddo_eri_blocks* blocks = nullptr; // V kept by atom pairs in this layout, or null
  const double* H = nullptr;  // packed one-electron matrix (orthonormal basis)
  const double* P0 = nullptr; // packed reference density per spin over n_o + n_v
  double* P_total = nullptr;  // out: packed relaxed total density (n_o + n_v)
  double* Da = nullptr;       // in/out: alpha accumulator (n_o + n_v), gains the relaxed density
  double* Db = nullptr;
  double* G_total = nullptr;  // out: packed G_a + G_b of the relaxed density change
  const double* A = nullptr;  // derivative of the target with respect to C (n_o x n_o)
  const double* M = nullptr;  // overlap form: N x N transformation to the atom functions
  double* W = nullptr;        // overlap form, in/out: N x N, gains the energy-weighted terms
  const double* C = nullptr;  // SCF orbitals
  const double* e = nullptr;  // their energies
  int na = 0, nb = 0, n = 0, ne = 0; // n orbital-basis functions, ne further ones
  int coulomb_only = 0;
  int print = 0;
};

void nddo_zvector_orthonormal(const nddo_zvector_args& a);

// The same over a non-orthogonal basis after the overlap scheme of the
// rotation SCF: H (packed n) and V over the atom functions, C in the basis
// reached by M (P = M P' M^T, the leading n x n block of the N x N
// column-major M); P0, G_total and coulomb_only are not used. Outputs: the
// accumulators gain the relaxed atomic-basis densities, P_total their sum,
// the leading n x n block of W (N x N, column-major) gains the
// energy-weighted terms 2 F M D' + 2 G'(D - P) M P' summed over the spins, and V the
// two-particle density of the gradient.
void nddo_zvector_overlap(const nddo_zvector_args& a);

} // namespace talvero
