// Charge-coupled valence terms of the MM0 response model: angle and
// four-atom terms whose strength is a weighted sum of a per-atom vector q
// (charges or charge-like vectors) over the atoms of the term,
// E = sum over terms of (sum_k w_k q_k) e(geometry). E is linear in q, so
// the potential dE/dq and the mixed matrix d2E/dx dq do not need q; the
// gradient and the Hessian do.
#pragma once

#include "models/mm0/mm0_params.hpp"

namespace talvero {

// Outputs and inputs of the charge-coupled loops. Every output may be null
// and is added to:
//   gradient   3N, atom by atom;
//   hessian    packed 3N x 3N;
//   potential  N, dE/dq;
//   mixed      3N x N row-major, element (3a + x, w) = d2E/dx(a,x) dq_w;
// q (N) must be given with the gradient or the Hessian. Lists are the
// interaction lists (N x width, a row ends at its first negative entry)
// with their multiplicities (0: neighbour by distance).
struct mm0_charge_term_args {
  double* gradient = nullptr;
  double* hessian = nullptr;
  const double* q = nullptr;
  double* potential = nullptr;
  double* mixed = nullptr;
  const double* coords = nullptr;
  const int* types = nullptr;
  const int* lists = nullptr;
  const int* mults = nullptr;
  const mm0data_rec* params = nullptr;
  int width = 0;
  int n = 0;
};

// The qc angle terms: weights (w_c, w_g, w_o) = (cos t, sin t - cos t / 2,
// -sin t - cos t / 2), t = sigma 2 pi dqs, which sum to zero; an angle is
// taken only when bsum[c] <= bkqc and the outer atoms' sums are within biqc
// and bjqc (in the record's orientation). Two outer atoms of one type and
// multiplicity take the mean of both orientations (weights and thresholds),
// so that nothing depends on the atom numbering. bsum: each atom's
// bond-number sum. The mixed matrix is always written when given.
void mm0_angle_loop_qc(const mm0_charge_term_args& a, const double* bsum);

// The uc angle terms (block 0; unit weight vector set by cus and dus, the
// mean of both orientations for alike outer atoms as in the qc loop) or,
// block != 0, the vc terms (all weight on the centre). With rows (nrows
// vectors of N, one after the other) the mixed array holds nrows blocks of
// 3N x N, and block j receives rows[j N + c] times the angle gradients in
// the centre's column c only; the plain mixed matrix is not written then.
void mm0_angle_loop_uvc(const mm0_charge_term_args& a, const double* rows, int nrows,
                        int block);

// The ut out-of-plane terms (weights sin(2 pi cut) on the three legs,
// cos(2 pi cut) on the centre) and the uz torsion terms (weights from buz,
// cuz, duz and the chain's orientation; a chain that reads the same both
// ways takes the mean of both orientations); a loop runs only when its
// block has lines in the record.
void mm0_four_body_charge_terms(const mm0_charge_term_args& a);

// D[(3 atom + k) columns + column] += x v[k], k = 0, 1, 2.
void mm0_mixed_add_vec3(double* D, const double* v, int column, int atom, int columns,
                        double x);

// Adds x S (S packed symmetric 3 x 3) as the block of atoms u and v (rows
// of the larger index); u = v adds it once to the diagonal block.
void mm0_hess_add_sym_block(double* H, const double* S, int u, int v, double x);

// mm0_hess_add_block with every element multiplied by x.
void mm0_hess_add_block_scaled(double* H, const double* M, int u, int v, double x);

} // namespace talvero
