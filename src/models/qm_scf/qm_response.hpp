// Orbital response of the QM self-consistent models to a set of
// perturbations, and its contribution to second derivatives. For every
// perturbation x the derivative Fock matrices at fixed orbitals give the
// right-hand side B_x over the occupied-virtual rotations; a preconditioned
// conjugate-gradient iteration solves A U_x = -B_x with A the orbital
// Hessian (orbital-energy or Fock-block one-electron part plus the Fock
// builds of the trial density change), and E2(x, y) += U_x.B_y + B_x.U_y.
//
// Rotation vectors: unrestricted, alpha (i occupied, a virtual, a fastest)
// then beta; restricted, the closed-open, closed-virtual and open-virtual
// blocks in that order, a fastest in each. Packed matrices are lower
// triangles by rows over the functions; orbitals are columns of Y x Y
// column-major matrices in class order (unrestricted: alpha then beta).
#pragma once

namespace talvero {

class qm_fold_state;

struct qm_response_args {
  double* E2 = nullptr;            // packed n_pert x n_pert, added into
  double* Fx = nullptr;            // n_pert packed derivative matrices, spin-averaged part
  double* Gx = nullptr;            // n_pert packed derivative matrices, spin part (may be null: zero)
  const double* coefficients = nullptr;
  double xw = 0.0;                 // exchange weight: every exchange build uses f = -xw/2
  double tol = 1e-10;              // convergence: p.r <= tol^2
  const double* eps = nullptr;     // orbital energies (unrestricted: alpha then beta)
  const double* P = nullptr;       // ground-state total density (packed)
  const double* S = nullptr;       // ground-state spin density (packed)
  const double* F0 = nullptr;      // restricted: packed ground-state Fock matrix, spin-averaged part
  const double* G0 = nullptr;      // restricted: packed spin part (null: zero)
  const double* T_block = nullptr; // block tensor
  const double* K = nullptr;       // split form: packed pair coupling matrix
  const double* T_one = nullptr;   // one-centre tensor
  const double* T_one_mixed = nullptr;  // combined storage over both sets: the mixed one-centre store, or null
  const double* T_cubic = nullptr; // third-order tensor or null
  const double* t = nullptr;       // Y values subtracted from the diagonal of P for the cubic term
  const int* s = nullptr;          // atom block starts
  int na = 0, nb = 0, Y = 0;
  int form = 1;                    // +1 combined storage, -1 split storage (first set and pair matrix)
  int n_at = 0, n_pert = 0;
  int exchange = 1, restricted = 1;
  int max_iter = 32;
  int print = 0;
  double* solutions = nullptr;     // optional out: the n_pert solution vectors U
  int* iterations = nullptr;       // optional out: products formed per perturbation
  int* unconverged = nullptr;      // optional out: perturbations that missed the threshold
  const qm_fold_state* fold = nullptr;  // split form: the folded second set, or null
};

// Number of rotation parameters of the argument set.
int qm_response_rotation_count(const qm_response_args& a);
// Right-hand side of perturbation x into B (n_rot doubles).
void qm_response_rhs(const qm_response_args& a, int x, double* B);
// Ap = A p.
void qm_response_product(const qm_response_args& a, const double* p, double* Ap);
// The whole solve and the addition to E2.
void qm_response_second_derivs(const qm_response_args& a);

} // namespace talvero
