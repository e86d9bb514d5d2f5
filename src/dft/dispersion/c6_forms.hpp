// The four forms behind the nonlocal C6 dispatchers (c6_kernel.hpp): local
// routines of one point, pair primitives of one point pair and block kernels
// of one pair of 64-point blocks (J, I; J <= I; nJ, nI their sizes). A block
// kernel visits, on the diagonal block pair, the pairs j <= i once (self
// pairs included), otherwise every j of block J with every i of block I,
// always with point j in the first place and point i in the second. All
// outputs are only added to.
#pragma once

#include "dft/dispersion/c6_kernel.hpp"

#include <cstdint>

namespace talvero {

// Density cut-off of the local routines (2^-64).
inline constexpr double kC6DensityCut = 5.421010862427522e-20;
// sigma = |grad n|^2, summed as (gx^2 + gy^2) + gz^2.
inline double c6_sigma(const c6_point_rec& p) { return (p.gx * p.gx + p.gy * p.gy) + p.gz * p.gz; }
// Points per block of the pair sums.
inline constexpr int kC6Block = 64;

// The full off-diagonal block pairs of the potential and the gradient are
// staged as contiguous columns of the J block and compiled twice, for AVX2
// and for the baseline, chosen at load time; the arithmetic is the same
// elementwise sequence in both (no contraction), so the results agree to
// the bit.

// Visits the point pairs of one block pair in the order of the contract above.
template <class Pair>
inline void c6_visit_block_pair(int J, int I, int nJ, int nI, Pair&& pair) {
  for (int i = I; i < I + nI; ++i) {
    const int jend = (I < J + nJ) ? (i + 1 < J + nJ ? i + 1 : J + nJ) : J + nJ;
    for (int j = J; j < jend; ++j) pair(j, i);
  }
}

// Adds the packed 3x3 position block h (xx, xy, yy, xz, yz, zz) of one pair
// on atoms ta and tb (different) to the packed nuclear Hessian: + h on both
// diagonal blocks, - h on the off-diagonal block.
void c6_hessian_scatter(double* H, int ta, int tb, const double* h);
// The part of c6_hessian_scatter that concerns atom ta: + h on its diagonal
// block, - h on the off-diagonal block of ta and tb.
void c6_hessian_scatter_one_side(double* H, int ta, int tb, const double* h);
// + h on the diagonal block of atom t.
void c6_hessian_add_diagonal(double* H, int t, const double* h);

// Sum of a[j] b[j] over one full block in four independent chains.
inline double c6_dot_block(const double* a, const double* b) {
  double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
  for (int j = 0; j < kC6Block; j += 4) {
    s0 += a[j] * b[j];
    s1 += a[j + 1] * b[j + 1];
    s2 += a[j + 2] * b[j + 2];
    s3 += a[j + 3] * b[j + 3];
  }
  return (s0 + s1) + (s2 + s3);
}

// Sum of a[j] over one full block in four independent chains.
inline double c6_sum_block(const double* a) {
  double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
  for (int j = 0; j < kC6Block; j += 4) {
    s0 += a[j];
    s1 += a[j + 1];
    s2 += a[j + 2];
    s3 += a[j + 3];
  }
  return (s0 + s1) + (s2 + s3);
}

// Position terms of point i with the 64 points j of a full block J, as the
// staged block kernels compute them over the block: d = r_j - r_i (dx, dy,
// dz), the potential derivatives d(de/dQ_j)/dr_j = 2 d cj and
// d(de/dQ_i)/dr_j = 2 d ci (np coefficients each, zero for points that take
// no part), and the position Hessian h = t2 d d^T + t1 (identity).
template <int NP>
struct C6PositionTerms {
  alignas(64) double dx[kC6Block], dy[kC6Block], dz[kC6Block];
  alignas(64) double cj[NP][kC6Block], ci[NP][kC6Block];
  alignas(64) double t1[kC6Block], t2[kC6Block];
};

// Adds the terms of point i to the potential derivatives D (np per point,
// atom and direction) and, with H, to the nuclear Hessian: D(j, atom(j)) +=
// through acc (3 np rows over the block, added to D by the caller), D(j,
// atom(i)) -=, D(i, atom(j)) +=, D(i, atom(i)) -=; H only for pairs on two
// atoms.
template <int NP, bool kHessian>
inline void c6_scatter_position_terms(double* D, double* H, const std::int32_t* atom, int natoms,
                                      int J, int i, const C6PositionTerms<NP>& p,
                                      double (*acc)[kC6Block]) {
  const double* d[3] = {p.dx, p.dy, p.dz};
  for (int k = 0; k < 3; ++k)
    for (int m = 0; m < NP; ++m)
      for (int j = 0; j < kC6Block; ++j) acc[NP * k + m][j] += 2.0 * d[k][j] * p.cj[m][j];
  const int ti = atom[i];
  const std::int64_t row = static_cast<std::int64_t>(natoms) * 3 * NP;
  double* Di = D + static_cast<std::int64_t>(i) * row;
  // Grid points come in runs of one atom: the terms of point i with a run of
  // points j on one atom tj are summed before they are added to D(i, tj) and
  // to the blocks of H.
  double di[3 * NP] = {}, hs[6] = {}, hall[6] = {};
  int run = atom[J];
  auto flush = [&](int tj) {
    double* Dij = Di + 3 * NP * tj;
    for (int r = 0; r < 3 * NP; ++r) {
      Dij[r] += di[r];
      di[r] = 0.0;
    }
    if constexpr (kHessian) {
      if (tj != ti) {
        c6_hessian_scatter_one_side(H, tj, ti, hs);
        for (int r = 0; r < 6; ++r) hall[r] += hs[r];
      }
      for (int r = 0; r < 6; ++r) hs[r] = 0.0;
    }
  };
  for (int j = 0; j < kC6Block; ++j) {
    const int tj = atom[J + j];
    if (tj != run) {
      flush(run);
      run = tj;
    }
    double* Dji = D + static_cast<std::int64_t>(J + j) * row + 3 * NP * ti;
    const double dd[3] = {2.0 * p.dx[j], 2.0 * p.dy[j], 2.0 * p.dz[j]};
    for (int k = 0; k < 3; ++k)
      for (int m = 0; m < NP; ++m) {
        Dji[NP * k + m] -= dd[k] * p.cj[m][j];
        di[NP * k + m] += dd[k] * p.ci[m][j];
      }
    if constexpr (kHessian) {
      const double a = p.t2[j], b = p.t1[j];
      hs[0] += a * p.dx[j] * p.dx[j] + b;
      hs[1] += a * p.dx[j] * p.dy[j];
      hs[2] += a * p.dy[j] * p.dy[j] + b;
      hs[3] += a * p.dx[j] * p.dz[j];
      hs[4] += a * p.dy[j] * p.dz[j];
      hs[5] += a * p.dz[j] * p.dz[j] + b;
    }
  }
  flush(run);
  if constexpr (kHessian) c6_hessian_add_diagonal(H, ti, hall);
  double* Dii = Di + 3 * NP * ti;
  for (int k = 0; k < 3; ++k)
    for (int m = 0; m < NP; ++m) Dii[NP * k + m] -= 2.0 * c6_dot_block(d[k], p.ci[m]);
}

// D(j, atom(j)) += the accumulated rows of the J block.
template <int NP>
inline void c6_flush_position_terms(double* D, const std::int32_t* atom, int natoms, int J,
                                    const double (*acc)[kC6Block]) {
  const std::int64_t row = static_cast<std::int64_t>(natoms) * 3 * NP;
  for (int j = 0; j < kC6Block; ++j) {
    double* Djj = D + static_cast<std::int64_t>(J + j) * row + 3 * NP * atom[J + j];
    for (int r = 0; r < 3 * NP; ++r) Djj[r] += acc[r][j];
  }
}

// ---------------------------------------------------------------- form 1
void xc_c6_form1_local(double* out, const c6_point_rec& point, const c6_params& params);
void xc_c6_form1_local_d1(double* out, const c6_point_rec& point, const double* pot,
                          const c6_params& params);
void xc_c6_form1_local_d2(double* o1, double* o2, const c6_point_rec& point, const double* pot,
                          const c6_params& params);
// phi = -1/(|R1 - R2|^2 + a2)^3, its gradient and packed Hessian in R1.
void xc_c6_form1_pair(double* out, const double* R1, const double* R2, double a2);
void xc_c6_form1_pair_gradient(double* out, double* g, const double* R1, const double* R2,
                               double a2);
void xc_c6_form1_pair_hessian(double* out, double* g, double* h, const double* R1,
                              const double* R2, double a2);
void xc_c6_form1_block_potential(double* A, const double* Q, const double* R, int variant, int J,
                                 int I, int nJ, int nI, double a);
void xc_c6_form1_block_cross_response(double* Y, const double* X, const double* R, int variant,
                                      int E, int J, int I, int nJ, int nI, double a);
void xc_c6_form1_block_gradient(double* A, double* G, const double* Q, const double* R,
                                const std::int32_t* atom, int variant, int J, int I, int nJ,
                                int nI, double a);
void xc_c6_form1_block_potential_nuc_d1(double* D, const double* Q, const double* R,
                                        const std::int32_t* atom, int variant, int natoms, int J,
                                        int I, int nJ, int nI, double a);
void xc_c6_form1_block_hessian(double* D, double* H, const double* Q, const double* R,
                               const std::int32_t* atom, int variant, int natoms, int J, int I,
                               int nJ, int nI, double a);

// ---------------------------------------------------------------- form 2
void xc_c6_form2_local(double* out, const c6_point_rec& point, const c6_params& params, int nd,
                       double w);
void xc_c6_form2_local_d1(double* out, const c6_point_rec& point, const double* pot,
                          const c6_params& params, int nd, double w);
void xc_c6_form2_local_d2(double* o1, double* o2, double* o3, const c6_point_rec& point,
                          const double* pot, const c6_params& params, double w, int nd);
// Pair roles of the variant ne (0, 1, 2; every other value the damped
// expansion): P potential, G gradient, D same-point second derivatives,
// R cross matrix, H position derivatives. Point j first, point i second.
void xc_c6_form2_pair_potential(double* Aj, double* Ai, const double* Qj, const double* Qi,
                                const double* Rj, const double* Ri, double f, double c, int ne);
void xc_c6_form2_pair_gradient(double* Aj, double* Ai, double* g, const double* Qj,
                               const double* Qi, const double* Rj, const double* Ri, double f,
                               double c, int ne);
void xc_c6_form2_pair_diagonal(double* Aj, double* Ai, double* Bj, double* Bi, const double* Qj,
                               const double* Qi, const double* Rj, const double* Ri, double f,
                               double c, int ne);
void xc_c6_form2_pair_matrix(double* M, const double* Qj, const double* Qi, const double* Rj,
                             const double* Ri, double f, double c, int ne);
void xc_c6_form2_pair_hessian(double* Dj, double* Di, double* h, const double* Qj,
                              const double* Qi, const double* Rj, const double* Ri, double f,
                              double c, int ne);
void xc_c6_form2_block_potential(double* A, const double* Q, const double* R, int ne, int J,
                                 int I, int nJ, int nI, double a);
void xc_c6_form2_block_diagonal(double* A, double* B, const double* Q, const double* R, int ne,
                                int J, int I, int nJ, int nI, double a);
void xc_c6_form2_block_cross_response(double* Y, const double* X, const double* Q,
                                      const double* R, int ne, int E, int J, int I, int nJ,
                                      int nI, double a);
void xc_c6_form2_block_gradient(double* A, double* G, const double* Q, const double* R,
                                const std::int32_t* atom, int ne, int J, int I, int nJ, int nI,
                                double a);
void xc_c6_form2_block_hessian(double* D, double* H, const double* Q, const double* R,
                               const std::int32_t* atom, int ne, int natoms, int J, int I,
                               int nJ, int nI, double a);
void xc_c6_form2_block_potential_nuc_d1(double* D, const double* Q, const double* R,
                                        const std::int32_t* atom, int ne, int natoms, int J,
                                        int I, int nJ, int nI, double a);
// Central-difference checks of the roles on one pair (printed).
void xc_c6_form2_check_second(const double* Qj, const double* Qi, const double* Rj,
                              const double* Ri, int ne, double c);
void xc_c6_form2_check_gradient(const double* Qj, const double* Qi, const double* Rj,
                                const double* Ri, int ne, double c);
void xc_c6_form2_check_hessian(const double* Qj, const double* Qi, const double* Rj,
                               const double* Ri, int ne, double c);

// ---------------------------------------------------------------- form 3
void xc_c6_form3_local(double* out, const c6_point_rec& point, const c6_params& params,
                       double w);
void xc_c6_form3_local_d1(double* out, const c6_point_rec& point, const double* pot,
                          const c6_params& params, double w);
void xc_c6_form3_local_d2(double* o1, double* o2, double* o3, const c6_point_rec& point,
                          const double* pot, const c6_params& params, double w);
void xc_c6_form3_pair_potential(double* Aj, double* Ai, const double* Qj, const double* Qi,
                                const double* rj, const double* ri, double c);
void xc_c6_form3_pair_diagonal(double* Aj, double* Ai, double* Bj, double* Bi, const double* Qj,
                               const double* Qi, double c, const double* rj, const double* ri);
void xc_c6_form3_pair_matrix(double* M, const double* Qj, const double* Qi, const double* rj,
                             const double* ri, double c);
void xc_c6_form3_pair_gradient(double* Aj, double* Ai, double* grad, const double* Qj,
                               const double* Qi, const double* rj, double c, const double* ri);
void xc_c6_form3_pair_hessian(double* Dj, double* Di, double* h, const double* Qj,
                              const double* Qi, const double* rj, double c, const double* ri);
void xc_c6_form3_block_potential(double* A, const double* Q, const double* R, int J, int I,
                                 int nJ, int nI);
void xc_c6_form3_block_cross_response(double* Y, const double* X, const double* Q,
                                      const double* R, int E, int J, int I, int nJ, int nI);
void xc_c6_form3_block_potential_nuc_d1(double* dA, const double* Q, const double* R,
                                        const std::int32_t* atom, int natoms, int J, int I,
                                        int nJ, int nI);
void xc_c6_form3_block_diagonal(double* A, double* B, const double* Q, const double* R, int J,
                                int I, int nJ, int nI);
void xc_c6_form3_block_gradient(double* A, double* G, const double* Q, const double* R,
                                const std::int32_t* atom, int J, int I, int nJ, int nI);
void xc_c6_form3_block_hessian(double* dA, double* H, const double* Q, const double* R,
                               const std::int32_t* atom, int natoms, int J, int I, int nJ,
                               int nI);
// Central-difference checks of the pair primitives on one pair (printed);
// the result is the status of flushing standard output.
int xc_c6_form3_check_second(const double* QA, const double* QB, const double* rA,
                             const double* rB);
int xc_c6_form3_check_gradient(const double* QA, const double* QB, const double* rA,
                               const double* rB);
int xc_c6_form3_check_hessian(const double* QA, const double* QB, double* rA, const double* rB);

// ---------------------------------------------------------------- form 4
void xc_c6_form4_local(double* out, const c6_point_rec& point, const c6_params& params, int nd,
                       double w);
void xc_c6_form4_local_d1(double* out, const c6_point_rec& point, const double* pot,
                          const c6_params& params, int nd, double w);
void xc_c6_form4_local_d2(double* o1, double* o2, double* o3, const c6_point_rec& point,
                          const double* pot, const c6_params& params, double w, int nd);
void xc_c6_form4_pair_potential(double* Aj, double* Ai, const double* qj, const double* qi,
                                const double* rj, const double* ri, double f, double a2);
void xc_c6_form4_pair_matrix(double* K, const double* rj, const double* ri, double f, double a2);
void xc_c6_form4_pair_gradient(double* Aj, double* Ai, double* g, const double* qj,
                               const double* qi, const double* rj, double f, double a2,
                               const double* ri);
void xc_c6_form4_pair_hessian(double* Dj, double* Di, double* h, const double* qj,
                              const double* qi, const double* rj, double f, double a2,
                              const double* ri);
void xc_c6_form4_block_potential(double* A, const double* Q, const double* R, int J, int I,
                                 int nJ, int nI, double a);
void xc_c6_form4_block_diagonal(double* A, double* B, const double* Q, const double* R, int J,
                                int I, int nJ, int nI, double a);
void xc_c6_form4_block_cross_response(double* Y, const double* X, const double* Q,
                                      const double* R, int nvec, int J, int I, int nJ, int nI,
                                      double a);
void xc_c6_form4_block_gradient(double* A, double* G, const double* Q, const double* R,
                                const std::int32_t* atom, int J, int I, int nJ, int nI,
                                double a);
void xc_c6_form4_block_hessian(double* dA, double* H, const double* Q, const double* R,
                               const std::int32_t* atom, int natoms, int J, int I, int nJ, int nI,
                               double a);
void xc_c6_form4_block_potential_nuc_d1(double* dA, const double* Q, const double* R,
                                        const std::int32_t* atom, int natoms, int J, int I,
                                        int nJ, int nI, double a);

} // namespace talvero
