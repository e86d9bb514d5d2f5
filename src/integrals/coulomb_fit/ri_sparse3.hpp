// Sparse three-index fit records (`ri_sparse3_rec`): the three-centre
// integrals (m n|P) of the rows a process owns, as a layout record (int32)
// and a value record (doubles) in its own scratch store, with the readers
// of the fitted Coulomb build.
//
// Layout record: nS, nSf, the orbital shell offsets (nS + 1), the fit shell
// offsets (nSf + 1), nRows, the row shells (nS slots, the first nRows
// used), then per row nA, listA (nS slots), nB, listB (nSf slots): the
// listed partner shells and fit shells, increasing. Exactly
// 5 + 2 nS + nSf + nRows (nS + nSf + 2) int32.
// Value record: per row, per function c of the row shell, a block of
// NA x NB doubles (NA, NB the functions of the listed shells), fit function
// fastest: element (j, P) is (c j|P).
//
// Rows: all shells of the atoms dealt to the process (each atom to the
// process with the smallest function-pair count so far), increasing. A
// partner shell is listed when some |(c j|P)| > threshold, a fit shell when
// one of its functions passes that test with a listed partner; the stored
// block is the full product of the listed shells. Both orders of a shell
// pair are stored (row m lists n and row n lists m).
#pragma once

#include <cstdint>

namespace talvero {

struct basis_rec;

// Collective: every process writes its own pair of records (created with
// their exact sizes; existing records of those names must have them).
// Primitive screening at 0.001 threshold. Returns this process's count of
// stored integrals.
std::int64_t ri_sparse3_write(const char* layout_rec, const char* value_rec,
                              const basis_rec* orbital, const basis_rec* fit, double threshold);

// Collective. gamma_k,P = sum_mn (P|mn) D_k,mn for c packed densities
// (master's record, c N(N+1)/2 doubles); the master writes c fit vectors of
// M doubles.
void ri_fit_density_projection(const char* layout_rec, const char* value_rec,
                               const char* density_rec, const char* fit_vector_rec, int c);

// Collective. J_k,mn = sum_P (mn|P) d_k,P for c fit vectors (master's
// record); the master writes c packed Coulomb matrices.
void ri_coulomb_from_fit_vectors(const char* layout_rec, const char* value_rec,
                                 const char* coulomb_rec, const char* fit_vector_rec, int c);

// The same for one vector (the output record first).
void ri_coulomb_from_one_fit_vector(const char* coulomb_rec, const char* layout_rec,
                                    const char* value_rec, const char* fit_vector_rec);

// Collective: the master writes the dense array, (ij|P) for j <= i at
// (i(i+1)/2 + j) M + P, M N(N+1)/2 doubles (zeros where nothing is stored).
void ri_sparse3_expand(const char* layout_rec, const char* value_rec, const char* output_rec);

} // namespace talvero
