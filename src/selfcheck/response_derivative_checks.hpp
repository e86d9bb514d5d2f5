// Developer self-checks of the coupled Sylvester response solve
// (scf_orbital_response_solve): its analytic derivatives with respect to
// the two input matrices, the orbitals, and the orbitals through densities
// and Fock-type matrices built from stored integrals, against central
// differences (step 1e-4) of the differentiated value e1 + e2. Each prints
// the numeric matrix, a "max=" line of analytic minus numeric and the
// differences, leaves the perturbed record as it found it (the solver
// outputs are those of the unperturbed records) and returns the largest
// difference on every process. Collective: the solves, density and Fock
// builds run on all processes; record edits and printing on the master.
// Also the three-factor split of a process count.
#pragma once

#include "runtime/record_name.hpp"

namespace talvero {

// The records of one solve: inputs A, B, C and outputs A_out, P_out, W_out.
struct ResponseSolveRecords {
  record_name<double> A;
  record_name<double> B;
  record_name<double> C;
  record_name<double> A_out;
  record_name<double> P_out;
  record_name<double> W_out{};
};

// The counts of the solve (see scf_orbital_response_solve).
struct ResponseSolveShape {
  int n;
  int first;
  int nv_start;
  int m1;
  int m2;
};

// Perturbs the packed lower triangle of the m x m matrix of A (flag 0) or
// B (flag != 0) and compares with A_out (flag 0) or P_out; an off-diagonal
// packed element stands for two matrix elements. When A and B name one
// record the numeric matrix is halved. Prints "D(num):" and "D(diff):".
double prop_check_response_matrix_deriv(const ResponseSolveRecords& r, const ResponseSolveShape& s,
                                        int m, int flag);

// Perturbs each of the m x m elements of C and compares with the m x m
// block at the start of W_out. Prints "Y(num):" and "Y(diff):".
double prop_check_response_block_deriv(const ResponseSolveRecords& r, const ResponseSolveShape& s,
                                       int m);

// The orbitals of C define the spin densities Da, Db (first na and nb
// columns) and from the integral record the Fock-type matrices
// A = J[Da + Db] - K[Da], B = J[Da + Db] - K[Db]; the value is the trace
// energy 1/2 (Tr(Da A) + Tr(Db B)) plus e1 + e2 of the solve. Perturbs each
// of the n x n orbital coefficients of C and compares with the analytic
// gradient, assembled in gradient_rec (n x n): W + 2 G_a C_a + 2 G_b C_b with
// G_a = A + J[A_out + P_out] - K[A_out], G_b = B + J[A_out + P_out] - K[P_out].
// Prints " E0=" with the unperturbed trace energy, "Y(num):" and
// "Y(diff):". Temporary records "Gx_a" and "Gx_b" are freed.
double prop_check_orbital_deriv(const ResponseSolveRecords& r, const ResponseSolveShape& s,
                                record_name<double> Da_rec, record_name<double> Db_rec, record_name<mixed_layout> integral_rec,
                                const char* gradient_rec, int na, int nb);

// n = p q r chosen for a box of edges a, b, c: over the divisors e of n with
// e^3 <= n and h of n/e with h^2 <= n/e, the split (n/(e h), h, e) whose
// cells (a/p, b/q, c/r) have the largest ratio of volume to half surface
// (the first of equal ones). n < 1 gives 0, 0, 0.
void prop_best_three_factor_split(int n, int* p, int* q, int* r, double a, double b, double c);

} // namespace talvero
