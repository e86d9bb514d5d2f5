// First trial vectors of the single-excitation solvers.
#pragma once

#include "correlation/excited/davidson_step.hpp"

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

// Collective. The start of a solve of the nroots lowest states over the
// same differences (corr_davidson_start_plan: the roots converged and the
// unit start vectors), the energy records read on the master.
corr_davidson_start corr_singles_start_plan(const char* ea, const char* eb, int first, int na,
                                            int nb, int nva, int nvb, int restricted, int nroots);

// Collective. The vectors of a solver over the same differences that
// follows each root with one vector of its own
// (corr_davidson_followed_roots: the nroots asked, a margin above them, the
// degenerate set at the last one whole).
int corr_singles_followed_roots(const char* ea, const char* eb, int first, int na, int nb,
                                int nva, int nvb, int restricted, int nroots);

} // namespace talvero
