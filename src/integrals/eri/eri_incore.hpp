// All electron-repulsion integrals of a small basis in one in-core array,
// for the single-process in-core drivers.
#pragma once

namespace talvero {

struct basis_rec;

// out: with F = nf(nf+1)/2, F(F+1)/2 doubles, zeroed and filled: (mn|ls)
// with m >= n, l >= s and pq = m(m+1)/2 + n >= rs = l(l+1)/2 + s at
// pq(pq+1)/2 + rs (plain integrals, no weights). Shell-pair lists are built
// with threshold 1e-4 times tighter than the quartets' primitive cut
// `threshold`. One process only: with more, the run stops with a message.
// Timer "Two-Electron Integrals" (started and stopped).
void int2e_eri_full_incore(const basis_rec* basis, double* out, double threshold);
// Every process: the stop of int2e_eri_full_incore on more than one
// process, for a caller that builds the array on the master alone (the
// master says why).
void int2e_eri_incore_require_one_process();

} // namespace talvero
