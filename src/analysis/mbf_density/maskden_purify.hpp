// Canonical purification of a one-spin density inside a sparsity mask: the
// density is built from the Fock matrix without diagonalising it and is kept
// zero where the mask is.
#pragma once

namespace talvero {

// F and mask packed n x n (mask: 1 keeps an element, 0 removes it); P
// (packed, output) the density with trace N. Starts from the linear map of
// F onto [0, 1] by its Gershgorin bounds and applies at most 32 canonical
// purification steps, each followed by the mask. Every step prints the
// errors of the particle number (dN), of the energy of the McWeeny-purified
// density against E_ref (dE), the idempotency defect Q = Tr((P - P^2)^2)
// and U - E_ref with U = E + c Q; the loop ends when U stops decreasing,
// and at once when P is idempotent as far as its traces tell (Tr P =
// Tr P^2), where the step is undefined. Collective (its products are):
// every process calls it with the same n; P, F and mask are used on the
// master only.
void mbfx_masked_purification(double* P, const double* F, const double* mask, int n, int N,
                              double E_ref, double c);

} // namespace talvero
