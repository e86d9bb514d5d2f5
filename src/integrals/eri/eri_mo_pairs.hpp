// Integral-direct orbital-pair blocks (i a|j b) = sum over k, l of
// c_ki c_lj (k a|l b) for a range of n orbitals and every pair of atomic
// shells (a, b), a >= b, written per process as the block stream that the
// MP2 pair sort reads.
//
// Record layout (per process): int64 item count, int64 value count, int32
// largest block size A^2, int32 shell count nsh, int32 first function of
// each shell (nsh + 1), int32 items per orbital pair (n^2, pair (i, j) at
// i n + j), int32 values per orbital pair (n^2), then the items back to
// back: an 8-byte tag (shell b in bits 0-15, shell a in 16-31, orbital j
// in 32-47, orbital i in 48-63, orbitals counted from the first of the
// range) and nf(a) nf(b) doubles (i a|j b), function of a slow, b fast.
#pragma once

#include <cstdint>

namespace talvero {

struct basis_rec;

struct eri_mo_pair_args {
  const int* owner = nullptr;            // per packed atom pair A >= B: process, or -1
  std::int64_t* item_counts = nullptr;   // nproc + 1; this process's entry is added to
  std::int64_t* value_counts = nullptr;  // nproc + 1
  int n = 0;                             // orbitals of the range
};

// Bytes of the record header for nsh shells and n orbitals.
std::int64_t int2e_mo_pair_header_bytes(int nsh, int n);

// Writes this process's record (allocated by the caller with room for the
// header and every item it keeps). coef: nfunc x n, one row of n
// coefficients per basis function; Q: packed shell-pair estimates. Quartets
// with Q(k,a) Q(l,b) <= thr are skipped; an item is kept when its largest
// |value| exceeds thr. Not collective.
void int2e_eri_mo_pair_transform(const char* name, const basis_rec* basis, const double* coef,
                                 const double* Q, double thr, const eri_mo_pair_args& a);

// T[a fn][b fn][k fn][j] += sum over l fn of block[k fn][a fn][l fn][b fn] c[l fn][j]:
// T of one shell k (rows of N n doubles per (a fn, b fn) pair, k fn at
// offset k0 n), block as the pair-list kernel gives it for lists (k, a) and
// (l, b), crow the coefficient rows of the functions of l.
void int2e_mo_transform_index4(double* T, const double* block, const double* crow, int nl, int nb,
                               int nk, int na, int n, std::int64_t row);

// V[a fn][b fn] (n x n, j fastest) = sum over all basis functions k of
// c[k][i] T[a fn][b fn][k][j], for every (a fn, b fn) pair of the shell pair.
void int2e_mo_transform_index3(double* V, const double* T, const double* coef, int nab, int nfunc,
                               int n);

} // namespace talvero
