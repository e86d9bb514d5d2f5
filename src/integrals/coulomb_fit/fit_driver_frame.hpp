// Shared steps of the fitted-Coulomb derivative drivers: the column strips
// of packed orbital-basis matrices that the master deals to the owners of an
// atom row group, the fit records of every atom (empty accumulators or
// fitted densities of broadcast coefficients), and the per-process result
// array that is summed onto the master's.
#pragma once

#include "integrals/pairs/shell_pairs.hpp"

#include <cstdint>

namespace talvero {

struct basis_rec;

// Column strips of the row group i, i + 1, ..., i + nproc - 1: the master
// copies, for each process o with i + o < natom (last first), rows 0 ... t-1
// and columns h ... t-1 (h, t the function range of atom i + o) of the n
// packed matrices M (order x order) into strip, set after set, and sends it
// to process o; its own strip (o = 0) stays in strip. The other processes
// receive theirs: n t (t - h) values. first: the atoms' first functions.
void fit_frame_row_strips(const double* M, double* strip, const int* first, int natom, int order,
                          int n, int i);

// Fit records of every atom of the fit basis (positions of the orbital
// basis): with coefficients (nfit x n, the caller's full array on every
// process) the fitted Hermite densities, without them zeroed accumulators
// for n sets. Taken from the memory stack; the caller gives them back with
// everything newer by releasing side.fits (or an older block).
struct fit_frame_fit_side {
  prim_centre_rec** fits = nullptr;
  prim_centre_rec** tails = nullptr;
  int* counts = nullptr;
};
fit_frame_fit_side fit_frame_build_fit_side(const basis_rec* orbital, const basis_rec* fit,
                                            const double* coefs, int n);

// The array the process adds its share into: the master's own array, a
// zeroed block from the memory stack elsewhere. fit_frame_sum_result sums
// all processes' arrays onto the master's.
double* fit_frame_take_result(double* master_array, std::int64_t count);
void fit_frame_sum_result(double* array, std::int64_t count);

// Coefficient array of every process: the master's c, broadcast into a
// block from the memory stack on the others.
double* fit_frame_take_coefficients(const double* c, std::int64_t count);

} // namespace talvero
