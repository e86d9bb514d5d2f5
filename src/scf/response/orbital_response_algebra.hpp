// Record operations on orbital-rotation vectors for the response solvers:
// first-order densities from rotation amplitudes, right-hand sides of the
// coupled-perturbed equations, restricted open-shell orbital-Hessian
// products, pairwise dot and trace matrices, and a solver of two coupled
// Sylvester equations with its response matrices.
//
// The conventions are those of scf_step_algebra.hpp: every process calls
// each operation with the same counts; the master reads the records, every
// product is the collective mat_mult, the master does the element-wise work
// and writes the results; record names matter on the master only.
//
// Orbital records are n x n column-major (scf_records.hpp). Within a window
// starting at column `first` the sets are closed (c columns), open (s) and
// virtual (v), in this order, or occupied (o) and virtual (v = n - o) in the
// closed-shell operations; C_c, C_s, C_v, C_o are those column blocks.
// Restricted open-shell rotation vectors hold Z1 (s x c), Z2 (v x c) and
// Z3 (v x s) in this order, each column-major. Lists of items: item k at
// element offset first + k stride, except packed n x n matrix lists, whose
// item k starts at element k n(n+1)/2.
#pragma once
#include "runtime/record_name.hpp"

namespace talvero {

// Z1 = D_s^T C_c - C_s^T D_c, Z2 = D_v^T C_c - C_v^T D_c,
// Z3 = D_v^T C_s - C_v^T D_s for two orbital sets C and D (same window),
// written as one restricted open-shell vector.
void scf_orbital_difference_blocks(const char* out_rec, const char* C_rec, const char* D_rec,
                                   int n, int first, int c, int s, int v);

// Packed first-order spin densities of a restricted open-shell vector:
// Pa = x (C_v Z2 C_c^T + C_v Z3 C_s^T + transposes),
// Pb = x (C_v Z2 C_c^T + C_s Z1 C_c^T + transposes).
void scf_rohf_response_densities(const char* Pa_rec, const char* Pb_rec, const char* C_rec,
                                 const char* Z_rec, int n, int first, double x, int c, int s,
                                 int v);

// Closed shell: D_k = C_v Z_k C_o^T + C_o Z_k^T C_v^T (packed list in D_rec)
// for the count virtual x occupied vectors Z_k of Z_rec; C_rec holds all n
// columns.
void scf_response_densities(const char* D_rec, const char* C_rec, const char* Z_rec, int first,
                            int stride, int n, int o, int count);

// The packed diagonal matrix with diagonal v_k / 2 (n values of v_rec).
void scf_half_diagonal_matrix(const char* P_rec, const char* v_rec, int n);

// P (packed count x count, read and written back): for l <= k,
// P_kl += x (X_l . Y_k + X_k . Y_l), X_k and Y_k vectors of e c doubles.
void scf_pair_dot_matrix(const char* P_rec, const char* X_rec, const char* Y_rec, int first,
                         int stride, int c, double x, int e, int count);

// As scf_pair_dot_matrix for packed n x n matrices A_k and B_k, subtracting:
// P_kl -= x (Tr(A_k B_l) + Tr(A_l B_k)).
void scf_pair_trace_matrix(const char* P_rec, const char* A_rec, const char* B_rec, int first,
                           int stride, int n, double x, int count);

// Closed-shell right-hand sides for count perturbations with X_k, Y_k items
// of the packed lists X_rec, Y_rec and the o occupied orbital energies e of
// eo_rec: VO_k = C_v^T X_k C_o - C_v^T Y_k C_o diag(e) (v x o);
// OO_k = C_o^T X_k C_o - 1/2 (e_i + e_j) SOO_k and SOO_k = C_o^T Y_k C_o,
// packed o x o. VO items at vo_first + k vo_stride, OO and SOO items at
// oo_first + k oo_stride.
void scf_cphf_rhs_blocks(record_name<double> VO_rec, record_name<double> OO_rec, record_name<double> SOO_rec,
                         record_name<double> X_rec, record_name<double> Y_rec, record_name<double> C_rec,
                         record_name<double> eo_rec, int vo_first, int oo_first, int vo_stride,
                         int oo_stride, int n, int o, int count);

// VO_k += C_v^T X_k C_o and OO_k += 1/2 C_o^T X_k C_o (packed), items as in
// scf_cphf_rhs_blocks.
void scf_mo_blocks_accumulate(const char* VO_rec, const char* OO_rec, const char* X_rec,
                              const char* C_rec, int vo_first, int oo_first, int vo_stride,
                              int oo_stride, int n, int o, int count);

// Adds to a restricted open-shell vector: Z1 += C_s^T B C_c,
// Z2 += C_v^T (A + B) C_c, Z3 += C_v^T A C_s (A, B packed).
void scf_rohf_mo_blocks_accumulate(const char* R_rec, const char* A_rec, const char* B_rec,
                                   const char* C_rec, int n, int first, int c, int s, int v);

// out_k = C_v^T X_k C_o + (e_a - e_i) W_k element-wise, X_k item k of the
// packed list X_rec, W_k and out_k at first + k stride, e the n orbital
// energies of e_rec. The previous content of out_rec is not used.
void scf_vo_block_with_energy_diff(record_name<double> out_rec, record_name<double> W_rec, record_name<double> X_rec,
                                   record_name<double> C_rec, record_name<double> e_rec, int first, int stride,
                                   int n, int o, int count);

// R_k = -C_o Z_k C_o^T (packed list in out_rec) for the packed o x o items
// Z_k of Z_rec; C_rec holds the n x o occupied block.
void scf_occ_block_back_transform(const char* out_rec, const char* C_rec, const char* Z_rec,
                                  int first, int stride, int n, int o, int count);

// Master only. Z1 / (e_t - e_k), Z2 / (e_a - e_k) / 2, Z3 / (e_a - e_t),
// then times x; the c + s + v energies from element e_first of e_rec. No
// level shift: a zero difference gives an infinite element.
void scf_rohf_divide_energy_diff(const char* out_rec, const char* R_rec, const char* e_rec,
                                 int e_first, int c, int s, double x, int v);

// Restricted open-shell orbital-Hessian product of the vector of R_rec with
// the packed Fock matrices X (alpha) and Y (beta); F = X + Y,
// M1 = C_s^T (X + Y/2) C_c, M2 = C_v^T (X/2 + Y) C_s, N = C_v^T (X - Y) C_c:
//   Z1' = C_s^T Y C_s Z1 - Z1 C_c^T Y C_c - 1/2 Z3^T N + M2^T Z2
//   Z2' = C_v^T F C_v Z2 - Z2 C_c^T F C_c - Z3 M1 + M2 Z1
//   Z3' = C_v^T X C_v Z3 - Z3 C_s^T X C_s - 1/2 N Z1^T - Z2 M1^T
void scf_rohf_hessian_fock_product(record_name<double> out_rec, record_name<double> R_rec, record_name<double> X_rec,
                                   record_name<double> Y_rec, record_name<double> C_rec, int n, int first, int c,
                                   int s, int v);

// Adds to the window of C_rec, with B the same window of B_rec and X, Y
// packed: C_c += x ((X + Y) B_v Z2 + Y B_s Z1),
// C_s += x (X B_v Z3 + Y B_c Z1^T), C_v += x ((X + Y) B_c Z2^T + X B_s Z3^T).
void scf_rohf_orbital_derivative_accumulate(record_name<double> C_rec, record_name<double> B_rec,
                                            record_name<double> Z_rec, record_name<double> X_rec,
                                            record_name<double> Y_rec, int n, double x, int first, int c,
                                            int s, int v);

// Two Sylvester equations and their response matrices. The window of C_rec
// from column `first` holds set 1 (columns 0 .. m1-1), set 2 (m1 .. m1+m2-1),
// unused columns up to nv_start-1 and the virtual set V (nv_start ..
// n-first-1). With A, B packed and P = (A + B)/2:
//   S X1 - X1 H1 = -R1, S X2 - X2 H2 = -R2 with S = C_V^T P C_V,
//   H1 = C_1^T P C_1, R1 = C_V^T P C_1, H2 = C_2^T A C_2, R2 = C_V^T A C_2
// solved by the preconditioned conjugate-gradient Sylvester solver
// (largest residual 1e-10, at most 64 iterations; a solve that misses the
// tolerance stops the run as not converged); e1 = 2 X1 . R1 and
// e2 = X2 . R2 (every process gets them);
//   P_out = C_V X1 C_1^T + C_1 X1^T C_V^T - C_1 X1^T X1 C_1^T
//           + C_V (X1 X1^T + 1/2 X2 X2^T) C_V^T
//   A_out = C_V X2 C_2^T + C_2 X2^T C_V^T - C_2 X2^T X2 C_2^T + P_out
// and W (n x (n - first), written at column `first` of W_out_rec): set 1
// 4 P C_V X1 - 4 P C_1 X1^T X1; set 2 2 A C_V X2 - 2 A C_2 X2^T X2; unused
// columns 0; virtual 2 P C_V (2 X1 X1^T + X2 X2^T) + 4 P C_1 X1^T
// + 2 A C_2 X2^T.
void scf_orbital_response_solve(record_name<double> A_rec, record_name<double> B_rec, record_name<double> C_rec,
                                record_name<double> A_out_rec, record_name<double> P_out_rec,
                                record_name<double> W_out_rec, double* e1, double* e2, int n, int first,
                                int nv_start, int m1, int m2);

} // namespace talvero
