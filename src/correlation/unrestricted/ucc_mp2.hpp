// Second-order Moller-Plesset energy of the unrestricted reference from the
// spin blocks "ci_Fooa", "ci_Foob", "ci_Fvva", "ci_Fvvb", "ci_Rvvooaa",
// "ci_Rvvoobb" and "ci_Rvvooab" (diagonal Fock elements only, so for
// canonical or semicanonical orbitals).
#pragma once

#include "correlation/unrestricted/ucc_records.hpp"

namespace talvero {

// Doubles of work space of the two operations.
std::int64_t ucc_mp2_work_doubles(const ucc_dims& d, bool pair_analysis);

// Prints "\n E2=%12.8lf\n\n" and returns E2.
double ucc_mp2_energy(const ucc_dims& d);

// Prints the spin components " Eaa=", " Ebb=", " Eab=" of E2, then the
// eigenvalues ("t:", as a column and as a row, by descending magnitude) and
// eigenvectors ("X:", one per column) of the alpha-alpha first-order
// amplitudes as a matrix over occupied-virtual pairs,
// M[(b, j), (a, i)] = t(a, b, i, j). Returns E2.
double ucc_mp2_pair_energies(const ucc_dims& d);

} // namespace talvero
