// Re-sorting of the integral-direct orbital-pair block streams (one per
// process, blocks in the order they were computed) into the pair-ordered
// record that the closed-shell pair-energy evaluator reads.
#pragma once

namespace talvero {

// Collective. input: every process's block stream (layout in
// integrals/eri/eri_mo_pairs.hpp) over n orbitals. output: on every process
// the record of mcscf_mp2_energy_pair_blocks (mp2_pair_energies.hpp): the
// header with the per-pair tables summed over all processes, then for each
// orbital i of the process (i mod nproc = rank, ascending) and j = 0 .. n-1
// the blocks of the pair (i, j) and, for j != i, those of (j, i), gathered
// from the streams of all processes. The blocks move in windows of at most
// window_doubles of one process's output (at least one orbital's data).
void lri_local_mp2_pair_blocks(const char* output, const char* input, int n,
                               long long window_doubles = 1LL << 22);

} // namespace talvero
