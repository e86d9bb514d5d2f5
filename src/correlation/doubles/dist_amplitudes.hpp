// Four-index doubles quantities as records dealt over the processes by their
// last occupied index: the block of index j lives on process j mod P at slot
// j div P and holds, for every inner index i, one m x m column-major matrix
// X[i, j] (row index paired with i, column index with j). A record may hold
// K copies back to back (copy k starts at double k * slots * L). Every
// operation is collective; scalar factors are taken from the master, and
// scalar results are valid on the master only.
#pragma once

#include "runtime/record_name.hpp"

#include <cstdint>

namespace talvero {

// Number of dealt indices (of nd) that this process owns.
int dist_slots(int nd);

// The block of dealt index j (length L doubles, copy k of a record of nd
// dealt indices) of this process's record; j must be owned.
void dist_block_read(const char* name, int j, std::int64_t L, double* out, int nd = 0, int k = 0);
void dist_block_write(const char* name, int j, std::int64_t L, const double* in, int nd = 0,
                      int k = 0);

// Creates the record of K copies of n blocks m x m per owned index (n
// dealt indices).
void mcscf_dist_amplitude_record_alloc(const char* name, int n, int m, int K);

// Diagnostic listing of a record of n dealt indices whose blocks hold, for
// every inner index i, a rows x cols column-major matrix (copy 0): the
// blocks of all processes gathered on the master, which prints "<name>:"
// and the values as one matrix of rows rows, matrix (i, j) in the columns
// from (j n + i) cols on.
void corr_print_dist_record(const char* name, int n, int rows, int cols);

// X(kx) := c X(kx) + d Y'(ky), Y' = Y or, with flag, 2Y - Y^T per matrix.
// With c = 0 X is not read; with d = 0 Y is not read.
void mcscf_dist_amplitude_combine(const char* X, const char* Y, int kx, int ky, int n, int m,
                                  double c, double d, int flag);

// T := a T + b R / Delta (mode -1) or a T + b R Delta (other modes), with
// Delta = e_a + e_b - e_i - e_j from the orbital energies of record e
// (skipping nc, then n occupied and m virtual). With a = 0 T is not read.
void mcscf_dist_amplitude_update(const char* T, const char* R, const char* e, int nc, int n, int m,
                                 double a, double b, int mode);

// e1 = 1/4 sum (X^T - X)(Y^T - Y), e2 = sum X Y over copies kx, ky.
void mcscf_dist_amplitude_dot(const char* X, const char* Y, double* e1, double* e2, int kx, int ky,
                              int n, int m);

} // namespace talvero

namespace talvero {

// The three spin blocks of an unrestricted doubles quantity: alpha-alpha
// (dealt over alpha i, noa blocks nva x nva), beta-beta (dealt over beta,
// nob blocks nvb x nvb) and alpha-beta (dealt over beta k, noa blocks
// nva x nvb, rows paired with the alpha index).
struct dist_spin_records {
  record_name<double> aa;
  record_name<double> bb;
  record_name<double> ab;
};
struct dist_spin_sizes {
  int noa, nob, nva, nvb;
};

// T := a T + b R / Delta (mode -1) or a T + b R Delta in the three blocks,
// Delta from the alpha (ea) and beta (eb) orbital energies after nc core
// orbitals. Missing T records are created.
void mcscf_dist_amplitude_update_open(const dist_spin_records& T, const dist_spin_records& R,
                                      double a, double b, const char* ea, const char* eb, int nc,
                                      const dist_spin_sizes& z, int mode);

// out[0] = 1/4 <Xaa|Yaa>, out[1] = 1/4 <Xbb|Ybb>, out[2] = <Xab|Yab>.
void mcscf_dist_amplitude_dot_open(const dist_spin_records& X, const dist_spin_records& Y,
                                   double out[3], const dist_spin_sizes& z);

} // namespace talvero

namespace talvero {

// The occupied-occupied and virtual-virtual blocks of the one-particle
// density of square records S and T (n occupied, m virtual after nc core
// orbitals): P_oo(i, i') = -1/2 sum [Y_ij . T_i'j + T_ij . Y_i'j] and
// P_vv(a, a') = 1/2 sum [Y_ij(a, .) . T_ij(a', .) + T_ij(a, .) . Y_ij(a', .)]
// with Y = 2S - S^T; written by the master as a packed matrix over all
// nc + n + m orbitals (zero elsewhere) into record out.
void mcscf_cid_one_particle_density(const char* S, const char* T, const char* out, int nc, int n,
                                    int m);

// Pair operations on one same-spin record (dealt n2, n2 blocks v2 x v2)
// and one opposite-spin record (dealt n2, n1 blocks v1 x v2): A := a A + b B
// and G := a G + b H (missing A, G created).
void mcscf_dist_record_axpby_pair(const char* A, const char* G, const char* B, const char* H,
                                  int n1, int n2, double a, double b, int v1, int v2);

// The denominator update of the pair: A with the energies of spin 2 (e2)
// for all indices, G with Delta = e1_v(a) + e2_v(b) - e1_o(i) - e2_o(j);
// missing A, G created.
struct dist_pair_update_args {
  const char* A;
  const char* G;
  const char* B;
  const char* H;
  const char* e1;
  const char* e2;
  double a, b;
  int nc, n1, n2, v1, v2, mode;
};
void mcscf_dist_amplitude_update_pair(const dist_pair_update_args& u);

// e1 = 1/4 sum A1 A2, e2 = 1/2 sum G1 G2 (master).
void mcscf_dist_amplitude_dot_pair(const char* A1, const char* G1, const char* A2, const char* G2,
                                   double* e1, double* e2, int n1, int n2, int v1, int v2);

} // namespace talvero
