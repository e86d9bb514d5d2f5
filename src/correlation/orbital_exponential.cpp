/*
 * Rotates orbitals by exp(K) without a truncated series. The master assembles the antisymmetric K
 * and its symmetric square, all processes join in diagonalising the square, and the master alone
 * then sums cosine and sine factors over the eigenvectors and multiplies the reference orbitals by
 * the result.
 */
#include "correlation/orbital_exponential.hpp"

#include "numeric/symmetric_eigen.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

#include <cmath>
#include <cstdint>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

std::size_t sz(i64 n) { return static_cast<std::size_t>(n); }

} // namespace

void corr_rotate_orbitals_exp(const char* out_rec, const char* ref_rec, const char* b21_rec,
                              const char* b31_rec, const char* b32_rec, int n, int m1, int m2,
                              int m3) {
  const i64 nn = i64(n) * n;
  // K (column-major, K(r, c) at r + n c) and S = K K packed, on the master.
  std::vector<double> K, S, V, w;
  if (run_state.master) {
    K.assign(sz(nn), 0.0);
    // A null record or an empty range leaves its part of K zero. The file order is row-major while
    // K is column-major, and writing both signs together keeps K antisymmetric.
    auto block = [&](const char* name, int r0, int rows, int c0, int cols) {
      if (name == nullptr || rows == 0 || cols == 0) return;
      std::vector<double> B(sz(i64(rows) * cols));
      rec_read(name, 0, B.data(), 8 * i64(B.size()));
      for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j) {
          const double x = B[sz(i64(i) * cols + j)];
          K[sz(r0 + i + i64(n) * (c0 + j))] = x;
          K[sz(c0 + j + i64(n) * (r0 + i))] = -x;
        }
    };
    block(b21_rec, m1, m2, 0, m1);
    block(b31_rec, m1 + m2, m3, 0, m1);
    block(b32_rec, m1 + m2, m3, m1, m2);
    S.assign(sz(i64(n) * (n + 1) / 2), 0.0);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j) {
        double x = 0.0;
        for (int k = 0; k < n; ++k) x += K[sz(i + i64(n) * k)] * K[sz(k + i64(n) * j)];
        S[sz(i64(i) * (i + 1) / 2 + j)] = x;
      }
    V.assign(sz(nn), 0.0);
    w.assign(sz(n), 0.0);
  }
  // Every process must reach this call, so the early return comes after it; the others pass empty
  // vectors.
  eig_sym_mpi(S.data(), V.data(), w.data(), n);
  if (!run_state.master) return;
  // U = sum_k (c_k v_k + s_k K v_k) v_k^T = exp(K).
  std::vector<double> W(sz(nn), 0.0), U(sz(nn), 0.0);
  // K K has eigenvalues -x^2, and the even and odd parts of the exponential become cos x and K
  // sin(x)/x. For n = 2 and K(1, 0) = 0.1, both eigenvalues are -0.01 and U(1, 0) = sin 0.1 =
  // 0.0998. Equal eigenvalues do no harm, as c and s depend on lam alone.
  for (int k = 0; k < n; ++k) {
    const double lam = w[sz(k)], x = std::sqrt(std::fabs(lam));
    double c = 0.0, s = 0.0;
    // The first Taylor terms avoid 0/0 in sin(x)/x for unrotated directions.
    if (std::fabs(lam) <= 1e-8) {
      c = 1.0 + lam / 2.0;
      s = 1.0 + lam / 6.0;
    } else if (lam < 0.0) {
      c = std::cos(x);
      s = std::sin(x) / x;
    } else {
      c = std::cosh(x);
      s = std::sinh(x) / x;
    }
    const double* v = V.data() + i64(k) * n;
    double* wk = W.data() + i64(k) * n;
    for (int i = 0; i < n; ++i) {
      double kv = 0.0;
      for (int j = 0; j < n; ++j) kv += K[sz(i + i64(n) * j)] * v[j];
      wk[i] = s * kv + c * v[i];
    }
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) U[sz(i + i64(n) * j)] += wk[i] * v[j];
  }
  // The product needs a second array because each new column mixes all the old ones.
  std::vector<double> R(sz(nn)), out(sz(nn), 0.0);
  rec_read(ref_rec, 0, R.data(), 8 * nn);
  for (int j = 0; j < n; ++j)
    for (int k = 0; k < n; ++k) {
      const double u = U[sz(k + i64(n) * j)];
      if (u == 0.0) continue;
      for (int i = 0; i < n; ++i) out[sz(i + i64(n) * j)] += R[sz(i + i64(n) * k)] * u;
    }
  rec_write(out_rec, 0, out.data(), 8 * nn);
}

} // namespace talvero
