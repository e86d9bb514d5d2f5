// Level-by-level solver of the unrestricted determinant CI.
#pragma once

#include "correlation/uci/uci_space.hpp"

#include <vector>

namespace talvero {

// UCI(K): CIS with the reference by full diagonalisation, then each level
// L = 2..K by a first-order extension and Davidson iterations over all
// determinants up to level L. nstate is at most 1 + NAA[1] + NBB[1]; K < 1
// stops the run with a message. Returns the total energies of the states at
// the last level. The Davidson iterations stop when every residual norm is
// below uci_residual_threshold(convergence); the energy error then is of
// the order of its square. Collective: the sigma vectors are shared out
// over the processes, everything else is repeated on each.
std::vector<double> corr_uci_level_solver(const uci_operands_rec& op, int K, int nstate,
                                          double convergence = 1e-6);

// The residual norm that ends the Davidson iterations: the convergence
// threshold itself, kept within [1e-8, 1e-4].
double uci_residual_threshold(double convergence);

} // namespace talvero
