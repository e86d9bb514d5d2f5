// CIS excitation energies of the unrestricted reference and the spin-flip
// CIS of the method word "CISM", from the family's blocks.
#pragma once

#include "correlation/unrestricted/ucc_records.hpp"

namespace talvero {

// Doubles of work space of each operation.
std::int64_t ucc_cis_work_doubles(const ucc_dims& d);
std::int64_t ucc_cism_work_doubles(const ucc_dims& d);

// Prints " E(CIS):" and the N lowest eigenvalues of the spin-conserving
// singles matrix (energies above the reference) as a column. Stops with a
// message when N exceeds the number of singles.
void ucc_cis_energies(const ucc_dims& d, int N);

// Spin-flip singles (alpha occupied to beta virtual): prints " E(CIS):" and
// the N lowest eigenvalues (at least s + 1) and returns the one of state s
// (0 the lowest).
// Stops with a message when N or s + 1 exceeds the number of such singles.
double ucc_cism(const ucc_dims& d, int N, int s);

} // namespace talvero
