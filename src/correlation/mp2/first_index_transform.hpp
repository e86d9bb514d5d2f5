// First-index transformation of the stored AO integrals: (i mu|nu lambda)
// for a block of orbitals, as a record dealt over the processes by orbital.
#pragma once

#include <cstdint>

namespace talvero {

// Doubles of one orbital's slot: N packed triangles, N * N(N+1)/2.
inline std::int64_t dcc_first_index_slot_size(int N) {
  return std::int64_t(N) * (std::int64_t(N) * (N + 1) / 2);
}

// Collective. Creates the record out on every process and fills it with
// (i mu|nu lambda) for the orbitals i = first .. first+count-1 (columns of
// the N x N column-major coefficient record coef, read on the master).
// Column t of the block belongs to process t mod P at slot t div P; a slot
// holds, for mu = 0 .. N-1, the packed triangle over nu >= lambda at
// nu(nu+1)/2 + lambda. Every process streams its own stored integral
// record (quartets); the partial slabs are summed onto their owners.
// Orbitals are taken in batches as large as the master's free memory
// allows.
void dcc_transform_ao_eri_first_index(const char* out, const char* quartets, const char* coef,
                                      int N, int first, int count);

} // namespace talvero
