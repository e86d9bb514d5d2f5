// Smooth distance switch of sparse atom-pair block matrices for the
// large-system SCF. For atoms i, j at distance R, d = R - (r_i + r_j - w);
// pairs with d <= 0 are never switched. Otherwise t = s(2d/w - 1) (s the
// smooth step, argument -1 when w <= 0), the truncation factor is
// tau = (1 - t)/2 and the penalty factor sigma = 1 - tau. Blocks follow the
// layout of qm_sparse_blocks.hpp (offsets give every atom's functions; the
// same offsets serve rows and columns).
#pragma once

namespace talvero {

// mode >= 1: every switched block of B1 is multiplied by tau (c unused).
// mode < 1: without B2, c sigma is added to every element of a switched
// block of B1; with B2, B1 += c sigma B2 and, with E, E += c sigma |B2|^2
// (halved on the atom diagonal). E, when given, is set to 0 first. Local:
// only the entries of the pattern given are visited.
void qm_switch_blocks(double** B1, double** B2, double* E, const double* coords, const double* radii,
                      const int* offsets, double w, double c, const int* cols, const int* rowptr, int natoms,
                      int mode);

// Nuclear gradient of the switched terms: for every entry (i, j), j != i,
// with d > 0, q = <B2_ij, B3_ij> and u the unit vector from i to j, grad_j
// += gamma u and grad_i -= gamma u with gamma = c q s'/w (mode < 1) or
// gamma = -2 c q (s'/w)/tau^2 (mode >= 1, pairs with tau <= 1e-10
// skipped). Nothing for w <= 0.
void qm_switch_blocks_gradient(double* grad, double** B2, double** B3, const double* coords, const double* radii,
                               const int* offsets, double w, double c, const int* cols, const int* rowptr,
                               int natoms, int mode);

} // namespace talvero
