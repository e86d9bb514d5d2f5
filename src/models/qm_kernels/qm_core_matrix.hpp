// One-electron (core) matrix of the QM model over the first function set:
// one-centre levels on the diagonal blocks, two-centre elements between
// atoms, and the field that every neighbour induces in an atom's own block.
// H is packed symmetric over the first-set functions, atom by atom.
#pragma once

#include <string>

#include "models/qm_kernels/qm_two_centre.hpp"
#include "models/qm_params/qm_record.hpp"

namespace talvero {

// First-set function offsets of the atoms (natoms + 1 values, the last is
// nb); an element without parameters stops the run with a message.
int qm_first_set_offsets(const qmdata_rec* q, const int* z, int natoms, int* offsets);

// Zeroes the (L+1)^2 x (n+1)^2 block (column-major) and puts levels[l] on the
// diagonal of every function of shell l <= min(L, n).
void qm_onecentre_block(double* block, const double* levels, int L, int n);
// out[j] = values[l] for the functions j of shell l = 0..L.
void qm_expand_shell_values(double* out, const double* values, int L);

// mode >= 0 everything; -1 without the one-centre levels; < -1 only the
// three-centre terms. Three-centre product terms: "fo" / "fs" (f kind of
// the `m` line) add to the pair block of i and j the paths through every
// third atom k over k's third set ("fo", "fs" records of (j, k) and (i, k),
// per-shell pairs "afo" of i, j and "aof" of k, weights "cf" of k); "uo"
// (u kind) adds to the diagonal block of i the symmetric part of the paths
// through every pair of neighbours ("uo" records, weights "cu" of i); u
// kind 2 the symmetric part of the chain through the neighbours' third
// sets instead. The
// scaled form "fb" multiplies each "fo" path by the pair factor of i and j
// (exponents "aff", cut-off r0(i) + r0(j)). The element forms: "fc" adds
// the three-centre element of the pair (first centre by the orientation
// rule) for every third atom, "uc" that of every pair of neighbours to the
// diagonal block of i.
void qm_build_1e_first(double* H, const double* pos, const int* z, const qmdata_rec* q, int natoms,
                       int mode);

// Packed H of order N1 + N2 over both sets (first-set functions of all
// atoms, then the second-set functions): the first-set, second-by-first
// and second-set builders with the same mode, which together write every
// block.
void qm_build_1e_matrix(double* H, const double* pos, const int* z, const qmdata_rec* q, int natoms, int mode);
// Second-by-first blocks: for every atom pair (j != i) the element of j's
// second set (first centre) and i's first set ("f1b", per-shell pairs
// "af1b" of j and "af0b" of i); on the atom's own block the levels "f1a"
// (rows the second set) and the field of every other atom ("u1b", "au1b"
// and "au0b" of the owner, probe "bu1b" of the neighbour). rect != 0 writes
// the dense N2 x N1 matrix (column-major), rect = 0 the packed H at rows
// N1 + (second-set offset). mode as for the first set; there are no
// three-centre terms, so mode < -1 gives zero blocks.
void qm_build_1e_mixed(double* H, const double* pos, const int* z, const qmdata_rec* q, int natoms, int rect,
                       int mode);
// Second-set blocks of the packed H (after the N1 first-set functions):
// pair elements "f2b" (first centre by the orientation rule, no per-shell
// pairs), levels "f2a" and the neighbours' field "u2b" (scale and
// prefactor 1).
void qm_build_1e_second(double* H, const double* pos, const int* z, const qmdata_rec* q, int natoms, int mode);

// Sparse blocks over a compressed-row atom pattern (col, rowptr; the atom
// itself included): the block of row atom i and column atom b has b's
// functions as rows and i's first-set functions as columns, column-major.
// set 0: b's first set (levels "fa" on the own block, the pair element
// with the first centre by atomic number, the column atom on a tie);
// set > 0: b's second set (levels "f1a", the element "f1b"); set < 0:
// b's third set (a zero own block, the chain link "fo" of i and b). No
// field or three-centre terms.
void qm_build_pair_1e_blocks(double** blocks, const double* pos, const int* z, const qmdata_rec* q, const int* col,
                             const int* rowptr, int set, int natoms);
// Third-set function offsets (natoms + 1 values, counted from 0).
int qm_third_set_offsets(const qmdata_rec* q, const int* z, int natoms, int* offsets);
// Multiplies, in every block of the list (the third-by-first blocks of
// qm_build_pair_1e_blocks with set < 0: b's third-set functions as rows),
// the entries of b's third-set function c by w[c] (c counted over off3).
void qm_scale_third_set_columns(double** blocks, const double* w, const int* off3, const int* off1, const int* col,
                                const int* rowptr, int natoms);
// Adds to the own block of every atom i (the entry of row i whose column
// is i) the field of each neighbour e != i of i's row in the list (nbr,
// nbrptr): mixed 0 the first-set block ("ub"), mixed != 0 the
// second-by-first block ("u1b").
void qm_add_neighbour_onsite(double** blocks, const double* pos, const int* z, const qmdata_rec* q, const int* col,
                             const int* rowptr, const int* nbr, const int* nbrptr, int mixed, int natoms);

// Second-set function offsets (natoms + 1 values, counted from 0).
int qm_second_set_offsets(const qmdata_rec* q, const int* z, int natoms, int* offsets);

// Element arguments of the two-centre one-electron terms, without out,
// order and code. set 0 first by first, 1 second (A) by first (B), 2
// second by second, 3 the chain link "fo" of A's first and B's third set;
// A and B as given (the caller applies the orientation rule).
qm_two_centre_args qm_core_pair_args(const double* pos, const int* z, const qmdata_rec* q, int set, int A, int B);
// The field of atom j in the own block of atom i, in the same sets; the
// neighbour's probe pair is kept in probe[2].
qm_two_centre_args qm_core_field_args(const double* pos, const int* z, const qmdata_rec* q, int set, int i, int j,
                                      double* probe);

// The fault, naming the element and the records (empty when there is none),
// when the set gives an
// element of the molecule no core at all: none of its levels ("fa", or
// "fda" for the plain core of model -1 and the `d` option) is nonzero and
// no pair record ("fb", "fdb") of its type with a type of the molecule is
// (a record with marks counts only when both elements' scale pairs "afb" or
// "afdb" give it a prefactor). The reader's default 0 would leave such an
// atom's levels at 0, uncoupled: degenerate with every other empty core, so
// that the occupied orbitals, and with them far-apart copies, are arbitrary.
std::string qm_core_records_fault(const qmdata_rec* q, const int* z, int natoms, bool plain);

// Packed H of the plain model (the `d` option): levels "fda" on the
// diagonal blocks, two-centre elements "fdb" with the per-shell pairs "afdb"
// between atoms, no field or three-centre terms.
void qm_build_1e_plain(double* H, const double* pos, const int* z, const qmdata_rec* q, int natoms);
// Adds to grad (3 per atom) the nuclear gradient of 2 sum_{i>j} <H_ij, D_ij>
// over the plain model's two-centre blocks; D packed symmetric over the
// first set. Nothing for fewer than two atoms.
void qm_grad_1e_plain(double* grad, const double* D, const double* pos, const int* z, const qmdata_rec* q,
                      int natoms);
// The plain model's two-centre block of atoms A and B (A the row atom; the
// caller applies the orientation rule, the lighter atom first): n_A x n_B,
// column-major; order 1 its three derivatives by the position of A.
void qm_plain_pair_element(double* out, const double* pos, const int* z, const qmdata_rec* q, int A, int B,
                           int order);

// Three-centre terms of the first-set core matrix, one call per term, for
// the builder and the derivative kernels alike. Order 0 writes one block,
// order 1 six (by the first position x, y, z, then by the second), order 2
// the 21 second derivatives (first-first packed, mixed (a of the first, b
// of the second) at 6 + 3b + a, second-second packed); the third position
// takes minus the sum (translation). Number of blocks of an order:
int qm_core_term_blocks(int order);
// Pair block of A (rows) and B (columns), A by the orientation rule,
// through the third atom k ("fc"); positions A, B, k.
void qm_core_pair_element(double* out, const double* pos, const int* z, const qmdata_rec* q, int A, int B, int k,
                          int order);
// Pair block with rows j and columns i through the third atom k ("fo",
// "fs", "fb" by the f kind); positions j, i, k.
void qm_core_pair_product(double* out, const double* pos, const int* z, const qmdata_rec* q, int i, int j, int k,
                          int order);
// Diagonal block of atom i through its neighbours j and k, by the u kind
// of the `m` line: 3 the element ("uc"), 2 the chain through the two
// neighbours' third sets ("us" links to i, "so" between them), every other
// nonzero kind the product over i's third set ("uo", weights "cu"). The
// blocks are symmetric; first and second receive the neighbours in the
// order of the derivative positions (i is the third).
void qm_core_field_term(double* out, const double* pos, const int* z, const qmdata_rec* q, int i, int j, int k,
                        int order, int& first, int& second);

// Adds to grad the nuclear gradient of the three-centre product terms of
// the first-set core matrix contracted with D (packed, as the core
// gradient uses it: pair blocks twice, diagonal blocks once).
void qm_three_centre_core_gradient(double* grad, const double* D, const double* pos, const int* z,
                                   const qmdata_rec* q, int natoms);

} // namespace talvero
