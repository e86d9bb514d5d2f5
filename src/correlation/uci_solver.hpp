// Level-by-level solver of the unrestricted determinant CI.
#pragma once

#include "correlation/uci_space.hpp"

#include <vector>

namespace talvero {

// UCI(K): CIS with the reference by full diagonalisation, then each level
// L = 2..K by a first-order extension and Davidson iterations over all
// determinants up to level L. nstate is at most 1 + NAA[1] + NBB[1]; K < 1
// stops the run with a message. Returns the total energies of the states at
// the last level. One process.
std::vector<double> corr_uci_level_solver(const uci_operands_rec& op, int K, int nstate);

} // namespace talvero
