// Eigen-decomposition of the minimal-basis Fock matrix and its powers damped
// by the atom-pair distance switch.
//
// F packed n x n (n = off[nblk], one block per atom), coords x y z per atom
// in block order, dist = {r, w}: the switch radius and width of
// mbfx_block_pair_switch. Both routines are collective: every process calls
// them with the same sizes; the matrices matter and the prints appear on the
// master only.
#pragma once

namespace talvero {

// Prints No and n, r and w, the eigenvalues and eigenvectors of F and the
// sum E0 of the No lowest eigenvalues. With r > 0 the pair switch z is
// printed and spread over the block pairs of the weight matrix W (all ones
// otherwise). sub = 0 continues with oos_fock_power_series(F, W, n, 8).
// Needs nblk >= 1 and 0 <= No <= n; otherwise the run stops with a message.
void oos_fock_eigen_power_report(const double* F, const double* coords, const int* off,
                                 const double* dist, int No, int nblk, int sub);

// F(1) = W o F, F(k+1) = W o (F(k) F + F F(k)) / 2 (o: element by element),
// each printed as "F(k):" for k = 1 .. K; nothing when K < 2. With W all
// ones F(k) is the k-th power of F.
void oos_fock_power_series(const double* F, const double* W, int n, int K);

} // namespace talvero
