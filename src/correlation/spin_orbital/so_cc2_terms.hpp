// The singles-dressed two-index intermediates shared by the spin-orbital
// CC2 residual and its Jacobian product (every S is a vo vector, every D a
// vvoo block).
#pragma once

#include "correlation/spin_orbital/so_records.hpp"
#include "correlation/spin_orbital/so_ring.hpp"

#include <cstdint>

namespace talvero {

// W(c, a) = sum_dk Rvvvo(c, d, a, k) S(d, k).
inline void so_cc2_vv_from_vvvo(double* W, const double* Rvvvo, const double* S, const so_index& ix, so_dims d) {
  for (int a = 0; a < d.nv; ++a)
    for (int c = 0; c < d.nv; ++c) {
      double s = 0.0;
      for (int k = 0; k < d.no; ++k)
        for (int e = 0; e < d.nv; ++e) s += Rvvvo[ix.vvvo(c, e, a, k)] * S[ix.vo(e, k)];
      W[ix.vv(c, a)] = s;
    }
}

// W(k, i) = sum_c Fvo(c, k) S(c, i) + sum_cl Rvooo(c, i, l, k) S(c, l).
inline void so_cc2_oo_from_fvo_vooo(double* W, const double* Fvo, const double* Rvooo, const double* S,
                      const so_index& ix, so_dims d) {
  for (int i = 0; i < d.no; ++i)
    for (int k = 0; k < d.no; ++k) {
      double s = 0.0;
      for (int c = 0; c < d.nv; ++c) {
        s += Fvo[ix.vo(c, k)] * S[ix.vo(c, i)];
        for (int l = 0; l < d.no; ++l) s += Rvooo[ix.vooo(c, i, l, k)] * S[ix.vo(c, l)];
      }
      W[ix.oo(k, i)] = s;
    }
}

// W(c, k) = sum_dl V(c, d, k, l) S(d, l).
inline void so_cc2_vo_from_vvoo(double* W, const double* V, const double* S, const so_index& ix, so_dims d) {
  for (int k = 0; k < d.no; ++k)
    for (int c = 0; c < d.nv; ++c) {
      double s = 0.0;
      for (int l = 0; l < d.no; ++l)
        for (int e = 0; e < d.nv; ++e) s += V[ix.vvoo(c, e, k, l)] * S[ix.vo(e, l)];
      W[ix.vo(c, k)] = s;
    }
}

// W(k, i) = sum_c A(c, k) B(c, i).
inline void so_cc2_oo_from_vo_vo(double* W, const double* A, const double* B, const so_index& ix, so_dims d) {
  for (int i = 0; i < d.no; ++i)
    for (int k = 0; k < d.no; ++k) {
      double s = 0.0;
      for (int c = 0; c < d.nv; ++c) s += A[ix.vo(c, k)] * B[ix.vo(c, i)];
      W[ix.oo(k, i)] = s;
    }
}

// Woo(k, i) = 1/2 sum V(c, d, k, l) D(c, d, i, l) and Wvv(c, a) = 1/2 sum
// V(c, d, k, l) D(a, d, k, l).
// Both as matrix products: Woo over the vvo blocks of each l, Wvv with V and
// D as (c, dkl) matrices.
inline void so_cc2_oo_vv_from_vvoo(double* Woo, double* Wvv, const double* V, const double* D,
                                   const so_index& /*ix*/, so_dims d) {
  const std::int64_t no = d.no, nv = d.nv, M = d.vvoo();
  so_contract_leading_blocks(V, D, Woo, no, d.vv(), no, no, 0.5);
  so_matmul(V, false, D, true, Wvv, nv, nv > 0 ? M / nv : 0, nv, 0.5, 0.0);
}

} // namespace talvero
