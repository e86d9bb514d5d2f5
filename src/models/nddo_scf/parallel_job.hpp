// The one-shot NDDO set-up over MPI processes (theories NDDO and NDDO_N1):
// the fitted overlap and one-electron blocks with the atoms dealt over the
// processes, the two-set orthonormal basis, the one-electron blocks and the
// spherical-atom density in it (printed "Foo:", "Fvo:", "Fvv:", "Doo:"),
// and one diagonalisation of the o-o block ("eo:", "Coo:"). It computes no
// energy: gradient and Hessian evaluations are refused, and an energy
// evaluation stores Energy 0.0 with zero moments and gradient.
#pragma once

namespace talvero {

struct nddo_data_rec;

// Collective, data on the master: coordinates, atomic numbers, the record.
void nddo_parallel_driver(const double* coords, const int* Z, const nddo_data_rec* data,
                          int natom);

// The job: mode 0 energy (any other mode is refused).
void nddo_run_parallel_job(int mode);

} // namespace talvero
