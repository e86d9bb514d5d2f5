// The four forms behind the nonlocal C6 dispatchers (c6_kernel.hpp): local
// routines of one point, pair primitives of one point pair and block kernels
// of one pair of 64-point blocks (J, I; J <= I; nJ, nI their sizes). A block
// kernel visits, on the diagonal block pair, the pairs j <= i once (self
// pairs included), otherwise every j of block J with every i of block I,
// always with point j in the first place and point i in the second. All
// outputs are only added to.
#pragma once

#include "dft/c6_kernel.hpp"

#include <cstdint>

namespace talvero {

// Density cut-off of the local routines (2^-64).
inline constexpr double kC6DensityCut = 5.421010862427522e-20;
// Points per block of the pair sums.
inline constexpr int kC6Block = 64;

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
