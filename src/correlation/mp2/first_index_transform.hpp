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
// Orbitals are taken in batches as large as the smallest free memory of all
// processes allows.
void dcc_transform_ao_eri_first_index(const char* out, const char* quartets, const char* coef,
                                      int N, int first, int count);

// Collective. The derivative of sum_i sum_mu sum_{nu >= lambda} w D_i(mu;
// nu lambda) (i mu|nu lambda) by the coefficients c(kappa, i), where D is a
// record of the layout above (w = 2 off the diagonal of the triangle, 1 on
// it, so D holds values of the full symmetric matrix): W(kappa, i) +=
// sum D_i(mu; nu lambda) w (nu lambda|mu kappa), added to columns first ..
// first+count-1 of the master's N x N column-major record W. Every process
// streams its own stored integral record; orbitals are taken in batches
// that fit the smallest free memory of all processes.
void mcscf_half_transform_stored_integrals(const char* density, const char* quartets,
                                           const char* W, int N, int first, int count);

} // namespace talvero
