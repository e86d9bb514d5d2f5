// Corrected bond order of one atom pair (i, j) in one (sigma) or three
// (sigma, pi, double-pi) channels, with derivatives by R_i and by the raw
// bond-order sums x_i, x_j. One block of 21 values per channel:
//   [0] BO; [1], [2] d/dx_i, d/dx_j; [3..5] d/dR_i (d/dR_j is its negative);
//   [6..8] d2/dx_i2, dx_i dx_j, dx_j2; [9..11] d2/dR_i dx_i;
//   [12..14] d2/dR_i dx_j; [15..20] d2/dR_i2 packed xx, xy, yy, xz, yz, zz.
// The sigma block holds the total corrected order minus the pi parts.
#pragma once

#include "models/bond_model/bm_dual.hpp"
#include "models/bond_model/bm_params.hpp"

#include <cstdint>

namespace talvero {

constexpr int kBmBoBlock = 21;

template <class T>
struct bm_bo_result {
  T c[3][kBmBoBlock];
  int channels;
};
using bm_bo_result_rec = bm_bo_result<double>;

// Number of bm_bond_order calls since the start of the run (read by the
// benchmark; the kernels are evaluated by one process thread).
std::uint64_t& bm_bond_order_calls();

// e: Cartesian order, f: order in the sums (each 0, 1 or 2).
template <class T>
void bm_bond_order(bm_bo_result<T>& result, const T* Ri, const T* Rj, const bm_ob_entry& ob,
                   const double* oai, const double* oaj, bm_arg<T> xi, bm_arg<T> xj,
                   const int32_t* ni, const int32_t* nj, int e, int f);

// Sigma and pi correction factors at (BO', x_i, x_j): 10 values each (value,
// d/dBO', d/dx_i, d/dx_j, then (BO',BO'), (x_i,BO'), (x_i,x_i), (x_j,BO'),
// (x_j,x_i), (x_j,x_j)).
template <class T>
void bm_bo_corr_pair(T* Fs, T* Fp, const double* oai, const double* oaj, int Vi, int Vj,
                     bm_arg<T> bo, bm_arg<T> xi, bm_arg<T> xj, int flag, int order);

// The combination step of bm_bo_corr_pair with the pair constants given:
// F4 = L(x_i - ref_i) L(x_j - ref_j); with lambda1 != 0 also the valence
// factor F1: Fs = F1 F4, Fp = F1^2 F4, else Fs = Fp = F4.
template <class T>
void bm_bo_corr(T* Fs, T* Fp, int order, bm_arg<T> bo, bm_arg<T> xi, bm_arg<T> xj, int Vi, int Vj,
                double refi, double refj, double lambda1, double lambda2, double a, double b,
                double c);
// 1 / (1 + exp(b (D - c BO'^2) + a)): value, d/dBO', d/dD, d2/dBO'2,
// d2/dBO'dD, d2/dD2.
template <class T>
void bm_bo_corr_logistic(T* block, int order, bm_arg<T> bo, bm_arg<T> D, double b, double a,
                         double c);
// The valence factor F1 of (x_i, x_j): value, d/dx_i, d/dx_j, d2/dx_i2,
// d2/dx_i dx_j, d2/dx_j2.
template <class T>
void bm_bo_corr_valence(T* block, int order, bm_arg<T> xi, bm_arg<T> xj, int Vi, int Vj,
                        double lambda1, double lambda2);

// Developer check of the correction factors at (BO', x_i, x_j): their first
// and second derivatives against central differences (step 2^-16), printed
// with the deviations.
void bm_bo_corr_check(const double* oai, const double* oaj, int Vi, int Vj, int flag, double bo,
                      double xi, double xj);

// Adds the pi and double-pi blocks into the sigma block over the first
// `count` entries, so that it holds the total order.
template <class T>
void bm_bo_total(bm_bo_result<T>& r, int count);

} // namespace talvero
