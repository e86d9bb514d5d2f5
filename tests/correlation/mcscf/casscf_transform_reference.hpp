// Slow dense references for the CAS-SCF transforms to the basis, written
// straight from their closed forms (plain loops, full matrices).
#pragma once

#include "dense_reference.hpp"
#include "packed_matrix.hpp"

#include <cstddef>
#include <vector>

namespace talvero::test {

using Dense = std::vector<double>; // column-major

// sum over k of U(mu, first+k) D(k, l) U(nu, first+l), full N x N.
inline Dense active_to_ao_reference(const Dense& U, const std::vector<double>& Dp, int N,
                                    int first, int m) {
  const Dense D = unpack(Dp, m);
  Dense P(std::size_t(N) * N, 0.0);
  for (int mu = 0; mu < N; ++mu)
    for (int nu = 0; nu < N; ++nu) {
      double s = 0;
      for (int k = 0; k < m; ++k)
        for (int l = 0; l < m; ++l)
          s += U[mu + std::size_t(N) * (first + k)] * D[k + std::size_t(m) * l] *
               U[nu + std::size_t(N) * (first + l)];
      P[mu + std::size_t(N) * nu] = s;
    }
  return P;
}

// W = 2 Uo S Uo^T + 2 (Uv V Uo^T + Uo V^T Uv^T), S(i, j) = T(max, min) with
// T = -(Uo^T G) + G0^T C1 (correction only when C1 is not empty),
// V = -(Uv^T G); full N x N.
inline Dense weighted_reference(const Dense& U, const Dense& G, const Dense& G0, const Dense& C1,
                                int N, int no) {
  auto col = [N](int r, int c) { return r + std::size_t(N) * c; };
  Dense T(std::size_t(no) * no), V(std::size_t(N) * no, 0.0); // V indexed by orbital a < N
  for (int i = 0; i < no; ++i)
    for (int j = 0; j < no; ++j) {
      double t = 0;
      for (int mu = 0; mu < N; ++mu) {
        t -= U[col(mu, i)] * G[col(mu, j)];
        if (!C1.empty()) t += G0[col(mu, i)] * C1[col(mu, j)];
      }
      T[i + std::size_t(no) * j] = t;
    }
  for (int a = no; a < N; ++a)
    for (int j = 0; j < no; ++j) {
      double t = 0;
      for (int mu = 0; mu < N; ++mu) t -= U[col(mu, a)] * G[col(mu, j)];
      V[a + std::size_t(N) * j] = t;
    }
  Dense W(std::size_t(N) * N, 0.0);
  for (int mu = 0; mu < N; ++mu)
    for (int nu = 0; nu < N; ++nu) {
      double w = 0;
      for (int i = 0; i < no; ++i)
        for (int j = 0; j < no; ++j) {
          const double s = i >= j ? T[i + std::size_t(no) * j] : T[j + std::size_t(no) * i];
          w += 2 * U[col(mu, i)] * s * U[col(nu, j)];
        }
      for (int a = no; a < N; ++a)
        for (int j = 0; j < no; ++j) {
          const double v = V[a + std::size_t(N) * j];
          w += 2 * (U[col(mu, a)] * v * U[col(nu, j)] + U[col(mu, j)] * v * U[col(nu, a)]);
        }
      W[col(mu, nu)] = w;
    }
  return W;
}

} // namespace talvero::test
