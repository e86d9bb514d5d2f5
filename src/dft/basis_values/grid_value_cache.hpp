// Basis-function values on the point blocks of the grid walks, kept from one
// pass over the grid to the next (the SCF passes and response steps walk the
// same blocks with the same basis many times).
//
// The cache is one block of the memory stack, opened by the caller of the
// passes and closed (released with everything taken after it) when they are
// done. A walk asks for its slot by a key (the basis and its cut-off radii,
// the coordinates, the point set, values or values and gradients); a new key
// clears the cache. The walks deal their radial shells (tasks) over the
// processes, and every process keeps the blocks of the tasks it walks, task
// by task, so the values are spread over the processes with the points. An
// entry is used only when its points equal the block's bit for bit, so a
// reused entry holds exactly the values the evaluation would give. Blocks
// that no longer fit are evaluated every time.
#pragma once

#include <cstdint>
#include <vector>

namespace talvero {

struct basis_rec;

// Opens the cache with what the memory stack has left but `reserve` bytes,
// at most this process's share of a fixed bound for all processes together
// (nothing is kept when that is less than 1 MiB). Only the pages the entries
// fill are touched. Every process opens its own; a second open closes the
// first.
void grid_value_cache_open(std::int64_t reserve);

// Releases the cache block (and every block taken after it).
void grid_value_cache_close();

// Key of one walk: the fingerprint of basis (shells, exponents,
// coefficients, cut-off radii) and coords (3 natom doubles), point set s and
// gradient. Returns the slot for the walk (two at most, for two keys used in
// turn), or -1 when no cache is open. A key that is neither slot's clears
// the cache.
int grid_value_cache_slot(const basis_rec* basis, const double* coords, int s, int gradient);

// Entry `block` of task `task` (a radial shell of the walk) of the slot when
// its np points (3 np doubles) equal pts: sets *values, *index and returns
// the function count n; else -1.
int grid_value_cache_find(int slot, int task, int block, const double* pts, int np,
                          const double** values, const int** index);

// Appends the block as entry `block` of the task (m values per function,
// m n BFG_BLOCK doubles) when it is the task's next entry, the task is the
// newest of the slot and the block fits. An entry of the task that no
// longer matches (a changed grid) empties the cache first.
void grid_value_cache_add(int slot, int task, int block, const double* pts, int np,
                          const double* values, const int* index, int n, int m);

// The tasks this process walked in the slot's last walk, which the next walk
// of the slot starts from (they hold its kept values); empty without a slot.
std::vector<int>& grid_value_cache_tasks(int slot);

// Bytes held and blocks kept (for reports and tests).
std::int64_t grid_value_cache_bytes();
std::int64_t grid_value_cache_blocks();

} // namespace talvero
