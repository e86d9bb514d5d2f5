// The stored AO two-electron integral record (integrals/eri/eri_record.hpp,
// one per process, values divided by their block weight) turned into one
// packed array, and a packed array of derivative values put back into the
// value slots of such a record.
//
// Packed-packed array: pair(p, q) = max(p,q)(max(p,q)+1)/2 + min(p,q),
// npair = n(n+1)/2; the value of (pq|rs) with P = pair(p,q), Q = pair(r,s)
// stands at max(P,Q)(max(P,Q)+1)/2 + min(P,Q), npair(npair+1)/2 doubles.
#pragma once

#include "runtime/record_name.hpp"

#include <cstdint>

namespace talvero {

inline std::int64_t mcm_pair(std::int64_t p, std::int64_t q) {
  return p >= q ? p * (p + 1) / 2 + q : q * (q + 1) / 2 + p;
}

// Stores one block (values in the record's order, the function of d
// fastest) into the packed-packed array, each value times factor; an
// assignment, so both orders of a function pair inside a diagonal shell
// pair write the same element.
void mcm_scatter_eri_block(double* array, const double* values, const int* shell_first, int a,
                           int b, int c, int d, double factor);

// Collective. Expands this process's record `in` into the packed-packed
// array (weighted != 0: each block times its weight, giving the plain
// integrals), sums the arrays of all processes onto the master, and the
// master writes it at offset 0 of `out`. Quartets no process stored stay 0.
void mcm_load_packed_eri(record_name<double> out, record_name<mixed_layout> in, int weighted);

// Magnetic record (integrals/eri/magnetic_eri.hpp, six value groups per
// block) expanded into three pair-by-pair arrays (x, y, z, npair*npair
// doubles each, back to back). Element [S*npair + A] joins the symmetric
// pair S with the antisymmetric pair A = pair(p, q), p <= q, and holds the
// first-order field derivative of the imaginary part of the London
// integral whose antisymmetric pair is (p, q) in that order: with the
// record's Q(xy) = [(R_x - R_y) x r] chi_x chi_y this is -1/2 (Q(pq)|rs)
// (or -1/2 (rs|Q(pq)) for the ket pair), the convention of the magnetic
// core Hamiltonian "Hh". Reversing the pair changes the sign.
//
// One group of a block into the arrays: `values` the group (record order,
// the function of d fastest), the antisymmetric pair (a, b) for the bra
// scatter and (c, d) for the ket scatter; each value times factor, with
// the sign of the pair order; assignments.
void mcm_scatter_bra_antisym_block(double* array, const double* values, const int* shell_first,
                                   int a, int b, int c, int d, double factor, std::int64_t npair);
void mcm_scatter_ket_antisym_block(double* array, const double* values, const int* shell_first,
                                   int a, int b, int c, int d, double factor, std::int64_t npair);

// Collective, as mcm_load_packed_eri: the master writes 3*npair*npair
// doubles at offset 0 of `out`.
void mcm_load_magnetic_eri(record_name<double> out, record_name<mixed_layout> in, int weighted);

// Collective. The master reads the packed-packed array `source` (for the
// basis of the record) and broadcasts it; every process overwrites the
// value slots of its own record `target` with the element of the same
// (pq|rs), times (weighted != 0) 1/2 for a = b, 1/2 for c = d and 1/2 for
// (a, b) = (c, d). Headers and block words are kept.
void icc_eri_record_fill_density(record_name<double> source, record_name<mixed_layout> target,
                                 int weighted);

} // namespace talvero
