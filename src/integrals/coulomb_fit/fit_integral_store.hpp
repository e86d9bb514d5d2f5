// Three-centre Coulomb integrals (mn|P) of the fitted Coulomb builds kept in
// memory. The SCF loops call the fit projection and the fitted Coulomb matrix
// with the same bases many times; with the integrals of its atom rows stored,
// each process forms both as plain products instead of recomputing the
// primitive integrals every time.
//
// A store is one block of the memory stack, opened by the caller of the
// builds and closed (released with everything taken after it) when they are
// done. Each process keeps the atom blocks it owns in the builds
// (int2e_coulomb_fit_block_owners): for every such block (j, i), j <= i,
// whose pair list is not empty, nfit blocks of nf(j) x nf(i) values
// (column-major), one per fit function in the fit basis order. A process whose rows do not fit keeps
// nothing and its builds recompute; the processes need not agree, the
// messages of the builds are the same either way.
#pragma once

#include <cstdint>
#include <vector>

namespace talvero {

struct basis_rec;

// The process that works on atom block (j, i), j <= i, of the fitted
// Coulomb builds and keeps its integrals, at entry i natom + j: the blocks
// dealt by size nf(i) nf(j), the largest first, each to the process with the
// least work so far (ties to the lowest rank, equal sizes in (i, j) order),
// the same on every process.
std::vector<int> int2e_coulomb_fit_block_owners(const basis_rec* orbital);

// Fills a store for the plain Coulomb operator of the orbital and fit basis
// at screening threshold thr when it fits into what the memory stack has
// left but `reserve` bytes; otherwise keeps nothing. Returns the bytes kept.
// Two stores (two thresholds) may be open at once. Collective (every
// process calls it; each decides for itself whether its rows fit).
std::int64_t int2e_coulomb_fit_store_open(const basis_rec* orbital, const basis_rec* fit,
                                          double thr, std::int64_t reserve);

// Releases every store block (and every block taken after them).
void int2e_coulomb_fit_store_close();

// The store that holds this process's rows for these bases (the same records
// with the same coordinates and function counts), operator (w <= 0) and
// threshold, or -1.
int int2e_coulomb_fit_store_find(const basis_rec* orbital, const basis_rec* fit, double w,
                                 double thr);

// Integrals of atom block (j, i) of a row this process owns in store `slot`
// (nfit blocks of nf(j) x nf(i)), null for a block whose pair list is empty.
const double* int2e_coulomb_fit_store_block(int slot, int i, int j);

// Coulomb matrices of a stored block b (nfit blocks of size values): out
// (n blocks of size) = sum_P c_P b_P for the n fit vectors c (nfit each).
void int2e_coulomb_fit_store_jblock(const double* b, const double* c, double* out,
                                    std::int64_t size, int nfit, int n);

// Projection of n density blocks dens (size values each) on a stored block:
// d_P += b_P . dens for the n vectors d (nfit each).
void int2e_coulomb_fit_store_project(const double* b, const double* dens, double* d,
                                     std::int64_t size, int nfit, int n);

} // namespace talvero
