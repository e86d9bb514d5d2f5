// Coupling analysis of a Fock matrix A in a per-atom basis: links of every
// function to its strongest couplings outside its own atom block, coupling
// groups from the link graph, group-wise diagonalisation and the block-
// sparse orbitals built from it; and the pairing of functions by the
// eigenvalues of their 2 x 2 sub-matrices. All routines are serial.
//
// Layouts:
// - off: block offsets of nblk atom blocks (n = off[nblk]); A: packed
//   symmetric n x n, element (i, j), i >= j, at i(i+1)/2 + j;
// - link lists: loff (n+1 ints) and links; the links of function j are
//   links[loff[j] .. loff[j+1]-1], by decreasing |A_kj|;
// - link order: n ints, the functions by ascending g_j (g_j = -(largest
//   |A_kj| outside j's block) when j has links, 0 otherwise), ties in index
//   order;
// - groups: members (n ints) and goff (ngroups+1 ints); the functions of
//   group g are members[goff[g] .. goff[g+1]-1] in breadth-first order; a
//   member position is an index into members;
// - group eigenvectors W: per group of size s, s vectors of length s one
//   after another, groups in order; group eigenvalues: n doubles, those of
//   group g ascending at its member positions;
// - per-block transforms U: one column-major m_b x m_b matrix per block,
//   blocks one after another; column k of U_b belongs to function off[b]+k;
// - orbitals V: n vectors of length n one after another;
// - pair table E: n x n flat; for i > j, E[i n + j] holds the smaller and
//   E[j n + i] the larger eigenvalue of the pair (i, j), E[i n + i] = A_ii;
//   a flat index k stands for the pair (k mod n, k / n).
#pragma once

namespace talvero {

// Links every function j, taken in index order, to the functions k outside
// its block with |A_kj| >= max(f |x_1|, b), x_1 its largest such coupling.
// links, loff and order null: counting only. Otherwise fills links, loff
// and the link order. Returns the number of links.
int oos_coupling_links(const double* A, int* links, int* loff, int* order, const int* off,
                       int nblk, double f, double b);

// For every function in link order: "%3d : %8.4lf :" (function, A_jj) and
// " %3d %7.4lf" (linked function, A_jk) per link.
void oos_coupling_links_print(const double* A, const int* links, const int* loff,
                              const int* order, int n);

// Splits the functions into the groups reachable through the links: each
// still unassigned function, in link order, opens a group that a breadth-
// first walk over its members' links fills. Returns the number of groups,
// or -1 when a link or the link order names a function outside 0 .. n-1.
int oos_coupling_groups(int* members, int* goff, const int* links, const int* loff,
                        const int* order, int n);

// Diagonalises A within every group: eigenvectors into W, eigenvalues into
// the group's member positions.
void oos_group_eigen(const double* A, double* W, double* eigenvalues, const int* members,
                     const int* goff, int ngroups);

// Orbitals V (n = goff[ngroups]): column c is the group eigenvector of the
// member position sorted[c], mapped back through the block transforms U.
void oos_group_vectors_transform(double* V, const double* U, const double* W, const int* off,
                                 const int* members, const int* goff, const int* sorted,
                                 int ngroups);

// As oos_group_vectors_transform without transforms: the members are the
// functions themselves.
void oos_group_vectors_scatter(double* V, const double* W, const int* members, const int* goff,
                               const int* sorted, int ngroups);

// The pair table of A. A pair with equal diagonal values and zero coupling
// has no rotation; both its eigenvalues are the common diagonal value.
// Returns the number of such pairs.
int oos_pair_eigenvalue_table(double* E, const double* A, int n);

// Greedy pairing: the flat indices of E in the order sorted (ascending
// values) pair two still free functions (one function with itself on the
// diagonal); the mirror entry of a pair is recorded again. Every recorded
// pair is printed as " ij = %3d,%3d  e = %9.6lf" and stored in pairs (2 ints
// each, room for n pairs).
void oos_greedy_pairing(const double* E, int* pairs, const int* sorted, int n);

// E[i n + j] = value for every i != j inside one block (n = off[nblk]).
void oos_fill_block_offdiag(double* E, const int* off, int nblk, double value);

} // namespace talvero
