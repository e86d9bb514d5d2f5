// Second-order corrections to the reference-and-singles space of the "U_"
// family: the effective Hamiltonian of "CIS2" and the doubles-and-triples
// correction of "CIS2DT" to the CIS states.
#pragma once

#include "correlation/unrestricted/ucc_blocks.hpp"

#include <cstdint>

namespace talvero {

// Doubles of work space of the two handlers.
std::int64_t ucc_cis2_work_doubles(const ucc_dims& d);
std::int64_t ucc_cis2dt_work_doubles(const ucc_dims& d);

// The first-order doubles of the reference, t = <ab||ij> / (Fii + Fjj - Faa - Fbb)
// (<ab|ij> in the mixed block), into the doubles arrays of t (overwritten).
void ucc_cis2_first_order_doubles(const ucc_blocks& b, const ucc_sd& t);

// sigma = H2 c over the space of the reference (c[0]) and the singles (alpha
// then beta, c[1..]): the Hamiltonian within the space, the coupling through
// the doubles divided by the zeroth-order denominators, and the singles
// coupled to the first-order doubles t, half in each order. sigma is
// overwritten; q and u are doubles-only scratch sets (singles pointers
// unused).
void ucc_cis2_product(const ucc_blocks& b, const ucc_sd& t, const double* c, double* sigma,
                      const ucc_sd& q, const ucc_sd& u);

// The CIS2 handler: prints "E0:" (the zeroth-order energies of the 1 + N1
// states) and "E:" (those of the effective Hamiltonian), above the reference.
void ucc_cis2(const ucc_dims& d);

// E2 = sum_P |<P|H_N|CIS(c1)>|^2 / (omega - Delta_P) over the distinct double
// and triple excitations P, Delta_P the diagonal-Fock excitation energy; c1
// holds the alpha then the beta singles. r2 and t2 are doubles-only scratch
// sets.
double ucc_cis_dt_correction(const ucc_blocks& b, const double* c1, double omega,
                             const ucc_sd& r2, const ucc_sd& t2);

// Stops with a message naming the `state` key when N < 2 or N - 1 exceeds
// the number of singles (the CIS(DT) handler treats N - 1 CIS states).
void ucc_check_cis2dt_states(const ucc_dims& d, int N);

// The CIS(DT) handler: the CIS states and, for each of the N - 1 lowest, its
// excitation energy and second-order doubles-and-triples correction, after
// the check of ucc_check_cis2dt_states.
void ucc_cis2dt(const ucc_dims& d, int N);

} // namespace talvero
