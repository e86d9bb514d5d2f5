// Closed-shell MP2 pair-energy sums from integral records prepared
// elsewhere: E2 = sum over ordered pairs (i, j) of the active occupied
// orbitals of sum_ab (2 K(a,b) - K(b,a)) K(a,b) / (e_i + e_j - e_a - e_b),
// K(a, b) = (ia|jb), formed as C_v^T X C_v from an AO matrix X of the pair.
// Pairs are dealt by i (process i mod P); every call is collective and the
// sums are complete on the master.
#pragma once

namespace talvero {

// Sparse AO exchange blocks per pair (per process, read in order): two
// 8-byte words, an int32, int32 nblk, int32 offset[nblk + 1] (first function
// of each function block, offset[nblk] = N), int32 blocks[no no] and
// values[no no] (ordered pair (i, j) at i no + j), then the pairs of the
// process (own i ascending, j = 0 .. no-1), each the blocks of (i, j) and,
// for i != j, of (j, i): an 8-byte tag (row block p in bits 0-15, column
// block q in bits 16-31, j' in bits 32-47, i' in bits 48-63) and
// size(p) x size(q) doubles, column-major, of (i' mu|j' nu).
void mcscf_mp2_energy_pair_blocks(const char* pair_record, const char* coef_record,
                                  const char* energy_record, double* result, int nc, int no);

// First-index slabs (first_index_transform.hpp) of the no active occupied
// orbitals; the virtual orbitals are nc+no+ns .. N-1 (ns orbitals between
// skipped).
void mcscf_mp2_energy_half_transformed(const char* slab_record, const char* coef_record,
                                       const char* energy_record, double* result, int nc, int no,
                                       int ns, int N);

// Exchange-type records: slot i div P holds no blocks of N x N doubles,
// block j with (i mu|nu j) at mu + N nu. Virtual orbitals nc+no ..
// nc+no+nv-1; a term goes to e_vv when both virtual indices are below nva,
// to e_vu when one is, else to e_uu.
void mcscf_mp2_energy_virtual_split(const char* pair_record, const char* coef_record,
                                    const char* energy_record, double* e_vv, double* e_vu,
                                    double* e_uu, int N, int nc, int no, int nv, int nva);

} // namespace talvero
