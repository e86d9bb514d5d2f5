// Re-sorting of the integral-direct orbital-pair block streams (one per
// process, blocks in the order they were computed) into the pair-ordered
// record that the closed-shell pair-energy evaluator reads.
#pragma once

namespace talvero {

// Record format `lri_pair_integral_rec` (per process; the block stream of
// integrals/eri/eri_mo_pairs.hpp): int64 block count B, int64 value count,
// int32 largest block, int32 shell count nb, int32 shell offsets (nb + 1),
// int32 blocks and values per orbital pair (n^2 each), then B blocks, each
// an 8-byte header word (bits 0-15 shell P, 16-31 shell Q, 32-47 orbital k,
// 48-63 orbital l) followed by its values, the function of P fastest.

// Prints every value of the blocks in the first count doubles of buffer,
// one line " %2d %2d %2d %2d %12.8lf" per value in storage order: for the
// value at function mu of shell P and nu of shell Q of block (P, Q, k, l)
// the line holds (mu, nu, k, l) when k < l, (nu, mu, l, k) when l < k and
// (min, max of mu and nu, k, l) when k = l.
void lri_print_pair_block_values(const double* buffer, const int* shell_offsets, long long count);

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
