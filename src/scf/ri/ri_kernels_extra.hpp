// Density-fitting kernels outside the task flow: distributed contractions
// of a four-index record with broadcast three-index records, an iterative
// fit of three-index amplitudes with its energy, direction and Hessian-
// vector kernels, a block significance mask, mask-to-list conversion and a
// four-index outer product. Matrices are column-major (a x m: a rows).
#pragma once

namespace talvero {

// Record names and factors of the distributed contractions. A distributed
// record of n blocks holds block i on process i mod nprocs at block
// position i div nprocs. Every process reads the old output blocks it owns
// and scales them by beta (beta == 0: nothing is read and a missing output
// record is created with the process's share), accumulates alpha times the
// products of the R blocks it owns with the broadcast inputs (each input
// block read by its owner and broadcast), and then each output block is
// summed onto its owner, which writes it. Collective; alpha and beta are
// the master's.
struct ri_dist_contraction {
  const char* R;   // four-index record
  const char* X;   // first broadcast input
  const char* W;   // second broadcast input (not read by ri_dist_contract_sym)
  const char* Y1;  // first output
  const char* Y2;  // second output (not written by ri_dist_contract_sym)
  double alpha = 1.0, beta = 0.0;
};

// R: n blocks of n slices R_ik (m x n); X, Y1: n blocks a x n; W, Y2: n
// blocks a x m. Y2_k += alpha X_i R_ik^T, Y1_i += alpha W_k R_ik.
void ri_dist_contract_mn(const ri_dist_contraction& c, int n, int m, int a);

// R: p blocks R_i (s^2 x p); X (called B): p blocks a x p; W: s blocks a x s
// taken together as a x s^2; Y1: p blocks a x p; Y2: s blocks a x s
// (together a x s^2). Y2 += alpha B_i R_i^T, Y1_i += alpha W R_i.
void ri_dist_contract_pair(const ri_dist_contraction& c, int p, int s, int a);

// R: n blocks of n slices R_ij (o x o); X, Y1: n blocks a x o.
// Y_j += alpha X_i R_ij^T, Y_i += alpha X_j R_ij.
void ri_dist_contract_sym(const ri_dist_contraction& c, int n, int o, int a);

// R: q blocks of p slices R_jk (p x p); X, Y1: q blocks a x p; W, Y2: p
// blocks a x p. Y2_k += alpha X_j R_jk^T, Y1_j += alpha W_k R_jk. Y1 starts
// from beta times its old blocks, Y2 from its old blocks unscaled (zero
// when beta == 0).
void ri_dist_contract_cube(const ri_dist_contraction& c, int q, int p, int a);

// Amplitude fit: A (b x b), B (r x r), X and G hold a blocks of r x b,
// also read as (r b) x a matrices whose column i is block i.
//
// W_i = B G_i - G_i A, S = G^T G; returns Eab = 2 <G^T W, S> - 2 |X^T G|^2
// and writes the gradient g = W S + G (G^T W) - X (X^T G) (a quarter of
// dEab/dG for symmetric A and B) and W.
double ri_pair_fit_energy(const double* A, const double* B, const double* G, const double* X,
                          double* g, double* W, int a, int b, int r);
// x = g S^-1 (S = G^T G inverted through its eigenvalues), then element
// k + r j + r b i of x divided by (B_kk - A_jj) in every block i.
void ri_pair_fit_direction(const double* A, const double* B, const double* G, const double* g,
                           double* x, int a, int b, int r);
// y = W_x S + W (G^T x + x^T G) + x (G^T W) + G (G^T W_x + W_x^T G) - X (X^T x),
// W_x,i = B x_i - x_i A: the derivative of the gradient along x.
void ri_pair_fit_hessian_vector(const double* A, const double* B, const double* G,
                                const double* X, const double* W, const double* x, double* y,
                                int a, int b, int r);
// Reads A, B and X from the records (on the calling process), starts from
// G = X scaled by 1/sqrt(2 (B_kk - A_jj)) and takes 24 steps
// G -= (x.g / |x.y|) x, printing " Eab=%22.15e", " g=%22.15e" (gradient
// norm), "xg=%22.15e" and "xy=%22.15e" in each.
void ri_test_pair_fit(const char* A_rec, const char* B_rec, const char* X_rec, int a, int b,
                      int r);

// values: count outer blocks of d columns of a values (value of row t,
// column s, block o at t + a (s + d o)). Segment g covers rows
// seg_off[g] ... seg_off[g + 1] - 1. For every block, every column s of
// col_list (c entries) and every segment g of seg_list (at most b entries,
// closed by -1 when shorter) sets mask[g + b s] = 1 when the segment's
// largest absolute value in that column is at least threshold. Other mask
// entries are left as they are.
void ri_block_significance_mask(const double* values, int* mask, const int* seg_off,
                                const int* seg_list, const int* col_list, int a, double threshold,
                                int b, int c, int d, int count);

// mask: count x n (column j at j count). In every column the nonzero
// entries become 0, 1, 2 ... in row order and their rows are written to the
// column's list (lists: count x n), closed by -1 when shorter than count;
// zero entries become -1.
void ri_mask_to_lists(int* mask, int* lists, int count, int n);

// T_mlkj = sum_{i < count} V_mki W_lji with T at m + a (l + b (k + c j)),
// V at m + a k + a c i and W at l + b j + b d i; T is zeroed first.
void ri_outer_product4(double* T, const double* V, const double* W, int count, int a, int b,
                       int c, int d);

} // namespace talvero
