// Pair-block algebra of the local MP2 over localised orbitals: every
// ordered pair (i, j) of active occupied orbitals holds one square block
// over its pair domain D_ij = D_i u D_j (ascending virtual orbitals), stored
// by the process that holds j.
//
// Pair layout (`lri_pair_layout_rec`, int32, every process its own): N_o,
// N_local, W, items[N_local] (the j held here, in block order), domain
// sizes[N_o], domain lists[N_o x W] (ascending, -1 after the last entry
// when shorter), block offsets[N_o N_local + 1] in doubles; the block of
// (i, items[p]) starts at offsets[i + p N_o] and has n_ij^2 doubles,
// column-major, element (r, s) for virtual r of D_ij at orbital i and s at j.
//
// Paired inner product <X, Y>~ = sum over pairs, r, s of
// X(r, s) (2 Y(r, s) - Y(s, r)), summed onto the master.
//
// Packed matrices hold (p, q), p >= q, at p(p+1)/2 + q.
#pragma once
#include "runtime/record_name.hpp"

#include <cstdint>
#include <vector>

namespace talvero {

struct lri_pair_layout {
  int No = 0, Nl = 0, W = 0;
  std::vector<int> items, dsize, dlist;
  std::vector<std::int64_t> off;
  // Pair domain of (i, j) into out (room for 2 W); returns its length.
  int pair_domain(int i, int j, int* out) const;
};
lri_pair_layout lri_read_pair_layout(const char* name);

// Packed index of (p, q) in either order.
inline std::int64_t lri_pk(std::int64_t p, std::int64_t q) {
  return p >= q ? p * (p + 1) / 2 + q : q * (q + 1) / 2 + p;
}

// Collective: the master reads n doubles of a record; every process receives them.
std::vector<double> lri_read_shared(const char* name, std::int64_t n);

// The n x n block of pair (i, items[p]) of a pair record (nothing when n = 0).
void lri_read_pair_block(const char* rec, const lri_pair_layout& L, int i, int p, double* b,
                         int n);
// The same block for reading only: in place when the scratch store is held
// in memory, else read into buf (n x n doubles); valid until the next write
// of the record.
const double* lri_view_pair_block(const char* rec, const lri_pair_layout& L, int i, int p,
                                  double* buf, int n);
void lri_write_pair_block(const char* rec, const lri_pair_layout& L, int i, int p,
                          const double* b, int n);

// Coupling lists of the occupied Fock matrix Fo (packed No x No): for every
// k, each o (k included) with |F_ko| >= threshold, ascending.
std::vector<std::vector<int>> lri_fock_coupling_lists(const std::vector<double>& Fo, int No,
                                                      double threshold);

// For one held orbital j: D[i] := pair domain of (i, j) and Y[i] := a zero
// block of its size, for every i < N_o.
void lri_pair_domains_with_blocks(const lri_pair_layout& L, int j,
                                  std::vector<std::vector<int>>& D,
                                  std::vector<std::vector<double>>& Y);
// Largest block of the layout (doubles).
std::int64_t lri_largest_pair_block(const lri_pair_layout& L);

// out := the packed n x n sub-matrix of the packed matrix over the ascending
// indices of list: out[r(r+1)/2 + c] = packed[list[r](list[r]+1)/2 + list[c]].
void lri_packed_submatrix_by_index(const double* packed, double* out, const int* list, int n);

// out := the segments vector[off[b] .. off[b+1]-1] of the listed blocks b,
// one after the other (out has room for them).
void lri_gather_block_segments(const double* vector, double* out, const int* off,
                               const int* blocks, int nblocks);

// Y (ny x ny, column-major) += c X (nx x nx) over the entries whose row and
// column indices occur in both ascending lists (matched by value); nothing
// else of Y changes.
void ri_project_add_block(double* Y, const double* X, const int* list_y, const int* list_x,
                          int ny, int nx, double c);

// Writes the layout record (exact size).
void lri_write_pair_layout(const char* name, const lri_pair_layout& L);

// Collective: out = B^T A B, packed n x n, with A the packed nbf x nbf
// matrix of ao_matrix and B the columns first .. first+n-1 of the
// coefficient record (master reads and writes).
void lri_mo_block_transform(const char* out, const char* ao_matrix, const char* coefficients,
                            int nbf, int first, int n);

// Master only: E(v, o) = K(v, o)^2 / (F_vv - F_oo) from the estimates
// (V values per occupied orbital) and the Fock diagonals; the domain of o is
// the ascending v with E >= threshold (or E not comparable, 0/0). Writes the domain record (N_o sizes,
// then N_o lists of V slots closed by -1) and prints the counts and lists.
void lri_select_virtual_domains(const char* estimates, const char* foo, const char* fvv,
                                const char* domains, int No, int V, double threshold);

// Collective: y := b y + a x block by block (y created when missing).
void lri_pair_blocks_axpby(const char* y, const char* x, const char* layout, double a, double b);

// Collective: *result := <x, y>~ on the master (other processes untouched).
void lri_pair_blocks_dot(const char* x, const char* y, const char* layout, double* result);

// Collective: x := b x + a g / (F_rr + F_ss - F_ii - F_jj) elementwise.
void lri_pair_blocks_precondition(record_name<double> x, record_name<double> g, record_name<int> layout,
                                  record_name<double> foo, record_name<double> fvv, double a, double b);

// Collective: y := -2 sum_k F_ik P_ij(x_kj) over |F_ik| >= threshold,
// P_ij the projection from D_kj onto D_ij (overwrites y).
void lri_pair_blocks_occupied_coupling(const char* y, const char* x, const char* layout,
                                       const char* foo, double threshold);

// Collective: y := y + F x + x F with F the virtual Fock matrix on D_ij.
void lri_pair_blocks_add_virtual_fock(const char* y, const char* x, const char* layout,
                                      const char* fvv);

// Collective: y_ij := (y_ij + y_ji^T) / 2 and y_ji := y_ij^T for every pair,
// across processes where the two blocks live apart.
void lri_pair_blocks_symmetrize(const char* y, const char* layout);

// Collective: one steepest-descent update of the pair amplitudes after the
// step X and its image Y under the pair equations are formed. Symmetrises Y,
// takes the exact line step along X, updates T and the gradient G, and on
// the master stores the Hylleraas energy <T, R + G>~ in *energy and prints
// the iteration line. Returns true on every process once |<X, G>~| < conv^2.
bool lri_pair_descent_update(const char* layout, int it, double conv, double* energy);

} // namespace talvero
