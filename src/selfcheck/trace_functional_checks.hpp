// The trace functional E(C) = Tr(S^-1 M), S = C^T B C and M = C^T A C, of a
// t x n coefficient matrix C (orbital after orbital) with packed symmetric
// t x t matrices A and B: the sum of the eigenvalues of A over the span of C
// in the metric B. Its energy two ways, its half gradient and half Hessian
// product, the expansion of its gradient about a B-orthonormal C, and a
// finite-difference check of them. Serial, no communication.
#pragma once

#include <span>

namespace talvero {

// The operands of the functional.
struct TraceFunctional {
  const double* A;  // packed t x t
  const double* B;  // packed t x t, positive definite
  int n;            // orbitals
  int t;            // basis functions
};

// E through the eigen-decomposition of S (eig_sym) and P = S^-1 packed.
double test_trace_energy(const TraceFunctional& f, const double* C);
// E through Jacobi eigenpairs of S and explicitly orthonormalised orbitals
// m = C V e^-1/2: sum_i m_i . (A m_i).
double test_trace_energy_jacobi(const TraceFunctional& f, const double* C);
// E, and the half gradient G = A C P - B C (P M P) written to G (t x n).
double test_trace_energy_gradient(const TraceFunctional& f, const double* C, double* G);
// Half the Hessian of E applied to the direction X (t x n), into dG.
void test_trace_hessian_product(const TraceFunctional& f, const double* C, const double* X,
                                double* dG);
// G = 2 [A C - B C M + A X - B X M - A C R - B C (Q - R M - M R)] with
// R = X^T B C + C^T B X, Q = X^T A C + C^T A X: for a B-orthonormal C the
// gradient of E plus the Hessian applied to X.
void test_trace_gradient_orthonormal(const TraceFunctional& f, const double* C, const double* X,
                                     double* G);

// Reads A, B (packed t x t) and C (t x n) from the named records and prints
// the finite-difference gradient ("Gno:") beside the expansion at X = 0,
// the finite-difference Hessian ("H:") beside the one of the expansion's
// differences, "hmax=" and the largest difference "rmax=". Returns rmax.
double test_trace_derivative_check(const char* a_record, const char* b_record,
                                   const char* c_record, int n, int t);

// Atom-block truncated localised orbitals: solves F C = S C e (F, S packed
// m x m), localises the first n orbitals by Boys sweeps over the three
// dipole matrices, zeroes each orbital's coefficients on the atom blocks
// where its weight c^T S_bb c is not above 0.1, and minimises the trace
// functional of F and S over the kept coefficients by Newton steps along
// the masked gradient (at most 1000, until the step is below 1e-6).
// Records: the block table (nb + 1 ints, first function of every block and
// m last), F, S and the three packed dipole matrices one after another.
// Returns the final E.
double test_atom_block_orbital_check(const char* f_record, const char* s_record,
                                     const char* dipole_record, const char* block_record, int nb,
                                     int n);

} // namespace talvero
