// Fock matrix projected onto the primary set.
#include "models/qm_scf/qm_project_fock.hpp"

#include "numeric/linear_algebra/jacobi.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

using Vec = std::vector<double>;

std::size_t qm_project_fock_pk(int r, int c) {
  const int hi = std::max(r, c), lo = std::min(r, c);
  return static_cast<std::size_t>(hi) * (hi + 1) / 2 + static_cast<std::size_t>(lo);
}

[[noreturn]] void qm_project_fock_refuse(const char* text) {
  std::printf("\n QM model: %s\n", text);
  run_abort();
}

// Eigenvalues below this fraction of the largest count as zero.
constexpr double ZERO = 1e-12;

} // namespace

void qm_project_fock(double* out, const double* F, const double* K, int no, int nb, int n) {
  if (no < 0 || no > nb || nb > n) qm_project_fock_refuse("the projected Fock matrix needs 0 <= occupied <= primary <= all functions");
  const int nx = nb - no;
  auto k = [&](int row, int col) { return K[static_cast<std::size_t>(col) * n + row]; };
  // M = V V^T over the primary rows of the virtual orbitals; its leading nx
  // eigenvectors scaled by 1/sqrt(lambda).
  Vec M(static_cast<std::size_t>(nb) * (nb + 1) / 2, 0.0), U(static_cast<std::size_t>(nb) * nb), lam(nb);
  for (int i = 0; i < nb; ++i)
    for (int j = 0; j <= i; ++j) {
      double s = 0.0;
      for (int v = no; v < n; ++v) s += k(i, v) * k(j, v);
      M[qm_project_fock_pk(i, j)] = s;
    }
  eig_jacobi(M.data(), U.data(), lam.data(), nb, 0);
  const double top = nb > 0 ? std::max(lam[nb - 1], 0.0) : 0.0;
  // Descending order: eigenvector nb-1-c is the c-th.
  Vec X(static_cast<std::size_t>(n) * nb, 0.0);
  for (int c = 0; c < no; ++c)
    for (int r = 0; r < n; ++r) X[static_cast<std::size_t>(c) * n + r] = k(r, c);
  for (int c = 0; c < nx; ++c) {
    const int e = nb - 1 - c;
    if (!(lam[e] > ZERO * std::max(top, 1.0)))
      qm_project_fock_refuse("the virtual orbitals have too little weight in the primary set for the projected Fock matrix");
    const double* u = U.data() + static_cast<std::size_t>(e) * nb;
    const double sc = 1.0 / std::sqrt(lam[e]);
    // W_v = sum_i V(i, v) u_i / sqrt(lambda); column = sum_v K_virt(:, v) W_v.
    for (int v = no; v < n; ++v) {
      double wv = 0.0;
      for (int i = 0; i < nb; ++i) wv += k(i, v) * u[i];
      wv *= sc;
      for (int r = 0; r < n; ++r) X[static_cast<std::size_t>(no + c) * n + r] += k(r, v) * wv;
    }
  }
  // Q = X S^T, S the primary rows of X: column k of Q projects primary
  // function k onto the space of X.
  Vec Q(static_cast<std::size_t>(n) * nb, 0.0);
  for (int c = 0; c < nb; ++c)
    for (int j = 0; j < nb; ++j) {
      const double s = X[static_cast<std::size_t>(j) * n + c];  // S(c, j)
      if (s == 0.0) continue;
      for (int r = 0; r < n; ++r) Q[static_cast<std::size_t>(c) * n + r] += X[static_cast<std::size_t>(j) * n + r] * s;
    }
  // Loewdin: Y = Q B^(-1/2), B = Q^T Q.
  Vec B(static_cast<std::size_t>(nb) * (nb + 1) / 2), V(static_cast<std::size_t>(nb) * nb), mu(nb);
  for (int i = 0; i < nb; ++i)
    for (int j = 0; j <= i; ++j) {
      double s = 0.0;
      for (int r = 0; r < n; ++r) s += Q[static_cast<std::size_t>(i) * n + r] * Q[static_cast<std::size_t>(j) * n + r];
      B[qm_project_fock_pk(i, j)] = s;
    }
  eig_jacobi(B.data(), V.data(), mu.data(), nb, 0);
  const double btop = nb > 0 ? std::max(mu[nb - 1], 0.0) : 0.0;
  for (int e = 0; e < nb; ++e)
    if (!(mu[e] > ZERO * std::max(btop, 1.0)))
      qm_project_fock_refuse("the primary functions do not span the occupied space: the projected Fock matrix is undefined");
  Vec Bih(static_cast<std::size_t>(nb) * nb, 0.0);
  for (int e = 0; e < nb; ++e) {
    const double* v = V.data() + static_cast<std::size_t>(e) * nb;
    const double f = 1.0 / std::sqrt(mu[e]);
    for (int i = 0; i < nb; ++i)
      for (int j = 0; j < nb; ++j) Bih[static_cast<std::size_t>(j) * nb + i] += f * v[i] * v[j];
  }
  Vec Y(static_cast<std::size_t>(n) * nb, 0.0);
  for (int c = 0; c < nb; ++c)
    for (int j = 0; j < nb; ++j) {
      const double b = Bih[static_cast<std::size_t>(c) * nb + j];
      for (int r = 0; r < n; ++r) Y[static_cast<std::size_t>(c) * n + r] += Q[static_cast<std::size_t>(j) * n + r] * b;
    }
  // out = Y^T F Y through T = F Y.
  Vec T(static_cast<std::size_t>(n) * nb, 0.0);
  for (int c = 0; c < nb; ++c)
    for (int r = 0; r < n; ++r) {
      double s = 0.0;
      for (int x = 0; x < n; ++x) s += F[qm_project_fock_pk(r, x)] * Y[static_cast<std::size_t>(c) * n + x];
      T[static_cast<std::size_t>(c) * n + r] = s;
    }
  for (int i = 0; i < nb; ++i)
    for (int j = 0; j <= i; ++j) {
      double s = 0.0;
      for (int r = 0; r < n; ++r) s += Y[static_cast<std::size_t>(i) * n + r] * T[static_cast<std::size_t>(j) * n + r];
      out[qm_project_fock_pk(i, j)] = s;
    }
}

} // namespace talvero
