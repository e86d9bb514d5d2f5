// The spin-blocked Fock and two-electron integral blocks of the "U_" family
// from the SCF reference.
#pragma once

#include "correlation/unrestricted/ucc_records.hpp"

namespace talvero {

struct ucc_reference_records {
  record_name<double> Ca, Cb; // n x n coefficients, column-major, one orbital per column
  record_name<double> Fa, Fb; // packed lower triangles of the AO Fock matrices
  const char* ao_integrals = nullptr; // the stored AO two-electron integrals
};

// Doubles of work space that ucc_transform_integrals takes at most.
std::int64_t ucc_transform_work_doubles(int n, int nc);

// Creates and fills the 30 Fock and integral records of ucc_records() over
// the active orbitals nc .. n-1 of each spin (the first oa alpha, ob beta of
// them occupied): F_pq = C_p^T F C_q of each spin, and the blocks <wx|yz>
// (antisymmetrised for one spin) from the four-index transformation of the
// stored integrals. One process; the intermediates are freed before it
// returns.
void ucc_transform_integrals(const ucc_reference_records& in, int n, int nc, int oa, int ob);

} // namespace talvero
