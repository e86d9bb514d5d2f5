// Two-centre two-electron tensors of the QM model between the first-set
// functions of two atoms: the pair tensor (ij|kl) with the charge
// distribution ij on the first centre and kl on the second, and the hybrid
// tensor (a b|b' b'') with one function a of the first centre and three
// functions of the second. Both are assembled in the pair frame from one
// radial term per axial component and turned to the molecular frame one
// index at a time. Pair numbers: p(x, y) = M(M+1)/2 + min(x, y), M =
// max(x, y); T(n) = n(n+1)/2.
#pragma once

#include "models/qm_params/qm_record.hpp"

namespace talvero {

// X(a, b, c, d) <- sum D_a(a, a') D_b(b, b') D_c(c, c') D_d(d, d') X(a', b', c', d')
// on a dense block with index a fastest; each D is row-major (2l+1)^2.
void qm_rotate_4index_block(double* x, const double* da, const double* db, const double* dc,
                            const double* dd, int la, int lb, int lc, int ld);

struct qm_pair_block_args {
  double* out = nullptr;
  const double* pos_a = nullptr;          // first centre
  const double* pos_b = nullptr;          // second centre
  const qm_radial_rec* records = nullptr; // in the walk order of the kernel
  const double* scale_a = nullptr;        // per-l exponent scales of the first centre, or null
  const double* scale_b = nullptr;        // of the second centre
  const double* amp_a = nullptr;          // multipole amplitudes of the first centre's pairs
  const double* amp_b = nullptr;          // of the second centre's pairs
  double rc = 0;                          // cut-off (0: none)
  int la = -1, lb = -1;                   // highest l of the two centres
  int orient = 1;                         // >= 0: second pair slow; < 0: first pair slow
  int tail = 1;                           // tail mode of the radial terms
  int order = 0;                          // 0 value; 1 three d/dv tensors (v = posA - posB); 2 six d2/dv2
  // Rectangular pairs (two function sets of one atom): with rect_a the
  // first pair joins index 1 over la1 (scales scale_a1) and index 2 over la
  // (scale_a); with rect_b the second pair joins index 3 over lb1 (scale_b1)
  // and index 4 over lb (scale_b). Storage: (1, 0) pair x mixed, element
  // (p_B n_2 + x_2) n_1 + x_1; (1, 1) full mixed x mixed, composites
  // c_A = x_1 + n_1 x_2 and c_B = x_3 + n_3 x_4, c_B slow for orient >= 0.
  // A packed first pair with a rectangular second one is not supported.
  int rect_a = 0, rect_b = 0;
  int la1 = -1, lb1 = -1;
  const double* scale_a1 = nullptr;
  const double* scale_b1 = nullptr;
};

// Records consumed per block (l4 = 0..lb, l3 = 0..l4, l2 = 0..la, l1 = 0..l2),
// per total order k ascending, first multipole J1 ascending, m = 0..min(J1, J2).
// Writes T(nA) T(nB) doubles (rectangular pairs: n_1 n_2 for T(nA), n_3 n_4
// for T(nB); nothing for a negative l); order 1 writes
// the three derivative tensors by v one after the other instead, order 2
// the six second derivatives (xx, yx, yy, zx, zy, zz).
void qm_pair_2e_block(const qm_pair_block_args& a);
// Number of records the pair tensor of two atoms takes.
int qm_pair_2e_block_records(int la, int lb);

struct qm_hybrid_block_args {
  double* out = nullptr;
  const double* pos_a = nullptr;          // centre of the single function
  const double* pos_b = nullptr;          // centre of the three functions
  const qm_radial_rec* records = nullptr; // in the walk order of the kernel
  const qm_value_pair* scale_a = nullptr; // per-l (scale, prefactor) of A, or null
  const qm_value_pair* scale_b = nullptr; // per-l (scale, prefactor) of B
  double rc = 0;
  int la = -1, lb = -1;
  int orient = 1;  // >= 0: (P_B n_B + x_B) n_A + x_A; < 0: (P_B n_A + x_A) n_B + x_B
  int order = 0;   // 0 value; 1 three d/dv tensors (v = posA - posB); 2 six d2/dv2
};

// Records per block (l4 = 0..lb, l3 = 0..l4 the pair of B, l2 = 0..lb the
// single function of B, l1 = 0..la of A): multipole L of (l3, l4)
// ascending, coupling L' of l2 and L ascending, m = 0..min(l1, L').
// Writes nA nB T(nB) doubles; order 1 the three d/dv tensors instead,
// order 2 the six second derivatives.
void qm_pair_2e_hybrid_block(const qm_hybrid_block_args& a);
// The hybrid tensor with scale and prefactor 1 on every radial term (the
// scales of the arguments are not read).
void qm_pair_2e_hybrid_block_plain(const qm_hybrid_block_args& a);
int qm_pair_2e_hybrid_block_records(int la, int lb);

// The product tensor (a b|a' b') over composites of one function a of A
// (pos_a, shells 0..la) and one b of B: composite c = x_B n_A + x_A
// (orient >= 0) or x_A n_B + x_B (orient < 0), elements at p(c, c'),
// T(n_A n_B) doubles per component. Records per canonical composite pair
// (l4 = 0..lb, l3 = 0..la, l2 = 0..l4, l1 = 0..(l2 < l4 ? la : l3)) in
// the order of the pair tensor, each radial term with scale and
// prefactor 1; the scales of the arguments are not read.
void qm_pair_product_2e_block(const qm_hybrid_block_args& a);
int qm_pair_product_2e_block_records(int la, int lb);

// Developer check of the derivatives by v of the hybrid tensor without
// per-shell scales: for each component i of pos_a "R%c: max=%12.10lf"
// (largest |central difference - analytic| of d/dv_i, steps 1e-4) and the
// analytic tensor as nA nB rows of nB, then per j "R%c%c: max=..." and the
// analytic second derivative the same way. pos_a is restored.
void qm_check_hybrid_block(double* pos_a, const double* pos_b, const qm_radial_rec* records, int la,
                           int lb, int orient, double rc);
// The same check of any kernel with the hybrid tensor's arguments.
using qm_hybrid_kernel = void (*)(const qm_hybrid_block_args&);
void qm_check_hybrid_block_of(qm_hybrid_kernel kernel, double* pos_a, const double* pos_b,
                              const qm_radial_rec* records, int la, int lb, int orient, double rc);

} // namespace talvero
