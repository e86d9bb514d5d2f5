// Explicit occupations of determinants: comparison of two occupation lists
// for the Slater-Condon rules, the occupation lists and pair occupations of
// one block of the level-truncated space, and the listings of CI vectors as
// occupation pictures.
#pragma once

namespace talvero {

// Compare two ascending occupation lists of count orbitals. Holes are the
// orbitals only in list1, particles those only in list2 (both ascending); the
// sign is (-1)^(sum of hole positions in list1 + particle positions in
// list2), the sign of the replacement between the two ordered determinants.
// Returns 0, 1 or 2 differences, or 3 as soon as a third is found (then the
// sign is not written). holes and particles need room for two ints.
int dci_occ_compare_upto_double(const int* list1, const int* list2, int* holes, int* particles,
                                int* sign_out, int count);
// Any number of differences; holes and particles need room for count ints.
int dci_occ_compare_unbounded(const int* list1, const int* list2, int* holes, int* particles,
                              int* sign_out, int count);
// The same result by searching, through out-parameters.
void dci_occ_compare_general(const int* list1, const int* list2, int* holes, int* particles,
                             int* k_out, int* sign_out, int count);

// Master only. For every determinant of block (p, q), in storage order, its
// alpha list then its beta list (reference orbitals with the k-th hole
// replaced by the k-th particle, in place, not sorted): (na + nb) ints each.
void dci_block_occupation_lists(int* out, int na, int nb, int n, int p, int q);

// The occupation lists of every determinant of the level-truncated space
// (excitation limit K; a negative K is the full space), in storage order,
// max(1, na + nb) ints each, written by the master to record name; count
// becomes the determinant count on every process. With na or nb outside
// 0..n the space is empty: count 0 and a record of one int.
void dci_write_occupation_table(const char* name, int* count, int na, int nb, int n, int K);

// Master only. Adds c^2 of every determinant of block (p, q) to the packed
// same-spin pair occupations (diagonal included) and to the n x n alpha-beta
// ones (alpha i, beta j at n j + i).
void dci_block_pair_occupations(const double* block, double* pair_alpha, double* pair_beta,
                                double* pair_alpha_beta, int na, int nb, int n, int p, int q);

// Prints the determinants of the full space whose largest coefficient over
// the M vectors (vector k at k F) is at least threshold in magnitude, one line
// each with its picture ('.' empty, '+' alpha, '-' beta, '*' both).
void dci_full_print_vectors(const double* coefficients, const double* energies, int na, int nb,
                            int n, int M, double threshold);

// Master only. Prints the determinants of block (p, q) of one vector whose
// coefficient is at least threshold in magnitude, with 0/1 pictures per spin.
void dci_print_ci_block(const double* block, int na, int nb, int n, int p, int q,
                        double threshold);

} // namespace talvero
