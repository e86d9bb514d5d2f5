// Per-point wave-function slots of the reaction-path jobs: the working
// orbital records (and the grid) of each path point are kept in numbered
// slot records "<name>:<slot, three digits or more>" so that every point
// starts its SCF from its own converged orbitals.
#pragma once

#include <cstdint>

namespace talvero {

// Collective. Saves the working records into slot save (skipped when
// negative), then restores them from slot restore (skipped when negative).
void path_point_records(int save, int restore);

// Master: one record of count doubles; save to, then restore from, its slots.
void path_point_record_swap(const char* name, std::int64_t count, int save, int restore);
// Master: the same for a grid record, moved whole by its loader and storer.
void path_point_grid_swap(const char* name, int save, int restore);

} // namespace talvero
