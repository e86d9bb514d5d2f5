// A small block model for the tests of the minimal-basis Fock analysis:
// three atom blocks (2, 1 and 3 functions, or sizes of the caller's choice)
// with orthonormal eigenvectors,
// positive orbital energies, a symmetric F and trace targets, and the full
// model density built from its definition (dense, slow, obvious).
#pragma once

#include "dense_reference.hpp"
#include "jacobi_eigen.hpp"
#include "random_data.hpp"

#include <vector>

namespace talvero::test {

inline int block_tri(int n) { return n * (n + 1) / 2; }

// Blocks of sizes 2, 1 and 3 with orthonormal eigenvectors, positive
// orbital energies (no energy sum near zero), a symmetric F and targets.
struct BlockModel {
  std::vector<int> offs{0, 2, 3, 6};
  int nblk = 3, N = 6;
  std::vector<double> U, eps, F, c{1.1, 0.3, 1.7};
  double a = 2.9;
  int nU = 0, nth = 0, nr = 0;
  BlockModel() { fill(100, 7, 8); }
  // Blocks of the given sizes, every number drawn from seed; the targets
  // lie between 0 and the block sizes.
  BlockModel(const std::vector<int>& sizes, unsigned seed) : offs{0}, nblk(static_cast<int>(sizes.size())) {
    for (int n : sizes) offs.push_back(offs.back() + n);
    N = offs.back();
    c.clear();
    const std::vector<double> frac = random_values(sizes.size(), seed + 3, 0.2, 0.8);
    for (int b = 0; b < nblk; ++b) c.push_back(frac[b] * sizes[b]);
    a = 0.0;
    for (double x : c) a += x;
    fill(seed, seed + 1, seed + 2);
  }
  // Orthonormal eigenvectors from random symmetric blocks (seeds useed + b),
  // positive energies (eseed) and a symmetric F (fseed).
  void fill(unsigned useed, unsigned eseed, unsigned fseed) {
    for (int b = 0; b < nblk; ++b) {
      const int n = offs[b + 1] - offs[b];
      std::vector<double> w, V;
      jacobi_eigen(packed_to_dense(random_symmetric(n, useed + b), n), n, w, &V);
      U.insert(U.end(), V.begin(), V.end());
      nU += n * n;
      nth += n * (n - 1) / 2;
      nr += block_tri(n);
    }
    eps = random_values(N, eseed, 0.4, 1.3);
    F = random_symmetric(N, fseed);
  }
  int size(int b) const { return offs[b + 1] - offs[b]; }
  int uoff(int b) const {
    int s = 0;
    for (int k = 0; k < b; ++k) s += size(k) * size(k);
    return s;
  }
  int roff(int b) const {
    int s = 0;
    for (int k = 0; k < b; ++k) s += block_tri(size(k));
    return s;
  }
};

// -U_j [(U_j^T Q U_i)/(e_k + e_l)] U_i^T for a dense n_j x n_i block Q.
inline std::vector<double> block_denominator(const std::vector<double>& Q, const BlockModel& m, const std::vector<double>& U, const std::vector<double>& eps, int j, int i) {
  const int nj = m.size(j), ni = m.size(i);
  const std::vector<double> Uj(U.begin() + m.uoff(j), U.begin() + m.uoff(j) + nj * nj);
  const std::vector<double> Ui(U.begin() + m.uoff(i), U.begin() + m.uoff(i) + ni * ni);
  std::vector<double> M = dense_mul(dense_mul(Uj, Q, nj, nj, ni, true), Ui, nj, ni, ni);
  for (int l = 0; l < ni; ++l)
    for (int k = 0; k < nj; ++k) M[dense_at(k, l, nj)] /= -(eps[m.offs[j] + k] + eps[m.offs[i] + l]);
  return dense_mul(dense_mul(Uj, M, nj, nj, ni), Ui, nj, ni, ni, false, true);
}

// Full model density (function basis): per-block targets, or the total
// target when total is set.
inline std::vector<double> block_model_density(const BlockModel& m, const std::vector<double>& U, const std::vector<double>& eps, bool total) {
  const int N = m.N;
  const std::vector<double> Fd = packed_to_dense(m.F, N);
  auto block = [&](const std::vector<double>& A, int j, int i) {
    std::vector<double> B(m.size(j) * m.size(i));
    for (int l = 0; l < m.size(i); ++l)
      for (int k = 0; k < m.size(j); ++k)
        B[dense_at(k, l, m.size(j))] = A[dense_at(m.offs[j] + k, m.offs[i] + l, N)];
    return B;
  };
  std::vector<double> P(N * N, 0.0);
  std::vector<std::vector<double>> X(m.nblk), Y(m.nblk);
  double g = 0.0, h = 0.0;
  for (int b = 0; b < m.nblk; ++b) {
    X[b] = block_denominator(block(Fd, b, b), m, U, eps, b, b);
    Y[b] = block_denominator(dense_identity(m.size(b)), m, U, eps, b, b);
    for (int k = 0; k < m.size(b); ++k) g += Y[b][dense_at(k, k, m.size(b))], h += X[b][dense_at(k, k, m.size(b))] + 0.5;
  }
  for (int i = 0; i < m.nblk; ++i)
    for (int j = 0; j <= i; ++j) {
      std::vector<double> B;
      if (i == j) {
        const int n = m.size(i);
        double tx = 0.0, ty = 0.0;
        for (int k = 0; k < n; ++k) tx += X[i][dense_at(k, k, n)] + 0.5, ty += Y[i][dense_at(k, k, n)];
        const double lambda = total ? (m.a - h) / g : (m.c[i] - tx) / ty;
        B = X[i];
        for (int k = 0; k < n * n; ++k) B[k] += lambda * Y[i][k];
        for (int k = 0; k < n; ++k) B[dense_at(k, k, n)] += 0.5;
      } else {
        B = block_denominator(block(Fd, j, i), m, U, eps, j, i);
      }
      for (int l = 0; l < m.size(i); ++l)
        for (int k = 0; k < m.size(j); ++k)
          P[dense_at(m.offs[j] + k, m.offs[i] + l, N)] = P[dense_at(m.offs[i] + l, m.offs[j] + k, N)] =
              B[dense_at(k, l, m.size(j))];
    }
  return P;
}

} // namespace talvero::test
