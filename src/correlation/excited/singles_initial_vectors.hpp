// First trial vectors of the single-excitation solvers.
#pragma once

namespace talvero {

// Master only. Orbital-energy differences of the occupied-virtual pairs
// (alpha pairs i*nva + a, then, unless restricted, beta pairs) from the
// energies first ... of records ea and eb, written to record D; count unit
// vectors at the smallest differences (first position on ties) written to
// record T, one after the other. With print set, lists them under
// " initial vectors:".
void corr_initial_singles_vectors(const char* T, const char* D, const char* ea, const char* eb,
                                  int first, int na, int nb, int nva, int nvb, int restricted,
                                  int count, int print);

// Collective. The number of unit start vectors for the nroots lowest states
// over the same differences (corr_start_vector_count), the energy records
// read on the master.
int corr_singles_start_count(const char* ea, const char* eb, int first, int na, int nb, int nva,
                             int nvb, int restricted, int nroots);

} // namespace talvero
