// Fit problems for the block-model solvers of the minimal-basis Fock
// analysis: a gapped symmetric input matrix over chosen atom blocks, the
// block populations of its occupied projector as trace targets, the start
// of the fit (unit block rotations, all orbital energies 1), and dense
// checks of a fitted model built from the definition (block_model_reference).
#pragma once

#include "block_model_reference.hpp"
#include "dense_reference.hpp"
#include "jacobi_eigen.hpp"
#include "random_data.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace talvero::test {

struct BlockFitProblem {
  BlockModel m; // offs, nblk, N; F the input matrix; c the targets, a = No
  std::vector<double> R, e;
  int nrot = 0, len = 0;
};

// Blocks of the given sizes; M = C diag(w) C^T with a random orthogonal C,
// No eigenvalues in [-1.4, -0.4] and the others in [0.4, 1.4].
inline BlockFitProblem block_fit_problem(const std::vector<int>& sizes, int No, unsigned seed) {
  BlockFitProblem p;
  BlockModel& m = p.m;
  m.nblk = static_cast<int>(sizes.size());
  m.offs.assign(1, 0);
  for (int n : sizes) m.offs.push_back(m.offs.back() + n);
  const int N = m.N = m.offs.back();
  std::vector<double> w0, C;
  jacobi_eigen(packed_to_dense(random_symmetric(N, seed), N), N, w0, &C);
  std::vector<double> w = random_values(N, seed + 1, 0.4, 1.4);
  for (int k = 0; k < No; ++k) w[k] = -w[k];
  std::vector<double> Md(static_cast<std::size_t>(N) * N, 0.0), Pd(Md.size(), 0.0);
  for (int k = 0; k < N; ++k)
    for (int j = 0; j < N; ++j)
      for (int i = 0; i < N; ++i) {
        const double cc = C[dense_at(i, k, N)] * C[dense_at(j, k, N)];
        Md[dense_at(i, j, N)] += w[k] * cc;
        if (k < No) Pd[dense_at(i, j, N)] += cc;
      }
  m.F = dense_to_packed(Md, N);
  m.c.assign(m.nblk, 0.0);
  for (int b = 0; b < m.nblk; ++b)
    for (int i = m.offs[b]; i < m.offs[b + 1]; ++i) m.c[b] += Pd[dense_at(i, i, N)];
  m.a = No;
  m.nU = m.nth = m.nr = 0;
  for (int n : sizes) {
    m.nU += n * n;
    m.nth += n * (n - 1) / 2;
    m.nr += block_tri(n);
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) p.R.push_back(i == j ? 1.0 : 0.0);
  }
  p.e.assign(N, 1.0);
  p.nrot = m.nth;
  p.len = m.nr;
  return p;
}

// Largest |element| of the diagonal blocks of D^2 - D, D the dense model
// density of (R, e) (per-block targets, or the total target when total).
inline double block_idempotency_error(const BlockModel& m, const std::vector<double>& R,
                                      const std::vector<double>& e, bool total) {
  const int N = m.N;
  const std::vector<double> D = block_model_density(m, R, e, total);
  const std::vector<double> DD = dense_mul(D, D, N, N, N);
  double err = 0.0;
  for (int b = 0; b < m.nblk; ++b)
    for (int j = m.offs[b]; j < m.offs[b + 1]; ++j)
      for (int i = m.offs[b]; i < m.offs[b + 1]; ++i)
        err = std::max(err, std::fabs(DD[dense_at(i, j, N)] - D[dense_at(i, j, N)]));
  return err;
}

// Traces of the diagonal blocks of the dense model density.
inline std::vector<double> block_traces(const BlockModel& m, const std::vector<double>& R,
                                        const std::vector<double>& e, bool total) {
  const std::vector<double> D = block_model_density(m, R, e, total);
  std::vector<double> t(m.nblk, 0.0);
  for (int b = 0; b < m.nblk; ++b)
    for (int i = m.offs[b]; i < m.offs[b + 1]; ++i) t[b] += D[dense_at(i, i, m.N)];
  return t;
}

} // namespace talvero::test
