// Density decay report: how fast a one-particle matrix falls off with the
// distance between atoms, as the largest Frobenius norm of an atom-pair
// block and the number of atom pairs in every one-bohr distance bin.
#pragma once

namespace talvero {

// matrix: symmetric over all functions, packed lower triangle ((a, b), a >=
// b, at a(a+1)/2 + b); coords: N x 3 bohr; offsets: N+1 first functions of
// the atoms with the total at the end. The third argument is not read.
// Prints " Dmax(r):" and one line " %3d %12.10lf %9d" (bin, largest norm,
// count) per bin; runs on the calling process.
void qm_density_decay_report(const double* matrix, const double* coords, const double* unused, const int* offsets,
                             int n);

} // namespace talvero
