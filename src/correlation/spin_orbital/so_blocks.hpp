// The Fock and antisymmetrised integral blocks of the spin-orbital family
// from the SCF reference.
#pragma once

#include "correlation/spin_orbital/so_records.hpp"

namespace talvero {

struct so_block_sources {
  record_name<double> Ca, Cb;  // N x N coefficients, column-major, one orbital per column
  record_name<double> Fa, Fb;  // packed lower triangles of the AO Fock matrices
  record_name<mixed_layout> ao_integrals; // the stored AO two-electron integrals
};

// Doubles of work space the builder takes at most (besides the first-index
// records), for the memory check of the entry.
std::int64_t so_blocks_work_doubles(const so_orbitals& o);

// Bytes of the first-index transformed integrals it keeps in the store.
std::int64_t so_blocks_store_bytes(const so_orbitals& o);

// Writes the nine blocks "ci_Foo" ... "ci_Rvvvv" of r (records that exist
// with their sizes): Fock elements between spin orbitals of one spin
// (C^T F C of that spin, zero across spins), and <pq||rs> over the non-core
// orbitals. One process; the temporaries are freed before it returns.
void so_build_spin_orbital_blocks(const so_record_set& r, const so_block_sources& in,
                                  const so_orbitals& o);

} // namespace talvero
