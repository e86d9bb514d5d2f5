// Diagnostic run of the QM model: sets up the distributed sparse data of
// the large-system path (neighbour lists, process shares, one-electron
// blocks, per-entry two-electron tensors, pair coupling blocks), forms a
// trial density from the one-electron matrix and prints the largest
// difference between the sparse Coulomb- and exchange-type builds and the
// dense ones, "max=%7.1e" five times: Coulomb with the pair coupling, the
// coupling on the reference occupations, the cross-set Coulomb, exchange
// with the pair coupling, the cross-set exchange.
#pragma once

#include "models/qm_params/qm_record.hpp"

namespace talvero {

// Collective; coordinates (bohr), atomic numbers and the parameter set
// are the same on every process.
void qm_check_sparse_builds(const double* coords, const int* z, const qmdata_rec* q, int n, int charge, int mult);

} // namespace talvero
