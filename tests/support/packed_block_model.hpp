// Small packed-block models for the tests of the packed-block fit and the
// block energy: an input matrix M with a spectral gap around 0 (diagonal
// +-1 plus small couplings), the number of its negative eigenvalues as the
// trace target, a start P0_b = |M_bb| per block, and the model density of
// given block matrices built densely from their eigenpairs (the support
// block-model reference with U_b, eps_b the eigenpairs of P_b).
#pragma once

#include "block_model_reference.hpp"
#include "dense_reference.hpp"
#include "jacobi_eigen.hpp"
#include "random_data.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace talvero::test {

struct PackedBlockCase {
  std::vector<int> off;
  int nblk = 0, N = 0, len = 0;
  double n_total = 0.0;
  std::vector<double> M;  // packed N x N
  std::vector<double> P0; // per block the packed |M_bb|
  int size(int b) const { return off[b + 1] - off[b]; }
  int poff(int b) const {
    int s = 0;
    for (int k = 0; k < b; ++k) s += block_tri(size(k));
    return s;
  }
};

// The packed matrix of f(P) for the packed symmetric P of order n.
template <class Fn>
std::vector<double> packed_matrix_function(const std::vector<double>& P, int n, Fn f) {
  std::vector<double> w, V;
  jacobi_eigen(packed_to_dense(P, n), n, w, &V);
  std::vector<double> A(static_cast<std::size_t>(n) * n, 0.0);
  for (int k = 0; k < n; ++k)
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) A[dense_at(i, j, n)] += f(w[k]) * V[dense_at(i, k, n)] * V[dense_at(j, k, n)];
  return dense_to_packed(A, n);
}

// Diagonal alternating -1, +1 (function 0 first), couplings inside the
// blocks up to inner, between them up to outer (uniform, seeded).
inline PackedBlockCase packed_block_case(const std::vector<int>& off, unsigned seed,
                                         double inner = 0.15, double outer = 0.3) {
  PackedBlockCase c;
  c.off = off;
  c.nblk = static_cast<int>(off.size()) - 1;
  c.N = off.back();
  c.M = random_symmetric(c.N, seed);
  std::vector<int> blk(c.N);
  for (int b = 0; b < c.nblk; ++b)
    for (int i = off[b]; i < off[b + 1]; ++i) blk[i] = b;
  for (int i = 0; i < c.N; ++i)
    for (int j = 0; j <= i; ++j) {
      double& m = c.M[packed_at(i, j)];
      m *= blk[i] == blk[j] ? inner : outer;
      if (i == j) m += i % 2 == 0 ? -1.0 : 1.0;
    }
  c.n_total = (c.N + 1) / 2;
  for (int b = 0; b < c.nblk; ++b) {
    const int n = c.size(b);
    std::vector<double> Mb(static_cast<std::size_t>(block_tri(n)));
    for (int i = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j) Mb[packed_at(i, j)] = c.M[packed_at(off[b] + i, off[b] + j)];
    const std::vector<double> A = packed_matrix_function(Mb, n, [](double x) { return std::fabs(x); });
    c.P0.insert(c.P0.end(), A.begin(), A.end());
    c.len += block_tri(n);
  }
  return c;
}

// Dense (column-major N x N) model density of the block matrices P for the
// input M with the total trace target of the case.
inline std::vector<double> packed_block_dense_density(const PackedBlockCase& c,
                                                      const std::vector<double>& P,
                                                      const std::vector<double>& M) {
  BlockModel bm;
  bm.offs = c.off;
  bm.nblk = c.nblk;
  bm.N = c.N;
  bm.F = M;
  bm.a = c.n_total;
  std::vector<double> U, eps;
  for (int b = 0; b < c.nblk; ++b) {
    const int n = c.size(b);
    const std::vector<double> Pb(P.begin() + c.poff(b), P.begin() + c.poff(b) + block_tri(n));
    std::vector<double> w, V;
    jacobi_eigen(packed_to_dense(Pb, n), n, w, &V);
    U.insert(U.end(), V.begin(), V.end());
    eps.insert(eps.end(), w.begin(), w.end());
  }
  return block_model_density(bm, U, eps, true);
}

// Largest |(D D - D)_rc| over the diagonal blocks of the dense D.
inline double diagonal_block_idempotency_error(const PackedBlockCase& c, const std::vector<double>& D) {
  const std::vector<double> D2 = dense_mul(D, D, c.N, c.N, c.N);
  double e = 0.0;
  for (int b = 0; b < c.nblk; ++b)
    for (int i = c.off[b]; i < c.off[b + 1]; ++i)
      for (int j = c.off[b]; j < c.off[b + 1]; ++j)
        e = std::max(e, std::fabs(D2[dense_at(i, j, c.N)] - D[dense_at(i, j, c.N)]));
  return e;
}

// The block energy from its definition on dense matrices: Tr(F0 D) +
// w_idem Tr(Q (W o Q)) + second_order Tr(Q (W o T)) + w_blk sum_b
// ||P_b - I/2||^2 + w_dev ||M - F0||^2 with D the dense model density of P
// for M, Q = D D - D, T = F0 - F0 D - D F0 and W o X the off-diagonal block
// pairs of X scaled by the pair weights pw (packed over block pairs).
inline double packed_block_dense_energy(const PackedBlockCase& c, const std::vector<double>& F0,
                                        const std::vector<double>& pw, const std::vector<double>& M,
                                        const std::vector<double>& P, double w_idem, double w_dev,
                                        double w_blk, int second_order) {
  const int N = c.N;
  const std::vector<double> D = packed_block_dense_density(c, P, M);
  const std::vector<double> F = packed_to_dense(F0, N);
  std::vector<double> Q = dense_mul(D, D, N, N, N);
  for (std::size_t k = 0; k < Q.size(); ++k) Q[k] -= D[k];
  std::vector<double> T = F;
  const std::vector<double> FD = dense_mul(F, D, N, N, N), DF = dense_mul(D, F, N, N, N);
  for (std::size_t k = 0; k < T.size(); ++k) T[k] -= FD[k] + DF[k];
  std::vector<int> blk(N);
  for (int b = 0; b < c.nblk; ++b)
    for (int i = c.off[b]; i < c.off[b + 1]; ++i) blk[i] = b;
  double E = 0.0;
  for (int i = 0; i < N; ++i)
    for (int j = 0; j < N; ++j) {
      const std::size_t ij = dense_at(i, j, N);
      const double f = blk[i] == blk[j] ? 0.0 : pw[packed_at(blk[i], blk[j])];
      E += F[ij] * D[ij] + w_idem * f * Q[ij] * Q[ij] + second_order * f * Q[ij] * T[ij];
      const double dm = M[packed_at(i, j)] - F0[packed_at(i, j)];
      E += w_dev * dm * dm;
    }
  for (int b = 0; b < c.nblk; ++b)
    for (int i = 0; i < c.size(b); ++i)
      for (int j = 0; j < c.size(b); ++j) {
        const double t = P[c.poff(b) + packed_at(i, j)] - (i == j ? 0.5 : 0.0);
        E += w_blk * t * t;
      }
  return E;
}

} // namespace talvero::test
