// The effective Hamiltonians of the reference plus the single excitations
// at second and third order (CIS2, CIS3 and its triples form) and CIS with
// perturbative doubles and triples.
#pragma once

#include "correlation/incore/incore_records.hpp"

namespace talvero {

// The effective-Hamiltonian orders and the two routes to the same terms:
// oo, vv and ov intermediates of the doubles, or stored triples.
enum class icc_cis_order { second, third };
enum class icc_cis_route { intermediates, triples };

// sigma (n = no nv + 1 values: reference, then the singles i*nv + a) of one
// vector vec of the same space under the effective Hamiltonian of the given
// order and route, on the records of r (block 0 of the Fock records).
void icc_cis_sigma(const icc_record_set& r, const double* vec, double* sigma, icc_cis_order order,
                   icc_cis_route route);

} // namespace talvero
