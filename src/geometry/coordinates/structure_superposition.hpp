// Rigid motion of a structure in place: weighted least-squares fit onto a
// reference, or, without a reference, the standard orientation on the
// principal axes of the weighted second-moment tensor.
#pragma once

namespace talvero {

// y: reference (N atoms x 3) or null; x: moved in place; W: three doubles
// per atom, the weight of atom i at W[3i].
void opt_superimpose_structures(const double* y, double* x, const double* W, int N);

} // namespace talvero
