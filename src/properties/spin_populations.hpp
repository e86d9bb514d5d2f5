// Orbital-level analyses over named records: Mulliken-type orbital
// populations per atom, orbital domains and the reordering of a block of
// (localised) orbitals by their population on the first basis functions.
// The expectation value of S^2 is in scf/hf/spin_squared.hpp.
//
// The record-level entries are collective (they use the parallel matrix
// multiply): every process calls them with the same arguments; only the
// master reads and writes records, sums and prints. Overlap and metric
// records are packed symmetric m x m; orbital records hold columns of m
// doubles; first-function records hold nat + 1 ints (the first function of
// each atom, then m). Population tables are nat x count, column-major.
#pragma once

#include <vector>

namespace talvero {

// Populations of the count orbitals starting at column first on each atom,
// printed after "pop:" as nat rows by count columns. mode 0: Mulliken
// sum of X(mu,i) (S X)(mu,i); nonzero: sum of (S X)(mu,i)^2.
void prop_orbital_atom_populations(const char* overlap_rec, const char* orbital_rec,
                                   const char* first_function_rec, int nat, int m, int first,
                                   int count, int mode);

// out(a, i) = sum over the functions mu of atom a of X(mu, i) SX(mu, i) for
// count columns of length m (out is nat x count, column-major). Passing SX
// for X gives the squared-projection form. No records, no messages.
void prop_atom_populations_kernel(double* out, const double* SX, const double* X,
                                  const int* first_function, int m, int count, int nat);

// For each orbital of the block, the atoms whose squared projection reaches
// factor times the orbital's largest one. Writes to domain_rec the count
// atom numbers k_i, then count x nat atom lists (0-based, increasing, the
// rest 0), and prints "Qro:" and "kro:".
void prop_orbital_atom_domains(const char* overlap_rec, const char* orbital_rec,
                               const char* first_function_rec, const char* domain_rec, int m,
                               int first, int count, int nat, double factor);

// Reorders the count orbitals from column first by decreasing population
// on the first N basis functions (metric M) and writes them back in place;
// prints "N=%d, M=%d", "pop:" and the sorted populations. Returns the
// populations in the new order on the master (empty elsewhere).
std::vector<double> prop_local_orbital_populations(const char* metric_rec,
                                                   const char* orbital_rec, int m, int N,
                                                   int first, int count);

} // namespace talvero
