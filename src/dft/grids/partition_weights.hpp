// Atomic partition weights of the cell-step kind: products of pair step
// functions s(mu_AB), mu_AB = (|p - A| - |p - B|)/|A - B|, normalised over
// the atoms, with exact first and second derivatives with respect to the
// nuclear positions (the point p held fixed).
//
// Step order k >= 0 iterates x := 1.5 x - 0.5 x^3 k times from x = mu;
// k < 0 takes the smooth step tanh(sqrt(3) mu / (1 - mu^2)); s = (1 - f)/2.
// Positions: 3 doubles per atom, atom after atom (bohr). Gradients: 3n
// doubles, coordinate d of atom a at 3a + d. Hessians: packed lower triangle
// over the 3n coordinates, (i, j) with i >= j at i(i+1)/2 + j. Outputs are
// overwritten.
#pragma once

namespace talvero {

// s(mu_AB) at p.
void grid_cell_function(double* s, const double* p, const double* A, const double* B, int k);
// s and its gradients with respect to A and to B (3 each).
void grid_cell_function_d1(double* s, double* dA, double* dB, const double* p, const double* A,
                           const double* B, int k);
// s with first and second derivatives: dAA and dBB packed 3 x 3 (xx, xy,
// yy, xz, yz, zz), dAB[i + 3j] = d2s / dA_i dB_j.
void grid_cell_function_d2(double* s, double* dA, double* dB, double* dAA, double* dAB, double* dBB,
                           const double* p, const double* A, const double* B, int k);

// Normalised weights of all n atoms at p (nothing for n < 1).
void grid_atom_partition_weights(double* w, const double* p, const double* atoms, int k, int n);
// w_A(p), written to *w and returned.
double grid_partition_weight(double* w, const double* p, const double* atoms, int k, int A, int n);
// w_A and its gradient over all atoms; with gp given, also the gradient
// with respect to p (minus the sum of the atom gradients).
void grid_partition_weight_d1(double* w, double* gp, double* g, const double* p,
                              const double* atoms, int k, int A, int n);
void grid_partition_weight_d1_atoms(double* w, double* g, const double* p, const double* atoms,
                                    int k, int A, int n);
// w_A, gradient and packed Hessian. Work space from the memory stack.
void grid_partition_weight_d2(double* w, double* g, double* H, const double* p, const double* atoms,
                              int k, int A, int n);
// w_A(p) with k = 3. Work space from the memory stack.
double grid_partition_weight_k3(const double* atoms, const double* p, int A, int n);

// Developer checks against central differences, printed on standard output.
void grid_check_partition_weight_d1(const double* p, const double* atoms, int k, int A, int n);
void grid_check_partition_weight_d2(const double* p, const double* atoms, int k, int A, int n);
void grid_check_cell_function_d1(const double* p, const double* A, const double* B, int k);
void grid_check_cell_function_d2(const double* p, const double* A, const double* B, int k);

} // namespace talvero
